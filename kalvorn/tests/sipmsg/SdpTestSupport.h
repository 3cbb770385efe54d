// Helpers for the SDP tests: parsing a text into a description in a store of
// its own, writing it, and a plain listing of every field of a description so
// that two models can be compared without going through the SDP writer.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Builder.h"
#include "sipmsg/Codec.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SdpParser.h"
#include "sipmsg/SessionDescription.h"

namespace com::norvane::sip::test {

// The arena the system gives a message that carries a received SDP.
constexpr std::uint32_t kSdpArena = 47160;

// A message as the system makes one (vector increment 4), or with another increment.
inline MessagePtr NewMessage(std::uint32_t arena = kSdpArena, std::uint8_t vectorIncrement = 4)
{
    return MessagePtr(_Message::New(arena, vectorIncrement, kMessageSlotCount));
}

// A new description in the message, or null.
inline SessionDescription* NewSdp(_Message* message)
{
    return NewContent<SessionDescription>(message);
}

struct ParsedSdp {
    std::string text;  // parsed values may point into it
    MessagePtr store;
    SessionDescription* sdp = nullptr;
    int result = -1;
    std::uint32_t invalidStructure = 0;

    SessionDescription* operator->() const { return sdp; }
    MediaDescription* Media(int index) const { return sdp->MediaAt(index); }
    Codec* CodecOf(int media, int index) const { return sdp->MediaAt(media)->CodecAt(index); }
};

// Sdp::Parse over the whole text, as the body of a message of that length.
inline ParsedSdp ParseSdp(std::string text, std::uint32_t arena = kSdpArena)
{
    ParsedSdp parsed;
    parsed.text = std::move(text);
    parsed.store = NewMessage(arena);
    parsed.sdp = NewSdp(parsed.store.get());
    if (parsed.sdp) {
        Scanner scanner = ScannerOn(parsed.text);
        parsed.store->mContentLength = static_cast<std::int32_t>(parsed.text.size());
        parsed.result = Sdp::Parse(parsed.sdp, scanner, parsed.store.get(), 0);
        parsed.invalidStructure = parsed.store->mInvalidStructure;
    }
    return parsed;
}

inline std::string WrittenSdp(SessionDescription& sdp)
{
    Builder builder;
    sdp.WriteBody(builder);
    return BuilderText(builder);
}

// Lines ending with LF only, for readable expectations.
inline std::string WithLf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

inline std::string Show(TextRef text)
{
    return text.IsNull() ? "<null>" : "\"" + std::string(text.View()) + "\"";
}

inline std::string ShowTime(const TypedTime& time)
{
    return std::to_string(time.mValue) + "u" + std::to_string(time.mUnit);
}

namespace detail {

inline void ListAttributes(std::ostringstream& out, const char* label, const RStoreVector& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        const auto* a = list.ItemAs<AttributeField>(i);
        out << label << " kind=" << a->mKind << " " << Show(a->mName) << "=" << Show(a->mValue) << "\n";
    }
}

inline void ListBandwidths(std::ostringstream& out, const RStoreVector& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        const auto* b = list.ItemAs<BandwidthField>(i);
        out << "bandwidth " << b->mType << " " << Show(b->mTypeText) << " " << b->mValue << "\n";
    }
}

inline void ListZones(std::ostringstream& out, const RStoreVector& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        const auto* z = list.ItemAs<ZoneField>(i);
        out << "zone " << ShowTime(z->mTime) << " " << ShowTime(z->mOffset) << " typed=" << z->mTyped << "\n";
    }
}

inline void ListConnection(std::ostringstream& out, const Connection& c)
{
    if (!c.mAddress.mHost.IsNull()) {
        out << "connection " << c.mAddressType << " " << Show(c.mAddress.mHost) << " ttl=" << c.mTtl
            << " count=" << c.mAddressCount << "\n";
    }
}

inline void ListKey(std::ostringstream& out, const KeyField& k)
{
    if (k.mMethod != 0 || !k.mValue.IsNull()) {
        out << "key " << k.mMethod << " " << Show(k.mValue) << "\n";
    }
}

inline void ListCodec(std::ostringstream& out, const Codec& c)
{
    out << "codec pt=" << c.mPayloadType << " enc=" << int(c.mEncoding) << " name=" << Show(c.mEncodingName)
        << " clock=" << c.mClockRate << " ch=" << int(c.mChannels) << " bitrate=" << int(c.mBitrate)
        << " annex=" << int(c.mAnnex) << " fmtp=" << Show(c.mFmtp) << " flags=" << c.mVideoFlags
        << " a=" << int(c.mByteA) << " b=" << int(c.mByteB) << " maxbr=" << c.mMaxBitrate << "\n";
    const CodecParams* p = c.mParams;
    if (!p) {
        return;
    }
    const H264Params& h = p->mH264;
    out << "  h264 " << h.mMaxMbps << " " << h.mMaxCpb << " " << h.mMaxDpb << " " << h.mMaxSmbps << " "
        << h.mDeintBufCap << " " << h.mMaxRcmdNaluSize << " " << h.mMaxFs << " " << int(h.mSar) << "\n";
    const OpusParams& o = p->mOpus;
    out << "  opus " << o.mMaxPlaybackRate << " " << o.mSpropMaxCaptureRate << " " << o.mMaxAverageBitrate << " "
        << int(o.mFlags) << "\n";
    const H263Params& v = p->mH263;
    out << "  h263";
    for (const H263Cpcf& cpcf : v.mCpcf) {
        out << " cpcf" << int(cpcf.mClockDivisor);
        for (auto i : cpcf.mIntervals) {
            out << "," << i;
        }
    }
    for (const H263Custom& custom : v.mCustom) {
        out << " custom" << custom.mWidth << "," << custom.mHeight << "," << int(custom.mInterval);
    }
    for (const H263Par& par : v.mPar) {
        out << " par" << par.mWidth << ":" << par.mHeight;
    }
    out << " " << v.mBpp << " " << int(v.mLevel) << " " << int(v.mProfile) << " " << int(v.mCif16) << " "
        << int(v.mCif4) << " " << int(v.mSqcif) << " " << int(v.mK) << int(v.mL) << int(v.mN) << int(v.mO) << " "
        << int(v.mP) << "\n";
    // OPUS keys are kept as generic parameters too, but written from their fields only.
    if (c.mEncoding != kEncodingOpus) {
        for (int i = 0; i < p->ParamCount(); ++i) {
            out << "  param " << Show(p->Param(i).mName) << "=" << Show(p->Param(i).mValue) << "\n";
        }
    }
}

