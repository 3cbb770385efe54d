/*
 * Checks how the socket's delegate controller carries blocks to the queue its delegate listens on.
 * The controller has one queue setting, either a dispatch queue or an operation queue, and a weak
 * reference to the delegate; blocks run in the order performed, each on the queue set at that
 * time. Holds keep blocks back until the last release, with an exception for blocks performed on
 * the serial queue's own thread. The tests settle the asynchronous parts with promises and with
 * marker blocks posted straight to a queue, then compare what ran and where, also with several
 * threads at work.
 */
#include "base/http/wavecrest/WCDelegateController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::OperationQueue;
using platform::dispatch::Queue;

// One setting is in force at a time: giving one kind of queue clears the other. Null for either
// kind does not leave the controller without a queue but brings back the main queue.
TEST(VTWCDelegateController, QueuesReplaceEachOther)
{
    VTWCDelegateController controller;
    EXPECT_EQ(controller.dispatchQueue(), Queue::main());
    EXPECT_FALSE(controller.operationQueue());
    const auto serial = Queue::serial("delegate");
    controller.setDispatchQueue(serial);
    EXPECT_EQ(controller.dispatchQueue(), serial);
    const auto operations = OperationQueue::create();
    controller.setOperationQueue(operations);
    EXPECT_EQ(controller.operationQueue(), operations);
    EXPECT_FALSE(controller.dispatchQueue());
    controller.setOperationQueue(nullptr);
    EXPECT_EQ(controller.dispatchQueue(), Queue::main());
    controller.setOperationQueue(operations);
    // Null here also drops the operation queue that was just set, so the fallback is the same as
    // from the operation side.
    controller.setDispatchQueue(nullptr);
    EXPECT_EQ(controller.dispatchQueue(), Queue::main());
    EXPECT_FALSE(controller.operationQueue());
}

// A delegate with only the text operation gets text and no binary messages.
TEST(VTWCDelegateController, FlagsFollowWhatTheDelegateImplements)
{
    VTWCDelegateController controller;
    auto delegate = std::make_shared<VTWCWebSocketDelegate>();
    std::vector<std::string> texts;
    delegate->didReceiveMessageWithString = [&](const VTWCWebSocketDelegate::Socket&, const std::string& text) {
        texts.push_back(text);
    };
    controller.setDelegate(delegate);
    // The flags mirror which handlers are filled in, so didReceiveMessageWithString is the one
    // message flag set here.
    const VTWCDelegateAvailableMethods methods = controller.availableDelegateMethods();
    EXPECT_TRUE(methods.didReceiveMessageWithString);
    EXPECT_FALSE(methods.didReceiveMessageWithData);
    EXPECT_FALSE(methods.didReceiveMessage);
    EXPECT_FALSE(methods.needsStreams);
    // How the socket hands over a message: each kind only to the delegate that takes it.
    const auto deliver = [&](const VTWCWebSocketDelegate::Message& message) {
        controller.performDelegateBlock([message](const std::shared_ptr<VTWCWebSocketDelegate>& target,
                                                  VTWCDelegateAvailableMethods available) {
            if (const auto* text = std::get_if<std::string>(&message); text && available.didReceiveMessageWithString) {
                target->didReceiveMessageWithString(nullptr, *text);
            }
            // The flag has to be checked before the call, as this delegate leaves the data handler
            // unset.
            if (const auto* data = std::get_if<VTWCWebSocketDelegate::Data>(&message);
                data && available.didReceiveMessageWithData) {
                target->didReceiveMessageWithData(nullptr, *data);
            }
        });
    };
    deliver(std::string("hello"));
    deliver(VTWCWebSocketDelegate::Data{1, 2});
    std::atomic<bool> done{false};
    // Performed last and therefore run last, so once done is set both messages have been dealt
    // with. The blocks wait on the main queue until runUntil works through it.
    controller.performDelegateQueueBlock([&] { done = true; });
    EXPECT_TRUE(Queue::main()->runUntil([&] { return done.load(); }, 10s));
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});
}

