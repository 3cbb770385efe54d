// CSDP: construction and the writing side (a media session to SDP text).
#include "provider/sdp/SDP.h"

#include <cstring>
#include <memory>

#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/SDPInternal.h"
#include "sipmsg/Builder.h"
#include "sipmsg/Header.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/Message.h"
#include "sipmsg/SdpFields.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SessionDescription.h"

namespace vantorkit {

using namespace sdp_detail;
using com::norvane::sip::_Message;
using com::norvane::sip::BandwidthField;
using com::norvane::sip::Builder;
using com::norvane::sip::TextRef;
using com::norvane::sip::TimeField;

namespace {

namespace sip = com::norvane::sip;

constexpr std::uint32_t kWriterArena = 49152;
constexpr std::uint8_t kVectorIncrement = 4;
constexpr std::uint32_t kTiasBandwidthType = 1;  // kBandwidthTypes

// Lets unique_ptr give the message back through Release() instead of delete, on each way out of
// FormatSDP.
struct MessageRelease {
    void operator()(_Message* message) const { message->Release(); }
};

// The SDP transport of each media protocol (1 to 10); 0 for none.
constexpr std::uint8_t kTransports[] = {
    sip::kSdpTransportUnknown, sip::kSdpTransportRtpAvp,   sip::kSdpTransportRtpSavp,    sip::kSdpTransportRtpAvpf,
    sip::kSdpTransportRtpSavpf, sip::kSdpTransportTcpBfcp, sip::kSdpTransportTlsBfcp,    sip::kSdpTransportUdpBfcp,
    sip::kSdpTransportTlsRtpAvp, sip::kSdpTransportTlsRtpSavp, sip::kSdpTransportUdptl,
};

std::uint8_t TransportOf(std::int32_t protocol)
{
    // The range test keeps the table index valid: a protocol of -1, or one past
    // eMEDIA_PROTOCOL_UDPTL, gives the unknown transport, the same answer as protocol 0.
    return protocol >= 0 && protocol <= media::eMEDIA_PROTOCOL_UDPTL ? kTransports[protocol]
                                                                     : std::uint8_t{sip::kSdpTransportUnknown};
}

// A copy of the connection's group at the m-line index, or nothing.
bool FindGroup(const media::CMediaConnection& connection, std::int32_t index, media::CMediaAddressGroup& group)
{
    // The first group with the index wins. When none has it, the caller's group is left untouched.
    for (const media::CMediaAddressGroup& candidate : connection.GetMediaAddressGroups()) {
        if (candidate.m_nMediaLineIndex == index) {
            group = candidate;
            return true;
        }
    }
    return false;
}

void SetHost(sip::NetAddress& address, const std::string& host)
{
    address.mHost = address.allocateString(Text(host));
}

}  // namespace

CSDP::CSDP(std::int32_t sdpType, bool keepDisabledMediaAttributes, bool parseCodecParameters,
           std::uint32_t activeTalker)
    : m_eSDPType(sdpType),
      m_bKeepDisabledMediaAttributes(keepDisabledMediaAttributes),
      m_bParseCodecParameters(parseCodecParameters),
      m_nActiveTalker(activeTalker)
{
}

CSDP::~CSDP() = default;

// Builds the description inside a temporary message, measures the space it needs, writes it to a
// buffer of that size and copies the result to the text. The description belongs to the message,
// so the message has to outlive WriteBody.
bool CSDP::FormatSDP(media::CMediaSession& session, std::string& text, CSDPFormatOptions options)
{
    // Cleared first, so a failure never leaves the text of an earlier call behind.
    text.clear();
    std::unique_ptr<_Message, MessageRelease> message(
        _Message::New(kWriterArena, kVectorIncrement, com::norvane::sip::kMessageSlotCount));
    SessionDescription* sdp = message ? message->newContentHeader() : nullptr;
    if (!sdp) {
        VT_LOG_ERROR << SdpMethod("FormatSDP") << ": Unable to create the SDP description";
        return false;
    }
    FormatSDPInternal(session, *sdp, options);

    // Measured only after FormatSDPInternal has filled the description, since each added line and
    // attribute needs room.
    const std::uint32_t size = message->getNecessarySpaceForMessage();
    std::unique_ptr<char[]> buffer(new char[size]);
    Builder builder(buffer.get(), size, true);
    const bool written = sdp->WriteBody(builder);
    Builder* last = builder.Last();
    if (written) {
        // The text needs a closing 0. The string "" with length 1 appends exactly that byte, and
        // only if the text does not end in one already.
        if (last->mLength < 1 || last->mBuffer[last->mLength - 1] != 0) {
            last->Append("", 1);
        }
        // A full buffer has no room for the closing 0: part of the text may be missing.
        if (last->mLength == 0 || last->mBuffer[last->mLength - 1] != 0) {
            VT_LOG_ERROR << SdpMethod("FormatSDP") << ": The SDP text does not fit its buffer of " << size
                         << " bytes";
            builder.Free();
            return false;
        }
        // strnlen stops at the closing 0, so that byte does not become part of the string, and it
        // never reads past the written length.
        text.assign(last->mBuffer, strnlen(last->mBuffer, last->mLength));
    }
    builder.Free();
    return written;
}

// Puts the address groups of all connections in m-line order, as pairs of connection position and
// index. With audio groups at indexes 0 and 2 and a video group at 1, three groups are counted and
// the result is {0, 0}, {1, 1}, {0, 2}. Indexes are expected to run from 0 without gaps: one at or
// above the group count is not reached.
std::vector<CSDP::CMediaLine> CSDP::GetMediaLines(const media::CMediaSession& session)
{
    const std::vector<media::CMediaConnection*> connections = session.GetMediaConnections();
    std::size_t groupCount = 0;
    for (const media::CMediaConnection* connection : connections) {
        groupCount += connection->GetMediaAddressGroups().size();
    }
    std::vector<CMediaLine> lines;
    media::CMediaAddressGroup group;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(groupCount); ++i) {
        for (std::size_t k = 0; k < connections.size(); ++k) {
            if (FindGroup(*connections[k], i, group)) {
                lines.push_back({k, i});
                // Each index yields at most one m-line: if two connections claim the same one, the
                // earlier connection gets it.
                break;
            }
        }
    }
    return lines;
}

