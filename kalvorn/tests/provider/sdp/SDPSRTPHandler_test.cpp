// SRTP key negotiation: suites offered by preference, numbering across lines,
// keys kept for the call, the configuration an answer chooses, and keys that
// libsrtp2 really protects and unprotects packets with.
#include "provider/sdp/SDPSRTPHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SdpSessionBuilder.h"
#include "base/DataUtils.h"
#include "support/CapturingLogSink.h"

#ifdef KIT_HAVE_SRTP2
#include <srtp2/srtp.h>
#endif

namespace vantorkit {
namespace {

using media::CCapabilityConfig;

std::unique_ptr<media::CMediaSession> AudioAndVideo()
{
    auto session = test::NewSession();
    test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4000, 0)});
    test::AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4002, 1)});
    return session;
}

// Yields a reference reached through the connection, so the session has to stay alive while a test
// uses the result.
const std::vector<CCapabilityConfig>& Configs(const media::CMediaConnection* connection)
{
    return connection->GetLocalCapabilities().GetSRTPCapabilityConfigs();
}

// "suite/tag/acap/config/transport" per configuration.
std::vector<std::string> Describe(const std::vector<CCapabilityConfig>& configs)
{
    // A configuration with several cryptos adds one text for each of them and one without cryptos
    // adds none, so the length counts cryptos, not configurations. Suite 3 with tag 1, acap 1,
    // configuration 1 and transport 1 becomes "3/1/1/1/1".
    std::vector<std::string> lines;
    for (const CCapabilityConfig& config : configs) {
        for (const media::CCryptoInfo& crypto : config.GetCryptos()) {
            lines.push_back(std::to_string(crypto.m_nCryptoSuite) + "/" + std::to_string(crypto.m_nTag) + "/" +
                            std::to_string(crypto.m_nAcapIndex) + "/" + std::to_string(config.GetConfigNumber()) + "/" +
                            std::to_string(config.GetTransportIndex()));
        }
    }
    return lines;
}

// The order in which suites are enabled has no effect. Enabling {2, 4, 1, 3} still offers 3, 4, 1,
// 2, and tags are given out along that order, so the preferred suite gets tag 1.
TEST(SDPSRTPHandler, OffersFollowTheSuitePreference)
{
    // An empty enabled list does not mean "no SRTP": the handler then offers suites 1 and 2.
    struct Case {
        std::vector<std::int32_t> enabled;
        std::int32_t policy;
        std::vector<std::string> audio;
        // Best effort leaves the line at RTP/AVP and puts SRTP into numbered configurations.
        // Enforced moves the line itself to RTP/SAVP, and acap, configuration and transport are
        // then -1 because there is no alternative to number.
        std::int32_t protocol;
    } const kCases[] = {
        {{1, 3}, eMEDIA_ENCRYPTION_BEST_EFFORT, {"3/1/1/1/1", "1/2/2/2/1"}, media::eMEDIA_PROTOCOL_RTP_AVP},
        {{1, 3}, eMEDIA_ENCRYPTION_ENFORCED, {"3/1/-1/-1/-1", "1/2/-1/-1/-1"}, media::eMEDIA_PROTOCOL_RTP_SAVP},
        {{}, eMEDIA_ENCRYPTION_BEST_EFFORT, {"1/1/1/1/1", "2/2/2/2/1"}, media::eMEDIA_PROTOCOL_RTP_AVP},
        {{2, 4, 1, 3}, eMEDIA_ENCRYPTION_BEST_EFFORT, {"3/1/1/1/1", "4/2/2/2/1", "1/3/3/3/1", "2/4/4/4/1"},
         media::eMEDIA_PROTOCOL_RTP_AVP},
    };
    for (const auto& c : kCases) {
        CSDPSRTPHandler handler(7, c.enabled, true, c.policy);
        auto session = AudioAndVideo();
        ASSERT_TRUE(handler.AddSRTPCapabilities(*session, true));
        EXPECT_EQ(Describe(Configs(session->GetAudioConnection())), c.audio) << c.policy;
        EXPECT_EQ(session->GetAudioConnection()->GetMediaProtocol(), c.protocol);
    }
}

