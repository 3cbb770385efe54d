/*
 * Takes CHTTPIdentity through registration, call creation, unregistration and shutdown on an event
 * loop run by hand, with a scripted service in place of the real one. A test is a list of steps,
 * so what has to happen at once is checked inside the same step and what needs the loop is checked
 * in a later one. The answer to the DELETE that ends a service session is held back until a test
 * gives it, which makes the waiting states visible. Recorders turn callbacks into strings, and log
 * lines tell apart refusals that otherwise look the same.
 */
#include "provider/http/HTTPIdentity.h"

#include <gtest/gtest.h>

#include "platform/pellumar/MediaEngine.h"
#include "provider/http/HTTPGuestCredentialProvider.h"
#include "provider/http/IdentityTestSupport.h"
#include "provider/http/connection/ScriptedService.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using test::CProviderCallRecorder;
using test::Steps;
using Strings = std::vector<std::string>;

// An identity over facilities whose sessions the test answers as the call service.
class HTTPIdentityTest : public ::testing::Test {
protected:
    // The registration recorder is handed over as a plain pointer and the call recorder as a
    // shared one, which is why the destructor takes off only the first.
    HTTPIdentityTest()
    {
        identity->AddRegistrationListener(&registration);
        identity->AddListener(calls);
    }
    ~HTTPIdentityTest() override
    {
        // The recorder is declared after the identity and so is destroyed before it. Without this
        // line the identity would be left with a dangling pointer.
        identity->RemoveRegistrationListener(&registration);
        facilities->Release();
    }

    // Static, so the initialiser of the identity member can use it. A test that needs other
    // settings takes this copy and changes it before creating an identity of its own.
    static CHTTPIdentitySettings Settings()
    {
        CHTTPIdentitySettings settings;
        settings.m_sUserId = "alice";
        settings.m_pCredentialProvider = std::make_shared<CHTTPGuestCredentialProvider>();
        return settings;
    }
    // The token is a parameter because it is part of what decides whether two calls share a
    // connection: "t" and "t" do, "t" and "t2" do not.
    CProviderCallCreationInfo Call(const std::string& token = "t")
    {
        CProviderCallCreationInfo info;
        info.identity = identity;
        info.context = &context;
        info.serviceGatewayURL = test::service::kServerURL;
        info.authorizationToken = token;
        return info;
    }
    // The steps, then a rude shutdown that lets go of every session and connection left.
    void Run(const Steps& steps)
    {
        script.Run(test::CScriptedLoop::Then(steps, {[this] {
            // Only an identity that is still registered is shut down here. Tests that have already
            // shut it down, or have never registered it, are left as they are.
            if (identity->GetState() == CHTTPIdentity::eREGISTERED) {
                identity->ShutdownInternal(false, nullptr);
            }
        }}));
    }
    // Registered, with a call whose connection is CONNECTED.
    Steps ConnectedCall(std::shared_ptr<CHTTPCallSession>& session)
    {
        // The session is filled in by the second step and is null until then. It is captured by
        // reference, so the caller's variable must live until Run returns, and steps may read it
        // only after these.
        return test::CScriptedLoop::Then({[this] { identity->Register(); },
                                          [this, &session] { session = identity->CreateSession(Call()); }},
                                         service.ConnectSteps());
    }

    test::CCapturingLogSink log;
    // The facilities and the script need the loop, the service needs the facilities, and the
    // identity needs the facilities too, so these members have to stay in this order.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CChannelFacilities> facilities = std::make_shared<test::CChannelFacilities>(loop);
    test::CScriptedLoop script{loop};
    test::CScriptedService service{facilities};
    std::shared_ptr<CHTTPIdentity> identity =
        CHTTPIdentity::Create(facilities, Settings(), CHTTPProviderSettings(), nullptr, nullptr, nullptr);
    test::CRegistrationRecorder registration;
    std::shared_ptr<test::CIdentityCallRecorder> calls = std::make_shared<test::CIdentityCallRecorder>();
    int context = 0;
};

