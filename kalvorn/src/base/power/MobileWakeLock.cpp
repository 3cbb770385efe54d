#include "base/power/MobileWakeLock.h"

namespace vantorkit {

CMobileWakeLock::CMobileWakeLock() : m_pBackgroundTaskHandler(VTBackgroundTaskHandler::init()) {}

CMobileWakeLock::~CMobileWakeLock()
{
    Release();
    m_Listeners.clear();
}

std::uint64_t CMobileWakeLock::Acquire(const std::string& reason)
{
    // The block lives in the handler, which this lock owns.
    m_pBackgroundTaskHandler->startTaskWithName("CMobileWakeLock: " + reason, [this](VTBackgroundTaskHandler::TaskId) {
        NotifyLiveListeners([this](IMobileWakeLockExpiration& listener) { listener.OnMobileWakeLockExpired(*this); });
    });
    return 0;
}

void CMobileWakeLock::Release() { m_pBackgroundTaskHandler->end(); }

bool CMobileWakeLock::IsAcquired() { return m_pBackgroundTaskHandler->pending(); }

}  // namespace vantorkit
