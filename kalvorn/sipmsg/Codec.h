// Codec: one payload type of an SDP media line, with what its rtpmap and fmtp
// attributes said; CodecParams: its parsed fmtp parameters.
//
// Several codec fields mean different things by encoding:
//
//   encoding               mVideoFlags                              mByteA            mByteB
//   h263 family, h261      H.263 option bits (kH263*)               CIF interval      QCIF interval
//   h264, h264-svc         low byte kH264*, high byte profile-iop   profile_idc       level_idc
//   ulpfec                 low byte protected payload type,         maxrswindowsize   maxrsfecpackets
//                          high byte kFec* algorithm bits
#pragma once

#include <cstdint>

#include "sipmsg/Parameters.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class MediaDescription;
class RStoreBase;
class Scanner;

enum H263Flag : std::uint16_t {
    kH263FlagB = 1 << 0,  // HRD
    kH263FlagD = 1 << 1,
    kH263FlagE = 1 << 2,
    kH263FlagF = 1 << 3,
    kH263FlagG = 1 << 4,
    kH263FlagI = 1 << 5,
    kH263FlagJ = 1 << 6,
    kH263FlagM = 1 << 7,
    kH263FlagQ = 1 << 8,
    kH263FlagR = 1 << 9,
    kH263FlagS = 1 << 10,
    kH263FlagT = 1 << 11,
    kH263FlagInterlace = 1 << 12,
};

enum H264Flag : std::uint16_t {
    kH264PacketizationModeMask = 3,
    kH264RedundantPicCap = 1 << 2,
    kH264ParameterAdd = 1 << 3,
    kH264LevelAsymmetryAllowed = 1 << 4,
    kH264ParameterAddGiven = 1 << 5,  // "parameter-add" was in the fmtp (absent means set, RFC 3984)
};

// FEC algorithm bits, in the high byte of an ulpfec codec's flags.
enum FecAlgorithm : std::uint8_t {
    kFecQlXor = 1,
    kFecQlRs = 2,
    kFecNvXor = 4,
    kFecNvRs = 8,
};

enum OpusFlag : std::uint8_t {
    kOpusStereo = 1 << 0,
    kOpusSpropStereo = 1 << 1,
    kOpusCbr = 1 << 2,
    kOpusUseInbandFec = 1 << 3,
    kOpusUseDtx = 1 << 4,
};

struct H264Params {
    std::uint32_t mMaxMbps = 0;
    std::uint32_t mMaxCpb = 0;
    std::uint32_t mMaxDpb = 0;
    std::uint32_t mMaxSmbps = 0;
    std::uint32_t mDeintBufCap = 0;
    std::uint32_t mMaxRcmdNaluSize = 0;
    std::uint16_t mMaxFs = 0;
    std::uint8_t mSar = 0;  // 255: "esar"
};

struct OpusParams {
    std::uint32_t mMaxPlaybackRate = 0;
    std::uint32_t mSpropMaxCaptureRate = 0;
    std::uint32_t mMaxAverageBitrate = 0;
    std::uint8_t mFlags = 0;  // OpusFlag
};

struct H263Cpcf {
    std::uint16_t mIntervals[6] = {};  // SQCIF, QCIF, CIF, 4CIF, 16CIF, CUSTOM
    std::uint8_t mClockDivisor = 0;    // bits 0-6; bit 7 set for the 1001 conversion factor
};

struct H263Custom {
    std::uint16_t mWidth = 0;
    std::uint16_t mHeight = 0;
    std::uint8_t mInterval = 0;
};

struct H263Par {
    std::uint16_t mWidth = 0;
    std::uint16_t mHeight = 0;
};

struct H263Params {
    H263Cpcf mCpcf[2];
    H263Custom mCustom[4];
    H263Par mPar[2];
    std::uint16_t mBpp = 0;
    std::uint8_t mLevel = 0;
    std::uint8_t mProfile = 0;
    std::uint8_t mCif16 = 0;
    std::uint8_t mCif4 = 0;
    std::uint8_t mSqcif = 0;
    std::uint8_t mK = 0;
    std::uint8_t mL = 0;
    std::uint8_t mN = 0;
    std::uint8_t mO = 0;
    std::uint8_t mP = 0;  // bits 0-3: sub-modes 1 to 4
};

