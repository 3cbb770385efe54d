// The two computed intervals of a service connection: the delay before the
// notification channel is reopened after a loss, and the session refresh period.
#pragma once

#include <cstdint>

namespace vantorkit {

// Longest wait before the channel is tried again.
inline constexpr std::uint64_t kMaxRecoveryDelayMs = 300000;
// Shortest session refresh period, whatever time-out the service names.
inline constexpr std::uint64_t kMinSessionRefreshIntervalMs = 10000;

// The back-off of the recovery timer, a setting of each connection (tests shorten it):
// the first delay is drawn from [first, 2 x first], each further attempt doubles it.
struct CRecoveryBackOff {
    std::uint64_t ullFirstDelayMs = 5000;
    std::uint64_t ullMaxDelayMs = kMaxRecoveryDelayMs;
};

// first x r / 500 x 2^attempt ms with r drawn from [500, 1000]: by default 5-10 s,
// 10-20 s, 20-40 s, ... Worked out in 64 bits; past the cap the delay stays jittered
// within [cap / 2, cap], so reconnecting clients do not line up.
std::uint64_t RecoveryDelayMs(std::uint32_t unAttempt, std::uint32_t unRandom500To1000,
                              const CRecoveryBackOff& backOff = {});

// A third of the service's time-out (whole seconds), never below the minimum.
std::uint64_t SessionRefreshIntervalMs(std::uint32_t unTimeoutSeconds);

}  // namespace vantorkit