// The delegate is held from the post until the block has run; once it is gone, the flags are clear.
TEST(VTWCDelegateController, DelegateHeldWhilePostedAndWeaklyOtherwise)
{
    VTWCDelegateController controller;
    const auto serial = Queue::serial("delegate");
    controller.setDispatchQueue(serial);
    auto delegate = std::make_shared<VTWCWebSocketDelegate>();
    delegate->didOpen = [](const VTWCWebSocketDelegate::Socket&) {};
    controller.setDelegate(delegate);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the serial queue, so that the delegate block below is posted but cannot run before
    // the test has dropped its own reference.
    serial->async([released] { released.wait(); });
    std::promise<bool> heard;
    controller.performDelegateBlock([&](const std::shared_ptr<VTWCWebSocketDelegate>& target,
                                        VTWCDelegateAvailableMethods methods) {
        EXPECT_TRUE(serial->isCurrent());
        heard.set_value(target != nullptr && methods.didOpen);
    });
    std::weak_ptr<VTWCWebSocketDelegate> weak = delegate;
    // From here the posted block is what keeps the delegate alive; the weak pointer does not
    // count.
    delegate.reset();
    release.set_value();
    auto future = heard.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    // The next block runs once the first, and the delegate it held, are gone.
    std::promise<void> drained;
    // Posted to the serial queue directly, behind the delegate block, so it cannot start until
    // that block is finished.
    serial->async([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    std::promise<bool> after;
    controller.performDelegateBlock([&](const std::shared_ptr<VTWCWebSocketDelegate>& target,
                                        VTWCDelegateAvailableMethods methods) {
        // A block is still run when the delegate has gone. It gets null and cleared flags, so code
        // that tests the flag first does not touch the null target.
        after.set_value(target == nullptr && !methods.didOpen);
    });
    auto later = after.get_future();
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(later.get());
    EXPECT_TRUE(weak.expired());
}

// Blocks run in the order performed, each on the queue that was set when it was performed.
TEST(VTWCDelegateController, BlocksRunInOrderEachOnItsQueue)
{
    VTWCDelegateController controller;
    const auto first = Queue::serial("first");
    const auto second = Queue::serial("second");
    std::mutex mutex;
    std::vector<int> order;
    int wrongQueue = 0;
    std::promise<void> done;
    constexpr int kBlocks = 300;  // more than one hand-over takes
    for (int i = 0; i < kBlocks; ++i) {
        // The queue changes every 50 blocks: 0 to 49 go to the first, 50 to 99 to the second, and
        // 299 to the second as 299 / 50 is 5. Order must hold across each change, although two
        // separate serial queues could otherwise run side by side.
        const auto queue = (i / 50) % 2 == 0 ? first : second;
        controller.setDispatchQueue(queue);
        const auto record = [&, i, queue] {
            // Two queues call this, so order and wrongQueue are shared between threads.
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            wrongQueue += queue->isCurrent() ? 0 : 1;
            // Block 299 is due last, so its arrival stands for all of them; had one been
            // overtaken, the comparison below would show it.
            if (i == kBlocks - 1) {
                done.set_value();
            }
        };
        // Delegate blocks and plain blocks keep one order.
        if (i % 3 == 0) {
            controller.performDelegateBlock(
                [record](const std::shared_ptr<VTWCWebSocketDelegate>&, VTWCDelegateAvailableMethods) { record(); });
        } else {
            controller.performDelegateQueueBlock(record);
        }
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // The promise is set while the block still holds the mutex, so this waits for that block to
    // let go before reading.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> expected(kBlocks);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(wrongQueue, 0);
}

// Nothing reaches the queue while a hold stands (holds nest); the release hands it over.
TEST(VTWCDelegateController, HeldBlocksWaitForTheLastRelease)
{
    VTWCDelegateController controller;
    const auto serial = Queue::serial("delegate");
    controller.setDispatchQueue(serial);
    std::atomic<int> ran{0};
    // Posts a marker to the queue without going through the controller, so the hold does not
    // affect it. When the marker has run, so has whatever the controller had handed over before
    // it.
    const auto drained = [&] {
        std::promise<void> idle;
        serial->async([&] { idle.set_value(); });
        return idle.get_future().wait_for(10s) == std::future_status::ready;
    };
    controller.holdDeliveries();
    controller.holdDeliveries();
    controller.performDelegateQueueBlock([&] { ++ran; });
    // Two holds minus one release leaves one, so the block has to stay back and the count is still
    // 0 after the drain.
    controller.releaseDeliveries();
    ASSERT_TRUE(drained());
    EXPECT_EQ(ran.load(), 0);
    controller.releaseDeliveries();
    ASSERT_TRUE(drained());
    EXPECT_EQ(ran.load(), 1);
}

// A block performed on the serial delegate queue's own thread goes to it while another thread
// still holds (nothing is woken: the queue runs it after the block performing it); one that waits
// behind a block for another queue stays held with it, and both then run in order.
TEST(VTWCDelegateController, HoldsKeepNothingBackFromTheQueuesOwnThread)
{
    struct Case {
        const char* name;
        bool otherQueueFirst;
    };
    for (const Case& c : {Case{"own queue's block first", false}, Case{"another queue's block first", true}}) {
        // A new controller for each case, so that no queue setting or hold carries over.
        VTWCDelegateController controller;
        const auto own = Queue::serial("delegate");
        const auto other = Queue::serial("other");
        std::mutex mutex;
        std::vector<std::string> ran;
        // The returned closure copies the label pointer but refers to the mutex and the list,
        // which outlive it within one round of the loop.
        const auto record = [&](const char* what) {
            return [&, what] {
                std::lock_guard<std::mutex> lock(mutex);
                ran.emplace_back(what);
            };
        };
        const auto drain = [](const std::shared_ptr<Queue>& queue) {
            std::promise<void> idle;
            queue->async([&] { idle.set_value(); });
            return idle.get_future().wait_for(10s) == std::future_status::ready;
        };
        controller.holdDeliveries();  // this thread's hold stands throughout
        if (c.otherQueueFirst) {
            // This block is held for another queue and stands at the front. Later blocks must not
            // pass it, even when their own queue could take them.
            controller.setDispatchQueue(other);
            controller.performDelegateQueueBlock(record("other"));
        }
        controller.setDispatchQueue(own);
        std::promise<void> performed;
        // Runs on the delegate queue's thread and takes a nested hold of its own. Its release does
        // not end the outer hold, so what goes out here does so because of the thread it is on.
        own->async([&] {
            controller.holdDeliveries();
            controller.performDelegateQueueBlock(record("own"));
            controller.releaseDeliveries();
            // Noted after the release but before this block returns. Finding "performer" ahead of
            // "own" shows that the block was queued and not run inside the release.
            record("performer")();
            performed.set_value();
        });
        // Drained once whatever the performer queued is queued.
        ASSERT_EQ(performed.get_future().wait_for(10s), std::future_status::ready) << c.name;
        ASSERT_TRUE(drain(own)) << c.name;
        ASSERT_TRUE(drain(other)) << c.name;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // With the other queue's block in front, "own" is still held at this point. Without
            // it, "own" has already run despite the outer hold.
            const std::vector<std::string> before = c.otherQueueFirst ? std::vector<std::string>{"performer"}
                                                                      : std::vector<std::string>{"performer", "own"};
            EXPECT_EQ(ran, before) << c.name;
        }
        controller.releaseDeliveries();
        // Drained in the order the blocks are due: "other" first, then "own", which had to wait
        // behind it.
        ASSERT_TRUE(drain(other)) << c.name;
        ASSERT_TRUE(drain(own)) << c.name;
        std::lock_guard<std::mutex> lock(mutex);
        const std::vector<std::string> after = c.otherQueueFirst
                                                   ? std::vector<std::string>{"performer", "other", "own"}
                                                   : std::vector<std::string>{"performer", "own"};
        EXPECT_EQ(ran, after) << c.name;
    }
}

// Threads holding, delivering and releasing at once: no block is left behind a hold that has
// ended, whichever thread's release comes last.
TEST(VTWCDelegateController, NoBlockIsLeftBehindWhenHoldsEndOnSeveralThreads)
{
    VTWCDelegateController controller;
    const auto serial = Queue::serial("delegate");
    controller.setDispatchQueue(serial);
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::condition_variable allRan;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Two rounds in three are held, shifted by the thread number so the threads do not
                // keep step. The second condition matters for thread 1, for example: 2999 + 1
                // divides by 3, so its last round would otherwise go without a hold.
                const bool held = (i + t) % 3 != 0 || i == kRounds - 1;  // the last ones held
                if (held) {
                    controller.holdDeliveries();
                }
                controller.performDelegateQueueBlock([&] {
                    if (++ran == kThreads * kRounds) {
                        // Taking the mutex before the notify keeps it from falling between the
                        // waiter's check of the count and its going to sleep. The count itself is
                        // atomic and changes outside the lock.
                        std::lock_guard<std::mutex> lock(mutex);
                        allRan.notify_all();
                    }
                });
                if (held) {
                    controller.releaseDeliveries();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The total is 4 * 3000 = 12000 blocks. One left behind makes this time out, and the message
    // then shows how many did run.
    EXPECT_TRUE(allRan.wait_for(lock, 10s, [&] { return ran.load() == kThreads * kRounds; })) << ran.load();
}

// Settings changed on one thread while blocks are performed on another: each block runs on a
// queue that was set, with a delegate and flags taken together (none and clear, or both).
TEST(VTWCDelegateController, SettingsChangedWhileBlocksArePerformed)
{
    VTWCDelegateController controller;
    const auto first = Queue::serial("first");
    const auto second = Queue::serial("second");
    auto delegate = std::make_shared<VTWCWebSocketDelegate>();
    delegate->didOpen = [](const VTWCWebSocketDelegate::Socket&) {};
    controller.setDispatchQueue(first);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        // The queue alternates every step and the delegate is cleared every third, so the pairings
        // change from step to step and repeat after six.
        for (int i = 0; !stop; ++i) {
            controller.setDispatchQueue(i % 2 == 0 ? second : first);
            controller.setDelegate(i % 3 == 0 ? nullptr : delegate);
        }
    });
    constexpr int kBlocks = 3000;
    std::atomic<int> ran{0};
    std::atomic<int> wrong{0};
    std::promise<void> done;
    for (int i = 0; i < kBlocks; ++i) {
        controller.performDelegateBlock([&](const std::shared_ptr<VTWCWebSocketDelegate>& target,
                                            VTWCDelegateAvailableMethods methods) {
            const bool onASetQueue = first->isCurrent() || second->isCurrent();
            // Catches a mixed snapshot: a delegate with cleared flags, or null with didOpen still
            // set.
            if (!onASetQueue || (target != nullptr) != methods.didOpen) {
                ++wrong;
            }
            // Counts blocks as they run, on either queue; exactly one of them sees 3000, so the
            // promise is set once.
            if (++ran == kBlocks) {
                done.set_value();
            }
        });
    }
    const bool allRan = done.get_future().wait_for(10s) == std::future_status::ready;
    // The setter is stopped and joined before the assertion, because a fatal assertion returns at
    // once and destroying a joinable std::thread ends the process.
    stop = true;
    setter.join();
    ASSERT_TRUE(allRan) << ran.load();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(VTWCDelegateController, OperationQueueRunsBlocks)
{
    VTWCDelegateController controller;
    const auto operations = OperationQueue::create();
    // One operation at a time makes the order predictable and lets the blocks append to the vector
    // without a lock. The test reads it after the promise set by block 19, the last one performed.
    operations->setMaxConcurrentOperationCount(1);
    controller.setOperationQueue(operations);
    std::vector<int> order;
    std::promise<void> done;
    for (int i = 0; i < 20; ++i) {
        controller.performDelegateQueueBlock([&, i] {
            order.push_back(i);
            if (i == 19) {
                done.set_value();
            }
        });
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace vantorkit
