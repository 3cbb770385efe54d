// Manual-reset event: once set it stays set until reset.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace vantorkit {

class CConditionEvent {
public:
    enum : int { eSIGNALLED = 0, eERROR = 1, eTIMEOUT = 2 };

    CConditionEvent();
    ~CConditionEvent();
    CConditionEvent(const CConditionEvent&) = delete;
    CConditionEvent& operator=(const CConditionEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // 0 when signalled, 2 after the time-out, 1 on other errors; 0 ms waits without limit.
    // Waits until the flag is set: a wake-up without it does not end the wait.
    int Wait(std::uint32_t timeoutMs);

protected:
    // Wakes the waiters without setting the flag.
    void WakeWaiters();

private:
    pthread_mutex_t m_Mutex;
    pthread_cond_t m_Condition;
    bool m_bSignalled = false;
};

}  // namespace vantorkit
