/*
 * Drives the session wrapper's keep-alive and close reporting against a socket that runs on
 * in-memory streams. A manual event loop supplies the time, so a minute of 15-second ticks is
 * scripted as a list of actions, while the socket itself works on real queues and has to be waited
 * for. The tests call the wrapper's socket callbacks directly and read the outcome from its
 * counters, the session recorder, the log sink, the power tasks and the socket's ready state. A
 * parameterised fixture reuses the same set-up to check how a close is reported.
 */
#include "base/http/wavecrest/VTWebsocketSessionWrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/wavecrest/WCWebSocket.h"
#include "base/http/wavecrest/WavecrestWebsocketSession.h"
#include "support/CapturingLogSink.h"
#include "support/LoopClockScript.h"
#include "support/ManualEventLoop.h"
#include "support/MemoryStreamPair.h"
#include "support/RecordingPowerManagement.h"
#include "support/WebsocketSessionRecorder.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Real time, as a limit for work on other queues to show up. The scripted times further down are
// milliseconds on the manual loop and do not count against it.
constexpr auto kWait = std::chrono::seconds(10);

// The socket's ready state changes on its work queue.
bool WaitForState(const std::shared_ptr<VTWCWebSocket>& socket, VTWCReadyState state)
{
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (socket->readyState() != state && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    // Read again, so that a state reached just as the time ran out still counts.
    return socket->readyState() == state;
}

// A ping number as the pong payload carries it: the four bytes of the integer in the machine's own
// order.
std::vector<std::uint8_t> Counter(std::int32_t number)
{
    std::vector<std::uint8_t> payload(sizeof(number));
    std::memcpy(payload.data(), &number, sizeof(number));
    return payload;
}

// A socket on memory streams, opened.
std::shared_ptr<VTWCWebSocket> OpenMemorySocket(const std::shared_ptr<test::CMemoryServer>& server,
                                                std::shared_ptr<VTWCWebSocketDelegate>& delegate)
{
    // Shared with the handler, since didOpen may still arrive after this function has given up
    // waiting and its locals are gone.
    struct COpened {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    auto opened = std::make_shared<COpened>();
    // Given back through the reference, so that the caller decides how long the delegate lives;
    // the fixture keeps it beside the socket.
    delegate = std::make_shared<VTWCWebSocketDelegate>();
    delegate->needsStreams = [server](const auto&, auto& input, auto& output, const std::string&, std::uint32_t) {
        test::MakeMemoryStreamPair(server, input, output);
    };
    delegate->didOpen = [opened](const auto&) {
        std::lock_guard<std::mutex> lock(opened->mutex);
        opened->open = true;
        opened->changed.notify_all();
    };
    const auto socket = VTWCWebSocket::initWithURL("ws://memory.test/");
    // With a serial queue for the delegate, didOpen can run while this thread is blocked in the
    // wait below.
    socket->setDelegateDispatchQueue(platform::dispatch::Queue::serial("test delegate"));
    socket->setDelegate(delegate);
    socket->open();
    std::unique_lock<std::mutex> lock(opened->mutex);
    // The predicate also covers an open that came before the wait began. A timeout gives null,
    // which SetUp turns into a failed assertion.
    return opened->changed.wait_for(lock, kWait, [&] { return opened->open; }) ? socket : nullptr;
}

// The wrapper under test is the one the session hands out, joined by hand to that session and to
// an already open socket. The session has reported nothing yet at that point: tests that want
// ticks call webSocketDidOpen themselves.
class WavecrestKeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        facilities->SetPowerManagement(power);
        server->endWhenRead = false;
        socket = OpenMemorySocket(server, socketDelegate);
        ASSERT_TRUE(socket);
        session->AddStateObserver(&recorder);
        wrapper = session->GetDelegate();
        wrapper->setCppThis(session);
        wrapper->setSession(socket);
    }
    void TearDown() override
    {
        // The recorder is declared last and so destroyed first, before the session that was given
        // its address.
        session->RemoveStateObserver(&recorder);
        wrapper->cleanWavecrest();
    }
    void Pong(std::int32_t number) { wrapper->webSocketDidReceivePong(socket, Counter(number)); }

    test::CCapturingLogSink sink{3};
    // Declaration order matters from here: the facilities are built from the loop and the session
    // from the facilities, and members are initialised top to bottom.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<test::CRecordingPowerManagement> power = std::make_shared<test::CRecordingPowerManagement>();
    std::shared_ptr<CWavecrestWebsocketSession> session =
        std::make_shared<CWavecrestWebsocketSession>(facilities, true);
    std::shared_ptr<test::CMemoryServer> server = std::make_shared<test::CMemoryServer>();
    std::shared_ptr<VTWCWebSocketDelegate> socketDelegate;
    std::shared_ptr<VTWCWebSocket> socket;
    std::shared_ptr<VTWebsocketSessionWrapper> wrapper;
    test::CWebsocketSessionRecorder recorder;
};