// CreateSession returns null in all three situations, so the log line is what shows which rule
// refused the call.
TEST_F(HTTPIdentityTest, SessionsAreRefusedBeforeRegistrationWhileSuspendedAndOnceShutDown)
{
    std::shared_ptr<CHTTPCallSession> session;
    Run({
        [&] {
            EXPECT_EQ(identity->CreateSession(Call()), nullptr);
            EXPECT_EQ(log.Matching("CHTTPIdentity::CreateSession() SessionManager is not available").size(), 1u);
            identity->Register();
        },
        [&] {
            identity->Suspend();
            EXPECT_EQ(identity->CreateSession(Call()), nullptr);
            EXPECT_EQ(log.Matching("CreateSession() Cannot instantiate CallSession: Identity is suspended").size(), 1u);
            identity->Resume();
            session = identity->CreateSession(Call());
            ASSERT_NE(session, nullptr);
            // The number is 1 although two earlier requests were refused: a refusal uses up no
            // session number.
            EXPECT_EQ(calls->heard, Strings{"created http-call-session-id-1"});
            EXPECT_EQ(calls->contexts, std::vector<void*>{&context});
            EXPECT_EQ(session->GetContext(), &context);
            EXPECT_TRUE(identity->HasCallSession("http-call-session-id-1"));
            EXPECT_EQ(service.Requests(CHTTPRequest::eGET), 1u) << "the session made its connection connect";
            // The connection is still waiting for the answer to its GET. Even a graceful shutdown
            // is therefore done by the next step without the test answering anything.
            identity->ShutdownInternal(true, nullptr);
        },
        [&] {
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            EXPECT_EQ(identity->CreateSession(Call()), nullptr);
            EXPECT_EQ(log.Matching("CreateSession() Cannot instantiate CallSession: Identity is shut down").size(), 1u);
        },
    });
}

TEST_F(HTTPIdentityTest, RudeShutdownWithACallLetsGoOfItsConnectionAtOnce)
{
    std::shared_ptr<CHTTPCallSession> session;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] {
            bool completed = false;
            // The flag is read right after the call, so the completion has to run inside
            // ShutdownInternal and not on a later loop turn.
            identity->ShutdownInternal(false, [&] { completed = true; });
            EXPECT_TRUE(completed);
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            EXPECT_EQ(identity->GetCallSessionManager(), nullptr);
            // The test's own reference keeps the session alive, so it can still be asked about its
            // state after the identity has let go of everything.
            EXPECT_EQ(session->GetConnection(), nullptr) << "the connection was destroyed";
            EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eCONNECTED) << "the call was not ended";
            EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 0u) << "the service session is not terminated";
        },
    }));
}

TEST_F(HTTPIdentityTest, ASessionBringsItsConnectionUpAndSessionsOfOneKeyShareIt)
{
    std::shared_ptr<CHTTPCallSession> first;
    Run(test::CScriptedLoop::Then(ConnectedCall(first), {
        [&] {
            ASSERT_NE(first, nullptr);
            CHTTPConnection* pConnection = first->GetConnection();
            ASSERT_TRUE(pConnection->IsConnected());
            EXPECT_EQ(first->GetMachineStateId(), HTTPCallStateMachine::eCONNECTED);

            // The same gateway and token as the first call, so the connection is shared: its use
            // count goes to 2 and the new session is connected from the start.
            const std::shared_ptr<CHTTPCallSession> second = identity->CreateSession(Call());
            EXPECT_EQ(second->GetConnection(), pConnection);
            EXPECT_EQ(pConnection->GetUseCount(), 2u);
            EXPECT_EQ(second->GetMachineStateId(), HTTPCallStateMachine::eCONNECTED) << "no connect needed";
            EXPECT_EQ(second->GetCallId(), "http-call-session-id-2");
            EXPECT_EQ(second->GetSessionId(), first->GetSessionId() + 1);

            // Another token means another connection. That one has yet to be brought up, so this
            // session starts as connecting while the first two are connected.
            const std::shared_ptr<CHTTPCallSession> otherToken = identity->CreateSession(Call("t2"));
            EXPECT_NE(otherToken->GetConnection(), pConnection);
            EXPECT_EQ(otherToken->GetMachineStateId(), HTTPCallStateMachine::eCONNECTING);
        },
    }));
}

