// Codec::parseRtpmap and Codec::parseFMTP: the values of a media description's
// rtpmap and fmtp attributes after their payload type.
#include <string_view>

#include "sipmsg/CharClass.h"
#include "sipmsg/Codec.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

// Up to `max` decimals separated by `separator` into `out` (zeroed first);
// returns how many the text holds.
int ParseNumbers(TextRef text, char separator, std::uint32_t* out, int max)
{
    for (int i = 0; i < max; ++i) {
        out[i] = 0;
    }
    int count = 0;
    std::uint32_t pos = 0;
    while (pos < text.length) {
        std::uint32_t value = 0;
        while (pos < text.length && IsDigit(text.data[pos])) {
            value = value * 10 + static_cast<std::uint32_t>(text.data[pos++] - '0');
        }
        if (count < max) {
            out[count] = value;
        }
        ++count;
        if (pos >= text.length || text.data[pos] != separator) {
            break;
        }
        ++pos;
    }
    return count;
}

// A yes/no parameter: the bare name, or a value that reads true, sets it.
bool FlagValue(TextRef value)
{
    return value.IsNull() || ScanTextBool(value);
}

void SetBit(std::uint16_t& flags, std::uint16_t bit, bool set)
{
    flags = static_cast<std::uint16_t>(set ? (flags | bit) : (flags & ~bit));
}

struct OptionLetter {
    char letter;
    std::uint16_t flag;
};

constexpr OptionLetter kH263OptionLetters[] = {
    {'b', kH263FlagB}, {'d', kH263FlagD}, {'e', kH263FlagE}, {'f', kH263FlagF},
    {'g', kH263FlagG}, {'i', kH263FlagI}, {'j', kH263FlagJ}, {'m', kH263FlagM},
    {'q', kH263FlagQ}, {'r', kH263FlagR}, {'s', kH263FlagS}, {'t', kH263FlagT},
};

struct OpusName {
    const char* name;
    std::uint8_t flag;  // 0 for the numeric ones
};

constexpr OpusName kOpusNames[] = {
    {"maxplaybackrate", 0}, {"sprop-maxcapturerate", 0}, {"maxaveragebitrate", 0},
    {"stereo", kOpusStereo}, {"sprop-stereo", kOpusSpropStereo}, {"cbr", kOpusCbr},
    {"useinbandfec", kOpusUseInbandFec}, {"usedtx", kOpusUseDtx},
};

// A value that must keep every character up to the next separator ("=" and ","
// of Base64 included), read again from its start.
TextRef RereadToSeparator(Scanner& scanner, TextRef value)
{
    if (value.IsNull() || value.data <= scanner.mBuffer || value.data >= scanner.mBuffer + scanner.mLength ||
        value.data[-1] == '"') {
        return value;
    }
    const auto start = static_cast<std::int32_t>(value.data - scanner.mBuffer);
    std::int32_t end = start;
    while (end < scanner.mLength) {
        const char c = scanner.mBuffer[end];
        if (c == ';' || IsBlank(c) || c == '\r' || c == '\n') {
            break;
        }
        ++end;
    }
    scanner.SetPosition(end);
    return TextRef(value.data, static_cast<std::uint32_t>(end - start));
}

}  // namespace

bool Codec::parseRtpmap(Scanner& scanner)
{
    if (!scanner.ScanHashToken(kTokenChar)) {
        return true;
    }
    setEncodingName(TextRef(scanner.mHashBuffer, static_cast<std::uint32_t>(scanner.mHashLength)));
    if (!scanner.AtEnd() && scanner.mCurrent == '/' && IsDigit(scanner.Peek(1))) {
        scanner.Advance(1);
        mClockRate = scanner.ScanNumber();
        if (mEncoding >= kEncodingDvi4 && mEncoding <= kEncodingOpus && !scanner.AtEnd() && scanner.mCurrent == '/') {
            scanner.Advance(1);
            mChannels = static_cast<std::uint8_t>(scanner.ScanNumber());
        }
    }
    // Each RFC 3551 sampling rate has its own entry.
    if (mEncoding == kEncodingDvi4) {
        if (mClockRate == 16000) {
            mEncoding = kEncodingDvi4At16000;
        } else if (mClockRate == 11025) {
            mEncoding = kEncodingDvi4At11025;
        } else if (mClockRate == 22050) {
            mEncoding = kEncodingDvi4At22050;
        }
    } else if (mEncoding == kEncodingL16) {
        mEncoding = mChannels == 2 ? kEncodingL16Stereo : kEncodingL16Mono;
    } else if (mEncoding == kEncodingIsac && mClockRate == 32000) {
        mEncoding = kEncodingIsacWb;
    }
    return true;
}

