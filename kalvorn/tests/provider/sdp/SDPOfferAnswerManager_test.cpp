// The offer/answer manager: a whole call against the loopback engine, the media
// security policy of received offers, early media, OPUS and the cases without
// an engine.
#include "provider/sdp/SDPOfferAnswerManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "SdpSessionBuilder.h"
#include "UdpPort.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/sdp/DTMFPlayer.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "provider/sdp/SDPVideoHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

// The string includes the "inline:" prefix, so it can be appended straight after a suite name and
// a space. It is paired with AES_CM_128_HMAC_SHA1_80 in the answers that are to be taken; one row
// of HostileAnswers pairs it with an AES-256 suite to show that a key of the wrong length is
// refused.
constexpr char kKey[] = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// A received provisional answer without a body.
class CBodylessMessage : public CSDPMessage {
public:
    // Parse() runs while the base class's arguments are evaluated, before any part of this object
    // exists, so it has to stay static and must not touch members. The id plays the part of the
    // dialog tag, as the first argument of CHTTPConnectionMessage does.
    explicit CBodylessMessage(const std::string& id)
        : CSDPMessage(Parse(), id)
    {
    }

private:
    // Yields an empty pointer when the message cannot be allocated or when parsing returns 0; the
    // base class is then constructed with that empty pointer.
    static MessagePtr Parse()
    {
        // The array also holds the terminating NUL, which is why the parse length is sizeof(kText)
        // - 1. The blank line that ends the headers has to stay, since Content-Length: 0 promises
        // nothing after it.
        static const char kText[] = "SIP/2.0 183 Session Progress\r\nContent-Length: 0\r\n\r\n";
        MessagePtr message(com::norvane::sip::_Message::New(4096, 4, com::norvane::sip::kMessageSlotCount));
        if (message && message->Parse(kText, sizeof(kText) - 1) == 0) {
            message.reset();
        }
        return message;
    }
};

