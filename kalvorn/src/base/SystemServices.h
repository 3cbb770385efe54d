// Process-wide small services: the monotonic clock and friends.
#pragma once

#include <cstdint>

namespace vantorkit {

// Nanoseconds of the monotonic clock; never decreases, readable from any thread.
std::uint64_t GetMonotonicTime();

}  // namespace vantorkit
