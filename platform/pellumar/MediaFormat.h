// Media formats: one RTP payload type of a connection's capabilities with
// the parameters of its codec.
//
// Formats are values that the capabilities own; every copy is made with
// clone(). A numeric parameter that a peer did not give keeps the value the
// constructor put there (documented per field).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

class CMediaFormat {
public:
    CMediaFormat(std::uint32_t payloadType, std::int32_t codecType);
    virtual ~CMediaFormat() = default;

    virtual std::unique_ptr<CMediaFormat> clone() const;
    virtual bool IsVideo() const { return false; }
    // Every field equal, subclasses included.
    virtual bool Equals(const CMediaFormat& other) const;
    // "<name>/<clock>[/<channels>] pt=<n> type=<n>" plus the codec's own parameters.
    virtual std::string ToString() const;

    std::uint32_t GetPayloadType() const { return m_unPayloadType; }
    void SetPayloadType(std::uint32_t payloadType) { m_unPayloadType = payloadType; }
    std::int32_t GetCodecType() const { return m_nCodecType; }
    void SetCodecType(std::int32_t codecType) { m_nCodecType = codecType; }
    // The RTP encoding name; every constructor sets the name of its codec type.
    const std::string& GetCodecString() const { return m_sCodecString; }
    void SetCodecString(const std::string& name) { m_sCodecString = name; }
    std::int32_t GetClockRate() const { return m_nClockRate; }
    void SetClockRate(std::int32_t clockRate) { m_nClockRate = clockRate; }
    std::int32_t GetChannels() const { return m_nChannels; }
    void SetChannels(std::int32_t channels) { m_nChannels = channels; }

    // The RTP encoding name of a codec type ("PCMU", "opus", "H264", ...); "" when it has none.
    static const char* GetDefaultCodecString(std::int32_t codecType);

    CMediaFormat(const CMediaFormat&) = default;
    CMediaFormat& operator=(const CMediaFormat&) = default;

protected:
    bool BaseEquals(const CMediaFormat& other) const;

private:
    std::uint32_t m_unPayloadType;
    std::int32_t m_nCodecType;
    std::string m_sCodecString;
    std::int32_t m_nClockRate = 0;
    std::int32_t m_nChannels = 0;
};

using MediaFormatPtr = std::unique_ptr<CMediaFormat>;

// An audio format. The clock rate and channel count are the codec type's usual
// ones (8000 Hz, 1 channel) unless given.
class CAudioFormat : public CMediaFormat {
public:
    CAudioFormat(std::uint32_t payloadType, std::int32_t codecType, std::int32_t clockRate,
                 std::int32_t packetInterval, std::int32_t samplesPerPacket, std::int32_t channels,
                 std::int32_t bitrate);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;

    std::int32_t GetPacketInterval() const { return m_nPacketInterval; }
    void SetPacketInterval(std::int32_t interval) { m_nPacketInterval = interval; }
    std::int32_t GetSamplesPerPacket() const { return m_nSamplesPerPacket; }
    void SetSamplesPerPacket(std::int32_t samples) { m_nSamplesPerPacket = samples; }
    std::int32_t GetBitrate() const { return m_nBitrate; }


private:
    std::int32_t m_nPacketInterval;
    std::int32_t m_nSamplesPerPacket;
    std::int32_t m_nBitrate;
};

// OPUS (RFC 7587), 48000 Hz, 2 channels. The three rates are "not given" while
// all their bits are set.
class COPUSFormat : public CAudioFormat {
public:
    static constexpr std::uint32_t kNotGiven = 0xFFFFFFFFu;
    static constexpr std::uint32_t kDefaultPayloadType = 116;

    explicit COPUSFormat(std::int32_t profileMode = eOPUS_PROFILE_UNSET,
                         std::uint32_t payloadType = kDefaultPayloadType);
    // The framework's format for a profile 1 to 4 (payload type 116); unset for any other profile.
    static COPUSFormat GetDefaultFormat(std::int32_t profileMode);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;
    std::string ToString() const override;