std::string Sdp(const std::string& media)
{
    return "v=0\r\no=peer 7 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

// The adjacent literals are joined before the + is applied, so a std::string is needed only for
// the key. kCapNegAudioAnswer copies this string during start-up and must stay defined below it:
// strings at namespace scope in one source file are initialized in the order of their definitions.
const std::string kAudioAnswer = "m=audio 40000 RTP/SAVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                                 "a=rtpmap:101 telephone-event/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " +
                                 std::string(kKey) + "\r\n";
// Meant to follow the audio answer, which makes it the second m-line, index 1. It has its own
// port, 40002, and its own a=crypto line, because SRTP keys are given for each m-line and audio's
// key does not cover video.
const std::string kVideoAnswer = "m=video 40002 RTP/SAVP 97\r\na=rtpmap:97 H264/90000\r\n"
                                 "a=fmtp:97 profile-level-id=42c01f;packetization-mode=1\r\n"
                                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " +
                                 std::string(kKey) + "\r\n";

// The audio answer to an offer under capability negotiation (best effort): it
// takes the offer's first potential configuration, RTP/SAVP with suite 1.
const std::string kCapNegAudioAnswer = kAudioAnswer + "a=acfg:1 t=1 a=1\r\n";

// Tests build the manager with Make, since the policy and video setting are fixed at construction.
// The engine lives for the whole test, so tests that loop over rows give the same engine and call
// id to one manager after another; engine settings and records therefore carry over from row to
// row unless a test resets them.
class SDPOfferAnswerManagerTest : public ::testing::Test {
protected:
    // The manager holds the engine as a plain pointer from its configuration, so it has to be
    // destroyed before this side gives up its reference to the engine.
    void TearDown() override
    {
        manager.reset();
        engine->Release();
    }

    // noEngine wins over withEngine, and a null withEngine means the fixture's engine. Passing
    // null alone therefore does not give a manager without an engine: that takes Make(policy,
    // true, nullptr, true).
    std::unique_ptr<CSDPOfferAnswerManager> Make(std::int32_t policy, bool video = true,
                                                 media::IMediaEngine* withEngine = nullptr, bool noEngine = false)
    {
        COfferAnswerConfiguration configuration;
        configuration.m_sIdentity = "kalvorn";
        configuration.m_sLocalAddress = "127.0.0.1";
        configuration.m_sAlternateLocalAddress = "::1";
        // The call id doubles as the engine's session id in these tests: it is the 7 in
        // IsStarted(7) and in records such as "CreateSession 7" and "EndSession 7 keep".
        configuration.m_nCallId = 7;
        // Only these two suites are enabled. Offers and answers that use AES_256_CM_HMAC_SHA1_80
        // count on its absence here to be refused, so adding a suite changes the outcome of those
        // rows.
        configuration.m_EnabledCryptoSuites = {1, 2};
        configuration.m_nMediaEncryptionPolicy = policy;
        configuration.m_bVideoEnabled = video;
        // The two limits lie on either side of the 512 kbit/s that tunnelling allows:
        // TunnelledMediaLowersOnlyHigherVideoLimits needs this one above it and the cellular one
        // below it.
        configuration.m_unVideoAnyNetworkBandwidthLimit = 1500;
        configuration.m_unVideoCellularBandwidthLimit = 500;
        configuration.m_pMediaEngine = noEngine ? nullptr : withEngine ? withEngine : engine;
        return std::make_unique<CSDPOfferAnswerManager>(facilities, configuration, nullptr, sendManager,
                                                        receiveManager, CSDPBFCPConfiguration());
    }

    // The channel numbers come back in the engine's record: video channel 2 is the 2 in
    // "RegisterKeyFrameRequestListener 2". Without video the list stays empty and the offer has a
    // single m-line, so a matching answer must have one m-line too.
    static CMediaPreferences Preferences(bool video)
    {
        CMediaPreferences preferences;
        preferences.m_Audio = {media::CChannel(1)};
        if (video) {
            preferences.m_Video = {media::CVideoChannel(2)};
        }
        return preferences;
    }

    // ConstructOffer is what moves the manager on to OFFERED; the text is only a rendering of the
    // session it returns. An empty string stands for a refused offer, so callers can assert on the
    // text and know that an exchange is open.
    std::string Offer(bool video = true)
    {
        media::CMediaSession* offer = manager->ConstructOffer(Preferences(video));
        if (!offer) {
            return "";
        }
        CSDP writer(eSDP_TYPE_OFFER, false, false, 1);
        std::string text;
        writer.FormatSDP(*offer, text);
        return text;
    }

    // The declaration order matters: members are initialized from top to bottom, the facilities
    // take the loop, and both bandwidth managers take the facilities. Moving the loop below them
    // would hand over a pointer that is not yet constructed.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CBandwidthSendManagerVTK> sendManager = CBandwidthSendManagerVTK::Create(facilities);
    std::shared_ptr<CBandwidthReceiveManagerVTK> receiveManager = CBandwidthReceiveManagerVTK::Create(facilities);
    // A counted reference held by a plain pointer: TearDown gives it back with Release, so it must
    // not be deleted or wrapped in a smart pointer that deletes.
    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    std::unique_ptr<CSDPOfferAnswerManager> manager;
};

// Runs the states in order: the offer leads to OFFERED, the answer to ESTABLISHED, Start brings up
// media, a second Start modifies it, and End(false) returns to IDLE and frees the port. Each step
// relies on the one before, so the steps cannot be reordered.
TEST_F(SDPOfferAnswerManagerTest, AWholeCall)
{
    manager = Make(eMEDIA_ENCRYPTION_ENFORCED);
    std::string offer;
    {
        // The sink lives only inside this block, so it sees just the construction of the offer;
        // each line it captures becomes a failure that shows the line's text.
        test::CCapturingLogSink errors(0);
        offer = Offer();
        for (const auto& line : errors.Texts()) {
            ADD_FAILURE() << line;
        }
    }
    ASSERT_FALSE(offer.empty());
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eOFFERED);
    EXPECT_NE(offer.find("m=audio "), std::string::npos);
    EXPECT_NE(offer.find(" RTP/SAVP "), std::string::npos);
    EXPECT_NE(offer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
    // The engine reserved a real port for the audio line.
    const std::uint16_t audioPort =
        manager->GetPendingSession().GetAudioConnection()->GetMediaAddressGroups().front().m_LocalAddress.GetPort();
    // Port 0 in an m-line means a refused or unused line, so the checks that follow say something
    // only for a real port.
    ASSERT_NE(audioPort, 0);
    // That a second socket cannot bind the port shows that the engine holds it already at offer
    // time, before any media runs. The same probe succeeds after End(false), which shows that the
    // reservation was given back.
    EXPECT_FALSE(kit_test::CanBindUdpPort(audioPort));
    EXPECT_NE(offer.find("m=audio " + std::to_string(audioPort) + " "), std::string::npos);

    // The offer has audio and video, so the answer carries both lines in that order. There is no
    // a=acfg here: under ENFORCED the offer's m-line is itself RTP/SAVP, and no potential
    // configuration has to be chosen.
    CHTTPConnectionMessage answer("dialog-1", Sdp(kAudioAnswer + kVideoAnswer));
    ASSERT_NE(manager->AcceptAnswer(&answer), nullptr);
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eESTABLISHED);
    EXPECT_TRUE(manager->IsReOfferPending());
    EXPECT_EQ(manager->GetRemoteMediaDialogTag(), "dialog-1");
    const media::CAudioConnection* audio = manager->GetActiveSession().GetAudioConnection();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetMediaAddressGroups().front().m_RemoteAddress.GetPort(), 40000);

    // This sink stays open to the end of the test, so the count of one for the stopped timer
    // covers the whole time from the first Start to End(false).
    test::CCapturingLogSink log;
    ASSERT_TRUE(manager->Start());
    EXPECT_TRUE(engine->IsStarted(7));
    EXPECT_TRUE(manager->GetMidCallState());
    manager->GetDTMFPlayer().AddDigits({eDTMF_5});  // the player runs with the media
    const auto record = engine->GetRecord();
    // The digit is the latest engine call although the test never runs the manual loop in between,
    // so the first digit goes out directly from AddDigits and does not wait for a timer.
    EXPECT_EQ(record.back(), "SendDTMF 21");
    EXPECT_EQ(log.Matching("Creating new Timer Proxy, starting BandwidthSendManager periodic timer").size(), 1u);

    ASSERT_TRUE(manager->Start());  // again: modified
    EXPECT_EQ(engine->GetRecord().back(), "ModifySession 7");

    // The key-frame listener reaches the main video channel once, and leaves it.
    struct CListener : media::IKeyFrameRequestListener {
        // Only registration is under test, so the callback has nothing to do.
        void OnKeyFrameRequested(std::int32_t) override {}
    };
    const auto listener = std::make_shared<CListener>();
    // Clearing first lets the whole record be compared below: two registrations of the same
    // listener must leave exactly one register entry, then one unregister entry.
    engine->ClearRecord();
    manager->RegisterKeyFrameRequestListener(listener);
    manager->RegisterKeyFrameRequestListener(listener);
    manager->UnregisterKeyFrameRequestListener();
    EXPECT_EQ(engine->GetRecord(), (std::vector<std::string>{"RegisterKeyFrameRequestListener 2",
                                                             "UnregisterKeyFrameRequestListener 2"}));

    // The argument says whether the reservation is kept. With false the engine session goes, the
    // port becomes free and the machine returns to IDLE; MediaControl covers End(true), which
    // leaves the machine in ESTABLISHED.
    ASSERT_TRUE(manager->End(false));
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
    EXPECT_FALSE(manager->IsReOfferPending());
    EXPECT_FALSE(engine->IsStarted(7));
    EXPECT_TRUE(kit_test::CanBindUdpPort(audioPort));
    EXPECT_EQ(log.Matching("Stopping and deleting the BandwidthSendManager periodic timer").size(), 1u);
}

