#include "base/CoreFoundationEventLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "base/EventLoopThread.h"
#include "base/Timer.h"
#include "platform/runloop/RunLoop.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"
#include "support/ThreadProbe.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using platform::runloop::CRunLoopSource;
using Clock = std::chrono::steady_clock;

std::shared_ptr<CCoreFoundationEventLoop> MakeLoop()
{
    return std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
}

// After its last call a loop goes to sleep in the kernel at once, instead of
// polling for more work. Fresh loops each time: the lowest figure counts.
TEST(CoreFoundationEventLoop, AfterWorkTheLoopSleepsWithoutPolling)
{
    std::chrono::nanoseconds least = std::chrono::hours(1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto loop = MakeLoop();
        CEventLoopThread thread;
        ASSERT_TRUE(thread.Start("Sleeps", loop));
        std::optional<test::CThreadProbe> probe;
        std::atomic<bool> ran{false};
        loop->PostMethod([&] {
            probe = test::CThreadProbe::OfCallingThread();
            ran.store(true, std::memory_order_release);
        });
        const auto deadline = Clock::now() + 5s;
        while (!ran.load(std::memory_order_acquire) && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(ran.load());
        ASSERT_TRUE(probe->WaitUntilSleeping());
        least = std::min(least, probe->CpuSinceProbe());
        thread.Stop();
    }
    EXPECT_LT(least, 100us);
}

TEST(CoreFoundationEventLoop, WakeUpFromAnotherThreadEndsAWaitWithoutLimit)
{
    auto loop = MakeLoop();
    loop->AttachToCurrentRunLoop();
    std::thread waker([loop] {
        std::this_thread::sleep_for(30ms);
        loop->WakeUp();
    });
    const auto start = Clock::now();
    loop->RunOnce(CEventLoop::kWaitForever);
    const auto waited = Clock::now() - start;
    waker.join();
    EXPECT_GE(waited, 25ms);
    EXPECT_LT(waited, 2s);
    loop->DetachFromRunLoop();
}

TEST(CoreFoundationEventLoop, WaitWithALimitEndsAfterIt)
{
    auto loop = MakeLoop();
    loop->AttachToCurrentRunLoop();
    const auto start = Clock::now();
    loop->RunOnce(250);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 240ms);
    EXPECT_LT(waited, 2s);
    loop->DetachFromRunLoop();
}

TEST(CoreFoundationEventLoop, ClockCountsMillisecondsSinceBoot)
{
    auto loop = MakeLoop();
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const std::uint64_t before = static_cast<std::uint64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    const std::uint64_t now = loop->GetCurrentTimeMs();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 1000u);
}

TEST(CoreFoundationEventLoop, DescriptorCallbackFiresOncePerEnable)
{
    test::CCapturingLogSink sink(0);
    auto loop = MakeLoop();
    loop->AttachToCurrentRunLoop();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::pair<int, std::uint16_t>> calls;
    const auto record = [&calls](std::int32_t fd, std::uint16_t events) { calls.emplace_back(fd, events); };
    loop->AddFileDescriptor(fds[0], record, CEventLoop::eFD_READ);
    ASSERT_EQ(write(fds[1], "x", 1), 1);  // stays unread: the descriptor stays readable
    loop->RunOnce(1000);
    loop->RunOnce(50);
    EXPECT_EQ(calls, (std::vector<std::pair<int, std::uint16_t>>{{fds[0], CEventLoop::eFD_READ}}));

    loop->AddFileDescriptor(fds[0], record, CEventLoop::eFD_READ | CEventLoop::eFD_WRITE);
    loop->RunOnce(1000);
    EXPECT_EQ(calls.size(), 2u);

    loop->RemoveFileDescriptor(fds[0]);
    loop->AddFileDescriptor(fds[1] + 100, record, CEventLoop::eFD_READ);  // not a descriptor
    loop->RemoveFileDescriptor(fds[1] + 100);                              // never watched: nothing
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"CEventLoop::AddFileDescriptor() : Unable to create "
                                                      "CFFileDescriptorRef"}));
    loop->DetachFromRunLoop();
    close(fds[0]);
    close(fds[1]);
}