    std::int32_t GetProfileMode() const { return m_nProfileMode; }
    void SetProfileMode(std::int32_t mode) { m_nProfileMode = mode; }
    std::uint32_t GetMaxPlaybackRate() const { return m_unMaxPlaybackRate; }
    void SetMaxPlaybackRate(std::uint32_t rate) { m_unMaxPlaybackRate = rate; }
    std::uint32_t GetSpropMaxCaptureRate() const { return m_unSpropMaxCaptureRate; }
    void SetSpropMaxCaptureRate(std::uint32_t rate) { m_unSpropMaxCaptureRate = rate; }
    std::uint32_t GetMaxAverageBitrate() const { return m_unMaxAverageBitrate; }
    void SetMaxAverageBitrate(std::uint32_t rate) { m_unMaxAverageBitrate = rate; }
    bool GetStereo() const { return m_bStereo; }
    void SetStereo(bool on) { m_bStereo = on; }
    bool GetSpropStereo() const { return m_bSpropStereo; }
    void SetSpropStereo(bool on) { m_bSpropStereo = on; }
    bool GetCbr() const { return m_bCbr; }
    void SetCbr(bool on) { m_bCbr = on; }
    bool GetUseInbandFec() const { return m_bUseInbandFec; }
    void SetUseInbandFec(bool on) { m_bUseInbandFec = on; }
    bool GetUseDtx() const { return m_bUseDtx; }
    void SetUseDtx(bool on) { m_bUseDtx = on; }


private:
    std::int32_t m_nProfileMode;
    std::uint32_t m_unMaxPlaybackRate = kNotGiven;
    std::uint32_t m_unSpropMaxCaptureRate = kNotGiven;
    std::uint32_t m_unMaxAverageBitrate = kNotGiven;
    bool m_bStereo = false;
    bool m_bSpropStereo = false;
    bool m_bCbr = false;
    bool m_bUseInbandFec = false;
    bool m_bUseDtx = false;
};

// G.729 (codec type 11), 8000 Hz; Annex B (silence suppression) is on unless a peer says "annexb=no".
class CG729Format : public CAudioFormat {
public:
    explicit CG729Format(std::uint32_t payloadType = 18);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;

    bool GetAnnexB() const { return m_bAnnexB; }
    void SetAnnexB(bool annexB) { m_bAnnexB = annexB; }


private:
    bool m_bAnnexB = true;
};

// A video format, 90000 Hz. Without a codec of its own its codec type is generic (1).
class CVideoFormat : public CMediaFormat {
public:
    CVideoFormat();
    CVideoFormat(std::uint32_t payloadType, std::int32_t codecType);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool IsVideo() const override { return true; }
    // Two formats of one codec a sender and a receiver can use together: equal
    // codec types, and for H.264 also the profile and packetization rules of CH264Format.
    virtual bool IsCompatible(const CVideoFormat& other) const;

};

// H.264 (RFC 6184). A new format has no profile, no level, no limits (0), no
// packetization mode (-1), parameter-add set and the other flags clear.
class CH264Format : public CVideoFormat {
public:
    explicit CH264Format(std::uint32_t payloadType = 97);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;
    std::string ToString() const override;
    // Both H.264 formats of one profile (either may be unknown) whose packetization
    // modes agree, an absent mode counting as 0.
    bool IsCompatible(const CVideoFormat& other) const override;

