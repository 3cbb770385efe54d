#include "base/TimeSpan.h"

namespace vantorkit {

namespace {
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kSecondsPerHour = 3600;
constexpr std::uint64_t kSecondsPerMinute = 60;
}  // namespace

CTimeSpan::CTimeSpan(std::int64_t seconds)
{
    if (seconds < 0) {
        return;
    }
    m_ullTotalSeconds = static_cast<std::uint64_t>(seconds);
    m_unDays = static_cast<std::uint32_t>(m_ullTotalSeconds / kSecondsPerDay);
    m_unHours = static_cast<std::uint32_t>(m_ullTotalSeconds % kSecondsPerDay / kSecondsPerHour);
    m_unMinutes = static_cast<std::uint32_t>(m_ullTotalSeconds % kSecondsPerHour / kSecondsPerMinute);
    m_unSeconds = static_cast<std::uint32_t>(m_ullTotalSeconds % kSecondsPerMinute);
}

}  // namespace vantorkit
