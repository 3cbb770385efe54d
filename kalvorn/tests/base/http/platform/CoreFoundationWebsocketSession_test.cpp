/*
 * Drives CCoreFoundationWebsocketSession end to end against local peers, over plain, TLS and
 * proxied connections. A typical test starts a CWebSocketPeer, makes a session, opens it on the
 * hub's core loop through running.OnLoop, and sends text the peer either echoes or obeys as a
 * command such as "close:4000:last". The session reports to the shared recorder, which keeps
 * events as strings, so a test waits for a total number of events and then compares the whole
 * list, its order included. Log lines land in the shared sink, and the peer's own records show
 * what really went over the wire. Proxy settings and the certificate manager must be in place
 * before a session is opened.
 */
#include "base/http/platform/CoreFoundationWebsocketSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/HttpCookie.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/WWWAuthenticateTool.h"
#include "platform/pellumar/BandwidthSendStream.h"
#include "platform/proxy/ProxySettings.h"
#include "support/AuthenticationTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCredentialProvider.h"
#include "support/LocalPeer.h"
#include "support/ProgramRequirement.h"
#include "support/RunningHub.h"
#include "support/TestCertificateManager.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyPeer.h"
#include "support/WebSocketPeer.h"
#include "support/WebsocketTestPki.h"
#include "support/WebsocketSessionRecorder.h"

namespace vantorkit {
namespace {

using test::CWebSocketPeer;
using test::CWebSocketPeerOptions;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Upper bound for the polling loops. They leave as soon as their condition holds, so the full ten
// seconds pass only when something has gone wrong.
constexpr auto kWait = std::chrono::seconds(10);

CWebSocketPeerOptions Mode(const char* mode)
{
    CWebSocketPeerOptions options;
    options.mode = mode;
    return options;
}

// The peer in this mode accepts one value of the X-Authorization header. Tests that pass "never"
// use a value their credentials do not produce, so their openings keep being refused.
CWebSocketPeerOptions AuthExpecting(const char* authorization)
{
    CWebSocketPeerOptions options = Mode("auth");
    options.expectedAuthorization = authorization;
    return options;
}

using CSessionRecorder = test::CWebsocketSessionRecorder;

// Common ground of the test classes below: one hub, one recorder and the list of sessions to take
// down. The TLS, proxy and authentication classes build on it and extend SetUp, calling the base
// version first.
class CoreFoundationWebsocketSessionTest : public ::testing::Test {
protected:
    // A proxy mode other than 0 lets sessions use the system's proxies; the provider answers proxies' demands.
    explicit CoreFoundationWebsocketSessionTest(std::uint32_t proxyMode = 0,
                                                const std::shared_ptr<ICredentialProvider>& proxyProvider = nullptr)
        : running(proxyMode, proxyProvider)
    {
    }

    void SetUp() override
    {
        KIT_REQUIRE_PYTHON_MODULE("websockets");
        // The client always has one; without an authority it trusts no server.
        running.hub->SetCertificateManager(std::make_shared<test::CTestCertificateManager>(running.hub, ""));
    }

    // Runs after the test body, whose own session pointers are gone by then. The recorder is a
    // member and dies after this body, so sessions must stop pointing at it here.
    ~CoreFoundationWebsocketSessionTest() override
    {
        running.OnLoop([&] {
            for (const auto& session : sessions) {
                // Some tests have removed the recorder from their session already, so this second
                // removal of the same observer has to be harmless.
                session->RemoveDataObserver(&recorder);
                session->RemoveStateObserver(&recorder);
            }
            // Gives up the references kept by MakeSession while still on the loop, so a session
            // whose last owner is this list is destroyed on the core thread.
            sessions.clear();
        });
        // Every connection's thread ends before the peers and the hub go.
        const auto limit = std::chrono::steady_clock::now() + kWait;
        // The count is static, shared by the sessions of the whole process. A connection left over
        // here would also be counted by later tests, such as the one that expects none after an
        // invalid endpoint.
        while (platform::websocket::CWebSocketSession::LiveSessions() != 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(platform::websocket::CWebSocketSession::LiveSessions(), 0u);
    }

    // Attaches the recorder to both kinds of events before the caller can open the session, so
    // even the first report is caught. Sessions made in one test share that recorder: a test with
    // several must clear it, count from an offset or add a recorder of its own.
    std::shared_ptr<CCoreFoundationWebsocketSession> MakeSession(const CWebsocketSessionSettings& settings = {})
    {
        auto session = std::make_shared<CCoreFoundationWebsocketSession>(running.hub);
        session->SetSettings(settings);
        session->AddDataObserver(&recorder);
        session->AddStateObserver(&recorder);
        // This copy keeps the session alive until teardown, even when the test drops the returned
        // pointer.
        sessions.push_back(session);
        return session;
    }
    // The callable captures its arguments by reference, which relies on OnLoop returning only
    // after the callable has run. The other helpers and tests that read results right after OnLoop
    // depend on the same rule.
    void Open(const std::shared_ptr<CCoreFoundationWebsocketSession>& session, const std::string& url,
              const HTTPHeaderMap& headers = {})
    {
        running.OnLoop([&] { session->TryProvideCredentialsAndOpen(CEndpointInfo(url), headers); });
    }
    void SendText(const std::shared_ptr<CCoreFoundationWebsocketSession>& session, const std::string& text,
                  MessageSendCompleteFunction completion = nullptr)
    {
        running.OnLoop([&] { session->Send(text.data(), text.size(), completion); });
    }
    // ASSERT_TRUE leaves only the function it stands in and needs a void return type, hence the
    // form of this helper. After a failed start the calling test is marked failed but goes on to
    // its next statement.
    void StartPeer(CWebSocketPeer& peer, const CWebSocketPeerOptions& options)
    {
        ASSERT_TRUE(peer.Start(options)) << peer.PeerLog();
    }

    // Declared before the hub: members are built in order and destroyed in reverse, so the sink is
    // there before the hub starts and goes after the hub has ended.
    test::CCapturingLogSink sink{3};
    test::CRunningHub running;
    // Destroyed before the hub, being declared after it, so no session may still hold it as an
    // observer once the destructor's body is done.
    CSessionRecorder recorder;
    std::vector<std::shared_ptr<CCoreFoundationWebsocketSession>> sessions;
};

// Covers text and binary, small and large, whole and fragmented messages on one connection. Short
// texts are recorded in full and long ones as a length and the repeated byte: 100 * 1024 becomes
// "102400 bytes of t" and 70 * 1024 becomes "71680 bytes of \x7f".
TEST_F(CoreFoundationWebsocketSessionTest, MessagesOfBothKindsAndAnySizeGoBothWays)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto session = MakeSession();
    session->SetCookieStore(CreateHTTPCookieStore(1));
    std::vector<CHTTPCookie> cookies = CHTTPCookie::ParseHeader(CEndpointInfo(peer.Url("/")), "session=abc123");
    // Fatal on purpose, since cookies[0] is read next.
    ASSERT_THAT(cookies, SizeIs(1));
    session->GetCookieStore()->Set(CEndpointInfo(peer.Url("/")), cookies[0]);