// Each row: a received offer under a policy, whether it is answered, the log
// line that names the refusal, and the audio line this side set aside.
TEST_F(SDPOfferAnswerManagerTest, ReceivedOffersAgainstTheMediaSecurityPolicy)
{
    const std::string key = kKey;
    // The plain line uses port 5000 and the secure one 5002, so the remote port that is left at
    // the end tells which of the two lines was kept.
    const std::string plain = "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string secure = "m=audio 5002 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 "
                               "AES_CM_128_HMAC_SHA1_80 " + key + "\r\n";
    const std::string only256 = "m=audio 5002 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 "
                                "AES_256_CM_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==\r\n";
    const std::string video256 = "m=video 5006 RTP/SAVP 100\r\na=rtpmap:100 H264/90000\r\na=crypto:1 "
                                 "AES_256_CM_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==\r\n";
    const std::string bfcp = "m=application 5008 TCP/BFCP *\r\na=floorctrl:c-s\r\na=confid:1\r\na=userid:2\r\n";
    // The m-line itself is plain RTP/AVP, but a=pcfg:1 with t=1 a=1 points to the RTP/SAVP
    // transport in a=tcap:1 and the crypto attribute in a=acap:1. That potential configuration is
    // what lets ENFORCED take an offer that would be refused on its m-line alone.
    const std::string potential = "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=tcap:1 RTP/SAVP\r\n"
                                  "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\na=pcfg:1 t=1 a=1\r\n";
    // The first two texts name a conflict with the policy, the third an offer without a usable
    // line. The AES-256 offer shows the difference: under DISABLED it is refused for being secure,
    // under the other two policies for its profile, since its only suite is not enabled.
    const char* kRequired = "(insecure) is incompatible with the local media security policy (security required).";
    const char* kDisabled = "(secure) is incompatible with the local media security policy (security disabled).";
    const char* kProfile = "Incoming offer has invalid RTP profile";
    struct Row {
        const char* name;
        std::int32_t policy;
        std::string media;
        bool answered;
        const char* line;  // a log line that must appear, or null
        int setAside;      // the media description index of the audio line left out, or -1
    } const kRows[] = {
        {"best effort keeps the secure line", eMEDIA_ENCRYPTION_BEST_EFFORT, plain + secure, true, nullptr, 0},
        {"disabled keeps the plain line", eMEDIA_ENCRYPTION_DISABLED, plain + secure, true, nullptr, 1},
        {"enforced keeps the secure line", eMEDIA_ENCRYPTION_ENFORCED, plain + secure, true, nullptr, 0},
        {"enforced refuses plain audio", eMEDIA_ENCRYPTION_ENFORCED, plain, false, kRequired, -1},
        {"enforced takes refused plain audio", eMEDIA_ENCRYPTION_ENFORCED, "m=audio 0 RTP/AVP 0\r\n", true, nullptr, -1},
        {"best effort takes plain audio", eMEDIA_ENCRYPTION_BEST_EFFORT, plain, true, nullptr, -1},
        {"enforced takes a secure potential configuration", eMEDIA_ENCRYPTION_ENFORCED, potential, true, nullptr, -1},
        {"a suite disabled here, best effort", eMEDIA_ENCRYPTION_BEST_EFFORT, only256, false, kProfile, -1},
        {"a suite disabled here, enforced", eMEDIA_ENCRYPTION_ENFORCED, only256, false, kProfile, -1},
        {"a suite disabled here, disabled", eMEDIA_ENCRYPTION_DISABLED, only256, false, kDisabled, -1},
        {"video not acceptable", eMEDIA_ENCRYPTION_BEST_EFFORT, secure + video256, false, kProfile, -1},
        {"BFCP is not judged", eMEDIA_ENCRYPTION_BEST_EFFORT, secure + bfcp, true, nullptr, -1},
    };
    // A new manager for each row keeps one row's dialog tag and session from being taken for the
    // next one's result.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // The new manager is built before the assignment destroys the old one, so for a moment two
        // managers share the engine and the call id.
        manager = Make(row.policy);
        CHTTPConnectionMessage offer("dialog-9", Sdp(row.media));
        test::CCapturingLogSink log;
        media::CMediaSession* active = manager->ProcessOffer(&offer, false);
        EXPECT_EQ(active != nullptr, row.answered);
        if (row.line) {
            EXPECT_EQ(log.Matching(row.line).size(), 1u);
        }
        if (!active) {
            // A refused offer must leave no trace, and the empty tag shows that the peer's dialog
            // was not recorded. The session pointer is null here, so the checks further down
            // cannot run.
            EXPECT_EQ(manager->GetRemoteMediaDialogTag(), "");  // nothing merged
            continue;
        }
        EXPECT_EQ(manager->GetRemoteMediaDialogTag(), "dialog-9");
        if (row.setAside < 0) {
            continue;
        }
        const media::CMediaConnection* aside = active->GetConnectionByMediaDescriptionIndex(row.setAside);
        // Works because the rows that set a line aside offer exactly two audio lines: index 0
        // pairs with 1, and 1 with 0. A row with three lines would need another way to find the
        // kept one.
        const media::CMediaConnection* kept = active->GetConnectionByMediaDescriptionIndex(1 - row.setAside);
        ASSERT_NE(aside, nullptr);
        ASSERT_NE(kept, nullptr);
        // The line set aside stays in the session with its index, marked as disabled and with
        // remote port 0. Removing it would shift the indexes, and the answer must have an m-line
        // for each one offered.
        EXPECT_TRUE(aside->IsDisabledLocally());
        EXPECT_EQ(aside->GetMediaAddressGroups().front().m_RemoteAddress.GetPort(), 0);
        EXPECT_FALSE(kept->IsDisabledLocally());
        // For example, ENFORCED sets aside index 0, the plain line, and keeps port 5002; DISABLED
        // sets aside index 1, the secure line, and keeps port 5000.
        EXPECT_EQ(kept->GetMediaAddressGroups().front().m_RemoteAddress.GetPort(), row.setAside == 0 ? 5002 : 5000);
        EXPECT_EQ(log.Matching(std::string("Disabling offered audio m line at index ") +
                               std::to_string(row.setAside))
                      .size(),
                  1u);
    }
}

