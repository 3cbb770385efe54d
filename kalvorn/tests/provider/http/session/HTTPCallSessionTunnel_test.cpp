// The connectivity (STUN) check, the media tunnel's disconnect timer and the
// active talkers, driven through the loopback engine's report hooks; timers on
// the loop clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/http/Challenge.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialProvider.h"
#include "provider/certificate/SelfSignedCertificateManager.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/http/UserCredential.h"
#include "provider/sdp/SDPOfferAnswerManager.h"
#include "provider/http/session/CallSessionTestSupport.h"

namespace vantorkit {
namespace {

using test::CCallEventRecorder;
using test::Steps;
using test::Strings;
// A using-declaration at namespace scope can't name a class member, so a constant gives the static
// member its short name. Then(a, b) yields the steps of a followed by those of b, and calls nest
// to build longer scripts.
constexpr auto Then = test::CScriptedLoop::Then;
using media::CChannel;

// The answer of a service that requires the connectivity check.
constexpr char kCheckAnswer[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "a=norvane-media-connectivity-check-required\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n";

// Log text that tests count to learn how often the tunnel was asked for. Several expect 0 matches,
// and those would go on passing if the logged wording changed and this constant did not.
constexpr char kAskedToTunnel[] = "CHTTPCallSessionManager::OnHTTPRequestToStartTunneling()";

// "<lists>" of contributing sources heard, each with the thread it was heard on.
class CTalkerRecorder : public IProviderActiveTalkerListener {
public:
    // Turns one callback into one entry: {7, 9} becomes "talkers 7 9" and an empty list becomes
    // the bare "talkers", so an empty report can still be told from no report. heard and threads
    // grow together, so equal indexes describe the same callback.
    void OnProviderCallActiveTalkersChanged(const ProviderCallPtr&, const std::vector<std::uint32_t>& csrcs) override
    {
        std::string text = "talkers";
        for (const std::uint32_t csrc : csrcs) {
            text += " " + std::to_string(csrc);
        }
        heard.push_back(text);
        threads.push_back(std::this_thread::get_id());
    }
    Strings heard;
    std::vector<std::thread::id> threads;
};

// The call's events with its internal operations: "internal started", "internal completed".
class CInternalOperationRecorder : public CCallEventRecorder {
public:
    // Both overrides write into the recorder's one event list, so internal operations keep their
    // place in order among the call's other events.
    void OnProviderCallInternalOperationStarted(const ProviderCallPtr&) override { Add("internal started"); }
    void OnProviderCallInternalOperationCompleted(const ProviderCallPtr&) override { Add("internal completed"); }
};

// Certificates "cert-N" with fingerprint "thumb-N", made at once.
class CFixedCertificateManager : public CSelfSignedCertificateManager {
public:
    // Appends to the caller's vector without clearing it and succeeds for a count of 0 too. The
    // counter runs on across calls: a first call for 2 makes cert-1 and cert-2, and the next call
    // starts at cert-3.
    bool GetCertificates(std::uint16_t count, std::vector<CSelfSignedCertificate>& certificates) override
    {
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(++m_nMade);
            certificates.push_back({"cert-" + n, "thumb-" + n, "key-" + n});
        }
        return true;
    }
    int m_nMade = 0;
};

class CallSessionTunnelTest : public test::CallSessionCallTest {
protected:
    // Runs before the test body, so tunnelling and the predictable certificates are in place
    // before a step runs. Tests add their own settings ahead of Run for the same reason.
    CallSessionTunnelTest()
    {
        configuration.m_ucMediaTunnelingEnabled = 1;
        facilities->SetSelfSignedCertificateManager(std::make_shared<CFixedCertificateManager>());
    }

