// SRTP key records: copies of the bytes, the suites' lengths, and storage that
// is wiped when it is released.
#include "platform/pellumar/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantorkit::media {
namespace {

TEST(Crypto, SuitesAndTheirLengths)
{
    // In the order of the suite numbers, which start at 1: suite 3 is kNames[2].
    const char* const kNames[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "AES_256_CM_HMAC_SHA1_80",
                                  "AES_256_CM_HMAC_SHA1_32"};
    for (std::int32_t suite = 1; suite <= 4; ++suite) {
        EXPECT_STREQ(CCryptoInfo::GetCryptoSuiteString(suite), kNames[suite - 1]);
        EXPECT_EQ(CCryptoInfo::GetCryptoSuiteFromString(kNames[suite - 1]), suite);
        // Suites 1 and 2 use AES-128 with a 16-byte key, 3 and 4 AES-256 with 32 bytes. The salt
        // is 14 bytes for all four.
        EXPECT_EQ(CCryptoInfo::GetMasterKeyLengthFromCryptoSuite(suite), suite <= 2 ? 16u : 32u);
        EXPECT_EQ(CCryptoInfo::GetSaltLengthFromCryptoSuite(suite), 14u);
    }
    // Names are matched by case. Unknown names and numbers give the none value, 0 or an empty
    // string.
    EXPECT_EQ(CCryptoInfo::GetCryptoSuiteFromString("aes_cm_128_hmac_sha1_80"), eCRYPTO_SUITE_NONE);
    EXPECT_EQ(CCryptoInfo::GetMasterKeyLengthFromCryptoSuite(5), 0u);
    EXPECT_STREQ(CCryptoInfo::GetCryptoSuiteString(0), "");
}

TEST(Crypto, KeyInfoCopiesAtMostTheCapacity)
{
    std::uint8_t key[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint8_t salt[14] = {9, 8, 7};
    const CKeyInfo info(key, 32, salt, 14, 0, 0, 0, 0);
    const CKeyInfo copy = info;
    EXPECT_TRUE(copy == info);
    std::uint8_t out[40] = {};
    EXPECT_EQ(copy.GetMasterKey(out, 16), 16u);
    EXPECT_EQ(std::memcmp(out, key, 16), 0);
    // The buffer began as zeros and key[16] is 16, so a 0 here shows that the copy stopped at the
    // capacity of 16. With room for 40 bytes the next call returns the full 32.
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(copy.GetMasterKey(out, sizeof(out)), 32u);
    EXPECT_EQ(copy.GetMasterSalt(out, sizeof(out)), 14u);
    // The salt has overwritten the start of the buffer: its third byte is 7, where the key had 2.
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(copy.GetMasterKey(nullptr, 32), 0u);
}

TEST(Crypto, WipedBytesAreZeroedBeforeRelease)
{
    CWipedBytes bytes("secret", 6);
    const std::uint8_t* storage = bytes.data();
    bytes.Wipe();
    EXPECT_EQ(bytes.size(), 0u);
    // The vector keeps its buffer after clear(), so the wiped bytes can be looked at.
    EXPECT_EQ(std::memcmp(storage, "\0\0\0\0\0\0", 6), 0);
}

TEST(Crypto, ConfigurationsKnowTheirAttributeIndices)
{
    CCapabilityConfig config(eSDP_CONFIG_POTENTIAL, 1, 1, eMEDIA_PROTOCOL_RTP_SAVP);
    config.AddAttributeIndex(3);
    EXPECT_TRUE(config.HasAttributeIndex(3));
    EXPECT_FALSE(config.HasAttributeIndex(1));
    CCapabilityConfig copy = config;
    EXPECT_TRUE(copy == config);
    // Only the type differs now, so the comparison has to include it.
    copy.SetType(eSDP_CONFIG_ACTUAL);
    EXPECT_FALSE(copy == config);
}

}  // namespace
}  // namespace vantorkit::media