// The peer answers ping 1 only: ping 2 goes out on the next tick, the tick after it says
// that one pong is missing and sends ping 3, the one after that closes with 1001.
TEST_F(WavecrestKeepAliveTest, TwoUnansweredPingsCloseTheSocketOnTheThirdTick)
{
    std::vector<std::int32_t> counters;
    const auto note = [&] { counters.push_back(wrapper->pingCounter()); };
    // Samples at 14999 and 15001 bracket the first tick, so the counter goes from 0 to 1 between
    // them. The ticks at 30000 and 45000 make it 2 and 3, and the one at 60000 closes and puts it
    // back to 0.
    test::RunLoopActions(*loop, {{0, [&] { wrapper->webSocketDidOpen(socket); }},
                                 {14999, note},
                                 {15001, note},
                                 {15002, [&] { Pong(1); }},
                                 {30001, note},
                                 {45001, note},
                                 {60001, note}});
    EXPECT_THAT(counters, ElementsAre(0, 1, 2, 3, 0));
    // Pong 1 had set this to 1; the timeout close clears it together with the ping counter.
    EXPECT_EQ(wrapper->lastPong(), 0);
    EXPECT_TRUE(wrapper->closingBecauseOfPingTimeout());
    EXPECT_THAT(sink.Matching("One pong is missing, nLastPong="),
                ElementsAre(HasSubstr("One pong is missing, nLastPong=1")));
    EXPECT_TRUE(WaitForState(socket, VTWC_CLOSING));
    // The wrapper's own request to close is not reported. A "closed" event takes the socket's
    // close callback, which this script does not call.
    EXPECT_THAT(recorder.Events(), ElementsAre("connected"));
    // A background task per unanswered ping, ended by the pong.
    EXPECT_THAT(power->Tasks(), ElementsAre(VTWebsocketSessionWrapper::kPingBackgroundTaskName,
                                            VTWebsocketSessionWrapper::kPingBackgroundTaskName));
    EXPECT_THAT(power->EndedTasks(), SizeIs(1));
}

// Each message starts the wait afresh, and gaps of 10 s stay below the 15 s tick. Without that,
// ticks at 15 s and 30 s would fall inside the 40 s played here.
TEST_F(WavecrestKeepAliveTest, MessagesEveryTenSecondsKeepThePingsAway)
{
    const auto message = [&] { wrapper->webSocketDidReceiveMessageWithString(socket, "hello"); };
    test::RunLoopActions(*loop, {{0, [&] { wrapper->webSocketDidOpen(socket); }},
                                 {10000, message},
                                 {20000, message},
                                 {30000, message},
                                 {40000, [&] { wrapper->webSocketDidCloseWithCode(socket, 1000, "", true); }}});
    EXPECT_EQ(wrapper->pingCounter(), 0);
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "closed"));
}