// Each row: a provisional (or final) answer after early media started on
// "dialog-1", and what it leaves: the result, early media, and whether the
// engine ended media keeping its reservation.
TEST_F(SDPOfferAnswerManagerTest, EarlyMedia)
{
    // Differs from kCapNegAudioAnswer only in the port, 40010 for 40000, which is enough for the
    // description to count as new and for media to be ended and set up again.
    const std::string changed = Sdp("m=audio 40010 RTP/SAVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                                    "a=rtpmap:101 telephone-event/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " +
                                    std::string(kKey) + "\r\na=acfg:1 t=1 a=1\r\n");
    enum Kind { kProgressWithSdp, kProgressWithoutSdp, kFinalAnswer };
    // Both the tag and the SDP decide. An unchanged SDP on "dialog-1" leaves the engine alone,
    // while the same SDP on "dialog-2" ends media first. Without SDP a new dialog has nothing to
    // play, so the call fails and the machine goes back to OFFERED. A final answer is taken in
    // either case but ends the early media state.
    struct Row {
        const char* name;
        Kind kind;
        const char* tag;
        // Has no effect in the rows without SDP, as no description is sent there.
        bool sameSdp;
        bool result;
        bool playing;
        bool ended;
        int state;
    } const kRows[] = {
        {"same dialog, same SDP", kProgressWithSdp, "dialog-1", true, true, true, false, SDPStateMachine::eESTABLISHED},
        {"same dialog, new SDP", kProgressWithSdp, "dialog-1", false, true, true, true, SDPStateMachine::eESTABLISHED},
        {"other dialog with SDP", kProgressWithSdp, "dialog-2", true, true, true, true, SDPStateMachine::eESTABLISHED},
        {"same dialog without SDP", kProgressWithoutSdp, "dialog-1", true, true, true, false,
         SDPStateMachine::eESTABLISHED},
        {"other dialog without SDP", kProgressWithoutSdp, "dialog-2", true, false, false, true,
         SDPStateMachine::eOFFERED},
        {"re-sent final answer", kFinalAnswer, "dialog-1", true, true, false, false, SDPStateMachine::eESTABLISHED},
        {"final answer with new SDP", kFinalAnswer, "dialog-1", false, true, false, true,
         SDPStateMachine::eESTABLISHED},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Audio only, so that the answers, which have one m-line, match the offer's line count.
        manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, false);
        ASSERT_FALSE(Offer(false).empty());
        CHTTPConnectionMessage first("dialog-1", Sdp(kCapNegAudioAnswer));
        // The first provisional answer already takes the machine to ESTABLISHED. The row's
        // message, a final answer included, therefore arrives in that state and not in OFFERED.
        ASSERT_TRUE(manager->AcceptProgressAnswer(&first));
        ASSERT_TRUE(manager->IsEarlyMediaPlaying());
        ASSERT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eESTABLISHED);
        ASSERT_TRUE(engine->IsStarted(7));
        // Drops the entries from setting up early media, so that the count at the end covers only
        // what the row's message caused.
        engine->ClearRecord();

        const std::string text = row.sameSdp ? Sdp(kCapNegAudioAnswer) : changed;
        bool result = false;
        // The branches differ in more than the message: AcceptProgressAnswer returns a bool,
        // AcceptAnswer a session pointer, which is reduced to a bool so that one column of the
        // table serves both.
        if (row.kind == kProgressWithSdp) {
            CHTTPConnectionMessage message(row.tag, text);
            result = manager->AcceptProgressAnswer(&message);
        } else if (row.kind == kProgressWithoutSdp) {
            CBodylessMessage message(row.tag);
            result = manager->AcceptProgressAnswer(&message);
        } else {
            CHTTPConnectionMessage message(row.tag, text);
            result = manager->AcceptAnswer(&message) != nullptr;
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(manager->IsEarlyMediaPlaying(), row.playing);
        EXPECT_EQ(manager->GetStateMachine().GetStateId(), row.state);
        const auto record = engine->GetRecord();
        // Counts entries and does not look at the last one, because media may start again after it
        // was ended. "keep" means that the reservation survives: the peer has been told this port
        // in the offer, so it must stay the same.
        EXPECT_EQ(std::count(record.begin(), record.end(), "EndSession 7 keep"), row.ended ? 1 : 0);
    }
}

TEST_F(SDPOfferAnswerManagerTest, OpusMerge)
{
    using media::COPUSFormat;
    constexpr std::uint32_t kAll = COPUSFormat::kNotGiven;  // all bits set: -1 when compared
    // The order of the fields matters, since the rows fill them by position: profile, average bit
    // rate, playback rate, capture rate.
    struct Opus {
        std::int32_t profile;
        std::uint32_t bitrate;
        std::uint32_t playback;
        std::uint32_t capture;
    };
    // The expected result when OPUS cannot be agreed: the format stays in the peer's list, but
    // with an unset profile and no parameters given. That happens when either side's profile is
    // missing or the local one is 0.
    const Opus kUnset{media::eOPUS_PROFILE_UNSET, kAll, kAll, kAll};
    // In general the lower value wins, so {2, 16000, 16000, 16000} against {4, 64000, 48000,
    // 48000} stays as it is. Profile 1 brings ceilings of its own: the peer's {1, 10000, 0, 8000}
    // keeps 10000 and 8000, its missing playback rate becomes 16000, and a missing bit rate
    // becomes 12000. A local bit rate with all bits set compares as -1 and so beats 32000.
    struct Row {
        const char* name;
        bool localOpus;
        Opus local;
        Opus remote;
        Opus merged;
    } const kRows[] = {
        {"local profile 0", true, {0, 32000, 48000, 48000}, {4, 32000, 48000, 48000}, kUnset},
        {"no local OPUS", false, {}, {4, 32000, 48000, 48000}, kUnset},
        {"remote profile unset", true, {4, 32000, 48000, 48000}, {-1, 32000, 48000, 48000}, kUnset},
        {"remote above local", true, {2, 16000, 16000, 16000}, {4, 64000, 48000, 48000}, {2, 16000, 16000, 16000}},
        {"remote profile 0 takes the local one", true, {3, 20000, 24000, 24000}, {0, 0, 0, 0},
         {3, 20000, 24000, 24000}},
        {"profile 1 keeps a lower bit rate", true, {4, 32000, 48000, 48000}, {1, 10000, 0, 8000},
         {1, 10000, 16000, 8000}},
        {"profile 1 without a bit rate", true, {4, 32000, 48000, 48000}, {1, kAll, 0, 0}, {1, 12000, 16000, 16000}},
        {"a local bit rate with all bits set is lowest", true, {3, kAll, 24000, 24000}, {4, 32000, 48000, 48000},
         {3, kAll, 24000, 24000}},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        media::CMediaCapabilities local;
        // The row without local OPUS leaves its values zeroed; they are never read, because no
        // format is added for it.
        if (row.localOpus) {
            COPUSFormat format(row.local.profile);
            format.SetMaxAverageBitrate(row.local.bitrate);
            format.SetMaxPlaybackRate(row.local.playback);
            format.SetSpropMaxCaptureRate(row.local.capture);
            local.AddFormat(format);
        }
        // PCMU is added in each row, so the row without OPUS still has an audio format and tests a
        // missing codec, not an empty capability list.
        local.AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
        // The engine outlives the row, so its capabilities are replaced each time; otherwise the
        // row without local OPUS would still see the format of the row before it.
        engine->SetAudioCapabilities(local);
        manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, false);
        // The merge is called directly on a session made by hand, so no offer, answer or state
        // change is needed. Only the remote capabilities are filled in; the local side comes from
        // the engine.
        media::CMediaSession received(nullptr, nullptr, media::eMEDIA_TYPE_AUDIO);
        COPUSFormat remote(row.remote.profile, 111);
        remote.SetMaxAverageBitrate(row.remote.bitrate);
        remote.SetMaxPlaybackRate(row.remote.playback);
        remote.SetSpropMaxCaptureRate(row.remote.capture);
        received.GetAudioConnection()->GetRemoteCapabilities().AddFormat(remote);
        // Works in place: the result is read back from the same remote capabilities that held the
        // peer's values.
        manager->NegotiateOpusFormat(received);
        const auto* merged = dynamic_cast<const COPUSFormat*>(
            received.GetAudioConnection()->GetRemoteCapabilities().FindFormatByCodecType(media::eCODEC_TYPE_OPUS));
        // Catches both a format that was removed and one that is no longer a COPUSFormat, as the
        // cast yields null in either case.
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->GetPayloadType(), 111u);  // the peer's payload type stays
        EXPECT_EQ(merged->GetProfileMode(), row.merged.profile);
        EXPECT_EQ(merged->GetMaxAverageBitrate(), row.merged.bitrate);
        EXPECT_EQ(merged->GetMaxPlaybackRate(), row.merged.playback);
        EXPECT_EQ(merged->GetSpropMaxCaptureRate(), row.merged.capture);
    }
}

