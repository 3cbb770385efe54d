// A spin lock for single reads and writes of a few words.
#pragma once

#include <pthread.h>

namespace Quellin {

class qlSpinLock {
public:
    qlSpinLock() { pthread_spin_init(&m_lock, PTHREAD_PROCESS_PRIVATE); }
    ~qlSpinLock() { pthread_spin_destroy(&m_lock); }
    qlSpinLock(const qlSpinLock&) = delete;
    qlSpinLock& operator=(const qlSpinLock&) = delete;

    void Lock() const { pthread_spin_lock(&m_lock); }
    void Unlock() const { pthread_spin_unlock(&m_lock); }

    // Reads or writes one value under the lock.
    template <class T>
    T Read(const T& value) const
    {
        Lock();
        const T copy = value;
        Unlock();
        return copy;
    }
    template <class T>
    void Write(T& target, const T& value) const
    {
        Lock();
        target = value;
        Unlock();
    }

private:
    mutable pthread_spinlock_t m_lock;
};

}  // namespace Quellin
