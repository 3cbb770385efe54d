#include "base/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/EventLoopThread.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "base/CoreFoundationEventLoop.h"
#include "support/CapturingLogSink.h"
#include "support/TextLines.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using test::Lines;

using test::CLoopFacilities;
using test::CManualEventLoop;

constexpr std::uint64_t kMs = 1000000;  // ns

class EventLoopTest : public ::testing::Test {
protected:
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLoopFacilities> facilities = std::make_shared<CLoopFacilities>(loop);
};

TEST_F(EventLoopTest, CallsPostedBeforeRunRunInOrderAfterDueTimers)
{
    std::vector<std::string> order;
    CTimer timer(facilities, "Due");
    timer.Configure([&] { order.push_back("timer"); }, 10, false);
    timer.Start();
    loop->AdvanceMs(10);
    for (const char* name : {"first", "second", "third"}) {
        loop->PostMethod([&order, name] { order.push_back(name); });
    }
    loop->Run();
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "first", "second", "third"}));
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(EventLoopTest, TimersDueTogetherFireInIdOrder)
{
    std::vector<int> fired;
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < 4; ++i) {
        timers.push_back(std::make_unique<CTimer>(facilities, "Timer " + std::to_string(i)));
        timers.back()->Configure([&fired, i] { fired.push_back(i); }, 50, false);
    }
    // Started in an order unlike their construction.
    for (int i : {2, 0, 3, 1}) {
        timers[i]->Start();
    }
    loop->Run();
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(EventLoopTest, LateRepeatingTimerCountsFromThePassThatFiredIt)
{
    const std::uint64_t start = loop->GetCurrentTimeMs();
    bool late = true;
    loop->waitHook = [&late](std::uint64_t limit) { return std::exchange(late, false) ? limit + 30 : limit; };
    std::vector<std::uint64_t> firedAt;
    CTimer timer(facilities, "Repeat");
    timer.Configure(
        [&] {
            firedAt.push_back(loop->GetCurrentTimeMs() - start);
            if (firedAt.size() == 3) {
                timer.Stop();
            }
        },
        100, true);
    timer.Start();
    loop->Run();
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{130, 230, 330}));
}

TEST_F(EventLoopTest, TimerRemovedByAnotherDueTimerDoesNotFireInThatPass)
{
    int secondFired = 0;
    CTimer first(facilities, "First");
    CTimer second(facilities, "Second");
    first.Configure([&] { second.Stop(); }, 10, false);
    second.Configure([&] { ++secondFired; }, 10, false);
    first.Start();
    second.Start();
    loop->Run();
    EXPECT_EQ(secondFired, 0);
    EXPECT_FALSE(second.IsRunning());
}

TEST_F(EventLoopTest, TimeoutOfZeroFiresOncePerPassOneMillisecondApart)
{
    const std::uint64_t start = loop->GetCurrentTimeMs();
    std::vector<std::uint64_t> firedAt;
    CTimer timer(facilities, "Zero");
    timer.Configure(
        [&] {
            firedAt.push_back(loop->GetCurrentTimeMs() - start);
            if (firedAt.size() == 3) {
                timer.Stop();
            }
        },
        0, true);
    timer.Start();
    loop->Run();
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(EventLoopTest, LongCallIsReportedOnlyWhenLongestOfItsBatch)
{
    test::CCapturingLogSink sink(1);
    for (std::uint64_t ms : {999, 1500, 1200}) {
        loop->PostMethod([this, ms] { loop->AdvanceNs(ms * kMs); });
    }
    loop->Run();
    const auto reports = sink.Matching("Detected long processing time for event loop callback.");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("CEventLoop[0x"), std::string::npos);
    EXPECT_NE(reports[0].find("::Run() Detected long processing time for event loop callback. Processing time "
                              "(msec) = 1500, signature = "),
              std::string::npos);
    EXPECT_NE(reports[0].find("LongCallIsReportedOnlyWhenLongestOfItsBatch"), std::string::npos) << reports[0];
}