TEST_F(HTTPIdentityTest, UnregisterWithACallCompletesOnceItsConnectionHasGone)
{
    std::shared_ptr<CHTTPCallSession> session;
    CHTTPCallSessionManager* pManager = nullptr;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] {
            // Remembered so that the last step can tell whether a new registration works with the
            // same manager or a new one.
            pManager = identity->GetCallSessionManager();
            // Removes what the registration in the opening steps reported, so the list compared
            // below begins with the unregistration.
            registration.heard.clear();
            identity->Unregister();
        },
        [&] {
            // The call was ended and the last connection let go of: the service session is terminated.
            EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ENDED);
            EXPECT_EQ(registration.heard, Strings{"unregistering"});
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eUNREGISTERING);
            EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
            // The answer finishes the unregistration inside this call: the last two events and the
            // new state are checked without another loop turn.
            service.Answer(204, "", "");
            EXPECT_EQ(registration.heard, (Strings{"unregistering", "unregistered", "unregistration complete"}));
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eUNREGISTERED);
            identity->Register();
        },
        [&] {
            // Unregistering leaves the identity usable and keeps its session manager. A completed
            // shutdown drops the manager, as the tests around this one check.
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eREGISTERED);
            EXPECT_EQ(identity->GetCallSessionManager(), pManager) << "the session manager is kept";
        },
    }));
}

TEST_F(HTTPIdentityTest, GracefulShutdownWithACallCompletesOnceItsConnectionHasGone)
{
    std::shared_ptr<CHTTPCallSession> session;
    // A list rather than a flag, so that it shows which completion ran and how often.
    Strings completions;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] {
            identity->ShutdownInternal(true, [&] { completions.push_back("graceful"); });
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUTTING_DOWN);
            // A rude shutdown meanwhile is waited for like the graceful one, whose completion it replaces.
            identity->ShutdownInternal(false, [&] { completions.push_back("rude"); });
            // The state 4 named in the log line is eSHUTTING_DOWN, the state checked just above.
            // The rude request is not refused: it joins the wait already under way.
            EXPECT_EQ(log.Matching("CHTTPIdentity::ShutdownInternal() Rude shutdown not supported for state 4").size(),
                      1u);
        },
        [&] {
            EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ENDED);
            EXPECT_TRUE(completions.empty());
            EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
            service.Answer(204, "", "");
        },
        [&] {
            // One entry only. The graceful completion was replaced before the connection had gone,
            // so it is never called.
            EXPECT_EQ(completions, Strings{"rude"});
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            EXPECT_EQ(identity->GetCallSessionManager(), nullptr);
            // Still a single DELETE: the second shutdown request did not terminate the service
            // session again.
            EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
        },
    }));
}

// A graceful shutdown or an unregistration that waits for the service's answer, cut short:
// it completes at once, without the answer, as a shutdown that is not graceful would.
class CutShortTest : public HTTPIdentityTest, public ::testing::WithParamInterface<bool> {};

// With true the identity is unregistering when the shutdown is asked for; with false it is still
// registered. Both lead to the same wait for one DELETE, and that wait is what gets cut short.
TEST_P(CutShortTest, CompletesWithoutTheServicesAnswer)
{
    const bool bUnregistering = GetParam();
    std::shared_ptr<CHTTPCallSession> session;
    Strings completions;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] {
            if (bUnregistering) {
                identity->Unregister();
            }
            identity->ShutdownInternal(true, [&] { completions.push_back("shut down"); });
        },
        [&] {
            ASSERT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u) << "the service session is being terminated";
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUTTING_DOWN);
            // The test never answers the DELETE, so the completion and the final state checked
            // next come from this call alone.
            identity->CutShutdownShort();
            EXPECT_EQ(completions, Strings{"shut down"});
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            EXPECT_EQ(identity->GetCallSessionManager(), nullptr);
            // A second call finds no shutdown under way and must not run the completion again.
            identity->CutShutdownShort();
            EXPECT_EQ(completions, Strings{"shut down"}) << "completed once";
        },
    }));
}

// Bool() supplies false and then true, so the shutdown alone is tried first and the one during an
// unregistration second.
INSTANTIATE_TEST_SUITE_P(ShutdownOrUnregistering, CutShortTest, ::testing::Bool());

// Nothing to cut short before a shutdown, or once it has completed.
TEST_F(HTTPIdentityTest, CuttingShortWithoutAShutdownUnderWayChangesNothing)
{
    std::shared_ptr<CHTTPCallSession> session;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] {
            // The identity is registered and has a connected call, so a wrong effect would show as
            // a changed state or a lost session manager.
            identity->CutShutdownShort();
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eREGISTERED);
            EXPECT_NE(identity->GetCallSessionManager(), nullptr);
        },
    }));
}

