/*
 * Builds, copies, compares and prints the media formats, and converts H.264 profiles and levels to
 * and from their SDP numbers. Each constructor passes payload and codec type down to CMediaFormat,
 * which derives the encoding name, and then adds its codec's defaults. Equality works in layers:
 * BaseEquals first proves that both objects have the same dynamic type, and only then does a
 * subclass cast the other one and compare its own fields. The two H.264 tables drive the
 * conversions, the bit rate lookup and the profile-level-id, so a changed row shows in all of
 * them.
 */
#include "platform/pellumar/MediaFormat.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vantorkit::media {
namespace {

// Null when the format is not a T. The Equals methods rely on BaseEquals having matched the types
// before they use the result, while IsCompatible tests for null itself.
template <class T>
const T* As(const CMediaFormat& format)
{
    return dynamic_cast<const T*>(&format);
}

// One row serves both directions of the profile conversion, so each profile and each profile_idc
// may appear only once; with a duplicate the first row would win.
struct ProfileEntry {
    std::int32_t profile;
    std::uint32_t profileIdc;
};
constexpr ProfileEntry kProfiles[] = {
    {eH264_PROFILE_BASELINE, 66},          {eH264_PROFILE_MAIN, 77},
    {eH264_PROFILE_HIGH, 100},             {eH264_PROFILE_EXTENDED, 88},
    {eH264_PROFILE_SCALABLE_BASELINE, 83}, {eH264_PROFILE_SCALABLE_HIGH, 86},
};

// MaxBR of H.264 Table A-1 in units of 1000 bit/s (the Baseline, Main and Extended factor).
struct LevelEntry {
    // Compared directly with a received level_idc, so the enumerator's value has to be the
    // level_idc itself.
    std::uint32_t level;
    std::uint32_t maxBr;
};
// Also the list of known levels: a level without a row here is turned into "no level" by
// ConvertParamToH264Level. Lookups match exactly, so the order of the rows does not matter.
constexpr LevelEntry kLevels[] = {
    {eH264_LEVEL_1B, 128},   {eH264_LEVEL_1, 64},       {eH264_LEVEL_1_1, 192},    {eH264_LEVEL_1_2, 384},
    {eH264_LEVEL_1_3, 768},  {eH264_LEVEL_2, 2000},     {eH264_LEVEL_2_1, 4000},   {eH264_LEVEL_2_2, 4000},
    {eH264_LEVEL_3, 10000},  {eH264_LEVEL_3_1, 14000},  {eH264_LEVEL_3_2, 20000},  {eH264_LEVEL_4, 20000},
    {eH264_LEVEL_4_1, 50000}, {eH264_LEVEL_4_2, 50000}, {eH264_LEVEL_5, 135000},  {eH264_LEVEL_5_1, 240000},
    {eH264_LEVEL_5_2, 240000},
};

// An absent packetization mode (-1) counts as mode 0, the default of RFC 6184; modes 0 and up pass
// through.
std::int32_t PacketizationOrZero(std::int32_t mode)
{
    return mode < 0 ? 0 : mode;
}

}  // namespace

// CMediaFormat

CMediaFormat::CMediaFormat(std::uint32_t payloadType, std::int32_t codecType)
    : m_unPayloadType(payloadType), m_nCodecType(codecType), m_sCodecString(GetDefaultCodecString(codecType))
{
}

// Every subclass needs its own clone. One that inherited this would be sliced to a CMediaFormat,
// losing its codec parameters, and the copy would no longer equal its source because their types
// differ.
std::unique_ptr<CMediaFormat> CMediaFormat::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CMediaFormat(*this));
}

// typeid looks at the dynamic type, even when called from a base class's Equals. A COPUSFormat
// therefore never equals a plain CAudioFormat with the same numbers, and a true result guarantees
// that the caller's cast of the other object succeeds.
bool CMediaFormat::BaseEquals(const CMediaFormat& other) const
{
    return typeid(*this) == typeid(other) && m_unPayloadType == other.m_unPayloadType &&
           m_nCodecType == other.m_nCodecType && m_sCodecString == other.m_sCodecString &&
           m_nClockRate == other.m_nClockRate && m_nChannels == other.m_nChannels;
}

bool CMediaFormat::Equals(const CMediaFormat& other) const
{
    return BaseEquals(other);
}