// A stream of calls, each posting the next, must not starve a ready descriptor: it gets its
// turn while the calls go on (the chain stops once it has).
TEST(CoreFoundationEventLoop, ACallThatKeepsComingDoesNotStarveAReadyDescriptor)
{
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Stream", loop));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> read{false};
    std::promise<std::uint64_t> chainEnded;
    std::promise<void> watching;
    loop->PostMethod([&] {
        loop->AddFileDescriptor(fds[0], [&read](std::int32_t, std::uint16_t) { read = true; },
                                CEventLoop::eFD_READ);
        watching.set_value();
    });
    watching.get_future().wait();
    // About a minute of calls at most; the descriptor's turn comes within milliseconds.
    constexpr std::uint64_t kLimit = 200000000;
    constexpr std::uint64_t kRunning = 1000;
    std::promise<void> running;
    std::function<void(std::uint64_t)> next = [&](std::uint64_t count) {
        if (read || count == kLimit) {
            chainEnded.set_value(count);
            return;
        }
        if (count == kRunning) {
            running.set_value();
        }
        loop->PostMethod([&next, count] { next(count + 1); });
    };
    loop->PostMethod([&next] { next(0); });
    // The descriptor becomes ready while the calls are coming.
    running.get_future().wait();
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_LT(chainEnded.get_future().get(), kLimit);
    EXPECT_TRUE(read);
    loop->PostMethod([&] { loop->RemoveFileDescriptor(fds[0]); });
    thread.Stop();
    close(fds[0]);
    close(fds[1]);
}

TEST(CoreFoundationEventLoop, RunLoopSourcesNeedTheRunLoop)
{
    test::CCapturingLogSink sink(0);
    auto loop = MakeLoop();
    auto source = std::make_shared<CRunLoopSource>();
    EXPECT_FALSE(loop->AddRunLoopSource(source));
    EXPECT_FALSE(loop->TriggerRunLoop(source));
    EXPECT_FALSE(loop->RemoveRunLoopSource(source));
    loop->AttachToCurrentRunLoop();
    EXPECT_FALSE(loop->TriggerRunLoop(source));
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{
                                "CEventLoop::AddRunLoopSource() Run loop is not available",
                                "CEventLoop::TriggerRunLoop() Run loop is not available",
                                "CEventLoop::RemoveRunLoopSource() Run loop is not available",
                                "CEventLoop::TriggerRunLoop() Run loop doesn't contain this source",
                            }));
    loop->DetachFromRunLoop();
}

TEST(CoreFoundationEventLoop, TriggeredSourceIsPerformedOnTheLoopThread)
{
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Sources", loop));
    std::promise<pthread_t> performedOn;
    auto source = std::make_shared<CRunLoopSource>([&performedOn] { performedOn.set_value(pthread_self()); });
    std::promise<bool> added;
    loop->PostMethod([&] { added.set_value(loop->AddRunLoopSource(source)); });
    ASSERT_TRUE(added.get_future().get());
    EXPECT_TRUE(loop->TriggerRunLoop(source));  // from this thread
    EXPECT_TRUE(pthread_equal(performedOn.get_future().get(), thread.GetThreadId()));

    std::promise<bool> removed;
    loop->PostMethod([&] { removed.set_value(loop->RemoveRunLoopSource(source)); });
    EXPECT_TRUE(removed.get_future().get());
    test::CCapturingLogSink sink(0);
    EXPECT_FALSE(loop->TriggerRunLoop(source));
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"CEventLoop::TriggerRunLoop() Run loop doesn't contain this "
                                                      "source"}));
    thread.Stop();
}