    // Established on an answer that requires the check; what was heard until then forgotten.
    Steps CheckAwaited()
    {
        // The recorder is swapped in between connecting and establishing, so it also sees the
        // internal operations of the set-up. The lambdas capture this and look up session and
        // heard when they run, not when the list is built.
        return Then(Connected(), Then({[this] {
                                          heard = std::make_shared<CInternalOperationRecorder>();
                                          session->AddListener(heard);
                                      }},
                                      Then(Established(kCheckAnswer), {[this] {
                                          // A failed ASSERT leaves just this lambda, so the events
                                          // of the set-up would then stay in the list.
                                          ASSERT_EQ(session->GetStunCheckState(),
                                                    CHTTPCallSession::eSTUN_CHECK_AWAITED);
                                          // Later steps compare the whole list or its first entry,
                                          // so events from the set-up have to be gone by then.
                                          heard->heard.clear();
                                      }})));
    }
    // Reads the session at the moment of the call, so it belongs inside steps, where the session
    // exists.
    std::uint32_t Id() const { return session->GetSessionId(); }
};

// One STUN check response to an established call that awaits it, in a table.
struct StunCase {
    const char* name;
    // State forced on the session just before the response is reported, which lets one established
    // call stand for a check that is over or a call already tunnelled.
    std::uint32_t unStateBefore;
    bool bForeignSession;
    CChannel::etStunCheckResponse eResult;
    // Compared with at most the first event heard, so a case can list one event or none; a second
    // entry could never match.
    Strings events;
    // Compared just for cases that expect no tunnel request. In the "failure" case the value is
    // therefore not checked.
    std::uint32_t unStateAfter;
    // Part of a log line that has to occur exactly once. The fragments leave out the session ids,
    // which vary.
    const char* sLog;
    std::size_t unTunnelRequests;
};

// GoogleTest finds this overload through the namespace of StunCase, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const StunCase& c, std::ostream* os) { *os << c.name; }

// The base fixture already derives from the GoogleTest fixture class, so only the parameter
// interface is mixed in; TestWithParam would bring in a second Test base.
class StunCheckResponseTest : public CallSessionTunnelTest, public ::testing::WithParamInterface<StunCase> {};

// Reporting and checking are separate steps, so work that the report posts to the loop gets its
// turn before the expectations look.
TEST_P(StunCheckResponseTest, IsActedOnOnlyWhileAwaited)
{
    const StunCase& c = GetParam();
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     session->SetStunCheckState(c.unStateBefore);
                     // Adding 100 gives an id that is not this session's, which takes the mismatch
                     // path; adding 0 leaves the report addressed to the call.
                     engine->ReportStunCheckResponse(Id() + (c.bForeignSession ? 100 : 0), c.eResult);
                 },
                 [&] {
                     // The end is clamped to the list's size, so an empty list gives an empty copy
                     // instead of an iterator past the end. Longer lists are cut to one entry,
                     // because a failure goes on to start the tunnel and may add further events.
                     const Strings first(heard->heard.begin(),
                                         heard->heard.begin() + std::min<std::size_t>(heard->heard.size(), 1));
                     EXPECT_EQ(first, c.events);
                     EXPECT_EQ(log.Matching(c.sLog).size(), 1u);
                     EXPECT_EQ(log.Matching(kAskedToTunnel).size(), c.unTunnelRequests);
                     // Once the tunnel has been asked for, the call moves on to renegotiate its
                     // media, so the state after the check and the established state hold only for
                     // cases without a request.
                     if (c.unTunnelRequests == 0) {
                         EXPECT_EQ(session->GetStunCheckState(), c.unStateAfter);
                         EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                     }
                 },
             }));
}

// The digit that ends the "unexpected" log texts is the response itself: 1 in the case reporting a
// failure, 0 in the one reporting a success. The last argument names each case, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StunCheckResponseTest,
    ::testing::Values(StunCase{"success", 0, false, CChannel::eSTUN_CHECK_RESPONSE_SUCCEEDED, {"internal completed"},
                               2, "STUN check succeeded, isMediaTunnelingEnforced = false", 0},
                      StunCase{"failure", 0, false, CChannel::eSTUN_CHECK_RESPONSE_FAILED, {"internal completed"}, 0,
                               "STUN check failed", 1},
                      StunCase{"other_session", 0, true, CChannel::eSTUN_CHECK_RESPONSE_FAILED, {}, 0,
                               "] does not match m_nSessionId[", 0},
                      StunCase{"check_over", 2, false, CChannel::eSTUN_CHECK_RESPONSE_FAILED, {}, 2,
                               "unexpected STUN check response received 1", 0},
                      StunCase{"tunnelled", 1, false, CChannel::eSTUN_CHECK_RESPONSE_SUCCEEDED, {}, 1,
                               "unexpected STUN check response received 0", 0}),
    [](const ::testing::TestParamInfo<StunCase>& info) { return std::string(info.param.name); });

