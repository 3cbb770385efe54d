// A hook that tests set to run code at a chosen point; unset (as in production) it
// costs one atomic load where it is run.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace platform::system {

template <class... Args>
class CTestHook {
public:
    void Set(std::function<void(Args...)> hook)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bSet.store(static_cast<bool>(hook), std::memory_order_release);
        m_Hook = std::move(hook);
    }

    // Runs a copy outside the lock: the hook may set itself again.
    void Run(Args... args)
    {
        if (!m_bSet.load(std::memory_order_acquire)) {
            return;
        }
        std::function<void(Args...)> hook;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            hook = m_Hook;
        }
        if (hook) {
            hook(args...);
        }
    }

private:
    std::atomic<bool> m_bSet{false};
    std::mutex m_Mutex;
    std::function<void(Args...)> m_Hook;  // under m_Mutex
};

}  // namespace platform::system