// A call posted from another thread at any moment, while the loop runs, goes
// to sleep or sleeps, runs; so does a descriptor that becomes ready meanwhile.
TEST(CoreFoundationEventLoop, CallsPostedWhileTheLoopRunsOrSleepsAllRun)
{
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Gaps", loop));
    const std::chrono::microseconds gaps[] = {0us, 10us, 40us, 60us, 100us, 140us, 170us, 300us, 2ms};
    for (int round = 0; round < 50; ++round) {
        for (const auto gap : gaps) {
            std::this_thread::sleep_for(gap);
            std::promise<void> ran;
            loop->PostMethod([&ran] { ran.set_value(); });
            ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << "gap " << gap.count() << " us";
        }
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::promise<void> readable;
    loop->PostMethod([&] {
        loop->AddFileDescriptor(fds[0], [&readable](std::int32_t, std::uint16_t) { readable.set_value(); },
                                CEventLoop::eFD_READ);
    });
    std::this_thread::sleep_for(10us);  // the loop may still be on its way to sleep
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(readable.get_future().wait_for(5s), std::future_status::ready);
    std::promise<void> removed;
    loop->PostMethod([&] {
        loop->RemoveFileDescriptor(fds[0]);
        removed.set_value();
    });
    removed.get_future().wait();
    thread.Stop();
    close(fds[0]);
    close(fds[1]);
}

// Waits in place of the loop's own wait, as an I/O engine on the loop's thread does: a wait
// that finds the loop's descriptor ready ends at once; each other wait does the next step of
// a script, as work of its own, and answers that it ran.
class CScriptedWork : public platform::runloop::CRunLoop::IWaiter {
public:
    explicit CScriptedWork(std::vector<std::function<void(int timeoutMs)>> steps) : m_Steps(std::move(steps)) {}
    eWaited Wait(int timeoutMs) override
    {
        pollfd descriptor{platform::runloop::CRunLoop::GetCurrent()->Descriptor(), POLLIN, 0};
        if (::poll(&descriptor, 1, 0) == 1) {
            return eWaited::eLOOP_READY;
        }
        if (m_nNext == m_Steps.size()) {
            return eWaited::eNOT_WAITED;
        }
        m_Steps[m_nNext++](timeoutMs);
        return eWaited::eRAN;
    }

private:
    std::vector<std::function<void(int)>> m_Steps;
    std::size_t m_nNext = 0;
};

// Work that runs within the loop's wait keeps the wait going only while the loop has
// nothing of its own to do: calls posted there or from elsewhere, and timers, come first.
TEST(CoreFoundationEventLoop, WorkRunInTheWaitHoldsBackNoCallAndNoTimer)
{
    auto loop = MakeLoop();
    const auto facilities = std::make_shared<test::CLoopFacilities>(loop);
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Waiter", loop));
    CTimer timer(facilities, "Scripted");
    // Written on the loop's thread only.
    std::vector<std::string> seen;
    std::vector<int> timeouts;
    bool limitShown = false;
    std::promise<void> done;
    const std::vector<std::function<void(int)>> steps = {
        [&](int timeoutMs) {
            seen.push_back("1");
            timeouts.push_back(timeoutMs);
            loop->PostMethod([&] { seen.push_back("posted here"); });
        },
        [&](int timeoutMs) {
            seen.push_back("2");
            timeouts.push_back(timeoutMs);
            std::thread([&] { loop->PostMethod([&] { seen.push_back("posted elsewhere"); }); }).join();
        },
        [&](int timeoutMs) {
            seen.push_back("3");
            timeouts.push_back(timeoutMs);
            timer.Configure([&] { seen.push_back("timer"); }, 40, false);
            timer.Start();
        },
        [&](int timeoutMs) {
            seen.push_back("4");
            timeouts.push_back(timeoutMs);
            // Nothing comes: the wait lasts until the loop's descriptor shows its limit.
            pollfd descriptor{loop->GetRunLoop()->Descriptor(), POLLIN, 0};
            limitShown = ::poll(&descriptor, 1, timeoutMs < 0 ? 5000 : timeoutMs) == 1;
        },
        [&](int timeoutMs) {
            seen.push_back("5");
            timeouts.push_back(timeoutMs);
            done.set_value();
        },
    };
    const auto work = std::make_shared<CScriptedWork>(steps);
    loop->PostMethod([&] { ASSERT_TRUE(loop->GetRunLoop()->SetWaiter(work)); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);

    std::promise<void> checked;
    loop->PostMethod([&] {
        loop->GetRunLoop()->ClearWaiter(work);
        timer.Stop();
        // Each call ran before the next wait, and the timer before the wait after its expiry,
        // which was the limit of the wait before.
        EXPECT_EQ(seen, (std::vector<std::string>{"1", "posted here", "2", "posted elsewhere", "3", "4", "timer", "5"}));
        ASSERT_EQ(timeouts.size(), 5u);
        EXPECT_EQ(timeouts[0], -1);
        EXPECT_EQ(timeouts[1], -1);
        EXPECT_EQ(timeouts[2], -1);
        // The timer's expiry limits the wait before it through the loop's descriptor.
        EXPECT_EQ(timeouts[3], -1);
        EXPECT_TRUE(limitShown);
        EXPECT_EQ(timeouts[4], -1);
        checked.set_value();
    });
    ASSERT_EQ(checked.get_future().wait_for(5s), std::future_status::ready);
    thread.Stop();
}

TEST(CoreFoundationEventLoop, AfterRunTheRunLoopIsReleased)
{
    test::CCapturingLogSink sink(0);
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Ends", loop));
    thread.Stop();
    EXPECT_FALSE(loop->AddRunLoopSource(std::make_shared<CRunLoopSource>()));
    EXPECT_EQ(sink.Matching("CEventLoop::AddRunLoopSource() Run loop is not available").size(), 1u);
}

TEST(CoreFoundationEventLoop, RegisteredSocketsWithoutDescriptorsCountAsWork)
{
    auto loop = MakeLoop();
    auto* socket = reinterpret_cast<CSocket*>(0x1000);
    EXPECT_FALSE(loop->HasWork());
    loop->AddSocket(socket);
    loop->UpdateSocket(socket);
    EXPECT_TRUE(loop->HasWork());
    loop->RemoveSocket(socket);
    EXPECT_FALSE(loop->HasWork());
}

}  // namespace
}  // namespace vantorkit
