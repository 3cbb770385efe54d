// Calls over the wire: a session manager's sessions on a real connection to the reference
// call service (TLS on 127.0.0.1, tests/peer), with the loopback media engine; the core runs
// on its own thread and the test waits for what the call's listener hears.
#include <gtest/gtest.h>

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <algorithm>

#include "provider/certificate/AppCertificateManager.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/http/session/CallSessionTestSupport.h"
#include "sipmsg/Message.h"
#include "support/CapturingLogSink.h"
#include "support/GstSdpCheck.h"
#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/RecordingPowerManagement.h"
#include "support/ReferenceService.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using test::Strings;

constexpr char kToken[] = "session-service-token-5e1d";
constexpr char kPortalToken[] = "portal-secret-8c2a";

// What the call's listener heard, on the core thread; the test waits for it on its own.
class CWaitingCallRecorder : public test::CCallEventRecorder {
public:
    void Add(const std::string& event) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            heard.push_back(event);
        }
        m_Changed.notify_all();
    }
    // What was heard once the event came, or by the end of the wait.
    Strings WaitFor(const std::string& event, std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, limit, [&] { return std::find(heard.begin(), heard.end(), event) != heard.end(); });
        return heard;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
};

// The SRTP keys of a text, without their parameters.
Strings SrtpKeys(const std::string& text)
{
    Strings keys;
    const std::regex key("inline:([A-Za-z0-9+/=]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1]);
    }
    return keys;
}

class CallSessionServiceTest : public ::testing::Test {
protected:
    // The identity insists on SRTP.
    void StartService(const std::vector<std::string>& switches = {})
    {
        service = std::make_unique<test::CReferenceService>(kToken, switches);
        ASSERT_TRUE(service->IsRunning()) << "the reference service did not start";
        running.hub->SetPowerManagement(power);
        certificates = test::TrustOnlyTheService(running.hub, *service, data.Path().string());
        ASSERT_TRUE(certificates) << "the service's authority was not stored";

        configuration.m_MediaConfiguration = CMediaConfiguration(engine);
        configuration.m_unMediaEncryptionMode = 1;
        configuration.m_CryptoSuites = {1, 2};
        settings.m_sUserAgentInstanceId = "kit";
        running.OnLoop([&] {
            certificates->Start();
            connections = std::make_unique<CHTTPConnectionManager>(running.hub, settings, nullptr, nullptr);
            manager = std::make_unique<CHTTPCallSessionManager>(&configuration, &helper, running.hub, nullptr, power);
            manager->SetIdentityValue(connections.get());
        });
    }

    void TearDown() override
    {
        running.OnLoop([&] {
            if (manager) {
                manager->ClearCallSessions();
            }
            session.reset();
            manager.reset();
            connections.reset();
            if (certificates) {
                certificates->Shutdown();
            }
        });
        running.hub->SetCertificateManager(nullptr);
        running.Settle();
        engine->Release();
    }

    // A new call on the user's connection, started.
    void StartCall(const CProviderCallCreationInfo& info = CProviderCallCreationInfo())
    {
        running.OnLoop([&] {
            CHTTPConnection* pConnection = connections->CreateConnection("alice", "", service->URL(), kToken, nullptr, 0);
            if (firstRecoveryDelayMs > 0) {
                CRecoveryBackOff backOff = pConnection->GetRecoveryBackOff();
                backOff.ullFirstDelayMs = firstRecoveryDelayMs;
                pConnection->SetRecoveryBackOff(backOff);
            }
            session = manager->InstantiateCallSession(settings, pConnection, false, nullptr, info);
            initialCallId = session->GetCallId();
            heard = std::make_shared<CWaitingCallRecorder>();
            session->AddListener(heard);
            session->Start();
        });
    }

    test::CCapturingLogSink log;
    test::CRunningHub running;
    test::CScratchDirectory data;
    std::shared_ptr<test::CRecordingPowerManagement> power = std::make_shared<test::CRecordingPowerManagement>();
    std::unique_ptr<test::CReferenceService> service;
    std::shared_ptr<CAppCertificateManager> certificates;
    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    CHTTPIdentitySettings configuration;
    CHTTPProviderSettings settings;
    test::CRecordingHelper helper;
    std::unique_ptr<CHTTPConnectionManager> connections;
    std::unique_ptr<CHTTPCallSessionManager> manager;
    std::shared_ptr<CHTTPCallSession> session;
    std::shared_ptr<CWaitingCallRecorder> heard;
    std::string initialCallId;
    // The first delay before a lost connection tries to come back; 0 keeps the connection's.
    std::uint64_t firstRecoveryDelayMs = 0;
};

