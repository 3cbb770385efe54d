/*
 * Holds the state of a call's channels, compares it and prints it. Enable and Disable change the
 * negotiated status and its reason together, and ToString shows the reason only for a disabled
 * channel. The video channel builds on the base comparison and text, adding resolution and content
 * type.
 */
#include "platform/pellumar/Channel.h"

#include <sstream>

namespace vantorkit::media {

// The enabled flag sets only the negotiated status. A channel built disabled still has its
// requested status true and no recorded reason, so it prints reason 'None' until Disable is
// called.
CChannel::CChannel(std::int32_t id, bool enabled, std::int32_t requestedDirection)
    : m_nChannelId(id), m_bNegotiatedMediaStatus(enabled), m_eRequestedMediaDirection(requestedDirection)
{
}

void CChannel::Disable(std::int32_t reason)
{
    m_bNegotiatedMediaStatus = false;
    m_eDisabledReason = reason;
}

void CChannel::Enable()
{
    m_bNegotiatedMediaStatus = true;
    m_eDisabledReason = eCHANNEL_DISABLED_NONE;
}

const char* CChannel::GetDisabledReasonString(std::int32_t reason)
{
    switch (reason) {
    case eCHANNEL_DISABLED_NONE:
        return "None";
    case eCHANNEL_DISABLED_NOT_WANTED:
        return "Not wanted";
    case eCHANNEL_DISABLED_REMOTE:
        return "Disabled by remote";
    case eCHANNEL_DISABLED_CANNOT_NEGOTIATE:
        return "Cannot negotiate";
    case eCHANNEL_DISABLED_RECEIVE_PREFERENCES:
        return "Excluded by receive preferences";
    default:
        return "Unknown";
    }
}

// Not virtual: two video channels compared through CChannel references are matched on these base
// fields alone.
bool CChannel::operator==(const CChannel& other) const
{
    return m_nChannelId == other.m_nChannelId && m_bRequestedMediaStatus == other.m_bRequestedMediaStatus &&
           m_bNegotiatedMediaStatus == other.m_bNegotiatedMediaStatus &&
           m_eRequestedMediaDirection == other.m_eRequestedMediaDirection &&
           m_eNegotiatedMediaDirection == other.m_eNegotiatedMediaDirection &&
           m_eDirectionType == other.m_eDirectionType && m_eDisabledReason == other.m_eDisabledReason;
}

std::string CChannel::ToString() const
{
    std::ostringstream text;
    text << "channel " << m_nChannelId << (m_bNegotiatedMediaStatus ? " enabled" : " disabled") << " requested "
         << GetMediaDirectionStr(m_eRequestedMediaDirection) << " negotiated "
         << GetMediaDirectionStr(m_eNegotiatedMediaDirection) << " stream " << m_eDirectionType;
    if (!m_bNegotiatedMediaStatus) {
        text << " reason '" << GetDisabledReasonString(m_eDisabledReason) << "'";
    }
    return text.str();
}

CVideoChannel::CVideoChannel(std::int32_t id, bool enabled, std::int32_t requestedDirection,
                             std::int32_t contentType)
    : CChannel(id, enabled, requestedDirection), m_eType(contentType)
{
}

bool CVideoChannel::operator==(const CVideoChannel& other) const
{
    return CChannel::operator==(other) && m_eConfiguredResolution == other.m_eConfiguredResolution &&
           m_eType == other.m_eType;
}

std::string CVideoChannel::ToString() const
{
    return CChannel::ToString() + (m_eType == kContentPresentation ? " presentation " : " main ") +
           GetVideoResolutionStr(m_eConfiguredResolution);
}

}  // namespace vantorkit::media
