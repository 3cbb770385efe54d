// Recursive lock; failures are logged and returned, never thrown.
#pragma once

#include <pthread.h>

namespace vantorkit {

class CSyncLock {
public:
    CSyncLock();
    ~CSyncLock();
    CSyncLock(const CSyncLock&) = delete;
    CSyncLock& operator=(const CSyncLock&) = delete;

    // 0, or the platform's error number.
    int Lock();
    int Unlock();

    // BasicLockable, so std::lock_guard and std::condition_variable_any work.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_Mutex;
};

// Holds a CSyncLock for a scope.
class CAutoSyncLock {
public:
    explicit CAutoSyncLock(CSyncLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~CAutoSyncLock() { m_Lock.Unlock(); }
    CAutoSyncLock(const CAutoSyncLock&) = delete;
    CAutoSyncLock& operator=(const CAutoSyncLock&) = delete;

private:
    CSyncLock& m_Lock;
};

}  // namespace vantorkit