bool Codec::ParsesParametersOneByOne() const
{
    return (mEncoding >= 1 && mEncoding <= kEncodingUlpfec) || mEncoding == kEncodingOpus;
}

bool Codec::parseFMTP(Scanner& scanner)
{
    const std::int32_t start = scanner.mPos;
    if (!scanner.ScanParam(',', true)) {
        return true;
    }
    if (!ParsesParametersOneByOne()) {
        TakeFirstAudioParameter(scanner, start);
        return true;
    }
    do {
        TakeParameter(scanner);
    } while (scanner.ScanSeparator(';') && scanner.ScanParam(',', true));
    return true;
}

// Audio and unknown encodings: a bitrate or annex parameter, or else the whole
// parameter text kept as it is.
void Codec::TakeFirstAudioParameter(Scanner& scanner, std::int32_t start)
{
    const std::string_view name(scanner.mHashBuffer, static_cast<std::size_t>(scanner.mHashLength));
    const TextRef value = scanner.Token();
    if (name.starts_with("bitrate")) {
        mBitrate = static_cast<std::uint8_t>(kBitrates.Find(value));
    } else if (name == "annexa") {
        mAnnex = ScanTextBool(value) ? 1 : 2;
    } else if (name == "annexb") {
        mAnnex = ScanTextBool(value) ? 3 : 4;
    } else if (RStoreBase* store = Store()) {
        scanner.SetPosition(start);
        mFmtp = scanner.ScanLine(store) ? scanner.Token() : TextRef();
    }
}

void Codec::TakeParameter(Scanner& scanner)
{
    const TextRef name(scanner.mHashBuffer, static_cast<std::uint32_t>(scanner.mHashLength));
    const HashKey key = scanner.Key();
    TextRef value = scanner.Token();
    if (mEncoding == kEncodingOpus) {
        for (const OpusName& opus : kOpusNames) {
            if (!name.Equals(opus.name)) {
                continue;
            }
            if (CodecParams* params = getCodecParams()) {
                OpusParams& fields = params->mOpus;
                const std::uint32_t number = TextToUInt(value);
                if (opus.flag != 0) {
                    fields.mFlags = static_cast<std::uint8_t>(number == 1 ? (fields.mFlags | opus.flag)
                                                                          : (fields.mFlags & ~opus.flag));
                } else if (name.Equals("maxplaybackrate")) {
                    fields.mMaxPlaybackRate = number;
                } else if (name.Equals("sprop-maxcapturerate")) {
                    fields.mSpropMaxCaptureRate = number;
                } else {
                    fields.mMaxAverageBitrate = number;
                }
            }
            break;
        }
    }
    if (name.length == 1) {
        TakeH263Option(name.data[0], value);
        return;
    }
    const int fmtpKey = FindFmtpKey(key);
    if (fmtpKey == kFmtpSpropParameterSets) {
        value = RereadToSeparator(scanner, value);
    } else if (fmtpKey >= 0 && TakeFieldParameter(fmtpKey, value)) {
        return;
    }
    AddGenericParameter(name, value);
}