// Fills the session-level fields first and then adds one m-line after another in the order of
// GetMediaLines. That order matters because an SDP answer is matched to its offer by m-line
// position.
bool CSDP::FormatSDPInternal(media::CMediaSession& session, SessionDescription& sdp,
                             const CSDPFormatOptions& options)
{
    SetOriginLine(session, sdp);
    sdp.mVersion = 0;
    // SDP requires a session name; "-" is the customary value for a session without one.
    sdp.mSessionName.SetText(sdp.mSessionName.mText, "-");
    // The session level states no direction; the m-lines that have one get it from SetDirection.
    sdp.mDirection = sip::kDirectionNone;
    SetConnectionLine(session.GetLocalAddress(), &sdp.mConnection);
    if (options.m_bActiveTalker) {
        sdp.addAttribute("activetalker", Text(ToString(m_nActiveTalker)));
    }
    SetTimeLine(sdp);
    // A total of 0 means that no bandwidth line is wanted; SetBandwidthLine would log it as an
    // error.
    if (session.GetTotalBandwidth() != 0) {
        SetBandwidthLine(session.GetTotalBandwidth(), sdp);
    }

    const char* multipleVideoStreams = "";
    // An offer depends on the local support version and on having any video connection. An answer
    // needs the answer flag, a main video channel that was negotiated, and the session's version,
    // not the local one, at 1.
    if (m_eSDPType == eSDP_TYPE_OFFER) {
        if (!session.GetVideoConnections().empty() && session.GetLocalMultipleVideoStreamSupportVersion() == 1) {
            multipleVideoStreams = "nv-mss-v1";
        }
    } else if (m_bMultipleVideoStreamAnswer) {
        const media::CVideoConnection* main = session.GetVideoConnection();
        if (main && main->GetVideoChannel().m_bNegotiatedMediaStatus &&
            session.GetMultipleVideoStreamSupportVersion() == 1) {
            multipleVideoStreams = "nv-mss-v1";
        }
    }
    const bool isMultipleVideoStreams = multipleVideoStreams[0] != 0;
    // The option only decides whether the attribute is written. AddVideoLine is still told that
    // multiple streams are in use, which can drop a bandwidth line.
    if (isMultipleVideoStreams && options.m_bMultipleVideoStream) {
        sdp.addAttribute(multipleVideoStreams, TextRef());
    }
    if (options.m_bGroupLines) {
        AddGroupLines(session, sdp);
    }

    // m_unConnection is a position in this list, so GetMediaLines has to see the same connections
    // in the same order.
    const std::vector<media::CMediaConnection*> connections = session.GetMediaConnections();
    const std::string& sessionHost = session.GetLocalAddress().GetHost();
    const bool hasBFCP = session.GetBFCPConnection() != nullptr;
    for (const CMediaLine& line : GetMediaLines(session)) {
        media::CMediaConnection* connection = connections[line.m_unConnection];
        const std::int32_t i = line.m_nIndex;
        // A negative index means that none has been assigned yet, and the connection takes that of
        // its first m-line. A mismatch later on is only logged: the line is still written for
        // index i.
        if (connection->GetMediaDescriptionIndex() < 0) {
            connection->SetMediaDescriptionIndex(i);
        } else if (connection->GetMediaDescriptionIndex() != i) {
            VT_LOG_ERROR << SdpMethod("FormatSDPInternal") << ": Media connection's media description ("
                         << connection->GetMediaDescriptionIndex() << ") does not match the expected index (" << i
                         << ")";
        }
        // The results of the Add methods are not used, so a line that cannot be added does not
        // stop the ones after it.
        switch (connection->GetMediaType()) {
        case media::eMEDIA_TYPE_AUDIO:
            AddAudioLine(*connection, sdp, m_bConnectivityCheckSupported, sessionHost, i);
            break;
        case media::eMEDIA_TYPE_VIDEO:
        case media::eMEDIA_TYPE_PRESENTATION_VIDEO:
            AddVideoLine(*connection, sessionHost, hasBFCP, sdp, isMultipleVideoStreams, i);
            break;
        case media::eMEDIA_TYPE_APPLICATION:
            AddApplicationLine(*connection, sdp, i);
            break;
        case media::eMEDIA_TYPE_BFCP:
            // Takes no index: the BFCP line is always built from the connection's first address
            // group.
            AddBFCPLine(*connection, sessionHost, sdp);
            break;
        case media::eMEDIA_TYPE_IMAGE:
            AddImageLine(*connection, sessionHost, sdp, i);
            break;
        case media::eMEDIA_TYPE_TEXT:
            AddTextLine(*connection, sessionHost, sdp, i);
            break;
        default:
            break;
        }
    }
    return true;
}