    // profile_idc 66, 77, 100, 88, 83, 86 to the profiles; anything else is unknown (0).
    static std::int32_t ConvertParamToH264Profile(std::uint32_t profileIdc);
    static std::uint32_t ConvertH264ProfileToParam(std::int32_t profile);
    // A known level_idc is its own level; anything else is no level.
    static std::uint32_t ConvertParamToH264Level(std::uint32_t levelIdc);
    // The level_idc of a level; 0 for no level.
    static std::uint32_t ConvertH264LevelToParam(std::uint32_t level);
    // packetization-mode 0 to 2 as given; 3 and anything else is no mode (-1).
    static std::int32_t ConvertH264ParamToPacketizationType(std::uint32_t mode);
    // MaxBR of the level for the profile (H.264 Table A-1, kbit/s; High scaled by 1.25); 0 for no level.
    static std::uint32_t GetTIASByProfileLevel(std::int32_t profile, std::uint32_t level);
    std::uint32_t GetTIASByProfileLevel() const { return GetTIASByProfileLevel(m_nProfile, m_unLevel); }

    std::int32_t GetProfile() const { return m_nProfile; }
    void SetProfile(std::int32_t profile) { m_nProfile = profile; }
    std::uint8_t GetProfileIop() const { return m_ucProfileIop; }
    void SetProfileIop(std::uint8_t iop) { m_ucProfileIop = iop; }
    std::uint32_t GetLevel() const { return m_unLevel; }
    void SetLevel(std::uint32_t level) { m_unLevel = level; }
    // No level, or level 0 (what a profile-level-id of zeros gives).
    bool HasNoLevel() const { return m_unLevel == eH264_LEVEL_NONE || m_unLevel == 0; }
    // profile_idc << 16 | profile-iop << 8 | level_idc.
    std::uint32_t GetProfileLevelId() const;
    void SetProfileLevelId(std::uint32_t profileLevelId);

    std::uint32_t GetMaxMbps() const { return m_unMaxMbps; }
    void SetMaxMbps(std::uint32_t value) { m_unMaxMbps = value; }
    std::uint32_t GetMaxFs() const { return m_unMaxFs; }
    void SetMaxFs(std::uint32_t value) { m_unMaxFs = value; }
    std::uint32_t GetMaxDpb() const { return m_unMaxDpb; }
    void SetMaxDpb(std::uint32_t value) { m_unMaxDpb = value; }
    std::uint32_t GetMaxCpb() const { return m_unMaxCpb; }
    void SetMaxCpb(std::uint32_t value) { m_unMaxCpb = value; }
    // max-br and the format's maximum bit rate, kept together.
    std::uint32_t GetMaxBr() const { return m_unMaxBr; }
    std::uint32_t GetMaxBitrate() const { return m_unMaxBitrate; }
    void SetMaxBr(std::uint32_t value)
    {
        m_unMaxBr = value;
        m_unMaxBitrate = value;
    }
    std::uint32_t GetMaxRcmdNaluSize() const { return m_unMaxRcmdNaluSize; }
    void SetMaxRcmdNaluSize(std::uint32_t value) { m_unMaxRcmdNaluSize = value; }
    std::int32_t GetPacketizationMode() const { return m_nPacketizationMode; }
    void SetPacketizationMode(std::int32_t mode) { m_nPacketizationMode = mode; }
    bool GetLevelAsymmetryAllowed() const { return m_bLevelAsymmetryAllowed; }
    void SetLevelAsymmetryAllowed(bool on) { m_bLevelAsymmetryAllowed = on; }
    bool GetRedundantPicCap() const { return m_bRedundantPicCap; }
    void SetRedundantPicCap(bool on) { m_bRedundantPicCap = on; }
    bool GetParameterAdd() const { return m_bParameterAdd; }
    void SetParameterAdd(bool on) { m_bParameterAdd = on; }
    const std::string& GetSpropParameterSets() const { return m_sSpropParameterSets; }
    void SetSpropParameterSets(const std::string& sets) { m_sSpropParameterSets = sets; }

protected:
    bool H264Equals(const CH264Format& other) const;

private:
    std::int32_t m_nProfile = eH264_PROFILE_UNKNOWN;
    std::uint8_t m_ucProfileIop = 0;
    std::uint32_t m_unLevel = eH264_LEVEL_NONE;
    std::uint32_t m_unMaxMbps = 0;
    std::uint32_t m_unMaxFs = 0;
    std::uint32_t m_unMaxDpb = 0;
    std::uint32_t m_unMaxBr = 0;
    std::uint32_t m_unMaxBitrate = 0;
    std::uint32_t m_unMaxCpb = 0;
    std::uint32_t m_unMaxRcmdNaluSize = 0;
    std::int32_t m_nPacketizationMode = eH264_PACKETIZATION_NONE;
    bool m_bLevelAsymmetryAllowed = false;
    bool m_bRedundantPicCap = false;
    bool m_bParameterAdd = true;
    std::string m_sSpropParameterSets;
};