// The channel count is left out while it is 0, as it is for a new video format: "H264/90000 pt=97
// ..." against "opus/48000/2 pt=116 ...". An empty encoding name prints as "?".
std::string CMediaFormat::ToString() const
{
    std::ostringstream text;
    text << (m_sCodecString.empty() ? "?" : m_sCodecString) << "/" << m_nClockRate;
    if (m_nChannels > 0) {
        text << "/" << m_nChannels;
    }
    text << " pt=" << m_unPayloadType << " type=" << m_nCodecType;
    return text.str();
}

// Never answers null, since the constructor builds a std::string from the result. Several codec
// types share a name (three give "G729", two give "iSAC"), so a name alone does not identify the
// type. A new codec type needs a case here or its formats start without a name.
const char* CMediaFormat::GetDefaultCodecString(std::int32_t codecType)
{
    switch (codecType) {
    case eCODEC_TYPE_PCMA:
        return "PCMA";
    case eCODEC_TYPE_PCMU:
        return "PCMU";
    case eCODEC_TYPE_G722:
        return "G722";
    case eCODEC_TYPE_G723:
        return "G723";
    case eCODEC_TYPE_G728:
        return "G728";
    case eCODEC_TYPE_G729:
    case eCODEC_TYPE_G729A:
    case eCODEC_TYPE_G729AB:
        return "G729";
    case eCODEC_TYPE_GSM:
        return "GSM";
    case eCODEC_TYPE_GSM_EFR:
        return "GSM-EFR";
    case eCODEC_TYPE_G726_32:
        return "G726-32";
    case eCODEC_TYPE_TELEPHONE_EVENT:
        return "telephone-event";
    case eCODEC_TYPE_ISAC:
    case eCODEC_TYPE_ISAC_WB:
        return "iSAC";
    case eCODEC_TYPE_AMR_WB:
        return "AMR-WB";
    case eCODEC_TYPE_ILBC:
        return "iLBC";
    case eCODEC_TYPE_CN:
        return "CN";
    case eCODEC_TYPE_OPUS:
        return "opus";
    case eCODEC_TYPE_H261:
        return "H261";
    case eCODEC_TYPE_H263:
        return "H263";
    case eCODEC_TYPE_H263_1998:
        return "H263-1998";
    case eCODEC_TYPE_H263_2000:
        return "H263-2000";
    case eCODEC_TYPE_H264:
        return "H264";
    case eCODEC_TYPE_H264_SVC:
        return "H264-SVC";
    case eCODEC_TYPE_FEC:
        return "ulpfec";
    default:
        return "";
    }
}

// CAudioFormat

CAudioFormat::CAudioFormat(std::uint32_t payloadType, std::int32_t codecType, std::int32_t clockRate,
                           std::int32_t packetInterval, std::int32_t samplesPerPacket, std::int32_t channels,
                           std::int32_t bitrate)
    : CMediaFormat(payloadType, codecType),
      m_nPacketInterval(packetInterval),
      m_nSamplesPerPacket(samplesPerPacket),
      m_nBitrate(bitrate)
{
    // Clock rate and channels are private to the base class, which starts them at 0, so they go
    // through its setters.
    SetClockRate(clockRate);
    SetChannels(channels);
}

std::unique_ptr<CMediaFormat> CAudioFormat::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CAudioFormat(*this));
}

bool CAudioFormat::Equals(const CMediaFormat& other) const
{
    // May be null here; it is dereferenced only after BaseEquals has matched the types, so
    // BaseEquals must stay first in the condition.
    const auto* audio = As<CAudioFormat>(other);
    return BaseEquals(other) && m_nPacketInterval == audio->m_nPacketInterval &&
           m_nSamplesPerPacket == audio->m_nSamplesPerPacket && m_nBitrate == audio->m_nBitrate;
}

// COPUSFormat

COPUSFormat::COPUSFormat(std::int32_t profileMode, std::uint32_t payloadType)
    : CAudioFormat(payloadType, eCODEC_TYPE_OPUS, 48000, 20, 960, 2, -1), m_nProfileMode(profileMode)
{
}