bool Codec::TakeFieldParameter(int key, TextRef value)
{
    const std::uint32_t number = TextToUInt(value);
    switch (key) {
    case kFmtpMaxBr:
    case kFmtpMaxbr:
        mMaxBitrate = number;
        return true;
    case kFmtpProfileLevelId: {
        const std::uint32_t id = TextToHex(value);
        mByteA = static_cast<std::uint8_t>(id >> 16);
        mVideoFlags = static_cast<std::uint16_t>((mVideoFlags & 0x00FF) | (id & 0xFF00));
        mByteB = static_cast<std::uint8_t>(id);
        return true;
    }
    case kFmtpRedundantPicCap:
        SetBit(mVideoFlags, kH264RedundantPicCap, FlagValue(value));
        return true;
    case kFmtpParameterAdd:
        SetBit(mVideoFlags, kH264ParameterAdd, FlagValue(value));
        SetBit(mVideoFlags, kH264ParameterAddGiven, true);
        return true;
    case kFmtpLevelAsymmetryAllowed:
        SetBit(mVideoFlags, kH264LevelAsymmetryAllowed, FlagValue(value));
        return true;
    case kFmtpPacketizationMode:
        mVideoFlags = static_cast<std::uint16_t>((mVideoFlags & ~kH264PacketizationModeMask) | (number & 3));
        return true;
    case kFmtpCif:
    case kFmtpMaxRsWindowSize:
        mByteA = static_cast<std::uint8_t>(number);
        return true;
    case kFmtpQcif:
    case kFmtpMaxRsFecPackets:
        mByteB = static_cast<std::uint8_t>(number);
        return true;
    case kFmtpHrd:
        mVideoFlags |= kH263FlagB;
        return true;
    case kFmtpInterlace:
        mVideoFlags |= kH263FlagInterlace;
        return true;
    case kFmtpProtectedPayload:
        mVideoFlags = static_cast<std::uint16_t>((mVideoFlags & 0xFF00) | (number & 0xFF));
        return true;
    case kFmtpQlXorAlgo:
    case kFmtpQlRsAlgo:
    case kFmtpNvXorAlgo:
    case kFmtpNvRsAlgo:
        mVideoFlags |= static_cast<std::uint16_t>(1u << (8 + key - kFmtpQlXorAlgo));
        return true;
    default:
        break;
    }

    // The rest live in the codec's parameters.
    switch (key) {
    case kFmtpMaxMbps:
    case kFmtpMaxFs:
    case kFmtpMaxCpb:
    case kFmtpMaxDpb:
    case kFmtpMaxRcmdNaluSize:
    case kFmtpDeintBufCap:
    case kFmtpMaxSmbps:
    case kFmtpSar:
    case kFmtpEsar:
    case kFmtpCif16:
    case kFmtpCif4:
    case kFmtpSqcif:
    case kFmtpBpp:
    case kFmtpProfile:
    case kFmtpLevel:
    case kFmtpCustom:
    case kFmtpPar:
    case kFmtpCpcf:
        break;
    default:
        return false;
    }
    CodecParams* params = getCodecParams();
    if (!params) {
        return true;  // no room: dropped
    }
    H264Params& h264 = params->mH264;
    H263Params& h263 = params->mH263;
    switch (key) {
    case kFmtpMaxMbps:
        h264.mMaxMbps = number;
        break;
    case kFmtpMaxFs:
        h264.mMaxFs = static_cast<std::uint16_t>(number);
        break;
    case kFmtpMaxCpb:
        h264.mMaxCpb = number;
        break;
    case kFmtpMaxDpb:
        h264.mMaxDpb = number;
        break;
    case kFmtpMaxRcmdNaluSize:
        h264.mMaxRcmdNaluSize = number;
        break;
    case kFmtpDeintBufCap:
        h264.mDeintBufCap = number;
        break;
    case kFmtpMaxSmbps:
        h264.mMaxSmbps = number;
        break;
    case kFmtpSar:
        h264.mSar = static_cast<std::uint8_t>(number);
        break;
    case kFmtpEsar:
        h264.mSar = 255;
        break;
    case kFmtpCif16:
        h263.mCif16 = static_cast<std::uint8_t>(number);
        break;
    case kFmtpCif4:
        h263.mCif4 = static_cast<std::uint8_t>(number);
        break;
    case kFmtpSqcif:
        h263.mSqcif = static_cast<std::uint8_t>(number);
        break;
    case kFmtpBpp:
        h263.mBpp = static_cast<std::uint16_t>(number);
        break;
    case kFmtpProfile:
        h263.mProfile = static_cast<std::uint8_t>(number);
        break;
    case kFmtpLevel:
        h263.mLevel = static_cast<std::uint8_t>(number);
        break;
    case kFmtpCustom: {
        std::uint32_t values[3];
        const int found = ParseNumbers(value, ',', values, 3);
        if (found < 3) {
            SipLibraryLog(0, "parseFMTP", "CustomPic H263 expected 3 parameters found %d", found);
        }
        for (H263Custom& custom : h263.mCustom) {
            if (custom.mWidth == 0 && custom.mHeight == 0 && custom.mInterval == 0) {
                custom.mWidth = static_cast<std::uint16_t>(values[0]);
                custom.mHeight = static_cast<std::uint16_t>(values[1]);
                custom.mInterval = static_cast<std::uint8_t>(values[2]);
                break;
            }
        }
        break;
    }
    case kFmtpPar: {
        std::uint32_t values[2];
        const int found = ParseNumbers(value, ':', values, 2);
        if (found < 2) {
            SipLibraryLog(0, "parseFMTP", "H263 FMTP PixAspect Ratio PAR=X:Y expected 2 parameters found %d", found);
        }
        for (H263Par& par : h263.mPar) {
            if (par.mWidth == 0 && par.mHeight == 0) {
                par.mWidth = static_cast<std::uint16_t>(values[0]);
                par.mHeight = static_cast<std::uint16_t>(values[1]);
                break;
            }
        }
        break;
    }
    case kFmtpCpcf: {
        std::uint32_t values[7];
        const int found = ParseNumbers(value, ',', values, 7);
        if (found < 7) {
            SipLibraryLog(0, "parseFMTP", "CustomClk H263 expected 7 parameters found %d", found);
        }
        H263Cpcf& cpcf = h263.mCpcf[0];
        cpcf.mClockDivisor = static_cast<std::uint8_t>((values[0] & 0x7F) | (values[1] == 1001 ? 0x80 : 0));
        for (int i = 0; i < 5; ++i) {
            cpcf.mIntervals[i] = static_cast<std::uint16_t>(values[2 + i]);
        }
        break;
    }
    default:
        break;
    }
    return true;
}

