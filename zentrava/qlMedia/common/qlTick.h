// The library's clock for measuring run times: microseconds of a monotonic clock.
#pragma once

#include <cstdint>

namespace Quellin {

std::int64_t time_get_tick();
// Ticks per second: 1,000,000.
std::int64_t time_get_frequency();

// Whole milliseconds between two ticks.
inline std::int64_t TicksToMilliseconds(std::int64_t ticks)
{
    return ticks * 1000 / time_get_frequency();
}

}  // namespace Quellin
