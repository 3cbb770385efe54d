// The portable core's adapter: the only functions of the core that call the operating system.
// Each returns 0 on success and plain -1 on failure, except where it says otherwise.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Quellin {

struct QlLogMgr;

// POSIX mutex types the core uses: its locks are error-checking, its mutexes recursive.
enum QlAdLockType : std::uint32_t {
    QL_AD_LOCK_NORMAL = 0,
    QL_AD_LOCK_ERRORCHECK = 1,
    QL_AD_LOCK_RECURSIVE = 2,
};

int QlAdLockConstruct(pthread_mutex_t* mutex, QlAdLockType type);
int QlAdLockDestruct(pthread_mutex_t* mutex);
int QlAdLockGet(pthread_mutex_t* mutex);
int QlAdLockRelease(pthread_mutex_t* mutex);

// A counting semaphore: a condition, a mutex, the count and the number of waiters.
struct QlSemaphore {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    std::uint32_t count;
    std::uint32_t waiters;
};

int QlAdSema4Construct(QlSemaphore* semaphore, std::uint32_t count);
int QlAdSema4Destruct(QlSemaphore* semaphore);
// Takes one from the count, waiting while it is 0; with tryOnly set a zero count gives -9 at once.
int QlAdSema4Wait2(QlSemaphore* semaphore, bool tryOnly, QlLogMgr* logMgr);
int QlAdSema4Post(QlSemaphore* semaphore, QlLogMgr* logMgr);

// Thread-specific data.
int QlAdTlsKeyCreate(pthread_key_t* key, void (*destructor)(void*));
int QlAdTlsKeyDelete(pthread_key_t key);
int QlAdTlsSet(pthread_key_t key, void* value);
void* QlAdTlsGet(pthread_key_t key);

// Time of day as seconds and microseconds.
int QlAdGetTimeOfDay(std::uint32_t* seconds, std::uint32_t* microseconds);
// Local calendar time of a count of seconds.
int QlAdLocalTime(std::int64_t seconds, std::tm* out);
// Sleeps the given nanoseconds, going on with the rest after each interruption by a signal.
int QlAdThreadNanosleep(std::int64_t nanoseconds);

// The host name, "localhost" when the system gives none.
int QlAdGetHostName(char* name, std::size_t size);
// 1 when an IPv4 UDP socket accepts a type-of-service option of 0, 0 when it refuses it, -1
// when no socket can be had.
int QlAdSocketProbeTos();
// Installs a SIGPIPE handler that only re-installs itself, so that SIGPIPE never ends the process.
int QlAdInstallSigpipeHandler();

void* QlAdMalloc(std::size_t size);
void QlAdFree(void* pointer);

}  // namespace Quellin