    Open(session, peer.Url("/notify"));
    // WaitFor takes the total number of events recorded, not the number of new ones. The
    // connection is event 1, and the five messages below bring the total to 6.
    ASSERT_TRUE(recorder.WaitFor(1));
    std::vector<CChannelError> completions;
    const std::string big(100 * 1024, 't');
    const std::vector<std::uint8_t> binary(70 * 1024, 0x7f);
    SendText(session, "hello", [&](const CChannelError& error) { completions.push_back(error); });
    running.OnLoop([&] { session->Send(binary.data(), binary.size(), nullptr); });
    SendText(session, big);
    // Text the peer recognises as a command is carried out instead of echoed. This one brings a
    // fragmented message, which must show up as a single text of 1000 bytes rather than as pieces.
    SendText(session, "fragment:5:1000");
    SendText(session, "big:70000:binary");
    ASSERT_TRUE(recorder.WaitFor(6)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(),
                ElementsAre("connected", "text hello", "data 71680 bytes of \x7f", "text 102400 bytes of t",
                            "text 1000 bytes of f", "data 70000 bytes of \x01"));
    // WaitFor counts observer events, and a send's completion is not one. Settling first lets
    // pending completions run before the unlocked vector is read here.
    running.Settle();
    ASSERT_THAT(completions, SizeIs(1));
    EXPECT_EQ(completions[0].GetType(), CChannelError::eNO_ERROR);

    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(1));
    EXPECT_THAT(requests[0], HasSubstr("\"path\": \"/notify\""));
    EXPECT_THAT(requests[0], HasSubstr("\"cookie\": \"session=abc123\""));
    // The upgrade request offers no extension, such as compression.
    EXPECT_THAT(requests[0], HasSubstr("\"extensions\": null"));

    running.OnLoop([&] { session->Close(); });
    ASSERT_TRUE(recorder.WaitFor(7));
    EXPECT_EQ(recorder.Events().back(), "closed");
}

// Sends made while the connection is still writing a large message wait for it and
// go out in one batch; the echoes and the peer's close come back in the same order.
TEST_F(CoreFoundationWebsocketSessionTest, SendsQueuedBehindALargeWriteKeepTheirOrder)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    constexpr int kSmall = 40;
    std::vector<std::string> expected{"connected", "text 524288 bytes of x"};
    // Queues everything within a single call on the core thread, so the small sends pile up behind
    // the 512 KiB one instead of going out one at a time as the loop comes round.
    running.OnLoop([&] {
        const std::string large(512 * 1024, 'x');
        session->Send(large.data(), large.size(), nullptr);
        for (int i = 0; i < kSmall; ++i) {
            const std::string text = "m" + std::to_string(i);
            // The text dies at the end of each pass while the large write may still be going on,
            // so this relies on Send having taken the bytes before it returns.
            session->Send(text.data(), text.size(), nullptr);
        }
        // An ordinary text message to the session, but an order to the peer to close with code
        // 4000 and this reason. Sent last, it must also be carried out last.
        const std::string close = "close:4000:last";
        session->Send(close.data(), close.size(), nullptr);
    });
    for (int i = 0; i < kSmall; ++i) {
        expected.push_back("text m" + std::to_string(i));
    }
    // Code 4000 is no normal ending, so it is reported as an error carrying the peer's reason. The
    // list then has 43 entries: the connection, the large echo, 40 small echoes and this.
    expected.push_back("error eUNKNOWN: last");
    ASSERT_TRUE(recorder.WaitFor(expected.size())) << ::testing::PrintToString(recorder.Events());
    EXPECT_EQ(recorder.Events(), expected);
}

