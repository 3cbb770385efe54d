#include "sipmsg/Codec.h"

#include <new>

#include "sipmsg/MediaDescription.h"
#include "sipmsg/RStore.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {

bool Codec::setPayloadType(std::uint16_t payloadType)
{
    mPayloadType = payloadType;
    if (payloadType >= kStaticPayloadTypeCount || kStaticPayloadTypes[payloadType].encoding == kEncodingNone) {
        return false;
    }
    const StaticPayloadType& entry = kStaticPayloadTypes[payloadType];
    mEncoding = static_cast<std::uint8_t>(entry.encoding);
    mClockRate = entry.clockRate;
    mChannels = static_cast<std::uint8_t>(entry.channels);
    return true;
}

void Codec::ApplyEncodingDefaults(std::uint8_t encoding)
{
    mEncoding = encoding;
    mChannels = encoding == kEncodingL16Stereo ? 2 : 1;
    switch (encoding) {
    case kEncodingCelb:
    case kEncodingH261:
    case kEncodingJpeg:
    case kEncodingMp2t:
    case kEncodingMpv:
    case kEncodingNv:
    case kEncodingMpa:
        mClockRate = 90000;
        break;
    case kEncodingOpus:
        mClockRate = 48000;
        break;
    case kEncodingDvi4At16000:
        mClockRate = 16000;
        break;
    case kEncodingDvi4At11025:
        mClockRate = 11025;
        break;
    case kEncodingDvi4At22050:
        mClockRate = 22050;
        break;
    case kEncodingL16Stereo:
    case kEncodingL16Mono:
        mClockRate = 44100;
        break;
    default:
        if (encoding >= kEncodingG726_16 && encoding <= kEncodingG726_40) {
            mBitrate = static_cast<std::uint8_t>(4 + encoding - kEncodingG726_16);  // "16000" .. "40000"
        } else {
            mClockRate = 8000;
        }
        break;
    }
}

void Codec::setEncodingName(TextRef name)
{
    mEncodingName = TextRef();
    const std::uint8_t encoding = FindEncodingName(name);
    ApplyEncodingDefaults(encoding);
    RStoreBase* store = Store();
    if (encoding == kEncodingNone && store && !name.IsNull()) {
        const char* copy = store->CopyString(name.data, name.length);
        mEncodingName = copy ? TextRef(copy, name.length) : TextRef();
    }
}

RStoreBase* Codec::Store() const
{
    return mMedia ? mMedia->mStore : nullptr;
}

TextRef Codec::EncodingName() const
{
    return mEncoding == kEncodingNone ? mEncodingName : TextRef(kSdpCodecs.Name(mEncoding));
}

CodecParams* Codec::getCodecParams()
{
    if (mParams) {
        return mParams;
    }
    RStoreBase* store = Store();
    void* place = store ? store->Allocate(sizeof(CodecParams), true, true) : nullptr;
    if (place) {
        mParams = new (place) CodecParams();
    }
    return mParams;
}

Codec* Codec::Copy(RStoreBase* store) const
{
    void* place = store ? store->Allocate(sizeof(Codec), true, true) : nullptr;
    if (!place) {
        return nullptr;
    }
    auto* copy = new (place) Codec(*this);
    if (!SdpField::MoveText(copy->mFmtp, store) || !SdpField::MoveText(copy->mEncodingName, store)) {
        return nullptr;
    }
    copy->mParams = nullptr;
    if (mParams) {
        void* params = store->Allocate(sizeof(CodecParams), true, true);
        if (params) {
            copy->mParams = new (params) CodecParams(*mParams);
            if (!copy->mParams->CopyTo(store)) {
                copy->mParams = nullptr;
            }
        }
        if (!copy->mParams) {
            SipLibraryLogText(0, "Codec::Copy", "Failed to allocate copy of codec");
        }
    }
    return copy;
}

std::uint32_t CodecParams::GetOpusParameter(const Codec* codec, OpusParameter which)
{
    const CodecParams* params = codec ? codec->mParams : nullptr;
    if (!params) {
        return 0;
    }
    const OpusParams& opus = params->mOpus;
    switch (which) {
    case OpusParameter::kMaxAverageBitrate:
        return opus.mMaxAverageBitrate;
    case OpusParameter::kMaxPlaybackRate:
        return opus.mMaxPlaybackRate;
    case OpusParameter::kSpropMaxCaptureRate:
        return opus.mSpropMaxCaptureRate;
    case OpusParameter::kStereo:
        return (opus.mFlags & kOpusStereo) ? 1 : 0;
    case OpusParameter::kSpropStereo:
        return (opus.mFlags & kOpusSpropStereo) ? 1 : 0;
    case OpusParameter::kCbr:
        return (opus.mFlags & kOpusCbr) ? 1 : 0;
    case OpusParameter::kUseInbandFec:
        return (opus.mFlags & kOpusUseInbandFec) ? 1 : 0;
    case OpusParameter::kUseDtx:
        return (opus.mFlags & kOpusUseDtx) ? 1 : 0;
    }
    return 0;
}

std::uint32_t CodecParams::GetH264Parameter(const Codec* codec, H264Parameter which)
{
    const CodecParams* params = codec ? codec->mParams : nullptr;
    if (!params) {
        return 0;
    }
    const H264Params& h264 = params->mH264;
    switch (which) {
    case H264Parameter::kMaxMbps:
        return h264.mMaxMbps;
    case H264Parameter::kMaxCpb:
        return h264.mMaxCpb;
    case H264Parameter::kMaxDpb:
        return h264.mMaxDpb;
    case H264Parameter::kMaxFs:
        return h264.mMaxFs;
    case H264Parameter::kMaxRcmdNaluSize:
        return h264.mMaxRcmdNaluSize;
    }
    return 0;
}

std::uint32_t CodecParams::GetVideoParameter(const Codec* codec, VideoParameter which)
{
    if (!codec) {
        return 0;
    }
    if (which == VideoParameter::kCif || which == VideoParameter::kQcif) {
        return which == VideoParameter::kCif ? codec->mByteA : codec->mByteB;
    }
    if (!codec->mParams) {
        return 0;
    }
    const H263Params& h263 = codec->mParams->mH263;
    switch (which) {
    case VideoParameter::kCif16:
        return h263.mCif16;
    case VideoParameter::kCif4:
        return h263.mCif4;
    case VideoParameter::kSqcif:
        return h263.mSqcif;
    case VideoParameter::kBpp:
        return h263.mBpp;
    default:
        return 0;
    }
}

const H263Custom* CodecParams::GetCustomEntries(const Codec* codec)
{
    return codec && codec->mParams ? codec->mParams->mH263.mCustom : nullptr;
}

std::uint32_t CodecParams::GetFecParameter(const Codec* codec, FecParameter which)
{
    // Both live in the codec itself.
    if (!codec) {
        return 0;
    }
    if (which == FecParameter::kProtectedPayload) {
        return codec->mVideoFlags & 0xFF;
    }
    return ((codec->mVideoFlags >> 8) & kFecNvRs) ? 0xFFFFFFFFu : 0;
}

}  // namespace com::norvane::sip
