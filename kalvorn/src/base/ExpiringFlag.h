// A flag that clears itself once more than its duration has passed since it
// was set. No lock: its owner uses it from one thread.
#pragma once

#include <cstdint>

namespace vantorkit {

class CExpiringFlag {
public:
    explicit CExpiringFlag(std::int64_t durationMs) : m_llDurationMs(durationMs) {}

    // Sets the flag at the current time (CurrentTimeMilliseconds).
    void Set();
    // Set, and not more than the duration ago; an expired flag clears itself.
    bool IsSet();

private:
    std::int32_t m_nSet = 0;
    std::int64_t m_llDurationMs;
    std::int64_t m_llSetTimeMs = 0;
};

}  // namespace vantorkit