TEST_F(EventLoopTest, MeasurementsBlockAndANewPeriod)
{
    test::CCapturingLogSink sink(3);
    for (int i = 0; i < 3; ++i) {
        loop->PostMethod([this] { loop->AdvanceNs(250 * kMs); });
    }
    loop->AdvanceNs(500 * kMs);  // the first call waits 0.5 s, the others 0.75 s and 1 s

    CTimer oneShot(facilities, "One");
    oneShot.Configure([] {}, 10, false);
    CTimer repeat(facilities, "Repeat");
    repeat.Configure([this] { loop->Stop(); }, 20, true);
    CTimer dropped(facilities, "Dropped");
    dropped.Configure([] {}, 5, false);
    oneShot.Start();
    repeat.Start();
    dropped.Start();
    dropped.Restart();  // moved, not added again
    dropped.Stop();
    dropped.Stop();     // not in the set: nothing changes
    loop->Run();

    std::ostringstream first;
    loop->OnOperatingMeasurementsCollectorGetMeasurements(first);
    EXPECT_EQ(Lines(first.str()), (std::vector<std::string>{
                                      "EL OM: Event Loop Operating Measurements (EL OM)",
                                      "EL OM: Callbacks posted    : Current: 3, Total: 3",
                                      "EL OM: Callbacks processed : Current: 3, Total: 3",
                                      "EL OM: Callbacks removed   : Current: 0, Total: 0",
                                      "EL OM: Callbacks in-queue  : Current: 3, HWM: 3",
                                      "EL OM: QueueTime (sec)     : Avg: 0.75, Max: 1, HWM: 1",
                                      "EL OM: ProcessTime (sec)   : Avg: 0.25, Max: 0.25, HWM: 0.25",
                                      "EL OM: One Shot Timers     : Current: 0, Added: 2, Removed: 2, Expired: 1",
                                      "EL OM: Repeat Timers       : Current: 1, Added: 1, Removed: 0, Expired: 1",
                                      "EL OM: ----------------------------------",
                                  }));
    std::ostringstream timerList;
    timerList << " Timers list (size = 1) [pTimer name timeMS R / O]: [" << static_cast<const void*>(&repeat)
              << " \"Repeat\"  20 R] ";
    const auto debugLines = sink.Matching("::OnOperatingMeasurementsCollectorGetMeasurements()  Timers list");
    ASSERT_EQ(debugLines.size(), 1u);
    EXPECT_TRUE(debugLines[0].ends_with(timerList.str())) << debugLines[0];

    std::ostringstream second;
    loop->OnOperatingMeasurementsCollectorGetMeasurements(second);
    EXPECT_EQ(Lines(second.str()), (std::vector<std::string>{
                                       "EL OM: Event Loop Operating Measurements (EL OM)",
                                       "EL OM: Callbacks posted    : Current: 0, Total: 3",
                                       "EL OM: Callbacks processed : Current: 0, Total: 3",
                                       "EL OM: Callbacks removed   : Current: 0, Total: 0",
                                       "EL OM: Callbacks in-queue  : Current: 0, HWM: 3",
                                       "EL OM: QueueTime (sec)     : Avg: 0, Max: 0, HWM: 1",
                                       "EL OM: ProcessTime (sec)   : Avg: 0, Max: 0, HWM: 0.25",
                                       "EL OM: One Shot Timers     : Current: 0, Added: 0, Removed: 0, Expired: 0",
                                       "EL OM: Repeat Timers       : Current: 1, Added: 0, Removed: 0, Expired: 0",
                                       "EL OM: ----------------------------------",
                                   }));
}

TEST_F(EventLoopTest, PostAfterStopDropsTheCall)
{
    test::CCapturingLogSink sink(1);
    loop->Stop();
    auto token = std::make_shared<int>(0);
    loop->PostMethod([token] { ++*token; });
    EXPECT_EQ(token.use_count(), 1);  // destroyed unrun
    EXPECT_EQ(sink.Matching("::PostMethod() not allowed when Event Loop is stopped").size(), 1u);
    EXPECT_FALSE(loop->HasWork());
}

// Posted calls that never run, kept in place and on the heap: each is destroyed
// unrun with what it holds, whichever way it ends.
struct UnrunCase {
    const char* name;
    // Posts a call holding the token; the fixture's loop never runs.
    void (*post)(CManualEventLoop& loop, CLoopFacilities& facilities, const std::shared_ptr<int>& token);
};
void PrintTo(const UnrunCase& c, std::ostream* os) { *os << c.name; }

struct LargeCall {
    std::shared_ptr<int> token;
    char pad[256] = {};
    void operator()() const { ++*token; }
};

class EventLoopUnrunTest : public EventLoopTest, public ::testing::WithParamInterface<UnrunCase> {};

TEST_P(EventLoopUnrunTest, CallsThatNeverRunAreDestroyedWithWhatTheyHold)
{
    test::CCapturingLogSink sink(1);
    const auto small = std::make_shared<int>(0);
    const auto large = std::make_shared<int>(0);
    GetParam().post(*loop, *facilities, small);
    GetParam().post(*loop, *facilities, large);
    // Queued ones are released with the loop.
    loop.reset();
    facilities.reset();
    for (const std::shared_ptr<int>* token : {&small, &large}) {
        EXPECT_EQ(token->use_count(), 1);
        EXPECT_EQ(**token, 0);
    }
}

