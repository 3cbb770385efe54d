#include "qlMedia/core/QlAdapter.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "qlMedia/core/QlLog.h"

namespace Quellin {

int QlAdLockConstruct(pthread_mutex_t* mutex, QlAdLockType type)
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return -1;
    }
    int kind = PTHREAD_MUTEX_NORMAL;
    if (type == QL_AD_LOCK_ERRORCHECK) {
        kind = PTHREAD_MUTEX_ERRORCHECK;
    } else if (type == QL_AD_LOCK_RECURSIVE) {
        kind = PTHREAD_MUTEX_RECURSIVE;
    }
    int error = pthread_mutexattr_settype(&attributes, kind);
    if (error == 0) {
        error = pthread_mutex_init(mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return error == 0 ? 0 : -1;
}

int QlAdLockDestruct(pthread_mutex_t* mutex)
{
    return pthread_mutex_destroy(mutex) == 0 ? 0 : -1;
}

int QlAdLockGet(pthread_mutex_t* mutex)
{
    return pthread_mutex_lock(mutex) == 0 ? 0 : -1;
}

int QlAdLockRelease(pthread_mutex_t* mutex)
{
    return pthread_mutex_unlock(mutex) == 0 ? 0 : -1;
}

int QlAdSema4Construct(QlSemaphore* semaphore, std::uint32_t count)
{
    if (pthread_cond_init(&semaphore->cond, nullptr) != 0) {
        return -1;
    }
    if (pthread_mutex_init(&semaphore->mutex, nullptr) != 0) {
        pthread_cond_destroy(&semaphore->cond);
        return -1;
    }
    semaphore->count = count;
    semaphore->waiters = 0;
    return 0;
}

int QlAdSema4Destruct(QlSemaphore* semaphore)
{
    const int condError = pthread_cond_destroy(&semaphore->cond);
    const int mutexError = pthread_mutex_destroy(&semaphore->mutex);
    return condError == 0 && mutexError == 0 ? 0 : -1;
}

int QlAdSema4Wait2(QlSemaphore* semaphore, bool tryOnly, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_SEMA4);
    if (pthread_mutex_lock(&semaphore->mutex) != 0) {
        return -1;
    }
    if (tryOnly && semaphore->count == 0) {
        pthread_mutex_unlock(&semaphore->mutex);
        return -9;
    }
    while (semaphore->count == 0) {
        ++semaphore->waiters;
        const int error = pthread_cond_wait(&semaphore->cond, &semaphore->mutex);
        --semaphore->waiters;
        if (error != 0) {
            pthread_mutex_unlock(&semaphore->mutex);
            QL_LOG_ERROR(source, "QlAdSema4Wait2: pthread_cond_wait failed with %d", error);
            return -1;
        }
    }
    --semaphore->count;
    const int error = pthread_mutex_unlock(&semaphore->mutex);
    if (error != 0) {
        QL_LOG_ERROR(source, "QlAdSema4Wait2: pthread_mutex_unlock failed with %d", error);
        return -1;
    }
    return 0;
}

int QlAdSema4Post(QlSemaphore* semaphore, QlLogMgr* logMgr)
{
    int error = pthread_mutex_lock(&semaphore->mutex);
    if (error == 0) {
        ++semaphore->count;
        if (semaphore->waiters > 0) {
            error = pthread_cond_signal(&semaphore->cond);
        }
        const int unlockError = pthread_mutex_unlock(&semaphore->mutex);
        error = error != 0 ? error : unlockError;
    }
    if (error != 0) {
        QL_LOG_ERROR(QlLogModule(logMgr, QL_LOGSRC_SEMA4), "QlAdSema4Post: QlAdSema4Wait2 failed with %d", error);
        return -1;
    }
    return 0;
}

int QlAdTlsKeyCreate(pthread_key_t* key, void (*destructor)(void*))
{
    return pthread_key_create(key, destructor) == 0 ? 0 : -1;
}

int QlAdTlsKeyDelete(pthread_key_t key)
{
    return pthread_key_delete(key) == 0 ? 0 : -1;
}

int QlAdTlsSet(pthread_key_t key, void* value)
{
    return pthread_setspecific(key, value) == 0 ? 0 : -1;
}

void* QlAdTlsGet(pthread_key_t key)
{
    return pthread_getspecific(key);
}

int QlAdGetTimeOfDay(std::uint32_t* seconds, std::uint32_t* microseconds)
{
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        return -1;
    }
    *seconds = static_cast<std::uint32_t>(now.tv_sec);
    *microseconds = static_cast<std::uint32_t>(now.tv_usec);
    return 0;
}

int QlAdLocalTime(std::int64_t seconds, std::tm* out)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_r(&time, out) != nullptr ? 0 : -1;
}

int QlAdThreadNanosleep(std::int64_t nanoseconds)
{
    if (nanoseconds <= 0) {
        return 0;
    }
    timespec wanted{static_cast<std::time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    timespec remaining{};
    while (nanosleep(&wanted, &remaining) != 0) {
        if (errno != EINTR) {
            return -1;
        }
        wanted = remaining;
    }
    return 0;
}

int QlAdGetHostName(char* name, std::size_t size)
{
    if (name == nullptr || size == 0) {
        return -1;
    }
    if (gethostname(name, size) != 0) {
        name[0] = '\0';
    }
    name[size - 1] = '\0';
    if (name[0] == '\0') {
        std::strncpy(name, "localhost", size - 1);
    }
    return 0;
}

int QlAdSocketProbeTos()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    const int tos = 0;
    const int accepted = setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 ? 1 : 0;
    close(fd);
    return accepted;
}

namespace {

void SigpipeHandler(int)
{
    // Keeps the handler for the next SIGPIPE; the signal itself is ignored.
    struct sigaction action {};
    action.sa_handler = SigpipeHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

int QlAdInstallSigpipeHandler()
{
    struct sigaction action {};
    action.sa_handler = SigpipeHandler;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0 ? 0 : -1;
}

void* QlAdMalloc(std::size_t size)
{
    return std::malloc(size);
}

void QlAdFree(void* pointer)
{
    std::free(pointer);
}

}  // namespace Quellin
