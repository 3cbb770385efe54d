// CSDP: one received m-line into its connection: the peer's address, whether
// the line is used, its direction and its formats.
//
// A parsed session describes the peer, so the disabled mark of its connections
// is both their own (IsDisabledLocally) and the peer's (IsDisabledRemotely).
#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPBFCPValues.h"
#include "provider/sdp/SDPInternal.h"
#include "sipmsg/Codec.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/SdpKeywords.h"

namespace vantorkit {

using namespace sdp_detail;

namespace {

namespace sip = com::norvane::sip;

// Both marks are written together so that a later read of either gives the same answer.
// MergeAddressRecord may call this twice for one line, and the later call wins.
void SetDisabledMark(media::CMediaConnection& connection, bool disabled)
{
    connection.SetDisabledLocally(disabled);
    connection.SetDisabledRemotely(disabled);
}

// The media direction of an SDP direction index; none for 5 and above.
bool DirectionOf(std::uint32_t sdpDirection, std::int32_t& direction)
{
    // A line without a direction attribute counts as sendrecv, which is the SDP default. The last
    // branch leaves the output untouched, so a caller has to test the result before it uses the
    // value.
    switch (sdpDirection) {
    case sip::kDirectionNone:
    case sip::kDirectionSendRecv:
        direction = media::eMEDIA_DIRECTION_SENDRECV;
        return true;
    case sip::kDirectionRecvOnly:
        direction = media::eMEDIA_DIRECTION_RECVONLY;
        return true;
    case sip::kDirectionSendOnly:
        direction = media::eMEDIA_DIRECTION_SENDONLY;
        return true;
    case sip::kDirectionInactive:
        direction = media::eMEDIA_DIRECTION_INACTIVE;
        return true;
    default:
        return false;
    }
}

// Records what the peer said about direction. For an index DirectionOf does not know, the
// connection keeps the remote state it already had.
void ApplyRemoteDirection(media::CMediaConnection& connection, const sip::MediaDescription& media)
{
    std::int32_t direction = 0;
    if (DirectionOf(media.mDirection, direction)) {
        connection.SetRemoteMediaState(direction);
    }
}

// Scans the m-line's attributes for the first one of the given kind and ignores its value, which
// suits attributes that count by their mere presence, such as rtcp-mux. Entries of another class
// come back null and are passed over.
bool HasAttributeOfKind(const sip::MediaDescription& media, std::uint32_t kind)
{
    for (int i = 0; i < media.mAttributes.Count(); ++i) {
        const auto* attribute = media.mAttributes.ItemAs<sip::AttributeField>(i);
        if (attribute && attribute->mKind == kind) {
            return true;
        }
    }
    return false;
}

// Compares the text itself, so exactly these two spellings count as unspecified.
// BuildAddressRecord uses it to leave a group off although its port is not 0.
bool IsUnspecifiedHost(const std::string& host)
{
    return host == "0.0.0.0" || host == "::";
}

// The first b= line of the m-line in bits per second (TIAS as given, AS in kbit/s); false for none or another type.
bool MediaBandwidth(const sip::MediaDescription& media, bool& present, std::uint32_t& bitsPerSecond)
{
    // Later b= lines are not looked at. The separate present output lets ParseVideoLine tell "no
    // b= line", which it logs, from "a type not handled here", which it passes over silently.
    const auto* bandwidth = media.mBandwidths.Count() > 0 ? media.mBandwidths.ItemAs<sip::BandwidthField>(0) : nullptr;
    present = bandwidth != nullptr;
    if (!bandwidth) {
        return false;
    }
    constexpr std::uint32_t kTias = 1;
    constexpr std::uint32_t kAs = 2;
    if (bandwidth->mType == kTias) {
        bitsPerSecond = bandwidth->mValue;
        return true;
    }
    // AS counts in kbit/s, so a value of 512 gives 512000 here, while TIAS 512000 is taken
    // unchanged above.
    if (bandwidth->mType == kAs) {
        bitsPerSecond = bandwidth->mValue * 1000;
        return true;
    }
    return false;
}

}  // namespace

// Maps the parser's encoding to the codec type of the media engine. The type decides which format
// class ParseAudioLine and ParseVideoLine build, and ParseTextLine takes a codec just when the
// result is the generic type. Every codec gets some type; there is no failure value.
std::int32_t CSDP::GetCodecType(const Codec& codec)
{
    switch (codec.mEncoding) {
    case sip::kEncodingH261:
        return media::eCODEC_TYPE_H261;
    case sip::kEncodingH263:
        return media::eCODEC_TYPE_H263;
    case sip::kEncodingH263_1998:
        return media::eCODEC_TYPE_H263_1998;
    case sip::kEncodingH263_2000:
        return media::eCODEC_TYPE_H263_2000;
    case sip::kEncodingH264:
        return media::eCODEC_TYPE_H264;
    case sip::kEncodingH264Svc:
        return media::eCODEC_TYPE_H264_SVC;
    case sip::kEncodingUlpfec:
        return media::eCODEC_TYPE_FEC;
    case sip::kEncodingPcma:
        return media::eCODEC_TYPE_PCMA;
    case sip::kEncodingPcmu:
        return media::eCODEC_TYPE_PCMU;
    case sip::kEncodingG722:
        return media::eCODEC_TYPE_G722;
    case sip::kEncodingG723:
        return media::eCODEC_TYPE_G723;
    case sip::kEncodingG728:
        return media::eCODEC_TYPE_G728;
    case sip::kEncodingG729:
        return media::eCODEC_TYPE_G729;
    case sip::kEncodingGsm:
        return media::eCODEC_TYPE_GSM;
    case 29:  // gsm-efr
        return media::eCODEC_TYPE_GSM_EFR;
    case 22:  // g726-32
        return media::eCODEC_TYPE_G726_32;
    case sip::kEncodingTelephoneEvent:
        return media::eCODEC_TYPE_TELEPHONE_EVENT;
    case sip::kEncodingIsac:
        return media::eCODEC_TYPE_ISAC;
    case sip::kEncodingIsacWb:
        return media::eCODEC_TYPE_ISAC_WB;
    case 51:  // amr-wb
        return media::eCODEC_TYPE_AMR_WB;
    // The two encodings share one type from here on, so later code can't tell them apart by type.
    case 52:  // asc
    case 53:  // ilbc
        return media::eCODEC_TYPE_ILBC;
    case sip::kEncodingCn:
        return media::eCODEC_TYPE_CN;
    case sip::kEncodingOpus:
        return media::eCODEC_TYPE_OPUS;
    default:
        break;
    }
    // Named codecs without a type of their own are generic; so is anything else,
    // except a codec known only by the name "g726" at 8000 Hz.
    if (codec.mEncoding == sip::kEncodingNone && codec.mEncodingName.Equals("g726") && codec.mClockRate == 8000) {
        return media::eCODEC_TYPE_G726_32;
    }
    return media::eCODEC_TYPE_GENERIC;
}

// Derives the Opus profile from the peer's maximum average bitrate. A bitrate of 0 gives
// PROFILE_0, which CSDPOfferAnswerManager::NegotiateOpusFormat later replaces with the local
// profile when both sides can be merged.
void CSDP::SetOpusProfileMode(const Codec& codec, media::COPUSFormat& format)
{
    const std::uint32_t bitrate =
        sip::CodecParams::GetOpusParameter(&codec, sip::OpusParameter::kMaxAverageBitrate);
    std::int32_t profile = media::eOPUS_PROFILE_0;
    // The thresholds are tested from the top down, so each branch relies on the ones before it
    // having failed: 18000 fails 24000 and 20000, passes 16000 and ends as PROFILE_2. A new
    // threshold has to keep this order.
    if (bitrate >= 24000) {
        profile = media::eOPUS_PROFILE_4;
    } else if (bitrate >= 20000) {
        profile = media::eOPUS_PROFILE_3;
    } else if (bitrate >= 16000) {
        profile = media::eOPUS_PROFILE_2;
    } else if (bitrate >= 1) {
        profile = media::eOPUS_PROFILE_1;
    }
    format.SetProfileMode(profile);
}

// Turns one m-line into an address group record: the peer's address, port, mid, line position and
// whether it is usable. It fails just when needsAddress is set and neither the line nor the
// session has a c= line; with needsAddress false it can't fail, which is why the callers that pass
// false ignore the result.
bool CSDP::BuildAddressRecord(const MediaDescription& media, std::int32_t lineIndex, const char* operation,
                              const char* kind, bool needsAddress, media::CMediaAddressGroup& record)
{
    VT_LOG_DEBUG << SdpMethod(operation) << ": for index " << lineIndex;
    // Each address type other than IP6 is treated as IPv4, including a line that has no c= line of
    // its own.
    const std::int32_t family =
        media.mConnection.mAddressType == sip::kSdpAddressIP6 ? media::eMEDIA_NETWORK_IPV6 : media::eMEDIA_NETWORK_IPV4;
    // A c= line of the m-line takes precedence over the session's common address.
    if (!media.mConnection.mAddress.mHost.IsEmpty()) {
        record.m_RemoteAddress = media::CTransportAddress(std::string(media.mConnection.mAddress.mHost.View()), 0,
                                                          media::eMEDIA_TRANSPORT_UDP, family);
        record.m_RemoteAddress.SetNetworkType(family);
    } else {
        VT_LOG_DEBUG << SdpMethod(operation) << ": " << kind << " specific c-line does not exist.";
        if (needsAddress && !m_bHasCommonAddress) {
            VT_LOG_ERROR << SdpMethod(operation) << ": No media address provided for the " << ToLower(kind)
                         << " session";
            return false;
        }
        // This copies the whole common address, family included, so the family worked out above
        // has no effect on this path.
        record.m_RemoteAddress = m_CommonAddress;
    }
    // A c= line carries no port, so the port comes from the m= line in both cases. It has to be
    // set after the branches, because each of them replaces the whole address.
    record.m_RemoteAddress.SetPort(media.mPort);
    // Without a mid the field stays empty, and the callers read an empty mid as "not an ANAT
    // alternative".
    if (!media.mMid.IsNull()) {
        record.m_sMid = std::string(media.mMid.View());
    }
    record.m_nMediaLineIndex = lineIndex;
    const std::string& host = record.m_RemoteAddress.GetHost();
    record.m_unFlags = media.mPort != 0 && !IsUnspecifiedHost(host) ? 1 : 0;
    return true;
}

// Puts a record into the connection, either by refreshing the group with the same mid or by adding
// a new one, and then settles whether the connection as a whole is disabled. The video flag
// chooses between two rules for that last step; audio, image and text pass false.
void CSDP::MergeAddressRecord(media::CMediaConnection& connection, const media::CMediaAddressGroup& record, bool video)
{
    auto& groups = connection.GetMediaAddressGroups();
    // Taken before anything is added: groups is a reference to the live list and would otherwise
    // already show the new record.
    const bool hadGroups = !groups.empty();
    // A first verdict from this line alone. It stands for a connection with a single line, and the
    // rules further down replace it when there are alternatives.
    SetDisabledMark(connection, record.m_RemoteAddress.GetPort() == 0);
    media::CMediaAddressGroup* same = hadGroups ? connection.GetMediaAddressGroupFromMID(record.m_sMid) : nullptr;
    if (same) {
        // Only the peer's address and the flag are refreshed. The group's local address and line
        // index stay as they were.
        same->m_RemoteAddress = record.m_RemoteAddress;
        same->m_unFlags = record.m_unFlags;
    } else {
        connection.AddMediaAddressGroup(record);
    }
    // One refused alternative must not disable a connection that has another in use. If an IPv6
    // group is active and the IPv4 line then arrives with port 0, the first verdict says disabled
    // and this step clears it again.
    if (!video && hadGroups) {
        std::vector<media::CMediaAddressGroup> active;
        connection.GetActiveMediaAddressGroup(active);
        SetDisabledMark(connection, active.empty());
    }
    // Video looks at the first two groups instead, counting the record just added: with one of
    // them enabled the connection stays on, with both off it is disabled.
    if (video && groups.size() >= 2) {
        SetDisabledMark(connection, !groups[0].IsEnabled() && !groups[1].IsEnabled());
    }
}

// Reads the address first, merges it, and then takes protocol, direction and formats. It returns
// false just for a missing address; the early returns with true mean that the line was understood
// but has nothing more to add.
bool CSDP::ParseAudioLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex)
{
    media::CMediaAddressGroup record;
    if (!BuildAddressRecord(media, lineIndex, "ParseAudioLine", "Audio", true, record)) {
        return false;
    }
    // An answer that puts the call on hold may give an unspecified address together with
    // a=inactive. BuildAddressRecord has turned such a group off, so the port decides again: port
    // 5004 makes it 1, port 0 leaves it 0.
    if (m_eSDPType == eSDP_TYPE_ANSWER && m_bHasCommonAddress &&
        (m_CommonAddress.GetHost() == "0.0.0.0" || record.m_RemoteAddress.GetHost() == "::") &&
        media.mDirection == sip::kDirectionInactive) {
        record.m_unFlags = media.mPort != 0 ? 1 : 0;
        VT_LOG_DEBUG << SdpMethod("ParseAudioLine") << "Received common media address = " << m_CommonAddress.GetHost()
                     << ", with a=inactive. Using the remote port value to set mediaAddressGroup as = "
                     << record.m_unFlags;
    }
    // The transport is set before the merge because the merge copies the record into the
    // connection; a change made afterwards would be lost.
    record.m_RemoteAddress.SetTransport(media.mPort == 443 ? media::eMEDIA_TRANSPORT_TLS : media::eMEDIA_TRANSPORT_UDP);
    MergeAddressRecord(connection, record, false);
    // A line without a mid goes on even when its port is 0, so its direction and formats are still
    // recorded.
    if (!record.m_sMid.empty() && !record.IsEnabled()) {
        return true;  // an ANAT alternative the peer does not use
    }

    // When an offer has two or more groups and the first is enabled, only a line of the preferred
    // family goes on to set protocol, direction and formats. With preference 1 or 3 an IPv4 line
    // stops here and an IPv6 line goes on; 0 and 2 work the other way round.
    if (m_eSDPType == eSDP_TYPE_OFFER) {
        const auto& groups = connection.GetMediaAddressGroups();
        if (groups.size() >= 2 && groups.front().IsEnabled()) {
            const bool v6 = record.m_RemoteAddress.IsIPv6();
            const bool goesOn = ((m_eAddressPreference == 0 || m_eAddressPreference == 2) && !v6) ||
                                ((m_eAddressPreference == 1 || m_eAddressPreference == 3) && v6);
            if (!goesOn) {
                return true;
            }
        }
        // The protocol is taken from offers alone. For an answer this method leaves the
        // connection's protocol as it is.
        connection.SetMediaProtocol(ConvertMediaProtocol(media.mTransport));
    }
    ApplyRemoteDirection(connection, media);

    media::CMediaCapabilities& capabilities = connection.GetRemoteCapabilities();
    for (int i = 0; i < media.CodecCount(); ++i) {
        const Codec* codec = media.CodecAt(i);
        if (!codec) {
            continue;
        }
        const std::int32_t type = GetCodecType(*codec);
        // Opus gets a format class of its own because its fmtp parameters travel with it and are
        // negotiated later.
        if (type == media::eCODEC_TYPE_OPUS) {
            using sip::OpusParameter;
            auto value = [codec](OpusParameter which) { return sip::CodecParams::GetOpusParameter(codec, which); };
            media::COPUSFormat opus(media::eOPUS_PROFILE_UNSET, media::COPUSFormat::kDefaultPayloadType);
            opus.SetPayloadType(codec->mPayloadType);
            opus.SetClockRate(static_cast<std::int32_t>(codec->mClockRate));
            opus.SetPacketInterval(0);
            // The samples of 20 ms, since a second holds 50 such packets: 48000 / 50 = 960.
            opus.SetSamplesPerPacket(static_cast<std::int32_t>(codec->mClockRate / 50));
            opus.SetChannels(codec->mChannels);
            opus.SetMaxAverageBitrate(value(OpusParameter::kMaxAverageBitrate));
            opus.SetMaxPlaybackRate(value(OpusParameter::kMaxPlaybackRate));
            opus.SetSpropMaxCaptureRate(value(OpusParameter::kSpropMaxCaptureRate));
            opus.SetStereo(value(OpusParameter::kStereo) != 0);
            opus.SetSpropStereo(value(OpusParameter::kSpropStereo) != 0);
            opus.SetCbr(value(OpusParameter::kCbr) != 0);
            opus.SetUseInbandFec(value(OpusParameter::kUseInbandFec) != 0);
            opus.SetUseDtx(value(OpusParameter::kUseDtx) != 0);
            // The profile is worked out from the codec's own bitrate parameter and has to be in
            // place before the format is added.
            SetOpusProfileMode(*codec, opus);
            capabilities.AddFormat(opus);
        } else if (type == media::eCODEC_TYPE_G729) {
            media::CG729Format g729(codec->mPayloadType);
            constexpr std::uint8_t kAnnexBNo = 4;  // kAnnexes
            // Annex B keeps the default of the format class unless the peer explicitly says no.
            if (codec->mAnnex == kAnnexBNo) {
                g729.SetAnnexB(false);
            }
            capabilities.AddFormat(g729);
        } else {
            // Without a ptime attribute 20 ms is assumed. At 8000 Hz that gives 20 * 8000 / 1000 =
            // 160 samples; the multiplication comes first so that the division doesn't cut the
            // rate to whole kilohertz.
            const std::uint32_t ptime = media.mPtime == 0 ? 20 : media.mPtime;
            const auto samples = static_cast<std::int32_t>(ptime * codec->mClockRate / 1000);
            VT_LOG_DEBUG << SdpMethod("ParseAudioLine") << ": Parsed codec info.\nPayload = " << codec->mPayloadType
                         << ", sample rate = " << codec->mClockRate << ", packet interval = " << 0
                         << ", number of samples per packet = " << samples
                         << ", number of channels = " << int(codec->mChannels);
            capabilities.AddFormat(media::CAudioFormat(codec->mPayloadType, type,
                                                       static_cast<std::int32_t>(codec->mClockRate), 0, samples,
                                                       codec->mChannels, -1));
        }
    }
    ParseCapNegParameters(connection, media);
    // Multiplexing needs both sides: the switch set on this reader and the attribute in the peer's
    // line.
    connection.SetRtcpMux(m_bRtcpMuxEnabled && HasAttributeOfKind(media, sip::kSdpAttrRtcpMux) ? 1 : 0);
    // The parameter is the base class, so the flag is stored just when the connection really is an
    // audio one.
    if (auto* audio = dynamic_cast<media::CAudioConnection*>(&connection)) {
        audio->SetConnectivityCheckRequired(HasAttributeOfKind(media, sip::kSdpAttrCheckRequired));
    }
    return true;
}