TEST_F(WavecrestKeepAliveTest, ATickWhileTheSocketIsNotOpenSendsNothing)
{
    // Not opened, so its state is still short of open when sendPing looks at it.
    const auto connecting = VTWCWebSocket::initWithURL("ws://127.0.0.1:9/");
    wrapper->setSession(connecting);
    wrapper->sendPing();
    EXPECT_EQ(wrapper->pingCounter(), 0);
    wrapper->setSession(socket);
    socket->close();
    // The close takes effect on the work queue; without this wait sendPing could still find the
    // socket open.
    ASSERT_TRUE(WaitForState(socket, VTWC_CLOSING));
    wrapper->sendPing();
    EXPECT_EQ(wrapper->pingCounter(), 0);
}

TEST(VTWebsocketSessionWrapper, PongsSetTheLastNumberAndSayWhenOneWasSkipped)
{
    test::CCapturingLogSink sink{3};
    const auto wrapper = VTWebsocketSessionWrapper::create();
    // Pong 1 directly follows the initial 0, so it is accepted without a log line. The jumps from
    // 1 to 5 and from 5 to 7 are logged, and the last number still moves on to the newer pong.
    wrapper->webSocketDidReceivePong(nullptr, Counter(1));
    wrapper->webSocketDidReceivePong(nullptr, {1, 2, 3});  // not a counter: nothing changes
    EXPECT_EQ(wrapper->lastPong(), 1);
    EXPECT_THAT(sink.Matching("pong was skiped"), IsEmpty());
    wrapper->webSocketDidReceivePong(nullptr, Counter(5));
    wrapper->webSocketDidReceivePong(nullptr, Counter(7));
    EXPECT_EQ(wrapper->lastPong(), 7);
    EXPECT_THAT(sink.Matching("pong was skiped"),
                ElementsAre(HasSubstr("pong was skiped: nLastPong=1 pong=5"),
                            HasSubstr("pong was skiped: nLastPong=5 pong=7")));
}

struct CloseCase {
    const char* name;
    std::int64_t code;
    // Lets the keep-alive time out first, so that the close callback finds
    // closingBecauseOfPingTimeout set.
    bool afterPongTimeout;
    const char* reported;
};

// The base fixture already derives from Test, so just the parameter interface is added.
class WavecrestCloseTest : public WavecrestKeepAliveTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WavecrestCloseTest, ACloseIsReportedByItsCode)
{
    const CloseCase& c = GetParam();
    const auto close = [&] { wrapper->webSocketDidCloseWithCode(socket, c.code, "why", false); };
    if (c.afterPongTimeout) {
        // Three silent ticks close with 1001 first.
        test::RunLoopActions(*loop, {{0, [&] { wrapper->webSocketDidOpen(socket); }}, {60001, close}});
        ASSERT_TRUE(wrapper->closingBecauseOfPingTimeout());
        EXPECT_THAT(recorder.Events(), ElementsAre("connected", c.reported));
    } else {
        test::RunLoopActions(*loop, {{0, close}});
        // No "connected" comes first, because webSocketDidOpen was not called on this path.
        EXPECT_THAT(recorder.Events(), ElementsAre(c.reported));
    }
}

// The code decides, not the clean flag, which is false throughout: 1000 and 0 still count as
// closed. After a pong timeout 1001 is the expected close, while 1006 becomes a connection
// timeout. The reason text shows up in the error events.
INSTANTIATE_TEST_SUITE_P(
    Table, WavecrestCloseTest,
    ::testing::Values(CloseCase{"Normal", 1000, false, "closed"}, CloseCase{"GoingAway", 1001, true, "closed"},
                      CloseCase{"Vanished", 0, false, "closed"},
                      CloseCase{"ProtocolError", 1002, false, "error eUNSUPORTED_PROTOCOL: why"},
                      CloseCase{"UnsupportedData", 1003, false, "error eUNSUPORTED_METHOD: why"},
                      CloseCase{"Other", 4000, false, "error eUNKNOWN: why"},
                      CloseCase{"AbnormalAfterPongTimeout", 1006, true, "error eCONNECTION_TIMEOUT: why"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
