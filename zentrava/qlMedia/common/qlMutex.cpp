#include "qlMedia/common/qlMutex.h"

#include "qlMedia/common/qlAssert.h"

namespace Quellin {

qlMutex::qlMutex(bool recursive)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    const int error = pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    QL_ASSERT(error == 0);
}

qlMutex::~qlMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void qlMutex::Lock() const
{
    const int error = pthread_mutex_lock(&m_mutex);
    QL_ASSERT(error == 0);
}

void qlMutex::Unlock() const
{
    const int error = pthread_mutex_unlock(&m_mutex);
    QL_ASSERT(error == 0);
}

bool qlMutex::TryLock() const
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

}  // namespace Quellin
