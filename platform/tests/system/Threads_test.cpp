#include "platform/system/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <future>
#include <mutex>
#include <thread>

namespace platform::system {
namespace {

using namespace std::chrono_literals;

// A gate a thread waits at until the test opens it.
struct CGate {
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

TEST(Threads, JoinWaitsForTheBodyAndWhatItHeld)
{
    auto gate = std::make_shared<CGate>();
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = held;
    const CThreadHandle handle = StartThread("joined", [gate, held = std::move(held)] { gate->Wait(); });
    ASSERT_NE(handle.serial, 0u);
    gate->Open();
    JoinThread(handle);
    EXPECT_TRUE(watch.expired()) << "what the body held outlived the join";
    JoinThread(handle);  // a second join finds nothing to do
}

// Session threads are waited for (bounded); a loop thread is not, until it ends.
TEST(Threads, JoinSessionThreadsWaitsForSessionsOnly)
{
    auto session = std::make_shared<CGate>();
    auto loop = std::make_shared<CGate>();
    StartThread("session", [session] { session->Wait(); });
    const CThreadHandle looping = StartThread("loop", [loop] { loop->Wait(); }, eThreadRole::eLOOP);
    EXPECT_EQ(RunningSessionThreadCount(), 1u);
    EXPECT_FALSE(JoinSessionThreads(50ms));
    session->Open();
    EXPECT_TRUE(JoinSessionThreads(5s));
    EXPECT_EQ(RunningSessionThreadCount(), 0u);
    loop->Open();
    JoinThread(looping);
}

// A thread let go on itself is joined by the next JoinSessionThreads, once it has ended.
TEST(Threads, AThreadJoinedFromItselfIsJoinedLater)
{
    auto handle = std::make_shared<CThreadHandle>();
    auto gate = std::make_shared<CGate>();
    *handle = StartThread("self", [handle, gate] {
        gate->Wait();
        JoinThread(*handle);  // only returns
    });
    gate->Open();
    EXPECT_TRUE(JoinSessionThreads(5s));
    EXPECT_EQ(RunningSessionThreadCount(), 0u);
}

// What a thread keeps in its thread-locals goes after its body: a join another caller took
// over meanwhile (a JoinSessionThreads) is waited for, so that no join returns while the thread
// still runs its thread-locals' destructors.
struct CThreadEnd {
    std::shared_ptr<CGate> started = std::make_shared<CGate>();
    std::shared_ptr<CGate> release = std::make_shared<CGate>();
    std::atomic<bool> done{false};
};
std::shared_ptr<CThreadEnd> g_pThreadEnd;

struct CSlowThreadLocal {
    ~CSlowThreadLocal()
    {
        g_pThreadEnd->started->Open();
        g_pThreadEnd->release->Wait();
        g_pThreadEnd->done = true;
    }
};

TEST(Threads, AJoinTakenByAnotherCallerIsWaitedFor)
{
    g_pThreadEnd = std::make_shared<CThreadEnd>();
    const CThreadHandle handle = StartThread("thread-local", [] {
        thread_local CSlowThreadLocal slow;
        (void)&slow;
    });
    ASSERT_NE(handle.serial, 0u);
    // Waiting already when the body ends, this one takes the thread first.
    std::thread other([] { JoinSessionThreads(30s); });
    g_pThreadEnd->started->Wait();
    std::promise<bool> joined;
    std::thread joining([&] {
        JoinThread(handle);
        joined.set_value(g_pThreadEnd->done.load());
    });
    std::future<bool> seen = joined.get_future();
    EXPECT_EQ(seen.wait_for(200ms), std::future_status::timeout) << "the join returned before the thread ended";
    g_pThreadEnd->release->Open();
    EXPECT_TRUE(seen.get()) << "the thread-local was not gone when the join returned";
    joining.join();
    other.join();
}

}  // namespace
}  // namespace platform::system