// Echoes that arrive while the core thread is busy wait there together with the
// peer's close behind them; they reach the observers in order, with their kinds,
// before the close.
TEST_F(CoreFoundationWebsocketSessionTest, MessagesReceivedWhileTheCoreThreadIsBusyComeInOrderBeforeTheClose)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    constexpr int kMessages = 30;
    std::vector<std::string> expected{"connected"};
    // Occupies the core thread for the whole exchange: nothing received can be delivered until
    // this call returns, so the echoes and the close have to wait together.
    running.OnLoop([&] {
        for (int i = 0; i < kMessages; ++i) {
            // Every third message is binary: t0, t1, b2, t3, t4, b5 and so on, which gives 20
            // texts and 10 binaries. Mixing them shows that each waiting message keeps its own
            // kind.
            const std::string text = (i % 3 == 2 ? "b" : "t") + std::to_string(i);
            if (i % 3 == 2) {
                const std::vector<std::uint8_t> binary(text.begin(), text.end());
                session->Send(binary.data(), binary.size(), nullptr);
                expected.push_back("data " + text);
            } else {
                session->Send(text.data(), text.size(), nullptr);
                expected.push_back("text " + text);
            }
        }
        const std::string close = "close:4000:behind";
        session->Send(close.data(), close.size(), nullptr);
        // Everything comes back before this thread looks again: the peer's close was answered.
        const auto limit = std::chrono::steady_clock::now() + kWait;
        // The peer logs the finished close, which proves that the connection's side went on
        // reading and answering while this thread was held.
        while (peer.PeerLog().find("closed 4000") == std::string::npos && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    expected.push_back("error eUNKNOWN: behind");
    ASSERT_TRUE(recorder.WaitFor(expected.size())) << ::testing::PrintToString(recorder.Events());
    EXPECT_EQ(recorder.Events(), expected);
}

// While the core thread is busy, at most a batch of received messages waits for it: the next
// one is read only once the core thread has taken the batch. Nothing is lost or reordered.
TEST_F(CoreFoundationWebsocketSessionTest, ABusyCoreThreadStopsTheReadingAtTheBound)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    // Must stay well above kMaxWaitingMessages, or the queue would never reach its bound and the
    // check below could not hold.
    constexpr int kMessages = 1000;
    std::size_t waiting = 0;
    running.OnLoop([&] {
        const std::string flood = "flood:" + std::to_string(kMessages) + ":10";
        session->Send(flood.data(), flood.size(), nullptr);
        const auto limit = std::chrono::steady_clock::now() + kWait;
        // First waits for the queue to fill up to the bound. The pause that follows is what shows
        // that it stops there, because the core thread takes nothing out while it is held in this
        // call.
        while (session->WaitingReceivedCount() < CCoreFoundationWebsocketSession::kMaxWaitingMessages &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Time for the peer's further messages to arrive, were they read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waiting = session->WaitingReceivedCount();
    });
    EXPECT_EQ(waiting, CCoreFoundationWebsocketSession::kMaxWaitingMessages);
    // The connection plus 1000 messages, 1001 events in all: once the core thread is free, reading
    // goes on until the whole flood is through.
    ASSERT_TRUE(recorder.WaitFor(1 + kMessages)) << recorder.Events().size();
    const auto events = recorder.Events();
    for (int i = 0; i < kMessages; ++i) {
        // Message 7, for example, must be recorded as "text 7:xxxxxxxxxx". A fatal check stops at
        // the first one lost or out of place, where a non-fatal one could report hundreds of later
        // mismatches.
        ASSERT_EQ(events[1 + i], "text " + std::to_string(i) + ":" + std::string(10, 'x')) << i;
    }
}

// A close code no endpoint may send (5000 and above among them) fails the connection with
// 1002 instead of being echoed.
TEST_F(CoreFoundationWebsocketSessionTest, ACloseCodeOutOfRangeIsAnsweredWith1002)
{
    // Both codes lie above the range, 65535 being the largest that fits the two bytes of a close
    // frame.
    for (const int code : {5000, 65535}) {
        CWebSocketPeer peer;
        StartPeer(peer, Mode(("raw-close-" + std::to_string(code)).c_str()));
        const auto session = MakeSession();
        // The recorder is shared by the sessions of both passes, so positions are taken from here:
        // with two events per pass, the first starts at 0 and the second at 2.
        const std::size_t before = recorder.Events().size();
        Open(session, peer.Url("/"));
        ASSERT_TRUE(recorder.WaitFor(before + 2)) << ::testing::PrintToString(recorder.Events());
        EXPECT_EQ(recorder.Events()[before + 1],
                  "error eUNSUPORTED_PROTOCOL: Invalid close code " + std::to_string(code));
        const auto limit = std::chrono::steady_clock::now() + kWait;
        bool answered = false;
        // The error can be reported before the peer has read and recorded the answer, so the
        // peer's lines are polled.
        while (!answered && std::chrono::steady_clock::now() < limit) {
            for (const std::string& line : peer.Requests()) {
                // Any recorded answer ends the wait, whatever its code. The exact line is compared
                // afterwards, so a wrong code fails with the lines printed instead of running into
                // the time limit.
                answered = answered || line.find("\"close_answer\"") != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto lines = peer.Requests();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "{\"close_answer\": 1002}"), lines.end())
            << ::testing::PrintToString(lines);
    }
}

// A close made right behind a batch of sends goes out after them: the peer answers
// it, and the session closes long before the wait for that answer would give up.
TEST_F(CoreFoundationWebsocketSessionTest, ACloseBehindABatchOfSendsIsAnswered)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    CWebsocketSessionSettings settings;
    // Far longer than the ten seconds this test waits. If the close got lost, the session would
    // end by this time-out much too late, so "closed" within the limit means that the peer
    // answered.
    settings.handshakeTimeout = std::chrono::seconds(60);
    const auto session = MakeSession(settings);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    running.OnLoop([&] {
        const std::string large(200 * 1024, 'x');
        session->Send(large.data(), large.size(), nullptr);
        for (int i = 0; i < 40; ++i) {
            const std::string text = "m" + std::to_string(i);
            session->Send(text.data(), text.size(), nullptr);
        }
        // Called in the same loop call as the sends, while the 200 KiB message ahead of it may
        // still be being written.
        session->Close();
    });
    const auto closed = [&] {
        const auto events = recorder.Events();
        return std::find(events.begin(), events.end(), "closed") != events.end();
    };
    const auto limit = std::chrono::steady_clock::now() + kWait;
    while (!closed() && std::chrono::steady_clock::now() < limit) {
        // How many echoes are reported before the close is left open, so there is no fixed total
        // to wait for. Each round waits up to 50 ms for one more event and then looks for "closed"
        // again.
        recorder.WaitFor(recorder.Events().size() + 1, std::chrono::milliseconds(50));
    }
    const auto events = recorder.Events();
    ASSERT_TRUE(closed()) << ::testing::PrintToString(events);
    EXPECT_EQ(events.back(), "closed");
    EXPECT_EQ(events.front(), "connected");
}

// The peer sees two requests but the observers see a single "connected": the redirection is
// handled inside the opening. The cookie set by the first answer must already be in the second
// request, though the test sets no cookie store.
TEST_F(CoreFoundationWebsocketSessionTest, ARedirectionIsFollowedWithTheCookiesItSets)
{
    CWebSocketPeer peer;
    StartPeer(peer, Mode("redirect"));
    const auto session = MakeSession();
    Open(session, peer.Url("/start"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    SendText(session, "moved");
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text moved"));
    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_THAT(requests[0], HasSubstr("\"path\": \"/start\""));
    EXPECT_THAT(requests[1], HasSubstr("\"path\": \"/target\""));
    EXPECT_THAT(requests[1], HasSubstr("\"cookie\": \"hop=1\""));
}

TEST_F(CoreFoundationWebsocketSessionTest, TheLastReferenceMayGoWhileAMessageArrives)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    // The outcome depends on timing, so twenty rounds give the reply a chance to arrive at
    // different moments of the session's end.
    for (int i = 0; i < 20; ++i) {
        CSessionRecorder opened;
        // Made directly rather than by MakeSession, which would keep a second reference; here the
        // local pointer must be the only owner the test has.
        auto session = std::make_shared<CCoreFoundationWebsocketSession>(running.hub);
        running.OnLoop([&] {
            session->AddStateObserver(&opened);
            session->Open(CEndpointInfo(peer.Url("/")), {});
        });
        ASSERT_TRUE(opened.WaitFor(1));
        // The echo arrives while (or after) the only owner lets go on the core thread.
        running.OnLoop([&] {
            // The recorder belongs to this pass and dies with it, so it must be detached before
            // the session is let go.
            session->RemoveStateObserver(&opened);
            const std::string text = "big:300000:text";
            session->Send(text.data(), text.size(), nullptr);
            // Drops the owner on the core thread right after a 300000-byte reply was asked for.
            // There is no event to compare: the test passes if nothing breaks and the destructor
            // finds no live connection.
            session.reset();
        });
    }
    // Lets calls still queued for the dropped sessions run while the peer and the hub exist.
    running.Settle();
}

// A message received on the core thread reaches the observers within the call unless
// a call waits there already (of the session or another), which it then follows.
TEST_F(CoreFoundationWebsocketSessionTest, AMessageOnTheCoreThreadGoesAtOnceUnlessACallWaitsThere)
{
    struct Case {
        const char* name;
        bool connectedFirst;  // a report posted before the message
        bool otherCallFirst;  // a call of someone else posted before the message
        std::vector<std::string> withinTheCall;
        std::vector<std::string> after;
    };
    // The second list holds what was recorded before the call on the loop ended, the third what is
    // there in the end. They are equal where the message went straight through; otherwise the
    // first is empty.
    const std::vector<Case> cases = {
        {"nothing waits", false, false, {"text a"}, {"text a"}},
        {"a report waits", true, false, {}, {"connected", "text a"}},
        {"another call waits", false, true, {}, {"other call", "text a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.Clear();
        auto session = MakeSession();
        std::vector<std::string> withinTheCall;
        running.OnLoop([&] {
            if (c.connectedFirst) {
                session->PostConnected();
            }
            if (c.otherCallFirst) {
                // Mark writes into the same list as the session's events, which makes the order
                // between a foreign call and the message comparable.
                running.hub->PostEventLoopMethod([&] { recorder.Mark("other call"); });
            }
            // Hands the message in as the connection would, without opening anything, so no
            // network timing takes part. Run at once behind a waiting report, it would put "text
            // a" before "connected".
            EXPECT_TRUE(session->PostReceived({platform::websocket::CWebSocketMessage::eType::eTEXT, "a", {}}, nullptr));
            // Taken while the loop is still inside this call, so queued calls cannot have run yet
            // and the list holds just what was delivered directly.
            withinTheCall = recorder.Events();
        });
        EXPECT_EQ(withinTheCall, c.withinTheCall);
        ASSERT_TRUE(recorder.WaitFor(c.after.size()));
        // WaitFor is satisfied by enough events; settling afterwards also brings out one too many.
        running.Settle();
        EXPECT_EQ(recorder.Events(), c.after);
    }
}

// Calls Open directly with an empty endpoint. The refusal comes as an error event ending in the
// endpoint's empty text, and the static count shows that no connection was started for it.
TEST_F(CoreFoundationWebsocketSessionTest, AnEndpointWithoutHostOrPortCreatesNoTask)
{
    const auto session = MakeSession();
    running.OnLoop([&] { session->Open(CEndpointInfo(), {}); });
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_THAT(recorder.Events(), ElementsAre("error eINVALID_URL: Invalid endpoint: "));
    EXPECT_EQ(platform::websocket::CWebSocketSession::LiveSessions(), 0u);
}

// ---- Close codes ----

struct CloseCase {
    const char* name;
    const char* command;  // sent to the echo peer, or empty for a raw mode
    const char* mode;
    const char* expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name;
// without it, it would fall back to dumping the struct's bytes.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CoreFoundationWebsocketCloseTest : public CoreFoundationWebsocketSessionTest,
                                         public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CoreFoundationWebsocketCloseTest, APeersCloseBecomesAClosedReportOrAnError)
{
    const CloseCase& c = GetParam();
    CWebSocketPeer peer;
    StartPeer(peer, Mode(c.mode));
    // A peer that never closes its side is cut after the handshake time-out.
    CWebsocketSessionSettings settings;
    settings.handshakeTimeout = std::chrono::milliseconds(500);
    const auto session = MakeSession(settings);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    // With an empty command the peer's mode alone brings the connection to its end, so there is
    // nothing to send.
    if (*c.command != '\0') {
        SendText(session, c.command);
    }
    ASSERT_TRUE(recorder.WaitFor(2)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", c.expected));
}

// Codes 1000 and 1001 count as a normal end: they give "closed" and the peer's reason is not
// reported. Other codes become errors with the reason as text, and a connection cut without a
// close frame has no reason to show. The names go into the test names, which allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CoreFoundationWebsocketCloseTest,
    ::testing::Values(CloseCase{"Normal", "close:1000:bye", "echo", "closed"},
                      CloseCase{"GoingAway", "close:1001:away", "echo", "closed"},
                      CloseCase{"ProtocolError", "close:1002:broken", "echo", "error eUNSUPORTED_PROTOCOL: broken"},
                      CloseCase{"UnsupportedData", "close:1003:what", "echo", "error eUNSUPORTED_METHOD: what"},
                      CloseCase{"Other", "close:4000:custom", "echo", "error eUNKNOWN: custom"},
                      CloseCase{"DroppedWithoutClose", "", "raw-drop", "error eUNKNOWN"},
                      CloseCase{"MessageOverTheCap", "", "raw-huge", "error eUNKNOWN: Message too big"},
                      CloseCase{"BrokenFrameFromAPeerThatStaysSilent", "", "raw-bad", "error eUNKNOWN"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// A notification is a service document: one of 1 MiB comes through, one byte more ends the
// connection before the message is held.
TEST_F(CoreFoundationWebsocketSessionTest, AMessageAboveTheDocumentBoundEndsTheConnection)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    SendText(session, "big:1048576:text");
    ASSERT_TRUE(recorder.WaitFor(2)) << ::testing::PrintToString(recorder.Events());
    // The size is 1048576 + 1. The third event is the error itself, with no text event for the
    // large message before it.
    SendText(session, "big:1048577:text");
    ASSERT_TRUE(recorder.WaitFor(3)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(),
                ElementsAre("connected", "text 1048576 bytes of b", "error eUNKNOWN: Message too big"));
}

// ---- Keep-alive and closing ----

TEST_F(CoreFoundationWebsocketSessionTest, ASilentPeerIsPingedTwiceThenClosedAsTimedOut)
{
    CWebSocketPeer peer;
    StartPeer(peer, Mode("raw-silent"));
    CWebsocketSessionSettings settings;
    // With 100 ms the expected course is: ping at about 100 ms; at 200 ms the first pong is
    // overdue, which is logged once, and the second ping goes out; at 300 ms the second is overdue
    // too and the session closes.
    settings.pingIntervalMs = 100;
    settings.handshakeTimeout = std::chrono::milliseconds(500);
    const auto session = MakeSession(settings);
    // Taken before the opening, so the time to connect only adds to the measured span and cannot
    // break the lower bound of 300 ms.
    const auto started = std::chrono::steady_clock::now();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(2)) << ::testing::PrintToString(recorder.Events());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "error eCONNECTION_TIMEOUT: No pong response"));
    EXPECT_THAT(sink.Matching("One pong is missing."), SizeIs(1));
    // Three intervals, then the close the peer never answers is cut.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    // About 800 ms are expected, three intervals plus the handshake time-out of 500 ms; the rest
    // is room for a slow machine.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // The second missed pong closes: two pings went out before the close, not three.
    const auto limit = std::chrono::steady_clock::now() + kWait;
    // The peer's log may lag behind the session's report, so it is polled until the close frame
    // shows.
    while (peer.PeerLog().find("frame close") == std::string::npos && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string frames = peer.PeerLog();
    // Without a close frame in the log the loop below would count every ping instead of those
    // before the close.
    ASSERT_NE(frames.find("frame close"), std::string::npos) << frames;
    std::size_t pings = 0;
    // Walks from ping to ping by position and stops at the first one behind the close. When no
    // ping is left, find returns npos, the largest value, which ends the loop as well.
    for (std::size_t at = frames.find("frame ping"); at < frames.find("frame close");
         at = frames.find("frame ping", at + 1)) {
        ++pings;
    }
    EXPECT_EQ(pings, 2u) << frames;
}

// The close was asked for on this side, so even when it is cut after 300 ms without an answer the
// report is "closed" and not a time-out error. The three-second wait leaves ample room for that.
TEST_F(CoreFoundationWebsocketSessionTest, AClosePeerNeverAnswersIsCutAfterTheHandshakeTimeout)
{
    CWebSocketPeer peer;
    StartPeer(peer, Mode("raw-silent"));
    CWebsocketSessionSettings settings;
    settings.handshakeTimeout = std::chrono::milliseconds(300);
    const auto session = MakeSession(settings);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    running.OnLoop([&] { session->Close(); });
    ASSERT_TRUE(recorder.WaitFor(2, std::chrono::seconds(3)));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "closed"));
}

// ---- Authentication ----

class CoreFoundationWebsocketAuthTest : public CoreFoundationWebsocketSessionTest {
protected:
    // The switch is static and outlives the test, so TearDown puts it back to false. It is needed
    // here because these peers are started without TLS and the credentials go out in a Basic
    // value.
    void SetUp() override
    {
        CoreFoundationWebsocketSessionTest::SetUp();
        CWWWAuthenticateTool::SetAllowClearCredentialsOverPlainConnections(true);
    }
    void TearDown() override { CWWWAuthenticateTool::SetAllowClearCredentialsOverPlainConnections(false); }

    // Answers each request at once with the same user and password. It takes part only in tests
    // that give it to their session.
    std::shared_ptr<test::CFakeCredentialProvider> provider = std::make_shared<test::CFakeCredentialProvider>(
        test::CFakeCredentialProvider::Mode::AtOnce, test::CTestCredential::WithPassword("user", "secret"));
};

// The refusal is not reported to the observers: the session asks the provider once, opens a second
// time with X-Authorization, and only that opening becomes "connected". The attempt count is back
// at 0 afterwards, so a later opening starts fresh.
TEST_F(CoreFoundationWebsocketAuthTest, A401IsAnsweredWithCredentialsOnANewOpening)
{
    CWebSocketPeer peer;
    StartPeer(peer, AuthExpecting("Basic dXNlcjpzZWNyZXQ="));
    const auto session = MakeSession();
    session->SetCredentialProvider(provider);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    SendText(session, "after auth");
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text after auth"));
    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_THAT(requests[0], HasSubstr("\"x_authorization\": null"));
    EXPECT_THAT(requests[1], HasSubstr("\"x_authorization\": \"Basic dXNlcjpzZWNyZXQ=\""));
    EXPECT_THAT(provider->Requests(), SizeIs(1));
    EXPECT_EQ(session->AuthenticationAttempts(), 0);
    EXPECT_THAT(sink.Matching("Credentials successfully received."), SizeIs(1));
}

// A provider that never answers: each wait ends at its time-out, said as such, and the
// openings without credentials end as refused.
TEST_F(CoreFoundationWebsocketAuthTest, ACredentialWaitThatTimesOutSaysSo)
{
    CWebSocketPeer peer;
    StartPeer(peer, AuthExpecting("never"));
    CWebsocketSessionSettings settings;
    settings.credentialWaitTimeout = std::chrono::milliseconds(50);
    const auto session = MakeSession(settings);
    const auto silent = std::make_shared<test::CFakeCredentialProvider>(test::CFakeCredentialProvider::Mode::Hold);
    session->SetCredentialProvider(silent);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(), ElementsAre("error eINVALID_CREDENTIALS: Credentials were not accepted"));
    // One such line per request to the provider means that every wait ended by its time-out and
    // none in another way. The number of openings itself is left open.
    EXPECT_THAT(sink.Matching("No credentials came in time; opening without them."), SizeIs(silent->Requests().size()));
    // Keeps the comparison above from being met by zero lines and zero requests.
    EXPECT_THAT(silent->Requests(), Not(IsEmpty()));
    EXPECT_THAT(sink.Matching("Credentials successfully received."), IsEmpty());
}

// Traced through: opening 1 is refused and request 1 made; openings 2 and 3 carry credentials, are
// refused and lead to requests 2 and 3; opening 4 is refused and ends in the error. That makes
// four openings but three requests.
TEST_F(CoreFoundationWebsocketAuthTest, AFourth401StartsNoFurtherCredentialRequest)
{
    CWebSocketPeer peer;
    StartPeer(peer, AuthExpecting("never"));
    const auto session = MakeSession();
    session->SetCredentialProvider(provider);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(), ElementsAre("error eINVALID_CREDENTIALS: Credentials were not accepted"));
    EXPECT_THAT(peer.Requests(), SizeIs(4));
    EXPECT_THAT(provider->Requests(), SizeIs(3));
    // Each opening asks anew; once an X-Authorization was sent, as a failed attempt.
    EXPECT_EQ(provider->Requests()[0]->GetFailureCount(), 0);
    EXPECT_EQ(provider->Requests()[1]->GetFailureCount(), 1);
    EXPECT_EQ(provider->Requests()[2]->GetFailureCount(), 1);
}

