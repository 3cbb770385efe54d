// A shared pointer that one thread replaces while others read it. Each access takes a
// lock: std::atomic<std::shared_ptr> of libstdc++ 12 ends a load without a release, so
// a later store is not ordered after it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vantorkit {

template <class T>
class CSharedSlot {
public:
    explicit CSharedSlot(std::shared_ptr<T> value = nullptr) : m_pValue(std::move(value)) {}
    CSharedSlot(const CSharedSlot&) = delete;
    CSharedSlot& operator=(const CSharedSlot&) = delete;

    std::shared_ptr<T> Load() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_pValue;
    }

    // The value replaced goes with the parameter, after the lock is released.
    void Store(std::shared_ptr<T> value)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_pValue.swap(value);
    }

private:
    mutable std::mutex m_Lock;
    std::shared_ptr<T> m_pValue;
};

}  // namespace vantorkit