// A call that ended by itself leaves its connection terminating the service session: an
// unregistration (false) or a graceful shutdown (true) then waits for the terminate's answer.
class TerminatingConnectionTest : public HTTPIdentityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminatingConnectionTest, IsWaitedFor)
{
    const bool bShutdown = GetParam();
    std::shared_ptr<CHTTPCallSession> session;
    bool bCompleted = false;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] { session->End(); },
        [&] {
            // The DELETE has gone out before the identity is asked for anything, so the identity
            // has to wait for a termination that it did not start itself.
            ASSERT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u) << "the connection terminates";
            registration.heard.clear();
            if (bShutdown) {
                identity->ShutdownInternal(true, [&] { bCompleted = true; });
            } else {
                identity->Unregister();
            }
        },
        [&] {
            // This has weight for the shutdown only, since an unregistration takes no completion
            // here. For the unregistration the state on the next line shows the wait.
            EXPECT_FALSE(bCompleted);
            EXPECT_EQ(identity->GetState(), bShutdown ? CHTTPIdentity::eSHUTTING_DOWN : CHTTPIdentity::eUNREGISTERING);
            service.Answer(204, "", "");
        },
        [&] {
            // Covers both parameters in one comparison: the shutdown must have completed by now,
            // while in the unregistration nothing sets the flag and the recorded events are
            // checked instead.
            EXPECT_EQ(bCompleted, bShutdown);
            EXPECT_EQ(identity->GetState(), bShutdown ? CHTTPIdentity::eSHUT_DOWN : CHTTPIdentity::eUNREGISTERED);
            if (!bShutdown) {
                EXPECT_EQ(registration.heard, (Strings{"unregistering", "unregistered", "unregistration complete"}));
            }
        },
    }));
}

INSTANTIATE_TEST_SUITE_P(UnregisterOrShutdown, TerminatingConnectionTest, ::testing::Bool());

// A rude shutdown does not wait for a connection terminating its service session, nor leaves
// it behind: it goes at once, with its sessions.
TEST_F(HTTPIdentityTest, RudeShutdownDestroysAConnectionStillTerminating)
{
    std::shared_ptr<CHTTPCallSession> session;
    bool completed = false;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] { session->End(); },
        [&] {
            ASSERT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u) << "the connection terminates";
            // The call has ended, yet its connection is still counted while it waits for the
            // answer to its DELETE.
            ASSERT_EQ(identity->GetConnectionManager()->GetConnectionCount(), 1u);
            identity->ShutdownInternal(false, [&] { completed = true; });
            EXPECT_TRUE(completed);
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            // The connection manager can still be asked after the shutdown, unlike the call
            // session manager, which is null by then.
            EXPECT_EQ(identity->GetConnectionManager()->GetConnectionCount(), 0u) << "the connection is gone";
        },
    }));
}

TEST_F(HTTPIdentityTest, ShutdownWhileUnregisteringWaitsForTheConnections)
{
    std::shared_ptr<CHTTPCallSession> session;
    bool completed = false;
    Run(test::CScriptedLoop::Then(ConnectedCall(session), {
        [&] { identity->Unregister(); },
        [&] {
            // Rude, yet it does not complete at once: from the unregistering state the identity
            // goes on waiting for the connection, and the completion runs only after the answer
            // given below.
            identity->ShutdownInternal(false, [&] { completed = true; });
            // State 2 in the log line is eUNREGISTERING, where the previous step left the
            // identity.
            EXPECT_EQ(log.Matching("Rude shutdown not supported for state 2").size(), 1u);
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUTTING_DOWN);
            service.Answer(204, "", "");
        },
        [&] {
            EXPECT_TRUE(completed);
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            // The shutdown takes over from the unregistration, so listeners hear neither
            // "unregistered" nor "unregistration complete". Code that waits for those events must
            // allow for this.
            EXPECT_EQ(registration.heard.back(), "unregistering") << "the unregistration never completed";
        },
    }));
}