// The text differs from the one for refused credentials, so a host can tell a provider that was
// not set from credentials that were turned down.
TEST_F(CoreFoundationWebsocketAuthTest, WithoutAProviderA401IsAnInvalidCredentialsError)
{
    CWebSocketPeer peer;
    StartPeer(peer, AuthExpecting("never"));
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    running.Settle();  // whatever else was on its way has come
    EXPECT_THAT(recorder.Events(),
                ElementsAre("error eINVALID_CREDENTIALS: Credential provider not set for this session"));
}

// Suspend reports "closed", and Resume opens the same endpoint without being given it again. The
// headers passed to the first opening belong to that opening alone, so the second request must go
// without the Authorization value.
TEST_F(CoreFoundationWebsocketAuthTest, ResumeOpensAgainWithoutTheHeadersOfTheFirstOpening)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto session = MakeSession();
    Open(session, peer.Url("/"), {{"Authorization", "Bearer first"}});
    ASSERT_TRUE(recorder.WaitFor(1));
    running.OnLoop([&] { session->Suspend(); });
    // Resume is called only after the close was reported, which keeps the order of the three
    // events fixed.
    ASSERT_TRUE(recorder.WaitFor(2));
    running.OnLoop([&] { session->Resume(); });
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "closed", "connected"));
    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_THAT(requests[0], HasSubstr("\"authorization\": \"Bearer first\""));
    EXPECT_THAT(requests[1], HasSubstr("\"authorization\": null"));
}

