#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/ConditionEvent.h"
#include "base/Semaphore.h"
#include "base/SharedSlot.h"
#include "base/SyncLock.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SyncLock, RecursiveLockNeedsAsManyUnlocks)
{
    CSyncLock lock;
    ASSERT_EQ(lock.Lock(), 0);
    ASSERT_EQ(lock.Lock(), 0);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        lock.Lock();
        acquired = true;
        lock.Unlock();
    });
    EXPECT_EQ(lock.Unlock(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired);
    EXPECT_EQ(lock.Unlock(), 0);
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(SyncLock, UnlockByANonOwnerIsReportedNotThrown)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the deliberate misuse";
#endif
    CSyncLock lock;
    int error = 0;
    std::thread other([&] { error = lock.Unlock(); });
    other.join();
    EXPECT_NE(error, 0);
}

// Wakes waiters without setting the flag, as a spurious wake-up would.
class CSpuriousConditionEvent : public CConditionEvent {
public:
    using CConditionEvent::WakeWaiters;
};

TEST(ConditionEvent, StaysSetUntilReset)
{
    CConditionEvent event;
    event.Set();
    EXPECT_EQ(event.Wait(0), CConditionEvent::eSIGNALLED);
    EXPECT_EQ(event.Wait(10), CConditionEvent::eSIGNALLED);
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    const auto start = Clock::now();
    EXPECT_EQ(event.Wait(50), CConditionEvent::eTIMEOUT);
    EXPECT_GE(Clock::now() - start, 50ms);
}

TEST(ConditionEvent, SpuriousWakeUpDoesNotEndTheWait)
{
    for (const std::uint32_t timeout : {0u, 60000u}) {
        CSpuriousConditionEvent event;
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = event.Wait(timeout); });
        for (int i = 0; i < 20; ++i) {
            event.WakeWaiters();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(result, -1) << "timeout " << timeout;
        event.Set();
        waiter.join();
        EXPECT_EQ(result, CConditionEvent::eSIGNALLED);
    }
}

TEST(ConditionEvent, SetWakesEveryWaiter)
{
    CConditionEvent event;
    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.Wait(0) == CConditionEvent::eSIGNALLED; });
    std::thread b([&] { woken += event.Wait(60000) == CConditionEvent::eSIGNALLED; });
    std::this_thread::sleep_for(20ms);
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
}

TEST(Semaphore, CountsUnits)
{
    CSemaphore semaphore(0);
    const auto start = Clock::now();
    EXPECT_EQ(semaphore.Wait(10), CSemaphore::eTIMEOUT);
    EXPECT_GE(Clock::now() - start, 10ms);
    EXPECT_TRUE(semaphore.Signal());
    EXPECT_TRUE(semaphore.Signal());
    EXPECT_EQ(semaphore.Wait(0), CSemaphore::eTAKEN);
    EXPECT_EQ(semaphore.Wait(10), CSemaphore::eTAKEN);
    EXPECT_EQ(semaphore.Wait(10), CSemaphore::eTIMEOUT);

    CSemaphore two(2);
    EXPECT_EQ(two.Wait(10), CSemaphore::eTAKEN);
    EXPECT_EQ(two.Wait(10), CSemaphore::eTAKEN);
    EXPECT_EQ(two.Wait(10), CSemaphore::eTIMEOUT);
}

TEST(Semaphore, SignalFromAnotherThreadReleasesAnUnlimitedWait)
{
    CSemaphore semaphore(0);
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        semaphore.Signal();
    });
    EXPECT_EQ(semaphore.Wait(0), CSemaphore::eTAKEN);
    signaller.join();
}

// Run under the thread sanitizer too: a load and a later store must be ordered.
TEST(SharedSlot, AReaderSeesEachValueWholeAndInOrderWhileAnotherThreadReplacesIt)
{
    CSharedSlot<const int> slot(std::make_shared<const int>(0));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        int last = 0;
        while (!done) {
            const std::shared_ptr<const int> value = slot.Load();
            ASSERT_NE(value, nullptr);
            ASSERT_GE(*value, last);
            last = *value;
        }
    });
    for (int value = 1; value <= 5000; ++value) {
        slot.Store(std::make_shared<const int>(value));
    }
    done = true;
    reader.join();
    EXPECT_EQ(*slot.Load(), 5000);
}

}  // namespace
}  // namespace vantorkit
