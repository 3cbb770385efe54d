#include "base/DateTime.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

namespace vantorkit {

namespace {
constexpr std::int32_t kFirstYear = 1970;
constexpr std::size_t kExpansionFactor = 4;
constexpr long kSecondsPerMinute = 60;

std::int64_t AtLeastOne(std::int64_t seconds) { return seconds < 1 ? 0 : seconds; }
}  // namespace

CDateTime::CDateTime(std::int64_t secondsSince1970) : m_llSeconds(AtLeastOne(secondsSince1970)) {}

CDateTime::CDateTime(const CDateTime& time, const CTimeSpan& span)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t add = span.GetTotalSeconds();
    const std::int64_t base = time.m_llSeconds;
    const bool overflows = base >= 0 && add > static_cast<std::uint64_t>(kMax - base);
    m_llSeconds = overflows ? kMax : AtLeastOne(base + static_cast<std::int64_t>(add));
}

CDateTime CDateTime::Now() { return CDateTime(static_cast<std::int64_t>(std::time(nullptr))); }

bool CDateTime::Set(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t day,
                    std::int32_t month, std::int32_t year, std::int32_t milliseconds)
{
    const bool valid = year >= kFirstYear && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
                       second >= 0 && second <= 59 && day >= 1 && day <= 31 && month >= 1 && month <= 12 &&
                       milliseconds >= 0 && milliseconds <= 999;
    m_llSeconds = 0;
    m_unMilliseconds = 0;
    if (!valid) {
        return false;
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const std::time_t seconds = timegm(&fields);
    if (seconds < 0) {
        return false;
    }
    m_llSeconds = static_cast<std::int64_t>(seconds);
    m_unMilliseconds = static_cast<std::uint32_t>(milliseconds);
    return true;
}

bool CDateTime::operator<(const CDateTime& other) const
{
    return m_llSeconds != other.m_llSeconds ? m_llSeconds < other.m_llSeconds
                                            : m_unMilliseconds < other.m_unMilliseconds;
}

bool CDateTime::operator>(const CDateTime& other) const { return other < *this; }

CTimeSpan CDateTime::operator-(const CDateTime& other) const { return CTimeSpan(m_llSeconds - other.m_llSeconds); }

std::string CDateTime::FormatBrokenDown(const std::string& pattern, bool local) const
{
    if (m_llSeconds < 1 || pattern.empty()) {
        return std::string();
    }
    const auto seconds = static_cast<std::time_t>(m_llSeconds);
    std::tm fields{};
    if ((local ? localtime_r(&seconds, &fields) : gmtime_r(&seconds, &fields)) == nullptr) {
        return std::string();
    }
    // An expansion that does not fit gives the empty text.
    std::vector<char> buffer(pattern.size() * kExpansionFactor);
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &fields);
    return std::string(buffer.data(), length);
}

std::string CDateTime::Format(const std::string& pattern) const { return FormatBrokenDown(pattern, false); }

std::string CDateTime::FormatLocal(const std::string& pattern) const { return FormatBrokenDown(pattern, true); }

std::string CDateTime::GetTimeZoneText() const
{
    if (m_llSeconds < 1) {
        return std::string();
    }
    const auto seconds = static_cast<std::time_t>(m_llSeconds);
    std::tm fields{};
    if (localtime_r(&seconds, &fields) == nullptr) {
        return std::string();
    }
    const long offset = fields.tm_gmtoff;
    const char sign = offset < -59 ? '-' : '+';
    const long minutes = (offset < 0 ? -offset : offset) / kSecondsPerMinute;
    char text[32];
    std::snprintf(text, sizeof(text), "UTC%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    return text;
}

std::string CDateTime::ToLocalString() const
{
    return FormatLocal("%Y-%m-%d %H:%M:%S") + " (" + GetTimeZoneText() + ")";
}

std::string GetLocalDateTimeText() { return CDateTime::Now().ToLocalString(); }

}  // namespace vantorkit
