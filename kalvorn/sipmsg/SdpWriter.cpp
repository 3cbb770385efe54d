// The SDP writer: a SessionDescription as SDP text in RFC 4566's line order.
// Only what is set is written; every line ends with CR LF.
#include <cstring>

#include "sipmsg/Builder.h"
#include "sipmsg/Codec.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SessionDescription.h"

namespace com::norvane::sip {
namespace {

void AppendText(Builder& builder, const char* text)
{
    builder.Append(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void AppendLetter(Builder& builder, std::uint32_t letter)
{
    builder.AppendTagEquals(static_cast<char>(letter));
}

// "a=<name>" and ":<value>" when the value is not empty, as one line.
void AppendAttribute(Builder& builder, TextRef name, TextRef value)
{
    AppendText(builder, "a=");
    builder.Append(name);
    if (!value.IsEmpty()) {
        builder.Append(":", 1);
        builder.Append(value);
    }
    builder.AppendCRLF();
}

void AppendTextAttribute(Builder& builder, const char* name, TextRef value)
{
    if (!value.IsEmpty()) {
        AppendAttribute(builder, name, value);
    }
}

void AppendNumberAttribute(Builder& builder, const char* name, std::uint32_t value)
{
    if (value != 0) {
        AppendText(builder, "a=");
        AppendText(builder, name);
        builder.Append(":", 1);
        builder.AppendUInt(value);
        builder.AppendCRLF();
    }
}

void AppendLanguages(Builder& builder, const char (&lang)[4], const char (&sdplang)[4])
{
    if (lang[0]) {
        AppendAttribute(builder, "lang", TextRef(lang));
    }
    if (sdplang[0]) {
        AppendAttribute(builder, "sdplang", TextRef(sdplang));
    }
}

void AppendDirection(Builder& builder, std::uint32_t direction)
{
    if (direction != kDirectionNone) {
        AppendAttribute(builder, kDirections.Name(direction), TextRef());
    }
}

template <class T>
void WriteList(Builder& builder, const RStoreVector& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        list.ItemAs<T>(i)->Write(builder);
    }
}

void WriteNetworkAddress(Builder& builder, std::uint32_t addressType, const NetAddress& address)
{
    AppendText(builder, addressType == kSdpAddressIP4 ? "IN IP4 " : "IN IP6 ");
    builder.Append(address.mHost);
}

// ";name=<value>" (no ";" at the start of a parameter list) when the value is not 0.
void AppendNumberParam(Builder& builder, const char* name, std::uint32_t value)
{
    if (value != 0) {
        builder.AppendParamName(name);
        builder.AppendUInt(value);
    }
}

void AppendBareParam(Builder& builder, const char* name)
{
    builder.AppendParam(name, TextRef(), 0);
}

// The byte at a position counted over the whole builder chain, or null.
char* ByteAt(Builder& builder, std::uint32_t position)
{
    for (Builder* block = &builder; block; block = block->mNext) {
        if (position < block->mLength) {
            return block->mBuffer + position;
        }
        position -= block->mLength;
    }
    return nullptr;
}

// Takes the text back to `length` bytes over the whole chain.
void TruncateTo(Builder& builder, std::uint32_t length)
{
    for (Builder* block = &builder; block; block = block->mNext) {
        if (length < block->mLength) {
            block->mLength = length;
        }
        length -= block->mLength;
    }
}

}  // namespace

void TextField::Write(Builder& builder) const
{
    AppendLetter(builder, mLetter);
    builder.Append(mText);
    builder.AppendCRLF();
}

void OriginField::Write(Builder& builder) const
{
    AppendText(builder, "o=");
    builder.Append(mUserName);
    builder.Append(" ", 1);
    builder.AppendInt64(static_cast<std::int64_t>(mSessionId));
    builder.Append(" ", 1);
    builder.AppendInt64(static_cast<std::int64_t>(mSessionVersion));
    builder.Append(" ", 1);
    WriteNetworkAddress(builder, mAddressType, mAddress);
    builder.AppendCRLF();
}

void Connection::Write(Builder& builder) const
{
    if (mAddress.mHost.IsNull()) {
        return;
    }
    AppendText(builder, "c=");
    WriteNetworkAddress(builder, mAddressType, mAddress);
    if (mTtl >= 1) {
        builder.Append("/", 1);
        builder.AppendUInt(mTtl);
    }
    if (mAddressCount > 1) {
        builder.Append("/", 1);
        builder.AppendUInt(mAddressCount);
    }
    builder.AppendCRLF();
}

void KeyField::Write(Builder& builder) const
{
    if (mMethod == kKeyMethodNone) {
        return;
    }
    AppendText(builder, "k=");
    AppendText(builder, kKeyMethods.Name(mMethod));
    if (!mValue.IsNull()) {
        builder.Append(":", 1);
        builder.Append(mValue);
    }
    builder.AppendCRLF();
}

void BandwidthField::Write(Builder& builder) const
{
    AppendText(builder, "b=");
    if (mType != 0) {
        AppendText(builder, kBandwidthTypes.Name(mType));
    } else {
        builder.Append(mTypeText);
    }
    builder.Append(":", 1);
    builder.AppendUInt(mValue);
    builder.AppendCRLF();
}

namespace {

// e= and p=: the address or number, then " (name)".
void WriteContact(Builder& builder, const char* prefix, TextRef value, TextRef displayName)
{
    AppendText(builder, prefix);
    builder.Append(value);
    if (!displayName.IsEmpty()) {
        builder.Append(" ", 1);
        builder.AppendBracketed('(', displayName, ')');
    }
    builder.AppendCRLF();
}

void WriteTypedOrPlain(Builder& builder, std::uint64_t seconds, bool typed)
{
    if (typed) {
        WriteCompactSeconds(builder, static_cast<std::int64_t>(seconds));
    } else {
        builder.AppendInt64(static_cast<std::int64_t>(seconds));
    }
}

}  // namespace

void EmailField::Write(Builder& builder) const
{
    WriteContact(builder, "e=", mAddress, mDisplayName);
}

void PhoneField::Write(Builder& builder) const
{
    WriteContact(builder, "p=", mNumber, mDisplayName);
}

void RepeatField::Write(Builder& builder) const
{
    AppendText(builder, "r=");
    mInterval.Write(builder, mTyped != 0);
    builder.Append(" ", 1);
    mDuration.Write(builder, mTyped != 0);
    for (int i = 0; i < mOffsets.Count(); ++i) {
        builder.Append(" ", 1);
        mOffsets.ItemAs<TypedTime>(i)->Write(builder, mTyped != 0);
    }
    builder.AppendCRLF();
}

void WriteZones(Builder& builder, const RStoreVector& zones)
{
    if (zones.Count() == 0) {
        return;
    }
    AppendText(builder, "z=");
    for (int i = 0; i < zones.Count(); ++i) {
        const auto* zone = zones.ItemAs<ZoneField>(i);
        if (i > 0) {
            builder.Append(" ", 1);
        }
        zone->mTime.Write(builder, zone->mTyped != 0);
        builder.Append(" ", 1);
        zone->mOffset.Write(builder, zone->mTyped != 0);
    }
    builder.AppendCRLF();
}

void TimeField::Write(Builder& builder) const
{
    AppendText(builder, "t=");
    WriteTypedOrPlain(builder, mStart, mTyped != 0);
    builder.Append(" ", 1);
    WriteTypedOrPlain(builder, mStop, mTyped != 0);
    builder.AppendCRLF();
    WriteList<RepeatField>(builder, mRepeats);
    WriteZones(builder, mZones);
}

void AttributeField::Write(Builder& builder) const
{
    AppendAttribute(builder, mName, mValue);
}

void AvfAttribute::Write(Builder& builder) const
{
    if (!mPresent) {
        return;
    }
    AppendText(builder, "a=avf:avc=");
    AppendText(builder, mAvc ? "y " : "n ");
    AppendText(builder, "prio=");
    AppendText(builder, mPrio ? "y" : "n");
    builder.AppendCRLF();
}

bool SessionDescription::WriteBody(Builder& builder)
{
    AppendText(builder, "v=");
    builder.AppendUInt(mVersion);
    builder.AppendCRLF();
    mOrigin.Write(builder);
    mSessionName.Write(builder);
    if (!mInformation.mText.IsEmpty()) {
        mInformation.Write(builder);
    }
    if (!mUri.mText.IsEmpty()) {
        mUri.Write(builder);
    }
    WriteList<EmailField>(builder, mEmails);
    WriteList<PhoneField>(builder, mPhones);
    mConnection.Write(builder);
    WriteList<BandwidthField>(builder, mBandwidths);
    WriteList<TimeField>(builder, mTimes);
    WriteZones(builder, mZones);
    mKey.Write(builder);
    WriteSessionAttributes(builder);
    for (int i = 0; i < mMedia.Count(); ++i) {
        MediaAt(i)->write(builder);
    }
    return !builder.Failed();
}

void SessionDescription::WriteSessionAttributes(Builder& builder) const
{
    if (mSessionCharset != 0) {
        AppendAttribute(builder, "charset", kCharsets.Name(mSessionCharset));
    }
    AppendLanguages(builder, mLang, mSdplang);
    AppendTextAttribute(builder, "creq", mCreq);
    AppendTextAttribute(builder, "csup", mCsup);
    mAvf.Write(builder);
    AppendDirection(builder, mDirection);
    AppendTextAttribute(builder, "tool", mTool);
    AppendTextAttribute(builder, "keywds", mKeywds);
    AppendTextAttribute(builder, "cat", mCat);
    if (mConferenceType != 0) {
        AppendAttribute(builder, "type", kConferenceTypes.Name(mConferenceType));
    }
    if (mConnectivityCheck != 0) {
        AppendAttribute(builder, kConnectivityChecks.Name(mConnectivityCheck), TextRef());
    }
    WriteList<AttributeField>(builder, mAttributes);
}

void MediaDescription::write(Builder& builder) const
{
    AppendText(builder, "m=");
    AppendText(builder, mKind < kMediaTypes.Count() ? kMediaTypes.Name(mKind) : kMediaTypes.Name(0));
    builder.Append(" ", 1);
    builder.AppendUInt(mPort);
    if (mPortCount >= 2) {
        builder.Append("/", 1);
        builder.AppendUInt(mPortCount);
    }
    builder.Append(" ", 1);
    if (mTransport == kSdpTransportUnknown) {
        builder.Append(mTransportText);
    } else if (mTransport < kSdpTransportTexts.Count()) {
        AppendText(builder, kSdpTransportTexts.Name(mTransport));
    }
    if (!mFormat.IsEmpty()) {
        builder.Append(" ", 1);
        builder.Append(mFormat);
    }
    for (int i = 0; i < mCodecs.Count(); ++i) {
        builder.Append(" ", 1);
        builder.AppendUInt(CodecAt(i)->mPayloadType);
    }
    builder.AppendCRLF();

    if (!mInformation.mText.IsEmpty()) {
        mInformation.Write(builder);
    }
    mConnection.Write(builder);
    WriteList<BandwidthField>(builder, mBandwidths);
    mKey.Write(builder);
    AppendDirection(builder, mDirection);
    for (int i = 0; i < mCodecs.Count(); ++i) {
        CodecAt(i)->writeRtpmap(builder);
        CodecAt(i)->writeFmtp(builder);
    }
    AppendLanguages(builder, mLang, mSdplang);
    if (mFramerate != 0) {
        AppendText(builder, "a=framerate:");
        builder.AppendFixed(2, mFramerate);
        builder.AppendCRLF();
    }
    AppendNumberAttribute(builder, "quality", mQuality);
    AppendNumberAttribute(builder, "ptime", mPtime);
    AppendNumberAttribute(builder, "maxptime", mMaxptime);
    if (mOrientation != 0) {
        AppendAttribute(builder, "orient", kOrientations.Name(mOrientation));
    }
    AppendTextAttribute(builder, "creq", mCreq);
    AppendTextAttribute(builder, "csup", mCsup);
    AppendTextAttribute(builder, "acfg", mAcfg);
    AppendTextAttribute(builder, "mid", mMid);
    WriteList<AttributeField>(builder, mTcaps);
    WriteList<AttributeField>(builder, mAcaps);
    WriteList<AttributeField>(builder, mPcfgs);
    WriteList<AttributeField>(builder, mRtcpFbs);
    WriteList<AttributeField>(builder, mCryptos);
    // The BFCP attributes of a parsed description, so that writing it back keeps them.
    WriteList<AttributeField>(builder, mBfcpAttributes);
    if (mFloorId != 0 || mFloorStream != 0) {
        AppendText(builder, "a=floorid:");
        builder.AppendUInt(mFloorId);
        AppendText(builder, " mstrm:");
        builder.AppendUInt(mFloorStream);
        builder.AppendCRLF();
    }
    WriteList<AttributeField>(builder, mAttributes);
}

void Codec::writeRtpmap(Builder& builder) const
{
    if (mPayloadType < kStaticPayloadTypeCount) {
        const StaticPayloadType& entry = kStaticPayloadTypes[mPayloadType];
        if (entry.encoding != kEncodingNone && entry.clockRate == mClockRate && entry.channels == mChannels) {
            return;
        }
    }
    const TextRef name = EncodingName();
    if (name.IsEmpty()) {
        return;  // nothing known about the payload type
    }
    AppendText(builder, "a=rtpmap:");
    builder.AppendUInt(mPayloadType);
    builder.Append(" ", 1);
    if (mEncoding == kEncodingTelephoneEvent) {
        builder.Append(name);
    } else {
        builder.AppendUpper(name);
    }
    builder.Append("/", 1);
    builder.AppendUInt(mClockRate);
    if (mChannels >= 2) {
        builder.Append("/", 1);
        builder.AppendUInt(mChannels);
    }
    builder.AppendCRLF();
}

void Codec::writeFmtp(Builder& builder) const
{
    const std::uint32_t lineStart = BuilderLength(builder);
    AppendText(builder, "a=fmtp:");
    builder.AppendUInt(mPayloadType);
    const std::uint32_t paramStart = BuilderLength(builder);
    if (mBitrate != 0) {
        AppendText(builder, " bitrate=");
        AppendText(builder, kBitrates.Name(mBitrate));
    }
    if (mAnnex != 0) {
        builder.Append(" ", 1);
        AppendText(builder, kAnnexes.Name(mAnnex));
    }
    if (!mFmtp.IsEmpty()) {
        builder.Append(" ", 1);
        builder.Append(mFmtp);
    }
    switch (mEncoding) {
    case kEncodingH264:
    case kEncodingH264Svc:
        WriteH264Parameters(builder);
        break;
    case kEncodingOpus:
        WriteOpusParameters(builder);
        break;
    case kEncodingH263:
    case kEncodingH263_1998:
    case kEncodingH263_2000:
        WriteH263Parameters(builder);
        break;
    case kEncodingH261:
        WriteH261Parameters(builder);
        break;
    default:
        break;
    }
    // The first parameter's ";" (or the space already there) becomes the
    // space after the payload type; a line without parameters is taken back.
    if (BuilderLength(builder) > paramStart) {
        if (char* separator = ByteAt(builder, paramStart)) {
            *separator = ' ';
        }
        builder.AppendCRLF();
    } else {
        TruncateTo(builder, lineStart);
    }
}

void Codec::WriteH264Parameters(Builder& builder) const
{
    const std::uint32_t profileIop = mVideoFlags >> 8;
    if (mByteA != 0 || profileIop != 0 || mByteB != 0) {
        builder.AppendHexParam("profile-level-id", (std::uint32_t{mByteA} << 16) | (profileIop << 8) | mByteB);
    }
    AppendNumberParam(builder, "max-br", mMaxBitrate);
    AppendNumberParam(builder, "packetization-mode", mVideoFlags & kH264PacketizationModeMask);
    AppendNumberParam(builder, "level-asymmetry-allowed", (mVideoFlags & kH264LevelAsymmetryAllowed) ? 1 : 0);
    AppendNumberParam(builder, "parameter-add", (mVideoFlags & kH264ParameterAdd) ? 1 : 0);
    if (mVideoFlags & kH264RedundantPicCap) {
        AppendBareParam(builder, "redundant-pic-cap");
    }
    if (!mParams) {
        return;
    }
    if (mEncoding == kEncodingH264) {
        const H264Params& h264 = mParams->mH264;
        AppendNumberParam(builder, "max-mbps", h264.mMaxMbps);
        AppendNumberParam(builder, "max-fs", h264.mMaxFs);
        AppendNumberParam(builder, "max-cpb", h264.mMaxCpb);
        AppendNumberParam(builder, "max-dpb", h264.mMaxDpb);
        AppendNumberParam(builder, "max-smbps", h264.mMaxSmbps);
        if (h264.mSar == 255) {
            AppendNumberParam(builder, "esar", 1);
        } else {
            AppendNumberParam(builder, "sar", h264.mSar);
        }
        AppendNumberParam(builder, "deint-buf-cap", h264.mDeintBufCap);
        AppendNumberParam(builder, "max-rcmd-nalu-size", h264.mMaxRcmdNaluSize);
    }
    mParams->Write(builder);
}

void Codec::WriteOpusParameters(Builder& builder) const
{
    static const OpusParams kNone;
    const OpusParams& opus = mParams ? mParams->mOpus : kNone;
    AppendNumberParam(builder, "maxaveragebitrate", opus.mMaxAverageBitrate);
    AppendNumberParam(builder, "maxplaybackrate", opus.mMaxPlaybackRate);
    AppendNumberParam(builder, "sprop-maxcapturerate", opus.mSpropMaxCaptureRate);
    static const struct {
        const char* name;
        std::uint8_t flag;
    } kFlags[] = {{"stereo", kOpusStereo}, {"sprop-stereo", kOpusSpropStereo}, {"cbr", kOpusCbr},
                  {"useinbandfec", kOpusUseInbandFec}, {"usedtx", kOpusUseDtx}};
    for (const auto& flag : kFlags) {
        if (opus.mFlags & flag.flag) {
            AppendNumberParam(builder, flag.name, 1);
        } else {
            AppendBareParam(builder, flag.name);
        }
    }
}

void Codec::WriteH263Parameters(Builder& builder) const
{
    static const H263Params kNone;
    const H263Params& h263 = mParams ? mParams->mH263 : kNone;
    if (mEncoding == kEncodingH263_2000) {
        AppendNumberParam(builder, "INTERLACE", (mVideoFlags & kH263FlagInterlace) ? 1 : 0);
    }
    AppendNumberParam(builder, "CIF16", h263.mCif16);
    AppendNumberParam(builder, "CIF4", h263.mCif4);
    AppendNumberParam(builder, "CIF", mByteA);
    AppendNumberParam(builder, "QCIF", mByteB);
    AppendNumberParam(builder, "SQCIF", h263.mSqcif);
    static const struct {
        const char* name;
        std::uint16_t flag;
    } kOptions[] = {{"HRD", kH263FlagB}, {"D", kH263FlagD}, {"F", kH263FlagF}, {"I", kH263FlagI},
                    {"J", kH263FlagJ},   {"T", kH263FlagT}, {"E", kH263FlagE}, {"G", kH263FlagG},
                    {"M", kH263FlagM},   {"Q", kH263FlagQ}, {"R", kH263FlagR}, {"S", kH263FlagS}};
    for (const auto& option : kOptions) {
        AppendNumberParam(builder, option.name, (mVideoFlags & option.flag) ? 1 : 0);
    }
    AppendNumberParam(builder, "MAXBR", mMaxBitrate);
    if (!mParams) {
        return;
    }
    if (mEncoding == kEncodingH263_2000 && h263.mProfile != 0 && h263.mLevel != 0) {
        AppendNumberParam(builder, "PROFILE", h263.mProfile);
        AppendNumberParam(builder, "LEVEL", h263.mLevel);
        mParams->Write(builder);
        return;
    }
    for (const H263Custom& custom : h263.mCustom) {
        if (custom.mInterval != 0) {
            builder.AppendParamName("CUSTOM");
            builder.AppendUInt(custom.mWidth);
            builder.Append(",", 1);
            builder.AppendUInt(custom.mHeight);
            builder.Append(",", 1);
            builder.AppendUInt(custom.mInterval);
        }
    }
    for (const H263Par& par : h263.mPar) {
        if (par.mWidth != 0 && par.mHeight != 0) {
            builder.AppendParamName("PAR");
            builder.AppendUInt(par.mWidth);
            builder.Append(":", 1);
            builder.AppendUInt(par.mHeight);
        }
    }
    for (const H263Cpcf& cpcf : h263.mCpcf) {
        if (cpcf.mClockDivisor == 0) {
            continue;
        }
        builder.AppendParamName("CPCF");
        builder.AppendUInt(cpcf.mClockDivisor & 0x7F);
        AppendText(builder, (cpcf.mClockDivisor & 0x80) ? ",1001" : ",1000");
        for (const std::uint16_t interval : cpcf.mIntervals) {
            builder.Append(",", 1);
            builder.AppendUInt(interval);
        }
    }
    AppendNumberParam(builder, "K", h263.mK);
    AppendNumberParam(builder, "L", h263.mL);
    AppendNumberParam(builder, "N", h263.mN);
    AppendNumberParam(builder, "O", h263.mO);
    if (h263.mP & 0x0F) {
        builder.AppendParamName("P");
        bool first = true;
        for (int mode = 1; mode <= 4; ++mode) {
            if (h263.mP & (1u << (mode - 1))) {
                if (!first) {
                    builder.Append(":", 1);
                }
                builder.AppendUInt(static_cast<std::uint32_t>(mode));
                first = false;
            }
        }
    }
    AppendNumberParam(builder, "BPP", h263.mBpp);
    mParams->Write(builder);
}

void Codec::WriteH261Parameters(Builder& builder) const
{
    AppendNumberParam(builder, "CIF", mByteA);
    AppendNumberParam(builder, "QCIF", mByteB);
    AppendNumberParam(builder, "D", (mVideoFlags & kH263FlagD) ? 1 : 0);
}

}  // namespace com::norvane::sip
