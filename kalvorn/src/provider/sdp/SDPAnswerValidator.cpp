/*
 * Compares an SDP answer with the offer it replies to and returns the first mismatch as a readable
 * phrase, or an empty string when every check passes. Validate pairs the answer's m-lines by
 * position with the lines the offer is written as, then sends each RTP line with a nonzero port
 * through the format, policy, transport and crypto checks. Kinds, ports, transports and payload
 * types come from the parsed SDP model, but the crypto comes from the received session, so the
 * answer must have been read into that session first. The functions share no state.
 */
#include "provider/sdp/SDPAnswerValidator.h"

#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPInternal.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "sipmsg/Codec.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SessionDescription.h"

namespace vantorkit {
namespace {

namespace sip = com::norvane::sip;
using sdp_detail::kMaxPayloadType;
using sdp_detail::Words;

// The m-line kind a connection is written as; 0 for a kind that is not written.
std::uint32_t KindOf(std::int32_t mediaType)
{
    switch (mediaType) {
    case media::eMEDIA_TYPE_AUDIO:
        return sip::kSdpMediaAudio;
    case media::eMEDIA_TYPE_VIDEO:
    // Presentation video is written with the same kind as video, so the kind check cannot tell the
    // two apart; only the line's position does.
    case media::eMEDIA_TYPE_PRESENTATION_VIDEO:
        return sip::kSdpMediaVideo;
    case media::eMEDIA_TYPE_APPLICATION:
        return sip::kSdpMediaApplication;
    case media::eMEDIA_TYPE_BFCP:
        return sip::kSdpMediaBfcp;
    case media::eMEDIA_TYPE_IMAGE:
        return sip::kSdpMediaImage;
    case media::eMEDIA_TYPE_TEXT:
        return sip::kSdpMediaText;
    default:
        return 0;
    }
}

bool IsRtpMedia(std::int32_t mediaType)
{
    return mediaType == media::eMEDIA_TYPE_AUDIO || mediaType == media::eMEDIA_TYPE_VIDEO ||
           mediaType == media::eMEDIA_TYPE_PRESENTATION_VIDEO;
}

// Anything not listed here counts as unprotected, including the 0 that ConvertMediaProtocol gives
// for an unsupported transport.
bool IsSecure(std::int32_t protocol)
{
    return protocol == media::eMEDIA_PROTOCOL_RTP_SAVP || protocol == media::eMEDIA_PROTOCOL_RTP_SAVPF ||
           protocol == media::eMEDIA_PROTOCOL_TLS_RTP_SAVP;
}

std::string ProtocolName(std::int32_t protocol)
{
    const char* name = media::GetMediaProtocolStr(protocol);
    // A null or empty name must not reach the string that the reasons are built from.
    return name && *name ? name : "an unknown transport";
}

// Every payload type was offered on the line, for the codec it was offered for.
std::string CheckFormats(const sip::MediaDescription& line, const media::CMediaConnection& offered)
{
    // Without this test a line with no codecs would pass, because the loop below would have
    // nothing to reject.
    if (line.CodecCount() == 0) {
        return "it lists no payload type";
    }
    for (int i = 0; i < line.CodecCount(); ++i) {
        const sip::Codec* codec = line.CodecAt(i);
        if (!codec) {
            continue;
        }
        // A number above the payload type limit is never looked up; it ends as "was not offered",
        // like an unknown one.
        const media::CMediaFormat* format = codec->mPayloadType <= kMaxPayloadType
                                                ? offered.GetLocalCapabilities().FindFormatByPayloadType(
                                                      codec->mPayloadType)
                                                : nullptr;
        const std::string number = ToString(std::uint32_t{codec->mPayloadType});
        if (!format) {
            return "payload type " + number + " was not offered";
        }
        // A payload type without a mapping of its own is the offered one.
        const std::string_view name = codec->EncodingName().View();
        // Rates conflict only when both sides state one. The offer's rate is tested as positive
        // before the cast, so a negative value cannot wrap into a large unsigned one.
        const bool otherRate =
            codec->mClockRate != 0 && format->GetClockRate() > 0 &&
            codec->mClockRate != static_cast<std::uint32_t>(format->GetClockRate());
        // With 96 offered as H264/90000, an answer mapping 96 to h264/90000 passes, while
        // VP8/90000 under 96 is refused. Without a name the rate is not compared either.
        if (!name.empty() && (!EqualsIgnoreCase(name, format->GetCodecString()) || otherRate)) {
            return "payload type " + number + " is " + std::string(name) + "/" + ToString(codec->mClockRate) +
                   " where the offer has " + format->GetCodecString() + "/" + ToString(format->GetClockRate());
        }
    }
    return {};
}

// The answer's crypto on a secure line is one the offer made (under its tag,
// in the configuration the answer took), with a key, and it leaves SRTP
// encrypted and authenticated.
std::string CheckCrypto(const media::CMediaConnection* read, const media::CMediaConnection& offered,
                        const media::CCapabilityConfig* chosen, std::int32_t protocol)
{
    const std::string line = ProtocolName(protocol) + " line";
    const std::vector<media::CCapabilityConfig>* configs =
        read ? &read->GetRemoteCapabilities().GetSRTPCapabilityConfigs() : nullptr;
    // A missing connection, an empty configuration list and a first configuration without cryptos
    // all end here; the front() calls below rely on that.
    if (!configs || configs->empty() || configs->front().GetCryptos().empty()) {
        return "a " + line + " without an acceptable crypto attribute (none, or one that cannot be read)";
    }
    // Only the first crypto of the first configuration is examined.
    const media::CCryptoInfo& crypto = configs->front().GetCryptos().front();
    if (crypto.m_Keys.empty()) {
        return "a " + line + " whose crypto attribute has no key";
    }
    if ((crypto.m_unSessionParameters & media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP) != 0) {
        return "a " + line + " whose crypto attribute turns SRTP encryption off (UNENCRYPTED_SRTP)";
    }
    if ((crypto.m_unSessionParameters & media::eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP) != 0) {
        return "a " + line + " whose crypto attribute turns SRTP authentication off (UNAUTHENTICATED_SRTP)";
    }
    for (const media::CCapabilityConfig& config : offered.GetLocalCapabilities().GetSRTPCapabilityConfigs()) {
        // The chosen configuration is recognised by address, so it has to be an element of this
        // same list and not a copy. Without one, only the cryptos of the m-line itself count, so a
        // crypto offered solely in a potential configuration is refused.
        if (chosen ? &config != chosen : config.GetType() != media::eSDP_CONFIG_MLINE_SRTP) {
            continue;
        }
        for (const media::CCryptoInfo& mine : config.GetCryptos()) {
            // Tag and suite must match together: if tag 1 was offered with one suite and tag 2
            // with another, tag 1 with the second suite is refused.
            if (mine.m_nTag == crypto.m_nTag && mine.m_nCryptoSuite == crypto.m_nCryptoSuite) {
                return {};
            }
        }
    }
    return "a " + line + " whose crypto suite " + crypto.GetCryptoSuiteString() + " under tag " +
           ToString(crypto.m_nTag) + " was not offered";
}

std::string CheckRtpLine(const sip::MediaDescription& line, const media::CMediaConnection& offered,
                         const media::CMediaConnection* read, std::int32_t policy)
{
    if (std::string reason = CheckFormats(line, offered); !reason.empty()) {
        return reason;
    }
    const std::int32_t protocol = CSDP::ConvertMediaProtocol(line.mTransport);
    // This comes before the comparison with the offer, so under ENFORCED an unprotected line is
    // refused even if the offer itself proposed it.
    if (!IsSecure(protocol) && policy == eMEDIA_ENCRYPTION_ENFORCED) {
        return "it is " + ProtocolName(protocol) + ", unprotected, under the ENFORCED media encryption policy";
    }
    // With a=acfg the line takes one of the offer's potential configurations.
    const media::CCapabilityConfig* chosen = nullptr;
    if (!line.mAcfg.IsNull()) {
        const std::vector<std::string> words = Words(std::string(line.mAcfg.View()));
        // The first word is the configuration number; a value without words gives -1.
        const std::int32_t number = words.empty() ? -1 : StringToInt(words.front());
        for (const media::CCapabilityConfig& config : offered.GetLocalCapabilities().GetSRTPCapabilityConfigs()) {
            if (config.GetType() == media::eSDP_CONFIG_POTENTIAL && config.GetConfigNumber() == number) {
                chosen = &config;
                break;
            }
        }
        if (!chosen) {
            return "its a=acfg names a configuration the offer did not make";
        }
        // If the offer's m-line is plain RTP and its potential configuration 1 is SAVP, an answer
        // naming 1 must itself be SAVP; staying on plain RTP while naming 1 is refused.
        if (chosen->GetMediaProtocol() != protocol) {
            return "it is " + ProtocolName(protocol) + " where the configuration its a=acfg names is " +
                   ProtocolName(chosen->GetMediaProtocol());
        }
    } else if (protocol != offered.GetMediaProtocol()) {
        // Without a=acfg the answer has to keep the transport of the offer's m-line, so it cannot
        // move to a potential configuration without naming it.
        return "it is " + ProtocolName(protocol) + " where the offer has " +
               ProtocolName(offered.GetMediaProtocol());
    }
    return IsSecure(protocol) ? CheckCrypto(read, offered, chosen, protocol) : std::string();
}

}  // namespace

std::string CSDPAnswerValidator::Validate(const media::CMediaSession& offer, const media::CMediaSession& received,
                                          const sip::SessionDescription& answer, std::int32_t policy)
{
    const std::vector<media::CMediaConnection*> mine = offer.GetMediaConnections();
    std::vector<CSDP::CMediaLine> lines;
    // Connections of a kind that is not written are dropped, so that positions in this list line
    // up with the m-lines of the answer.
    for (const CSDP::CMediaLine& line : CSDP::GetMediaLines(offer)) {
        if (KindOf(mine[line.m_unConnection]->GetMediaType()) != 0) {
            lines.push_back(line);
        }
    }
    // The pairing by position below depends on equal counts; a refused m-line must still be
    // present, with port 0.
    if (answer.MediaCount() != static_cast<int>(lines.size())) {
        return "it has " + ToString(std::int32_t{answer.MediaCount()}) + " m-lines where the offer has " +
               ToString(static_cast<std::uint32_t>(lines.size()));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const sip::MediaDescription* line = answer.MediaAt(static_cast<int>(i));
        const media::CMediaConnection& offered = *mine[lines[i].m_unConnection];
        const std::string prefix = "m-line " + ToString(static_cast<std::uint32_t>(i)) + ": ";
        // The kind is compared before the port, so a refused line must also be of the offered
        // kind.
        if (!line || line->mKind != KindOf(offered.GetMediaType())) {
            return prefix + "it is not the offered " + media::GetMediaTypeStr(offered.GetMediaType()) + " line";
        }
        if (line->mPort == 0 || !IsRtpMedia(offered.GetMediaType())) {
            continue;  // refused, or a line whose kind is all that is checked
        }
        // The reader fills the offer's connection of that index, or makes one
        // at the line's own index for a connection the offer never numbered.
        const std::int32_t index = offered.GetMediaDescriptionIndex();
        // For an offered index of -1 on a line at index 2, the lookup uses 2. The result may be
        // null, which matters only to the crypto check of a secure line.
        const media::CMediaConnection* answered =
            received.GetConnectionByMediaDescriptionIndex(index >= 0 ? index : lines[i].m_nIndex);
        if (std::string reason = CheckRtpLine(*line, offered, answered, policy); !reason.empty()) {
            return prefix + reason;
        }
    }
    return {};
}

}  // namespace vantorkit
