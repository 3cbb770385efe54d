// Atomic counter and flag shared between the library's threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quellin {

class AtomicCounter {
public:
    explicit AtomicCounter(std::int32_t value = 0) : m_value(value) {}
    AtomicCounter(const AtomicCounter&) = delete;
    AtomicCounter& operator=(const AtomicCounter&) = delete;

    // Both return the new value.
    std::int32_t Increment() { return m_value.fetch_add(1) + 1; }
    std::int32_t Decrement() { return m_value.fetch_sub(1) - 1; }
    std::int32_t Value() const { return m_value.load(); }

private:
    std::atomic<std::int32_t> m_value;
};

// 0 = clear, 1 = set.
class AtomicFlag {
public:
    AtomicFlag() = default;
    AtomicFlag(const AtomicFlag&) = delete;
    AtomicFlag& operator=(const AtomicFlag&) = delete;

    // True when this call changed the flag from clear to set.
    bool Set() { return Exchange(0, 1); }
    // True when this call changed the flag from set to clear: tests and consumes it.
    bool Reset() { return Exchange(1, 0); }
    bool IsFlagReset() const { return m_value.load() == 0; }

private:
    bool Exchange(std::int32_t from, std::int32_t to) { return m_value.compare_exchange_strong(from, to); }

    std::atomic<std::int32_t> m_value{0};
};

}  // namespace Quellin
