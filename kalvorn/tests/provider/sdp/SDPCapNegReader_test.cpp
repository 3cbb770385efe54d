// Reading SRTP capability negotiation and crypto attributes: the
// configurations an m-line offers or answers, key lengths checked against the
// suite, and no key material in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SdpSessionBuilder.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::CCapabilityConfig;
using media::CMediaSession;

// Session-level lines shared by each test here. The c= line stands at session level, so the
// m-lines appended after it need no address of their own.
const std::string kHead = "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n";
// 16 + 14 and 32 + 14 bytes of key || salt.
const std::string kKey30 = "AQIDBAUGBwgJCgsMDQ4PEKChoqOkpaanqKmqq6yt";
// The lengths follow from Base64: 40 characters without padding give 30 bytes, and 64 characters
// ending in two "=" give 48 - 2 = 46.
const std::string kKey46 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyCgoaKjpKWmp6ipqqusrQ==";

// Reads the text as a received offer and returns the configurations found on the remote side of
// its audio line. They are returned by value because the session that holds them ends with this
// function. The read itself must succeed even when a test passes a broken crypto or pcfg line: a
// bad attribute costs its configuration or crypto, not the whole description.
std::vector<CCapabilityConfig> OfferConfigs(const std::string& media)
{
    CMediaSession session(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    EXPECT_TRUE(test::Read(reader, kHead + media, session));
    return session.GetAudioConnection()->GetRemoteCapabilities().GetSRTPCapabilityConfigs();
}

// An answer to an offer whose audio line carried these configurations.
std::vector<CCapabilityConfig> AnswerConfigs(const std::string& media, const std::vector<CCapabilityConfig>& offered)
{
    // This session stands for the offer this side sent. Its configurations go into the local
    // capabilities, while the result is taken from the remote capabilities of the answer.
    auto pending = test::NewSession();
    auto* audio = test::AddConnection<media::CAudioConnection>(*pending, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP,
                                                               {test::Group("10.0.0.5", 4000, 0)});
    // The answers in these tests have one m-line, so the offered connection takes index 0 as its
    // counterpart.
    audio->SetMediaDescriptionIndex(0);
    audio->GetLocalCapabilities().SetSRTPCapabilityConfigs(offered);
    CMediaSession answer(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    // The offered connections must be in place before the read. An acfg line names its
    // configuration and transport only by number, and the protocol behind those numbers is known
    // from the offer alone.
    answer.SetLocalMediaInformation(pending->GetMediaConnections());
    CSDP reader(eSDP_TYPE_ANSWER, false, true, 1);
    EXPECT_TRUE(test::Read(reader, kHead + media, answer));
    return answer.GetAudioConnection()->GetRemoteCapabilities().GetSRTPCapabilityConfigs();
}

// Sums up a key as "key length+salt length first key byte first salt byte", for example "16+14 1
// 160". The first salt byte shows that the decoded bytes were split at the right place: a split
// one byte off would give another number there.
std::string KeyBytes(const media::CKeyInfo& key)
{
    // 32 and 14 bytes fit the largest key and salt used here, those of the 256-bit suites.
    std::uint8_t bytes[32];
    std::uint8_t salt[14];
    const std::size_t keyLength = key.GetMasterKey(bytes, sizeof(bytes));
    const std::size_t saltLength = key.GetMasterSalt(salt, sizeof(salt));
    return std::to_string(keyLength) + "+" + std::to_string(saltLength) + " " + std::to_string(bytes[0]) + " " +
           std::to_string(salt[0]);
}

TEST(SDPCapNegReader, PlainCryptoOnASecureLine)
{
    // Two crypto lines on one secure m-line. The first names a suite ending in 81, which is not
    // known, and must not take the valid second line down with it.
    const auto configs = OfferConfigs("m=audio 49170 RTP/SAVP 0\n"
                                      "a=crypto:1 AES_CM_128_HMAC_SHA1_81 inline:" + kKey30 + "\n"
                                      "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "|2^20|1:32\n");
    // The crypto lines of the m-line itself make up one configuration. It comes from no pcfg line,
    // hence the number -1, and its cryptos come from no acap line, hence their index -1.
    ASSERT_EQ(configs.size(), 1u);
    const CCapabilityConfig& config = configs[0];
    EXPECT_EQ(config.GetType(), media::eSDP_CONFIG_MLINE_SRTP);
    EXPECT_EQ(config.GetConfigNumber(), -1);
    EXPECT_EQ(config.GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);
    ASSERT_EQ(config.GetCryptos().size(), 1u);  // the unknown suite is only logged
    const media::CCryptoInfo& crypto = config.GetCryptos()[0];
    // The tag is the number written in the line, not the position among the accepted cryptos,
    // which would be 1 here.
    EXPECT_EQ(crypto.m_nTag, 2);
    EXPECT_EQ(crypto.m_nAcapIndex, -1);
    EXPECT_EQ(crypto.m_nCryptoSuite, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
    ASSERT_EQ(crypto.m_Keys.size(), 1u);
    EXPECT_EQ(KeyBytes(crypto.m_Keys[0]), "16+14 1 160");
    // The "|2^20|1:32" after the key must not spoil the Base64 decoding either: the key is
    // accepted and both values stay 0.
    EXPECT_EQ(crypto.m_Keys[0].GetLifetime(), 0u);  // lifetime and MKI are not read
    EXPECT_EQ(crypto.m_Keys[0].GetMki(), 0u);
}

TEST(SDPCapNegReader, BestEffortOfferUnderCapabilityNegotiation)
{
    // The m-line stays plain RTP/AVP and SRTP is offered only through the capability lines. One
    // tcap line numbers its protocols upwards from its own number, so t=1 means RTP/SAVP and t=2
    // means RTP/SAVPF. Both pcfg lines share the crypto of acap 1.
    const auto configs = OfferConfigs("m=audio 49170 RTP/AVP 0\n"
                                      "a=tcap:1 RTP/SAVP RTP/SAVPF\n"
                                      "a=acap:1 crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + kKey46 + "\n"
                                      "a=pcfg:1 t=1 a=1\n"
                                      "a=pcfg:2 t=2 a=1\n");
    // The second configuration is kept although its transport has no known protocol. It is listed
    // with eMEDIA_PROTOCOL_NONE, so code that walks the list has to expect that value.
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].GetType(), media::eSDP_CONFIG_POTENTIAL);
    EXPECT_EQ(configs[0].GetConfigNumber(), 1);
    EXPECT_EQ(configs[0].GetTransportIndex(), 1);
    EXPECT_EQ(configs[0].GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_TRUE(configs[0].HasAttributeIndex(1));
    ASSERT_EQ(configs[0].GetCryptos().size(), 1u);
    // The index is that of the acap line. It ties the crypto to the a=1 of the pcfg line and is
    // separate from the crypto's own tag.
    EXPECT_EQ(configs[0].GetCryptos()[0].m_nAcapIndex, 1);
    EXPECT_EQ(KeyBytes(configs[0].GetCryptos()[0].m_Keys[0]), "32+14 1 160");
    EXPECT_EQ(configs[1].GetMediaProtocol(), media::eMEDIA_PROTOCOL_NONE);  // RTP/SAVPF is not known in a tcap
}

// A pcfg line that can't be resolved is dropped alone, and the configurations beside it stay.
TEST(SDPCapNegReader, ConfigurationFailures)
{
    // The field configs is the number of configurations that must remain, and logged is text that
    // must appear in the log, or nullptr when only the number is checked.
    struct Case {
        const char* name;
        std::string lines;
        std::size_t configs;
        const char* logged;
    } const kCases[] = {
        {"transport without tcap", "a=tcap:1 RTP/SAVP\na=pcfg:1 t=2 a=1\n", 0,
         "Transport index could not be associated with a media transport protocol: 2"},
        {"optional structures", "a=tcap:1 RTP/SAVP\na=pcfg:1 t=1 a=[1]\n", 0,
         "Attribute info includes structures that could not be parsed: 1 t=1 a=[1]"},
        {"mandatory marker", "a=tcap:1 RTP/SAVP\na=pcfg:1 t=1 a=-m:1\n", 0,
         "Attribute info includes structures that could not be parsed"},
        {"no transport part", "a=tcap:1 RTP/SAVP\na=pcfg:1 a=1\na=pcfg:2 t=1 a=2\n", 1, nullptr},
        {"acap that fails to parse", "a=tcap:1 RTP/SAVP\na=pcfg:1 t=1 a=1\na=pcfg:2 t=1 a=2\n", 1,
         "Unable to parse crypto line: 1 AES_CM_128_HMAC_SHA1_80 inline:****"},
    };
    for (const Case& c : kCases) {
        // A new sink for each case, so that a message from an earlier case can't satisfy a later
        // one.
        test::CCapturingLogSink log;
        // Cutting 4 Base64 characters removes 3 bytes, so acap 1 carries 27 bytes where the suite
        // needs 30 and fails in each case. Acap 2 is valid. That is why the cases that keep one
        // configuration keep the one with a=2.
        const std::string acaps = "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30.substr(4) + "\n"
                                  "a=acap:2 crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "\n";
        // The acap lines come after the pcfg lines that refer to them, so a configuration can be
        // resolved only once the later attributes have been read.
        const auto configs = OfferConfigs("m=audio 49170 RTP/AVP 0\n" + c.lines + acaps);
        EXPECT_EQ(configs.size(), c.configs) << c.name;
        if (c.logged) {
            EXPECT_FALSE(log.Matching(c.logged).empty()) << c.name;
        }
    }
}

TEST(SDPCapNegReader, AnswerWithActualConfiguration)
{
    // The offered configuration has number 1 and transport index 1, the two numbers that the acfg
    // line of the answer repeats.
    CCapabilityConfig offered(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP);
    const auto configs = AnswerConfigs(
        "m=audio 49170 RTP/SAVP 0\na=acfg:1 t=1 a=1\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "\n",
        {offered});
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].GetType(), media::eSDP_CONFIG_ACTUAL);
    EXPECT_EQ(configs[0].GetConfigNumber(), 1);
    EXPECT_EQ(configs[0].GetTransportIndex(), 1);
    EXPECT_EQ(configs[0].GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);  // from this side's offer
    ASSERT_EQ(configs[0].GetCryptos().size(), 1u);
    // The plain a=crypto line has no acap index of its own. The 1 comes from a=1 in the acfg line,
    // which links the answered key to the offered attribute.
    EXPECT_EQ(configs[0].GetCryptos()[0].m_nAcapIndex, 1);
}

// Without an acfg line the reader falls back on what was offered, and with nothing offered on the
// m-line itself. Both ways are tried with the same answer text.
TEST(SDPCapNegReader, AnswerWithoutActualConfiguration)
{
    const std::string line = "m=audio 49170 RTP/SAVP 0\na=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 +
                             " UNENCRYPTED_SRTCP UNENCRYPTED_SRTP\n";
    // The number 5 appears nowhere in the answer, so finding it in the result shows that it was
    // taken from the offered configuration.
    CCapabilityConfig secureLine(media::eSDP_CONFIG_MLINE_SRTP, 5, -1, media::eMEDIA_PROTOCOL_RTP_SAVP);
    auto configs = AnswerConfigs(line, {secureLine});
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].GetType(), media::eSDP_CONFIG_ANSWER_NO_ACFG);
    EXPECT_EQ(configs[0].GetConfigNumber(), 5);
    EXPECT_EQ(configs[0].GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);
    // Each of the two session parameters sets its own bit, and together they give 3. Using at(0)
    // makes an empty list throw instead of reading past its end.
    EXPECT_EQ(configs[0].GetCryptos().at(0).m_unSessionParameters, 3u);

    // The sink starts after the first answer, so the counts of 1 below belong to the second read
    // alone.
    test::CCapturingLogSink log;
    configs = AnswerConfigs(line, {});
    ASSERT_EQ(configs.size(), 1u);
    // With no offered configuration to copy from, the number is 0 and the protocol is the RTP/SAVP
    // of the m-line. Each of the two fallbacks is logged once.
    EXPECT_EQ(configs[0].GetConfigNumber(), 0);
    EXPECT_EQ(configs[0].GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_EQ(log.Matching("Incoming SDP answer has no acfg information").size(), 1u);
    EXPECT_EQ(log.Matching("Setting capability config's media protocol to the media connection's protocol.").size(),
              1u);
}

