/*
 * Holds one limit in kbps for each origin and works out which is lowest at the moment. The origin
 * value eNoLimit does double duty: it is the number of slots and also the answer when nothing
 * limits. Storing kNoLimit in a slot lifts that limit. A mutex guards the slots, and each public
 * call takes it for itself.
 */
#include "platform/pellumar/MediaCapacityLimitMediator.h"

#include <sstream>

namespace vantorkit::media {

const char* GetMediaCapacityLimitOriginStr(std::int32_t origin)
{
    // Indexed by origin, so the order must follow the enum, with the name for eNoLimit last.
    static const char* const kNames[] = {"AppConfigLimit",       "SDPNegotiationLimit", "CongestionReportLimit",
                                         "RegulatorActionLimit", "CPUAdjustmentLimit",  "NoLimit"};
    return origin >= 0 && origin <= eNoLimit ? kNames[origin] : "Unknown";
}

CMediaCapacityLimitMediator::CMediaCapacityLimitMediator(const CMediaCapacityLimitMediator& other)
{
    // The limits are assigned in the body, since an initializer list would read them before the
    // lock is taken.
    std::lock_guard<std::mutex> guard(other.m_Lock);
    m_Limits = other.m_Limits;
}

CMediaCapacityLimitMediator& CMediaCapacityLimitMediator::operator=(const CMediaCapacityLimitMediator& other)
{
    if (this != &other) {
        // Going through a local array means the two locks are never held together, so a = b and b
        // = a on two threads can't deadlock.
        std::array<std::int32_t, eNoLimit> limits;
        {
            std::lock_guard<std::mutex> guard(other.m_Lock);
            limits = other.m_Limits;
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Limits = limits;
    }
    return *this;
}

void CMediaCapacityLimitMediator::SetMediaCapacityLimit(std::int32_t origin, std::int32_t limitKbps)
{
    if (origin < 0 || origin >= eNoLimit) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Limits[static_cast<std::size_t>(origin)] = limitKbps;
}

std::int32_t CMediaCapacityLimitMediator::GetMediaCapacityLimit(std::int32_t origin) const
{
    if (origin < 0 || origin >= eNoLimit) {
        return kNoLimit;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Limits[static_cast<std::size_t>(origin)];
}

bool CMediaCapacityLimitMediator::GetDynamicMediaCapacityLimit(std::int32_t& limitKbps, std::int32_t& origin) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    limitKbps = kNoLimit;
    origin = eNoLimit;
    for (std::int32_t i = 0; i < eNoLimit; ++i) {
        // Strictly less, so a tie goes to the lower origin: 800, 500, 500 at origins 1, 2, 4 gives
        // 500 from origin 2.
        if (m_Limits[static_cast<std::size_t>(i)] < limitKbps) {
            limitKbps = m_Limits[static_cast<std::size_t>(i)];
            origin = i;
        }
    }
    return true;
}

std::string CMediaCapacityLimitMediator::ToString() const
{
    std::int32_t limit = 0;
    std::int32_t origin = 0;
    // Called without holding the lock, which isn't recursive. A concurrent change can therefore
    // make the listed limits disagree with the dynamic one.
    GetDynamicMediaCapacityLimit(limit, origin);
    std::ostringstream text;
    text << "Mediator[";
    bool first = true;
    for (std::int32_t i = 0; i < eNoLimit; ++i) {
        const std::int32_t value = GetMediaCapacityLimit(i);
        if (value != kNoLimit) {
            text << (first ? "" : ", ") << GetMediaCapacityLimitOriginStr(i) << "=" << value;
            first = false;
        }
    }
    text << "] dynamic[" << GetMediaCapacityLimitOriginStr(origin) << ", " << limit << "]";
    return text.str();
}

}  // namespace vantorkit::media
