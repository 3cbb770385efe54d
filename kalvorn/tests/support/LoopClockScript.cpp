#include "support/LoopClockScript.h"

namespace vantorkit::test {

void RunLoopActions(CManualEventLoop& loop, LoopActions actions)
{
    const std::uint64_t origin = loop.GetCurrentTimeMs();
    const auto runDue = [&](std::uint64_t limit) -> std::uint64_t {
        const std::uint64_t now = loop.GetCurrentTimeMs() - origin;
        const bool forever = limit == CManualEventLoop::kWaitForever;
        if (actions.empty()) {
            if (forever) {
                loop.Stop();
                return 0;
            }
            return limit;
        }
        if (!forever && actions.begin()->first >= now + limit) {
            return limit;
        }
        const std::uint64_t step = actions.begin()->first > now ? actions.begin()->first - now : 0;
        loop.AdvanceMs(step);
        const std::function<void()> action = std::move(actions.begin()->second);
        actions.erase(actions.begin());
        action();
        return 0;
    };
    loop.waitHook = runDue;
    loop.idleHook = [&] { runDue(CManualEventLoop::kWaitForever); };
    loop.Run();
    loop.waitHook = nullptr;
    loop.idleHook = nullptr;
}

}  // namespace vantorkit::test
