#include "provider/http/connection/HTTPConnectionTiming.h"

#include <algorithm>

namespace vantorkit {

std::uint64_t RecoveryDelayMs(std::uint32_t unAttempt, std::uint32_t unRandom500To1000,
                              const CRecoveryBackOff& backOff)
{
    const std::uint64_t r = std::clamp<std::uint32_t>(unRandom500To1000, 500, 1000);
    // Bounded so that no product below overflows (2^40 ms is some 35 years).
    const std::uint64_t cap = std::clamp<std::uint64_t>(backOff.ullMaxDelayMs, 1, std::uint64_t{1} << 40);
    const std::uint64_t first = std::clamp<std::uint64_t>(backOff.ullFirstDelayMs, 1, cap);
    std::uint64_t delay = first * r / 500;
    // Doubling stops once past the cap: a few dozen steps at most.
    for (std::uint32_t step = 0; step < unAttempt && delay <= cap; ++step) {
        delay *= 2;
    }
    if (delay <= cap) {
        return delay;
    }
    return cap / 2 + (r - 500) * (cap / 2) / 500;
}

std::uint64_t SessionRefreshIntervalMs(std::uint32_t unTimeoutSeconds)
{
    return std::max<std::uint64_t>(std::uint64_t{unTimeoutSeconds / 3} * 1000, kMinSessionRefreshIntervalMs);
}

}  // namespace vantorkit
