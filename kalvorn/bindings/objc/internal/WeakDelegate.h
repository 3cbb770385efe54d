// A delegate the host may set and read from any thread: a weak reference under a lock
// of its own.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vantorkit::objc {

template <class Delegate>
class CWeakDelegate {
public:
    CWeakDelegate() = default;
    CWeakDelegate(const CWeakDelegate&) = delete;
    CWeakDelegate& operator=(const CWeakDelegate&) = delete;

    // Null once the host let go of it, or when none is set.
    std::shared_ptr<Delegate> load() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pDelegate.lock();
    }

    void store(std::weak_ptr<Delegate> delegate)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pDelegate = std::move(delegate);
    }

private:
    mutable std::mutex m_Mutex;
    std::weak_ptr<Delegate> m_pDelegate;
};

}  // namespace vantorkit::objc
