// SDP keyword tables: the names the SDP parser turns into small indices and the
// texts the writer prints for them. An index is the value the SDP model stores,
// so the order of every table is fixed. Keyword tables are HashKey arrays
// matched against the scanner's lower-cased hash token; the constant text
// tables are KeywordTables (some also searched by exact text).
#pragma once

#include <cstdint>

#include "sipmsg/HashKey.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

// Attribute names; AttributeField::mKind.
enum SdpAttributeKind : std::uint32_t {
    kSdpAttrNone = 0,
    kSdpAttrRtpmap = 1,
    kSdpAttrFmtp = 2,
    kSdpAttrPtime = 3,
    kSdpAttrCat = 4,
    kSdpAttrKeywds = 5,
    kSdpAttrTool = 6,
    kSdpAttrMaxptime = 7,
    kSdpAttrRecvonly = 8,
    kSdpAttrSendonly = 9,
    kSdpAttrSendrecv = 10,
    kSdpAttrInactive = 11,
    kSdpAttrOrient = 12,
    kSdpAttrType = 13,
    kSdpAttrCharset = 14,
    kSdpAttrSdplang = 15,
    kSdpAttrLang = 16,
    kSdpAttrFramerate = 17,
    kSdpAttrQuality = 18,
    kSdpAttrCrypto = 19,
    kSdpAttrCreq = 20,
    kSdpAttrCsup = 21,
    kSdpAttrTcap = 22,
    kSdpAttrAcap = 23,
    kSdpAttrAcfg = 24,
    kSdpAttrPcfg = 25,
    kSdpAttrRtcpFb = 26,
    kSdpAttrAvf = 27,
    kSdpAttrSetup = 28,
    kSdpAttrConfid = 29,
    kSdpAttrUserid = 30,
    kSdpAttrFloorid = 31,
    kSdpAttrFloorctrl = 32,
    kSdpAttrConnection = 33,
    kSdpAttrRtcpMux = 34,
    kSdpAttrCheckSupported = 35,
    kSdpAttrCheckRequired = 36,
    kSdpAttrGroup = 37,
    kSdpAttrMid = 38,
};

inline constexpr const char* kSdpAttributeNames[] = {
    "none",     "rtpmap",    "fmtp",     "ptime",     "cat",       "keywds",     "tool",     "maxptime",
    "recvonly", "sendonly",  "sendrecv", "inactive",  "orient",    "type",       "charset",  "sdplang",
    "lang",     "framerate", "quality",  "crypto",    "creq",      "csup",       "tcap",     "acap",
    "acfg",     "pcfg",      "rtcp-fb",  "avf",       "setup",     "confid",     "userid",   "floorid",
    "floorctrl", "connection", "rtcp-mux",
    "norvane-media-connectivity-check-supported",
    "norvane-media-connectivity-check-required",
    "group",    "mid",
};
inline constexpr auto kSdpAttributeKeys = MakeHashKeys(kSdpAttributeNames);
// Name() of an index of 39 or more gives entry 0.
inline constexpr KeywordTable kSdpAttributes(kSdpAttributeNames);

inline constexpr const char* kAvfKeyNames[] = {"none", "avc", "prio"};
inline constexpr auto kAvfKeys = MakeHashKeys(kAvfKeyNames);

inline constexpr const char* kOrientationNames[] = {"", "portrait", "landscape", "seascape"};
inline constexpr auto kOrientationKeys = MakeHashKeys(kOrientationNames);
inline constexpr KeywordTable kOrientations(kOrientationNames);

inline constexpr const char* kConferenceTypeNames[] = {"", "broadcast", "meeting", "moderated", "test", "h332"};
inline constexpr auto kConferenceTypeKeys = MakeHashKeys(kConferenceTypeNames);
inline constexpr KeywordTable kConferenceTypes(kConferenceTypeNames);

// m= transports, matched lower-cased; the writer prints kSdpTransportTexts.
enum SdpTransport : std::uint32_t {
    kSdpTransportUnknown = 0,
    kSdpTransportRtpAvp = 1,
    kSdpTransportRtpSavp = 2,
    kSdpTransportRtpAvpf = 3,
    kSdpTransportRtpSavpf = 4,
    kSdpTransportUdptl = 5,
    kSdpTransportUdp = 6,
    kSdpTransportTcp = 7,
    kSdpTransportTcpBfcp = 8,
    kSdpTransportTlsBfcp = 9,
    kSdpTransportUdpBfcp = 10,
    kSdpTransportTlsRtpAvp = 11,
    kSdpTransportTlsRtpSavp = 12,
};
inline constexpr const char* kSdpTransportNames[] = {
    "unknown", "rtp/avp",  "rtp/savp", "rtp/avpf", "rtp/savpf",   "udptl",        "udp",
    "tcp",     "tcp/bfcp", "tls/bfcp", "udp/bfcp", "tls/rtp/avp", "tls/rtp/savp",
};
inline constexpr auto kSdpTransportKeys = MakeHashKeys(kSdpTransportNames);
inline constexpr const char* kSdpTransportTextNames[] = {
    "",    "RTP/AVP",  "RTP/SAVP", "RTP/AVPF", "RTP/SAVPF",   "udptl",        "udp",
    "tcp", "TCP/BFCP", "TLS/BFCP", "UDP/BFCP", "TLS/RTP/AVP", "TLS/RTP/SAVP",
};
inline constexpr KeywordTable kSdpTransportTexts(kSdpTransportTextNames);

