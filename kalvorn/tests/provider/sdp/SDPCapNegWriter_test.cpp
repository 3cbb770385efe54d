// The SRTP attributes of an m-line: capability negotiation in offers, plain
// crypto on secure lines and in answers, and keys that never reach the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdpSessionBuilder.h"
#include "base/DataUtils.h"
#include "platform/pellumar/MediaFormat.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using test::AddConnection;
using test::Config;
using test::Crypto;
using test::Group;
using test::NewSession;

// The tests compare whole lines, so this must be the exact Base64 text of the key and salt that
// Crypto supplies for the 128-bit suites.
constexpr const char* kKey128 = "AQIDBAUGBwgJCgsMDQ4PEKChoqOkpaanqKmqq6yt";

// The SRTP lines (tcap, acap, crypto, pcfg, acfg) of a one-line session with these configurations.
std::vector<std::string> SrtpLines(const std::vector<media::CCapabilityConfig>& configs, std::int32_t sdpType,
                                   std::int32_t protocol = media::eMEDIA_PROTOCOL_RTP_AVP)
{
    auto session = NewSession();
    auto* audio = AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, protocol,
                                                         {Group("10.0.0.5", 49170, 0)});
    audio->GetLocalCapabilities().AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    audio->GetLocalCapabilities().SetSRTPCapabilityConfigs(configs);
    std::vector<std::string> lines;
    // The whole session is written and then filtered, so the lines come back in the order in which
    // the writer put them.
    std::string text = test::Written(*session, sdpType);
    // Each pass takes one line without its newline and moves on past it. This relies on the last
    // line ending in a newline too.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        for (const char* prefix : {"a=tcap", "a=acap", "a=crypto", "a=pcfg", "a=acfg"}) {
            // Searching backwards from position 0 can match only at the start of the line. No
            // prefix begins with another one, so a line is added at most once.
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        at = end + 1;
    }
    return lines;
}

// Puts the real key in place of the word KEY, so that the expected lines stay readable. Lines
// without the word, such as tcap or pcfg, pass unchanged. The argument is a copy, which is edited
// and returned.
std::vector<std::string> Expected(std::vector<std::string> lines)
{
    for (std::string& line : lines) {
        const auto at = line.find("KEY");
        if (at != std::string::npos) {
            line.replace(at, 3, kKey128);
        }
    }
    return lines;
}

TEST(SDPCapNegWriter, BestEffortOfferNumbersTransportsAttributesAndConfigurations)
{
    const auto suite = media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    // The indices start at 2 and 3 so that they can't be mistaken for counted positions. Both
    // configurations share transport index 2, which gives one tcap line, while each crypto has its
    // own acap line. A crypto with tag 2 and index 4 becomes "a=acap:4 crypto:2", and its
    // configuration refers to it as a=4.
    EXPECT_EQ(SrtpLines({Config(media::eSDP_CONFIG_POTENTIAL, 1, 2, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                {Crypto(1, suite, 3)}),
                         Config(media::eSDP_CONFIG_POTENTIAL, 2, 2, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                {Crypto(2, suite, 4)})},
                        eSDP_TYPE_OFFER),
              Expected({"a=tcap:2 RTP/SAVP", "a=acap:3 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY",
                        "a=acap:4 crypto:2 AES_CM_128_HMAC_SHA1_80 inline:KEY", "a=pcfg:1 t=2 a=3",
                        "a=pcfg:2 t=2 a=4"}));
}

TEST(SDPCapNegWriter, AnswerCarriesPlainCryptoAndTheActualConfiguration)
{
    const auto suite = media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    // In an answer the crypto is written as a plain attribute under its tag 3. Its acap index 2
    // appears only in the acfg line, and no tcap, acap or pcfg line is written.
    EXPECT_EQ(SrtpLines({Config(media::eSDP_CONFIG_ACTUAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                {Crypto(3, suite, 2)})},
                        eSDP_TYPE_ANSWER),
              Expected({"a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:KEY", "a=acfg:1 t=1 a=2"}));
    // An answer chosen from an offer's own crypto attributes has no acfg.
    EXPECT_EQ(SrtpLines({Config(media::eSDP_CONFIG_ANSWER_NO_ACFG, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                {Crypto(1, suite, -1)})},
                        eSDP_TYPE_ANSWER, media::eMEDIA_PROTOCOL_RTP_SAVP),
              Expected({"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY"}));
}

