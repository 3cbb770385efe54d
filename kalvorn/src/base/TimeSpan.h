// A duration in whole seconds, broken down into days, hours, minutes, seconds.
#pragma once

#include <cstdint>

namespace vantorkit {

class CTimeSpan {
public:
    CTimeSpan() = default;
    // A negative count gives the empty span.
    explicit CTimeSpan(std::int64_t seconds);
    virtual ~CTimeSpan() = default;
    CTimeSpan(const CTimeSpan&) = default;
    CTimeSpan& operator=(const CTimeSpan&) = default;

    std::uint64_t GetTotalSeconds() const { return m_ullTotalSeconds; }
    // The low 32 bits of the total.
    std::uint32_t GetTotalSeconds32() const { return static_cast<std::uint32_t>(m_ullTotalSeconds); }
    std::uint32_t GetDays() const { return m_unDays; }
    std::uint32_t GetHours() const { return m_unHours; }
    std::uint32_t GetMinutes() const { return m_unMinutes; }
    std::uint32_t GetSeconds() const { return m_unSeconds; }

private:
    std::uint64_t m_ullTotalSeconds = 0;
    std::uint32_t m_unDays = 0;
    std::uint32_t m_unHours = 0;
    std::uint32_t m_unMinutes = 0;
    std::uint32_t m_unSeconds = 0;
};

}  // namespace vantorkit