// Media kinds (kMediaTypes) the SDP code tells apart.
enum SdpMediaKind : std::uint32_t {
    kSdpMediaOther = 0,
    kSdpMediaAudio = 1,
    kSdpMediaVideo = 2,
    kSdpMediaApplication = 4,
    kSdpMediaText = 5,
    kSdpMediaImage = 7,
    kSdpMediaControl = 9,
    kSdpMediaBfcp = 10,  // an application stream over a BFCP transport
};

// Codec table indices (RTP encoding names 1-57, rate-specific entries 58-62).
enum SdpEncoding : std::uint8_t {
    kEncodingNone = 0,
    kEncodingCelb = 2,
    kEncodingH261 = 4,
    kEncodingH263 = 5,
    kEncodingH263_1998 = 6,
    kEncodingH263_2000 = 7,
    kEncodingH264 = 8,
    kEncodingH264Svc = 9,
    kEncodingJpeg = 10,
    kEncodingMp2t = 13,
    kEncodingMpv = 14,
    kEncodingNv = 15,
    kEncodingUlpfec = 16,
    kEncodingDvi4 = 17,
    kEncodingG722 = 18,
    kEncodingG723 = 19,
    kEncodingG726_16 = 20,
    kEncodingG726_40 = 23,
    kEncodingG728 = 24,
    kEncodingG729 = 25,
    kEncodingGsm = 28,
    kEncodingL16 = 31,
    kEncodingLpc = 32,
    kEncodingMpa = 33,
    kEncodingPcma = 34,
    kEncodingPcmu = 35,
    kEncodingQcelp = 36,
    kEncodingTelephoneEvent = 40,
    kEncodingCn = 45,
    kEncodingIsac = 55,
    kEncodingIsacWb = 56,
    kEncodingOpus = 57,
    kEncodingDvi4At16000 = 58,
    kEncodingDvi4At11025 = 59,
    kEncodingDvi4At22050 = 60,
    kEncodingL16Stereo = 61,
    kEncodingL16Mono = 62,
    kEncodingOther = 63,
};
constexpr int kFirstFmtpKey = 64;

// fmtp parameter names that have a field of their own.
enum SdpFmtpKey : std::uint8_t {
    kFmtpMaxMbps = 64,
    kFmtpMaxFs = 65,
    kFmtpMaxCpb = 66,
    kFmtpMaxDpb = 67,
    kFmtpMaxBr = 68,
    kFmtpMaxRcmdNaluSize = 69,
    kFmtpDeintBufCap = 70,
    kFmtpProfileLevelId = 71,
    kFmtpRedundantPicCap = 72,
    kFmtpParameterAdd = 73,
    kFmtpPacketizationMode = 74,
    kFmtpLevelAsymmetryAllowed = 75,
    kFmtpCif = 76,
    kFmtpQcif = 77,
    kFmtpCif16 = 78,
    kFmtpCif4 = 79,
    kFmtpSqcif = 80,
    kFmtpMaxbr = 81,
    kFmtpCustom = 82,
    kFmtpPar = 83,
    kFmtpCpcf = 84,
    kFmtpBpp = 85,
    kFmtpHrd = 86,
    kFmtpProfile = 87,
    kFmtpLevel = 88,
    kFmtpInterlace = 89,
    kFmtpSpropParameterSets = 90,
    kFmtpMaxSmbps = 116,
    kFmtpSar = 117,
    kFmtpEsar = 118,
    kFmtpProtectedPayload = 129,
    kFmtpQlXorAlgo = 130,
    kFmtpQlRsAlgo = 131,
    kFmtpNvXorAlgo = 132,
    kFmtpNvRsAlgo = 133,
    kFmtpMaxRsWindowSize = 134,
    kFmtpMaxRsFecPackets = 135,
};