TEST(SDPCapNegWriter, OfferRules)
{
    const auto suite = media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    // The first configuration decides the tcap; an RTP/AVPF one has none, so nothing follows.
    test::CCapturingLogSink log;
    EXPECT_TRUE(SrtpLines({Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_AVPF,
                                  {Crypto(1, suite, 1)})},
                          eSDP_TYPE_OFFER)
                    .empty());
    // The message is logged once, and the acap and pcfg lines are then left out as well, because a
    // pcfg line would point to a transport that was never listed.
    EXPECT_EQ(log.Matching("CSDP::AddCapNegTCapAttributes(): Transport cap is empty.").size(), 1u);
    // An RTP/AVP configuration gets no crypto line but keeps its pcfg.
    EXPECT_EQ(SrtpLines({Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                {Crypto(1, suite, 1)}),
                         Config(media::eSDP_CONFIG_POTENTIAL, 2, 1, media::eMEDIA_PROTOCOL_RTP_AVP,
                                {Crypto(2, suite, 2)})},
                        eSDP_TYPE_OFFER),
              Expected({"a=tcap:1 RTP/SAVP", "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY",
                        "a=pcfg:1 t=1 a=1", "a=pcfg:2 t=1 a=2"}));
    // A configuration without cryptos writes nothing of its own.
    EXPECT_EQ(SrtpLines({Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_TLS_RTP_SAVP, {})},
                        eSDP_TYPE_OFFER),
              Expected({"a=tcap:1 TLS/RTP/SAVP"}));
}

TEST(SDPCapNegWriter, SessionParametersInTheirFixedOrder)
{
    // The flags are combined in a different order from the one expected in the text below, where
    // UNENCRYPTED_SRTCP comes first. The order in the line belongs to the writer.
    const std::uint32_t all = media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP |
                              media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP |
                              media::eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP;
    // A configuration of the m-line itself is written as a plain crypto attribute even in an
    // offer, with no capability lines around it. So exactly one line is expected.
    const auto lines = SrtpLines({Config(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                         {Crypto(1, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, -1, all)})},
                                 eSDP_TYPE_OFFER, media::eMEDIA_PROTOCOL_RTP_SAVP);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:") + kKey128 +
                            " UNENCRYPTED_SRTCP UNENCRYPTED_SRTP UNAUTHENTICATED_SRTP");
}

TEST(SDPCapNegWriter, InlineKeysDecodeToKeyAndSaltOfTheSuite)
{
    // Runs over the suite values themselves: 1 and 2 have 128-bit keys, 3 and 4 have 256-bit keys.
    // Renumbering the suites would break the two conditions below.
    for (std::int32_t suite = 1; suite <= 4; ++suite) {
        const auto lines = SrtpLines({Config(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                             {Crypto(1, suite, -1)})},
                                     eSDP_TYPE_OFFER, media::eMEDIA_PROTOCOL_RTP_SAVP);
        ASSERT_EQ(lines.size(), 1u);
        // Skips the 7 characters of "inline:". The rest of the line is the key alone, because no
        // session parameters are set that would follow it.
        const std::string key = lines[0].substr(lines[0].find("inline:") + 7);
        std::uint8_t decoded[64];
        const int length = Base64Decode(key, decoded, sizeof(decoded));
        // 16 + 14 = 30 bytes or 32 + 14 = 46 bytes of key and salt.
        const int expected = suite <= 2 ? 30 : 46;
        EXPECT_EQ(length, expected) << suite;
        // Base64 turns each started group of 3 bytes into 4 characters: 30 bytes make 10 groups
        // and 40 characters, 46 bytes make 16 groups and 64 characters.
        EXPECT_EQ(key.size(), suite <= 2 ? 40u : 64u);
        EXPECT_EQ(decoded[0], 1);
        // The salt is the last 14 bytes, so it starts at 30 - 14 = 16 or at 46 - 14 = 32.
        EXPECT_EQ(decoded[expected - 14], 0xa0);  // the salt follows the key
    }
}

TEST(SDPCapNegWriter, NoKeyMaterialInTheLog)
{
    test::CCapturingLogSink log(3);
    // The returned lines are not needed. The call is made for what the writer logs while it
    // handles a valid key.
    SrtpLines({Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                      {Crypto(1, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1)})},
              eSDP_TYPE_OFFER);
    // Something must have been logged, or the two checks below would prove nothing.
    EXPECT_FALSE(log.Texts().empty());
    // Stricter than on the reading side, where a masked "inline:****" may appear: the writer logs
    // no inline part at all.
    EXPECT_TRUE(log.Matching("inline:").empty());
    EXPECT_TRUE(log.Matching(std::string(kKey128).substr(0, 12)).empty());
}

// A crypto with no key ends the capability lines after the tcap, which has been written by then.
// Neither an acap line nor a pcfg line pointing to it follows.
TEST(SDPCapNegWriter, ACryptoWithoutKeyEndsTheLine)
{
    // Only the tag and the suite are set, and the list of keys stays empty.
    media::CCryptoInfo keyless;
    keyless.m_nTag = 1;
    keyless.m_nCryptoSuite = media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    test::CCapturingLogSink log;
    EXPECT_EQ(SrtpLines({Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP, {keyless})},
                        eSDP_TYPE_OFFER),
              Expected({"a=tcap:1 RTP/SAVP"}));
    EXPECT_EQ(log.Matching("There is no key information in the input media connection.").size(), 1u);
}

}  // namespace
}  // namespace vantorkit
