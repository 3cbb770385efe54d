// The library's lock: a POSIX mutex, recursive on request.
#pragma once

#include <pthread.h>

namespace Quellin {

class qlMutex {
public:
    explicit qlMutex(bool recursive);
    ~qlMutex();
    qlMutex(const qlMutex&) = delete;
    qlMutex& operator=(const qlMutex&) = delete;

    void Lock() const;
    void Unlock() const;
    // True when the lock was free (or, when recursive, already held by this thread) and is now held.
    bool TryLock() const;

private:
    mutable pthread_mutex_t m_mutex;
};

// Holds a qlMutex for a scope.
class qlAutoLock {
public:
    explicit qlAutoLock(const qlMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~qlAutoLock() { m_mutex.Unlock(); }
    qlAutoLock(const qlAutoLock&) = delete;
    qlAutoLock& operator=(const qlAutoLock&) = delete;

private:
    const qlMutex& m_mutex;
};

}  // namespace Quellin