// Without calls, a shutdown from each settled state completes at once, whether graceful or
// not: the identity lets go of its call session manager and of the media engine.
struct SettledShutdownCase {
    const char* name;
    Strings before;  // "register", "unregister", "shutdown", one a loop turn
    // Applies to the shutdown being tested. A "shutdown" among the steps before it is a graceful
    // one in any case.
    bool graceful;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of the
// struct. Failures then show the name of the case instead of its raw bytes.
void PrintTo(const SettledShutdownCase& c, std::ostream* os) { *os << c.name; }

class SettledShutdownTest : public HTTPIdentityTest, public ::testing::WithParamInterface<SettledShutdownCase> {};

TEST_P(SettledShutdownTest, CompletesAtOnce)
{
    const SettledShutdownCase& c = GetParam();
    media::IMediaEngine* engine = media::CNullMediaEngine::Create();
    CHTTPIdentitySettings settings = Settings();
    settings.m_MediaConfiguration = CMediaConfiguration(engine);
    // The test gives up its own reference once the configuration has the engine, so from here on
    // the engine depends on the settings that hold it.
    engine->Release();
    // A separate identity, because the media engine has to be in the settings at creation. The
    // fixture's own identity is never registered in this test, so the closing step of Run leaves
    // it alone.
    const auto settled = CHTTPIdentity::Create(facilities, settings, CHTTPProviderSettings(), nullptr, nullptr, nullptr);
    Steps steps;
    for (const std::string& step : c.before) {
        // The step is captured by value because the loop variable is gone by the time the lambda
        // runs. The rest is captured by reference and outlives Run.
        steps.push_back([&, step] {
            if (step == "register") {
                settled->Register();
            } else if (step == "unregister") {
                settled->Unregister();
            } else {
                settled->ShutdownInternal(true, nullptr);
            }
        });
    }
    int completions = 0;
    Run(test::CScriptedLoop::Then(steps, {[&] {
        // Makes sure the earlier steps have settled. From eSHUTTING_DOWN the call below would join
        // a wait and say nothing about completing at once.
        ASSERT_NE(settled->GetState(), CHTTPIdentity::eSHUTTING_DOWN);
        settled->ShutdownInternal(c.graceful, [&] { ++completions; });
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(settled->GetState(), CHTTPIdentity::eSHUT_DOWN);
        EXPECT_EQ(settled->GetCallSessionManager(), nullptr);
        // The identity's copy of the settings must drop the engine as well, or it would keep the
        // engine alive for as long as the identity exists.
        EXPECT_EQ(settled->GetSettings().m_MediaConfiguration.GetMediaEngine(), nullptr);
        EXPECT_EQ(settled->CreateSession(Call()), nullptr);
        settled->ConnectionsShutdownComplete();  // nothing more in state 5
        // A late report that the connections have gone must not run the completion a second time.
        EXPECT_EQ(completions, 1);
    }}));
}

// The created cases have no steps before the shutdown. The last case shuts down an identity that
// already is shut down, and its completion must run all the same. The names become part of the
// test names, so they have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    States, SettledShutdownTest,
    ::testing::Values(SettledShutdownCase{"CreatedGraceful", {}, true}, SettledShutdownCase{"CreatedRude", {}, false},
                      SettledShutdownCase{"RegisteredGraceful", {"register"}, true},
                      SettledShutdownCase{"RegisteredRude", {"register"}, false},
                      SettledShutdownCase{"UnregisteredGraceful", {"register", "unregister"}, true},
                      SettledShutdownCase{"UnregisteredRude", {"register", "unregister"}, false},
                      SettledShutdownCase{"ShutDown", {"register", "shutdown"}, false}),
    [](const ::testing::TestParamInfo<SettledShutdownCase>& info) { return std::string(info.param.name); });

// The user's other call, in a state, as a new call starts.
struct AutoHoldCase {
    const char* name;
    etProviderCallState otherState;
    // Passed to SetStunCheckState. It matters for an established call: with 2 the call is asked to
    // hold, with 0 it is ended.
    std::uint32_t otherCheck;
    // What the other call and the starting call heard.
    Strings other;
    // A lone "state 1" means that the start went ahead. Only the Unholding case fails the starting
    // call, and the other call hears nothing there.
    Strings starting;
    // Matched as a part of a line, so some cases give just its end. It must match exactly one line
    // of the whole test.
    const char* logLine;
};

void PrintTo(const AutoHoldCase& c, std::ostream* os) { *os << c.name; }

class AutoHoldTest : public HTTPIdentityTest, public ::testing::WithParamInterface<AutoHoldCase> {};