void CSDP::SetOriginLine(const media::CMediaSession& session, SessionDescription& sdp)
{
    sip::OriginField& origin = sdp.mOrigin;
    const std::string& user = session.GetOriginUserName();
    // SDP uses "-" as the user name of an originator that has none, because the field may not be
    // empty.
    origin.SetText(origin.mUserName, Text(user.empty() ? std::string_view("-") : std::string_view(user)));
    origin.mSessionId = session.GetSessionId();
    origin.mSessionVersion = session.GetLocalSessionVersion();
    origin.mNetworkType = 0;
    const media::CTransportAddress& address = session.GetLocalAddress();
    SetHost(origin.mAddress, address.GetHost());
    origin.mAddressType = address.IsIPv6() ? sip::kSdpAddressIP6 : sip::kSdpAddressIP4;
}

// Serves both levels: the session's own connection line and the one of an m-line that needs a
// different address.
bool CSDP::SetConnectionLine(const media::CTransportAddress& address, SdpConnection* connection)
{
    if (!connection) {
        VT_LOG_ERROR << SdpMethod("SetConnectionLine") << ": Unable to set SDP connection line";
        return false;
    }
    connection->mAddressType = address.IsIPv6() ? sip::kSdpAddressIP6 : sip::kSdpAddressIP4;
    SetHost(connection->mAddress, address.GetHost());
    return true;
}

// Keeps the address type but replaces the host by the unspecified address, so the line names no
// reachable destination. It overwrites what SetConnectionLine set, so callers that use both must
// call this one last.
void CSDP::SetUnspecifiedConnectionLine(MediaDescription& media, const media::CTransportAddress& address)
{
    media.mConnection.mAddressType = address.IsIPv6() ? sip::kSdpAddressIP6 : sip::kSdpAddressIP4;
    SetHost(media.mConnection.mAddress,
            address.GetNetworkType() == media::eMEDIA_NETWORK_IPV4 ? "0.0.0.0" : "::");
}

void CSDP::SetTimeLine(SessionDescription& sdp)
{
    TimeField* time = sdp.newTime();
    if (!time) {
        VT_LOG_ERROR << SdpMethod("SetTimeLine") << ": Unable to set SDP time line";
        return;
    }
    // In SDP, a start and stop of 0 describe a session without time limits.
    time->mStart = 0;
    time->mStop = 0;
}

