// Counting semaphore.
#pragma once

#include <semaphore.h>

#include <cstdint>

namespace vantorkit {

class CSemaphore {
public:
    enum : int { eTAKEN = 0, eTIMEOUT = 2 };

    explicit CSemaphore(std::uint32_t initialCount);
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // 0 when a unit was taken, 2 after the time-out; 0 ms waits without limit.
    int Wait(std::uint32_t timeoutMs);
    bool Signal();

private:
    sem_t m_Semaphore;
    bool m_bCreated = false;
};

}  // namespace vantorkit