// Under ENFORCED with one suite the offer's only configuration is its secure m-line, which a
// tunnelled offer carries over TLS: the answer's keys are read for it.
TEST(SDPCapNegReader, AnswerToATunnelledSecureLine)
{
    CCapabilityConfig tunnelled(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_TLS_RTP_SAVP);
    const auto configs =
        AnswerConfigs("m=audio 9 TLS/RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "\n",
                      {tunnelled});
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].GetType(), media::eSDP_CONFIG_ANSWER_NO_ACFG);
    // The protocol must stay the tunnelled one and not be reduced to RTP/SAVP, although the crypto
    // line looks the same in both.
    EXPECT_EQ(configs[0].GetMediaProtocol(), media::eMEDIA_PROTOCOL_TLS_RTP_SAVP);
    ASSERT_EQ(configs[0].GetCryptos().size(), 1u);
    EXPECT_EQ(configs[0].GetCryptos()[0].m_nCryptoSuite, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
}

// Key and salt arrive as one block, so its length must be exactly their sum: 16 + 14 = 30 or 32 +
// 14 = 46. A longer block is refused, not cut to size.
TEST(SDPCapNegReader, KeysMustBeExactlyKeyAndSaltOfTheSuite)
{
    // In the "too short" case, 24 characters with two "=" give 16 bytes, which is a full 128-bit
    // key without any salt.
    struct Case {
        const char* name;
        std::string value;
        bool accepted;
    } const kCases[] = {
        {"30 bytes for a 128-bit suite", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30, true},
        {"46 bytes for a 256-bit suite", "1 AES_256_CM_HMAC_SHA1_32 inline:" + kKey46, true},
        {"too short", "1 AES_CM_128_HMAC_SHA1_80 inline:AQIDBAUGBwgJCgsMDQ4PEA==", false},
        {"46 bytes for a 128-bit suite", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey46, false},
        {"30 bytes for a 256-bit suite", "1 AES_256_CM_HMAC_SHA1_80 inline:" + kKey30, false},
        {"not Base64", "1 AES_CM_128_HMAC_SHA1_80 inline:@@@@", false},
        {"two keys", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + ";inline:" + kKey30, false},
        {"no key method", "1 AES_CM_128_HMAC_SHA1_80 " + kKey30, false},
        {"too few words", "1 AES_CM_128_HMAC_SHA1_80", false},
    };
    for (const Case& c : kCases) {
        const auto configs = OfferConfigs("m=audio 49170 RTP/SAVP 0\na=crypto:" + c.value + "\n");
        // A refused line may leave no configuration or one without cryptos. Both count as refused
        // here.
        const bool accepted = configs.size() == 1 && configs[0].GetCryptos().size() == 1;
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

TEST(SDPCapNegReader, NoKeyMaterialReachesTheLog)
{
    test::CCapturingLogSink log(3);
    // One accepted line followed by different ways to fail, since each failure may log its line by
    // another path: a short key, an unknown suite, a missing key method, two keys, and a 46-byte
    // key in an acap line for a 128-bit suite.
    OfferConfigs("m=audio 49170 RTP/SAVP 0\n"
                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "\n"
                 "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30.substr(2) + "\n"
                 "a=crypto:3 BOGUS_SUITE inline:" + kKey30 + "\n"
                 "a=crypto:4 AES_CM_128_HMAC_SHA1_80 " + kKey30 + "\n"
                 "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + ";inline:" + kKey30 + "\n"
                 "a=tcap:1 RTP/SAVP\na=pcfg:1 t=1 a=1\n"
                 "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey46 + "\n");
    // Here the acap value is no crypto attribute at all, yet it holds key text that must stay out
    // of the log as well.
    OfferConfigs("m=audio 49170 RTP/AVP 0\na=tcap:1 RTP/SAVP\na=pcfg:1 t=1 a=1\n"
                 "a=acap:1 nocrypto " + kKey30 + "\n");
    // Makes sure the reader's messages were captured. With an empty log the loop below would pass
    // without checking anything.
    ASSERT_FALSE(log.Matching("CSDP::").empty());
    for (const std::string& text : log.Texts()) {
        // Twelve characters are enough to find a key that was logged only in part.
        EXPECT_EQ(text.find(kKey30.substr(0, 12)), std::string::npos) << text;
        // The crypto:2 line above carries the key without its first two characters, so a search
        // from the start of the key would miss it.
        EXPECT_EQ(text.find(kKey30.substr(2, 12)), std::string::npos) << text;
        EXPECT_EQ(text.find(kKey46.substr(0, 12)), std::string::npos) << text;
    }
    // Shows that crypto lines are still logged, with the key replaced by asterisks.
    EXPECT_FALSE(log.Matching("inline:****").empty());
}

}  // namespace
}  // namespace vantorkit