// The answer's session starts with the offer's lines: an answer without m-lines
// must still be refused, and ends the exchange.
TEST_F(SDPOfferAnswerManagerTest, AnAnswerWithoutMediaIsRefused)
{
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, false);
    ASSERT_FALSE(Offer(false).empty());
    test::CCapturingLogSink log;
    // An empty media part leaves only the session lines, so the description parses but has no
    // m-line to match against the one offered.
    CHTTPConnectionMessage answer("dialog-1", Sdp(""));
    EXPECT_EQ(manager->AcceptAnswer(&answer), nullptr);
    EXPECT_EQ(log.Matching("Incoming SDP (offer: false) does not have valid media connection").size(), 1u);
    // Nothing had been negotiated before, so the refusal leads back to IDLE. After an earlier
    // agreement it leads back to ESTABLISHED, as RefusedAnswersLeaveTheNegotiatedMedia shows.
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
    EXPECT_EQ(manager->GetRemoteMediaDialogTag(), "");
}

// How an answer's audio line is written: RTP/AVP; RTP/SAVP with the row's crypto
// (and, under BEST_EFFORT, the offer's first potential configuration); or
// whichever of the two the policy's offer asks for.
enum Shape { kPlain, kSecure, kAsOffered };

// The formats argument completes the m-line and must start with the payload types and bring its
// own CRLF and rtpmap lines: "0 101\r\na=rtpmap:0 PCMU/8000\r\n" gives "m=audio 40000 RTP/SAVP 0
// 101" and then the attribute. The crypto argument comes without "a=crypto:" and without a line
// end.
std::string AudioLine(std::int32_t policy, Shape shape, const std::string& crypto, const std::string& formats)
{
    // kAsOffered is secure under BEST_EFFORT as well as under ENFORCED, because such an answer
    // takes the offer's secure potential configuration. Only under DISABLED does it become
    // RTP/AVP, and then the row's crypto is left out.
    const bool secure = shape == kSecure || (shape == kAsOffered && policy != eMEDIA_ENCRYPTION_DISABLED);
    std::string line = "m=audio 40000 " + std::string(secure ? "RTP/SAVP " : "RTP/AVP ") + formats;
    // An empty crypto is how a row asks for an RTP/SAVP line without a key.
    if (secure && !crypto.empty()) {
        line += "a=crypto:" + crypto + "\r\n";
    }
    // Under best effort the secure transport is only a potential configuration, so the answer has
    // to say through a=acfg which one it took. Under ENFORCED there is none to choose.
    if (secure && policy == eMEDIA_ENCRYPTION_BEST_EFFORT) {
        line += "a=acfg:1 t=1 a=1\r\n";
    }
    return line;
}

