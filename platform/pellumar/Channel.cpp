#include "platform/pellumar/Channel.h"

#include <sstream>

namespace vantorkit::media {

CChannel::CChannel(std::int32_t id, bool enabled, std::int32_t requestedDirection)
    : m_nChannelId(id), m_bEnabled(enabled), m_eRequestedDirection(requestedDirection)
{
}

void CChannel::Disable(std::int32_t reason)
{
    m_bEnabled = false;
    m_eDisabledReason = reason;
}

void CChannel::Enable()
{
    m_bEnabled = true;
    m_eDisabledReason = eCHANNEL_DISABLED_NONE;
}

bool CChannel::operator==(const CChannel& other) const
{
    return m_nChannelId == other.m_nChannelId && m_ucFlags == other.m_ucFlags && m_bEnabled == other.m_bEnabled &&
           m_eRequestedDirection == other.m_eRequestedDirection &&
           m_eNegotiatedDirection == other.m_eNegotiatedDirection && m_nStreamDirection == other.m_nStreamDirection &&
           m_eDisabledReason == other.m_eDisabledReason;
}

std::string CChannel::ToString() const
{
    std::ostringstream text;
    text << "channel " << m_nChannelId << (m_bEnabled ? " enabled" : " disabled") << " requested "
         << GetMediaDirectionStr(m_eRequestedDirection) << " negotiated "
         << GetMediaDirectionStr(m_eNegotiatedDirection) << " stream " << m_nStreamDirection;
    if (!m_bEnabled) {
        text << " reason '" << GetDisabledReasonString(m_eDisabledReason) << "'";
    }
    return text.str();
}

CVideoChannel::CVideoChannel(std::int32_t id, bool enabled, std::int32_t requestedDirection,
                             std::int32_t contentType)
    : CChannel(id, enabled, requestedDirection), m_nContentType(contentType)
{
}

bool CVideoChannel::operator==(const CVideoChannel& other) const
{
    return CChannel::operator==(other) && m_eRequestedResolution == other.m_eRequestedResolution &&
           m_nContentType == other.m_nContentType;
}

std::string CVideoChannel::ToString() const
{
    return CChannel::ToString() + (m_nContentType == kContentPresentation ? " presentation " : " main ") +
           GetVideoResolutionStr(m_eRequestedResolution);
}

}  // namespace vantorkit::media