// One operation point of a scalable H.264 stream (RFC 6190); -1 is "not given".
struct COperationPointDescriptor {
    std::int32_t m_nLayerId = -1;
    std::int32_t m_nTemporalId = -1;
    std::int32_t m_nDependencyId = -1;
    std::int32_t m_nQualityId = -1;
    std::int32_t m_nProfileLevelId = -1;
    std::int32_t m_nAverageFrameRate = -1;
    std::int32_t m_nWidth = -1;
    std::int32_t m_nHeight = -1;
    std::int32_t m_nAverageBitrate = -1;  // kbit/s
    std::int32_t m_nMaxBitrate = -1;      // kbit/s

    // The level_idc in the low byte of the profile-level-id; 0 when not given.
    std::uint32_t GetLevel() const;
    bool operator==(const COperationPointDescriptor& other) const;
};

// Scalable H.264: an H.264 format with a layer id and its operation points,
// the last one the highest layer.
class CH264SVCFormat : public CH264Format {
public:
    explicit CH264SVCFormat(std::uint32_t payloadType = 98);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;
    std::string ToString() const override;

    std::int32_t GetLayerId() const { return m_nLayerId; }
    void SetLayerId(std::int32_t layerId) { m_nLayerId = layerId; }
    std::int32_t GetSelectedOperationPointId() const { return m_nSelectedOperationPointId; }
    void SetSelectedOperationPointId(std::int32_t id) { m_nSelectedOperationPointId = id; }
    const std::vector<COperationPointDescriptor>& GetOperationPoints() const { return m_OperationPoints; }
    std::vector<COperationPointDescriptor>& GetOperationPoints() { return m_OperationPoints; }
    void AddOperationPoint(const COperationPointDescriptor& point) { m_OperationPoints.push_back(point); }

    // Drops the operation points whose level is above the given one; true when any went.
    bool RemoveLayersAboveLevel(std::uint32_t level);
    // Drops the operation points taller than 360 lines; true when any went.
    bool RemoveLayersAbove360p();


private:
    std::int32_t m_nLayerId = 0;
    std::int32_t m_nSelectedOperationPointId = -1;
    std::vector<COperationPointDescriptor> m_OperationPoints;
};

// H.263 family (RFC 4629), also H.261 (codec type 31). Picture intervals of 0
// mean the size is not supported; annex flags: F 1, I 2, T 4, J 8.
class CH263Format : public CVideoFormat {
public:
    enum : std::uint16_t { kAnnexF = 1, kAnnexI = 2, kAnnexT = 4, kAnnexJ = 8 };

    CH263Format(std::int32_t codecType, std::uint32_t payloadType);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;
    std::string ToString() const override;

