/*
 * Tests the lock, mutex and semaphore wrappers: the statuses they return, the lines they log and
 * the counters they keep. The last argument of the calls is the log manager, and the tests pass
 * null where the log lines do not matter. Locks are error-checking, so misuse comes back as a
 * status; a mutex may be taken again by its holder; a semaphore keeps a post until someone waits
 * for it. The two tests that make a refused unlock are skipped under the thread sanitizer.
 */
#include "qlMedia/core/QlSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "LogCapture.h"

namespace Quellin {
namespace {

// The thread sanitizer reports a refused unlock itself, before the system can refuse it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

std::string Pointer(const void* pointer)
{
    // How %p writes a pointer, null above all, is left to the C library, so the expected text is
    // built with that conversion instead of being spelled out.
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

TEST(QlLock, NullObjectsGiveTheModulesNullStatus)
{
    test::LogCapture log;
    EXPECT_EQ(static_cast<std::uint32_t>(QlLockGet(nullptr, log.manager())), 0x802027FCu);
    // A null object together with a null manager still yields the status, as this call and the
    // unlock below show.
    EXPECT_EQ(static_cast<std::uint32_t>(QlLockRelease(nullptr, nullptr)), 0x802027FCu);
    EXPECT_EQ(static_cast<std::uint32_t>(QlMutexLock(nullptr, log.manager())), 0x80201FFCu);
    EXPECT_EQ(static_cast<std::uint32_t>(QlMutexUnlock(nullptr, nullptr)), 0x80201FFCu);
    EXPECT_EQ(static_cast<std::uint32_t>(QlSemaphoreWait(nullptr, log.manager())), 0x80201BFCu);
    EXPECT_TRUE(log.Contains("LOCK ERROR QlLockGet: NULL param(s)"));
    EXPECT_TRUE(log.Contains("MUTEX ERROR QlMutexLock(mutex=" + Pointer(nullptr) + ") mutex is NULL"));
    EXPECT_TRUE(log.Contains("SEMA4 ERROR QlSemaphoreWait: NULL param(s)"));
}

TEST(QlLock, WritesSyncLinesAroundTheCall)
{
    test::LogCapture log;
    QlLock lock{};
    ASSERT_EQ(QlLockConstruct(&lock, nullptr), 0);
    log.clear();
    EXPECT_EQ(QlLockGet(&lock, log.manager()), 0);
    const std::string address = Pointer(&lock);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"LOCK SYNC QlLockGet(lock=" + address + ")",
                                                     "LOCK SYNC QlLockGet(lock=" + address + ") Succeed"}));
    // Without the SYNC bit in the source's mask nothing is written.
    QlLogSourceSetMask(QlLogModule(log.manager(), QL_LOGSRC_LOCK), 0x7F);
    log.clear();
    EXPECT_EQ(QlLockRelease(&lock, log.manager()), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(QlLockDestruct(&lock, nullptr), 0);
}

// The wrappers report what the system answered: an error-checking lock refuses a second lock by
// its holder and an unlock by a thread that does not hold it.
TEST(QlLock, ReportsTheSystemsRefusal)
{
    if (kThreadSanitizer) {
        GTEST_SKIP() << "the thread sanitizer stops at the refused unlock this test makes";
    }
    ASSERT_EQ(QlCBaseInit(), 0);
    QlLock lock{};
    ASSERT_EQ(QlLockConstruct(&lock, nullptr), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(QlLockRelease(&lock, nullptr)), 0x802027FFu);
    ASSERT_EQ(QlLockGet(&lock, nullptr), 0);
    // A second get by the holder returns an error instead of blocking for ever.
    EXPECT_EQ(static_cast<std::uint32_t>(QlLockGet(&lock, nullptr)), 0x802027FFu);
    QlStatus fromOther = 0;
    std::thread([&] { fromOther = QlLockRelease(&lock, nullptr); }).join();
    EXPECT_EQ(static_cast<std::uint32_t>(fromOther), 0x802027FFu);
    // This release succeeds, which shows that the lock was still held after the other thread's
    // attempt. One release is enough, because the refused second get did not count.
    EXPECT_EQ(QlLockRelease(&lock, nullptr), 0);
    EXPECT_EQ(QlLockDestruct(&lock, nullptr), 0);
}

TEST(QlMutex, IsRecursiveAndCountsItsLocks)
{
    test::LogCapture log;
    QlMutex mutex{};
    ASSERT_EQ(QlMutexConstruct(&mutex, nullptr), 0);
    EXPECT_EQ(QlMutexLock(&mutex, nullptr), 0);
    EXPECT_EQ(QlMutexLock(&mutex, log.manager()), 0);
    EXPECT_EQ(mutex.counter, 2);
    // The logged counter already includes this lock: the first made it 1, the second 2.
    EXPECT_TRUE(log.Contains("MUTEX SYNC QlMutexLock(mutex=" + Pointer(&mutex) + ") Succeed, counter = 2"));
    EXPECT_EQ(QlMutexUnlock(&mutex, nullptr), 0);
    EXPECT_EQ(QlMutexUnlock(&mutex, nullptr), 0);
    EXPECT_EQ(mutex.counter, 0);
    EXPECT_EQ(QlMutexDestruct(&mutex, nullptr), 0);
}

TEST(QlMutex, AnUnlockTooManyIsReportedAndLeavesTheCounterAtMinusOne)
{
    if (kThreadSanitizer) {
        GTEST_SKIP() << "the thread sanitizer stops at the refused unlock this test makes";
    }
    test::LogCapture log;
    QlMutex mutex{};
    ASSERT_EQ(QlMutexConstruct(&mutex, nullptr), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(QlMutexUnlock(&mutex, log.manager())), 0x80201FFFu);
    EXPECT_EQ(mutex.counter, -1);
    // The text holds 0, the value from before the unlock, while the field already stands at -1.
    EXPECT_TRUE(log.Contains("MUTEX EXCEP QlMutexUnlock(mutex=" + Pointer(&mutex) +
                             ") counter is negative (0), probably too many unlock's"));
    EXPECT_EQ(QlMutexDestruct(&mutex, nullptr), 0);
}

TEST(QlSemaphore, WaitsForAPostAndTryWaitAnswersNotYet)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    QlSemaphore semaphore{};
    ASSERT_EQ(QlSemaphoreConstruct(&semaphore, 0, nullptr), 0);
    // The true argument asks for a try: with the count at 0 the call returns -9 at once instead of
    // blocking this thread.
    EXPECT_EQ(QlAdSema4Wait2(&semaphore, true, nullptr), -9);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        QlSemaphoreWait(&semaphore, nullptr);
        woke = true;
    });
    // The post may come before or after the waiter starts to wait; the count keeps an early one,
    // so both orders end the same way. If the post were lost, the join below would not return.
    EXPECT_EQ(QlSemaphorePost(&semaphore, nullptr), 0);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(semaphore.count, 0u);
    EXPECT_EQ(QlSemaphorePost(&semaphore, nullptr), 0);
    EXPECT_EQ(QlAdSema4Wait2(&semaphore, true, nullptr), 0);
    EXPECT_EQ(QlSemaphoreDestruct(&semaphore, nullptr), 0);
}

}  // namespace
}  // namespace Quellin
