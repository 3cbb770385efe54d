// Runs a test as steps inside one run of a manual event loop: each step runs
// once the loop has nothing left to do at the current time; Advance(ms) in a
// step moves the clock on by that much first, firing the timers that come due
// on the way. (A manual loop runs once: a stopped loop never runs again.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/ManualEventLoop.h"

namespace vantorkit::test {

using Steps = std::vector<std::function<void()>>;

class CScriptedLoop {
public:
    explicit CScriptedLoop(std::shared_ptr<CManualEventLoop> loop) : m_pLoop(std::move(loop)) {}

    void Advance(std::uint64_t ms) { m_ullBudgetMs += ms; }
    // Ends the run once the current step returns: the steps after it would only fail on
    // what is missing (a step that found its precondition broken calls it).
    void Abort()
    {
        m_bAborted = true;
        m_ullBudgetMs = 0;
    }

    void Run(const Steps& steps)
    {
        std::size_t next = 0;
        const auto runNext = [&] {
            if (next < steps.size() && !m_bAborted) {
                steps[next++]();
            } else {
                m_pLoop->Stop();
            }
        };
        m_pLoop->waitHook = [&](std::uint64_t limit) -> std::uint64_t {
            if (m_ullBudgetMs > 0) {
                const std::uint64_t step = std::min(limit, m_ullBudgetMs);
                m_ullBudgetMs -= step;
                return step;
            }
            runNext();
            return 0;
        };
        m_pLoop->idleHook = [&] {
            if (m_ullBudgetMs > 0) {
                m_pLoop->AdvanceMs(m_ullBudgetMs);
                m_ullBudgetMs = 0;
                return;
            }
            runNext();
        };
        m_pLoop->Run();
        m_pLoop->waitHook = nullptr;
        m_pLoop->idleHook = nullptr;
    }

    static Steps Then(Steps first, const Steps& rest)
    {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

private:
    std::shared_ptr<CManualEventLoop> m_pLoop;
    std::uint64_t m_ullBudgetMs = 0;
    bool m_bAborted = false;
};

}  // namespace vantorkit::test
