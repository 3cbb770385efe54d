/*
 * Puts locks, recursive mutexes and semaphores over the adapter's primitives and gives their
 * results as core status codes. The calls refuse a null object with QL_ERR_NULL, pass the work to
 * the adapter and reduce its answer to success or a general error of the module. Most also write a
 * log line before the adapter call and a second one only on success, so an entry line without its
 * Succeed line marks a call that failed or is still waiting. An object must be constructed before
 * it is used and destructed when nobody needs it any more. Mutexes alone carry state of their own,
 * a counter of outstanding locks.
 */
#include "qlMedia/core/QlSync.h"

#include "qlMedia/core/QlCore.h"
#include "qlMedia/core/QlLog.h"

namespace Quellin {

namespace {

QlStatus Failure(QlModule module, int adapterResult)
{
    // The adapter's own code is dropped: whatever non-zero value it returns becomes the same
    // status. For the lock module that is 0x80000000 | 2 << 20 | 9 << 10 | 0x3FF = 0x802027FF.
    return adapterResult == 0 ? 0 : QlCoreStatus(module, QL_ERR_GENERAL);
}

// The lock type of every lock: the global record's, error-checking when the core is not started.
QlAdLockType LockType()
{
    // Read at each construct, so a lock built before the core starts is error-checking whatever
    // type the global record holds later.
    const QlGlobalRecord* globals = QlGlobals();
    return globals != nullptr ? static_cast<QlAdLockType>(globals->lockType) : QL_AD_LOCK_ERRORCHECK;
}

}  // namespace

QlStatus QlLockConstruct(QlLock* lock, QlLogMgr* logMgr)
{
    // The source is fetched before the null check because the error line needs it too.
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_LOCK);
    if (lock == nullptr) {
        QL_LOG_ERROR(source, "QlLockConstruct: NULL param(s)");
        return QlCoreStatus(QL_MOD_LOCK, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlLockConstruct(lock=%p)", static_cast<void*>(lock));
    // The type is settled here for the life of the lock. Code that takes a lock again while
    // holding it should not rely on this type, which depends on the global record; QlMutex is
    // always built recursive.
    const QlStatus status = Failure(QL_MOD_LOCK, QlAdLockConstruct(&lock->mutex, LockType()));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlLockConstruct(lock=%p) Succeed", static_cast<void*>(lock));
    }
    return status;
}

QlStatus QlLockDestruct(QlLock* lock, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_LOCK);
    if (lock == nullptr) {
        QL_LOG_ERROR(source, "QlLockDestruct: NULL param(s)");
        return QlCoreStatus(QL_MOD_LOCK, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlLockDestruct(lock=%p)", static_cast<void*>(lock));
    // The adapter decides whether the lock can be destroyed; its refusal comes back as the general
    // error, without a Succeed line.
    const QlStatus status = Failure(QL_MOD_LOCK, QlAdLockDestruct(&lock->mutex));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlLockDestruct(lock=%p) Succeed", static_cast<void*>(lock));
    }
    return status;
}

QlStatus QlLockGet(QlLock* lock, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_LOCK);
    if (lock == nullptr) {
        QL_LOG_ERROR(source, "QlLockGet: NULL param(s)");
        return QlCoreStatus(QL_MOD_LOCK, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlLockGet(lock=%p)", static_cast<void*>(lock));
    // The Succeed line below is written with the lock already held, so logging adds to the time it
    // is held.
    const QlStatus status = Failure(QL_MOD_LOCK, QlAdLockGet(&lock->mutex));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlLockGet(lock=%p) Succeed", static_cast<void*>(lock));
    }
    return status;
}

QlStatus QlLockRelease(QlLock* lock, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_LOCK);
    if (lock == nullptr) {
        QL_LOG_ERROR(source, "QlLockRelease: NULL param(s)");
        return QlCoreStatus(QL_MOD_LOCK, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlLockRelease(lock=%p)", static_cast<void*>(lock));
    // By the time the Succeed line is written another thread may own the lock, so that line uses
    // only the pointer and never reads the lock.
    const QlStatus status = Failure(QL_MOD_LOCK, QlAdLockRelease(&lock->mutex));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlLockRelease(lock=%p) Succeed", static_cast<void*>(lock));
    }
    return status;
}

QlStatus QlMutexConstruct(QlMutex* mutex, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MUTEX);
    if (mutex == nullptr) {
        QL_LOG_ERROR(source, "QlMutexConstruct NULL pointer input");
        return QlCoreStatus(QL_MOD_MUTEX, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlMutexConstruct(mutex=%p)", static_cast<void*>(mutex));
    // The counter starts at 0 even if the adapter then fails; the status alone tells whether the
    // mutex can be used.
    mutex->counter = 0;
    const QlStatus status = Failure(QL_MOD_MUTEX, QlAdLockConstruct(&mutex->mutex, QL_AD_LOCK_RECURSIVE));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlMutexConstruct(mutex=%p) Succeed", static_cast<void*>(mutex));
    }
    return status;
}

QlStatus QlMutexDestruct(QlMutex* mutex, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MUTEX);
    if (mutex == nullptr) {
        QL_LOG_ERROR(source, "QlMutexDestruct mutex is NULL pointer");
        return QlCoreStatus(QL_MOD_MUTEX, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlMutexDestruct(mutex=%p)", static_cast<void*>(mutex));
    // The counter is neither checked nor reset here.
    const QlStatus status = Failure(QL_MOD_MUTEX, QlAdLockDestruct(&mutex->mutex));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlMutexDestruct(mutex=%p) Succeed", static_cast<void*>(mutex));
    }
    return status;
}

QlStatus QlMutexLock(QlMutex* mutex, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MUTEX);
    if (mutex == nullptr) {
        QL_LOG_ERROR(source, "QlMutexLock(mutex=%p) mutex is NULL", static_cast<void*>(mutex));
        return QlCoreStatus(QL_MOD_MUTEX, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlMutexLock(mutex=%p)", static_cast<void*>(mutex));
    const QlStatus status = Failure(QL_MOD_MUTEX, QlAdLockGet(&mutex->mutex));
    // A failed lock leaves the counter alone, so the caller must not pair it with an unlock.
    if (status != 0) {
        return status;
    }
    // Changed only after the mutex is held, which keeps other lockers out. Nested locks by one
    // thread add up: two calls give 2, and two unlocks bring it back to 0.
    ++mutex->counter;
    QL_LOG_SYNC(source, "QlMutexLock(mutex=%p) Succeed, counter = %d", static_cast<void*>(mutex), mutex->counter);
    return 0;
}

QlStatus QlMutexUnlock(QlMutex* mutex, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MUTEX);
    if (mutex == nullptr) {
        QL_LOG_ERROR(source, "QlMutexUnlock(mutex=%p) mutex is NULL", static_cast<void*>(mutex));
        return QlCoreStatus(QL_MOD_MUTEX, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlMutexUnlock(mutex=%p)", static_cast<void*>(mutex));
    // This also holds for a counter of 0, the value after evenly paired calls. The line is only a
    // report: the call goes on, and the adapter's result decides the status.
    if (mutex->counter < 1) {
        QL_LOG_EXCEP(source, "QlMutexUnlock(mutex=%p) counter is negative (%d), probably too many unlock's",
                     static_cast<void*>(mutex), mutex->counter);
    }
    // Counted down before the system call: an unlock too many leaves the counter at -1 even
    // though the system refuses it.
    const std::int32_t counter = --mutex->counter;
    const QlStatus status = Failure(QL_MOD_MUTEX, QlAdLockRelease(&mutex->mutex));
    if (status != 0) {
        return status;
    }
    // Logs the local copy, since after the release another thread may already have changed the
    // shared counter.
    QL_LOG_SYNC(source, "QlMutexUnlock(mutex=%p) Succeed, counter = %d", static_cast<void*>(mutex), counter);
    return 0;
}

// The log manager is unused and nothing is logged. A null semaphore gives 0x80201BFC, that is
// module 6 with -4 in the low ten bits.
QlStatus QlSemaphoreConstruct(QlSemaphore* semaphore, std::uint32_t count, QlLogMgr*)
{
    if (semaphore == nullptr) {
        return QlCoreStatus(QL_MOD_SEMAPHORE, QL_ERR_NULL);
    }
    return Failure(QL_MOD_SEMAPHORE, QlAdSema4Construct(semaphore, count));
}

QlStatus QlSemaphoreDestruct(QlSemaphore* semaphore, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_SEMA4);
    if (semaphore == nullptr) {
        QL_LOG_ERROR(source, "QlSemaphoreDestruct: NULL param(s)");
        return QlCoreStatus(QL_MOD_SEMAPHORE, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlSemaphoreDestruct(sem=%p)", static_cast<void*>(semaphore));
    // The semaphore is handed to the adapter as it is, with no wrapper state to tidy up.
    const QlStatus status = Failure(QL_MOD_SEMAPHORE, QlAdSema4Destruct(semaphore));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlSemaphoreDestruct(sem=%p) Succeed", static_cast<void*>(semaphore));
    }
    return status;
}

QlStatus QlSemaphoreWait(QlSemaphore* semaphore, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_SEMA4);
    if (semaphore == nullptr) {
        QL_LOG_ERROR(source, "QlSemaphoreWait: NULL param(s)");
        return QlCoreStatus(QL_MOD_SEMAPHORE, QL_ERR_NULL);
    }
    QL_LOG_SYNC(source, "QlSemaphoreWait(sem=%p)", static_cast<void*>(semaphore));
    // The log manager goes along to the adapter. A non-zero result comes back as the general
    // error, so the caller must check the status before assuming that it took a count.
    const QlStatus status = Failure(QL_MOD_SEMAPHORE, QlAdSema4Wait2(semaphore, false, logMgr));
    if (status == 0) {
        QL_LOG_SYNC(source, "QlSemaphoreWait(sem=%p) Succeed", static_cast<void*>(semaphore));
    }
    return status;
}

// Writes no log line of its own, even for null, but passes the log manager on to the adapter.
QlStatus QlSemaphorePost(QlSemaphore* semaphore, QlLogMgr* logMgr)
{
    if (semaphore == nullptr) {
        return QlCoreStatus(QL_MOD_SEMAPHORE, QL_ERR_NULL);
    }
    return Failure(QL_MOD_SEMAPHORE, QlAdSema4Post(semaphore, logMgr));
}

}  // namespace Quellin
