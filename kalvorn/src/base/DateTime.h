// A point in time: whole seconds since 1970-01-01 UTC and a millisecond part.
// The time 0 means "no time" and is not valid.
#pragma once

#include <cstdint>
#include <string>

#include "base/TimeSpan.h"

namespace vantorkit {

class CDateTime {
public:
    CDateTime() = default;
    // Below 1 gives the time 0.
    explicit CDateTime(std::int64_t secondsSince1970);
    CDateTime(const CDateTime& time, const CTimeSpan& span);
    virtual ~CDateTime() = default;
    CDateTime(const CDateTime&) = default;
    CDateTime& operator=(const CDateTime&) = default;

    static CDateTime Now();

    // Components taken as UTC; days past the month's end roll into the next
    // month. Invalid components give the time 0 and false.
    bool Set(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t day, std::int32_t month,
             std::int32_t year, std::int32_t milliseconds);

    std::int64_t GetTime() const { return m_llSeconds; }
    std::uint32_t GetSubSeconds() const { return m_unMilliseconds; }
    bool IsValid() const { return m_llSeconds != 0; }

    bool operator<(const CDateTime& other) const;
    bool operator>(const CDateTime& other) const;
    // Whole seconds; the milliseconds are not used.
    CTimeSpan operator-(const CDateTime& other) const;

    // strftime patterns, in UTC and in local time; empty for the time 0.
    std::string Format(const std::string& pattern) const;
    std::string FormatLocal(const std::string& pattern) const;
    // "UTC+hh:mm" of the local time zone at this time.
    std::string GetTimeZoneText() const;
    // "YYYY-MM-DD hh:mm:ss (UTC+hh:mm)" in local time.
    std::string ToLocalString() const;

private:
    std::string FormatBrokenDown(const std::string& pattern, bool local) const;

    std::int64_t m_llSeconds = 0;
    std::uint32_t m_unMilliseconds = 0;
};

// The current local time as CDateTime::ToLocalString writes it.
std::string GetLocalDateTimeText();

}  // namespace vantorkit