    std::uint32_t GetMaxBitrate() const { return m_unMaxBitrate; }  // kbit/s, 0 not given
    void SetMaxBitrate(std::uint32_t value) { m_unMaxBitrate = value; }
    std::uint16_t GetSQCIF() const { return m_usSQCIF; }
    void SetSQCIF(std::uint16_t value) { m_usSQCIF = value; }
    std::uint16_t GetQCIF() const { return m_usQCIF; }
    void SetQCIF(std::uint16_t value) { m_usQCIF = value; }
    std::uint16_t GetCIF() const { return m_usCIF; }
    void SetCIF(std::uint16_t value) { m_usCIF = value; }
    std::uint16_t GetCIF4() const { return m_usCIF4; }
    void SetCIF4(std::uint16_t value) { m_usCIF4 = value; }
    std::uint16_t GetCIF16() const { return m_usCIF16; }
    void SetCIF16(std::uint16_t value) { m_usCIF16 = value; }
    std::uint16_t GetCustomInterval() const { return m_usCustomInterval; }
    std::int32_t GetCustomWidth() const { return m_nCustomWidth; }
    std::int32_t GetCustomHeight() const { return m_nCustomHeight; }
    void SetCustom(std::uint16_t interval, std::int32_t width, std::int32_t height)
    {
        m_usCustomInterval = interval;
        m_nCustomWidth = width;
        m_nCustomHeight = height;
    }
    // The option bit set (seven bits) whose low four bits are the annexes.
    std::uint16_t GetAnnexFlags() const { return m_usAnnexFlags; }
    void SetAnnexFlags(std::uint16_t flags) { m_usAnnexFlags = static_cast<std::uint16_t>(flags & 0x7F); }
    std::uint16_t GetBPP() const { return m_usBPP; }
    void SetBPP(std::uint16_t value) { m_usBPP = value; }
    // H.261's still-image transmission (D) and a second option flag.
    bool GetStillImage() const { return m_bStillImage; }
    void SetStillImage(bool on) { m_bStillImage = on; }
    bool GetOptionFlag() const { return m_bOptionFlag; }
    void SetOptionFlag(bool on) { m_bOptionFlag = on; }


private:
    std::uint32_t m_unMaxBitrate = 0;
    std::uint16_t m_usSQCIF = 0;
    std::uint16_t m_usQCIF = 0;
    std::uint16_t m_usCIF = 0;
    std::uint16_t m_usCIF4 = 0;
    std::uint16_t m_usCIF16 = 0;
    std::uint16_t m_usCustomInterval = 0;
    std::int32_t m_nCustomWidth = 0;
    std::int32_t m_nCustomHeight = 0;
    std::uint16_t m_usAnnexFlags = 0;
    std::uint16_t m_usBPP = 0;
    bool m_bStillImage = false;
    bool m_bOptionFlag = false;
};

// RTP FEC ("ulpfec") protecting one payload type. Algorithms: 0 NvXor, 1 NvRs, 2 QlXor, 3 QlRs.
class CFECFormat : public CVideoFormat {
public:
    explicit CFECFormat(std::uint32_t payloadType = 97);

    std::unique_ptr<CMediaFormat> clone() const override;
    bool Equals(const CMediaFormat& other) const override;
    std::string ToString() const override;

    std::uint32_t getProtectedPayloadCode() const { return m_unProtectedPayloadCode; }
    void setProtectedPayloadCode(std::uint32_t code) { m_unProtectedPayloadCode = code; }
    std::int32_t getFecAlgorithm() const { return m_nFecAlgorithm; }
    void setFecAlgorithm(std::int32_t algorithm) { m_nFecAlgorithm = algorithm; }
    std::int32_t getMaxRSWindowSize() const { return m_nMaxRSWindowSize; }
    void setMaxRSWindowSize(std::int32_t size) { m_nMaxRSWindowSize = size; }
    std::int32_t getMaxRSFecPackets() const { return m_nMaxRSFecPackets; }
    void setMaxRSFecPackets(std::int32_t packets) { m_nMaxRSFecPackets = packets; }


private:
    std::uint32_t m_unProtectedPayloadCode = 0;
    std::int32_t m_nFecAlgorithm = 0;
    std::int32_t m_nMaxRSWindowSize = 0;
    std::int32_t m_nMaxRSFecPackets = 0;
};

}  // namespace vantorkit::media