// Answers that must not be taken, each under the three policies against an
// offer of audio and video: the reason named (null: taken), and a refused
// answer ends the exchange with nothing merged.
TEST_F(SDPOfferAnswerManagerTest, HostileAnswers)
{
    const std::string suite1 = std::string("1 AES_CM_128_HMAC_SHA1_80 ") + kKey;
    const std::string pcmu = "0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
    // Port 0 declines the video but keeps its line, so the answer still has the two m-lines the
    // offer has and the row is judged on its audio.
    const std::string noVideo = "m=video 0 RTP/AVP 97\r\n";
    // Plain video is taken under DISABLED and BEST_EFFORT; only ENFORCED refuses it, even when the
    // audio beside it is secure.
    const std::string video = "m=video 40002 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n";
    // Under DISABLED the transport is judged before the keys, so the rows with a secure audio line
    // give this reason there, whatever is wrong with, or allowed in, their crypto attribute.
    const char* kTransport = "is RTP/SAVP where the offer has RTP/AVP";
    const char* kUnprotected = "is RTP/AVP, unprotected, under the ENFORCED media encryption policy";
    const char* kNoCrypto = "a RTP/SAVP line without an acceptable crypto attribute";
    const char* kParse = "SDP parsing returned error.";
    const char* kKind = "The type of media connection does not match what came in the SDP message";
    struct Row {
        const char* name;
        Shape shape;
        std::string crypto;
        std::string formats;
        std::string rest;             // the lines after the audio line
        // Indexed by position, so the order must stay that of kPolicies below. Each text is only
        // the telling part of the log line, and null means that the answer is taken.
        const char* reasons[3];       // under DISABLED, BEST_EFFORT and ENFORCED
    } const kRows[] = {
        {"a valid answer", kAsOffered, suite1, pcmu, noVideo, {nullptr, nullptr, nullptr}},
        {"unprotected audio", kPlain, "", pcmu, noVideo, {nullptr, nullptr, kUnprotected}},
        {"RTP/SAVP without crypto", kSecure, "", pcmu, noVideo, {kTransport, kNoCrypto, kNoCrypto}},
        {"a 3-byte key", kSecure, "1 AES_CM_128_HMAC_SHA1_80 inline:AAEC", pcmu, noVideo,
         {kTransport, kNoCrypto, kNoCrypto}},
        {"a 20-byte key", kSecure, "1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhM=", pcmu, noVideo,
         {kTransport, kNoCrypto, kNoCrypto}},
        {"AES-256 with a 30-byte key", kSecure, std::string("1 AES_256_CM_HMAC_SHA1_80 ") + kKey, pcmu, noVideo,
         {kTransport, kNoCrypto, kNoCrypto}},
        {"a suite not offered", kSecure,
         "1 AES_256_CM_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==", pcmu,
         noVideo, {kTransport, "crypto suite AES_256_CM_HMAC_SHA1_80 under tag 1 was not offered",
                   "crypto suite AES_256_CM_HMAC_SHA1_80 under tag 1 was not offered"}},
        {"a tag not offered", kSecure, std::string("7 AES_CM_128_HMAC_SHA1_80 ") + kKey, pcmu, noVideo,
         {kTransport, "under tag 7 was not offered", "under tag 7 was not offered"}},
        // Offered, but in the second configuration where a=acfg takes the first (BEST_EFFORT);
        // on the m-line under ENFORCED.
        {"the crypto of a configuration a=acfg did not take", kSecure,
         std::string("2 AES_CM_128_HMAC_SHA1_32 ") + kKey, pcmu, noVideo,
         {kTransport, "crypto suite AES_CM_128_HMAC_SHA1_32 under tag 2 was not offered", nullptr}},
        {"UNENCRYPTED_SRTP", kSecure, suite1 + " UNENCRYPTED_SRTP", pcmu, noVideo,
         {kTransport, "(UNENCRYPTED_SRTP)", "(UNENCRYPTED_SRTP)"}},
        {"UNAUTHENTICATED_SRTP", kSecure, suite1 + " UNAUTHENTICATED_SRTP", pcmu, noVideo,
         {kTransport, "(UNAUTHENTICATED_SRTP)", "(UNAUTHENTICATED_SRTP)"}},
        {"UNENCRYPTED_SRTCP is allowed", kSecure, suite1 + " UNENCRYPTED_SRTCP", pcmu, noVideo,
         {kTransport, nullptr, nullptr}},
        {"a payload type never offered", kAsOffered, suite1, "99\r\na=rtpmap:99 FOO/8000\r\n", noVideo,
         {"payload type 99 was not offered", "payload type 99 was not offered", "payload type 99 was not offered"}},
        {"an offered number for another codec", kAsOffered, suite1, "0\r\na=rtpmap:0 G722/8000\r\n", noVideo,
         {"payload type 0 is g722/8000 where the offer has PCMU/8000",
          "payload type 0 is g722/8000 where the offer has PCMU/8000",
          "payload type 0 is g722/8000 where the offer has PCMU/8000"}},
        {"video answered with a codec not offered", kAsOffered, suite1, pcmu,
         "m=video 40002 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\n",
         {"payload type 97 is vp8/90000 where the offer has H264/90000",
          "payload type 97 is vp8/90000 where the offer has H264/90000",
          "payload type 97 is vp8/90000 where the offer has H264/90000"}},
        {"unprotected video beside secure audio", kAsOffered, suite1, pcmu, video, {nullptr, nullptr, kUnprotected}},
        {"the video line left out", kAsOffered, suite1, pcmu, "",
         {"it has 1 m-lines where the offer has 2", "it has 1 m-lines where the offer has 2",
          "it has 1 m-lines where the offer has 2"}},
        {"an m-line more than offered", kAsOffered, suite1, pcmu, noVideo + "m=audio 0 RTP/AVP 0\r\n",
         {"it has 3 m-lines where the offer has 2", "it has 3 m-lines where the offer has 2",
          "it has 3 m-lines where the offer has 2"}},
        {"the lines in another order", kAsOffered, suite1, pcmu, "", {kKind, kKind, kKind}},
        {"a port beyond 16 bits", kAsOffered, suite1, pcmu, "m=video 99999 RTP/AVP 97\r\n", {kParse, kParse, kParse}},
        {"an address that is none", kAsOffered, suite1, pcmu, noVideo + "c=IN IP4 999.999.999.999\r\n",
         {kParse, kParse, kParse}},
    };
    // Must keep the order of the reasons in each row; swapping two entries here would compare
    // answers with the reasons of another policy.
    const std::int32_t kPolicies[] = {eMEDIA_ENCRYPTION_DISABLED, eMEDIA_ENCRYPTION_BEST_EFFORT,
                                      eMEDIA_ENCRYPTION_ENFORCED};
    for (const Row& row : kRows) {
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(std::string(row.name) + " under " + GetMediaEncryptionPolicyStr(kPolicies[p]));
            // Starts again from IDLE for each policy, since the previous answer may have left its
            // manager in ESTABLISHED.
            manager = Make(kPolicies[p]);
            ASSERT_FALSE(Offer().empty());
            std::string media = AudioLine(kPolicies[p], row.shape, row.crypto, row.formats) + row.rest;
            // This row is recognised by its name because its video line has to go before the
            // audio. If the name changed in only one place, the answer would have a single m-line
            // and be refused for its line count, not for the mismatch in kind.
            if (std::string(row.name) == "the lines in another order") {
                media = noVideo + media;
            }
            // Opened after the offer and anew for each policy, so a count of one refers to this
            // answer alone.
            test::CCapturingLogSink log;
            CHTTPConnectionMessage answer("dialog-1", Sdp(media));
            media::CMediaSession* active = manager->AcceptAnswer(&answer);
            const char* reason = row.reasons[p];
            if (!reason) {
                EXPECT_NE(active, nullptr);
                EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eESTABLISHED);
                EXPECT_TRUE(log.Matching("Incoming SDP answer refused").empty());
                continue;
            }
            EXPECT_EQ(active, nullptr);
            EXPECT_EQ(log.Matching(reason).size(), 1u);
            EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
            EXPECT_EQ(manager->GetRemoteMediaDialogTag(), "");
            // The active session keeps an audio connection even after a refusal, as it starts from
            // the offer's lines. Its remote port of 0 and the empty list of SRTP configurations
            // show that neither the peer's address nor its keys were merged.
            const media::CAudioConnection* audio = manager->GetActiveSession().GetAudioConnection();
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->GetMediaAddressGroups().front().m_RemoteAddress.GetPort(), 0);
            EXPECT_TRUE(audio->GetRemoteCapabilities().GetSRTPCapabilityConfigs().empty());
        }
    }
}

// A refused answer to a re-offer ends the renegotiation and leaves the media
// negotiated before; a refused provisional answer starts no early media.
TEST_F(SDPOfferAnswerManagerTest, RefusedAnswersLeaveTheNegotiatedMedia)
{
    // Uses port 40010 where the good answer has 40000, and a session parameter the good one lacks,
    // so that anything merged from it would show up in the last checks.
    const std::string hostile = Sdp("m=audio 40010 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 "
                                    "AES_CM_128_HMAC_SHA1_80 " + std::string(kKey) + " UNAUTHENTICATED_SRTP\r\n");
    manager = Make(eMEDIA_ENCRYPTION_ENFORCED, false);
    ASSERT_FALSE(Offer(false).empty());
    test::CCapturingLogSink log;
    CHTTPConnectionMessage early("dialog-1", hostile);
    EXPECT_FALSE(manager->AcceptProgressAnswer(&early));
    EXPECT_FALSE(manager->IsEarlyMediaPlaying());
    EXPECT_FALSE(engine->IsStarted(7));
    // Unlike a refused final answer, a refused provisional one leaves the offer open, so the good
    // answer below can still be taken on the same exchange.
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eOFFERED);

    CHTTPConnectionMessage good("dialog-1", Sdp(kAudioAnswer));
    ASSERT_NE(manager->AcceptAnswer(&good), nullptr);
    ASSERT_TRUE(manager->Start());
    ASSERT_FALSE(Offer(false).empty());  // a re-offer
    CHTTPConnectionMessage reanswer("dialog-1", hostile);
    EXPECT_EQ(manager->AcceptAnswer(&reanswer), nullptr);
    // The refusal ends only the re-offer: the machine returns to ESTABLISHED and not to IDLE, as
    // there is negotiated media to go back to.
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eESTABLISHED);
    // One refusal is the provisional answer and the other the answer to the re-offer; the sink was
    // opened before both.
    EXPECT_EQ(log.Matching("(UNAUTHENTICATED_SRTP)").size(), 2u);
    const media::CAudioConnection* audio = manager->GetActiveSession().GetAudioConnection();
    EXPECT_EQ(audio->GetMediaAddressGroups().front().m_RemoteAddress.GetPort(), 40000);
    const auto& configs = audio->GetRemoteCapabilities().GetSRTPCapabilityConfigs();
    ASSERT_EQ(configs.size(), 1u);
    ASSERT_EQ(configs.front().GetCryptos().size(), 1u);
    // The good answer's crypto line has no session parameters, so 0 shows that its entry was
    // neither replaced by nor mixed with the UNAUTHENTICATED_SRTP one.
    EXPECT_EQ(configs.front().GetCryptos().front().m_unSessionParameters, 0u);
}

