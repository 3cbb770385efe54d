// Clocks of the platform: monotonic (measurements, deadlines) and since boot (the event loop).
#pragma once

#include <cstdint>
#include <ctime>

namespace platform::system {

// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t MonotonicNanoseconds();
// CLOCK_BOOTTIME in milliseconds.
std::uint64_t BootTimeMilliseconds();
// An absolute CLOCK_MONOTONIC time the given number of milliseconds from now.
timespec MonotonicDeadlineAfterMs(std::uint32_t milliseconds);

}  // namespace platform::system