void CSDP::SetBandwidthLine(std::uint32_t value, SessionDescription& sdp)
{
    // The value is unsigned, so this rejects exactly 0.
    if (value < 1) {
        VT_LOG_ERROR << SdpMethod("SetBandwidthLine") << ": Invalid bandwidth value is passed";
        return;
    }
    BandwidthField* bandwidth = sdp.newBandwidth();
    if (!bandwidth) {
        VT_LOG_ERROR << SdpMethod("SetBandwidthLine") << ": Unable to set SDP bandwidth line";
        return;
    }
    bandwidth->mType = kTiasBandwidthType;
    bandwidth->mValue = value;
}

// The m-line counterpart of SetBandwidthLine. TIAS counts bits per second, so a caller holding
// kilobits has to multiply first. A value of 0 is logged and adds no line.
void CSDP::SetMediaBandwidthLine(std::uint32_t value, MediaDescription& media)
{
    if (value < 1) {
        VT_LOG_ERROR << SdpMethod("SetMediaBandwidthLine") << ": Invalid bandwidth value is passed";
        return;
    }
    BandwidthField* bandwidth = media.newBandwidth();
    if (!bandwidth) {
        VT_LOG_ERROR << SdpMethod("SetMediaBandwidthLine") << ": Unable to set SDP bandwidth line";
        return;
    }
    bandwidth->mType = kTiasBandwidthType;
    bandwidth->mValue = value;
}

// Writes one ANAT group per connection, which tells the peer that the listed m-lines are
// alternative addresses for the same media. A connection whose groups have the mids 1 and 2 gives
// "ANAT 1 2".
void CSDP::AddGroupLines(const media::CMediaSession& session, SessionDescription& sdp)
{
    for (const media::CMediaConnection* connection : session.GetMediaConnections()) {
        if (connection->GetMediaType() == media::eMEDIA_TYPE_BFCP) {
            continue;
        }
        std::vector<media::CMediaAddressGroup> groups;
        connection->GetActiveMediaAddressGroup(groups);
        bool counts = true;
        // Once groups are active only those are listed. With none active, an offer lists every
        // group as a choice, while an answer has chosen nothing and writes no group line for the
        // connection.
        if (groups.empty()) {
            groups = connection->GetMediaAddressGroups();
            counts = m_eSDPType == eSDP_TYPE_OFFER;
        }
        std::string text = "ANAT";
        bool added = false;
        for (const media::CMediaAddressGroup& group : groups) {
            if (counts && !group.m_sMid.empty()) {
                text += " " + group.m_sMid;
                added = true;
            }
        }
        // Without this test a connection whose groups have no mid would produce a bare "ANAT".
        if (added) {
            sdp.addGroupAttribute(Text(text));
        }
    }
}

void CSDP::SetMediaProtocol(const media::CMediaConnection& connection, MediaDescription& media)
{
    std::int32_t protocol = connection.GetMediaProtocol();
    const auto& configs = connection.GetLocalCapabilities().GetSRTPCapabilityConfigs();
    // In capability negotiation the actual configuration is the one the m-line itself carries, so
    // its protocol goes before the connection's. Only the first config is looked at, and one
    // without a protocol does not count.
    if (!configs.empty() && configs.front().GetType() == media::eSDP_CONFIG_ACTUAL &&
        configs.front().GetMediaProtocol() != media::eMEDIA_PROTOCOL_NONE) {
        protocol = configs.front().GetMediaProtocol();
    }
    media.mTransport = TransportOf(protocol);
    // An unknown protocol is logged but the m-line stays, since removing it would shift the
    // positions of the lines after it.
    if (media.mTransport == sip::kSdpTransportUnknown) {
        VT_LOG_ERROR << "CSDP::SetMediaProtocol: Unknown media protocol definition: "
                     << media::CMediaConnection::GetMediaProtocolStr(protocol);
    }
}