// ---- TLS ----

class CoreFoundationWebsocketTlsTest : public CoreFoundationWebsocketSessionTest {
protected:
    // Passes the proxy arguments on, so that the proxy tests can reuse the certificates made here.
    explicit CoreFoundationWebsocketTlsTest(std::uint32_t proxyMode = 0,
                                            const std::shared_ptr<ICredentialProvider>& proxyProvider = nullptr)
        : CoreFoundationWebsocketSessionTest(proxyMode, proxyProvider)
    {
    }

    // The base puts in a certificate manager without an authority. A test that wants its server
    // accepted replaces it through Manager before opening.
    void SetUp() override
    {
        CoreFoundationWebsocketSessionTest::SetUp();
        KIT_REQUIRE_PROGRAM(test::kOpensslPath);
        ASSERT_TRUE(pki.Make());
    }
    // Several tests drop the returned pointer and call this for its effect on the hub: servers are
    // then judged by the named authority.
    std::shared_ptr<test::CTestCertificateManager> Manager(const std::string& authority)
    {
        return pki.Manager(running.hub, authority);
    }
    CWebSocketPeerOptions Secure(const std::string& mode, bool askForClient = false)
    {
        return pki.Secure(mode, askForClient);
    }

    test::CWebsocketTestPki pki;
};

