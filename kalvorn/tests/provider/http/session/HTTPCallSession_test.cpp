/*
 * Drives call sessions on a scripted loop and checks how a session follows its connection: the
 * state it starts in, what suspension, resumption and other connection news do to it, and how
 * events that do not fit the state are logged. It also checks what construction alone settles,
 * namely the session number, the initial call id and the details taken from the creation info.
 * Most tests make a session, call its connection or call handlers directly, then read the state,
 * the recorded listener events and the log. Events that need the service's answers are checked in
 * a later loop step.
 */
#include "provider/http/session/HTTPCallSession.h"

#include <gtest/gtest.h>

#include "provider/http/protocol/HTTPError.h"
#include "provider/http/session/CallSessionTestSupport.h"

namespace vantorkit {
namespace {

using test::CProviderCallRecorder;
using test::Strings;
using CallSessionTest = test::CallSessionTest;
namespace SM = HTTPCallStateMachine;

// The same connection is met idle, connecting and connected. Two sessions made before the
// connection is up must both be carried to the connected state by the one connect, while a third,
// made afterwards, is there as soon as it is constructed.
TEST_F(CallSessionTest, StartsInTheStateOfItsConnection)
{
    // Declared outside the steps because the lambdas capture by reference and the sessions of the
    // first step are examined in the last.
    CHTTPConnection* pConnection = nullptr;
    std::shared_ptr<CHTTPCallSession> onIdle;
    std::shared_ptr<CHTTPCallSession> onConnecting;
    Run(test::CScriptedLoop::Then(
        {[&] {
            pConnection = Connection();
            ASSERT_TRUE(pConnection->IsIdle());
            onIdle = Session(pConnection);
            EXPECT_EQ(onIdle->GetMachineStateId(), SM::eCONNECTING);
            EXPECT_TRUE(pConnection->IsConnecting()) << "an idle connection is asked to connect";
            EXPECT_EQ(service.Requests(CHTTPRequest::eGET), 1u) << "the resource discovery";

            // The first session has already set the connection going, so this one must only wait
            // for it: the count of GET requests stays at 1.
            onConnecting = Session(pConnection);
            EXPECT_EQ(onConnecting->GetMachineStateId(), SM::eCONNECTING);
            EXPECT_EQ(service.Requests(CHTTPRequest::eGET), 1u) << "no second connect";
        }},
        test::CScriptedLoop::Then(service.ConnectSteps(), {[&] {
            EXPECT_EQ(onIdle->GetMachineStateId(), SM::eCONNECTED);
            EXPECT_EQ(onConnecting->GetMachineStateId(), SM::eCONNECTED);
            const auto onConnected = Session(pConnection);
            EXPECT_EQ(onConnected->GetMachineStateId(), SM::eCONNECTED);
            EXPECT_TRUE(log.Matching("Unexpected event").empty());
        }})));
}

// Sessions are made without a connection here, so nothing but construction influences the numbers.
TEST_F(CallSessionTest, SessionNumbersAndInitialCallIdsFollowEachOther)
{
    Run({[&] {
        const auto first = Session(nullptr);
        const auto second = Session(nullptr);
        EXPECT_EQ(second->GetSessionId(), first->GetSessionId() + 1);
        const std::string prefix = CHTTPCallSessionManager::kInitialCallIdPrefix;
        // Searching backwards from position 0 can match only at the start, so 0 means the id
        // begins with the prefix. Both checks must hold before the prefix is cut off and the rest
        // read as a number.
        ASSERT_EQ(first->GetCallId().rfind(prefix, 0), 0u);
        ASSERT_EQ(second->GetCallId().rfind(prefix, 0), 0u);
        // With the prefix removed, a first id ending in 7 requires a second one ending in 8.
        EXPECT_EQ(std::stoul(second->GetCallId().substr(prefix.size())),
                  std::stoul(first->GetCallId().substr(prefix.size())) + 1);
        // Both sessions lack a connection, so the line carries the second session's number to tell
        // its message from the first one's.
        const std::string line = "Call[" + std::to_string(second->GetSessionId()) + "]: CHTTPCallSession::";
        EXPECT_EQ(log.Matching(line + "CHTTPCallSession(): Connection not supplied").size(), 1u);
    }});
}

// One filled creation info is used for three call types, so each difference in the details comes
// from the type alone. Type 1 takes the meeting fields, type 2 only the portal URL and the context
// id, and type 0 none of these.
TEST_F(CallSessionTest, TheCreationInfoFillsTheDetailsOfItsCallType)
{
    CProviderCallCreationInfo info;
    info.pickupCall = true;
    info.teamButtonCall = true;
    info.carriedFlag3 = true;
    info.conferenceId = "meeting";
    info.conferencePasscode = "1234";
    info.portalToken = "portal-token";
    info.carriedText1 = "meeting-token";
    info.meetmeUserName = "Alice";
    info.portalURL = "https://portal.example";
    info.carriedText4 = "carried";
    info.contextId = "context";
    info.presentationOnlyMode = true;
    Run({[&] {
        info.callType = 1;
        const CCallDetails meetMe = Session(nullptr, info)->GetDetails();
        // The carried fields change number on the way: carriedFlag3 arrives as m_bCarriedFlag8,
        // and further down carriedText1 as the meeting token and carriedText4 as m_sCarriedText7.
        EXPECT_TRUE(meetMe.m_bPickupCall && meetMe.m_bTeamButtonCall && meetMe.m_bCarriedFlag8);
        EXPECT_EQ(meetMe.m_sConferenceId, "meeting");
        EXPECT_EQ(meetMe.m_sConferencePasscode, "1234");
        EXPECT_EQ(meetMe.m_sPortalToken, "portal-token");
        EXPECT_EQ(meetMe.m_sMeetingToken, "meeting-token");
        EXPECT_EQ(meetMe.m_sMeetMeUserName, "Alice");
        EXPECT_EQ(meetMe.m_sPortalURL, "https://portal.example");
        EXPECT_EQ(meetMe.m_sCarriedText7, "carried");
        EXPECT_EQ(meetMe.m_eCallType, 1);
        // Presentation-only mode and the context id are set in the info, yet a type 1 call must
        // not take them over.
        EXPECT_FALSE(meetMe.m_bPresentationOnlyMode);
        EXPECT_TRUE(meetMe.m_sContextId.empty());

        info.callType = 2;
        const CCallDetails guest = Session(nullptr, info)->GetDetails();
        EXPECT_EQ(guest.m_eCallType, 2);
        EXPECT_EQ(guest.m_sPortalURL, "https://portal.example");
        EXPECT_EQ(guest.m_sContextId, "context");
        EXPECT_TRUE(guest.m_sConferenceId.empty() && guest.m_sPortalToken.empty() && !guest.m_bPickupCall);

        info.callType = 0;
        const auto other = Session(nullptr, info);
        EXPECT_EQ(other->GetDetails().m_eCallType, 0);
        EXPECT_TRUE(other->GetDetails().m_sPortalURL.empty() && other->GetDetails().m_sContextId.empty());
        EXPECT_TRUE(other->GetDetails().m_startTime.IsValid()) << "the details were refreshed";
        // Every session has the send-receive audio channel 1.
        ASSERT_EQ(other->GetAudioChannels().size(), 1u);
        EXPECT_EQ(other->GetAudioChannels()[0], media::CChannel(1));
    }});
}

TEST_F(CallSessionTest, BFCPIsLoggedWhenTheConfigurationEnablesIt)
{
    // Has to be set before the session is made, as the line is logged by the constructor.
    configuration.m_unBFCPFlag = 1;
    Run({[&] {
        const auto session = Session(nullptr);
        EXPECT_EQ(log.Matching("CHTTPCallSession(): BFCP is enabled").size(), 1u);
    }});
}

// A suspended connection fails the connection "suspended": category 0, failure 15.
TEST_F(CallSessionTest, SuspensionFailsTheConnection)
{
    struct Case {
        etProviderCallState callState;
        std::uint32_t stunCheck;
        const char* line;  // logged, or null
        std::uint32_t stunCheckAfter;
    };
    // The log line depends on both inputs: an awaited check is logged as tunneling being disabled
    // for the established call but not for the initiating one, where only tunnelled media gets a
    // line.
    const Case cases[] = {
        {ePROVIDER_CALL_STATE_ESTABLISHED, CHTTPCallSession::eSTUN_CHECK_AWAITED,
         "OnConnectionSuspended(): Tunneling is being disabled by connection loss.",
         CHTTPCallSession::eSTUN_CHECK_DONE},
        {ePROVIDER_CALL_STATE_INITIATING, CHTTPCallSession::eSTUN_CHECK_TUNNELLED,
         "OnConnectionSuspended(): Releasing tunneled media.", CHTTPCallSession::eSTUN_CHECK_DONE},
        {ePROVIDER_CALL_STATE_INITIATING, CHTTPCallSession::eSTUN_CHECK_AWAITED, nullptr,
         CHTTPCallSession::eSTUN_CHECK_DONE},
    };
    Run({[&] {
        CHTTPConnection* pConnection = Connection();
        for (const Case& c : cases) {
            // The counts below are per case, so lines left from the previous session must go.
            log.Clear();
            const auto session = Session(pConnection);
            // State and check are forced before the recorder is attached, so it hears only what
            // the suspension causes.
            session->UpdateCallStateAndCapabilities(c.callState, false);
            session->SetStunCheckState(c.stunCheck);
            const auto heard = CProviderCallRecorder::On(session);
            session->OnConnectionSuspended(pConnection);
            // Adding up both messages also catches the wrong one being logged: the sum is 1 when a
            // line is expected and 0 for the null case.
            EXPECT_EQ(log.Matching("Tunneling is being disabled").size() + log.Matching("Releasing tunneled").size(),
                      c.line != nullptr ? 1u : 0u);
            if (c.line != nullptr) {
                EXPECT_EQ(log.Matching(c.line).size(), 1u);
            }
            EXPECT_EQ(session->GetMachineStateId(), SM::eFAILED);
            EXPECT_EQ(heard->heard, (Strings{"state 12", "failed 15"}));
            EXPECT_EQ(session->GetStunCheckState(), c.stunCheckAfter) << "the failure report ends the check";
        }
    }});
}

// A failed suspend or a failed resume, even one with a timeout error, leaves the session
// connecting; only the resumption moves it on, and listeners are told nothing throughout.
TEST_F(CallSessionTest, ResumptionIsAnEstablishedConnectionAndOtherConnectionNewsChangeNothing)
{
    Run({[&] {
        CHTTPConnection* pConnection = Connection();
        const auto session = Session(pConnection);
        const auto heard = CProviderCallRecorder::On(session);
        session->OnConnectionInProgress(pConnection);
        session->OnConnectionSuspendFailed(pConnection);
        session->OnConnectionResumeFailed(pConnection, std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, ""));
        EXPECT_EQ(session->GetMachineStateId(), SM::eCONNECTING);
        session->OnConnectionResumed(pConnection);
        EXPECT_EQ(session->GetMachineStateId(), SM::eCONNECTED);
        EXPECT_TRUE(heard->heard.empty());
        EXPECT_TRUE(log.Matching("Unexpected event").empty());
    }});
}

// The line names the state whose entry ran last: none before the first.
TEST_F(CallSessionTest, AnUnexpectedEventIsLoggedWithTheLastStateEntered)
{
    Run({[&] {
        const auto connecting = Session(Connection());
        connecting->OnCallEnded();
        EXPECT_EQ(connecting->GetMachineStateId(), SM::eCONNECTING);
        const std::string prefix = "Call[" + std::to_string(connecting->GetSessionId()) + "]: CHTTPCallSession::";
        EXPECT_EQ(log.Matching(prefix + "UnexpectedStimulus(): Unexpected event EndRemote in state Connecting").size(),
                  1u);

        // Without a connection the session stays idle and has entered no state yet, so the logged
        // state name is empty.
        const auto idle = Session(nullptr);
        idle->OnConnectionEstablished(nullptr);
        EXPECT_EQ(idle->GetMachineStateId(), SM::eIDLE);
        const std::string line = "Call[" + std::to_string(idle->GetSessionId()) +
                                 "]: CHTTPCallSession::UnexpectedStimulus(): "
                                 "Unexpected event ConnectionEstablished in state ";
        const auto lines = log.Matching(line);
        ASSERT_EQ(lines.size(), 1u);
        // Compares the tail of the logged line with the expected text. Had a state name followed,
        // such as "Connecting", the tail would be shifted by its ten characters and differ.
        EXPECT_EQ(lines[0].substr(lines[0].size() - line.size()), line) << "nothing after the state";
    }});
}

}  // namespace
}  // namespace vantorkit