enum class OpusParameter {
    kMaxAverageBitrate,
    kMaxPlaybackRate,
    kSpropMaxCaptureRate,
    kStereo,
    kSpropStereo,
    kCbr,
    kUseInbandFec,
    kUseDtx,
};
enum class H264Parameter { kMaxMbps, kMaxCpb, kMaxDpb, kMaxFs, kMaxRcmdNaluSize };
enum class VideoParameter { kCif, kQcif, kCif16, kCif4, kSqcif, kBpp };
enum class FecParameter { kProtectedPayload, kNvRsAlgo };

class Codec;

// The Parameters part holds the generic parameters (those without a field of
// their own), growing past its first 6 entries. Each encoding group has its
// own fields, so a parameter of another group never overwrites them.
class CodecParams : public Parameters {
public:
    CodecParams() : Parameters(6, true) {}

    // Each gives 0 when the codec has no parameters (or no codec is given).
    static std::uint32_t GetOpusParameter(const Codec* codec, OpusParameter which);
    static std::uint32_t GetH264Parameter(const Codec* codec, H264Parameter which);
    // CIF and QCIF come from the codec itself.
    static std::uint32_t GetVideoParameter(const Codec* codec, VideoParameter which);
    // The four CUSTOM entries, or null.
    static const H263Custom* GetCustomEntries(const Codec* codec);
    // From the codec's flags: the protected payload type; for the "nvrsalgo"
    // bit all bits set when present.
    static std::uint32_t GetFecParameter(const Codec* codec, FecParameter which);

    H264Params mH264;
    OpusParams mOpus;
    H263Params mH263;
};

class Codec {
public:
    // For 0-34 with an RFC 3551 assignment also the encoding, clock rate and
    // channels, and true; otherwise only the payload type, and false.
    bool setPayloadType(std::uint16_t payloadType);
    // The encoding from a lower-case name among the RTP encoding names, with
    // its defaults; a name not found is kept as text.
    void setEncodingName(TextRef name);
    // Created in the media description's store on first use; null when it cannot be.
    CodecParams* getCodecParams();
    // A copy in another store with its texts and parameters (media pointer unchanged).
    Codec* Copy(RStoreBase* store) const;
    RStoreBase* Store() const;
    // The name the rtpmap line carries (table text, or the kept name), may be empty.
    TextRef EncodingName() const;

    // The text after "a=rtpmap:<pt> " and after "a=fmtp:<pt>".
    bool parseRtpmap(Scanner& scanner);
    bool parseFMTP(Scanner& scanner);
    void writeRtpmap(Builder& builder) const;
    void writeFmtp(Builder& builder) const;

    MediaDescription* mMedia = nullptr;
    CodecParams* mParams = nullptr;
    std::uint32_t mClockRate = 0;
    std::uint8_t mBitrate = 0;  // kBitrates
    std::uint16_t mPayloadType = 0;
    std::uint8_t mEncoding = 0;  // kSdpCodecs 1-62; 0: mEncodingName
    std::uint8_t mAnnex = 0;     // kAnnexes
    std::uint8_t mChannels = 0;
    TextRef mFmtp;          // raw fmtp text of an audio codec
    TextRef mEncodingName;  // when mEncoding is 0
    std::uint16_t mVideoFlags = 0;
    std::uint8_t mByteA = 0;
    std::uint8_t mByteB = 0;
    std::uint32_t mMaxBitrate = 0;  // H.264 max-br, H.263 MAXBR

private:
    void ApplyEncodingDefaults(std::uint8_t encoding);
    bool ParsesParametersOneByOne() const;
    void TakeFirstAudioParameter(Scanner& scanner, std::int32_t start);
    void TakeParameter(Scanner& scanner);
    // False for a key without a field of its own.
    bool TakeFieldParameter(int key, TextRef value);
    void TakeH263Option(char letter, TextRef value);
    void AddGenericParameter(TextRef name, TextRef value);
    void WriteH264Parameters(Builder& builder) const;
    void WriteOpusParameters(Builder& builder) const;
    void WriteH263Parameters(Builder& builder) const;
    void WriteH261Parameters(Builder& builder) const;
};

}  // namespace com::norvane::sip
