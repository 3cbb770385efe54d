/*
 * Checks how call sessions are registered, limited, ended and informed by their manager, and how a
 * session turns a connection's errors into call failures. Most tests pass a list of steps to Run;
 * work that one step posts to the loop shows its effect in a later step, which is why a check
 * often sits one step behind its cause. A recorder attached to a session notes what listeners hear
 * as short strings, and comparing the whole list also proves the order and that nothing else was
 * heard. The media tests report from a thread of their own and join it before checking. The two
 * failure tests call static functions and need no loop.
 */
#include "provider/http/session/HTTPCallSessionManager.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <thread>

#include "provider/http/session/CallSessionTestSupport.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPError.h"

namespace vantorkit {
namespace {

using test::CProviderCallRecorder;
using test::Strings;
using CallSessionManagerTest = test::CallSessionTest;

TEST_F(CallSessionManagerTest, SessionWithoutConnectionStaysIdleAndFailsToStart)
{
    // One step is enough: without a connection nothing has to be waited for, and Start() fails
    // before it returns.
    Run({[&] {
        const auto session = Session(nullptr);
        EXPECT_EQ(log.Matching("CHTTPCallSession::CHTTPCallSession(): Connection not supplied").size(), 1u);
        EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eIDLE);
        const auto heard = CProviderCallRecorder::On(session);
        session->Start();
        EXPECT_EQ(helper.heard, Strings{session->GetCallId() + " false"}) << "asked before starting";
        EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eFAILED);
        // The listeners hear the new state before the failure and its code.
        EXPECT_EQ(heard->heard, (Strings{"state 12", "failed 2"}));
    }});
}

TEST_F(CallSessionManagerTest, StartWaitsForTheConnectionAndFailsWithoutAnOffer)
{
    // Shared by the steps, so they are declared outside; the first step fills them and the later
    // one reads them after the connection is up.
    std::shared_ptr<CHTTPCallSession> session;
    std::shared_ptr<CProviderCallRecorder> heard;
    Run(test::CScriptedLoop::Then(
        {[&] {
             session = Session(Connection());
             heard = CProviderCallRecorder::On(session);
             EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eCONNECTING);
             // Start() during connecting only notes the wish to start. The machine moves to
             // eSTART_AFTER_CONNECT and listeners hear state 1, but no failure yet.
             session->Start();
             EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eSTART_AFTER_CONNECT);
             EXPECT_EQ(heard->heard, Strings{"state 1"});
         }},
        test::CScriptedLoop::Then(service.ConnectSteps(), {[&] {
            // Connected: the call would go to the service, but its offer cannot be made yet.
            EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eFAILED);
            // The list goes on from the first step: state 1 came from Start(), the other two from
            // the attempt made once the connection was there.
            EXPECT_EQ(heard->heard, (Strings{"state 1", "state 12", "failed 23"}));
            EXPECT_EQ(service.Requests(CHTTPRequest::ePOST), 1u) << "the activation only";
        }})));
}

TEST_F(CallSessionManagerTest, ConnectionFailureFailsTheCallWithTheCodeOfItsCategory)
{
    std::shared_ptr<CHTTPCallSession> session;
    std::shared_ptr<CProviderCallRecorder> heard;
    Run({
        [&] {
            session = Session(Connection());
            heard = CProviderCallRecorder::On(session);
        },
        [&] { service.Answer(500, "", ""); },
        [&] {
            EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eFAILED);
            // Nobody called Start() here, so no state 1 comes first. The answer 500 to the
            // connection's request alone brings the waiting session to its failure.
            EXPECT_EQ(heard->heard, (Strings{"state 12", "failed 3"})) << "a server error";
        },
    });
}

