#include "support/ManualEventLoop.h"

#include <gtest/gtest.h>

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

void RunSteps(CManualEventLoop& loop, std::vector<std::function<void()>> steps)
{
    std::size_t next = 0;
    loop.idleHook = [&] {
        if (next < steps.size()) {
            steps[next++]();
        } else {
            loop.Stop();
        }
    };
    loop.Run();
    loop.idleHook = nullptr;
    EXPECT_EQ(next, steps.size()) << "steps left unrun";
}

}  // namespace vantorkit::test