// A suspended connection leaves an established call established and ends the check it awaits:
// a failure heard later no longer asks for the tunnel.
TEST_F(CallSessionTunnelTest, SuspendingTheConnectionEndsTheAwaitedCheck)
{
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     // Called directly and not through an engine report, so its effects can be
                     // checked in the same step.
                     session->OnConnectionSuspended(connection);
                     EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eESTABLISHED);
                     EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_DONE);
                     EXPECT_EQ(log.Matching("OnConnectionSuspended(): Tunneling is being disabled by connection loss.")
                                   .size(),
                               1u);
                     // The whole list is compared: ending the check this way adds no "internal
                     // completed", unlike a check that ends with a response.
                     EXPECT_EQ(heard->heard, (Strings{"service unavailable"}));
                     engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_FAILED);
                 },
                 [&] {
                     // The late failure takes the same path as the "check_over" case: it is logged
                     // as unexpected and goes no further.
                     EXPECT_EQ(log.Matching("unexpected STUN check response received 1").size(), 1u);
                     EXPECT_EQ(log.Matching(kAskedToTunnel).size(), 0u);
                     EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                 },
             }));
}

// With tunnelling enforced a successful check still leads to the tunnel, 5000 ms later on
// the loop clock; a second success meanwhile does not restart the timer.
TEST_F(CallSessionTunnelTest, EnforcedTunnellingFiresFiveSecondsAfterASuccess)
{
    configuration.m_ucMediaTunnelingEnforced = 1;
    Run(Then(CheckAwaited(),
             {
                 [&] { engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_SUCCEEDED); },
                 [&] {
                     // The success completes the check's operation and at once starts another,
                     // which covers the wait for the timer. The state stays awaited, which is why
                     // a second success is still accepted and reaches the timer code.
                     EXPECT_EQ(heard->heard, (Strings{"internal completed", "internal started"}));
                     EXPECT_EQ(log.Matching("STUN check succeeded, isMediaTunnelingEnforced = true").size(), 1u);
                     EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_AWAITED);
                     // The three advances add up to the limit: 3000 + 1999 = 4999 without a
                     // request, then 1 more makes 5000. Had the second success at 3000 restarted
                     // the timer, it would fire at 8000 and the last step would find no request.
                     script.Advance(3000);
                 },
                 [&] { engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_SUCCEEDED); },
                 [&] {
                     EXPECT_EQ(log.Matching("Enforce Media Tunneling Timer already running").size(), 1u);
                     // Emptied so that the first entry checked in the last step comes from the
                     // timer and not from the two successes.
                     heard->heard.clear();
                     script.Advance(1999);
                 },
                 [&] {
                     EXPECT_EQ(log.Matching(kAskedToTunnel).size(), 0u) << "not before 5000 ms";
                     script.Advance(1);
                 },
                 [&] {
                     EXPECT_EQ(log.Matching("OnEnforceMediaTunnelingTimeout(): ").size(), 1u);
                     EXPECT_EQ(log.Matching(kAskedToTunnel).size(), 1u);
                     // Guards front(), which is undefined on an empty vector. Only the first event
                     // is compared, since starting the tunnel may add events of its own.
                     ASSERT_FALSE(heard->heard.empty());
                     EXPECT_EQ(heard->heard.front(), "internal completed");
                 },
             }));
}

// The session manager refuses a third tunnelled call: the check's failure then fails the
// established call with 24.
TEST_F(CallSessionTunnelTest, RefusedTunnelFailsTheCallWith24)
{
    // Declared outside the steps because the sessions must outlive the step that creates them:
    // they have to exist while the check's failure is handled.
    std::vector<std::shared_ptr<CHTTPCallSession>> others;
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     // Two sessions marked as tunnelled use up what the manager allows, so the
                     // call under test would be the third. Marking them is enough; neither sets up
                     // media here.
                     for (int i = 0; i < 2; ++i) {
                         others.push_back(NewSession());
                         others.back()->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_TUNNELLED);
                     }
                     engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_FAILED);
                 },
                 [&] {
                     EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_DONE);
                     EXPECT_EQ(session->GetFailureReason(), eCALL_ERROR_MEDIA_NOT_STARTED);
                     // Searched for instead of comparing the list, because ending the failed call
                     // may add other events around it.
                     EXPECT_NE(std::find(heard->heard.begin(), heard->heard.end(), "failed 24"),
                               heard->heard.end());
                     EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eENDING) << "failed, then ended";
                     others.clear();
                 },
             }));
}