TEST(CallSessionFailureReason, FollowsTheErrorCategory)
{
    // Several categories share eCALL_ERROR_NETWORK, and the two entries written as plain numbers,
    // 0 and 25, end there as well.
    const std::vector<std::pair<std::uint32_t, etCallErrorCode>> cases = {
        {CHTTPError::CANCELLED, eCALL_ERROR_NETWORK},
        {CHTTPError::INVALID_PARAM_ERROR, eCALL_ERROR_INVALID_PARAMETER},
        {CHTTPError::TIMEOUT, eCALL_ERROR_TIMEOUT},
        {CHTTPError::AUTHENTICATION_ERROR, eCALL_ERROR_NOT_AUTHORISED},
        {CHTTPError::CERTIFICATE_ERROR, eCALL_ERROR_CERTIFICATE_AUTHENTICATION},
        {CHTTPError::IDENTITY_UNKNOWN_CA, eCALL_ERROR_UNKNOWN_CERTIFICATE_AUTHORITY},
        {CHTTPError::CONNECTION_ERROR, eCALL_ERROR_NETWORK},
        {CHTTPError::SERVER_ERROR, eCALL_ERROR_REJECTED},
        {CHTTPError::PROXY_AUTHENTICATION_ERROR, eCALL_ERROR_PROXY_AUTHENTICATION},
        {CHTTPError::USER_NOT_FOUND, eCALL_ERROR_USER_NOT_FOUND},
        {CHTTPError::USER_TEMPORARILY_UNAVAILABLE, eCALL_ERROR_USER_TEMPORARILY_UNAVAILABLE},
        {0, eCALL_ERROR_NETWORK},
        {25, eCALL_ERROR_NETWORK},
    };
    for (const auto& [category, code] : cases) {
        EXPECT_EQ(CHTTPCallSession::FailureReasonOf(category), code) << "category " << category;
    }
}

// The failure of an error keeps its cause: the service's own code where its document has
// one (else the HTTP status), its text or the transport's, and its retry delay in whole
// seconds, rounded up.
TEST(CallSessionFailure, CarriesTheCauseTheServiceOrTheTransportGave)
{
    // Builds an error the way the service's document would. The status 409 is always set, so a
    // case that expects 404000 shows that the document's own code wins, and the one without a code
    // shows the fallback to 409.
    const auto document = [](const std::string& json) {
        const auto error = CHTTPChannelError_v1::Create();
        Json::Value value;
        // An EXPECT because the lambda returns a value; ASSERT would need a function that returns
        // nothing.
        EXPECT_TRUE(Json::Reader().parse(json, value));
        error->FromJson(value);
        error->SetHTTPStatus(409);
        return error;
    };
    struct Case {
        const char* name;
        // Held as the base type so that plain errors, transport errors and document errors fit
        // into one table.
        std::shared_ptr<CHTTPError> error;
        std::int32_t code;
        const char* text;
        std::uint32_t seconds;
    };
    // The delay is given in milliseconds: 1500 becomes 2 seconds, 1000 stays exactly 1, and 1
    // still becomes 1, so a short delay never turns into 0, the value of the cases without a
    // delay. The transport error has neither a service code nor an HTTP status and therefore gives
    // code 0.
    const Case cases[] = {
        {"status", std::make_shared<CHTTPError>(CHTTPError::FromHTTPStatus(401)), 401, "", 0},
        {"transport", std::make_shared<CHTTPError>(CChannelError("Couldn't connect", CChannelError::eHOST_UNREACHABLE)), 0,
         "Couldn't connect", 0},
        {"document", document(R"({"error":[{"errorCode":404000,"errorMsg":"Not found"}]})"), 404000, "Not found", 0},
        {"retry 1500 ms", document(R"({"error":[{"errorCode":5000023,"errorMsg":"Pending"}],"additionalData":{"retryAfter":1500}})"),
         5000023, "Pending", 2},
        {"retry 1000 ms", document(R"({"error":[{"errorCode":1}],"additionalData":{"retryAfter":1000}})"), 1, "", 1},
        {"retry 1 ms", document(R"({"error":[{"errorCode":1}],"additionalData":{"retryAfter":1}})"), 1, "", 1},
        {"document without a code", document(R"({"error":[{"errorMsg":"Conflict"}]})"), 409, "Conflict", 0},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to a failure message, since the loop would otherwise not tell
        // which entry failed.
        SCOPED_TRACE(c.name);
        // Through a pointer to the base, as the transactions hand errors on.
        const std::shared_ptr<CHTTPError> error = c.error;
        const CallFailure failure = CHTTPCallSession::FailureOf(*error);
        // The call error follows the category alone; the code, text and delay below come in
        // addition to it.
        EXPECT_EQ(failure.m_eError, CHTTPCallSession::FailureReasonOf(error->GetCategory()));
        EXPECT_EQ(failure.m_nProtocolErrorCode, c.code);
        EXPECT_EQ(failure.m_sProtocolErrorText, c.text);
        EXPECT_EQ(failure.m_unSecondsUntilRetry, c.seconds);
    }
}