// Audio has used acap numbers 1 and 2 and transport 1, so video goes on with acap 3 and 4 and
// transport 2. Tags and configuration numbers start at 1 again on the new line.
TEST(SDPSRTPHandler, NumberingContinuesOnTheNextLine)
{
    CSDPSRTPHandler handler(7, {1, 3}, false, eMEDIA_ENCRYPTION_BEST_EFFORT);
    auto session = AudioAndVideo();
    ASSERT_TRUE(handler.AddSRTPCapabilities(*session, true));
    EXPECT_EQ(Describe(Configs(session->GetVideoConnection())), (std::vector<std::string>{"3/1/3/1/2", "1/2/4/2/2"}));
    // Without SRTCP every crypto says so.
    EXPECT_EQ(Configs(session->GetVideoConnection())[0].GetCryptos()[0].m_unSessionParameters,
              media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP);
}

// Two sessions offered through one handler compare equal down to the key bytes, so a repeated
// offer within a call does not change keys.
TEST(SDPSRTPHandler, KeysAreMadeOncePerSuiteAndLine)
{
    CSDPSRTPHandler handler(7, {1, 3}, true, eMEDIA_ENCRYPTION_BEST_EFFORT);
    auto first = AudioAndVideo();
    auto second = AudioAndVideo();
    ASSERT_TRUE(handler.AddSRTPCapabilities(*first, true));
    ASSERT_TRUE(handler.AddSRTPCapabilities(*second, true));
    EXPECT_EQ(Configs(first->GetAudioConnection()), Configs(second->GetAudioConnection()));
    // Index 0 is the preferred suite 3 on both lines. Comparing the same suite shows that it is
    // the line that makes the keys differ.
    const auto& audio = Configs(first->GetAudioConnection())[0].GetCryptos()[0].m_Keys[0];
    const auto& video = Configs(first->GetVideoConnection())[0].GetCryptos()[0].m_Keys[0];
    EXPECT_FALSE(audio == video);  // another line, another key
    // Suite 3 takes a 256-bit master key, which is 32 bytes, and a 112-bit salt, which is 14.
    // Together they give the 46 bytes the libsrtp2 test expects.
    EXPECT_EQ(audio.GetMasterKeyLength(), 32u);
    EXPECT_EQ(audio.GetMasterSaltLength(), 14u);
    test::CCapturingLogSink log;
    EXPECT_EQ(handler.GetKey(3, 0), nullptr);
    EXPECT_EQ(handler.GetKey(9, 1), nullptr);
    EXPECT_EQ(log.Matching("Invalid search key created. Unable to return a local key").size(), 2u);
}

TEST(SDPSRTPHandler, TheSingleSuiteFormReplacesEarlierConfigurations)
{
    CSDPSRTPHandler handler(7, {1, 3}, true, eMEDIA_ENCRYPTION_BEST_EFFORT);
    auto session = AudioAndVideo();
    ASSERT_TRUE(handler.AddSRTPCapabilities(*session, true));
    // The integer literal selects the overload that takes one suite, while true selects the one
    // that takes the offer flag. Writing true here would compile and quietly test the other form.
    ASSERT_TRUE(handler.AddSRTPCapabilities(*session, 1));
    EXPECT_EQ(Describe(Configs(session->GetAudioConnection())), (std::vector<std::string>{"1/1/1/1/1"}));
    // The next offer proposes every enabled suite again.
    session->GetAudioConnection()->GetLocalCapabilities().ResetSRTPCapabilities();
    ASSERT_TRUE(handler.AddSRTPCapabilities(*session, true));
    EXPECT_EQ(Configs(session->GetAudioConnection()).size(), 2u);
}