// Profile 3, for example, reads row 2 and gets an average bit rate of 20000 with playback and
// capture rates of 24000. Stereo, constant bit rate and DTX keep the constructor's false.
COPUSFormat COPUSFormat::GetDefaultFormat(std::int32_t profileMode)
{
    // Each profile's bit rate reads back as that profile (the SDP reader's tiers).
    struct Defaults {
        std::uint32_t averageBitrate;
        std::uint32_t playbackRate;
    };
    static constexpr Defaults kDefaults[] = {
        {12000, 16000},  // 1: narrow and wide band speech
        {16000, 16000},  // 2
        {20000, 24000},  // 3: super wide band
        {32000, 48000},  // 4: full band
    };
    COPUSFormat format(profileMode, kDefaultPayloadType);
    // This range check guards the table index below: profiles 1 to 4 map to rows 0 to 3.
    if (profileMode >= eOPUS_PROFILE_1 && profileMode <= eOPUS_PROFILE_4) {
        const Defaults& entry = kDefaults[profileMode - 1];
        format.SetMaxAverageBitrate(entry.averageBitrate);
        format.SetMaxPlaybackRate(entry.playbackRate);
        format.SetSpropMaxCaptureRate(entry.playbackRate);
        format.SetUseInbandFec(true);
    } else {
        // The constructor has already stored the caller's mode, so an out-of-range value is
        // replaced here. The three rates stay kNotGiven and in-band FEC stays off.
        format.SetProfileMode(eOPUS_PROFILE_UNSET);
    }
    return format;
}

std::unique_ptr<CMediaFormat> COPUSFormat::clone() const
{
    return std::unique_ptr<CMediaFormat>(new COPUSFormat(*this));
}

bool COPUSFormat::Equals(const CMediaFormat& other) const
{
    // The qualified call compares the audio fields without dispatching back to this method, and
    // its success also means the cast below cannot give null.
    if (!CAudioFormat::Equals(other)) {
        return false;
    }
    const auto* opus = As<COPUSFormat>(other);
    return m_nProfileMode == opus->m_nProfileMode && m_unMaxPlaybackRate == opus->m_unMaxPlaybackRate &&
           m_unSpropMaxCaptureRate == opus->m_unSpropMaxCaptureRate &&
           m_unMaxAverageBitrate == opus->m_unMaxAverageBitrate && m_bStereo == opus->m_bStereo &&
           m_bSpropStereo == opus->m_bSpropStereo && m_bCbr == opus->m_bCbr &&
           m_bUseInbandFec == opus->m_bUseInbandFec && m_bUseDtx == opus->m_bUseDtx;
}

// The signed casts make a rate that was not given (all bits set) print as -1 instead of
// 4294967295. The flags are five digits in the order stereo, sprop-stereo, cbr, in-band FEC, DTX,
// so a default profile prints 00010.
std::string COPUSFormat::ToString() const
{
    std::ostringstream text;
    text << CMediaFormat::ToString() << " profile=" << m_nProfileMode
         << " maxaveragebitrate=" << static_cast<std::int32_t>(m_unMaxAverageBitrate)
         << " maxplaybackrate=" << static_cast<std::int32_t>(m_unMaxPlaybackRate)
         << " sprop-maxcapturerate=" << static_cast<std::int32_t>(m_unSpropMaxCaptureRate) << " flags="
         << m_bStereo << m_bSpropStereo << m_bCbr << m_bUseInbandFec << m_bUseDtx;
    return text.str();
}

// CG729Format

CG729Format::CG729Format(std::uint32_t payloadType) : CAudioFormat(payloadType, eCODEC_TYPE_G729, 8000, 20, 160, 1, -1)
{
}

std::unique_ptr<CMediaFormat> CG729Format::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CG729Format(*this));
}

bool CG729Format::Equals(const CMediaFormat& other) const
{
    return CAudioFormat::Equals(other) && m_bAnnexB == As<CG729Format>(other)->m_bAnnexB;
}

// CVideoFormat

CVideoFormat::CVideoFormat() : CVideoFormat(0, eCODEC_TYPE_GENERIC) {}

CVideoFormat::CVideoFormat(std::uint32_t payloadType, std::int32_t codecType) : CMediaFormat(payloadType, codecType)
{
    SetClockRate(90000);
}

std::unique_ptr<CMediaFormat> CVideoFormat::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CVideoFormat(*this));
}

// For codecs other than H.264 an equal codec type is enough; payload types, which each side may
// number differently, are not compared.
bool CVideoFormat::IsCompatible(const CVideoFormat& other) const
{
    if (GetCodecType() != other.GetCodecType()) {
        return false;
    }
    if (GetCodecType() == eCODEC_TYPE_H264 || GetCodecType() == eCODEC_TYPE_H264_SVC) {
        // CH264Format overrides this method, so a virtual call gets here only for objects of other
        // classes. One that merely carries an H.264 codec type has no profile or packetization
        // mode to compare, the cast gives null and the answer is false.
        const auto* mine = As<CH264Format>(*this);
        return mine && mine->IsCompatible(other);
    }
    return true;
}