TEST_F(CallSessionManagerTest, HoldIsRefusedWhileTheEstablishedCallAwaitsItsCheck)
{
    Run({[&] {
        const auto session = Session(Connection());
        // Done before the recorder is attached, so the change to the established state does not
        // appear in the list below.
        session->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
        session->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_AWAITED);
        const auto heard = CProviderCallRecorder::On(session);
        session->Hold();
        // Even a hold refused at once is first announced as state 5, and only then as failed.
        EXPECT_EQ(heard->heard, (Strings{"state 5", "hold failed 1"}));
        EXPECT_EQ(log.Matching("Hold(): Failed: There is another operation in progress.").size(), 1u);
        session->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_DONE);
        session->Hold();  // goes to the machine, which cannot hold a call that is connecting
        // The list was not cleared, so it holds both attempts. The different codes, 1 and then 13,
        // show that the second refusal has another cause than the pending check.
        EXPECT_EQ(heard->heard, (Strings{"state 5", "hold failed 1", "state 5", "hold failed 13"}));
    }});
}

TEST_F(CallSessionManagerTest, SessionsAreKeptByCallIdUntilTheyEnd)
{
    Run({[&] {
        CHTTPConnection* pConnection = Connection();
        const auto first = Session(pConnection);
        // Connection() gives the same connection again, which is why the use count below reaches 2
        // with one session from each call.
        const auto second = Session(Connection());
        // Until the service names the call, a session has a provisional id, numbered in order of
        // creation from 1.
        EXPECT_EQ(first->GetCallId(), "http-call-session-id-1");
        EXPECT_EQ(second->GetCallId(), "http-call-session-id-2");
        EXPECT_EQ(pConnection->GetUseCount(), 2u);

        // The new id must be set before the manager is told, as the manager then files the session
        // under it. The total stays at 2 because the entry moves from the old id to the new one
        // instead of being added.
        first->SetCallId("C1");
        manager->OnHTTPCallSessionStarted(first);
        manager->OnHTTPCallSessionStarted(first);  // again: no change
        EXPECT_FALSE(manager->HasCallSession("http-call-session-id-1"));
        EXPECT_TRUE(manager->HasCallSession("C1"));
        EXPECT_EQ(manager->GetCallSessions().size(), 2u);

        // An ended session leaves, its listeners hear that it goes, and its use is given back.
        const auto heard = CProviderCallRecorder::On(first);
        // Takes effect before it returns: the manager drops the session and the connection's use
        // count falls from 2 to 1. The object itself lives on through the test's own pointer, so
        // End() can be called on it again.
        first->End();
        EXPECT_EQ(heard->heard, (Strings{"state 14", "ended 0", "destroyed"}));
        EXPECT_FALSE(manager->HasCallSession("C1"));
        EXPECT_EQ(pConnection->GetUseCount(), 1u);
        first->End();  // ended: nothing more
        EXPECT_EQ(heard->heard.size(), 3u);
    }});
}

