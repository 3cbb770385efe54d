#include "support/ManualEventLoop.h"

namespace vantorkit::test {

void CManualEventLoop::RunOnce(std::uint64_t waitLimitMs)
{
    waits.push_back(waitLimitMs);
    if (m_bWoken.exchange(false)) {
        return;
    }
    if (waitLimitMs == kWaitForever) {
        if (idleHook) {
            idleHook();
        } else {
            Stop();
        }
        return;
    }
    AdvanceMs(waitHook ? waitHook(waitLimitMs) : waitLimitMs);
}

}  // namespace vantorkit::test
