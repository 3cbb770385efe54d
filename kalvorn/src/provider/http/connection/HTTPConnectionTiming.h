// The two computed intervals of a service connection: the delay before the
// notification channel is reopened after a loss, and the session refresh period.
#pragma once

#include <cstdint>

namespace vantorkit {

// Longest wait before the channel is tried again.
inline constexpr std::uint64_t kMaxRecoveryDelayMs = 300000;
// Shortest session refresh period, whatever time-out the service names.
inline constexpr std::uint64_t kMinSessionRefreshIntervalMs = 10000;

// r x 2^attempt x 10 ms with r drawn from [500, 1000]: 5-10 s, 10-20 s, 20-40 s, ...
// Worked out in 64 bits; past the cap the delay stays jittered within
// [cap / 2, cap], so reconnecting clients do not line up.
std::uint64_t RecoveryDelayMs(std::uint32_t unAttempt, std::uint32_t unRandom500To1000);

// A third of the service's time-out (whole seconds), never below the minimum.
std::uint64_t SessionRefreshIntervalMs(std::uint32_t unTimeoutSeconds);

}  // namespace vantorkit