// Like ParseAudioLine, but a missing address is no error and the method returns true on each path.
// Where the peer has switched video off, the channel is marked as disabled and the formats may
// still be read.
bool CSDP::ParseVideoLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex)
{
    // An unchecked cast: the caller must pass a video connection.
    auto& video = static_cast<media::CVideoConnection&>(connection);
    media::CMediaAddressGroup record;
    BuildAddressRecord(media, lineIndex, "ParseVideoLine", "Video", false, record);
    if (m_bUnspecifiedAddressForInactiveVideo && record.m_sMid.empty()) {
        record.m_unFlags = media.mPort != 0 ? 1 : 0;
    }
    record.m_RemoteAddress.SetTransport(media.mPort == 443 ? media::eMEDIA_TRANSPORT_TLS : media::eMEDIA_TRANSPORT_UDP);
    MergeAddressRecord(video, record, true);

    // Read after the merge, which sets the mark. The same value is handed to the codec parameter
    // parsers below.
    const bool disabled = video.IsDisabledLocally();
    if (disabled) {
        video.GetVideoChannel().Disable(media::eCHANNEL_DISABLED_REMOTE);
    }
    // Where alternatives exist, one the peer doesn't use contributes its address and nothing else.
    if (video.GetMediaAddressGroups().size() >= 2 && !record.IsEnabled()) {
        return true;
    }
    if (m_eSDPType == eSDP_TYPE_OFFER) {
        video.SetMediaProtocol(ConvertMediaProtocol(media.mTransport));
    }
    video.GetVideoChannel().m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_SENDRECV;
    ApplyRemoteDirection(video, media);

    bool present = false;
    std::uint32_t bitsPerSecond = 0;
    // There are three outcomes: a TIAS or AS value replaces the bandwidth, a missing b= line keeps
    // the current one and logs it, and any other type keeps it without a log line.
    if (MediaBandwidth(media, present, bitsPerSecond)) {
        video.SetBandwidth(bitsPerSecond);
    } else if (!present) {
        VT_LOG_DEBUG << SdpMethod("ParseVideoLine") << ": No bandwidth attribute found. Using default:"
                     << video.GetBandwidth() * 1000;
    }

    media::CMediaCapabilities& capabilities = video.GetRemoteCapabilities();
    for (int i = 0; i < media.CodecCount(); ++i) {
        const Codec* codec = media.CodecAt(i);
        if (!codec) {
            continue;
        }
        const std::int32_t type = GetCodecType(*codec);
        // The type picks the format class. The optional parameter parsers run before AddFormat so
        // that the format is handed over complete.
        switch (type) {
        case media::eCODEC_TYPE_H263_2000:
        case media::eCODEC_TYPE_H263_1998:
        case media::eCODEC_TYPE_H263: {
            media::CH263Format h263(type, codec->mPayloadType);
            h263.SetClockRate(static_cast<std::int32_t>(codec->mClockRate));
            h263.SetCodecString(std::string(codec->EncodingName().View()));
            // Plain H.263 is left out of parameter parsing; the two later variants take part.
            if (m_bParseCodecParameters && type != media::eCODEC_TYPE_H263) {
                ParseH263Parameters(*codec, h263, disabled);
            }
            capabilities.AddFormat(h263);
            break;
        }
        case media::eCODEC_TYPE_H264: {
            media::CH264Format h264;
            h264.SetPayloadType(codec->mPayloadType);
            if (m_bParseCodecParameters) {
                ParseH264Parameters(*codec, h264, disabled);
            }
            capabilities.AddFormat(h264);
            break;
        }
        case media::eCODEC_TYPE_H264_SVC: {
            media::CH264SVCFormat svc;
            svc.SetPayloadType(codec->mPayloadType);
            if (m_bParseCodecParameters) {
                ParseH264SVCParameters(*codec, svc, disabled);
            }
            capabilities.AddFormat(svc);
            // The last operation point is taken as the highest, so this relies on a rising order.
            // Its kbit/s value overrides what the b= line gave: 1500 becomes 1500000.
            if (!svc.GetOperationPoints().empty()) {
                const std::uint32_t highest =
                    static_cast<std::uint32_t>(svc.GetOperationPoints().back().m_nMaxBitrate) * 1000;
                VT_LOG_DEBUG << SdpMethod("ParseVideoLine") << ": Using bandwidth from highest SVC spatial layer:"
                             << highest;
                video.SetBandwidth(highest);
            }
            break;
        }
        case media::eCODEC_TYPE_FEC: {
            media::CFECFormat fec;
            fec.SetPayloadType(codec->mPayloadType);
            if (m_bParseCodecParameters) {
                ParseFECParameters(*codec, fec, disabled);
            }
            capabilities.AddFormat(fec);
            break;
        }
        // For other codecs the payload type is all that is kept.
        default: {
            media::CVideoFormat format;
            format.SetPayloadType(codec->mPayloadType);
            capabilities.AddFormat(format);
            break;
        }
        }
    }

    if (m_bParseCodecParameters) {
        ParseRTCPFeedbackAttributes(video, media);
        ParseContentAttributes(video, media);
        ParseCapNegParameters(video, media);
        // This needs ParseContentAttributes to have run. Content 0 gives direction type 1, a
        // positive value gives 2, and a negative one leaves the channel's type alone. The
        // offer/answer manager picks channels for its video source listener by this type.
        if (video.GetContent() == 0) {
            video.GetVideoChannel().m_eDirectionType = 1;
        } else if (video.GetContent() > 0) {
            video.GetVideoChannel().m_eDirectionType = 2;
        }
        // A missing or negative frame rate is stored as 0.
        video.SetFrameRate(media.mFramerate > 0 ? static_cast<std::uint32_t>(media.mFramerate) : 0);
    }
    video.SetRtcpMux(m_bRtcpMuxEnabled && HasAttributeOfKind(media, sip::kSdpAttrRtcpMux) ? 1 : 0);
    return true;
}

