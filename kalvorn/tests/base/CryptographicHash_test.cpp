#include "base/CryptographicHash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/CryptographicHashImpl.h"
#include "base/MD5HashImpl.h"
#include "support/CapturingLogSink.h"
#include "support/Hex.h"
#include "support/ScopedFIPSDefault.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;
using test::CScopedFIPSDefault;
using test::ToHex;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

std::string DigestOf(ICryptographicHash& hash)
{
    std::vector<std::uint8_t> digest;
    return hash.GetDigest(digest) ? ToHex(digest) : "<failed>";
}

void Feed(ICryptographicHash& hash, const std::string& text) { ASSERT_TRUE(hash.Update(text.data(), text.size())); }

// FIPS 180-4 (SHA-1, SHA-2), FIPS 202 (SHA-3, SHAKE at 16 and 32 bytes) and RFC 1321 values.
struct VectorCase {
    const char* name;
    etDigestAlgorithm algorithm;
    std::string message;
    std::string digest;
};
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

const VectorCase kVectors[] = {
    {"md5_Empty", eDIGEST_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5_Abc", eDIGEST_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5_TwoBlocks", eDIGEST_MD5, kTwoBlocks, "8215ef0796a20bcaaae116d3876c664a"},
    {"sha1_Empty", eDIGEST_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1_Abc", eDIGEST_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1_TwoBlocks", eDIGEST_SHA1, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha224_Empty", eDIGEST_SHA224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"sha224_Abc", eDIGEST_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"sha224_TwoBlocks", eDIGEST_SHA224, kTwoBlocks, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"sha256_Empty", eDIGEST_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256_Abc", eDIGEST_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_TwoBlocks", eDIGEST_SHA256, kTwoBlocks,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha384_Empty", eDIGEST_SHA384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"sha384_Abc", eDIGEST_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"sha384_TwoBlocks", eDIGEST_SHA384, kTwoBlocks,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {"sha512_Empty", eDIGEST_SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
     "7a81a538327af927da3e"},
    {"sha512_Abc", eDIGEST_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
     "0e2a9ac94fa54ca49f"},
    {"sha512_TwoBlocks", eDIGEST_SHA512, kTwoBlocks,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd7"
     "0354ec631238ca3445"},
    {"sha3_224_Empty", eDIGEST_SHA3_224, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {"sha3_224_Abc", eDIGEST_SHA3_224, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {"sha3_224_TwoBlocks", eDIGEST_SHA3_224, kTwoBlocks, "8a24108b154ada21c9fd5574494479ba5c7e7ab76ef264ead0fcce33"},
    {"sha3_256_Empty", eDIGEST_SHA3_256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"sha3_256_Abc", eDIGEST_SHA3_256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"sha3_256_TwoBlocks", eDIGEST_SHA3_256, kTwoBlocks,
     "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
    {"sha3_384_Empty", eDIGEST_SHA3_384, "",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
    {"sha3_384_Abc", eDIGEST_SHA3_384, "abc",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
    {"sha3_384_TwoBlocks", eDIGEST_SHA3_384, kTwoBlocks,
     "991c665755eb3a4b6bbdfb75c78a492e8c56a22c5c4d7e429bfdbc32b9d4ad5aa04a1f076e62fea19eef51acd0657c22"},
    {"sha3_512_Empty", eDIGEST_SHA3_512, "",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3"
     "e301758586281dcd26"},
    {"sha3_512_Abc", eDIGEST_SHA3_512, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5"
     "a56592f8274eec53f0"},
    {"sha3_512_TwoBlocks", eDIGEST_SHA3_512, kTwoBlocks,
     "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636dee691fbe0c985302ba1b0d8dc78c086346b533b49c030d"
     "99a27daf1139d6e75e"},
    {"shake128_Empty", eDIGEST_SHAKE128, "", "7f9c2ba4e88f827d616045507605853e"},
    {"shake128_Abc", eDIGEST_SHAKE128, "abc", "5881092dd818bf5cf8a3ddb793fbcba7"},
    {"shake128_TwoBlocks", eDIGEST_SHAKE128, kTwoBlocks, "1a96182b50fb8c7e74e0a707788f55e9"},
    {"shake256_Empty", eDIGEST_SHAKE256, "", "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"},
    {"shake256_Abc", eDIGEST_SHAKE256, "abc", "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739"},
    {"shake256_TwoBlocks", eDIGEST_SHAKE256, kTwoBlocks,
     "4d8c2dd2435a0128eefbb8c36f6f87133a7911e18d979ee1ae6be5d4fd2e3329"},
};

class HashVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(HashVectors, DigestAndSizeMatchTheStandard)
{
    const VectorCase& c = GetParam();
    auto hash = CreateCryptographicHash(c.algorithm, false);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->GetAlgorithm(), c.algorithm);
    EXPECT_EQ(hash->GetDigestSize(), static_cast<std::int32_t>(c.digest.size() / 2));
    // Two updates, split unevenly, give the digest of the whole message.
    const std::size_t split = c.message.size() / 3;
    Feed(*hash, c.message.substr(0, split));
    Feed(*hash, c.message.substr(split));
    EXPECT_EQ(DigestOf(*hash), c.digest);
}

INSTANTIATE_TEST_SUITE_P(All, HashVectors, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// RFC 1321 appendix A.5, through the stand-alone MD5 and the library's.
TEST(MD5Hash, BothImplementationsGiveTheRFC1321Suite)
{
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (bool own : {true, false}) {
        auto hash = CreateCryptographicHash(eDIGEST_MD5, own);
        ASSERT_NE(hash, nullptr);
        EXPECT_EQ(dynamic_cast<CMD5HashImpl*>(hash.get()) != nullptr, own);
        EXPECT_EQ(hash->GetDigestSize(), 16);
        EXPECT_EQ(hash->GetAlgorithm(), eDIGEST_MD5);
        for (const auto& [message, digest] : suite) {
            ASSERT_TRUE(hash->Initialize());
            Feed(*hash, message);
            EXPECT_EQ(DigestOf(*hash), digest) << (own ? "own MD5 of " : "library MD5 of ") << '"' << message << '"';
        }
    }
}

// GetDigest works on a copy: the running digest takes more data afterwards,
// and Initialize starts over.
TEST(CryptographicHash, DigestSoFarLeavesTheRunningDigestGoing)
{
    for (auto [algorithm, own] : {std::pair{eDIGEST_SHA256, false}, std::pair{eDIGEST_SHAKE128, false},
                                  std::pair{eDIGEST_MD5, true}}) {
        auto reference = [algorithm = algorithm](const std::string& text) {
            auto hash = CreateCryptographicHash(algorithm, false);
            Feed(*hash, text);
            return DigestOf(*hash);
        };
        auto hash = CreateCryptographicHash(algorithm, own);
        ASSERT_NE(hash, nullptr);
        Feed(*hash, "ab");
        EXPECT_EQ(DigestOf(*hash), reference("ab"));
        Feed(*hash, "c");
        EXPECT_EQ(DigestOf(*hash), reference("abc"));
        ASSERT_TRUE(hash->Initialize());
        Feed(*hash, "xyz");
        EXPECT_EQ(DigestOf(*hash), reference("xyz"));
    }
}

TEST(CryptographicHash, EmptyUpdateWithoutBufferIsAccepted)
{
    for (bool own : {true, false}) {
        auto hash = CreateCryptographicHash(eDIGEST_MD5, own);
        EXPECT_TRUE(hash->Update(nullptr, 0));
        EXPECT_EQ(DigestOf(*hash), "d41d8cd98f00b204e9800998ecf8427e");
    }
}

TEST(CryptographicHash, UnknownAlgorithmIsRefusedWithALogLine)
{
    CCapturingLogSink sink(0);
    EXPECT_EQ(CreateCryptographicHash(static_cast<etDigestAlgorithm>(12), false), nullptr);
    CCryptographicHashImpl unknown(eDIGEST_UNSUPPORTED);
    EXPECT_EQ(unknown.GetDigestSize(), 0);
    EXPECT_THAT(sink.Texts(),
                ElementsAre(MatchesRegex("CCryptographicHash::Initialize\\[0x[0-9a-f]+\\]\\(\\): Failed to get "
                                         "algorithm implementation for : unknown error"),
                            MatchesRegex("CCryptographicHash::GetDigestSize\\[0x[0-9a-f]+\\]\\(\\): Failed to get "
                                         "algorithm implementation for : unknown error")));
}

// FIPS mode is the library's "fips=yes" default property; this machine has
// no FIPS provider, so the library refuses every digest while the stand-alone
// MD5 that HTTP Digest asks for keeps working.
TEST(CryptographicHash, FIPSModeRefusesLibraryDigestsButNotTheOwnMD5)
{
    CCapturingLogSink sink(0);
    CScopedFIPSDefault fips;
    EXPECT_EQ(CreateCryptographicHash(eDIGEST_MD5, false), nullptr);
    EXPECT_EQ(CreateCryptographicHash(eDIGEST_SHA256, false), nullptr);
    EXPECT_THAT(sink.Texts(),
                ElementsAre(MatchesRegex("CCryptographicHash::Initialize\\[0x[0-9a-f]+\\]\\(\\): Algorithm MD5 is "
                                         "not available in FIPS provider"),
                            MatchesRegex(".*Algorithm SHA256 is not available in FIPS provider")));

    auto own = CreateCryptographicHash(eDIGEST_MD5, true);
    ASSERT_NE(own, nullptr);
    Feed(*own, "abc");
    EXPECT_EQ(DigestOf(*own), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CryptographicHashDeathTest, AHashMadeBeforeFIPSModeCannotRestartInIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto hash = CreateCryptographicHash(eDIGEST_SHA1, false);
    ASSERT_NE(hash, nullptr);
    CCapturingLogSink sink(0);
    CScopedFIPSDefault fips;
    EXPECT_FALSE(hash->Initialize());
    test::CStderrLogSink stderrSink;
    EXPECT_DEATH(hash->Update("a", 1), "In order to update data, digest must be first initialized");
}

struct MisuseCase {
    const char* name;
    bool own;
};
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class HashMisuseDeathTest : public ::testing::TestWithParam<MisuseCase> {
protected:
    std::unique_ptr<ICryptographicHash> Uninitialized() const
    {
        if (GetParam().own) {
            return std::make_unique<CMD5HashImpl>();
        }
        return std::make_unique<CCryptographicHashImpl>(eDIGEST_SHA256);
    }
};

TEST_P(HashMisuseDeathTest, IsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    std::vector<std::uint8_t> digest;
    EXPECT_DEATH(Uninitialized()->Update("a", 1),
                 "Assertion failed: \\(m_pContext != nullptr\\) at src/base/CryptographicHashImpl.cpp:[0-9]+\\. "
                 "In order to update data, digest must be first initialized");
    EXPECT_DEATH(Uninitialized()->GetDigest(digest), "In order to get data, digest must be first initialized");
    auto hash = Uninitialized();
    ASSERT_TRUE(hash->Initialize());
    EXPECT_DEATH(hash->Update(nullptr, 1), "Assertion failed: \\(pData != nullptr\\).*Data buffer cannot be null");
}

INSTANTIATE_TEST_SUITE_P(Both, HashMisuseDeathTest,
                         ::testing::Values(MisuseCase{"Library", false}, MisuseCase{"OwnMD5", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