const UnrunCase kUnrunCases[] = {
    {"LeftWhenTheLoopGoes",
     [](CManualEventLoop& loop, CLoopFacilities&, const std::shared_ptr<int>& token) {
         loop.PostMethod([token] { ++*token; });
         loop.PostMethod(LargeCall{token});
     }},
    {"PostedToAStoppedLoop",
     [](CManualEventLoop& loop, CLoopFacilities&, const std::shared_ptr<int>& token) {
         loop.Stop();
         loop.PostMethod([token] { ++*token; });
         loop.PostMethod(LargeCall{token});
     }},
    {"PostedThroughFacilitiesWithoutALoop",
     [](CManualEventLoop&, CLoopFacilities& facilities, const std::shared_ptr<int>& token) {
         facilities.SetEventLoop(nullptr);
         facilities.PostEventLoopMethod([token] { ++*token; });
         facilities.PostEventLoopMethod(LargeCall{token});
     }},
};
INSTANTIATE_TEST_SUITE_P(Ends, EventLoopUnrunTest, ::testing::ValuesIn(kUnrunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, TimerChangesAfterStop)
{
    test::CCapturingLogSink sink(1);
    CTimer timer(facilities, "Late");
    timer.Configure([] {}, 10, false);
    timer.Start();
    loop->Stop();
    timer.Restart();  // refused, but the timer counts as running
    EXPECT_TRUE(timer.IsRunning());
    std::ostringstream address;
    address << "Timer[" << static_cast<const void*>(&timer) << "] ";
    EXPECT_EQ(sink.Matching(address.str() + "attempt to add or update a timer after Event Loop was stopped, NOT "
                                            "updating timer")
                  .size(),
              1u);
    timer.Stop();  // warned, and done
    EXPECT_EQ(sink.Matching(address.str() + "attempt to remove when Event Loop not running").size(), 1u);
    EXPECT_FALSE(loop->HasWork());
}

// The loop thread's posts skip the lock while the queue is empty; posting order still holds
// across threads, and they count as posted and processed.
TEST_F(EventLoopTest, PostsOfTheLoopThreadAndOthersRunInPostingOrder)
{
    std::vector<std::string> order;
    const auto record = [&order](const char* name) { return [&order, name] { order.push_back(name); }; };
    const auto fromOtherThread = [this](std::function<void()> call) {
        std::thread([this, &call] { loop->PostMethod(std::move(call)); }).join();
    };
    loop->PostMethod([&] {
        loop->PostMethod(record("own 1"));
        fromOtherThread(record("other 1"));
        loop->PostMethod(record("own 2"));  // after the other thread's
        fromOtherThread(record("other 2"));
        loop->PostMethod([&] {
            loop->PostMethod(record("own 3"));
            fromOtherThread(record("other 3"));
            loop->Stop();
        });
    });
    loop->Run();
    EXPECT_EQ(order, (std::vector<std::string>{"own 1", "other 1", "own 2", "other 2", "own 3", "other 3"}));

    std::ostringstream block;
    loop->OnOperatingMeasurementsCollectorGetMeasurements(block);
    const std::vector<std::string> lines = Lines(block.str());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "EL OM: Callbacks posted    : Current: 8, Total: 8");
    EXPECT_EQ(lines[2], "EL OM: Callbacks processed : Current: 8, Total: 8");
}

// What a call on the loop sees of calls posted before it: a later one of its own batch, one
// the loop thread posted, one another thread posted; and nothing once it is the last.
TEST_F(EventLoopTest, ACallSeesWhetherOnePostedBeforeItStillWaits)
{
    std::vector<std::pair<std::string, bool>> seen;
    const auto look = [&](const char* name) { seen.emplace_back(name, loop->HasWaitingMethods()); };
    loop->PostMethod([&] { look("first of a batch of two"); });
    loop->PostMethod([&] {
        look("last of its batch");
        loop->PostMethod([] {});
        look("after an own post");
        loop->PostMethod([&] {
            look("own post, last");
            std::thread([this] { loop->PostMethod([] {}); }).join();
            look("after another thread's post");
            loop->PostMethod([&] {
                look("last of all");
                loop->Stop();
            });
        });
    });
    loop->Run();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"first of a batch of two", true},
                                                               {"last of its batch", false},
                                                               {"after an own post", true},
                                                               {"own post, last", false},
                                                               {"after another thread's post", true},
                                                               {"last of all", false}}));
}

TEST_F(EventLoopTest, ActiveCallbacksNameTheRunningCallAndTheQueuedOnes)
{
    test::CCapturingLogSink sink(3);
    const auto queued = [] {};
    const auto running = [this, queued] {
        loop->PostMethod(queued);
        loop->LogActiveCallbacks();
    };
    loop->PostMethod(running);
    loop->Run();
    const auto executing = sink.Matching("::LogActiveCallbacks() Currently executing:");
    ASSERT_EQ(executing.size(), 1u);
    EXPECT_TRUE(executing[0].ends_with(std::string("Currently executing:") + typeid(running).name()));
    const auto active = sink.Matching("::LogActiveCallbacks() Active EventLoop Callbacks:");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_TRUE(active[0].ends_with(std::string("Active EventLoop Callbacks:\n-> ") + typeid(queued).name()))
        << active[0];
}