// Adds the record directly instead of merging it by mid, and sets no disabled mark. The method
// can't fail.
bool CSDP::ParseApplicationLine(media::CMediaConnection& connection, const MediaDescription& media,
                                std::int32_t lineIndex)
{
    media::CMediaAddressGroup record;
    BuildAddressRecord(media, lineIndex, "ParseApplicationLine", "application", false, record);
    connection.AddMediaAddressGroup(record);
    ApplyRemoteDirection(connection, media);
    ParseCapNegParameters(connection, media);
    return true;
}

// Works in place on the connection's first group, so a local address already stored there
// survives. Floor ids go to the local attributes and the rest of the peer's BFCP attributes to the
// remote ones. A missing address or missing attributes are not errors.
bool CSDP::ParseBFCPLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex)
{
    constexpr const char* kOperation = "ParseBFCPLine";
    VT_LOG_DEBUG << SdpMethod(kOperation);
    // The code below refers to the first group, so one has to exist.
    if (connection.GetMediaAddressGroups().empty()) {
        connection.AddMediaAddressGroup(media::CMediaAddressGroup());
    }
    media::CMediaAddressGroup& group = connection.GetMediaAddressGroups().front();
    const std::int32_t family =
        media.mConnection.mAddressType == sip::kSdpAddressIP6 ? media::eMEDIA_NETWORK_IPV6 : media::eMEDIA_NETWORK_IPV4;
    if (!media.mConnection.mAddress.mHost.IsEmpty()) {
        group.m_RemoteAddress = media::CTransportAddress(std::string(media.mConnection.mAddress.mHost.View()), 0,
                                                         media::eMEDIA_TRANSPORT_UDP, family);
    } else {
        VT_LOG_DEBUG << SdpMethod(kOperation) << ": BFCP specific c-line does not exist.";
        group.m_RemoteAddress = m_CommonAddress;
    }
    group.m_nMediaLineIndex = lineIndex;
    group.m_RemoteAddress.SetPort(media.mPort);
    if (!media.mMid.IsNull()) {
        group.m_sMid = std::string(media.mMid.View());
    }
    // The port alone decides here; unlike in BuildAddressRecord, an unspecified host doesn't
    // switch the group off.
    group.m_unFlags = media.mPort != 0 ? 1 : 0;
    SetDisabledMark(connection, media.mPort == 0);
    // The transport follows the protocol named in the m-line and is set after the address, whose
    // assignment would overwrite it. Anything but the UDP and TLS forms becomes TCP.
    switch (media.mTransport) {
    case sip::kSdpTransportUdpBfcp:
        group.m_RemoteAddress.SetTransport(media::eMEDIA_TRANSPORT_UDP);
        break;
    case sip::kSdpTransportTlsBfcp:
        group.m_RemoteAddress.SetTransport(media::eMEDIA_TRANSPORT_TLS);
        break;
    default:
        group.m_RemoteAddress.SetTransport(media::eMEDIA_TRANSPORT_TCP);
        break;
    }
    VT_LOG_DEBUG << SdpMethod(kOperation) << ": RemoteAddress[" << group.m_RemoteAddress << "] Enabled["
                 << (connection.IsDisabledLocally() ? 0 : 1) << "]";

    auto* bfcp = dynamic_cast<media::CBFCPConnection*>(&connection);
    // Without attributes the floor values aren't stored either, but the address set above stays in
    // place.
    if (media.mBfcpAttributes.Count() == 0 || !bfcp) {
        VT_LOG_DEBUG << SdpMethod(kOperation) << ": There are no BFCP attributes.";
        return true;
    }
    bfcp->GetLocalBFCPAttributes().SetFloorIdNum(media.mFloorId);
    bfcp->GetLocalBFCPAttributes().SetFloorIdMstrm(media.mFloorStream);
    media::CBFCPAttributes& remote = bfcp->GetRemoteBFCPAttributes();
    std::string summary;
    for (int i = 0; i < media.mBfcpAttributes.Count(); ++i) {
        const auto* attribute = media.mBfcpAttributes.ItemAs<sip::AttributeField>(i);
        if (!attribute) {
            continue;
        }
        // An attribute without a value is read as an empty string, so the conversions below have
        // something to work on.
        const std::string value = attribute->mValue.IsNull() ? std::string() : std::string(attribute->mValue.View());
        switch (attribute->mKind) {
        case sip::kSdpAttrSetup:
            remote.SetSetup(ConvertBFCPSetup(value));
            summary += std::string(" setup[") + remote.GetSetupStr() + "] ";
            break;
        case sip::kSdpAttrConfid:
            remote.SetConfId(static_cast<std::uint32_t>(StringToInt(value)));
            summary += " confid[" + ToString(remote.GetConfId()) + "] ";
            break;
        case sip::kSdpAttrUserid:
            remote.SetUserId(static_cast<std::uint32_t>(StringToInt(value)));
            summary += " userid[" + ToString(remote.GetUserId()) + "] ";
            break;
        case sip::kSdpAttrFloorctrl:
            remote.SetChannelRole(ConvertBFCPFloorControl(value));
            summary += std::string(" floorctrl[") + remote.GetChannelRoleStr() + "] ";
            break;
        // The connection attribute is written to the log and not stored.
        case sip::kSdpAttrConnection:
            summary += " connection[" + value + "] ";
            break;
        default:
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Unrecognized attribute - Id[" << attribute->mKind << "]";
            break;
        }
    }
    VT_LOG_DEBUG << SdpMethod(kOperation) << ": " << summary;
    return true;
}