TEST_F(CallSessionManagerTest, EndCallSessionsPostsOneEndPerSessionNotEnded)
{
    std::shared_ptr<CHTTPCallSession> ended;
    std::shared_ptr<CHTTPCallSession> live;
    Run({
        [&] {
            ended = Session(Connection());
            live = Session(Connection());
            // Sets only the state, without going through End(), so the manager still holds this
            // session and has to skip it by its state.
            ended->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ENDED, false);
            manager->EndCallSessions();
            // Two sessions are held but only one is logged, the one that has not ended.
            EXPECT_EQ(log.Matching("CHTTPCallSessionManager::EndCallSessions() Ending Call-id=").size(), 1u);
            EXPECT_EQ(live->GetMachineStateId(), HTTPCallStateMachine::eCONNECTING) << "ended later, from the loop";
        },
        [&] {
            EXPECT_EQ(live->GetMachineStateId(), HTTPCallStateMachine::eENDED);
            // The live session left the manager when it ended. The remaining one is the session
            // that was only marked as ended.
            EXPECT_EQ(manager->GetCallSessions().size(), 1u);
        },
    });
}

TEST_F(CallSessionManagerTest, TwoTunnelledCallsAtMost)
{
    Run({[&] {
        CHTTPConnection* pConnection = Connection();
        const auto first = Session(pConnection);
        const auto second = Session(pConnection);
        const auto third = Session(pConnection);
        first->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_TUNNELLED);
        second->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_TUNNELLED);
        // Two sessions are marked as tunnelled, but this one has failed, so only one counts
        // against the limit of two and the third session's request is not denied.
        second->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_FAILED, false);
        third->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_AWAITED);
        manager->OnHTTPRequestToStartTunneling(third);
        EXPECT_EQ(third->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_AWAITED) << "a failed call does not count";

        // With the second call established again, two tunnelled calls count. The same request is
        // now denied, and the third session's check is closed as done instead of staying awaited.
        second->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
        manager->OnHTTPRequestToStartTunneling(third);
        EXPECT_EQ(third->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_DONE);
        // Exactly one denial in the log confirms that the first request was let through.
        EXPECT_EQ(log.Matching("Max number of tunneled calls has been reached. Start tunneling request is denied.").size(),
                  1u);
    }});
}

TEST_F(CallSessionManagerTest, SessionLetGoOfBeforeItEndedNoLongerObservesItsConnection)
{
    Run({[&] {
        CHTTPConnection* pConnection = Connection();
        std::shared_ptr<CHTTPCallSession> session = Session(pConnection);
        // Kept as a plain address to look up the registration after the session is gone; it is not
        // dereferenced from then on.
        IHTTPConnectionObserver* const pObserver = session.get();
        ASSERT_TRUE(pConnection->IsRegistered(pObserver));
        manager.reset();  // the manager's sessions go with it
        // The manager and the test each hold the session, so both have to let go before its
        // destruction can take it off the connection's list.
        session.reset();
        EXPECT_FALSE(pConnection->IsRegistered(pObserver));
        // Destroying the connection notifies its remaining observers. A session still registered
        // here would be called after its own destruction.
        connections.GracefulShutdown(pConnection, false);  // destroyed: it tells its observers
    }});
}

using CallSessionManagerMediaTest = test::CallSessionMediaTest;

