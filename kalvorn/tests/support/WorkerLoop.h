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
    void WakeUp() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bPosted = true;
        }
        m_Posted.notify_all();
        CManualEventLoop::WakeUp();
    }

    // Runs the loop (once per loop) until done() holds when it is idle; done may wait for
    // threads itself. False when no post came for the limit while done() did not hold.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        bool finished = true;
        idleHook = [&] {
            if (done()) {
                Stop();
                return;
            }
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (!m_Posted.wait_for(lock, limit, [this] { return m_bPosted; })) {
                finished = false;
                Stop();
            }
            m_bPosted = false;
        };
        Run();
        idleHook = nullptr;
        return finished;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Posted;
    bool m_bPosted = false;
};

}  // namespace vantorkit::test
