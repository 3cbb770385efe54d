#include "base/SyncLock.h"

#include <cstring>

#include "base/Log.h"

namespace vantorkit {

CSyncLock::CSyncLock()
{
    pthread_mutexattr_t attributes;
    bool ok = pthread_mutexattr_init(&attributes) == 0;
    ok = ok && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    ok = ok && pthread_mutex_init(&m_Mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!ok) {
        VT_LOG_ERROR << "CSyncLock: Fatal Error: Unable to initialize CSyncLock";
    }
}

CSyncLock::~CSyncLock() { pthread_mutex_destroy(&m_Mutex); }

int CSyncLock::Lock()
{
    const int error = pthread_mutex_lock(&m_Mutex);
    if (error != 0) {
        VT_LOG_ERROR << "CSyncLock: Unable to get LOCK: err: " << error << ", " << std::strerror(error);
    }
    return error;
}

int CSyncLock::Unlock()
{
    const int error = pthread_mutex_unlock(&m_Mutex);
    if (error != 0) {
        VT_LOG_ERROR << "CSyncLock: Unable to UNLOCK: err: " << error << ", " << std::strerror(error);
    }
    return error;
}

}  // namespace vantorkit