// The engine's threads report overloads and lost video tunnels; the sessions hear them on the
// core thread, after the report, never on the engine's thread.
TEST_F(CallSessionManagerMediaTest, MediaEngineReportsReachTheSessionsOnTheCoreThread)
{
    std::shared_ptr<CHTTPCallSession> first;
    std::shared_ptr<CHTTPCallSession> second;
    Run({
        [&] {
            // The manager registers itself with the engine before any session exists, and once for
            // all of them, so the count does not grow with the sessions.
            EXPECT_EQ(engine->GetCPUAdaptiveVideoControllerDelegateCount(), 1u);
            EXPECT_TRUE(engine->HasVideoChannelListener());
            first = NewSession(nullptr);
            second = NewSession(nullptr);
            media::VideoChangeInformation request;
            // Names the first session only. Whether the second one hears a report as well depends
            // on the kind of report, as the next step shows.
            request.m_unSessionId = first->GetSessionId();
            request.m_nChannelId = 3;
            request.m_eLevel = media::eH264_LEVEL_3;
            std::thread mediaThread([&] {
                engine->ReportTunnelDisconnect(7, media::CChannel::eTUNNEL_DISCONNECT_REASON_PROXY_AUTHENTICATION);
                engine->ReportOverload(media::CLoopbackMediaEngine::eOVERLOAD_VIDEO_RESTRICTION_REQUESTED, request);
                engine->ReportOverload(media::CLoopbackMediaEngine::eOVERLOAD_MSS_CODEC_MAXIMIZED, request);
            });
            // Waits until the three reports have been made, so the log is complete for the checks
            // below and the request, captured by reference, outlives its use.
            mediaThread.join();
            // The manager logs on the reporting thread, so its lines are there already while the
            // sessions have none. The reason is logged as a number, 4 for the proxy authentication
            // named above.
            EXPECT_EQ(log.Matching("CHTTPCallSessionManager::OnTunnelDisconnect() (video stream), nChannelId = 7, "
                                   "eReason = 4").size(),
                      1u);
            EXPECT_EQ(log.Matching("CHTTPCallSessionManager::OnOverloadVideoRestrictionRequested(): channel:3 session:" +
                                   std::to_string(first->GetSessionId()) + " level:")
                          .size(),
                      1u);
            EXPECT_TRUE(log.Matching("CHTTPCallSession::OnTunnelDisconnect()").empty()) << "not yet";
            EXPECT_TRUE(log.Matching("CHTTPCallSession::Overload").empty()) << "not yet";
        },
        [&] {
            for (const auto& session : {first, second}) {
                // The session's id in the prefix separates the lines of the two sessions, so each
                // count belongs to one of them.
                const std::string prefix = "Call[" + std::to_string(session->GetSessionId()) + "]: CHTTPCallSession::";
                EXPECT_EQ(log.Matching(prefix + "OnTunnelDisconnect(): (video stream), nChannelId = 7, eReason = 4")
                              .size(),
                          1u);
                // A video restriction reaches both sessions although the request names only the
                // first, unlike the codec report below.
                EXPECT_EQ(log.Matching(prefix + "OverloadVideoRestrictionRequested()").size(), 1u);
                EXPECT_EQ(log.Matching(prefix + "OverloadMSSCodecMaximized()").size(), session == first ? 1u : 0u)
                    << "only the session the request names";
            }
        },
    });
}

TEST_F(CallSessionManagerMediaTest, AManagerThatWentHearsNothingMore)
{
    Run({
        [&] {
            const auto session = NewSession(nullptr);
            std::thread mediaThread([&] {
                engine->ReportTunnelDisconnect(7, media::CChannel::eTUNNEL_DISCONNECT_REASON_NONE);
            });
            mediaThread.join();
            // Goes after the report was made but before its delivery runs on the loop, so a
            // delivery is still outstanding when its target disappears.
            manager.reset();
            // The manager takes back both registrations when it is destroyed; otherwise the engine
            // would keep calling an object that is gone.
            EXPECT_EQ(engine->GetCPUAdaptiveVideoControllerDelegateCount(), 0u);
            EXPECT_FALSE(engine->HasVideoChannelListener());
        },
        [&] { EXPECT_TRUE(log.Matching("CHTTPCallSession::OnTunnelDisconnect()").empty()); },
    });
}

}  // namespace
}  // namespace vantorkit