inline void ListMedia(std::ostringstream& out, const MediaDescription& m)
{
    out << "media kind=" << m.mKind << " port=" << m.mPort << "/" << m.mPortCount << " dir=" << int(m.mDirection)
        << " transport=" << int(m.mTransport) << " " << Show(m.mTransportText) << " format=" << Show(m.mFormat)
        << " lang=" << m.mLang << " sdplang=" << m.mSdplang << " framerate=" << m.mFramerate
        << " quality=" << m.mQuality << " ptime=" << m.mPtime << " maxptime=" << m.mMaxptime
        << " orient=" << m.mOrientation << " creq=" << Show(m.mCreq) << " csup=" << Show(m.mCsup)
        << " acfg=" << Show(m.mAcfg) << " floor=" << m.mFloorId << "/" << m.mFloorStream << " mid=" << Show(m.mMid)
        << "\n";
    if (!m.mInformation.mText.IsNull()) {
        out << "information " << Show(m.mInformation.mText) << "\n";
    }
    ListConnection(out, m.mConnection);
    ListKey(out, m.mKey);
    ListBandwidths(out, m.mBandwidths);
    for (int i = 0; i < m.CodecCount(); ++i) {
        ListCodec(out, *m.CodecAt(i));
    }
    ListAttributes(out, "tcap", m.mTcaps);
    ListAttributes(out, "acap", m.mAcaps);
    ListAttributes(out, "pcfg", m.mPcfgs);
    ListAttributes(out, "rtcp-fb", m.mRtcpFbs);
    ListAttributes(out, "crypto", m.mCryptos);
    ListAttributes(out, "bfcp", m.mBfcpAttributes);
    ListAttributes(out, "attribute", m.mAttributes);
}

}  // namespace detail

// Every field of the description, one record a line.
inline std::string SdpModelText(const SessionDescription& s)
{
    std::ostringstream out;
    out << "version " << s.mVersion << " charset " << s.mCharset << "/" << s.mSessionCharset << " lang "
        << s.mLang << " sdplang " << s.mSdplang << " dir " << s.mDirection << " type " << s.mConferenceType
        << " check " << s.mConnectivityCheck << "\n";
    out << "tool " << Show(s.mTool) << " keywds " << Show(s.mKeywds) << " cat " << Show(s.mCat) << " creq "
        << Show(s.mCreq) << " csup " << Show(s.mCsup) << "\n";
    const OriginField& o = s.mOrigin;
    out << "origin " << Show(o.mUserName) << " " << o.mSessionId << " " << o.mSessionVersion << " "
        << o.mAddressType << " " << Show(o.mAddress.mHost) << "\n";
    out << "name " << Show(s.mSessionName.mText) << " info " << Show(s.mInformation.mText) << " uri "
        << Show(s.mUri.mText) << "\n";
    for (int i = 0; i < s.mEmails.Count(); ++i) {
        const auto* e = s.mEmails.ItemAs<EmailField>(i);
        out << "email " << Show(e->mAddress) << " " << Show(e->mDisplayName) << "\n";
    }
    for (int i = 0; i < s.mPhones.Count(); ++i) {
        const auto* p = s.mPhones.ItemAs<PhoneField>(i);
        out << "phone " << Show(p->mNumber) << " " << Show(p->mDisplayName) << "\n";
    }
    detail::ListConnection(out, s.mConnection);
    detail::ListBandwidths(out, s.mBandwidths);
    for (int i = 0; i < s.mTimes.Count(); ++i) {
        const auto* t = s.mTimes.ItemAs<TimeField>(i);
        out << "time " << t->mStart << " " << t->mStop << " typed=" << t->mTyped << "\n";
        for (int r = 0; r < t->mRepeats.Count(); ++r) {
            const auto* repeat = t->mRepeats.ItemAs<RepeatField>(r);
            out << "  repeat " << ShowTime(repeat->mInterval) << " " << ShowTime(repeat->mDuration);
            for (int k = 0; k < repeat->mOffsets.Count(); ++k) {
                out << " " << ShowTime(*repeat->mOffsets.ItemAs<TypedTime>(k));
            }
            out << " typed=" << repeat->mTyped << "\n";
        }
        detail::ListZones(out, t->mZones);
    }
    detail::ListZones(out, s.mZones);
    detail::ListKey(out, s.mKey);
    out << "avf " << s.mAvf.mPresent << " " << s.mAvf.mAvc << " " << s.mAvf.mPrio << "\n";
    detail::ListAttributes(out, "attribute", s.mAttributes);
    for (int i = 0; i < s.MediaCount(); ++i) {
        detail::ListMedia(out, *s.MediaAt(i));
    }
    return out.str();
}

}  // namespace com::norvane::sip::test