// Lists the payload types in order of the local formats: types 0, 8 and 101 give "0 8 101". ifNone
// is used when no format remains; if it is null too, the format field is left as it was.
void CSDP::SetFormatText(const media::CMediaConnection& connection, MediaDescription& media, const char* ifNone)
{
    std::string text;
    for (const auto& format : connection.GetLocalCapabilities().GetFormats()) {
        if (format->GetPayloadType() > kMaxPayloadType) {
            // No valid number is left for it: it stays out of the SDP.
            VT_LOG_ERROR << SdpMethod("SetFormatText") << ": Leaving out " << format->GetCodecString()
                         << " without a valid payload type";
            continue;
        }
        text += (text.empty() ? "" : " ") + ToString(format->GetPayloadType());
    }
    if (text.empty() && ifNone) {
        text = ifNone;
    }
    if (!text.empty()) {
        // The format refers to characters by pointer and length, and text ends with this method,
        // so the characters are first copied into the media's store. A failed copy leaves an empty
        // format.
        const char* copy = media.mStore->CopyString(text.data(), static_cast<std::uint32_t>(text.size()));
        media.mFormat = copy ? TextRef(copy, static_cast<std::uint32_t>(text.size())) : TextRef();
    }
}

// The first state that holds decides. If none does, the direction stays as it was and no default
// is forced.
void CSDP::SetDirection(const media::CMediaConnection& connection, MediaDescription& media)
{
    const media::CMediaState& state = connection.GetMediaState();
    if (state.IsLocalRecvOnly()) {
        media.mDirection = sip::kDirectionRecvOnly;
    } else if (state.IsLocalSendOnly()) {
        media.mDirection = sip::kDirectionSendOnly;
    } else if (state.IsInactive()) {
        media.mDirection = sip::kDirectionInactive;
    } else if (state.IsSendRecv()) {
        media.mDirection = sip::kDirectionSendRecv;
    }
}

void CSDP::AddFingerprint(const media::CMediaConnection& connection, MediaDescription& media)
{
    if (!connection.GetFingerprint().empty()) {
        // The hash name is fixed, so the connection's fingerprint must be a SHA-256 one; any other
        // would fail the peer's comparison.
        AddAttribute(media, "fingerprint", "SHA-256 " + connection.GetFingerprint());
    }
}

// The common start of the audio, video, application, image and text lines: finds the address group
// for the index and adds an empty m-line. On null the caller must stop; otherwise group holds a
// copy of the address group to fill the line from.
CSDP::MediaDescription* CSDP::NewMediaLine(const media::CMediaConnection& connection, SessionDescription& sdp,
                                           std::int32_t index, const char* operation, const char* kind,
                                           const char* noMediaText, media::CMediaAddressGroup& group)
{
    VT_LOG_DEBUG << SdpMethod(operation) << ": Adding " << kind
                 << (std::strcmp(kind, "Image") == 0 ? " line (T.38 fax) at index : " : " line at index : ") << index;
    // Looked up before newMedia(), so a missing group does not leave an empty m-line in the
    // description.
    if (!FindGroup(connection, index, group)) {
        VT_LOG_ERROR << SdpMethod(operation) << ": No " << kind << " media address group at index : " << index;
        return nullptr;
    }
    MediaDescription* media = sdp.newMedia();
    if (!media) {
        VT_LOG_ERROR << SdpMethod(operation) << noMediaText;
    }
    return media;
}

bool CSDP::AddAudioLine(media::CMediaConnection& connection, SessionDescription& sdp, bool connectivityCheck,
                        const std::string& sessionHost, std::int32_t index)
{
    media::CMediaAddressGroup group;
    MediaDescription* media =
        NewMediaLine(connection, sdp, index, "AddAudioLine", "Audio", ": Unable to set SDP audio information", group);
    if (!media) {
        return false;
    }
    media->mKind = sip::kSdpMediaAudio;
    // An m-line without its own connection line inherits the session's, so one is needed only for
    // a different host. Lines with a mid always carry theirs, because their address is one of
    // several alternatives.
    if (!group.m_sMid.empty() || group.m_LocalAddress.GetHost() != sessionHost) {
        SetConnectionLine(group.m_LocalAddress, &media->mConnection);
    }
    media->mPort = group.m_LocalAddress.GetPort();
    // Comes after the address and port were set, because it overwrites both: an alternative that
    // is not enabled goes out with the unspecified address and port 0.
    if (!group.m_sMid.empty() && !group.IsEnabled()) {
        SetUnspecifiedConnectionLine(*media, group.m_LocalAddress);
        media->mPort = 0;
    }
    SetMediaProtocol(connection, *media);
    SetFormatText(connection, *media, nullptr);
    AddAudioSDPAttributes(connection, group, *media, connectivityCheck);
    if (!group.m_sMid.empty()) {
        AddAttribute(*media, "mid", group.m_sMid);
    }
    return true;
}

