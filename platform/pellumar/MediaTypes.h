// Values of the media framework's session model and their texts.
//
// Media types are bit values so that a session can say which kinds it holds;
// a connection has exactly one. Directions, protocols and codec types are the
// numbers the offer/answer code stores and compares.
#pragma once

#include <cstdint>

namespace vantorkit::media {

enum etMediaType : std::int32_t {
    eMEDIA_TYPE_NONE = 0,
    eMEDIA_TYPE_AUDIO = 1,
    eMEDIA_TYPE_VIDEO = 2,
    eMEDIA_TYPE_APPLICATION = 4,
    eMEDIA_TYPE_PRESENTATION_VIDEO = 16,
    eMEDIA_TYPE_BFCP = 32,
    eMEDIA_TYPE_IMAGE = 128,
    eMEDIA_TYPE_TEXT = 256,
};
// "AUDIO", "VIDEO", "APPLICATION", "PRESENTATION_VIDEO", "BFCP", "IMAGE", "TEXT"; "UNKNOWN" otherwise.
const char* GetMediaTypeStr(std::int32_t type);

enum etMediaProtocol : std::int32_t {
    eMEDIA_PROTOCOL_NONE = 0,
    eMEDIA_PROTOCOL_RTP_AVP = 1,
    eMEDIA_PROTOCOL_RTP_SAVP = 2,
    eMEDIA_PROTOCOL_RTP_AVPF = 3,
    eMEDIA_PROTOCOL_RTP_SAVPF = 4,
    eMEDIA_PROTOCOL_TCP_BFCP = 5,
    eMEDIA_PROTOCOL_TLS_BFCP = 6,
    eMEDIA_PROTOCOL_UDP_BFCP = 7,
    eMEDIA_PROTOCOL_TLS_RTP_AVP = 8,
    eMEDIA_PROTOCOL_TLS_RTP_SAVP = 9,
    eMEDIA_PROTOCOL_UDPTL = 10,
};
// The SDP transport texts ("RTP/AVP", ..., "udptl"); "NONE" for 0, "UNKNOWN" outside 0 to 10.
const char* GetMediaProtocolStr(std::int32_t protocol);
// RTP/AVP, RTP/AVPF and TLS/RTP/AVP carry media unencrypted.
bool IsInsecureMediaProtocol(std::int32_t protocol);

enum etMediaDirection : std::int32_t {
    eMEDIA_DIRECTION_NONE = 0,
    eMEDIA_DIRECTION_SENDONLY = 1,
    eMEDIA_DIRECTION_RECVONLY = 2,
    eMEDIA_DIRECTION_SENDRECV = 3,
    eMEDIA_DIRECTION_INACTIVE = 4,
};
// "none", "sendonly", "recvonly", "sendrecv", "inactive"; "unknown" otherwise.
const char* GetMediaDirectionStr(std::int32_t direction);

enum etCodecType : std::int32_t {
    eCODEC_TYPE_NONE = 0,
    eCODEC_TYPE_GENERIC = 1,
    eCODEC_TYPE_PCMA = 2,
    eCODEC_TYPE_PCMU = 4,
    eCODEC_TYPE_G722 = 6,
    eCODEC_TYPE_G723 = 9,
    eCODEC_TYPE_G728 = 10,
    eCODEC_TYPE_G729 = 11,
    eCODEC_TYPE_G729A = 12,
    eCODEC_TYPE_G729AB = 13,
    eCODEC_TYPE_GSM = 19,
    eCODEC_TYPE_GSM_EFR = 21,
    eCODEC_TYPE_G726_32 = 22,
    eCODEC_TYPE_TELEPHONE_EVENT = 23,
    eCODEC_TYPE_ISAC = 24,
    eCODEC_TYPE_ISAC_WB = 25,
    eCODEC_TYPE_AMR_WB = 26,
    eCODEC_TYPE_ILBC = 27,
    eCODEC_TYPE_CN = 30,
    eCODEC_TYPE_H261 = 31,
    eCODEC_TYPE_H263 = 34,
    eCODEC_TYPE_OPUS = 40,
    eCODEC_TYPE_H263_2000 = 107,
    eCODEC_TYPE_H263_1998 = 108,
    eCODEC_TYPE_H264 = 109,
    eCODEC_TYPE_H264_SVC = 110,
    eCODEC_TYPE_FEC = 111,
};
bool IsG729CodecType(std::int32_t codecType);

// Capability configurations of SDP capability negotiation (RFC 5939).
enum etSDPConfigurationType : std::int32_t {
    eSDP_CONFIG_POTENTIAL = 0,      // a=pcfg of an offer
    eSDP_CONFIG_ACTUAL = 1,         // a=acfg of an answer
    eSDP_CONFIG_MLINE_SRTP = 2,     // the m-line's own crypto attributes
    eSDP_CONFIG_ANSWER_NO_ACFG = 3, // an answer chosen from such attributes
};
// "POTENTIAL", "ACTUAL", "MLINE_SRTP", "ANSWER_WITHOUT_ACFG"; "UNKNOWN" otherwise.
const char* GetSDPConfigurationTypeStr(std::int32_t type);

enum etCryptoSuite : std::int32_t {
    eCRYPTO_SUITE_NONE = 0,
    eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 = 1,
    eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32 = 2,
    eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80 = 3,
    eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32 = 4,
};

// Flags of a crypto attribute's session parameters.
enum etCryptoSessionParameter : std::uint32_t {
    eCRYPTO_SESSION_PARAM_NONE = 0,
    eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP = 1,
    eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP = 2,
    eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP = 4,
};

enum etOPUS_CODEC_PROFILE_MODE : std::int32_t {
    eOPUS_PROFILE_UNSET = -1,
    eOPUS_PROFILE_0 = 0,
    eOPUS_PROFILE_1 = 1,
    eOPUS_PROFILE_2 = 2,
    eOPUS_PROFILE_3 = 3,
    eOPUS_PROFILE_4 = 4,
};

// H.264 profiles; ConvertParamToH264Profile maps profile_idc to them.
enum etH264_PROFILE : std::int32_t {
    eH264_PROFILE_UNKNOWN = 0,
    eH264_PROFILE_BASELINE = 1,
    eH264_PROFILE_MAIN = 2,
    eH264_PROFILE_HIGH = 3,
    eH264_PROFILE_EXTENDED = 4,
    eH264_PROFILE_SCALABLE_BASELINE = 5,
    eH264_PROFILE_SCALABLE_HIGH = 6,
};
const char* GetH264ProfileStr(std::int32_t profile);

// H.264 levels carry their level_idc (level 3.1 is 31, level 1b is 9); all bits set is no level.
enum etH264_LEVEL : std::uint32_t {
    eH264_LEVEL_1B = 9,
    eH264_LEVEL_1 = 10,
    eH264_LEVEL_1_1 = 11,
    eH264_LEVEL_1_2 = 12,
    eH264_LEVEL_1_3 = 13,
    eH264_LEVEL_2 = 20,
    eH264_LEVEL_2_1 = 21,
    eH264_LEVEL_2_2 = 22,
    eH264_LEVEL_3 = 30,
    eH264_LEVEL_3_1 = 31,
    eH264_LEVEL_3_2 = 32,
    eH264_LEVEL_4 = 40,
    eH264_LEVEL_4_1 = 41,
    eH264_LEVEL_4_2 = 42,
    eH264_LEVEL_5 = 50,
    eH264_LEVEL_5_1 = 51,
    eH264_LEVEL_5_2 = 52,
    eH264_LEVEL_NONE = 0xFFFFFFFFu,
};
// "1b", "1", "1.1", ..., "5.2"; "none" for no level and any unknown value.
const char* GetH264LevelStr(std::uint32_t level);

enum etH264PacketizationType : std::int32_t {
    eH264_PACKETIZATION_NONE = -1,
    eH264_PACKETIZATION_SINGLE_NAL = 0,
    eH264_PACKETIZATION_NON_INTERLEAVED = 1,
    eH264_PACKETIZATION_INTERLEAVED = 2,
};

enum etVideoResolution : std::int32_t {
    eVIDEO_RESOLUTION_180P = 0,
    eVIDEO_RESOLUTION_360P = 1,
    eVIDEO_RESOLUTION_720P = 2,
    eVIDEO_RESOLUTION_1080P = 3,
    eVIDEO_RESOLUTION_2048P = 4,
};
// "180p" ... "2048p"; "Unknown" otherwise.
const char* GetVideoResolutionStr(std::int32_t resolution);

// A preferred resolution, one etVideoResolution: 0 "180p" to 3 "1080p"; copied by value.
struct CVideoResolutionPreference {
    constexpr CVideoResolutionPreference(std::int32_t resolution = eVIDEO_RESOLUTION_180P)  // NOLINT: a code
        : m_eResolution(resolution)
    {
    }
    constexpr operator std::int32_t() const { return m_eResolution; }  // NOLINT: compared as a code

