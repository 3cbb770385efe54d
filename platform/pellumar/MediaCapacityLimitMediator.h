// The capacity limits of one stream by origin (the application's
// configuration, SDP negotiation, congestion reports, the regulator, CPU
// adjustment); the lowest one is the dynamic limit in force. Safe to use from
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantorkit::media {

enum etMediaCapacityLimitOrigin : std::int32_t {
    eAppConfigLimit = 0,
    eSDPNegotiationLimit = 1,
    eCongestionReportLimit = 2,
    eRegulatorActionLimit = 3,
    eCPUAdjustmentLimit = 4,
    eNoLimit = 5,
};
// "AppConfigLimit" ... "NoLimit"; "Unknown" for any other value.
const char* GetMediaCapacityLimitOriginStr(std::int32_t origin);

class CMediaCapacityLimitMediator {
public:
    static constexpr std::int32_t kNoLimit = 2147483647;

    CMediaCapacityLimitMediator() { m_Limits.fill(kNoLimit); }
    CMediaCapacityLimitMediator(const CMediaCapacityLimitMediator& other);
    CMediaCapacityLimitMediator& operator=(const CMediaCapacityLimitMediator& other);

    // kbit/s; kNoLimit lifts the origin's limit. Origins outside 0 to 4 are ignored.
    void SetMediaCapacityLimit(std::int32_t origin, std::int32_t limitKbps);
    std::int32_t GetMediaCapacityLimit(std::int32_t origin) const;
    // The lowest limit and its origin (the first of equal ones); kNoLimit and
    // eNoLimit when no origin limits the stream. Always true.
    bool GetDynamicMediaCapacityLimit(std::int32_t& limitKbps, std::int32_t& origin) const;
    // "Mediator[AppConfigLimit=..., ...] dynamic[...]", unlimited origins left out.
    std::string ToString() const;

private:
    mutable std::mutex m_Lock;
    std::array<std::int32_t, eNoLimit> m_Limits;
};

}  // namespace vantorkit::media