// Takes the address and, from an offer whose line is in use, the protocol. No formats are read for
// image lines.
bool CSDP::ParseImageLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex)
{
    media::CMediaAddressGroup record;
    if (!BuildAddressRecord(media, lineIndex, "ParseImageLine", "Image", true, record)) {
        return false;
    }
    MergeAddressRecord(connection, record, false);
    if ((record.m_sMid.empty() || record.IsEnabled()) && m_eSDPType == eSDP_TYPE_OFFER) {
        connection.SetMediaProtocol(ConvertMediaProtocol(media.mTransport));
    }
    return true;
}

// Only codecs of the generic type are added. They are taken even from a line whose alternative is
// off; the test at the end guards just the protocol.
bool CSDP::ParseTextLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex)
{
    media::CMediaAddressGroup record;
    if (!BuildAddressRecord(media, lineIndex, "ParseTextLine", "Text", true, record)) {
        return false;
    }
    MergeAddressRecord(connection, record, false);
    for (int i = 0; i < media.CodecCount(); ++i) {
        const Codec* codec = media.CodecAt(i);
        if (codec && GetCodecType(*codec) == media::eCODEC_TYPE_GENERIC) {
            connection.GetRemoteCapabilities().AddFormat(
                media::CMediaFormat(codec->mPayloadType, media::eCODEC_TYPE_GENERIC));
        }
    }
    if ((record.m_sMid.empty() || record.IsEnabled()) && m_eSDPType == eSDP_TYPE_OFFER) {
        connection.SetMediaProtocol(ConvertMediaProtocol(media.mTransport));
    }
    return true;
}

}  // namespace vantorkit