void CSDP::AddAudioSDPAttributes(media::CMediaConnection& connection, const media::CMediaAddressGroup& group,
                                 MediaDescription& media, bool connectivityCheck)
{
    // With m_bKeepDisabledMediaAttributes set, a disabled line still gets the full set of
    // attributes.
    if (!group.IsEnabled() && !m_bKeepDisabledMediaAttributes) {
        VT_LOG_DEBUG << SdpMethod("AddAudioSDPAttributes")
                     << ": Audio is disabled for current media address group. No need to add audio related "
                        "parameters in the SDP.";
        return;
    }
    SetDirection(connection, media);
    for (const auto& format : connection.GetLocalCapabilities().GetFormats()) {
        // The same limit as in SetFormatText, so no attribute describes a payload type that the
        // m-line does not list.
        if (format->GetPayloadType() <= kMaxPayloadType) {
            AddAudioFormatAttributes(connection, *format, media);
        }
    }
    if (connection.HasLocalSRTPCapabilities()) {
        AddCapNegAttributes(connection, media);
    }
    if (connection.GetRtcpMux() == 1) {
        AddFlagAttribute(media, "rtcp-mux");
    }
    if (connectivityCheck) {
        AddFlagAttribute(media, "norvane-media-connectivity-check-supported");
    }
    AddFingerprint(connection, media);
}

bool CSDP::AddVideoLine(media::CMediaConnection& connection, const std::string& sessionHost, bool hasBFCP,
                        SessionDescription& sdp, bool multipleVideoStreams, std::int32_t index)
{
    media::CMediaAddressGroup group;
    MediaDescription* media =
        NewMediaLine(connection, sdp, index, "AddVideoLine", "Video", ": Unable to set SDP video information.", group);
    if (!media) {
        return false;
    }
    const bool disabled = connection.IsDisabledLocally();
    std::uint16_t port = disabled ? 0 : group.m_LocalAddress.GetPort();
    // Port 0 would refuse the line. An offered alternative with a mid that is locally disabled but
    // inactive keeps its real port instead: with local port 5004 it goes out as 5004, while an
    // answer would carry 0.
    if (m_eSDPType == eSDP_TYPE_OFFER && !group.m_sMid.empty() && disabled && connection.GetMediaState().IsInactive()) {
        port = group.m_LocalAddress.GetPort();
    }
    if (connection.GetLocalCapabilities().GetFormatCount() == 0 && !disabled) {
        // The line already exists: it goes out refused, so the m-lines keep their positions.
        VT_LOG_ERROR << SdpMethod("AddVideoLine") << ": There is no local video codec capability.";
        media->mKind = sip::kSdpMediaVideo;
        media->mPort = 0;
        SetMediaProtocol(connection, *media);
        // An m-line must list at least one format, so "0" stands in when there is none.
        SetFormatText(connection, *media, "0");
        return false;
    }
    if (!group.m_sMid.empty()) {
        // Only the host and the address type of this temporary address reach the connection line;
        // its port and transport are not used there.
        SetConnectionLine(media::CTransportAddress(group.m_LocalAddress.GetHost(), 0, media::eMEDIA_TRANSPORT_TCP,
                                                   media::eMEDIA_NETWORK_IPV4),
                          &media->mConnection);
    } else if (m_bUnspecifiedAddressForInactiveVideo && connection.GetMediaState().IsInactive()) {
        SetUnspecifiedConnectionLine(*media, group.m_LocalAddress);
    }
    media->mKind = sip::kSdpMediaVideo;
    media->mPort = port;
    SetMediaProtocol(connection, *media);
    if (!disabled && group.m_LocalAddress.GetHost() != sessionHost) {
        SetConnectionLine(group.m_LocalAddress, &media->mConnection);
    }
    // Applies only when the connection has at least two groups and is itself not disabled. It
    // stays behind the port and address steps above because it replaces the results of both.
    if (!group.IsEnabled() && connection.GetMediaAddressGroups().size() >= 2 && !disabled) {
        SetUnspecifiedConnectionLine(*media, group.m_LocalAddress);
        media->mPort = 0;
    }
    SetFormatText(connection, *media, "0");
    AddVideoSDPAttributes(connection, group, *media, hasBFCP, multipleVideoStreams);
    if (!group.m_sMid.empty()) {
        AddAttribute(*media, "mid", group.m_sMid);
    }
    return true;
}