TEST_F(CoreFoundationWebsocketTlsTest, ATrustedServerOpensAndEchoes)
{
    CWebSocketPeer peer;
    StartPeer(peer, Secure("echo"));
    const auto manager = Manager("ca");
    const auto session = MakeSession();
    Open(session, peer.Url("/secure"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    SendText(session, "over tls");
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text over tls"));
    // One connection asks the manager for one verdict, so the server's certificate is not judged
    // twice.
    EXPECT_EQ(manager->Validations(), 1);
}

// The server's certificate comes from one authority while the client knows another. An empty
// request list shows that the connection ended during the TLS handshake, before path, headers or
// cookies were sent.
TEST_F(CoreFoundationWebsocketTlsTest, AnUntrustedServerIsRefusedBeforeTheUpgradeRequest)
{
    CWebSocketPeer peer;
    StartPeer(peer, Secure("raw-silent"));
    Manager("other-ca");
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    running.Settle();  // whatever else was on its way has come
    const auto events = recorder.Events();
    ASSERT_THAT(events, SizeIs(1));
    // The two parts are checked apart, so whatever stands between them in the message does not
    // matter.
    EXPECT_THAT(events[0], HasSubstr("error eINVALID_CERTIFICATE: "));
    EXPECT_THAT(events[0], HasSubstr("Invalid certificate trust."));
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

TEST_F(CoreFoundationWebsocketTlsTest, WithoutACertificateManagerNothingIsTrusted)
{
    CWebSocketPeer peer;
    StartPeer(peer, Secure("raw-silent"));
    // Takes away the manager SetUp installed. A hub without one must lead to a refusal and not to
    // an unchecked connection.
    running.hub->SetCertificateManager(nullptr);
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_THAT(recorder.Events(), ElementsAre("error eINVALID_CERTIFICATE: Certificate manager is NULL"));
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

TEST_F(CoreFoundationWebsocketTlsTest, AServerThatAsksForAClientCertificateGetsTheManagersIdentity)
{
    CWebSocketPeer peer;
    StartPeer(peer, Secure("raw-silent", true));
    const auto manager = Manager("ca");
    // The identity must be set before the opening, since the server asks for it during the
    // handshake.
    ASSERT_TRUE(pki.SetClientIdentity(*manager));
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(), ElementsAre("connected"));
    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(1));
    // The peer's view: the certificate really reached it and the name in it is "client".
    EXPECT_THAT(requests[0], HasSubstr("\"client_certificate\": \"client\""));
    EXPECT_THAT(sink.Matching("Using client certificate: "), SizeIs(1));
}

// The server itself is trusted here, so the error names the client's identity and not the server's
// certificate. As the handshake does not finish, no upgrade request is sent.
TEST_F(CoreFoundationWebsocketTlsTest, WithoutAnIdentityTheClientCertificateIsMissing)
{
    CWebSocketPeer peer;
    StartPeer(peer, Secure("raw-silent", true));
    Manager("ca");
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    running.Settle();  // whatever else was on its way has come
    EXPECT_THAT(recorder.Events(), ElementsAre("error eIDENTITY_NO_CERTIFICATE: Client identity is not available"));
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

// ---- Through the system's proxy ----

// The system's proxy settings for the test's life; installed before the sessions
// are made, as each takes its proxy use when made.
class CScopedProxySettings {
public:
    ~CScopedProxySettings() { platform::proxy::SetSystemProxySettingsSource({}); }
    void Use(const platform::proxy::CSystemProxySettings& settings)
    {
        // The settings are captured by value because the source is asked later, when the caller's
        // local object, such as the one in UseHttpProxy, is gone.
        platform::proxy::SetSystemProxySettingsSource([settings] { return settings; });
    }
    void UseHttpProxy(std::uint16_t port)
    {
        platform::proxy::CSystemProxySettings settings;
        settings.http = platform::proxy::CProxyServer{"127.0.0.1", port};
        // The same proxy is named for both kinds, so a test can run ws and wss with one setting.
        settings.https = settings.http;
        Use(settings);
    }
};

// Proxy mode 1 turns on the use of the system's proxies. The provider goes to the hub through the
// base classes, and a copy is kept under its own type so that tests can look at its requests; by
// default there is none.
class CoreFoundationWebsocketProxyTest : public CoreFoundationWebsocketTlsTest {
protected:
    explicit CoreFoundationWebsocketProxyTest(
        const std::shared_ptr<test::CFakeCredentialProvider>& proxyProvider = nullptr)
        : CoreFoundationWebsocketTlsTest(1, proxyProvider), proxyCredentials(proxyProvider)
    {
    }

    void SetUp() override
    {
        CoreFoundationWebsocketTlsTest::SetUp();
        KIT_REQUIRE_PROGRAM(test::CTinyproxyPeer::kProgram);
    }

    // Opens a session to the peer and waits for its first event, the host answering
    // credential requests meanwhile.
    std::shared_ptr<CCoreFoundationWebsocketSession> OpenAnswering(CWebSocketPeer& peer)
    {
        const auto session = MakeSession();
        session->SetCredentialProvider(serverCredentials);
        Open(session, peer.Url("/"));
        // Waits in steps of 10 ms, up to 1000 of them, and lets the host work in between; one long
        // wait would leave a credential request unanswered. The loop also ends without an event,
        // so callers must check the recorder.
        for (int i = 0; i < 1000 && !recorder.WaitFor(1, std::chrono::milliseconds(10)); ++i) {
            running.DrainHost();
        }
        return session;
    }

    // Members of this class go before the base destructor takes the sessions down, so the system's
    // source is already reset at that point. Sessions took their proxy use when they were made.
    CScopedProxySettings proxySettings;
    std::shared_ptr<test::CFakeCredentialProvider> proxyCredentials;
    // Has the same user and password as the proxy's, so the values would not tell who was asked.
    // The tests look at this provider's request list instead.
    std::shared_ptr<test::CFakeCredentialProvider> serverCredentials = std::make_shared<test::CFakeCredentialProvider>(
        test::CFakeCredentialProvider::Mode::AtOnce, test::CTestCredential::WithPassword("kit", "secret"));
};

// ws and wss go through a CONNECT tunnel; TLS and the server's trust are checked inside it.
TEST_F(CoreFoundationWebsocketProxyTest, BothSchemesGoThroughATunnelOfTheSystemsProxy)
{
    test::CTinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Start());
    proxySettings.UseHttpProxy(proxy.Port());
    const auto manager = Manager("ca");
    for (const bool secure : {false, true}) {
        // A recorder per pass starts its count at zero, while the fixture's own goes on collecting
        // from both sessions.
        CSessionRecorder events;
        CWebSocketPeer peer;
        StartPeer(peer, secure ? Secure("echo") : CWebSocketPeerOptions{});
        const auto session = MakeSession();
        running.OnLoop([&] {
            session->AddStateObserver(&events);
            session->AddDataObserver(&events);
        });
        Open(session, peer.Url("/tunnelled"));
        ASSERT_TRUE(events.WaitFor(1)) << secure;
        SendText(session, "via proxy");
        ASSERT_TRUE(events.WaitFor(2)) << secure;
        EXPECT_THAT(events.Events(), ElementsAre("connected", "text via proxy")) << secure;
        // The local recorder is removed before it goes out of scope, and before Close, so "closed"
        // does not reach it.
        running.OnLoop([&] {
            session->RemoveStateObserver(&events);
            session->RemoveDataObserver(&events);
            session->Close();
        });
        ASSERT_THAT(peer.Requests(), SizeIs(1));
        // Plain ws is tunnelled too: the proxy's log must show a CONNECT to the peer's port in
        // both passes.
        EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(peer.Port())));
    }
    // Only the wss pass has a certificate to judge.
    EXPECT_EQ(manager->Validations(), 1);
    EXPECT_THAT(sink.Matching("Using proxy server: "), SizeIs(2));
}

