#include "base/EncryptedString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/FreedMemoryWatch.h"
#include "support/CapturingLogSink.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;
using test::CFreedMemoryWatch;

constexpr std::string_view kSecret = "token-5be0a9c7f1d2";

CEncryptedString Encrypted(std::string_view text) { return CEncryptedString(text.data(), text.size()); }

// Decrypts with the crypto library directly, under the key and IV the class builds.
std::string DecryptIndependently(const CSecureString& cipherText)
{
    CSecureString key;
    CSecureString iv;
    CEncryptedString::BuildKey(key);
    CEncryptedString::BuildIV(iv);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string plain(cipherText.size() + 16, '\0');
    int written = 0;
    int last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipherText.data());
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written, in, static_cast<int>(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1) {
        return "<failed>";
    }
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

TEST(EncryptedString, RoundTripsAndPadsToWholeBlocks)
{
    const struct {
        std::string plain;
        std::size_t cipherSize;
    } cases[] = {
        {"a", 16},
        {std::string(15, 'x'), 16},
        {std::string(16, 'x'), 32},
        {std::string("with\0nul\xff", 9), 16},
        {std::string(1000, 'q'), 1008},
    };
    for (const auto& c : cases) {
        const CEncryptedString encrypted = Encrypted(c.plain);
        EXPECT_EQ(encrypted.GetLength(), c.plain.size());
        EXPECT_EQ(encrypted.GetEncryptedData().size(), c.cipherSize) << c.plain.size();
        EXPECT_EQ(encrypted.GetDecryptedData().View(), c.plain);
        // AES-256-CBC with PKCS#7 padding under the built key and IV.
        EXPECT_EQ(DecryptIndependently(encrypted.GetEncryptedData()), c.plain);
    }
}

TEST(EncryptedString, EmptyInputLeavesItEmpty)
{
    CEncryptedString encrypted = Encrypted(kSecret);
    encrypted.Encrypt(nullptr, 0);
    EXPECT_TRUE(encrypted.IsEmpty());
    EXPECT_TRUE(encrypted.GetEncryptedData().empty());
    EXPECT_TRUE(encrypted.GetDecryptedData().empty());
    EXPECT_TRUE(CEncryptedString().GetDecryptedData().empty());
}

TEST(EncryptedStringDeathTest, NullDataIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    CEncryptedString encrypted;
    EXPECT_DEATH(encrypted.Encrypt(nullptr, 1), "Assertion failed: \\(pData != nullptr\\) at "
                                                 "src/base/EncryptedString.cpp:[0-9]+\\. Data pointer cannot be null");
}

TEST(EncryptedString, SameSecretSameCipherTextWithinTheProcess)
{
    const CEncryptedString first = Encrypted(kSecret);
    const CEncryptedString second = Encrypted(kSecret);
    EXPECT_EQ(first.GetEncryptedData().View(), second.GetEncryptedData().View());
    EXPECT_EQ(first.GetEncryptedData().View().find(kSecret), std::string_view::npos);
    EXPECT_NE(Encrypted("token-5be0a9c7f1d3").GetEncryptedData().View(), first.GetEncryptedData().View());
}

TEST(EncryptedString, KeyAndIVAreBuiltInPieces)
{
    CSecureString key;
    CSecureString iv;
    CEncryptedString::BuildKey(key);
    CEncryptedString::BuildIV(iv);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(iv.size(), 16u);
    CSecureString again;
    CEncryptedString::BuildKey(again);
    EXPECT_EQ(again.View(), key.View());

    // Building stops at a length that is not a piece boundary.
    CSecureString odd("abc");
    CEncryptedString::BuildKey(odd);
    EXPECT_EQ(odd.View(), "abc");
}

// Another key (another process, or other settings) does not give the secret back.
TEST(EncryptedString, CipherTextDoesNotDecryptUnderOtherKeySettings)
{
    CCapturingLogSink sink(0);
    const CEncryptionKeySettings defaults = CEncryptedString::GetKeySettings();
    const CEncryptedString encrypted = Encrypted(kSecret);
    CEncryptionKeySettings other = defaults;
    other.keyPiece3 ^= 1;
    CEncryptedString::SetKeySettings(other);
    const CSecureString result = encrypted.GetDecryptedData();
    const CEncryptedString reencrypted = Encrypted(kSecret);
    CEncryptedString::SetKeySettings(defaults);

    EXPECT_NE(result.View(), kSecret);  // padding check failed (empty) or other bytes
    EXPECT_NE(reencrypted.GetEncryptedData().View(), encrypted.GetEncryptedData().View());
    EXPECT_EQ(encrypted.GetDecryptedData().View(), kSecret);
}

TEST(EncryptedString, CopiesAndMovesAreIndependent)
{
    CEncryptedString original = Encrypted(kSecret);
    CEncryptedString copy(original);
    CEncryptedString assigned;
    assigned = original;
    assigned = assigned;
    original.Encrypt("other", 5);
    EXPECT_EQ(copy.GetDecryptedData().View(), kSecret);
    EXPECT_EQ(assigned.GetDecryptedData().View(), kSecret);
    EXPECT_EQ(original.GetDecryptedData().View(), "other");

    CEncryptedString moved(std::move(copy));
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(copy.GetEncryptedData().empty());
    assigned = std::move(moved);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(assigned.GetLength(), kSecret.size());
    EXPECT_EQ(assigned.GetDecryptedData().View(), kSecret);
}

// Neither the plain text nor the key reaches freed memory or a log line.
TEST(EncryptedString, LeavesNoSecretBehind)
{
    CCapturingLogSink sink(3);
    CSecureString key;
    CEncryptedString::BuildKey(key);
    for (std::string_view marker : {kSecret, key.View()}) {
        CFreedMemoryWatch watch(marker);
        {
            CEncryptedString encrypted(kSecret.data(), kSecret.size());
            encrypted.Encrypt(kSecret.data(), kSecret.size());
            CSecureString plain = encrypted.GetDecryptedData();
            EXPECT_EQ(plain.View(), kSecret);
            plain.Resize(64);
            plain.Append("more", 4);
        }
        EXPECT_FALSE(watch.MarkerFreed());
        EXPECT_GT(watch.FreedBlocks(), 0u);
    }
    EXPECT_TRUE(sink.Texts().empty());
}

}  // namespace
}  // namespace vantorkit