// A one-letter H.263 option.
void Codec::TakeH263Option(char letter, TextRef value)
{
    for (const OptionLetter& option : kH263OptionLetters) {
        if (option.letter == letter) {
            mVideoFlags |= option.flag;
            return;
        }
    }
    if (letter != 'k' && letter != 'l' && letter != 'n' && letter != 'o' && letter != 'p') {
        return;
    }
    CodecParams* params = getCodecParams();
    if (!params) {
        return;
    }
    H263Params& h263 = params->mH263;
    if (letter == 'p') {
        std::uint32_t modes[4];
        const int found = ParseNumbers(value, ':', modes, 4);
        for (int i = 0; i < found && i < 4; ++i) {
            if (modes[i] >= 1 && modes[i] <= 4) {
                h263.mP = static_cast<std::uint8_t>(h263.mP | (1u << (modes[i] - 1)));
            }
        }
        return;
    }
    const auto number = static_cast<std::uint8_t>(TextToUInt(value));
    (letter == 'k' ? h263.mK : letter == 'l' ? h263.mL : letter == 'n' ? h263.mN : h263.mO) = number;
}

void Codec::AddGenericParameter(TextRef name, TextRef value)
{
    CodecParams* params = getCodecParams();
    if (params) {
        params->AddCopy(Store(), name, value);  // dropped when there is no room
    }
}

}  // namespace com::norvane::sip