// The peer added video with keys of its own; this side's re-offer is answered
// with a secure video line without a key: the earlier keys do not stand in.
TEST_F(SDPOfferAnswerManagerTest, AnAnswerIsJudgedOnItsOwnKeys)
{
    // Video is enabled, yet the first offer is for audio only, so that the video line and its keys
    // first come from the peer's offer.
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, true);
    ASSERT_FALSE(Offer(false).empty());
    CHTTPConnectionMessage first("dialog-5", Sdp(kCapNegAudioAnswer));
    ASSERT_NE(manager->AcceptAnswer(&first), nullptr);
    CHTTPConnectionMessage offer("dialog-5", Sdp(kAudioAnswer + kVideoAnswer));
    ASSERT_NE(manager->ProcessOffer(&offer, false), nullptr);
    // Completes the peer's exchange with video accepted. Without this step its video keys would
    // not belong to the negotiated media, and the last answer would have nothing earlier to fall
    // back on.
    ASSERT_NE(manager->CreateAnswer(false, Preferences(true)), nullptr);

    const std::string reoffer = Offer(true);
    // If the re-offer had no video line, the answer would be refused for its line count and the
    // test would prove nothing about keys.
    ASSERT_NE(reoffer.find("m=video "), std::string::npos) << reoffer;
    test::CCapturingLogSink log;
    CHTTPConnectionMessage answer("dialog-5", Sdp(kCapNegAudioAnswer +
                                                  "m=video 40002 RTP/SAVP 97\r\na=rtpmap:97 H264/90000\r\n"
                                                  "a=acfg:1 t=2 a=3\r\n"));
    EXPECT_EQ(manager->AcceptAnswer(&answer), nullptr);
    // Index 1 is the video line, so the refusal is pinned to it; the audio line at index 0 has a
    // key of its own.
    EXPECT_EQ(log.Matching("m-line 1: a RTP/SAVP line without an acceptable crypto attribute").size(), 1u);
}

// A peer whose audio address is black-holed: a side that only receives starts
// nothing (and succeeds), a side that sends starts media all the same.
TEST_F(SDPOfferAnswerManagerTest, StartWithABlackHoledPeer)
{
    struct Row {
        // This side's direction, which the peer mirrors: RECVONLY here meets a=sendonly there.
        std::int32_t direction;
        const char* peerDirection;
        bool started;
    } const kRows[] = {
        {media::eMEDIA_DIRECTION_RECVONLY, "a=sendonly\r\n", false},
        {media::eMEDIA_DIRECTION_SENDRECV, "a=sendrecv\r\n", true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.direction);
        manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, false);
        CMediaPreferences preferences;
        preferences.m_Audio = {media::CChannel(1, true, row.direction)};
        ASSERT_NE(manager->ConstructOffer(preferences), nullptr);
        CHTTPConnectionMessage answer("dialog-1", "v=0\r\no=peer 7 1 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\n"
                                                  "t=0 0\r\n" + kCapNegAudioAnswer + row.peerDirection);
        ASSERT_NE(manager->AcceptAnswer(&answer), nullptr);
        test::CCapturingLogSink log;
        // True in both rows, so the result alone does not tell whether media runs; the engine and
        // the mid-call state do.
        EXPECT_TRUE(manager->Start());
        EXPECT_EQ(engine->IsStarted(7), row.started);
        EXPECT_EQ(manager->GetMidCallState(), row.started);
        EXPECT_EQ(log.Matching("Remote address has either black-holed IP or 0 port").size(), row.started ? 0u : 1u);
        // The next row uses the same engine and call id, so a session left running here would
        // distort its IsStarted check.
        manager->End(false);
    }
}

TEST_F(SDPOfferAnswerManagerTest, TunnelledMediaLowersOnlyHigherVideoLimits)
{
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, true);  // 1500 and 500 kbit/s
    test::CCapturingLogSink log;
    manager->MakeMediaTunneled(nullptr, false);
    EXPECT_TRUE(manager->IsMediaTunneled());
    // The lower of the configured limit and 512 applies: 1500 becomes 512, while 500 is already
    // below it and stays, which is why no log line mentions the cellular limit.
    EXPECT_EQ(manager->GetVideoHandler().GetAnyNetworkBandwidthLimit(), 512u);
    EXPECT_EQ(manager->GetVideoHandler().GetCellularBandwidthLimit(), 500u);
    EXPECT_EQ(log.Matching("Reducing configured video anyNetworkBandwidthLimit from 1500 to 512 kbps.").size(), 1u);
    EXPECT_TRUE(log.Matching("cellularNetworkBandwidthLimit").empty());
}

