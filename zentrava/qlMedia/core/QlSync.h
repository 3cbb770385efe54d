// The portable core's locks (error-checking POSIX mutexes), recursive mutexes with a lock
// counter, and semaphores. Every call takes an optional log manager: with one it writes SYNC
// lines before and after the call and an ERROR line for a null object. Each returns the
// null-argument status of its module for a null object, the general failure of its module when
// the operating system refuses the call, and 0 otherwise.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qlMedia/core/QlAdapter.h"
#include "qlMedia/core/QlStatus.h"

namespace Quellin {

struct QlLogMgr;

struct QlLock {
    pthread_mutex_t mutex;
};

struct QlMutex {
    pthread_mutex_t mutex;
    std::int32_t counter;  // +1 on each lock, -1 on each unlock
};

QlStatus QlLockConstruct(QlLock* lock, QlLogMgr* logMgr);
QlStatus QlLockDestruct(QlLock* lock, QlLogMgr* logMgr);
QlStatus QlLockGet(QlLock* lock, QlLogMgr* logMgr);
QlStatus QlLockRelease(QlLock* lock, QlLogMgr* logMgr);

QlStatus QlMutexConstruct(QlMutex* mutex, QlLogMgr* logMgr);
QlStatus QlMutexDestruct(QlMutex* mutex, QlLogMgr* logMgr);
QlStatus QlMutexLock(QlMutex* mutex, QlLogMgr* logMgr);
QlStatus QlMutexUnlock(QlMutex* mutex, QlLogMgr* logMgr);

QlStatus QlSemaphoreConstruct(QlSemaphore* semaphore, std::uint32_t count, QlLogMgr* logMgr);
QlStatus QlSemaphoreDestruct(QlSemaphore* semaphore, QlLogMgr* logMgr);
// Blocking wait.
QlStatus QlSemaphoreWait(QlSemaphore* semaphore, QlLogMgr* logMgr);
QlStatus QlSemaphorePost(QlSemaphore* semaphore, QlLogMgr* logMgr);

}  // namespace Quellin
