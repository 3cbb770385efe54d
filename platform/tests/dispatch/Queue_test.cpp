#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/SerialQueueRunLoop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 10s;

// What blocks record, and a way to wait for it.
struct Record {
    void Add(int value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool WaitForCount(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return values.size() >= count; });
    }
    std::vector<int> Values()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> values;
    std::vector<std::thread::id> threads;
};

TEST(Queue, SerialQueueRunsBlocksInOrderOnItsOwnThread)
{
    Record record;
    const std::shared_ptr<Queue> queue = Queue::serial("serial test");
    EXPECT_EQ(queue->label(), "serial test");
    std::atomic<bool> currentInside{false};
    for (int i = 0; i < 50; ++i) {
        queue->async([&, i] {
            if (i == 0) {
                currentInside = queue->isCurrent();
            }
            record.Add(i);
        });
    }
    ASSERT_TRUE(record.WaitForCount(50));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(record.Values(), expected);
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(queue->isCurrent());
    for (const std::thread::id& thread : record.threads) {
        EXPECT_EQ(thread, record.threads.front());
    }
    EXPECT_NE(record.threads.front(), std::this_thread::get_id());
    // Only the main queue is pumped.
    EXPECT_EQ(queue->drain(), 0u);
    EXPECT_FALSE(queue->runUntil([] { return true; }, 1s));
}