void CSDP::AddVideoSDPAttributes(media::CMediaConnection& connection, const media::CMediaAddressGroup& group,
                                 MediaDescription& media, bool hasBFCP, bool multipleVideoStreams)
{
    // Looks at the group's own port and the connection's state rather than at the port written to
    // the m-line, so a disabled line that kept its port still gets no attributes by default.
    if ((group.m_LocalAddress.GetPort() == 0 || connection.IsDisabledLocally()) && !m_bKeepDisabledMediaAttributes) {
        VT_LOG_DEBUG << SdpMethod("AddVideoSDPAttributes")
                     << ": Video is disabled for current media address group. No need to add video related "
                        "parameters in the SDP.";
        return;
    }
    // Null when the connection is not a CVideoConnection; the bandwidth, content and feedback
    // attributes are then left out and the rest is still written.
    auto* video = dynamic_cast<media::CVideoConnection*>(&connection);
    SetDirection(connection, media);
    if (video && !(video->GetVideoChannel().m_eDirectionType == 1 && multipleVideoStreams)) {
        // Kilobits to the bits per second of the TIAS line: 512 becomes 512000.
        SetMediaBandwidthLine(video->GetBandwidth() * 1000, media);
    }
    for (const auto& format : connection.GetLocalCapabilities().GetFormats()) {
        if (format->GetPayloadType() <= kMaxPayloadType) {
            AddVideoFormatAttributes(*format, media);
        }
    }
    if (video) {
        AddContentAttribute(*video, media);
        AddRTCPFeedbackAttributes(*video, media);
    }
    if (connection.HasLocalSRTPCapabilities()) {
        AddCapNegAttributes(connection, media);
    }
    // With BFCP in the session the peer must tell the main picture from the shared one. This marks
    // them only when the connection has no content value of its own, which a negative GetContent()
    // shows. A BFCP floorid line refers to such a label with "mstrm:", so labels and floor
    // settings have to be changed together.
    if (video && hasBFCP && video->GetContent() < 0) {
        if (connection.GetMediaType() == media::eMEDIA_TYPE_VIDEO) {
            AddAttribute(media, "content", "main");
            AddAttribute(media, "label", "11");
        } else if (connection.GetMediaType() == media::eMEDIA_TYPE_PRESENTATION_VIDEO) {
            AddAttribute(media, "content", "slides");
            AddAttribute(media, "label", "12");
        }
    }
    if (connection.GetRtcpMux() == 1) {
        AddFlagAttribute(media, "rtcp-mux");
    }
    AddFingerprint(connection, media);
}

bool CSDP::AddApplicationLine(media::CMediaConnection& connection, SessionDescription& sdp, std::int32_t index)
{
    media::CMediaAddressGroup group;
    MediaDescription* media = NewMediaLine(connection, sdp, index, "AddApplicationLine", "Application",
                                           ": Unable to set SDP application information", group);
    if (!media) {
        return false;
    }
    media->mKind = sip::kSdpMediaApplication;
    media->mPort = group.m_LocalAddress.GetPort();
    SetMediaProtocol(connection, *media);
    // No fallback is given: without a usable format the m-line's format field stays as newMedia()
    // left it.
    SetFormatText(connection, *media, nullptr);
    SetDirection(connection, *media);
    if (!group.m_sMid.empty()) {
        AddAttribute(*media, "mid", group.m_sMid);
    }
    return true;
}

