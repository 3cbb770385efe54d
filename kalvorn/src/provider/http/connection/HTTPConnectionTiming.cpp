#include "provider/http/connection/HTTPConnectionTiming.h"

#include <algorithm>

namespace vantorkit {

std::uint64_t RecoveryDelayMs(std::uint32_t unAttempt, std::uint32_t unRandom500To1000)
{
    const std::uint64_t r = std::clamp<std::uint32_t>(unRandom500To1000, 500, 1000);
    // 2^25 x 10000 ms already passes the cap; a larger shift would only overflow.
    const std::uint32_t shift = std::min<std::uint32_t>(unAttempt, 25);
    const std::uint64_t delay = r * 10u * (std::uint64_t{1} << shift);
    if (delay <= kMaxRecoveryDelayMs) {
        return delay;
    }
    return kMaxRecoveryDelayMs / 2 + (r - 500) * (kMaxRecoveryDelayMs / 2) / 500;
}

std::uint64_t SessionRefreshIntervalMs(std::uint32_t unTimeoutSeconds)
{
    return std::max<std::uint64_t>(std::uint64_t{unTimeoutSeconds / 3} * 1000, kMinSessionRefreshIntervalMs);
}

}  // namespace vantorkit