#define KIT_REQUIRE_REFERENCE_SERVICE()              \
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);         \
    KIT_REQUIRE_PYTHON_MODULE("aiohttp")

// The outgoing call from start to end: the service names it, asks for the offer, answers it
// (SRTP with keys of its own), rings and establishes it, and ends it when asked.
TEST_F(CallSessionServiceTest, ACallIsStartedEstablishedAndEnded)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    StartService();
    CProviderCallCreationInfo info;
    info.callType = 1;
    info.portalToken = kPortalToken;
    info.conferenceId = "meeting-1";
    StartCall(info);

    EXPECT_EQ(heard->WaitFor("capabilities"), (Strings{"state 1", "started", "state 2", "remote alerting 0", "state 4",
                                                       "established", "capabilities"}));
    std::string sCallId;
    running.OnLoop([&] {
        sCallId = session->GetCallId();
        EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eESTABLISHED);
        EXPECT_TRUE(manager->HasCallSession(sCallId));
        EXPECT_FALSE(manager->HasCallSession(initialCallId)) << "re-keyed to the service's call id";
        EXPECT_TRUE(engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId())));
    });
    EXPECT_EQ(sCallId, "C1");

    // The offer the service got in its createMediaResponse, as GStreamer and the kit's SIP library read it.
    const Json::Value media = service->State()["sessions"]["S1"]["media"][sCallId];
    const std::string offer = media["offer"].asString();
    const std::string answer = media["answer"].asString();
    ASSERT_NE(offer.find("m=audio "), std::string::npos) << offer;
    EXPECT_NE(offer.find(" RTP/SAVP "), std::string::npos) << offer;
    std::string failure;
    const std::string gstreamer = test::GStreamerFields(offer, failure);
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(gstreamer, test::FieldsOfText(offer));
    const CHTTPConnectionMessage parsed(sCallId, offer);
    ASSERT_NE(parsed.GetMessage(), nullptr);
    EXPECT_NE(parsed.GetMessage()->GetSdpContent(), nullptr);

    // Digits reach the engine's audio in the order pressed.
    running.OnLoop([&] {
        engine->ClearRecord();
        session->SendDigits({eDTMF_1, eDTMF_POUND});
        session->SendDigits({eDTMF_0});
        Strings tones;
        for (const std::string& line : engine->GetRecord()) {
            if (line.rfind("SendDTMF ", 0) == 0) {
                tones.push_back(line);
            }
        }
        EXPECT_EQ(tones, (Strings{"SendDTMF 17", "SendDTMF 27", "SendDTMF 16"}));
    });

    running.OnLoop([&] { session->End(); });
    const Strings ended = heard->WaitFor("destroyed");
    ASSERT_EQ(ended.size(), 10u);
    EXPECT_EQ(Strings(ended.begin() + 7, ended.end()), (Strings{"state 14", "ended 0", "destroyed"}));
    running.OnLoop([&] { EXPECT_FALSE(manager->HasCallSession(sCallId)); });
    const Strings record = engine->GetRecord();
    EXPECT_NE(std::find(record.begin(), record.end(),
                        "EndSession " + std::to_string(session->GetSessionId()) + " release"),
              record.end());

    // Neither the portal token nor an SRTP key of either side reached the log.
    EXPECT_TRUE(log.Matching(kPortalToken).empty());
    Strings keys = SrtpKeys(offer);
    const Strings answerKeys = SrtpKeys(answer);
    ASSERT_EQ(answerKeys.size(), 1u) << answer;
    keys.insert(keys.end(), answerKeys.begin(), answerKeys.end());
    for (const std::string& key : keys) {
        EXPECT_TRUE(log.Matching(key).empty()) << key;
    }
    EXPECT_FALSE(log.Matching("inline:****").empty());
    const Json::Value state = service->State();
    EXPECT_EQ(state["violations"].size(), 0u) << state["violations"].toStyledString();
    EXPECT_EQ(service->Exchanges("end-call"), 1);
}

// An answer without keys to a call that insists on SRTP: the call fails once, as media that
// could not be applied, and is ended at the service rather than left there.
TEST_F(CallSessionServiceTest, AnAnswerWithoutKeysFailsAndEndsTheCall)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    StartService({"--answer-without-crypto"});
    StartCall();
    EXPECT_EQ(heard->WaitFor("destroyed"),
              (Strings{"state 1", "started", "state 12", "failed 25", "state 14", "ended 0", "destroyed"}));
    EXPECT_EQ(log.Matching("ProcessInitialAnswer(): m_pMedia->ProcessAnswer failed").size(), 1u);
    running.OnLoop([&] { EXPECT_FALSE(engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId()))); });
    EXPECT_EQ(service->Exchanges("end-call"), 1);
    EXPECT_EQ(service->State()["sessions"]["S1"]["calls"]["C1"].asString(), "ended");
}