struct RecordingListener : IEventLoopListener {
    std::vector<std::string> events;
    std::function<void()> onStarted;
    void OnProcessingStarted() override
    {
        events.push_back("started");
        if (onStarted) {
            onStarted();
        }
    }
    void OnShutdownComplete() override { events.push_back("shutdown"); }
};

TEST(EventLoopListeners, StartAndShutdownReachLiveListenersOnly)
{
    auto first = std::make_shared<RecordingListener>();
    auto second = std::make_shared<RecordingListener>();
    auto gone = std::make_shared<RecordingListener>();
    auto loop = std::make_shared<CManualEventLoop>(first);
    loop->AddListener(second);
    loop->AddListener(gone);
    gone.reset();
    // Whichever is told first takes the other out: only one hears the start.
    first->onStarted = [&] { loop->RemoveListener(second); };
    second->onStarted = [&] { loop->RemoveListener(first); };
    loop->Run();
    const auto& heard = first->events.empty() ? second->events : first->events;
    EXPECT_EQ(heard, (std::vector<std::string>{"started", "shutdown"}));
    EXPECT_EQ(first->events.size() + second->events.size(), 2u);
}

TEST(EventLoopRun, StopBeforeRunEndsTheRunAfterEarlierPosts)
{
    auto loop = std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
    bool ran = false;
    loop->PostMethod([&ran] { ran = true; });
    loop->Stop();
    auto run = std::async(std::launch::async, [loop] { loop->Run(); });
    const bool ended = run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        loop->Stop();
    }
    run.wait();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ran);
}

TEST(EventLoopThreadCheck, OtherThreadIsReportedWithItsMethodName)
{
    test::CCapturingLogSink sink(1);
    auto loop = std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
    EXPECT_TRUE(loop->CheckCallingThreadId("Anything"));  // not running yet
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Check", loop));
    std::promise<bool> onLoop;
    loop->PostMethod([&] { onLoop.set_value(loop->CheckCallingThreadId("Inside")); });
    EXPECT_TRUE(onLoop.get_future().get());
    EXPECT_FALSE(loop->CheckCallingThreadId("Outside"));
    EXPECT_FALSE(loop->CheckCallingThreadId(nullptr));
    thread.Stop();
    const auto warnings = sink.Matching("::CheckCallingThreadId() ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("::CheckCallingThreadId() Outside() Called on other thread, ThreadId[0x"),
              std::string::npos);
    EXPECT_NE(warnings[0].find("] instead of EventLoopThreadId[0x"), std::string::npos);
}

void StderrSink(std::int32_t level, const char*, const char* text) { std::fprintf(stderr, "[%d] %s\n", level, text); }

TEST(EventLoopDeathTest, PostingNothingIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetLogSink(&StderrSink);
    auto loop = std::make_shared<CManualEventLoop>();
    EXPECT_DEATH(loop->PostMethod(nullptr), R"(\[0\] Assertion failed: \(invocation != NULL\) at src/base/EventLoop\.cpp:[0-9]+\. Attempt to post a NULL method to the EventLoop!)");
    SetLogSink(nullptr);
}

struct OffThreadCase {
    const char* name;
    void (CTimer::*touch)();
    const char* expected;
};
void PrintTo(const OffThreadCase& c, std::ostream* os) { *os << c.name; }

class EventLoopOffThreadDeathTest : public ::testing::TestWithParam<OffThreadCase> {};

TEST_P(EventLoopOffThreadDeathTest, TimerTouchedOffTheLoopThreadIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetLogSink(&StderrSink);
    const OffThreadCase& param = GetParam();
    const auto touchFromTestThread = [&param] {
        auto loop = std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
        auto facilities = std::make_shared<CLoopFacilities>(loop);
        CEventLoopThread thread;
        thread.Start("Loop", loop);
        std::promise<void> running;
        loop->PostMethod([&running] { running.set_value(); });
        running.get_future().wait();
        CTimer timer(facilities, "Elsewhere");
        timer.SetTimeout(10);
        (timer.*param.touch)();
    };
    EXPECT_DEATH(touchFromTestThread(), param.expected);
    SetLogSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventLoopOffThreadDeathTest,
    ::testing::Values(
        OffThreadCase{"Restart", &CTimer::Restart,
                      R"(\[0\] Assertion failed: \(false && "Unsafe call to add or update a Timer from another thread"\) at src/base/EventLoop\.cpp:[0-9]+\. )"},
        OffThreadCase{"Stop", &CTimer::Stop,
                      R"(\[0\] Fatal error at src/base/EventLoop\.cpp:[0-9]+\. Unsafe call to remove a Timer from another thread)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
