// The connectivity (STUN) check, the media tunnel's disconnect timer and the
// active talkers, driven through the loopback engine's report hooks; timers on
// the loop clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "provider/http/session/CallSessionTestSupport.h"

namespace vantorkit {
namespace {

using test::CCallEventRecorder;
using test::Steps;
using test::Strings;
constexpr auto Then = test::CScriptedLoop::Then;
using media::CChannel;

// The answer of a service that requires the connectivity check.
constexpr char kCheckAnswer[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "a=norvane-media-connectivity-check-required\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n";

constexpr char kAskedToTunnel[] = "CHTTPCallSessionManager::OnHTTPRequestToStartTunneling()";

// "<lists>" of contributing sources heard, each with the thread it was heard on.
class CTalkerRecorder : public IProviderActiveTalkerListener {
public:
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
    void OnProviderCallInternalOperationStarted(const ProviderCallPtr&) override { Add("internal started"); }
    void OnProviderCallInternalOperationCompleted(const ProviderCallPtr&) override { Add("internal completed"); }
};

class CallSessionTunnelTest : public test::CallSessionCallTest {
protected:
    CallSessionTunnelTest() { configuration.m_ucMediaTunnelingEnabled = 1; }

    // Established on an answer that requires the check; what was heard until then forgotten.
    Steps CheckAwaited()
    {
        return Then(Connected(), Then({[this] {
                                          heard = std::make_shared<CInternalOperationRecorder>();
                                          session->AddListener(heard);
                                      }},
                                      Then(Established(kCheckAnswer), {[this] {
                                          ASSERT_EQ(session->GetStunCheckState(),
                                                    CHTTPCallSession::eSTUN_CHECK_AWAITED);
                                          heard->heard.clear();
                                      }})));
    }
    std::uint32_t Id() const { return session->GetSessionId(); }
};

// One STUN check response to an established call that awaits it, in a table.
struct StunCase {
    const char* name;
    std::uint32_t unStateBefore;
    bool bForeignSession;
    CChannel::etStunCheckResponse eResult;
    Strings events;
    std::uint32_t unStateAfter;
    const char* sLog;
    std::size_t unTunnelRequests;
};

void PrintTo(const StunCase& c, std::ostream* os) { *os << c.name; }

class StunCheckResponseTest : public CallSessionTunnelTest, public ::testing::WithParamInterface<StunCase> {};

TEST_P(StunCheckResponseTest, IsActedOnOnlyWhileAwaited)
{
    const StunCase& c = GetParam();
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     session->SetStunCheckState(c.unStateBefore);
                     engine->ReportStunCheckResponse(Id() + (c.bForeignSession ? 100 : 0), c.eResult);
                 },
                 [&] {
                     const Strings first(heard->heard.begin(),
                                         heard->heard.begin() + std::min<std::size_t>(heard->heard.size(), 1));
                     EXPECT_EQ(first, c.events);
                     EXPECT_EQ(log.Matching(c.sLog).size(), 1u);
                     EXPECT_EQ(log.Matching(kAskedToTunnel).size(), c.unTunnelRequests);
                     if (c.unTunnelRequests == 0) {
                         EXPECT_EQ(session->GetStunCheckState(), c.unStateAfter);
                         EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                     }
                 },
             }));
}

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

// With tunnelling enforced a successful check still leads to the tunnel, 5000 ms later on
// the loop clock; a second success meanwhile does not restart the timer.
TEST_F(CallSessionTunnelTest, EnforcedTunnellingFiresFiveSecondsAfterASuccess)
{
    configuration.m_ucMediaTunnelingEnforced = 1;
    Run(Then(CheckAwaited(),
             {
                 [&] { engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_SUCCEEDED); },
                 [&] {
                     EXPECT_EQ(heard->heard, (Strings{"internal completed", "internal started"}));
                     EXPECT_EQ(log.Matching("STUN check succeeded, isMediaTunnelingEnforced = true").size(), 1u);
                     EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_AWAITED);
                     script.Advance(3000);
                 },
                 [&] { engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_SUCCEEDED); },
                 [&] {
                     EXPECT_EQ(log.Matching("Enforce Media Tunneling Timer already running").size(), 1u);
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
                     ASSERT_FALSE(heard->heard.empty());
                     EXPECT_EQ(heard->heard.front(), "internal completed");
                 },
             }));
}

// The session manager refuses a third tunnelled call: the check's failure then fails the
// established call with 24.
TEST_F(CallSessionTunnelTest, RefusedTunnelFailsTheCallWith24)
{
    std::vector<std::shared_ptr<CHTTPCallSession>> others;
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     for (int i = 0; i < 2; ++i) {
                         others.push_back(NewSession());
                         others.back()->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_TUNNELLED);
                     }
                     engine->ReportStunCheckResponse(Id(), CChannel::eSTUN_CHECK_RESPONSE_FAILED);
                 },
                 [&] {
                     EXPECT_EQ(session->GetStunCheckState(), CHTTPCallSession::eSTUN_CHECK_DONE);
                     EXPECT_EQ(session->GetFailureReason(), eCALL_ERROR_MEDIA_NOT_STARTED);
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
                     engine->ReportAudioTunnelDisconnect(1, Id() + 1, CChannel::eTUNNEL_DISCONNECT_REASON_NONE);
                 },
                 [&] {
                     EXPECT_EQ(log.Matching("Tunnel Disconnect Timer already running").size(), 1u);
                     EXPECT_EQ(log.Matching("nSessionId = " + std::to_string(Id() + 1) + " does not match").size(),
                               1u);
                     if (bComesBack) {
                         engine->ReportTunnelConnect(Id());
                     }
                     script.Advance(1999);
                 },
                 [&] {
                     EXPECT_TRUE(heard->heard.empty()) << "not before 5000 ms";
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
    std::uint32_t unId = 0;
    Run(Then(CheckAwaited(),
             {
                 [&] {
                     unId = Id();
                     static_cast<CListenable<IProviderActiveTalkerListener>&>(*session).AddListener(talkers);
                     std::thread engineThread([&] {
                         engine->ReportIncomingCSRC(Id(), {7, 9});
                         engine->ReportIncomingCSRC(Id() + 1, {8});
                         engine->ReportIncomingCSRC(Id(), {});
                     });
                     engineThread.join();
                     EXPECT_TRUE(talkers->heard.empty()) << "posted, not called on the engine's thread";
                 },
                 [&] {
                     EXPECT_EQ(talkers->heard, (Strings{"talkers 7 9", "talkers"}));
                     for (const std::thread::id& thread : talkers->threads) {
                         EXPECT_EQ(thread, std::this_thread::get_id());
                     }
                     EXPECT_EQ(log.Matching("csrcList is empty. No active talkers.").size(), 1u);
                     EXPECT_EQ(log.Matching(": nSessionId [" + std::to_string(Id() + 1) + "] does not match").size(),
                               1u);
                     EXPECT_TRUE(engine->HasAudioChannelListener(static_cast<std::int32_t>(Id())));
                 },
             }));
    EXPECT_FALSE(engine->HasAudioChannelListener(static_cast<std::int32_t>(unId)))
        << "the engine lets go of the session's relay";
}

}  // namespace
}  // namespace vantorkit