// The service refuses the call: the failure of its category, once.
TEST_F(CallSessionServiceTest, ARefusedCreateCallFailsOnce)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    StartService({"--fail", "create-call=404"});
    StartCall();
    EXPECT_EQ(heard->WaitFor("failed 14"), (Strings{"state 1", "state 12", "failed 14"}));
    running.Settle();
    running.OnLoop([&] {
        EXPECT_EQ(heard->heard.size(), 3u);
        EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eFAILED);
    });
}

// What fails a call the service took: a callFailure without an error document (3), one whose
// error is USER_NOT_FOUND (6), no callEstablished within the call response time-out (9), the
// connection lost during the set-up (15). Each fails the call once, after its ringing.
struct SetUpFailure {
    const char* name;
    std::vector<std::string> switches;
    std::uint32_t responseTimeoutSeconds;  // 0: the default
    const char* failed;
};

void PrintTo(const SetUpFailure& row, std::ostream* os) { *os << row.name; }

class CallSessionSetUpFailureTest : public CallSessionServiceTest,
                                    public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(CallSessionSetUpFailureTest, FailsTheCallOnceWithItsCode)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    const SetUpFailure& row = GetParam();
    settings.m_unResponseTimeout = row.responseTimeoutSeconds;
    StartService(row.switches);
    StartCall();
    EXPECT_EQ(heard->WaitFor(row.failed),
              (Strings{"state 1", "started", "state 2", "remote alerting 0", "state 12", row.failed}));
    running.Settle();
    running.OnLoop([&] {
        EXPECT_EQ(heard->heard.size(), 6u) << "reported once";
        EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eFAILED);
    });
    EXPECT_EQ(service->State()["violations"].size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, CallSessionSetUpFailureTest,
    ::testing::Values(SetUpFailure{"CallFailure", {"--call-outcome", "failure"}, 0, "failed 3"},
                      SetUpFailure{"UserNotFound", {"--call-outcome", "failure=5000010"}, 0, "failed 6"},
                      SetUpFailure{"NoAnswerInTime", {"--call-outcome", "unanswered"}, 1, "failed 9"},
                      SetUpFailure{"ConnectionLost", {"--call-outcome", "drop"}, 0, "failed 15"}),
    ::testing::PrintToStringParamName());

// ---- During the call ----

// The directions of the first media line of each re-offer the service got for the call, with
// its action.
Strings ReOffers(const test::CReferenceService& service, const char* sCallId = "C1")
{
    Strings reOffers;
    const Json::Value state = service.State();
    for (const Json::Value& reOffer : state["sessions"]["S1"]["media"][sCallId]["reoffers"]) {
        reOffers.push_back(reOffer["action"].asString() + " " + reOffer["directions"][0].asString());
    }
    return reOffers;
}

class CallSessionMidCallServiceTest : public CallSessionServiceTest {
protected:
    // A call to the service started with these switches, established.
    void Establish(const std::vector<std::string>& switches = {})
    {
        StartService(switches);
        StartCall();
        const Strings established = heard->WaitFor("established");
        ASSERT_NE(std::find(established.begin(), established.end(), "established"), established.end());
        heard->WaitFor("capabilities");
    }
    int MachineState()
    {
        int nState = -1;
        running.OnLoop([&] { nState = session->GetMachineStateId(); });
        return nState;
    }
    bool MediaRuns()
    {
        bool bRuns = false;
        running.OnLoop([&] { bRuns = engine->IsStarted(static_cast<std::int32_t>(session->GetSessionId())); });
        return bRuns;
    }
    // What was heard since the count.
    Strings HeardSince(const Strings& all, std::size_t unCount) { return Strings(all.begin() + unCount, all.end()); }
};