// Checks for a group before adding the m-line, so a connection without one leaves no empty line
// behind. A disabled connection still gets its line, with port 0, which keeps the following
// m-lines in position.
bool CSDP::AddBFCPLine(media::CMediaConnection& connection, const std::string& sessionHost, SessionDescription& sdp)
{
    if (connection.GetMediaAddressGroups().empty()) {
        VT_LOG_ERROR << SdpMethod("AddBFCPLine") << ": No BFCP media address group";
        return false;
    }
    MediaDescription* media = sdp.newMedia();
    if (!media) {
        VT_LOG_ERROR << SdpMethod("AddBFCPLine") << ": Unable to set SDP bfcp information.";
        return false;
    }
    const media::CMediaAddressGroup group = connection.GetMediaAddressGroups().front();
    const bool disabled = connection.IsDisabledLocally();
    media->mPort = disabled ? 0 : group.m_LocalAddress.GetPort();
    media->mKind = sip::kSdpMediaBfcp;
    SetMediaProtocol(connection, *media);
    // BFCP has no payload types, and its m-line carries "*" in the format field.
    media->mFormat = TextRef("*");
    if (!group.m_sMid.empty() || group.m_LocalAddress.GetHost() != sessionHost) {
        SetConnectionLine(media::CTransportAddress(group.m_LocalAddress.GetHost(), 0, media::eMEDIA_TRANSPORT_TCP,
                                                   media::eMEDIA_NETWORK_IPV4),
                          &media->mConnection);
    }
    SetDirection(connection, *media);
    const auto* bfcp = dynamic_cast<const media::CBFCPConnection*>(&connection);
    // A line with port 0 describes no usable connection, so the connection and floor attributes
    // are left out; the direction, fingerprint and mid are written either way.
    if (media->mPort != 0 && !disabled && bfcp) {
        const media::CBFCPAttributes& attributes = bfcp->GetLocalBFCPAttributes();
        AddAttribute(*media, "setup", attributes.GetSetupStr());
        AddAttribute(*media, "connection", "new");
        AddAttribute(*media, "floorctrl", attributes.GetChannelRoleStr());
        // The conference, user and floor ids are assigned by the floor control server, so a
        // client-only side has none to announce. Floor 1 for the stream labelled 12 is written as
        // "1 mstrm:12".
        if (attributes.GetChannelRole() != media::eBFCP_ROLE_CLIENT_ONLY) {
            AddAttribute(*media, "confid", ToString(attributes.GetConfId()));
            AddAttribute(*media, "userid", ToString(attributes.GetUserId()));
            AddAttribute(*media, "floorid",
                         ToString(attributes.GetFloorIdNum()) + " mstrm:" + ToString(attributes.GetFloorIdMstrm()));
        }
    } else {
        VT_LOG_DEBUG << SdpMethod("AddBFCPLine") << ": bfcpInfo.IsDisabledLocally()[" << (disabled ? 1 : 0)
                     << "]  BFCP is disabled locally. No need to add bfcp related parameters in the SDP.";
    }
    AddFingerprint(connection, *media);
    if (!group.m_sMid.empty()) {
        AddAttribute(*media, "mid", group.m_sMid);
    }
    return true;
}

bool CSDP::AddImageLine(media::CMediaConnection& connection, const std::string& sessionHost, SessionDescription& sdp,
                        std::int32_t index)
{
    media::CMediaAddressGroup group;
    MediaDescription* media = NewMediaLine(connection, sdp, index, "AddImageLine", "Image",
                                           ": Unable to set SDP image information.", group);
    // The test of media comes first, so the reference is formed only from an m-line that exists.
    return media && FillFaxOrTextLine(connection, group, sessionHost, *media, false);
}

bool CSDP::AddTextLine(media::CMediaConnection& connection, const std::string& sessionHost, SessionDescription& sdp,
                       std::int32_t index)
{
    media::CMediaAddressGroup group;
    MediaDescription* media =
        NewMediaLine(connection, sdp, index, "AddTextLine", "Text", ": Unable to set SDP text information.", group);
    return media && FillFaxOrTextLine(connection, group, sessionHost, *media, true);
}

// Fills a text line when text is true and a T.38 fax line otherwise. The address, port and
// protocol steps are the same for both; only the media kind and the format field differ.
bool CSDP::FillFaxOrTextLine(const media::CMediaConnection& connection, const media::CMediaAddressGroup& group,
                             const std::string& sessionHost, MediaDescription& media, bool text)
{
    media.mKind = text ? sip::kSdpMediaText : sip::kSdpMediaImage;
    if (!group.m_sMid.empty() || group.m_LocalAddress.GetHost() != sessionHost) {
        SetConnectionLine(group.m_LocalAddress, &media.mConnection);
    }
    media.mPort = group.m_LocalAddress.GetPort();
    // As for audio, this must follow the normal address and port, which it replaces for an
    // alternative that is not enabled.
    if (!group.m_sMid.empty() && !group.IsEnabled()) {
        SetUnspecifiedConnectionLine(media, group.m_LocalAddress);
        media.mPort = 0;
    }
    SetMediaProtocol(connection, media);
    if (text) {
        SetFormatText(connection, media, nullptr);
    } else {
        // Fax has no payload type numbers: the format is the fixed name "t38", whatever formats
        // the connection lists.
        media.mFormat = TextRef("t38");
    }
    return true;
}

}  // namespace vantorkit