// Without a proxy credential provider, a proxy that asks for credentials ends the opening
// with a proxy authentication error, and no credential is asked of the server's provider.
TEST_F(CoreFoundationWebsocketProxyTest, AProxyThatAsksForCredentialsWithoutAProviderEndsTheOpening)
{
    test::CTinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Start("kit", "secret"));
    proxySettings.UseHttpProxy(proxy.Port());
    CWebSocketPeer peer;
    StartPeer(peer, {});
    OpenAnswering(peer);
    running.Settle();  // whatever else was on its way has come
    EXPECT_THAT(recorder.Events(),
                ElementsAre("error ePROXY_AUTHENTICATION_ERROR: Proxy credential provider not set for this session"));
    EXPECT_THAT(serverCredentials->Requests(), IsEmpty());
    // The tunnel was never opened, so the peer saw nothing, and the session did not go round the
    // proxy either.
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

class CoreFoundationWebsocketProxyCredentialsTest : public CoreFoundationWebsocketProxyTest {
protected:
    // Differs from its base only in giving the hub a provider whose credentials match those the
    // proxy is started with.
    CoreFoundationWebsocketProxyCredentialsTest()
        : CoreFoundationWebsocketProxyTest(std::make_shared<test::CFakeCredentialProvider>(
              test::CFakeCredentialProvider::Mode::AtOnce, test::CTestCredential::WithPassword("kit", "secret")))
    {
    }
};

// A proxy's demand is answered through the proxy credential provider; the credentials go to the
// proxy alone, and both schemes open through the tunnel.
TEST_F(CoreFoundationWebsocketProxyCredentialsTest, AProxyThatAsksForCredentialsGetsTheProxyProvidersCredentials)
{
    test::CTinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Start("kit", "secret"));
    proxySettings.UseHttpProxy(proxy.Port());
    Manager("ca");
    for (const bool secure : {false, true}) {
        CSessionRecorder events;
        CWebSocketPeer peer;
        StartPeer(peer, secure ? Secure("echo") : CWebSocketPeerOptions{});
        const auto session = OpenAnswering(peer);
        ASSERT_THAT(recorder.Events(), ElementsAre("connected")) << secure;
        SendText(session, "via proxy");
        ASSERT_TRUE(recorder.WaitFor(2)) << secure;
        EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text via proxy")) << secure;
        ASSERT_THAT(peer.Requests(), SizeIs(1));
        // The demand was settled with the proxy when the tunnel was set up; the request inside the
        // tunnel must not pass it on to the server.
        EXPECT_THAT(peer.Requests()[0], Not(HasSubstr("Proxy-Authorization"))) << secure;
        // Detached before Close: a late "closed" arriving after Clear would be taken for the first
        // event of the next pass.
        running.OnLoop([&] {
            session->RemoveStateObserver(&recorder);
            session->RemoveDataObserver(&recorder);
            session->Close();
        });
        recorder.Clear();
    }
    EXPECT_THAT(serverCredentials->Requests(), IsEmpty());
    // One request for each of the two openings, so the second session asks again.
    EXPECT_THAT(proxyCredentials->Requests(), SizeIs(2));
    EXPECT_THAT(sink.Matching("Create challenge to fetch credentials for proxy authentication."), SizeIs(2));
}

// ws and wss through a SOCKS proxy.
TEST_F(CoreFoundationWebsocketProxyTest, BothSchemesGoThroughASocksProxy)
{
    KIT_REQUIRE_PROGRAM(test::CMicrosocksPeer::kProgram);
    test::CMicrosocksPeer proxy;
    ASSERT_TRUE(proxy.Start());
    platform::proxy::CSystemProxySettings settings;
    // The HTTP and HTTPS entries stay unset, which leaves SOCKS as the one way offered.
    settings.socks = platform::proxy::CProxyServer{"127.0.0.1", proxy.Port()};
    proxySettings.Use(settings);
    const auto manager = Manager("ca");
    for (const bool secure : {false, true}) {
        CWebSocketPeer peer;
        StartPeer(peer, secure ? Secure("echo") : CWebSocketPeerOptions{});
        const auto session = MakeSession();
        Open(session, peer.Url("/socks"));
        ASSERT_TRUE(recorder.WaitFor(1)) << secure << ::testing::PrintToString(recorder.Events());
        SendText(session, "via socks");
        ASSERT_TRUE(recorder.WaitFor(2)) << secure;
        EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text via socks")) << secure;
        running.OnLoop([&] {
            session->RemoveStateObserver(&recorder);
            session->RemoveDataObserver(&recorder);
            session->Close();
        });
        recorder.Clear();
    }
    EXPECT_EQ(manager->Validations(), 1);
}

