/*
 * Maps the numeric codes of the session model to constant texts and answers two yes/no questions
 * about codes. The functions keep no state and take plain integers, so a code outside its enum is
 * an expected input and gets a fallback text instead of a null pointer. The texts are string
 * literals or static data, so callers may keep the pointers and must not free them.
 */
#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

// Matches one single bit, so a combined mask such as 3 (audio and video) gives "UNKNOWN", as does
// 0.
const char* GetMediaTypeStr(std::int32_t type)
{
    switch (type) {
    case eMEDIA_TYPE_AUDIO:
        return "AUDIO";
    case eMEDIA_TYPE_VIDEO:
        return "VIDEO";
    case eMEDIA_TYPE_APPLICATION:
        return "APPLICATION";
    case eMEDIA_TYPE_PRESENTATION_VIDEO:
        return "PRESENTATION_VIDEO";
    case eMEDIA_TYPE_BFCP:
        return "BFCP";
    case eMEDIA_TYPE_IMAGE:
        return "IMAGE";
    case eMEDIA_TYPE_TEXT:
        return "TEXT";
    default:
        return "UNKNOWN";
    }
}

const char* GetMediaProtocolStr(std::int32_t protocol)
{
    // Indexed directly by the protocol number, so the order must follow etMediaProtocol: entry 8
    // is "TLS/RTP/AVP". A new protocol needs its text at the same position and a new upper bound
    // in the check below.
    static const char* const kTexts[] = {"NONE",     "RTP/AVP",  "RTP/SAVP",    "RTP/AVPF",     "RTP/SAVPF", "TCP/BFCP",
                                         "TLS/BFCP", "UDP/BFCP", "TLS/RTP/AVP", "TLS/RTP/SAVP", "udptl"};
    if (protocol < 0 || protocol > eMEDIA_PROTOCOL_UDPTL) {
        return "UNKNOWN";
    }
    return kTexts[protocol];
}

// True for exactly three RTP profiles. NONE, unknown numbers and the BFCP and udptl transports
// give false too, so false alone does not mean that the media is encrypted.
bool IsInsecureMediaProtocol(std::int32_t protocol)
{
    return protocol == eMEDIA_PROTOCOL_RTP_AVP || protocol == eMEDIA_PROTOCOL_RTP_AVPF ||
           protocol == eMEDIA_PROTOCOL_TLS_RTP_AVP;
}

const char* GetMediaDirectionStr(std::int32_t direction)
{
    switch (direction) {
    case eMEDIA_DIRECTION_NONE:
        return "none";
    case eMEDIA_DIRECTION_SENDONLY:
        return "sendonly";
    case eMEDIA_DIRECTION_RECVONLY:
        return "recvonly";
    case eMEDIA_DIRECTION_SENDRECV:
        return "sendrecv";
    case eMEDIA_DIRECTION_INACTIVE:
        return "inactive";
    default:
        return "unknown";
    }
}

// Relies on G729, G729A and G729AB being the consecutive codes 11 to 13; a codec numbered between
// them would be counted as G.729.
bool IsG729CodecType(std::int32_t codecType)
{
    return codecType >= eCODEC_TYPE_G729 && codecType <= eCODEC_TYPE_G729AB;
}

const char* GetSDPConfigurationTypeStr(std::int32_t type)
{
    switch (type) {
    case eSDP_CONFIG_POTENTIAL:
        return "POTENTIAL";
    case eSDP_CONFIG_ACTUAL:
        return "ACTUAL";
    case eSDP_CONFIG_MLINE_SRTP:
        return "MLINE_SRTP";
    case eSDP_CONFIG_ANSWER_NO_ACFG:
        return "ANSWER_WITHOUT_ACFG";
    default:
        return "UNKNOWN";
    }
}

const char* GetH264ProfileStr(std::int32_t profile)
{
    switch (profile) {
    case eH264_PROFILE_BASELINE:
        return "Baseline";
    case eH264_PROFILE_MAIN:
        return "Main";
    case eH264_PROFILE_HIGH:
        return "High";
    case eH264_PROFILE_EXTENDED:
        return "Extended";
    case eH264_PROFILE_SCALABLE_BASELINE:
        return "ScalableBaseline";
    case eH264_PROFILE_SCALABLE_HIGH:
        return "ScalableHigh";
    default:
        return "Unknown";
    }
}

const char* GetH264LevelStr(std::uint32_t level)
{
    switch (level) {
    // Level 1b has the code 9 and so sorts below level 1, which is 10.
    case eH264_LEVEL_1B:
        return "1b";
    case eH264_LEVEL_1:
        return "1";
    case eH264_LEVEL_1_1:
        return "1.1";
    case eH264_LEVEL_1_2:
        return "1.2";
    case eH264_LEVEL_1_3:
        return "1.3";
    case eH264_LEVEL_2:
        return "2";
    case eH264_LEVEL_2_1:
        return "2.1";
    case eH264_LEVEL_2_2:
        return "2.2";
    case eH264_LEVEL_3:
        return "3";
    case eH264_LEVEL_3_1:
        return "3.1";
    case eH264_LEVEL_3_2:
        return "3.2";
    case eH264_LEVEL_4:
        return "4";
    case eH264_LEVEL_4_1:
        return "4.1";
    case eH264_LEVEL_4_2:
        return "4.2";
    case eH264_LEVEL_5:
        return "5";
    case eH264_LEVEL_5_1:
        return "5.1";
    case eH264_LEVEL_5_2:
        return "5.2";
    // eH264_LEVEL_NONE ends up here along with unlisted numbers such as 14, so the text does not
    // tell the two apart.
    default:
        return "none";
    }
}

const char* GetVideoResolutionStr(std::int32_t resolution)
{
    switch (resolution) {
    case eVIDEO_RESOLUTION_180P:
        return "180p";
    case eVIDEO_RESOLUTION_360P:
        return "360p";
    case eVIDEO_RESOLUTION_720P:
        return "720p";
    case eVIDEO_RESOLUTION_1080P:
        return "1080p";
    case eVIDEO_RESOLUTION_2048P:
        return "2048p";
    default:
        return "Unknown";
    }
}

// Narrower than GetVideoResolutionStr: a preference stops at 1080p, so code 4 gives "Unknown" here
// but "2048p" there.
const char* CVideoResolutionPreference::ToString(std::int32_t preference)
{
    return preference >= eVIDEO_RESOLUTION_180P && preference <= eVIDEO_RESOLUTION_1080P
               ? GetVideoResolutionStr(preference)
               : "Unknown";
}

}  // namespace vantorkit::media