// Hold sends a HOLD re-offer with its audio send-only; the answer holds the call with its media
// stopped. Unhold sends UNHOLD with send-receive audio and the media runs again.
TEST_F(CallSessionMidCallServiceTest, HoldAndUnholdRenegotiateWithTheService)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    Establish();
    const std::size_t unBefore = heard->heard.size();
    running.OnLoop([&] { session->Hold(); });
    EXPECT_EQ(HeardSince(heard->WaitFor("held"), unBefore), (Strings{"state 5", "capabilities", "state 6", "held"}));
    EXPECT_EQ(MachineState(), HTTPCallStateMachine::eLOCALLY_HELD);
    EXPECT_FALSE(MediaRuns());
    running.OnLoop([&] { session->Unhold(); });
    EXPECT_EQ(heard->WaitFor("unheld").back(), "unheld");
    EXPECT_EQ(MachineState(), HTTPCallStateMachine::eESTABLISHED);
    EXPECT_TRUE(MediaRuns());
    EXPECT_EQ(ReOffers(*service), (Strings{"HOLD sendonly", "UNHOLD sendrecv"}));
    EXPECT_EQ(service->State()["violations"].size(), 0u);
}

// The service's answers to a hold re-offer: a conflict queues the hold behind the service's
// own offer, which is answered first; a pending request is resent once after the delay the
// service names; a second pending answer fails the hold with 15.
struct Refusal {
    const char* name;
    const char* switchValue;
    const char* outcome;
    Strings reOffers;
    std::size_t unAnswers;
};

void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }

class CallSessionRefusedReOfferTest : public CallSessionMidCallServiceTest,
                                      public ::testing::WithParamInterface<Refusal> {};

TEST_P(CallSessionRefusedReOfferTest, EndsTheHoldAsTheServiceSays)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    const Refusal& row = GetParam();
    Establish({"--refuse-reoffer", row.switchValue});
    running.OnLoop([&] { session->Hold(); });
    EXPECT_EQ(heard->WaitFor(row.outcome).back(), row.outcome);
    EXPECT_EQ(ReOffers(*service), row.reOffers);
    EXPECT_EQ(service->State()["sessions"]["S1"]["media"]["C1"]["answers"].size(), row.unAnswers)
        << "the service's own offers answered";
    EXPECT_EQ(MachineState(), std::string(row.outcome) == "held" ? HTTPCallStateMachine::eLOCALLY_HELD
                                                                  : HTTPCallStateMachine::eESTABLISHED);
    EXPECT_EQ(service->State()["violations"].size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Wire, CallSessionRefusedReOfferTest,
                         ::testing::Values(Refusal{"Conflict", "409x1", "held", {"HOLD sendonly"}, 1},
                                           Refusal{"PendingOnce", "5000023x1/100", "held", {"HOLD sendonly"}, 0},
                                           Refusal{"PendingTwice", "5000023x2/100", "hold failed 15", {}, 0}),
                         ::testing::PrintToStringParamName());

// The service's own offer during the call is answered and the media started again on it.
TEST_F(CallSessionMidCallServiceTest, TheServicesOfferIsAnsweredAndTheMediaRestarted)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    StartService({"--reoffer"});
    StartCall();
    ASSERT_TRUE(log.WaitForMatching("RemoteOfferAccepted(): sdpOfferString log start", 1, std::chrono::seconds(30)));
    running.Settle();
    // The running media takes the new description: started by the first answer, modified by the offer.
    const Strings record = engine->GetRecord();
    const std::string sId = std::to_string(session->GetSessionId());
    const auto started = std::find(record.begin(), record.end(), "StartSession " + sId);
    EXPECT_NE(std::find(started, record.end(), "ModifySession " + sId), record.end()) << ::testing::PrintToString(record);
    EXPECT_TRUE(MediaRuns());
    EXPECT_EQ(MachineState(), HTTPCallStateMachine::eESTABLISHED);
    ASSERT_TRUE(log.WaitForMatching("OnSendMediaAnswerSuccessful", 1));
    const Json::Value state = service->State();
    EXPECT_EQ(state["sessions"]["S1"]["media"]["C1"]["answers"].size(), 1u);
    EXPECT_EQ(state["violations"].size(), 0u);
}

// The notification channel dropped during the call: the service is unavailable once, the
// connection comes back, the refresh re-offer keeps the media's direction, its answer makes the
// service available once, and the call is still established with its media running.
TEST_F(CallSessionMidCallServiceTest, ACallSurvivesADroppedNotificationChannel)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    firstRecoveryDelayMs = 200;
    Establish({"--call-outcome", "established-drop"});
    const Strings all = heard->WaitFor("service available");
    EXPECT_EQ(std::count(all.begin(), all.end(), "service unavailable"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "service available"), 1);
    EXPECT_EQ(all.back(), "service available");
    EXPECT_EQ(ReOffers(*service), (Strings{"UNKNOWN_ACTION sendrecv"}));
    EXPECT_EQ(MachineState(), HTTPCallStateMachine::eESTABLISHED);
    EXPECT_TRUE(MediaRuns());
    running.OnLoop([&] { EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED); });
    EXPECT_EQ(service->State()["violations"].size(), 0u);
}