// A lost tunnel fails the call when it is not back within 5000 ms; a second loss does
// not restart the wait. One that comes back stops the wait for good.
class LostTunnelTest : public CallSessionTunnelTest, public ::testing::WithParamInterface<bool> {};

// The loss is reported to an established call that has not moved to the tunnel; the wait starts
// all the same. Times run from the first loss: second loss at 3000, still quiet at 4999, then far
// past 5000.
TEST_P(LostTunnelTest, FailsTheCallUnlessItComesBack)
{
    const bool bComesBack = GetParam();
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     engine->ReportAudioTunnelDisconnect(1, Id(), CChannel::eTUNNEL_DISCONNECT_REASON_NONE);
                     script.Advance(3000);
                 },
                 [&] {
                     engine->ReportAudioTunnelDisconnect(1, Id(), CChannel::eTUNNEL_DISCONNECT_REASON_NONE);
                     // A loss reported for another session id is logged as a mismatch and must not
                     // touch this call's timer. That is why the next step still expects just one
                     // "already running" line.
                     engine->ReportAudioTunnelDisconnect(1, Id() + 1, CChannel::eTUNNEL_DISCONNECT_REASON_NONE);
                 },
                 [&] {
                     EXPECT_EQ(log.Matching("Tunnel Disconnect Timer already running").size(), 1u);
                     EXPECT_EQ(log.Matching("nSessionId = " + std::to_string(Id() + 1) + " does not match").size(),
                               1u);
                     if (bComesBack) {
                         // The tunnel is back at 3000, inside the wait, so the timer has to stop
                         // here and not merely be ignored when it fires.
                         engine->ReportTunnelConnect(Id());
                     }
                     script.Advance(1999);
                 },
                 [&] {
                     EXPECT_TRUE(heard->heard.empty()) << "not before 5000 ms";
                     // Passes 5000 in the lost case. In the other case it gives a timer that was
                     // not really stopped ample time to show itself.
                     script.Advance(60000);
                 },
                 [&] {
                     if (bComesBack) {
                         EXPECT_TRUE(heard->heard.empty());
                         EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                         EXPECT_EQ(log.Matching("OnTunnelDisconnectTimeout(): ").size(), 0u);
                     } else {
                         EXPECT_EQ(log.Matching("OnTunnelDisconnectTimeout(): isConnectionSuspended = false").size(),
                                   1u);
                         EXPECT_NE(std::find(heard->heard.begin(), heard->heard.end(), "failed 24"),
                                   heard->heard.end());
                     }
                 },
             }));
}

// Bool() supplies false and true, giving the runs StaysLost and ComesBack; without the naming
// function they would be numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P(Cases, LostTunnelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ComesBack" : "StaysLost");
                         });

// The contributing sources reach the active-talker listeners on the core thread, also
// when the engine reports them on a thread of its own, and also when the list is
// empty; another session's list and a session that has gone hear nothing.
TEST_F(CallSessionTunnelTest, ActiveTalkersReachTheirListenersOnTheCoreThread)
{
    const auto talkers = std::make_shared<CTalkerRecorder>();
    // Keeps the id for the check after Run, where the session is expected to be gone and Id()
    // could not be used.
    std::uint32_t unId = 0;
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     unId = Id();
                     // The cast selects the session's list of active-talker listeners; the plain
                     // AddListener used in CheckAwaited registers for the call's events.
                     static_cast<CListenable<IProviderActiveTalkerListener>&>(*session).AddListener(talkers);
                     std::thread engineThread([&] {
                         engine->ReportIncomingCSRC(Id(), {7, 9});
                         engine->ReportIncomingCSRC(Id() + 1, {8});
                         engine->ReportIncomingCSRC(Id(), {});
                     });
                     // The join makes the next expectation meaningful: all three reports have been
                     // made by then, so an empty list proves none was delivered inside the report.
                     // It also keeps the lambda's references valid and the read of heard free of a
                     // race.
                     engineThread.join();
                     EXPECT_TRUE(talkers->heard.empty()) << "posted, not called on the engine's thread";
                 },
                 [&] {
                     // Comparing the whole list shows three things at once: the order is kept, the
                     // empty report is delivered, and the 8 reported for the other id is dropped.
                     EXPECT_EQ(talkers->heard, (Strings{"talkers 7 9", "talkers"}));
                     for (const std::thread::id& thread : talkers->threads) {
                         // Steps run on the core thread, so the id of the thread running this step
                         // is the one the callbacks must have had.
                         EXPECT_EQ(thread, std::this_thread::get_id());
                     }
                     EXPECT_EQ(log.Matching("csrcList is empty. No active talkers.").size(), 1u);
                     EXPECT_EQ(log.Matching(": nSessionId [" + std::to_string(Id() + 1) + "] does not match").size(),
                               1u);
                     // Shows the relay registered while the session lives. Without this, the
                     // opposite expectation after Run would also hold for a relay that was never
                     // registered.
                     EXPECT_TRUE(engine->HasAudioChannelListener(static_cast<std::int32_t>(Id())));
                 },
             }));
    EXPECT_FALSE(engine->HasAudioChannelListener(static_cast<std::int32_t>(unId)))
        << "the engine lets go of the session's relay";
}

