#include "base/ConditionEvent.h"

#include <cerrno>
#include <ctime>

#include "platform/system/Clock.h"

namespace vantorkit {

CConditionEvent::CConditionEvent()
{
    pthread_mutex_init(&m_Mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

CConditionEvent::~CConditionEvent()
{
    pthread_cond_destroy(&m_Condition);
    pthread_mutex_destroy(&m_Mutex);
}

void CConditionEvent::Set()
{
    pthread_mutex_lock(&m_Mutex);
    m_bSignalled = true;
    pthread_cond_broadcast(&m_Condition);
    pthread_mutex_unlock(&m_Mutex);
}

void CConditionEvent::Reset()
{
    pthread_mutex_lock(&m_Mutex);
    m_bSignalled = false;
    pthread_mutex_unlock(&m_Mutex);
}

bool CConditionEvent::IsSet()
{
    pthread_mutex_lock(&m_Mutex);
    const bool signalled = m_bSignalled;
    pthread_mutex_unlock(&m_Mutex);
    return signalled;
}

void CConditionEvent::WakeWaiters()
{
    pthread_mutex_lock(&m_Mutex);
    pthread_cond_broadcast(&m_Condition);
    pthread_mutex_unlock(&m_Mutex);
}

int CConditionEvent::Wait(std::uint32_t timeoutMs)
{
    const timespec deadline = timeoutMs != 0 ? platform::system::MonotonicDeadlineAfterMs(timeoutMs) : timespec{};
    pthread_mutex_lock(&m_Mutex);
    int result = eSIGNALLED;
    while (!m_bSignalled) {
        const int error = timeoutMs == 0 ? pthread_cond_wait(&m_Condition, &m_Mutex)
                                         : pthread_cond_timedwait(&m_Condition, &m_Mutex, &deadline);
        if (error == ETIMEDOUT) {
            result = m_bSignalled ? eSIGNALLED : eTIMEOUT;
            break;
        }
        if (error != 0) {
            result = eERROR;
            break;
        }
    }
    pthread_mutex_unlock(&m_Mutex);
    return result;
}

}  // namespace vantorkit