    // "180p" to "1080p"; "Unknown" for any other code.
    static const char* ToString(std::int32_t preference);

    std::int32_t m_eResolution;
};

enum etRTCP_FB_VALUE : std::int32_t {
    eRTCP_FB_VALUE_NONE = 0,
    eRTCP_FB_VALUE_NACK = 1,
    eRTCP_FB_VALUE_CCM = 2,
};
enum etRTCP_FB_PARAM : std::int32_t {
    eRTCP_FB_PARAM_FIR = 0,
    eRTCP_FB_PARAM_PLI = 1,
    eRTCP_FB_PARAM_TMMBR = 2,
};

// Why a channel is disabled; CChannel::GetDisabledReasonString gives the texts.
enum etChannelDisabledReason : std::int32_t {
    eCHANNEL_DISABLED_NONE = 0,
    eCHANNEL_DISABLED_NOT_WANTED = 1,
    eCHANNEL_DISABLED_REMOTE = 2,
    eCHANNEL_DISABLED_CANNOT_NEGOTIATE = 4,
    eCHANNEL_DISABLED_RECEIVE_PREFERENCES = 5,
};

// BFCP floor-control role (RFC 4583 "floorctrl").
enum etBFCPChannelRole : std::int32_t {
    eBFCP_ROLE_NONE = 0,
    eBFCP_ROLE_CLIENT_ONLY = 1,
    eBFCP_ROLE_SERVER_ONLY = 2,
    eBFCP_ROLE_CLIENT_SERVER = 3,
    eBFCP_ROLE_CLIENT_ONLY_SERVER_ONLY = 4,
};
// BFCP connection setup (RFC 4145 "setup").
enum etBFCPSetup : std::int32_t {
    eBFCP_SETUP_NONE = 0,
    eBFCP_SETUP_ACTIVE = 1,
    eBFCP_SETUP_PASSIVE = 2,
    eBFCP_SETUP_ACTPASS = 3,
};

// Transport of a media transport address.
enum etMediaTransportType : std::int32_t {
    eMEDIA_TRANSPORT_UDP = 0,
    eMEDIA_TRANSPORT_TCP = 1,
    eMEDIA_TRANSPORT_TLS = 3,
};

// Address family of a media transport address.
enum etMediaNetworkType : std::int32_t {
    eMEDIA_NETWORK_NONE = 0,
    eMEDIA_NETWORK_IPV4 = 1,
    eMEDIA_NETWORK_IPV6 = 2,
};

}  // namespace vantorkit::media