// A token passed back and forth between two serial queues, and blocks queued from several
// threads at once: each hand-over finds the other thread running, about to sleep or asleep,
// and none is lost (a lost wake-up leaves the token where it is).
TEST(Queue, NoWakeUpIsLostBetweenQueuesAndFromSeveralThreads)
{
    const auto ping = Queue::serial("ping");
    const auto pong = Queue::serial("pong");
    constexpr int kPasses = 20000;
    constexpr int kThreads = 4;
    constexpr int kBlocks = 5000;
    std::mutex mutex;
    std::condition_variable done;
    int passes = 0;
    int blocks = 0;
    std::function<void(int)> pass = [&](int left) {
        if (left == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            passes = kPasses;
            done.notify_all();
            return;
        }
        (left % 2 == 0 ? pong : ping)->async([&pass, left] { pass(left - 1); });
    };
    ping->async([&] { pass(kPasses); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kBlocks; ++i) {
                pong->async([&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (++blocks == kThreads * kBlocks) {
                        done.notify_all();
                    }
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, kWait, [&] { return passes == kPasses && blocks == kThreads * kBlocks; }))
        << passes << " " << blocks;
}

TEST(Queue, MainQueueRunsOnlyWhenPumpedAndOnThePumpingThread)
{
    const std::shared_ptr<Queue> main = Queue::main();
    main->drain();
    Record record;
    std::thread other([&] {
        main->async([&] { record.Add(1); });
        main->async([&] {
            record.Add(2);
            // Queued while the pump runs: waits for the next one.
            main->async([&] { record.Add(3); });
            EXPECT_EQ(main->drain(), 0u);
        });
    });
    other.join();
    EXPECT_TRUE(record.Values().empty());

    EXPECT_EQ(main->drain(), 2u);
    EXPECT_EQ(record.Values(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(main->runUntil([&] { return record.Values().size() == 3; }, kWait));
    EXPECT_EQ(record.threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(Queue::main(), main);
}

TEST(Queue, DelayedBlocksRunByTheirTimeAndCancelledOnesNever)
{
    const std::shared_ptr<Queue> main = Queue::main();
    main->drain();
    Record record;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    const std::shared_ptr<CancelToken> later = main->asyncAfter(40ms, [&] { record.Add(2); });
    const std::shared_ptr<CancelToken> cancelled =
        main->asyncAfter(1ms, [&record, held = std::move(held)] { record.Add(99); });
    main->asyncAfter(5ms, [&] { record.Add(1); });
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    // Cancelling releases what the block holds at once.
    EXPECT_TRUE(watched.expired());

    EXPECT_TRUE(main->runUntil([&] { return record.Values().size() == 2; }, kWait));
    EXPECT_EQ(record.Values(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(later->isCancelled());
    // Too late to cancel: nothing changes.
    later->cancel();
    EXPECT_EQ(main->drain(), 0u);
}

TEST(Queue, RunUntilGivesUpAtItsTimeOut)
{
    const std::shared_ptr<Queue> main = Queue::main();
    main->drain();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(main->runUntil([] { return false; }, 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Queue, DelayedBlockOnASerialQueueRunsOnItsThread)
{
    Record record;
    const std::shared_ptr<Queue> queue = Queue::serial("delayed");
    queue->asyncAfter(5ms, [&] { record.Add(2); });
    queue->async([&] { record.Add(1); });
    ASSERT_TRUE(record.WaitForCount(2));
    EXPECT_EQ(record.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(record.threads[0], record.threads[1]);
}

TEST(Queue, GlobalQueueRunsFourBlocksAtOnce)
{
    const std::shared_ptr<Queue> global = Queue::global();
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int done = 0;
    for (int i = 0; i < 4; ++i) {
        global->async([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            changed.notify_all();
            // Each block waits for all four to be running.
            changed.wait_for(lock, kWait, [&] { return running == 4; });
            ++done;
            changed.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return done == 4; }));
    EXPECT_EQ(running, 4);
}

TEST(Queue, SerialQueueLetGoOfInsideItsOwnBlockRunsWhatWasQueued)
{
    Record record;
    std::shared_ptr<Queue> queue = Queue::serial("self");
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    queue->async([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
    });
    queue->async([&record, keep = queue] { record.Add(1); });
    queue->async([&] { record.Add(2); });
    queue.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The last reference goes inside the second block; the third still runs.
    ASSERT_TRUE(record.WaitForCount(2));
    EXPECT_EQ(record.Values(), (std::vector<int>{1, 2}));
}

// What comes while the only block of a serial queue runs (a block, a delayed block, the queue's
// end) is seen before its thread waits: the block is held until the other thread has queued,
// so that nothing wakes the thread (it is not asleep) and it must look by itself.
TEST(Queue, WhatComesWhileTheOnlyBlockRunsIsSeenBeforeTheThreadWaits)
{
    enum class Comes { kBlock, kDelayedBlock, kEnd };
    for (const Comes comes : {Comes::kBlock, Comes::kDelayedBlock, Comes::kEnd}) {
        SCOPED_TRACE(static_cast<int>(comes));
        std::shared_ptr<Queue> queue = Queue::serial("one block");
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> ranNow = ran->get_future();
        queue->async([&started, released] {
            started.set_value();
            released.wait_for(kWait);
        });
        ASSERT_EQ(started.get_future().wait_for(kWait), std::future_status::ready);
        std::thread ending;
        switch (comes) {
        case Comes::kBlock:
            queue->async([ran] { ran->set_value(); });
            break;
        case Comes::kDelayedBlock:
            queue->asyncAfter(0ns, [ran] { ran->set_value(); });
            break;
        case Comes::kEnd:
            // The end joins the thread, which must see it once the block is done.
            ending = std::thread([held = std::move(queue), ran]() mutable {
                held.reset();
                ran->set_value();
            });
            break;
        }
        release.set_value();
        EXPECT_EQ(ranNow.wait_for(kWait), std::future_status::ready);
        if (ending.joinable()) {
            ending.join();
        }
    }
}

// A block queued from another thread may hold the last reference to its queue: the queue's
// thread may run it, and end, before async (or asyncAfter) returns, which then must not touch
// the queue. The thread is kept waking (a descriptor always ready in its run loop) so that it
// takes each block at once; the sanitizers see a touch of the freed queue.
TEST(Queue, BlockHoldingTheLastReferenceMayRunBeforeItsQueuingReturns)
{
    const int event = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(event, 0);
    for (const bool delayed : {false, true}) {
        SCOPED_TRACE(delayed ? "asyncAfter" : "async");
        for (int round = 0; round < 200; ++round) {
            std::shared_ptr<Queue> queue = Queue::serial("last reference");
            ASSERT_TRUE(SerialQueueRunLoop(*queue)->WatchDescriptorPersistently(
                event, platform::runloop::CRunLoop::eREAD, [](int, std::uint16_t) {}));
            auto ran = std::make_shared<std::promise<void>>();
            std::future<void> ranNow = ran->get_future();
            Queue& on = *queue;
            auto block = [held = std::move(queue), ran]() mutable {
                held.reset();
                ran->set_value();
            };
            if (delayed) {
                on.asyncAfter(0ns, std::move(block));
            } else {
                on.async(std::move(block));
            }
            ASSERT_EQ(ranNow.wait_for(kWait), std::future_status::ready);
        }
    }
    close(event);
}

TEST(Queue, LettingGoOfASerialQueueRunsItsQueuedBlocksAndDropsDelayedOnes)
{
    Record record;
    {
        const std::shared_ptr<Queue> queue = Queue::serial("drop");
        queue->asyncAfter(1h, [&] { record.Add(99); });
        for (int i = 0; i < 3; ++i) {
            queue->async([&, i] { record.Add(i); });
        }
    }
    EXPECT_EQ(record.Values(), (std::vector<int>{0, 1, 2}));
}

// A block of the global queue still drawing random bytes when the process ends must not
// meet OpenSSL already cleaned up: the end waits for it, and nothing queued starts.
// A descriptor watched in a serial queue's run loop is handled on the queue's thread, as
// the queue, between its blocks; a block queued from there runs next, without a wake-up. A
// queue whose blocks never run dry still hears its descriptors.
TEST(Queue, SerialQueueHandlesItsDescriptorsBetweenItsBlocks)
{
    EXPECT_EQ(SerialQueueRunLoop(*Queue::main()), nullptr);
    EXPECT_EQ(SerialQueueRunLoop(*Queue::global()), nullptr);
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "queue kept busy" : "queue idle");
        const std::shared_ptr<Queue> queue = Queue::serial("descriptor test");
        const auto loop = SerialQueueRunLoop(*queue);
        ASSERT_TRUE(loop);
        const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(event, 0);
        std::promise<std::thread::id> queueThread;
        queue->async([&] { queueThread.set_value(std::this_thread::get_id()); });
        const std::thread::id expected = queueThread.get_future().get();

        std::atomic<bool> inBlock{false};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> heard{false};
        std::promise<bool> handled;  // the callback was on the queue's thread, as the queue
        std::promise<void> followed;
        ASSERT_TRUE(loop->WatchDescriptor(event, platform::runloop::CRunLoop::eREAD, [&](int, std::uint16_t) {
            overlapped = overlapped || inBlock;
            handled.set_value(std::this_thread::get_id() == expected && queue->isCurrent());
            queue->async([&] { followed.set_value(); });
            heard = true;
        }));
        // Each block queues the next until the descriptor has been heard.
        std::promise<void> busyNow;
        bool toldBusy = false;  // the queue's
        std::function<void()> keepBusy = [&] {
            if (!std::exchange(toldBusy, true)) {
                busyNow.set_value();
            }
            inBlock = true;
            std::this_thread::yield();
            inBlock = false;
            if (!heard) {
                queue->async(keepBusy);
            }
        };
        if (busy) {
            queue->async(keepBusy);
            busyNow.get_future().wait();
        }
        const std::uint64_t one = 1;
        ASSERT_EQ(write(event, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
        auto handledResult = handled.get_future();
        const bool wasHandled = handledResult.wait_for(kWait) == std::future_status::ready;
        loop->UnwatchDescriptor(event);
        heard = true;  // the busy blocks end either way
        ASSERT_TRUE(wasHandled);
        EXPECT_TRUE(handledResult.get());
        EXPECT_EQ(followed.get_future().wait_for(kWait), std::future_status::ready);
        EXPECT_FALSE(overlapped);
        close(event);
        // Nothing the callbacks use may be queued still.
        std::promise<void> drained;
        queue->async([&] { drained.set_value(); });
        drained.get_future().wait();
    }
}

TEST(GlobalQueueDeathTest, TheProcessEndWaitsForRunningBlocksBeforeOpenSslGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::promise<void> started;
            Queue::global()->async([&started] {
                started.set_value();
                unsigned char bytes[64];
                for (int i = 0; i < 20000; ++i) {
                    RAND_bytes(bytes, sizeof bytes);
                }
            });
            for (int i = 0; i < 64; ++i) {
                Queue::global()->async([] {
                    unsigned char bytes[64];
                    RAND_bytes(bytes, sizeof bytes);
                });
            }
            started.get_future().wait();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace platform::dispatch