inline constexpr const char* kSdpCodecNames[] = {
    "none", "bt656", "celb", "h224", "h261", "h263", "h263-1998", "h263-2000", "h264", "h264-svc", "jpeg", "mp1s",
    "mp2p", "mp2t", "mpv", "nv", "ulpfec", "dvi4", "g722", "g723", "g726-16", "g726-24", "g726-32", "g726-40",
    "g728", "g729", "g729d", "g729e", "gsm", "gsm-efr", "l8", "l16", "lpc", "mpa", "pcma", "pcmu", "qcelp", "red",
    "vdvi", "g7221", "telephone-event", "t38", "fs1016", "siren14", "siren14stereo", "cn", "bmpeg", "bv16", "bv32",
    "bv32-fec", "amr", "amr-wb", "asc", "ilbc", "ogg", "isac", "isac-wb", "opus",
    // 58-62: rate-specific entries, never matched by name.
    "dvi4", "dvi4", "dvi4", "l16", "l16", "other",
    // 64-135: fmtp parameter names.
    "max-mbps", "max-fs", "max-cpb", "max-dpb", "max-br", "max-rcmd-nalu-size", "deint-buf-cap", "profile-level-id",
    "redundant-pic-cap", "parameter-add", "packetization-mode", "level-asymmetry-allowed", "cif", "qcif", "cif16",
    "cif4", "sqcif", "maxbr", "custom", "par", "cpcf", "bpp", "hrd", "profile", "level", "interlace",
    "sprop-parameter-sets", "sprop-interleaving-depth", "sprop-deint-buf-req", "annexa", "annexb", "c", "d", "e",
    "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "max-smbps", "sar",
    "esar", "sprop-operation-point-info", "scalable-layer-id", "maxplaybackrate", "sprop-maxcapturerate",
    "maxaveragebitrate", "stereo", "sprop-stereo", "cbr", "useinbandfec", "usedtx", "protectedpayload",
    "qlxoralgo", "qlrsalgo", "nvxoralgo", "nvrsalgo", "maxrswindowsize", "maxrsfecpackets",
};
inline constexpr auto kSdpCodecKeys = MakeHashKeys(kSdpCodecNames);
inline constexpr KeywordTable kSdpCodecs(kSdpCodecNames);

// Constant text tables.
inline constexpr const char* kBandwidthTypeNames[] = {"OTHER", "TIAS", "AS", "CT", "MSR"};
inline constexpr KeywordTable kBandwidthTypes(kBandwidthTypeNames);
inline constexpr const char* kBitrateNames[] = {
    "NONE", "5.3", "6.3", "G723BOTH", "16000", "24000", "32000", "40000", "48000", "56000", "64000", "96000",
};
inline constexpr KeywordTable kBitrates(kBitrateNames);
inline constexpr const char* kAnnexNames[] = {"none", "annexa=yes", "annexa=no", "annexb=yes", "annexb=no"};
inline constexpr KeywordTable kAnnexes(kAnnexNames);
inline constexpr const char* kDirectionNames[] = {"", "sendrecv", "recvonly", "sendonly", "inactive", "none"};
inline constexpr KeywordTable kDirections(kDirectionNames);
inline constexpr const char* kKeyMethodNames[] = {"none", "clear", "base64", "uri", "prompt"};
inline constexpr KeywordTable kKeyMethods(kKeyMethodNames);
inline constexpr const char* kConnectivityCheckNames[] = {
    "",
    "norvane-media-connectivity-check-supported",
    "norvane-media-connectivity-check-required",
};
inline constexpr KeywordTable kConnectivityChecks(kConnectivityCheckNames);

enum SdpDirection : std::uint32_t {
    kDirectionNone = 0,
    kDirectionSendRecv = 1,
    kDirectionRecvOnly = 2,
    kDirectionSendOnly = 3,
    kDirectionInactive = 4,
};

enum SdpKeyMethod : std::uint32_t {
    kKeyMethodNone = 0,
    kKeyMethodClear = 1,
    kKeyMethodBase64 = 2,
    kKeyMethodUri = 3,
    kKeyMethodPrompt = 4,
};

enum SdpAddressType : std::uint32_t {
    kSdpAddressNone = 0,
    kSdpAddressIP4 = 1,
    kSdpAddressIP6 = 2,
};

// RFC 3551 static payload types 0-34; unassigned types have encoding 0.
struct StaticPayloadType {
    std::uint32_t clockRate;
    std::uint16_t encoding;
    std::uint16_t channels;
};
constexpr int kStaticPayloadTypeCount = 35;
extern const StaticPayloadType kStaticPayloadTypes[kStaticPayloadTypeCount];

// Index of the key among `count` keys starting at `first`, counted from the
// start of the table; -1 when it is not there.
int FindSdpKeyword(const HashKey& key, const HashKey* keys, int first, int count);
// The same for a text that the caller gives as it is (no lower-casing).
int FindSdpKeywordText(TextRef text, const HashKey* keys, int first, int count);

// Codec entries 1-57 (RTP encoding names), 0 when the name is not one of them.
std::uint8_t FindEncodingName(TextRef name);
// Codec entries 64-135 (fmtp parameter names), -1 when not there.
int FindFmtpKey(const HashKey& key);

}  // namespace com::norvane::sip