// A STUN failure of an established call moves its media to the tunnel: the re-offer goes
// out, and the service's answer establishes the tunnelled call when it multiplexes RTCP;
// otherwise the call fails with 24. A failure while the call is set up waits for its
// establishment.
constexpr char kTunnelAnswer[] =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 9 TLS/RTP/AVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n";

struct TunnelCase {
    const char* name;
    // Selects when the check fails: after the service's answer but before its "callEstablished",
    // or on a call that is already established.
    bool bFailedBeforeEstablished;
    bool bRtcpMux;
};

void PrintTo(const TunnelCase& c, std::ostream* os) { *os << c.name; }

class BeginTunnelTest : public CallSessionTunnelTest, public ::testing::WithParamInterface<TunnelCase> {
protected:
    // The check fails, in Started or once established; the tunnel offer goes out and the
    // service answers it.
    Steps Tunnelled(bool bFailedBeforeEstablished, bool bRtcpMux)
    {
        const auto fail = [this] { engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_FAILED); };
        // On the early path the request is logged at once, yet the state stays awaited and no
        // mid-call operation is set. The "callEstablished" message then releases the waiting
        // tunnel, so both paths meet at the first step of TunnelAnswered.
        Steps setUp = bFailedBeforeEstablished
                          ? Then(Connected(), Then(Answered(kCheckAnswer),
                                                   {fail,
                                                    [this] {
                                                        EXPECT_EQ(log.Matching(kAskedToTunnel).size(), 1u);
                                                        EXPECT_EQ(session->GetStunCheckState(),
                                                                  CHTTPCallSession::eSTUN_CHECK_AWAITED);
                                                        EXPECT_EQ(log.Matching("SetMidCallOperation").size(), 0u)
                                                            << "not before the call is established";
                                                        service.Websocket().ReceiveText(test::service::Telephony(
                                                            "C1", "callEstablished"));
                                                    }}))
                          : Then(CheckAwaited(), {fail});
        return Then(setUp, TunnelAnswered(bRtcpMux));
    }
    // The service's answer to the tunnel offer, without its rtcp-mux line.
    std::string tunnelAnswer = kTunnelAnswer;

    // The tunnel offer goes out when the service asks for it, and the service answers it.
    Steps TunnelAnswered(bool bRtcpMux)
    {
        // Expects a call that has just begun to renegotiate, whatever led there: a failed check or
        // a proxy. tunnelAnswer is read when the last step runs, so a test can replace it before
        // Run.
        return {
            [this] {
                EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eLOCALLY_RENEGOTIATING);
                EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_TUNNELLED);
                service.Websocket().ReceiveText(test::service::Telephony(
                    "C1", "processMediaRequest", test::Action("UNKNOWN_ACTION")));
            },
            [this, bRtcpMux] {
                const std::string sOffer = LastSentAction()["actionDetails"]["sdp"].asString();
                // The searched text stops before the profile's last part, so it fits an AVP offer
                // as well as a SAVP one. The full offer is printed on a mismatch.
                EXPECT_NE(sOffer.find("m=audio 9 TLS/RTP/"), std::string::npos) << sOffer;
                // The confirmation has to carry the request id of the message that brought the
                // offer, so the id is taken from the last message sent, before anything else is
                // received.
                const Json::Value notify = test::ParseJson(service.Websocket().sent.back().bytes);
                service.Websocket().ReceiveText(
                    test::service::Notified(notify["notify"]["requestId"].asString()));
                // A "failed 24" found afterwards can then only stem from the answer.
                heard->heard.clear();
                // The a=rtcp-mux line is appended at the very end, so it falls under the audio
                // section, the last one in the answer. A replacement for tunnelAnswer must end in
                // that section, with a line break.
                service.Websocket().ReceiveText(test::service::Telephony(
                    "C1", "processMediaResponse",
                    test::Action("UNKNOWN_ACTION", tunnelAnswer + (bRtcpMux ? "a=rtcp-mux\r\n" : ""),
                                 "ANSWER")));
            },
        };
    }
};