// A shutdown that is not graceful lets go of the connection under an established call: the
// call ends as this side's doing (reason 0), not the far end's.
TEST_F(CallSessionMidCallServiceTest, ACallWhoseConnectionThisSideLetsGoOfEndsLocally)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    Establish();
    running.OnLoop([&] { manager->ShutdownInternal(false); });
    heard->WaitFor("state 14");
    running.OnLoop([] {});  // the rest of the end's turn
    const Strings all = heard->WaitFor("state 14");
    EXPECT_NE(std::find(all.begin(), all.end(), "ended 0"), all.end()) << testing::PrintToString(all);
    EXPECT_EQ(std::find(all.begin(), all.end(), "ended 1"), all.end());
}

// ---- Video during the call ----

// Each re-offer the service got for the call: its action and the directions of its lines.
Strings VideoReOffers(const test::CReferenceService& service)
{
    Strings reOffers;
    const Json::Value state = service.State();
    for (const Json::Value& reOffer : state["sessions"]["S1"]["media"]["C1"]["reoffers"]) {
        std::string line = reOffer["action"].asString();
        for (const Json::Value& direction : reOffer["directions"]) {
            line += " " + direction.asString();
        }
        reOffers.push_back(line);
    }
    return reOffers;
}

// Video modes of an established call, each a re-offer the service answers: video added
// (ADD_VIDEO), changed (UPDATE_VIDEO), removed (REMOVE_VIDEO) and added again; the answers
// give the call's video channel its negotiated direction, or take it out. While overload
// control has deactivated video, send-receive fails with 2 and inactive is negotiated.
TEST_F(CallSessionMidCallServiceTest, VideoModesRenegotiateTheVideoChannelWithTheService)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    configuration.m_unVideoEnabledPreference = 1;
    Establish();
    // "<enabled>:<requested>:<negotiated>:<reason>" of the call's only channel, once the mode is reported.
    const auto apply = [&](etVideoMode eMode) {
        const std::string sOutcome = "video mode " + std::to_string(eMode);
        const std::size_t unBefore = heard->heard.size();
        running.OnLoop([&] { session->SetVideoMode(eMode); });
        const Strings all = heard->WaitFor(sOutcome);
        EXPECT_NE(std::find(all.begin() + static_cast<std::ptrdiff_t>(unBefore), all.end(), sOutcome), all.end());
        std::string sChannels;
        running.OnLoop([&] {
            for (const media::CVideoChannel& channel : session->GetVideoChannels()) {
                sChannels += std::to_string(channel.m_bNegotiatedMediaStatus) + ":" +
                             std::to_string(channel.m_eRequestedMediaDirection) + ":" +
                             std::to_string(channel.m_eNegotiatedMediaDirection) + ":" +
                             std::to_string(channel.m_eDisabledReason);
            }
        });
        return sChannels;
    };
    EXPECT_EQ(apply(eVIDEO_MODE_SEND_RECEIVE), "1:3:3:0");
    EXPECT_EQ(apply(eVIDEO_MODE_RECEIVE_ONLY), "1:2:2:0");
    EXPECT_EQ(apply(eVIDEO_MODE_DISABLE), "0:0:0:1");
    EXPECT_EQ(apply(eVIDEO_MODE_SEND_ONLY), "1:1:1:0");
    running.OnLoop([&] {
        engine->ReportOverload(media::CLoopbackMediaEngine::eOVERLOAD_VIDEO_DEACTIVATION_REQUESTED,
                               {session->GetSessionId(), 1, 0, 0});
    });
    running.Settle();
    running.OnLoop([&] { session->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE); });
    EXPECT_EQ(heard->WaitFor("video mode failed 1 2").back(), "video mode failed 1 2");
    EXPECT_EQ(apply(eVIDEO_MODE_INACTIVE), "1:4:4:0");
    EXPECT_EQ(VideoReOffers(*service),
              (Strings{"ADD_VIDEO sendrecv sendrecv", "UPDATE_VIDEO sendrecv recvonly",
                       "REMOVE_VIDEO sendrecv inactive", "ADD_VIDEO sendrecv sendonly",
                       "UPDATE_VIDEO sendrecv inactive"}));
    EXPECT_EQ(MachineState(), HTTPCallStateMachine::eESTABLISHED);
    EXPECT_TRUE(MediaRuns());
    EXPECT_EQ(service->State()["violations"].size(), 0u);
}

}  // namespace
}  // namespace vantorkit