struct ProxyFailureCase {
    const char* name;
    bool socks;          // the settings name a SOCKS proxy only
    const char* error;   // the one event
};

// Built on the plain session class, so these cases need neither certificates nor a proxy program;
// they only turn proxy use on.
class CoreFoundationWebsocketProxyFailureTest : public CoreFoundationWebsocketSessionTest,
                                                public ::testing::WithParamInterface<ProxyFailureCase> {
protected:
    CoreFoundationWebsocketProxyFailureTest() : CoreFoundationWebsocketSessionTest(1) {}

    CScopedProxySettings proxySettings;
};

TEST_P(CoreFoundationWebsocketProxyFailureTest, AProxyThatCannotCarryTheConnectionIsAProxyError)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    // A port where nothing listens.
    const std::uint16_t port = test::ClosedLoopbackPort();
    platform::proxy::CSystemProxySettings settings;
    if (GetParam().socks) {
        settings.socks = platform::proxy::CProxyServer{"127.0.0.1", port};
    } else {
        // The peer is opened without TLS, so the entry for plain HTTP is enough.
        settings.http = platform::proxy::CProxyServer{"127.0.0.1", port};
    }
    proxySettings.Use(settings);
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_THAT(recorder.Events(), ElementsAre(GetParam().error));
    // The peer is up and could be reached directly, so an empty list shows that a failed proxy
    // does not make the session fall back to a direct connection.
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

// Both kinds of proxy lead to the same event, so the host need not know which was set.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreFoundationWebsocketProxyFailureTest,
    ::testing::Values(
        ProxyFailureCase{"Unreachable", false,
                         "error ePROXY_CONNECTION_ERROR: Could not connect to the proxy server."},
        ProxyFailureCase{"Socks", true, "error ePROXY_CONNECTION_ERROR: Could not connect to the proxy server."}),
    [](const ::testing::TestParamInfo<ProxyFailureCase>& info) { return std::string(info.param.name); });

// ---- Paced sends ----

// Refuses the first question with a delay, then allows everything.
class CPacedStream : public media::CBandwidthSendStream {
public:
    explicit CPacedStream(std::int64_t delayMs) : m_llDelayMs(delayMs) {}
    // With a delay of 200, question 1 gets false and 200 ms, and later questions get true and 0.
    // The count therefore tells how often the session asked.
    bool CanSendBytes(std::uint64_t, std::int32_t, std::int64_t& delayMs) override
    {
        ++questions;
        if (questions == 1) {
            delayMs = m_llDelayMs;
            return false;
        }
        delayMs = 0;
        return true;
    }
    void ReportBytesSent(std::uint64_t bytes, std::int32_t) override { sent += bytes; }
    // Notes the frame numbers in order and checks the amount asked for on every call.
    bool ReserveFrameBandwidth(std::uint32_t frame, std::uint64_t, std::int32_t reservation) override
    {
        reservations.push_back(frame);
        EXPECT_EQ(reservation, 400);
        return true;
    }

    // The two counters are atomic because the session updates them while the test reads from its
    // own thread. The vector below has no such protection, so it is read after the loop has
    // settled.
    std::atomic<int> questions{0};
    std::atomic<std::uint64_t> sent{0};
    std::vector<std::uint32_t> reservations;

private:
    const std::int64_t m_llDelayMs;
};

TEST_F(CoreFoundationWebsocketSessionTest, APacedSendWaitsForItsTimer)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    const auto stream = std::make_shared<CPacedStream>(200);
    const auto session = MakeSession();
    session->SetBandwidthSendStream(stream);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    std::vector<CChannelError> completions;
    // Taken before the send is handed over, so the measured time covers the whole delay.
    const auto sentAt = std::chrono::steady_clock::now();
    SendText(session, "paced", [&](const CChannelError& error) { completions.push_back(error); });
    ASSERT_TRUE(recorder.WaitFor(2));
    // The core loop's timers count whole milliseconds from the one the timer was set in.
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, std::chrono::milliseconds(199));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text paced"));
    running.Settle();
    ASSERT_THAT(completions, SizeIs(1));
    EXPECT_EQ(completions[0].GetType(), CChannelError::eNO_ERROR);
    // One refusal and one question after the timer. A session that kept asking without waiting
    // would give a higher number.
    EXPECT_EQ(stream->questions.load(), 2);
    // The length of "paced": the bytes of the text are reported, without any frame header.
    EXPECT_EQ(stream->sent.load(), 5u);
    // Two questions but a single reservation, for frame 1: asking again does not reserve again.
    EXPECT_THAT(stream->reservations, ElementsAre(1u));
}

TEST_F(CoreFoundationWebsocketSessionTest, APacedSendFailsAsNotConnectedWhenTheSessionClosesFirst)
{
    CWebSocketPeer peer;
    StartPeer(peer, {});
    // A minute's delay cannot run out within this test, so nothing but the close can end the held
    // send.
    const auto stream = std::make_shared<CPacedStream>(60000);
    const auto session = MakeSession();
    session->SetBandwidthSendStream(stream);
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    std::vector<CChannelError> completions;
    SendText(session, "held", [&](const CChannelError& error) { completions.push_back(error); });
    // The message is still waiting for its timer here. It has to be given up, not sent late or
    // forgotten without calling its completion.
    running.OnLoop([&] { session->Close(); });
    // Three events: the connection, the error for the held send, then "closed". The send is
    // settled before the session reports its end.
    ASSERT_TRUE(recorder.WaitFor(3)) << ::testing::PrintToString(recorder.Events());
    running.Settle();
    ASSERT_THAT(completions, SizeIs(1));
    EXPECT_EQ(completions[0].GetType(), CChannelError::eCHANNEL_NOT_CONNECTED);
    EXPECT_EQ(completions[0].GetMessage(), "Websocket session is not connected");
    EXPECT_THAT(recorder.Events(),
                ElementsAre("connected", "error eCHANNEL_NOT_CONNECTED: Websocket session is not connected", "closed"));
    // Bytes are reported when they are sent, so a message that was given up must not count against
    // the bandwidth.
    EXPECT_EQ(stream->sent.load(), 0u);
}

}  // namespace
}  // namespace vantorkit
