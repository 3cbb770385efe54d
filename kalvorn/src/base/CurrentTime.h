// Milliseconds of the core's monotonic clock, the time base of the bandwidth
// measurements and of expiring flags.
#pragma once

#include <cstdint>

namespace vantorkit {

std::uint64_t CurrentTimeMilliseconds();

// Tests move time themselves: a source answers in place of the monotonic clock
// until null restores it. Any thread.
using CurrentTimeSource = std::uint64_t (*)();
void SetCurrentTimeSource(CurrentTimeSource source);

}  // namespace vantorkit