// During an audio call the peer offers audio and video; this side wants no
// video: the audio is answered securely on its port, the video line refused.
TEST_F(SDPOfferAnswerManagerTest, AnswersAMidCallOffer)
{
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, true);
    ASSERT_FALSE(Offer(false).empty());
    // Read from the pending session while the offer is still open, to be compared with the port in
    // the later answer.
    const std::uint16_t audioPort =
        manager->GetPendingSession().GetAudioConnection()->GetMediaAddressGroups().front().m_LocalAddress.GetPort();
    CHTTPConnectionMessage first("dialog-5", Sdp(kCapNegAudioAnswer));
    ASSERT_NE(manager->AcceptAnswer(&first), nullptr);
    ASSERT_TRUE(manager->Start());

    CHTTPConnectionMessage offer("dialog-5", Sdp(kAudioAnswer + kVideoAnswer));
    ASSERT_NE(manager->ProcessOffer(&offer, false), nullptr);
    // Preferences without video make this side decline the offered video, although the
    // configuration allows it.
    media::CMediaSession* answer = manager->CreateAnswer(false, Preferences(false));
    ASSERT_NE(answer, nullptr);
    CSDP writer(eSDP_TYPE_ANSWER, false, true, 1);
    std::string text;
    ASSERT_TRUE(writer.FormatSDP(*answer, text));
    // The port from the first offer must appear again: audio is already running on it, and a new
    // reservation would move a live stream.
    EXPECT_NE(text.find("m=audio " + std::to_string(audioPort) + " RTP/SAVP 0 101\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << text;
    // The declined video keeps its place with port 0, because an SDP answer must have as many
    // m-lines as its offer.
    EXPECT_NE(text.find("m=video 0 RTP/SAVP "), std::string::npos) << text;
    ASSERT_TRUE(manager->Start());
    // Media was already running, so this Start changes the session in place and does not end and
    // create it.
    EXPECT_EQ(engine->GetRecord().back(), "ModifySession 7");
}

TEST_F(SDPOfferAnswerManagerTest, MultiVideoStreamOfferNeedsAStreamVersion)
{
    // Set before Make, so that it holds from the manager's construction on.
    engine->SetHasVideo(false);
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, true);
    test::CCapturingLogSink log;
    EXPECT_EQ(manager->ConstructMultiVideoStreamOffer(7, Preferences(false)), nullptr);  // Idle ignores it
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
    EXPECT_TRUE(log.Matching("Incorrect version of the overloaded methods").empty());
    ASSERT_FALSE(Offer(false).empty());
    // In OFFERED the call gets past the state check and reaches the version without a stream,
    // which logs once and returns null. The state stays OFFERED, so the open offer is not lost.
    EXPECT_EQ(manager->ConstructMultiVideoStreamOffer(7, Preferences(false)), nullptr);
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eOFFERED);
    EXPECT_EQ(log.Matching("CSDPOfferAnswerManager::IsMultiVideoStreamReOfferGenerated(): Incorrect version of the "
                           "overloaded methods is called for a point to point call.")
                  .size(),
              1u);
}

// Without an engine nothing can be offered or answered, and nothing crashes.
TEST_F(SDPOfferAnswerManagerTest, WithoutAnEngine)
{
    // The last argument is what removes the engine; the null before it would select the fixture's
    // engine.
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, true, nullptr, true);
    test::CCapturingLogSink log;
    EXPECT_EQ(manager->ConstructOffer(Preferences(true)), nullptr);
    EXPECT_EQ(log.Matching("Unable to start a call session because there is no audio engine").size(), 1u);
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
    CHTTPConnectionMessage offer("dialog-3", Sdp(kAudioAnswer));
    // Reading an offer needs no engine, so this succeeds; creating the answer does need one and
    // fails on the next line.
    EXPECT_NE(manager->ProcessOffer(&offer, true), nullptr);  // read as with the new active-talker way
    EXPECT_EQ(manager->CreateAnswer(false, Preferences(true)), nullptr);
    // Start has nothing to do and reports success, while Restart reports failure because there is
    // no session to restart.
    EXPECT_TRUE(manager->Start());
    EXPECT_FALSE(manager->Restart());
    EXPECT_TRUE(manager->MuteAudio(true));
    // The mute state is kept by the manager itself, so it can be read back although no engine
    // received it.
    EXPECT_TRUE(manager->IsAudioMuted());
    EXPECT_FALSE(manager->IsSpeakerSilenced());
    EXPECT_EQ(manager->EngineSessionUpdate(7, nullptr), -1);
    EXPECT_EQ(manager->EngineSessionRelease(7), -1);
    // An empty pointer, so that registering is tried with neither a listener nor an engine.
    auto listener = std::shared_ptr<media::IKeyFrameRequestListener>();
    manager->RegisterKeyFrameRequestListener(listener);
    manager->UnregisterKeyFrameRequestListener();
    manager->DeleteVideoChannels();
    manager->ResetMediaTunnel();
    // Ending succeeds even without an engine, so a caller can always tidy up the same way; the
    // missing engine is only logged.
    EXPECT_TRUE(manager->End(false));
    EXPECT_EQ(log.Matching("CSDPOfferAnswerManager::End(): Invalid media engine pointer").size(), 1u);
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
}

// Follows a mute from before any session through an offer, a hold and a restart, checking that it
// is applied again each time the engine session is created.
TEST_F(SDPOfferAnswerManagerTest, MediaControl)
{
    manager = Make(eMEDIA_ENCRYPTION_BEST_EFFORT, false);
    test::CCapturingLogSink log;
    EXPECT_FALSE(manager->Restart());  // before any engine session
    EXPECT_EQ(log.Matching("CSDPOfferAnswerManager::Restart(): Media was not created.").size(), 1u);
    EXPECT_TRUE(manager->MuteAudio(true));  // kept until the session exists
    ASSERT_FALSE(Offer(false).empty());
    // The record was not cleared before, so it also shows that the earlier MuteAudio did not reach
    // the engine. The session is created with the offer, and the mute follows at once.
    EXPECT_EQ(engine->GetRecord(), (std::vector<std::string>{"CreateSession 7", "Mute 1"}));
    CHTTPConnectionMessage answer("dialog-1", Sdp(kCapNegAudioAnswer));
    ASSERT_NE(manager->AcceptAnswer(&answer), nullptr);
    ASSERT_TRUE(manager->Start());
    ASSERT_TRUE(engine->IsStarted(7));

    // The peer holds: answered inactive, the audio ends engine media, keeping the ports.
    engine->ClearRecord();
    // This is an offer, so the secure transport stands on the m-line and there is no a=acfg. The
    // a=inactive comes last and applies to the audio line.
    CHTTPConnectionMessage hold("dialog-1", Sdp(kAudioAnswer + "a=inactive\r\n"));
    ASSERT_NE(manager->ProcessOffer(&hold, false), nullptr);
    ASSERT_NE(manager->CreateAnswer(false, Preferences(false)), nullptr);
    ASSERT_TRUE(manager->Start());
    EXPECT_FALSE(manager->GetMidCallState());
    // "keep" holds on to the ports, so the call can be resumed without a new address for the peer.
    EXPECT_EQ(engine->GetRecord().back(), "EndSession 7 keep");

    engine->ClearRecord();
    ASSERT_TRUE(manager->Restart());
    // Released, created again with the mute applied, and not started: audio is not active.
    EXPECT_EQ(engine->GetRecord(), (std::vector<std::string>{"EndSession 7 release", "CreateSession 7", "Mute 1"}));

    // Kept reservation: the machine stays where it is.
    ASSERT_TRUE(manager->End(true));
    // Compare End(false), which leads to IDLE: with the reservation kept, the negotiated session
    // stays usable.
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eESTABLISHED);
    // A different number of saved channels changes nothing.
    manager->RestoreVideoChannels({media::CVideoChannel(4)});
    // This call is audio only, so one saved channel meets zero video connections. The counts must
    // be equal for channels to be restored; otherwise the call only logs the mismatch.
    EXPECT_EQ(log.Matching("Number of video lines do not match. Connections size = 0").size(), 1u);
}

}  // namespace
}  // namespace vantorkit