// The call returns false when no line took a configuration. The disabled audio line is passed over
// although its suite is enabled, and BFCP over TCP is not an RTP line.
TEST(SDPSRTPHandler, DisabledLinesAndOtherKindsGetNothing)
{
    CSDPSRTPHandler handler(7, {1}, true, eMEDIA_ENCRYPTION_BEST_EFFORT);
    auto session = test::NewSession();
    auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP,
                                                               {test::Group("10.0.0.5", 4000, 0, "", 0)});
    audio->SetDisabledLocally(true);
    test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP, media::eMEDIA_PROTOCOL_TCP_BFCP,
                                                {test::Group("10.0.0.5", 4002, 1)});
    EXPECT_FALSE(handler.AddSRTPCapabilities(*session, true));
    EXPECT_TRUE(Configs(audio).empty());
}

// The answer chosen for a received audio line with these configurations.
std::vector<CCapabilityConfig> Answer(const std::vector<std::int32_t>& enabled,
                                      const std::vector<CCapabilityConfig>& offered)
{
    CSDPSRTPHandler handler(7, enabled, true, eMEDIA_ENCRYPTION_BEST_EFFORT);
    auto session = test::NewSession();
    auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_SAVP,
                                                               {test::Group("10.0.0.5", 4000, 0)});
    audio->GetRemoteCapabilities().SetSRTPCapabilityConfigs(offered);
    // The return value is not looked at: callers that expect a refusal check for an empty vector
    // instead.
    handler.AddSRTPCapabilities(*session, false);
    // The configurations belong to a session that ends with this function, so they have to leave
    // it as a copy.
    return Configs(audio);
}

TEST(SDPSRTPHandler, AnswersChooseTheBestEnabledSuite)
{
    using test::Config;
    using test::Crypto;
    // Crypto takes the tag first, then the suite, then the acap number. This line therefore offers
    // suite 1 under tag 1 and suite 3 under tag 2.
    const CCapabilityConfig plain =
        Config(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
               {Crypto(1, 1, -1), Crypto(2, 3, -1)});
    // Both offered suites are enabled, and suite 3 wins although it is listed second. The answer
    // repeats the offered tag 2 so that the other side can tell which crypto was taken.
    auto answer = Answer({1, 3}, {plain});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].GetType(), media::eSDP_CONFIG_ANSWER_NO_ACFG);
    EXPECT_EQ(Describe(answer), (std::vector<std::string>{"3/2/-1/-1/-1"}));
    EXPECT_FALSE(answer[0].GetCryptos()[0].m_Keys[0] == plain.GetCryptos()[1].m_Keys[0]);  // this side's own key

    const CCapabilityConfig potential1 =
        Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP, {Crypto(1, 2, 1)});
    const CCapabilityConfig potential2 =
        Config(media::eSDP_CONFIG_POTENTIAL, 2, 1, media::eMEDIA_PROTOCOL_RTP_SAVP, {Crypto(2, 4, 2)});
    // Suite 4 ranks before suite 2, so configuration 2 beats configuration 1. The answer has the
    // type of an actual configuration and repeats the offer's numbers: tag 2, acap 2,
    // configuration 2, transport 1.
    answer = Answer({1, 2, 4}, {potential1, potential2});
    EXPECT_EQ(answer[0].GetType(), media::eSDP_CONFIG_ACTUAL);
    EXPECT_EQ(Describe(answer), (std::vector<std::string>{"4/2/2/2/1"}));

    test::CCapturingLogSink log;
    EXPECT_TRUE(Answer({3}, {potential1}).empty());  // suite 2 is not enabled here
    EXPECT_EQ(log.Matching("Selected config is not valid").size(), 1u);
    EXPECT_TRUE(Answer({1}, {}).empty());
}

