#include "platform/system/Clock.h"

namespace platform::system {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::uint64_t Read(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}
}  // namespace

std::uint64_t MonotonicNanoseconds() { return Read(CLOCK_MONOTONIC); }

std::uint64_t BootTimeMilliseconds() { return Read(CLOCK_BOOTTIME) / 1000000; }

timespec MonotonicDeadlineAfterMs(std::uint32_t milliseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const std::int64_t nanoseconds =
        static_cast<std::int64_t>(deadline.tv_nsec) + static_cast<std::int64_t>(milliseconds % 1000) * 1000000;
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanoseconds / kNanosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return deadline;
}

}  // namespace platform::system
