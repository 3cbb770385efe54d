/*
 * Merges the two sides' views of one media stream into a single connection and creates the class
 * that fits a media type. TakeLocalInformation and TakeRemoteInformation copy one side's fields
 * from another connection, and IsRemoteInformationEqual tells whether the peer's part differs. The
 * Take overrides run the base version first and add their own fields when a dynamic_cast shows a
 * source of the same class, so a source of another class still delivers the base part. Video and
 * BFCP connections also hold a channel by value; the video methods carry directions between it and
 * the media state. The connection itself does no locking.
 */
#include "platform/pellumar/MediaConnection.h"

#include <sstream>

namespace vantorkit::media {
namespace {

void WriteGroups(std::ostringstream& text, const std::vector<CMediaAddressGroup>& groups)
{
    for (const CMediaAddressGroup& group : groups) {
        text << "    group line=" << group.m_nMediaLineIndex << " mid='" << group.m_sMid << "' flags=" << group.m_unFlags
             << " local=" << group.m_LocalAddress << " remote=" << group.m_RemoteAddress << "\n";
    }
}

}  // namespace

// CMediaConnection

CMediaConnection::CMediaConnection(std::int32_t mediaType, std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : m_nMediaType(mediaType), m_nMediaProtocol(protocol), m_nMediaDescriptionIndex(mediaDescriptionIndex)
{
}

std::unique_ptr<CMediaConnection> CMediaConnection::clone() const
{
    // The copy constructor is protected, which std::make_unique cannot reach, so new is called
    // from inside the class. Each derived class overrides clone() in the same way; without that,
    // cloning through a base pointer would slice off the derived fields.
    return std::unique_ptr<CMediaConnection>(new CMediaConnection(*this));
}

// The list is cleared first, so earlier contents are lost and the result is empty when no group is
// enabled. The caller must pass a list of its own: handing in this connection's group list would
// empty it. Changes to the copies do not reach the connection.
void CMediaConnection::GetActiveMediaAddressGroup(std::vector<CMediaAddressGroup>& groups) const
{
    groups.clear();
    for (const CMediaAddressGroup& group : m_Groups) {
        if (group.IsEnabled()) {
            groups.push_back(group);
        }
    }
}

// With duplicate mids the first group wins. The pointer leads into m_Groups, so adding a group or
// replacing the list can leave it dangling; use it before doing either.
CMediaAddressGroup* CMediaConnection::GetMediaAddressGroupFromMID(const std::string& mid)
{
    for (CMediaAddressGroup& group : m_Groups) {
        if (group.m_sMid == mid) {
            return &group;
        }
    }
    return nullptr;
}

// Returns the first match under the same lifetime rule as the lookup by mid.
CMediaAddressGroup* CMediaConnection::GetMediaAddressGroupByLineIndex(std::int32_t lineIndex)
{
    for (CMediaAddressGroup& group : m_Groups) {
        if (group.m_nMediaLineIndex == lineIndex) {
            return &group;
        }
    }
    return nullptr;
}

// The old ports are overwritten, so SetDisabledLocally(false) alone does not bring the stream
// back: the local ports have to be set again. SetDisabledLocally(true), in contrast, sets the mark
// and leaves the ports as they are.
void CMediaConnection::Disable()
{
    m_bDisabledLocally = true;
    for (CMediaAddressGroup& group : m_Groups) {
        group.m_LocalAddress.SetPort(0);
    }
}

bool CMediaConnection::HasNullRemoteIP() const
{
    const CMediaAddressGroup* chosen = nullptr;
    for (const CMediaAddressGroup& group : m_Groups) {
        if (group.IsEnabled()) {
            chosen = &group;
            break;
        }
    }
    // With no enabled group the first one still decides, so a connection whose groups are all
    // disabled can report a usable remote address. A connection without groups counts as having a
    // null address.
    if (!chosen && !m_Groups.empty()) {
        chosen = &m_Groups.front();
    }
    return !chosen || chosen->m_RemoteAddress.HasNullHost() || chosen->m_RemoteAddress.GetPort() == 0;
}

// Type, description index, the peer's fields and the negotiated DTMF, VoIP and crypto details stay
// as they are. Only the local direction of the media state is replaced, which keeps the remote
// direction already learned.
void CMediaConnection::TakeLocalInformation(const CMediaConnection& from)
{
    m_nMediaProtocol = from.m_nMediaProtocol;
    m_LocalCapabilities = from.m_LocalCapabilities;
    m_MediaState.SetLocalDirection(from.m_MediaState.GetLocalDirection());
    m_bDisabledLocally = from.m_bDisabledLocally;
    m_sFingerprint = from.m_sFingerprint;
    m_sLocalCertificate = from.m_sLocalCertificate;
    m_sLocalPrivateKey = from.m_sLocalPrivateKey;
    m_bTunneled = from.m_bTunneled;
    m_ucRtcpMux = from.m_ucRtcpMux;
    // A source group with a mid is matched by mid alone; one without is matched by position, and
    // only to a group that has no mid either. For example, with own mids "a", "" and source mids
    // "", "a", the first source group finds "a" at position 0 and is appended, while the second
    // updates the own group "a", which leaves three groups.
    for (std::size_t i = 0; i < from.m_Groups.size(); ++i) {
        const CMediaAddressGroup& source = from.m_Groups[i];
        CMediaAddressGroup* target = nullptr;
        if (!source.m_sMid.empty()) {
            target = GetMediaAddressGroupFromMID(source.m_sMid);
        } else if (i < m_Groups.size() && m_Groups[i].m_sMid.empty()) {
            target = &m_Groups[i];
        }
        if (!target) {
            // An appended group is a full copy, so it also brings the source's remote address,
            // whereas a matched group keeps its own. Own groups that the source lacks are not
            // removed.
            m_Groups.push_back(source);
            continue;
        }
        target->m_LocalAddress = source.m_LocalAddress;
        target->m_sMid = source.m_sMid;
        target->m_unFlags = source.m_unFlags;
        target->m_nMediaLineIndex = source.m_nMediaLineIndex;
    }
}

// The address groups are not touched here, so the peer's addresses have to be set on them
// separately.
void CMediaConnection::TakeRemoteInformation(const CMediaConnection& from, bool isOffer)
{
    // An answer leaves the protocol of this connection in place; an offer replaces it.
    if (isOffer) {
        m_nMediaProtocol = from.m_nMediaProtocol;
    }
    m_RemoteCapabilities = from.m_RemoteCapabilities;
    m_MediaState.SetRemoteDirection(from.m_MediaState.GetRemoteDirection());
    // In the source connection the stream may be marked as disabled from its own side or as
    // remotely disabled; either one means here that the peer has turned it off.
    m_bDisabledRemotely = from.m_bDisabledLocally || from.m_bDisabledRemotely;
    // A source without a fingerprint does not erase one learned earlier.
    if (!from.m_sRemoteFingerprint.empty()) {
        m_sRemoteFingerprint = from.m_sRemoteFingerprint;
    }
    // One field serves both directions: TakeLocalInformation writes it too, so the later of the
    // two calls decides the value.
    m_ucRtcpMux = from.m_ucRtcpMux;
}

bool CMediaConnection::IsRemoteInformationEqual(const CMediaConnection& other) const
{
    if (m_nMediaType != other.m_nMediaType || m_nMediaDescriptionIndex != other.m_nMediaDescriptionIndex ||
        m_nMediaProtocol != other.m_nMediaProtocol || !(m_RemoteCapabilities == other.m_RemoteCapabilities) ||
        m_MediaState.GetRemoteDirection() != other.m_MediaState.GetRemoteDirection() ||
        m_Groups.size() != other.m_Groups.size()) {
        return false;
    }
    // Groups are compared by position, so the same groups in another order count as different.
    // Local addresses and flags play no part. The size check above keeps the index valid for both
    // lists.
    for (std::size_t i = 0; i < m_Groups.size(); ++i) {
        if (m_Groups[i].m_RemoteAddress != other.m_Groups[i].m_RemoteAddress ||
            m_Groups[i].m_sMid != other.m_Groups[i].m_sMid) {
            return false;
        }
    }
    return true;
}

std::string CMediaConnection::ToString() const
{
    std::ostringstream text;
    // The cast to int makes the one-byte rtcp-mux value print as a number; streamed directly it
    // would come out as a character.
    text << "  connection " << GetMediaTypeStr(m_nMediaType) << " index=" << m_nMediaDescriptionIndex << " "
         << GetMediaProtocolStr(m_nMediaProtocol) << " local=" << GetMediaDirectionStr(m_MediaState.GetLocalDirection())
         << " remote=" << GetMediaDirectionStr(m_MediaState.GetRemoteDirection())
         << " disabled=" << m_bDisabledLocally << "/" << m_bDisabledRemotely << " rtcp-mux=" << int(m_ucRtcpMux)
         << (m_bTunneled ? " tunneled" : "") << "\n";
    if (!m_sFingerprint.empty() || !m_sRemoteFingerprint.empty()) {
        text << "    fingerprint local=" << m_sFingerprint << " remote=" << m_sRemoteFingerprint << "\n";
    }
    WriteGroups(text, m_Groups);
    text << "    local capabilities:\n" << m_LocalCapabilities.ToString();
    text << "    remote capabilities:\n" << m_RemoteCapabilities.ToString();
    return text.str();
}

// CAudioConnection

CAudioConnection::CAudioConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : CMediaConnection(eMEDIA_TYPE_AUDIO, protocol, mediaDescriptionIndex)
{
}

std::unique_ptr<CMediaConnection> CAudioConnection::clone() const
{
    return std::unique_ptr<CMediaConnection>(new CAudioConnection(*this));
}

// The packet times are not taken over; this connection keeps its own.
void CAudioConnection::TakeRemoteInformation(const CMediaConnection& from, bool isOffer)
{
    CMediaConnection::TakeRemoteInformation(from, isOffer);
    if (const auto* audio = dynamic_cast<const CAudioConnection*>(&from)) {
        m_bOldActiveTalker = audio->m_bOldActiveTalker;
        m_bConnectivityCheckRequired = audio->m_bConnectivityCheckRequired;
    }
}

std::string CAudioConnection::ToString() const
{
    std::ostringstream text;
    text << CMediaConnection::ToString() << "    ptime=" << m_nPacketTime << " min=" << m_nMinPacketTime
         << " max=" << m_nMaxPacketTime << " old-active-talker=" << m_bOldActiveTalker
         << " check-required=" << m_bConnectivityCheckRequired << "\n";
    return text.str();
}

// CVideoConnection

CVideoConnection::CVideoConnection(std::int32_t mediaType, std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : CMediaConnection(mediaType, protocol, mediaDescriptionIndex),
      m_pMediator(std::make_shared<CMediaCapacityLimitMediator>())
{
    // Main video keeps the channel type that CVideoChannel starts with.
    if (mediaType == eMEDIA_TYPE_PRESENTATION_VIDEO) {
        m_VideoChannel.m_eType = CVideoChannel::kContentPresentation;
    }
}

// The clone shares the capacity limit mediator, because the shared_ptr is copied and not the
// object behind it: a limit set through one connection shows in the other. The remaining video
// fields, the channel included, are separate copies.
std::unique_ptr<CMediaConnection> CVideoConnection::clone() const
{
    return std::unique_ptr<CMediaConnection>(new CVideoConnection(*this));
}

void CVideoConnection::TakeLocalInformation(const CMediaConnection& from)
{
    CMediaConnection::TakeLocalInformation(from);
    if (const auto* video = dynamic_cast<const CVideoConnection*>(&from)) {
        m_unBandwidthKbps = video->m_unBandwidthKbps;
        m_VideoChannel = video->m_VideoChannel;
        m_nResolution = video->m_nResolution;
        m_RtcpFeedback = video->m_RtcpFeedback;
        // From here on both connections use the same mediator, so later limit changes reach both.
        // A source without one leaves the present mediator in place.
        if (video->m_pMediator) {
            m_pMediator = video->m_pMediator;
        }
    }
}

// Bandwidth and RTCP feedback have a single field each, which TakeLocalInformation also writes, so
// the later call wins. The channel, resolution and mediator are left alone.
void CVideoConnection::TakeRemoteInformation(const CMediaConnection& from, bool isOffer)
{
    CMediaConnection::TakeRemoteInformation(from, isOffer);
    if (const auto* video = dynamic_cast<const CVideoConnection*>(&from)) {
        m_unBandwidthKbps = video->m_unBandwidthKbps;
        m_nContent = video->m_nContent;
        m_nContentGroup = video->m_nContentGroup;
        m_nBandwidthLimit = video->m_nBandwidthLimit;
        m_nVSRank = video->m_nVSRank;
        m_unFrameRate = video->m_unFrameRate;
        m_RtcpFeedback = video->m_RtcpFeedback;
    }
}

// A connection of another class is never equal, since the cast then yields null. Content group,
// bandwidth limit, rank and frame rate are not compared, so a change in those alone still reports
// equal.
bool CVideoConnection::IsRemoteInformationEqual(const CMediaConnection& other) const
{
    const auto* video = dynamic_cast<const CVideoConnection*>(&other);
    return video && CMediaConnection::IsRemoteInformationEqual(other) && m_unBandwidthKbps == video->m_unBandwidthKbps &&
           m_nContent == video->m_nContent && m_RtcpFeedback == video->m_RtcpFeedback;
}

std::string CVideoConnection::ToString() const
{
    std::ostringstream text;
    text << CMediaConnection::ToString() << "    bandwidth=" << m_unBandwidthKbps << "kbps content=" << m_nContent
         << " resolution=" << GetVideoResolutionStr(m_nResolution) << " tx=" << m_nTxState << " "
         << m_VideoChannel.ToString() << "\n";
    // The constructor creates a mediator, but SetMediaCapacityLimitMediator can replace it with
    // null.
    if (m_pMediator) {
        text << "    " << m_pMediator->ToString() << "\n";
    }
    return text.str();
}

void CVideoConnection::SetVideoChannel(const CVideoChannel& channel, bool keepNegotiated)
{
    // Saved before the assignment below, which overwrites the whole channel including this
    // direction.
    const std::int32_t negotiated = m_VideoChannel.m_eNegotiatedMediaDirection;
    m_VideoChannel = channel;
    if (keepNegotiated) {
        m_VideoChannel.m_eNegotiatedMediaDirection = negotiated;
    }
    // A direction already set is not overridden by the new channel;
    // UpdateMediaStateFromChannelInfo does that regardless of the present state.
    if (GetMediaState().IsIdle() && channel.m_bNegotiatedMediaStatus) {
        SetMediaState(channel.m_eRequestedMediaDirection);
    }
}

// Bits are tested separately: mode 1 adds "nack pli", mode 2 "ccm fir", mode 3 both, and mode 0
// nothing. Entries already in the list are not added twice, so repeated calls are harmless, and a
// cleared bit does not remove an entry added before.
void CVideoConnection::AddRtcpFeedbackMode(std::int32_t keyFrameRequestMode)
{
    auto add = [this](std::int32_t value, std::int32_t param) {
        const sRTCPFbAttr entry{"*", value, param};
        for (const sRTCPFbAttr& held : m_RtcpFeedback) {
            if (held == entry) {
                // Leaves the lambda only; the other mode bit is still handled.
                return;
            }
        }
        m_RtcpFeedback.push_back(entry);
    };
    if (keyFrameRequestMode & 1) {
        add(eRTCP_FB_VALUE_NACK, eRTCP_FB_PARAM_PLI);
    }
    if (keyFrameRequestMode & 2) {
        add(eRTCP_FB_VALUE_CCM, eRTCP_FB_PARAM_FIR);
    }
}

// Passing false adds nothing but also keeps TMMBR entries already in the list;
// UpdateRtcpFeedbackList replaces the list when they have to go.
void CVideoConnection::AddSupportTMMBR(bool supported, const std::vector<std::int32_t>& payloadTypes)
{
    if (!supported) {
        return;
    }
    for (std::int32_t payloadType : payloadTypes) {
        // Any negative payload type becomes "*". The list {-1, 96} gives the types "*" and "96"; a
        // repeated payload type finds its earlier entry and is skipped.
        const sRTCPFbAttr entry{payloadType < 0 ? std::string("*") : std::to_string(payloadType), eRTCP_FB_VALUE_CCM,
                                eRTCP_FB_PARAM_TMMBR};
        bool present = false;
        for (const sRTCPFbAttr& held : m_RtcpFeedback) {
            present = present || held == entry;
        }
        if (!present) {
            m_RtcpFeedback.push_back(entry);
        }
    }
}

void CVideoConnection::UpdateMediaStateFromChannelInfo()
{
    const std::int32_t direction = m_VideoChannel.m_bNegotiatedMediaStatus ? m_VideoChannel.m_eRequestedMediaDirection
                                                                           : std::int32_t(eMEDIA_DIRECTION_INACTIVE);
    SetMediaState(direction);
    // Read back after the local direction is set, because the state works out the negotiated
    // direction; reading it earlier could leave the channel with a result based on the old
    // direction.
    m_VideoChannel.m_eNegotiatedMediaDirection = GetMediaState().GetNegotiatedDirection();
}

// The whole media state is copied, remote direction included, unlike SetMediaState with a plain
// direction, which changes the local one only. With the flag, the channel's two directions follow,
// while its id and enabled mark stay.
void CVideoConnection::UpdateMediaStateFromVideoConnection(const CVideoConnection& from, bool withChannel)
{
    SetMediaState(from.GetMediaState());
    if (withChannel) {
        m_VideoChannel.m_eRequestedMediaDirection = from.m_VideoChannel.m_eRequestedMediaDirection;
        m_VideoChannel.m_eNegotiatedMediaDirection = from.m_VideoChannel.m_eNegotiatedMediaDirection;
    }
}

// Other kinds

CApplicationConnection::CApplicationConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : CMediaConnection(eMEDIA_TYPE_APPLICATION, protocol, mediaDescriptionIndex)
{
}

std::unique_ptr<CMediaConnection> CApplicationConnection::clone() const
{
    return std::unique_ptr<CMediaConnection>(new CApplicationConnection(*this));
}

CTextConnection::CTextConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : CMediaConnection(eMEDIA_TYPE_TEXT, protocol, mediaDescriptionIndex)
{
}

std::unique_ptr<CMediaConnection> CTextConnection::clone() const
{
    return std::unique_ptr<CMediaConnection>(new CTextConnection(*this));
}

CImageConnection::CImageConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : CMediaConnection(eMEDIA_TYPE_IMAGE, protocol, mediaDescriptionIndex)
{
}

std::unique_ptr<CMediaConnection> CImageConnection::clone() const
{
    return std::unique_ptr<CMediaConnection>(new CImageConnection(*this));
}

// CBFCPConnection

CBFCPConnection::CBFCPConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex)
    : CMediaConnection(eMEDIA_TYPE_BFCP, protocol, mediaDescriptionIndex)
{
}

std::unique_ptr<CMediaConnection> CBFCPConnection::clone() const
{
    return std::unique_ptr<CMediaConnection>(new CBFCPConnection(*this));
}

// The channel comes along with its id and directions, replacing the one held here.
void CBFCPConnection::TakeLocalInformation(const CMediaConnection& from)
{
    CMediaConnection::TakeLocalInformation(from);
    if (const auto* bfcp = dynamic_cast<const CBFCPConnection*>(&from)) {
        m_LocalAttributes = bfcp->m_LocalAttributes;
        m_Channel = bfcp->m_Channel;
    }
}

// Of the local attributes only the two floor ids change; role and setup remain this side's own.
void CBFCPConnection::TakeRemoteInformation(const CMediaConnection& from, bool isOffer)
{
    CMediaConnection::TakeRemoteInformation(from, isOffer);
    if (const auto* bfcp = dynamic_cast<const CBFCPConnection*>(&from)) {
        m_RemoteAttributes = bfcp->m_RemoteAttributes;
        // The floor the peer names is the one this side takes part in.
        m_LocalAttributes.SetFloorIdNum(bfcp->m_LocalAttributes.GetFloorIdNum());
        m_LocalAttributes.SetFloorIdMstrm(bfcp->m_LocalAttributes.GetFloorIdMstrm());
    }
}

// As with video, another class compares unequal. The channel and the local attributes are ignored.
bool CBFCPConnection::IsRemoteInformationEqual(const CMediaConnection& other) const
{
    const auto* bfcp = dynamic_cast<const CBFCPConnection*>(&other);
    return bfcp && CMediaConnection::IsRemoteInformationEqual(other) && m_RemoteAttributes == bfcp->m_RemoteAttributes;
}

std::string CBFCPConnection::ToString() const
{
    std::ostringstream text;
    text << CMediaConnection::ToString() << "    bfcp local role=" << m_LocalAttributes.GetChannelRoleStr()
         << " setup=" << m_LocalAttributes.GetSetupStr() << " remote role=" << m_RemoteAttributes.GetChannelRoleStr()
         << " setup=" << m_RemoteAttributes.GetSetupStr() << " confid=" << m_RemoteAttributes.GetConfId()
         << " userid=" << m_RemoteAttributes.GetUserId() << " " << m_Channel.ToString() << "\n";
    return text.str();
}

// Unlike SetVideoChannel, this leaves the media state alone, so the connection's direction has to
// be set separately.
void CBFCPConnection::SetBFCPChannel(const CBFCPChannel& channel, bool keepNegotiated)
{
    const std::int32_t negotiated = m_Channel.m_eNegotiatedMediaDirection;
    m_Channel = channel;
    if (keepNegotiated) {
        m_Channel.m_eNegotiatedMediaDirection = negotiated;
    }
}

// The caller owns the result and must check it for null before use.
MediaConnectionPtr CreateConnectionOfType(std::int32_t mediaType, std::int32_t protocol,
                                          std::int32_t mediaDescriptionIndex)
{
    switch (mediaType) {
    case eMEDIA_TYPE_AUDIO:
        return std::make_unique<CAudioConnection>(protocol, mediaDescriptionIndex);
    case eMEDIA_TYPE_VIDEO:
    case eMEDIA_TYPE_PRESENTATION_VIDEO:
        // The type is passed on because this class serves two of them; the other classes fix their
        // type in their constructors.
        return std::make_unique<CVideoConnection>(mediaType, protocol, mediaDescriptionIndex);
    case eMEDIA_TYPE_APPLICATION:
        return std::make_unique<CApplicationConnection>(protocol, mediaDescriptionIndex);
    case eMEDIA_TYPE_BFCP:
        return std::make_unique<CBFCPConnection>(protocol, mediaDescriptionIndex);
    case eMEDIA_TYPE_IMAGE:
        return std::make_unique<CImageConnection>(protocol, mediaDescriptionIndex);
    case eMEDIA_TYPE_TEXT:
        return std::make_unique<CTextConnection>(protocol, mediaDescriptionIndex);
    default:
        return nullptr;
    }
}

}  // namespace vantorkit::media