TEST_P(AutoHoldTest, StartingCallActsOnTheUsersOtherCall)
{
    const AutoHoldCase& c = GetParam();
    std::shared_ptr<CHTTPCallSession> other;
    std::shared_ptr<CHTTPCallSession> starting;
    std::shared_ptr<CProviderCallRecorder> otherHeard;
    std::shared_ptr<CProviderCallRecorder> startingHeard;
    Run({
        [&] { identity->Register(); },
        [&] {
            // Created first, so it gets the id ending in 1 that the Unholding log line names. The
            // starting call gets the one ending in 2.
            other = identity->CreateSession(Call());
            starting = identity->CreateSession(Call());
            other->UpdateCallStateAndCapabilities(c.otherState, false);
            other->SetStunCheckState(c.otherCheck);
            // The recorders are attached after the state was set by hand, so they hear only what
            // the start causes.
            otherHeard = CProviderCallRecorder::On(other);
            startingHeard = CProviderCallRecorder::On(starting);
            starting->SetSessionAborted();  // cleared as the start is asked for
            starting->Start();
            // Compared within the same step, so holding, ending or refusing has to happen before
            // Start() returns.
            EXPECT_EQ(otherHeard->heard, c.other);
            EXPECT_EQ(startingHeard->heard, c.starting);
            EXPECT_EQ(log.Matching(c.logLine).size(), 1u) << c.logLine;
            // The start is the last event in every case, even where the starting call fails.
            EXPECT_EQ(calls->heard.back(), "start http-call-session-id-2 false");
        },
    });
}

// The other call's state picks the rule. An unholding call blocks the start; an initiating or
// remotely alerting one is ended, as is an established one whose check value is 0; an established
// one with 2 is asked to hold; alerting and held calls are left alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, AutoHoldTest,
    ::testing::Values(
        AutoHoldCase{"Unholding", ePROVIDER_CALL_STATE_UNHOLDING, 2, {}, {"state 12", "failed 18"},
                     "CHTTPIdentity::StartAutoHold(): Unable to auto - hold a call (http-call-session-id-1 that is in "
                     "Unholding state. Cannot proceed with auto - hold."},
        AutoHoldCase{"Initiating", ePROVIDER_CALL_STATE_INITIATING, 2, {"state 14", "ended 0", "destroyed"}, {"state 1"},
                     "CHTTPIdentity::StartAutoHold(): A call that is in initiating or ringing state cannot be held. "
                     "Ending the call session"},
        AutoHoldCase{"RemoteAlerting", ePROVIDER_CALL_STATE_REMOTE_ALERTING, 2, {"state 14", "ended 0", "destroyed"},
                     {"state 1"}, "cannot be held. Ending the call session"},
        AutoHoldCase{"EstablishedAwaitingItsCheck", ePROVIDER_CALL_STATE_ESTABLISHED, 0,
                     {"state 14", "ended 0", "destroyed"}, {"state 1"}, "cannot be held. Ending the call session"},
        // The other call is asked to hold (which its connecting state refuses with 13).
        AutoHoldCase{"Established", ePROVIDER_CALL_STATE_ESTABLISHED, 2, {"state 5", "hold failed 13"}, {"state 1"},
                     "CHTTPIdentity::StartAutoHold()"},
        AutoHoldCase{"Alerting", ePROVIDER_CALL_STATE_ALERTING, 2, {}, {"state 1"},
                     "CHTTPIdentity::StartAutoHold(): Nothing is done for call state:Alerting"},
        AutoHoldCase{"Held", ePROVIDER_CALL_STATE_HELD, 2, {}, {"state 1"},
                     "CHTTPIdentity::StartAutoHold(): Nothing is done for call state:Held"}),
    [](const ::testing::TestParamInfo<AutoHoldCase>& info) { return std::string(info.param.name); });

// Calls RequestToStartCall directly, without starting a call, so the effect on the one established
// call can be seen by itself.
TEST_F(HTTPIdentityTest, AutoHoldLetsTheHeldCallStopItsMediaAndSkipsTheStartingCall)
{
    std::shared_ptr<CHTTPCallSession> established;
    Run({
        [&] { identity->Register(); },
        [&] {
            established = identity->CreateSession(Call());
            established->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
            // The value before any request. It has to be true here, or the false expected at the
            // end would prove nothing.
            EXPECT_TRUE(established->KeepsMediaOnHold());
            // Its own start puts no hold on it; a call of another provider does.
            identity->RequestToStartCall(established, false);
            EXPECT_TRUE(established->KeepsMediaOnHold());
            // Null equals no session of this identity, so the established call is not skipped this
            // time and its hold no longer keeps the media.
            identity->RequestToStartCall(nullptr, false);
            EXPECT_FALSE(established->KeepsMediaOnHold());
            // Both requests are logged, also the one that changed nothing: the call is skipped,
            // not the request.
            EXPECT_EQ(log.Matching("CHTTPIdentity::RequestToStartCall()").size(), 2u);
        },
    });
}

}  // namespace
}  // namespace vantorkit