TEST_P(BeginTunnelTest, MovesTheMediaToTheTunnelWhenTheAnswerMultiplexesRtcp)
{
    const TunnelCase& c = GetParam();
    Run(Then(Tunnelled(c.bFailedBeforeEstablished, c.bRtcpMux), {[&] {
                 if (c.bRtcpMux) {
                     EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eESTABLISHED);
                     EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                     EXPECT_TRUE(session->GetOfferAnswerManager()->IsMediaTunneled());
                     EXPECT_TRUE(engine->HasAudioChannelListener(static_cast<std::int32_t>(Id())));
                 } else {
                     EXPECT_EQ(log.Matching("RTCP Multiplexing disabled by far side").size(), 1u);
                     EXPECT_NE(std::find(heard->heard.begin(), heard->heard.end(), "failed 24"), heard->heard.end());
                 }
             }}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BeginTunnelTest,
                         ::testing::Values(TunnelCase{"established", false, true},
                                           TunnelCase{"failed_while_set_up", true, true},
                                           TunnelCase{"no_rtcp_mux", false, false}),
                         [](const ::testing::TestParamInfo<TunnelCase>& info) { return std::string(info.param.name); });

// With SRTP enforced and one suite the tunnel offer's secure line is its only configuration;
// the service's keys for it are read and the tunnelled answer is taken.
TEST_F(BeginTunnelTest, AnEnforcedSecureTunnelWithOneSuiteIsTaken)
{
    // This test has no parameter although its fixture has the parameter interface, so GetParam()
    // must not be called here. The steps take their flags as arguments and work without it.
    configuration.m_unMediaEncryptionMode = 1;
    configuration.m_CryptoSuites = {media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80};
    const std::string sKey = "inline:AQIDBAUGBwgJCgsMDQ4PEKChoqOkpaanqKmqq6yt";
    const std::string sHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    // An SDP answer repeats the tag and suite of the crypto line it accepts; with one suite
    // configured that is tag 1. Both answers below use this same line.
    const std::string sCrypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + sKey + "\r\n";
    tunnelAnswer = sHead + "m=audio 9 TLS/RTP/SAVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n" + sCrypto;
    // The connectivity attribute stands before the m= line, at session level as in kCheckAnswer,
    // while the crypto line comes last so that it belongs to the audio section.
    const std::string sFirstAnswer = sHead + "a=norvane-media-connectivity-check-required\r\n"
                                             "m=audio 40000 RTP/SAVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n" +
                                     sCrypto;
    const auto fail = [this] { engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_FAILED); };
    // Spelled out instead of using Tunnelled(), which establishes the call on kCheckAnswer, an
    // RTP/AVP answer without keys that does not fit enforced SRTP.
    Run(Then(Then(Connected(), Then(Established(sFirstAnswer), {fail})), Then(TunnelAnswered(true), {[&] {
                 EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                 EXPECT_TRUE(session->GetOfferAnswerManager()->IsMediaTunneled());
                 EXPECT_TRUE(log.Matching("m_pMedia->ProcessAnswer failed").empty());
             }})));
}

// Records what the "Proxy" provider is asked: "challenge <realm> <host> <failures> <password only>",
// "cancelled <host>", "accepted <host>"; keeps the last request.
class CProxyProvider : public ICredentialProvider {
public:
    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) override
    {
        const CChallenge& c = request->GetChallenge();
        // True when a password is accepted and each of the other four credential kinds is refused,
        // so the " password" suffix checks all five flags at once.
        const bool bPasswordOnly = c.AcceptsPassword() && !c.AcceptsHa1() && !c.AcceptsAuthToken() &&
                                   !c.AcceptsNegotiateToken() && !c.AcceptsPortalUserToken();
        heard.push_back("challenge " + c.GetRealm() + " " + c.GetHost() + " " + std::to_string(c.GetFailureCount()) +
                        (bPasswordOnly ? " password" : ""));
        last = request;
    }
    // Leaves last in place, so a test can still answer a request after it was withdrawn.
    void OnAuthenticationChallengeCancelled(const CChallenge& c) override { heard.push_back("cancelled " + c.GetHost()); }
    void OnCredentialAccepted(const CChallenge& c) override { heard.push_back("accepted " + c.GetHost()); }
    bool SupportsPreEmptiveChallenge() override { return false; }

    // The user's answer, as the provider wrapper hands it over on the core thread.
    void Answer(const std::shared_ptr<ICredential>& credential)
    {
        // Stops before the null dereference when no request has arrived yet. The credential itself
        // may be null, which stands for a user who gave none.
        ASSERT_TRUE(last);
        last->GetRequester()->OnCredentialRetrieved(last, credential);
    }

    Strings heard;
    std::shared_ptr<CCredentialChallengeRequest> last;
};

