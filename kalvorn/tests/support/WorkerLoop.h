// A manual loop (the test moves its clock) for objects whose work finishes on threads
// of their own and comes back by posts: when the loop is idle it waits, in real time and
// bounded, for the next post, until the test's condition holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/ManualEventLoop.h"

namespace vantorkit::test {

class CWorkerLoop : public CManualEventLoop {
public:
    static constexpr std::chrono::milliseconds kPostWait = std::chrono::seconds(10);

    void WakeUp() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bPosted = true;
        }
        m_Posted.notify_all();
        CManualEventLoop::WakeUp();
    }

    // Waits, in real time and bounded, for a post since the last wait; false when none came.
    bool WaitForPost(std::chrono::milliseconds limit = kPostWait)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const bool posted = m_Posted.wait_for(lock, limit, [this] { return m_bPosted; });
        m_bPosted = false;
        return posted;
    }

    // Runs the loop (once per loop) until done() holds when it is idle; done may wait for
    // threads itself. False when no post came for the limit while done() did not hold.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPostWait)
    {
        bool finished = true;
        idleHook = [&] {
            if (done()) {
                Stop();
            } else if (!WaitForPost(limit)) {
                finished = false;
                Stop();
            }
        };
        Run();
        idleHook = nullptr;
        return finished;
    }

    // As RunUntil, but a loop timer waits for the next post before the clock moves on to
    // it: for work on other threads whose result must come before a loop timer fires.
    bool RunUntilWithTimersHeld(const std::function<bool()>& done, std::chrono::milliseconds limit = kPostWait)
    {
        waitHook = [this, limit](std::uint64_t waitLimitMs) -> std::uint64_t {
            return WaitForPost(limit) ? 0 : waitLimitMs;
        };
        const bool finished = RunUntil(done, limit);
        waitHook = nullptr;
        return finished;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Posted;
    bool m_bPosted = false;
};

}  // namespace vantorkit::test