// CH264Format

CH264Format::CH264Format(std::uint32_t payloadType) : CVideoFormat(payloadType, eCODEC_TYPE_H264) {}

std::unique_ptr<CMediaFormat> CH264Format::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CH264Format(*this));
}

// Compares only the fields this class adds; the caller checks type and base fields first. A new
// field has to be added here too, or formats that differ in it would count as equal.
bool CH264Format::H264Equals(const CH264Format& other) const
{
    return m_nProfile == other.m_nProfile && m_ucProfileIop == other.m_ucProfileIop && m_unLevel == other.m_unLevel &&
           m_unMaxMbps == other.m_unMaxMbps && m_unMaxFs == other.m_unMaxFs && m_unMaxDpb == other.m_unMaxDpb &&
           m_unMaxBr == other.m_unMaxBr && m_unMaxBitrate == other.m_unMaxBitrate && m_unMaxCpb == other.m_unMaxCpb &&
           m_unMaxRcmdNaluSize == other.m_unMaxRcmdNaluSize && m_nPacketizationMode == other.m_nPacketizationMode &&
           m_bLevelAsymmetryAllowed == other.m_bLevelAsymmetryAllowed &&
           m_bRedundantPicCap == other.m_bRedundantPicCap && m_bParameterAdd == other.m_bParameterAdd &&
           m_sSpropParameterSets == other.m_sSpropParameterSets;
}

bool CH264Format::Equals(const CMediaFormat& other) const
{
    return BaseEquals(other) && H264Equals(*As<CH264Format>(other));
}

// A summary, not a full dump: max-dpb, max-cpb, the NAL unit size and the parameter sets are left
// out, so two formats that are not Equal can print the same text.
std::string CH264Format::ToString() const
{
    char profileLevelId[16];
    // Padded to six digits so that the leading byte keeps its place: an unknown profile prints as
    // 00 in front instead of shortening the number.
    std::snprintf(profileLevelId, sizeof(profileLevelId), "%06x", GetProfileLevelId());
    std::ostringstream text;
    text << CMediaFormat::ToString() << " profile=" << GetH264ProfileStr(m_nProfile) << " level="
         << GetH264LevelStr(m_unLevel) << " profile-level-id=" << profileLevelId << " max-mbps=" << m_unMaxMbps
         << " max-fs=" << m_unMaxFs << " max-br=" << m_unMaxBr << " packetization-mode=" << m_nPacketizationMode
         << " level-asymmetry-allowed=" << m_bLevelAsymmetryAllowed;
    return text.str();
}

// Looser than Equals: level, profile-iop and the limits do not matter. The codec types must match,
// so scalable H.264 does not pair with plain H.264 although it derives from it. A mode of -1
// agrees with 0 but not with 1.
bool CH264Format::IsCompatible(const CVideoFormat& other) const
{
    const auto* h264 = As<CH264Format>(other);
    if (!h264 || GetCodecType() != other.GetCodecType()) {
        return false;
    }
    // An unknown profile on either side is a wildcard, so a format whose profile was not
    // recognised is not refused for that reason.
    const bool profilesAgree = m_nProfile == eH264_PROFILE_UNKNOWN || h264->m_nProfile == eH264_PROFILE_UNKNOWN ||
                               m_nProfile == h264->m_nProfile;
    return profilesAgree &&
           PacketizationOrZero(m_nPacketizationMode) == PacketizationOrZero(h264->m_nPacketizationMode);
}

std::int32_t CH264Format::ConvertParamToH264Profile(std::uint32_t profileIdc)
{
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.profileIdc == profileIdc) {
            return entry.profile;
        }
    }
    return eH264_PROFILE_UNKNOWN;
}

// Answers 0 for an unknown profile, which becomes a zero top byte in GetProfileLevelId.
std::uint32_t CH264Format::ConvertH264ProfileToParam(std::int32_t profile)
{
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.profile == profile) {
            return entry.profileIdc;
        }
    }
    return 0;
}

std::uint32_t CH264Format::ConvertParamToH264Level(std::uint32_t levelIdc)
{
    for (const LevelEntry& entry : kLevels) {
        if (entry.level == levelIdc) {
            return levelIdc;
        }
    }
    return eH264_LEVEL_NONE;
}