class TunnelProxyTest : public BeginTunnelTest {
protected:
    // proxy is already set here, because default member initializers run before the constructor's
    // body.
    TunnelProxyTest() { facilities->proxyCredentialProvider = proxy; }
    // With the connection behind the proxy 127.0.0.1:3128 (named once it is up), the call
    // skips the check and tunnels its media once established.
    Steps TunnelledThroughProxy()
    {
        const Steps behindProxy = {[this] {
            facilities->proxyMode = 1;
            connection->SetProxyInfo(CProxyInfo(CProxyInfo::eHTTP, "127.0.0.1", 3128));
        }};
        // No failed check is reported between Established and TunnelAnswered: although the answer
        // requires the check, the proxy mode alone starts the tunnel.
        return Then(Then(Then(Connected(), behindProxy), Then(Established(kCheckAnswer), TunnelAnswered(true))),
                    {[this] {
                        EXPECT_EQ(log.Matching("Disabling STUN check and enforcing tunnel setup according to "
                                               "configured proxy mode.")
                                      .size(),
                                  1u);
                        ASSERT_TRUE(session->GetOfferAnswerManager()->IsMediaTunneled());
                        heard->heard.clear();
                    }});
    }
    // Uses the same engine hook as a lost tunnel; the reason is what turns the report into a
    // request for credentials instead of starting the wait at once.
    void ProxyAsks() { engine->ReportAudioTunnelDisconnect(1, Id(), CChannel::eTUNNEL_DISCONNECT_REASON_PROXY_AUTHENTICATION); }
    const media::CMediaSession& Media() { return session->GetOfferAnswerManager()->GetActiveSession(); }

    std::shared_ptr<CProxyProvider> proxy = std::make_shared<CProxyProvider>();
};

// The proxy's demand goes to the "Proxy" provider; the answer is written into the media
// session and the media restarts with it. A second demand retries the request once; a
// third gives up and waits for the tunnel, which coming back confirms the credentials.
TEST_F(TunnelProxyTest, CredentialsAreAskedRetriedOnceAndConfirmed)
{
    Run(Then(TunnelledThroughProxy(),
                       {
                           [&] { ProxyAsks(); },
                           [&] {
                               EXPECT_EQ(proxy->heard, (Strings{"challenge 127.0.0.1 127.0.0.1:3128 0 password"}));
                               EXPECT_EQ(log.Matching("127.0.0.1:3128 proxy requires credentials. Sending credential "
                                                      "challenge request.")
                                             .size(),
                                         1u);
                               // Forgets the engine calls made so far, so the StartSession line
                               // found in the next step belongs to the restart and not to the
                               // first start of the media.
                               engine->ClearRecord();
                               proxy->Answer(std::make_shared<CUserCredential>("alice", "s3cret", "", "", "", "", "",
                                                                                0, ""));
                           },
                           [&] {
                               EXPECT_EQ(Media().GetProxyUserName(), "alice");
                               EXPECT_EQ(Media().GetProxyPassword(), "s3cret");
                               const Strings record = engine->GetRecord();
                               EXPECT_NE(std::find_if(record.begin(), record.end(),
                                                      [](const std::string& line) {
                                                          // rfind with position 0 matches only at the start of
                                                          // the line, so this is a prefix test.
                                                          return line.rfind("StartSession ", 0) == 0 &&
                                                                 line.find(" proxy user alice") != std::string::npos;
                                                      }),
                                         record.end())
                                   << "the media restarted with the credentials";
                               EXPECT_EQ(log.Matching("m_pMedia->Restart() returned true").size(), 1u);
                               EXPECT_TRUE(engine->HasAudioChannelListener(static_cast<std::int32_t>(Id())));
                               EXPECT_TRUE(log.Matching("s3cret").empty()) << "the password is never logged";
                               ProxyAsks();
                           },
                           [&] {
                               EXPECT_EQ(log.Matching("Retrying authentication challenge for 127.0.0.1:3128").size(),
                                         1u);
                               ASSERT_EQ(proxy->heard.size(), 2u);
                               // The failure count has risen from 0 to 1, since the proxy asked
                               // again after the first credentials were used.
                               EXPECT_EQ(proxy->heard[1], "challenge 127.0.0.1 127.0.0.1:3128 1 password");
                               proxy->Answer(std::make_shared<CUserCredential>("alice", "n3w", "", "", "", "", "", 0,
                                                                                ""));
                           },
                           [&] { ProxyAsks(); },
                           [&] {
                               // Matched letter for letter against the log, spelling included, so
                               // this text and the logged one have to change together.
                               EXPECT_EQ(log.Matching("127.0.0.1:3128 proxy authorizaiton failed.").size(), 1u);
                               EXPECT_EQ(proxy->heard.size(), 2u) << "no third request";
                               engine->ReportTunnelConnect(Id());
                           },
                           [&] {
                               EXPECT_EQ(proxy->heard.back(), "accepted 127.0.0.1:3128");
                               // Shows that the third demand had started the wait: there was a
                               // timer to stop when the tunnel came back. The 60000 ms that follow
                               // would otherwise have failed the call.
                               EXPECT_EQ(log.Matching("Stopping Tunnel Disconnect Timer").size(), 1u);
                               script.Advance(60000);
                           },
                           [&] { EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED); },
                       }));
}