TEST(SDPSRTPHandler, UnencryptedOrUnauthenticatedSrtpIsNeverChosen)
{
    using test::Config;
    using test::Crypto;
    const std::uint32_t kUnencrypted = media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP;
    const std::uint32_t kNoSrtcp = media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP;
    const std::uint32_t kUnauthenticated = media::eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP;
    // Suite 1 is enabled, so the session parameters alone cause these refusals. The flags are
    // bits, and a combination is refused as soon as it contains one of the two unacceptable ones.
    for (std::uint32_t parameters : {kUnencrypted, kUnencrypted | kNoSrtcp, kUnauthenticated,
                                     kUnauthenticated | kNoSrtcp, kUnencrypted | kUnauthenticated}) {
        const auto answer = Answer({1, 2}, {Config(media::eSDP_CONFIG_MLINE_SRTP, -1, -1,
                                                   media::eMEDIA_PROTOCOL_RTP_SAVP, {Crypto(1, 1, -1, parameters)})});
        EXPECT_TRUE(answer.empty()) << parameters;
    }
    // The acceptable crypto is chosen, and the answer carries its own session parameters.
    const auto answer = Answer({1, 2}, {Config(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                               {Crypto(1, 1, -1, kUnencrypted), Crypto(2, 2, -1, kNoSrtcp)})});
    ASSERT_EQ(answer.size(), 1u);
    // Suite 1 under tag 1 would rank first, but its parameters rule it out before preference
    // counts. Unencrypted SRTCP on its own does not rule out tag 2.
    EXPECT_EQ(answer[0].GetCryptos()[0].m_nTag, 2);
    EXPECT_EQ(answer[0].GetCryptos()[0].m_unSessionParameters, kNoSrtcp);
    // Suite 2 is not enabled here, so tag 1 is chosen, and the flag on the crypto that lost must
    // not leak into the answer.
    const auto clear = Answer({1}, {Config(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                           {Crypto(1, 1, -1, 0), Crypto(2, 2, -1, kNoSrtcp)})});
    EXPECT_EQ(clear[0].GetCryptos()[0].m_unSessionParameters, 0u);
}

#ifdef KIT_HAVE_SRTP2
// key || salt of the crypto as the written SDP carries it, decoded again.
std::vector<std::uint8_t> InlineKey(const std::string& written, std::int32_t tag)
{
    // The trailing space keeps tag 1 from matching a tag such as 10. Both media lines use tags 1
    // to 4, and the search takes the first match, which is the audio line's.
    const std::string marker = "a=crypto:" + std::to_string(tag) + " ";
    const auto line = written.find(marker);
    const auto start = written.find("inline:", line) + 7;
    const auto end = written.find_first_of(" \r\n", start);
    std::vector<std::uint8_t> key(64);
    const int length = Base64Decode(written.substr(start, end - start), key.data(), key.size());
    // A failed decode gives a negative length and so an empty key, which the size check in the
    // caller then reports.
    key.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return key;
}

void SetPolicy(srtp_policy_t& policy, std::int32_t suite)
{
    switch (suite) {
    case 1:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        break;
    case 2:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        break;
    case 3:
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
        break;
    default:
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&policy.rtp);
        break;
    }
    // Suites 2 and 4 shorten the authentication tag of RTP packets only. RTCP keeps the 80-bit
    // tag, so just the key size decides here.
    if (suite <= 2) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    } else {
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    }
}

srtp_t Session(std::int32_t suite, std::vector<std::uint8_t>& key, srtp_ssrc_type_t direction)
{
    srtp_policy_t policy;
    // Clearing the structure also sets its next pointer to null, which tells libsrtp2 that the
    // list of policies ends here.
    std::memset(&policy, 0, sizeof(policy));
    SetPolicy(policy, suite);
    policy.ssrc.type = direction;
    policy.key = key.data();
    policy.window_size = 128;
    srtp_t session = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so a failed creation is
    // recorded and the null session is returned.
    EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    return session;
}
#endif