// Uses the table check of the opposite direction, since level and level_idc are the same number;
// it only has to turn an unknown level into 0.
std::uint32_t CH264Format::ConvertH264LevelToParam(std::uint32_t level)
{
    return ConvertParamToH264Level(level) == eH264_LEVEL_NONE ? 0 : level;
}

// The parameter is unsigned, so a negative number converted on the way in becomes huge and also
// ends as no mode.
std::int32_t CH264Format::ConvertH264ParamToPacketizationType(std::uint32_t mode)
{
    return mode <= 2 ? static_cast<std::int32_t>(mode) : eH264_PACKETIZATION_NONE;
}

std::uint32_t CH264Format::GetTIASByProfileLevel(std::int32_t profile, std::uint32_t level)
{
    for (const LevelEntry& entry : kLevels) {
        if (entry.level == level) {
            const bool high = profile == eH264_PROFILE_HIGH || profile == eH264_PROFILE_SCALABLE_HIGH;
            // Multiplying before dividing keeps the integer result exact: level 3.1 gives 14000 *
            // 5 / 4 = 17500 for High, where 5 / 4 on its own would be 1. The other profiles get
            // the table's 14000.
            return high ? entry.maxBr * 5 / 4 : entry.maxBr;
        }
    }
    return 0;
}

// Baseline (66 = 0x42) with profile-iop 0xE0 and level_idc 31 (0x1F) gives 0x42E01F. Each part
// fits in its byte, so they cannot overlap.
std::uint32_t CH264Format::GetProfileLevelId() const
{
    return (ConvertH264ProfileToParam(m_nProfile) << 16) | (static_cast<std::uint32_t>(m_ucProfileIop) << 8) |
           ConvertH264LevelToParam(m_unLevel);
}

// Takes the three bytes apart and ignores anything above bit 23. The round trip loses unknown
// values: a profile_idc or level_idc without a table row is stored as unknown or no level, and
// GetProfileLevelId then gives 0 for that byte.
void CH264Format::SetProfileLevelId(std::uint32_t profileLevelId)
{
    m_nProfile = ConvertParamToH264Profile((profileLevelId >> 16) & 0xFF);
    m_ucProfileIop = static_cast<std::uint8_t>((profileLevelId >> 8) & 0xFF);
    m_unLevel = ConvertParamToH264Level(profileLevelId & 0xFF);
}

// COperationPointDescriptor

std::uint32_t COperationPointDescriptor::GetLevel() const
{
    // The sign test comes first because -1 masked with 0xFF would read as level 255.
    return m_nProfileLevelId < 0 ? 0 : static_cast<std::uint32_t>(m_nProfileLevelId) & 0xFF;
}

// CH264SVCFormat::Equals needs this for its vector comparison, which also makes the number and
// order of the points count.
bool COperationPointDescriptor::operator==(const COperationPointDescriptor& other) const
{
    return m_nLayerId == other.m_nLayerId && m_nTemporalId == other.m_nTemporalId &&
           m_nDependencyId == other.m_nDependencyId && m_nQualityId == other.m_nQualityId &&
           m_nProfileLevelId == other.m_nProfileLevelId && m_nAverageFrameRate == other.m_nAverageFrameRate &&
           m_nWidth == other.m_nWidth && m_nHeight == other.m_nHeight &&
           m_nAverageBitrate == other.m_nAverageBitrate && m_nMaxBitrate == other.m_nMaxBitrate;
}

// CH264SVCFormat

CH264SVCFormat::CH264SVCFormat(std::uint32_t payloadType) : CH264Format(payloadType)
{
    // The CH264Format constructor has already set the plain H.264 type and name. SetCodecType does
    // not touch the name, so both have to be replaced.
    SetCodecType(eCODEC_TYPE_H264_SVC);
    SetCodecString(GetDefaultCodecString(eCODEC_TYPE_H264_SVC));
}

std::unique_ptr<CMediaFormat> CH264SVCFormat::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CH264SVCFormat(*this));
}

bool CH264SVCFormat::Equals(const CMediaFormat& other) const
{
    if (!CH264Format::Equals(other)) {
        return false;
    }
    const auto* svc = As<CH264SVCFormat>(other);
    return m_nLayerId == svc->m_nLayerId && m_nSelectedOperationPointId == svc->m_nSelectedOperationPointId &&
           m_OperationPoints == svc->m_OperationPoints;
}