// Without a provider the demand cannot be answered: the tunnel gets its 5000 ms. A media
// restart that fails fails the call with 24; ending the call withdraws a pending request.
TEST_F(TunnelProxyTest, DemandsThatCannotBeMetFailOrWithdraw)
{
    Run(Then(TunnelledThroughProxy(),
                       {
                           [&] {
                               // Drops the facilities' pointer only. The fixture's own proxy keeps
                               // the provider alive, so it can be put back for the second demand.
                               facilities->proxyCredentialProvider.reset();
                               ProxyAsks();
                           },
                           [&] {
                               EXPECT_EQ(log.Matching("127.0.0.1:3128 proxy requires credentials, but proxy credential "
                                                      "provider is not configured.")
                                             .size(),
                                         1u);
                               facilities->proxyCredentialProvider = proxy;
                               ProxyAsks();
                           },
                           [&] {
                               // The count is still 0: the earlier demand reached no provider, so
                               // it does not count as a failed attempt.
                               EXPECT_EQ(proxy->heard, (Strings{"challenge 127.0.0.1 127.0.0.1:3128 0 password"}));
                               // Arranged before the answer, because the answer is what restarts
                               // the media and so calls StartSession.
                               engine->FailOperation("StartSession");
                               proxy->Answer(nullptr);
                           },
                           [&] {
                               EXPECT_EQ(Media().GetProxyUserName(), "");
                               EXPECT_EQ(log.Matching("m_pMedia->Restart() returned false").size(), 1u);
                               // The clock is not advanced in this test, so the failure comes from
                               // the refused restart and not from the 5000 ms wait begun by the
                               // first demand.
                               EXPECT_NE(std::find(heard->heard.begin(), heard->heard.end(), "failed 24"),
                                         heard->heard.end());
                           },
                       }));
}

TEST_F(TunnelProxyTest, EndingTheCallWithdrawsAPendingRequest)
{
    // The demand is left unanswered before End(), so the request is still pending when the call
    // ends.
    Run(Then(TunnelledThroughProxy(), {
                                                    [&] { ProxyAsks(); },
                                                    [&] { session->End(); },
                                                    [&] {
                                                        EXPECT_EQ(proxy->heard.back(), "cancelled 127.0.0.1:3128");
                                                        // A late answer to the withdrawn request changes nothing.
                                                        proxy->Answer(std::make_shared<CUserCredential>(
                                                            "alice", "s3cret", "", "", "", "", "", 0, ""));
                                                        EXPECT_TRUE(log.Matching("m_pMedia->Restart()").empty());
                                                    },
                                                }));
}

}  // namespace
}  // namespace vantorkit