TEST(SDPSRTPHandler, OfferedKeysProtectAndUnprotectWithLibsrtp)
{
#ifndef KIT_HAVE_SRTP2
    // With CI set in the environment a missing library fails the test, so that a build server
    // cannot skip this check unnoticed.
    if (std::getenv("CI")) {
        FAIL() << "libsrtp2 (libsrtp2-dev) is missing";
    }
    GTEST_SKIP() << "libsrtp2 is not installed (libsrtp2-dev)";
#else
    CSDPSRTPHandler handler(7, {1, 2, 3, 4}, true, eMEDIA_ENCRYPTION_ENFORCED);
    auto session = AudioAndVideo();
    session->GetAudioConnection()->GetLocalCapabilities().AddFormat(
        media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    ASSERT_TRUE(handler.AddSRTPCapabilities(*session, true));
    const std::string written = test::Written(*session);
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    const std::int32_t kSuites[] = {3, 4, 1, 2};  // tags 1 to 4 in preference order
    for (std::int32_t tag = 1; tag <= 4; ++tag) {
        const std::int32_t suite = kSuites[tag - 1];
        std::vector<std::uint8_t> key = InlineKey(written, tag);
        // Suites 1 and 2 carry 16 + 14 = 30 bytes, suites 3 and 4 carry 32 + 14 = 46.
        ASSERT_EQ(key.size(), suite <= 2 ? 30u : 46u) << suite;
        // The key the offer carries is the one this side keeps for the line.
        std::uint8_t kept[46] = {};
        const media::CKeyInfo* held = handler.GetKey(suite, 1);
        ASSERT_NE(held, nullptr);
        // The returned length, 16 or 32, places the salt directly behind the key, the same layout
        // as the decoded inline value.
        const std::size_t keyLength = held->GetMasterKey(kept, 32);
        held->GetMasterSalt(kept + keyLength, 14);
        EXPECT_EQ(std::memcmp(kept, key.data(), key.size()), 0) << suite;

        srtp_t sender = Session(suite, key, ssrc_any_outbound);
        srtp_t receiver = Session(suite, key, ssrc_any_inbound);
        // A 12-byte RTP header with version 2, payload type 0, sequence number 1 and timestamp
        // 160. The extra room is needed because srtp_protect encrypts in place and appends its tag
        // to the packet.
        std::uint8_t packet[12 + 160 + SRTP_MAX_TRAILER_LEN] = {0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa0,
                                                                0x12, 0x34, 0x56, 0x78};
        for (int i = 12; i < 12 + 160; ++i) {
            packet[i] = static_cast<std::uint8_t>(i);
        }
        std::uint8_t original[12 + 160];
        std::memcpy(original, packet, sizeof(original));
        int length = 12 + 160;
        ASSERT_EQ(srtp_protect(sender, packet, &length), srtp_err_status_ok) << suite;
        // Odd suites add an 80-bit tag and even ones a 32-bit tag: 172 bytes become 182 or 176.
        EXPECT_EQ(length, 12 + 160 + (suite % 2 == 1 ? 10 : 4));
        EXPECT_NE(std::memcmp(packet + 12, original + 12, 160), 0);
        std::uint8_t tampered[sizeof(packet)];
        std::memcpy(tampered, packet, sizeof(packet));
        tampered[20] ^= 1;
        int tamperedLength = length;
        // The altered copy goes first on purpose. A packet that fails authentication must not
        // count as received, or the genuine one with the same sequence number would be rejected as
        // a replay.
        EXPECT_EQ(srtp_unprotect(receiver, tampered, &tamperedLength), srtp_err_status_auth_fail) << suite;
        ASSERT_EQ(srtp_unprotect(receiver, packet, &length), srtp_err_status_ok) << suite;
        EXPECT_EQ(length, 12 + 160);
        EXPECT_EQ(std::memcmp(packet, original, sizeof(original)), 0) << suite;
        srtp_dealloc(sender);
        srtp_dealloc(receiver);
    }
    srtp_shutdown();
#endif
}

}  // namespace
}  // namespace vantorkit