// Adds one "<layer WxH level n maxbitrate>" group per operation point, in stored order; values
// that were not given show as -1, and a missing level as 0.
std::string CH264SVCFormat::ToString() const
{
    std::ostringstream text;
    text << CH264Format::ToString() << " layer=" << m_nLayerId << " points=" << m_OperationPoints.size();
    for (const COperationPointDescriptor& point : m_OperationPoints) {
        text << " <" << point.m_nLayerId << " " << point.m_nWidth << "x" << point.m_nHeight << " level "
             << point.GetLevel() << " " << point.m_nMaxBitrate << ">";
    }
    return text.str();
}

// Erasing keeps the order of the remaining points, so the last one is still the highest layer
// left. A point without a profile-level-id has level 0 and is never dropped. The list can end up
// empty.
bool CH264SVCFormat::RemoveLayersAboveLevel(std::uint32_t level)
{
    const auto before = m_OperationPoints.size();
    std::erase_if(m_OperationPoints,
                  [level](const COperationPointDescriptor& point) { return point.GetLevel() > level; });
    return m_OperationPoints.size() != before;
}

// A point of exactly 360 lines stays, and so does one whose height was not given, because -1 is
// not above 360.
bool CH264SVCFormat::RemoveLayersAbove360p()
{
    const auto before = m_OperationPoints.size();
    std::erase_if(m_OperationPoints, [](const COperationPointDescriptor& point) { return point.m_nHeight > 360; });
    return m_OperationPoints.size() != before;
}

// CH263Format

CH263Format::CH263Format(std::int32_t codecType, std::uint32_t payloadType) : CVideoFormat(payloadType, codecType) {}

std::unique_ptr<CMediaFormat> CH263Format::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CH263Format(*this));
}

bool CH263Format::Equals(const CMediaFormat& other) const
{
    if (!BaseEquals(other)) {
        return false;
    }
    const auto* h263 = As<CH263Format>(other);
    return m_unMaxBitrate == h263->m_unMaxBitrate && m_usSQCIF == h263->m_usSQCIF && m_usQCIF == h263->m_usQCIF &&
           m_usCIF == h263->m_usCIF && m_usCIF4 == h263->m_usCIF4 && m_usCIF16 == h263->m_usCIF16 &&
           m_usCustomInterval == h263->m_usCustomInterval && m_nCustomWidth == h263->m_nCustomWidth &&
           m_nCustomHeight == h263->m_nCustomHeight && m_usAnnexFlags == h263->m_usAnnexFlags &&
           m_usBPP == h263->m_usBPP && m_bStillImage == h263->m_bStillImage && m_bOptionFlag == h263->m_bOptionFlag;
}

// The annexes print as the sum of their bits, so F and T together show as 5. The custom size, BPP
// and the two option flags are not printed.
std::string CH263Format::ToString() const
{
    std::ostringstream text;
    text << CMediaFormat::ToString() << " maxbr=" << m_unMaxBitrate << " sqcif=" << m_usSQCIF << " qcif=" << m_usQCIF
         << " cif=" << m_usCIF << " cif4=" << m_usCIF4 << " cif16=" << m_usCIF16 << " annexes=" << m_usAnnexFlags;
    return text.str();
}

// CFECFormat

CFECFormat::CFECFormat(std::uint32_t payloadType) : CVideoFormat(payloadType, eCODEC_TYPE_FEC) {}

std::unique_ptr<CMediaFormat> CFECFormat::clone() const
{
    return std::unique_ptr<CMediaFormat>(new CFECFormat(*this));
}

// The protected payload type takes part, so two FEC formats with equal settings that guard
// different payload types are not equal.
bool CFECFormat::Equals(const CMediaFormat& other) const
{
    if (!BaseEquals(other)) {
        return false;
    }
    const auto* fec = As<CFECFormat>(other);
    return m_unProtectedPayloadCode == fec->m_unProtectedPayloadCode && m_nFecAlgorithm == fec->m_nFecAlgorithm &&
           m_nMaxRSWindowSize == fec->m_nMaxRSWindowSize && m_nMaxRSFecPackets == fec->m_nMaxRSFecPackets;
}

std::string CFECFormat::ToString() const
{
    std::ostringstream text;
    text << CMediaFormat::ToString() << " protects=" << m_unProtectedPayloadCode << " algorithm=" << m_nFecAlgorithm
         << " window=" << m_nMaxRSWindowSize << " packets=" << m_nMaxRSFecPackets;
    return text.str();
}

}  // namespace vantorkit::media
