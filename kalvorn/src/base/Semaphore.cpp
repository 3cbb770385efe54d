#include "base/Semaphore.h"

#include <cerrno>
#include <ctime>

#include "platform/system/Clock.h"

#include "base/Log.h"

namespace vantorkit {

CSemaphore::CSemaphore(std::uint32_t initialCount)
{
    m_bCreated = sem_init(&m_Semaphore, 0, initialCount) == 0;
    if (!m_bCreated) {
        VT_LOG_ERROR << "CSemaphore::CSemaphore[" << static_cast<const void*>(this)
                     << "](): Error creating dispatch semaphore";
    }
}

CSemaphore::~CSemaphore()
{
    if (m_bCreated) {
        sem_destroy(&m_Semaphore);
    }
}

int CSemaphore::Wait(std::uint32_t timeoutMs)
{
    if (!m_bCreated) {
        return eTIMEOUT;
    }
    int error = 0;
    if (timeoutMs == 0) {
        while ((error = sem_wait(&m_Semaphore)) != 0 && errno == EINTR) {
        }
    } else {
        const timespec deadline = platform::system::MonotonicDeadlineAfterMs(timeoutMs);
        while ((error = sem_clockwait(&m_Semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
    }
    return error == 0 ? eTAKEN : eTIMEOUT;
}

bool CSemaphore::Signal()
{
    if (m_bCreated) {
        sem_post(&m_Semaphore);
    }
    return true;
}

}  // namespace vantorkit
