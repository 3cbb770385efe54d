#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SdpTestSupport.h"
#include "sipmsg/SdpKeywords.h"

namespace com::norvane::sip {
namespace {

using test::BuilderText;
using test::WithLf;
using test::WrittenSdp;

// A description in a store of its own, filled as the SDP composer fills one.
class SdpWriterTest : public ::testing::Test {
protected:
    SdpWriterTest() : store(test::NewMessage(49152)), sdp(test::NewSdp(store.get())) {}

    MediaDescription* NewMedia(std::uint32_t kind, std::uint16_t port, std::uint8_t transport)
    {
        MediaDescription* media = sdp->newMedia();
        media->mKind = kind;
        media->mPort = port;
        media->mTransport = transport;
        return media;
    }

    Codec* NewCodec(MediaDescription* media, std::uint16_t payloadType, const char* name, std::uint32_t clock)
    {
        Codec* codec = media->newCodec();
        codec->mMedia = media;
        codec->setPayloadType(payloadType);
        if (name) {
            codec->setEncodingName(name);
            codec->mClockRate = clock;
        }
        return codec;
    }

    test::MessagePtr store;
    SessionDescription* sdp;
};

std::string CodecLines(const Codec& codec)
{
    Builder builder;
    codec.writeRtpmap(builder);
    codec.writeFmtp(builder);
    return WithLf(BuilderText(builder));
}

struct CodecCase {
    const char* name;
    std::uint16_t payloadType;
    const char* encoding;  // null: the static payload type's
    std::uint32_t clock;
    std::function<void(Codec&)> set;
    const char* lines;
};

void PrintTo(const CodecCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdpCodecLines : public SdpWriterTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(SdpCodecLines, RtpmapAndFmtp)
{
    const CodecCase& c = GetParam();
    MediaDescription* media = NewMedia(kSdpMediaAudio, 5000, kSdpTransportRtpAvp);
    Codec* codec = NewCodec(media, c.payloadType, c.encoding, c.clock);
    if (c.set) {
        c.set(*codec);
    }
    EXPECT_EQ(CodecLines(*codec), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SdpCodecLines,
    ::testing::Values(
        CodecCase{"StaticPcmu", 0, nullptr, 0, nullptr, ""},
        CodecCase{"PcmuAtAnotherRate", 0, nullptr, 0, [](Codec& c) { c.mClockRate = 16000; },
                  "a=rtpmap:0 PCMU/16000\n"},
        CodecCase{"Opus", 111, "opus", 48000,
                  [](Codec& c) {
                      c.mChannels = 2;
                      c.getCodecParams()->mOpus.mMaxPlaybackRate = 48000;
                      c.getCodecParams()->mOpus.mFlags = kOpusUseInbandFec;
                  },
                  "a=rtpmap:111 OPUS/48000/2\n"
                  "a=fmtp:111 maxplaybackrate=48000;stereo;sprop-stereo;cbr;useinbandfec=1;usedtx\n"},
        CodecCase{"H264", 96, "h264", 90000,
                  [](Codec& c) {
                      c.mByteA = 0x42;
                      c.mVideoFlags = 0xe000 | 1;
                      c.mByteB = 0x1f;
                  },
                  "a=rtpmap:96 H264/90000\na=fmtp:96 profile-level-id=42e01f;packetization-mode=1\n"},
        CodecCase{"H264Limits", 97, "h264", 90000,
                  [](Codec& c) {
                      c.mByteA = 0x64;
                      c.mByteB = 0x28;
                      c.mMaxBitrate = 5000;
                      c.mVideoFlags = kH264LevelAsymmetryAllowed | kH264RedundantPicCap;
                      c.getCodecParams()->mH264.mMaxMbps = 245760;
                      c.getCodecParams()->mH264.mSar = 255;
                      c.getCodecParams()->AddCopy(c.Store(), "sprop-parameter-sets", "Z2QAKA==,aO4=");
                  },
                  "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=640028;max-br=5000;"
                  "level-asymmetry-allowed=1;redundant-pic-cap;max-mbps=245760;esar=1;"
                  "sprop-parameter-sets=Z2QAKA==,aO4=\n"},
        CodecCase{"TelephoneEvent", 101, "telephone-event", 8000, [](Codec& c) { c.mFmtp = "0-15"; },
                  "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"},
        CodecCase{"G729AnnexB", 18, nullptr, 0, [](Codec& c) { c.mAnnex = 4; }, "a=fmtp:18 annexb=no\n"},
        CodecCase{"G723Bitrate", 4, nullptr, 0, [](Codec& c) { c.mBitrate = 1; }, "a=fmtp:4 bitrate=5.3\n"},
        CodecCase{"PcmaWithoutFmtp", 8, nullptr, 0, nullptr, ""},
        CodecCase{"H263", 34, nullptr, 0,
                  [](Codec& c) {
                      c.mByteA = 1;
                      c.mByteB = 2;
                      c.mVideoFlags = kH263FlagD;
                      c.getCodecParams()->mH263.mCustom[0] = H263Custom{352, 288, 4};
                  },
                  "a=fmtp:34 CIF=1;QCIF=2;D=1;CUSTOM=352,288,4\n"},
        CodecCase{"H263Plus", 98, "h263-1998", 90000,
                  [](Codec& c) {
                      H263Params& p = c.getCodecParams()->mH263;
                      p.mCpcf[0].mClockDivisor = 36 | 0x80;
                      p.mCpcf[0].mIntervals[2] = 2;
                      p.mPar[0] = H263Par{12, 11};
                      p.mP = 0x5;
                      p.mK = 1;
                      c.mVideoFlags = kH263FlagB | kH263FlagT | kH263FlagE;
                  },
                  "a=rtpmap:98 H263-1998/90000\n"
                  "a=fmtp:98 HRD=1;T=1;E=1;PAR=12:11;CPCF=36,1001,0,0,2,0,0,0;K=1;P=1:3\n"},
        CodecCase{"H2632000Profile", 99, "h263-2000", 90000,
                  [](Codec& c) {
                      c.mVideoFlags = kH263FlagInterlace;
                      c.getCodecParams()->mH263.mProfile = 3;
                      c.getCodecParams()->mH263.mLevel = 40;
                  },
                  "a=rtpmap:99 H263-2000/90000\na=fmtp:99 INTERLACE=1;PROFILE=3;LEVEL=40\n"},
        CodecCase{"H261", 31, nullptr, 0,
                  [](Codec& c) {
                      c.mByteB = 1;
                      c.mVideoFlags = kH263FlagD;
                  },
                  "a=fmtp:31 QCIF=1;D=1\n"},
        CodecCase{"UnknownName", 100, "vp8", 90000, nullptr, "a=rtpmap:100 VP8/90000\n"},
        CodecCase{"L16Stereo", 97, "l16", 44100, [](Codec& c) { c.mEncoding = kEncodingL16Stereo; c.mChannels = 2; },
                  "a=rtpmap:97 L16/44100/2\n"},
        CodecCase{"DynamicWithoutName", 120, nullptr, 0, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdpWriterTest, BfcpMediaLine)
{
    MediaDescription* media = NewMedia(kSdpMediaBfcp, 5070, kSdpTransportTcpBfcp);
    media->mFormat = "*";
    Builder builder;
    media->write(builder);
    EXPECT_EQ(BuilderText(builder), "m=application 5070 TCP/BFCP *\r\n");
}

TEST_F(SdpWriterTest, EmptyDescriptionWritesVersionOriginAndName)
{
    sdp->mDirection = kDirectionNone;
    EXPECT_EQ(WrittenSdp(*sdp), "v=1\r\no= 0 0 IN IP6 \r\ns=\r\n");
}

// A session as the composer builds one, in the writer's fixed line order.
TEST_F(SdpWriterTest, SessionInLineOrder)
{
    sdp->mVersion = 0;
    OriginField& origin = sdp->mOrigin;
    origin.SetText(origin.mUserName, "-");
    origin.mSessionId = 3769874421;
    origin.mSessionVersion = 2;
    origin.mAddressType = kSdpAddressIP4;
    origin.mAddress.mHost = "198.51.100.7";
    sdp->mSessionName.SetText(sdp->mSessionName.mText, "-");
    sdp->mConnection.mAddressType = kSdpAddressIP4;
    sdp->mConnection.mAddress.mHost = "198.51.100.7";
    BandwidthField* bandwidth = sdp->newBandwidth();
    bandwidth->mType = 1;
    bandwidth->mValue = 64000;
    sdp->newTime();
    sdp->mAvf.mPresent = 1;
    sdp->mAvf.mAvc = 1;
    sdp->mConnectivityCheck = 1;
    sdp->addGroupAttribute("ANAT 1 2");
    sdp->addAttribute("activetalker", "1");

    MediaDescription* audio = NewMedia(kSdpMediaAudio, 16384, kSdpTransportRtpSavp);
    audio->mDirection = kDirectionSendOnly;
    NewCodec(audio, 0, nullptr, 0);
    audio->mPtime = 20;
    audio->mMid = "1";
    audio->addNamedAttribute(kSdpAttrCrypto, "1 AES_CM_128_HMAC_SHA1_80 inline:key");
    audio->addAttribute("rtcp-mux", TextRef());

    MediaDescription* bfcp = NewMedia(kSdpMediaBfcp, 0, kSdpTransportUdpBfcp);
    bfcp->mFormat = "*";
    bfcp->mConnection.mAddressType = kSdpAddressIP6;
    bfcp->mConnection.mAddress.mHost = "2001:db8::7";

    EXPECT_EQ(WithLf(WrittenSdp(*sdp)),
              "v=0\n"
              "o=- 3769874421 2 IN IP4 198.51.100.7\n"
              "s=-\n"
              "c=IN IP4 198.51.100.7\n"
              "b=TIAS:64000\n"
              "t=0 0\n"
              "a=avf:avc=y prio=n\n"
              "a=sendrecv\n"
              "a=norvane-media-connectivity-check-supported\n"
              "a=group:ANAT 1 2\n"
              "a=activetalker:1\n"
              "m=audio 16384 RTP/SAVP 0\n"
              "a=sendonly\n"
              "a=ptime:20\n"
              "a=mid:1\n"
              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:key\n"
              "a=rtcp-mux\n"
              "m=application 0 UDP/BFCP *\n"
              "c=IN IP6 2001:db8::7\n");
}

TEST_F(SdpWriterTest, TypedTimesAndZones)
{
    TimeField* time = sdp->newTime();
    time->mStart = 3034423619;
    time->mStop = 3042462419;
    RepeatField* repeat = time->newRepeat();
    repeat->mInterval.mValue = 604800;
    repeat->mDuration.mValue = 3600;
    repeat->mTyped = 1;
    TypedTime offset;
    offset.mValue = 90000;
    repeat->mOffsets.Add(store.get(), offset.CopyTo(store.get()));
    ZoneField* zone = time->newZone();
    zone->mTime.mValue = 2882844526;
    zone->mOffset.mValue = -1;
    zone->mOffset.mUnit = TypedTime::kHours;
    TimeField* unbounded = sdp->newTime();
    unbounded->mStart = 86400;
    unbounded->mTyped = 1;
    const std::string text = WithLf(WrittenSdp(*sdp));
    EXPECT_NE(text.find("t=3034423619 3042462419\nr=7d 1h 25h\nz=2882844526 -1h\nt=1d 0d\n"), std::string::npos)
        << text;
}

// The fmtp line's first separator and its removal count over the whole builder chain.
TEST_F(SdpWriterTest, FmtpLineAcrossBuilderBlocks)
{
    MediaDescription* media = NewMedia(kSdpMediaVideo, 5000, kSdpTransportRtpAvp);
    Codec* h264 = NewCodec(media, 96, "h264", 90000);
    h264->mVideoFlags = 1;
    Codec* pcma = NewCodec(media, 8, nullptr, 0);

    Builder separated;
    const std::string fill(247, 'x');  // "a=fmtp:96" ends the first 256-byte block
    separated.Append(fill.data(), static_cast<std::uint32_t>(fill.size()));
    h264->writeFmtp(separated);
    ASSERT_NE(separated.mNext, nullptr);
    EXPECT_EQ(BuilderText(separated), fill + "a=fmtp:96 packetization-mode=1\r\n");

    Builder removed;
    const std::string fill2(249, 'x');  // "a=fmtp:" ends the first block
    removed.Append(fill2.data(), static_cast<std::uint32_t>(fill2.size()));
    pcma->writeFmtp(removed);
    ASSERT_NE(removed.mNext, nullptr);
    removed.Append("y", 1);
    EXPECT_EQ(BuilderText(removed), fill2 + "y");
}

// A fixed buffer too small for the text gives a failure, never a text with a piece
// missing; one just large enough gives the text.
TEST_F(SdpWriterTest, FixedBuilderGivesTheWholeTextOrAFailure)
{
    sdp->mVersion = 0;
    sdp->mOrigin.SetText(sdp->mOrigin.mUserName, "-");
    sdp->mOrigin.mSessionId = 4242;
    sdp->mOrigin.mAddressType = kSdpAddressIP4;
    sdp->mOrigin.mAddress.mHost = "192.0.2.1";
    sdp->mSessionName.SetText(sdp->mSessionName.mText, "talk");
    sdp->newTime();
    MediaDescription* media = NewMedia(kSdpMediaAudio, 5000, kSdpTransportRtpAvp);
    NewCodec(media, 0, nullptr, 0);
    NewCodec(media, 101, "telephone-event", 8000)->mFmtp = "0-15";
    media->mPtime = 20;
    const std::string whole = WrittenSdp(*sdp);
    ASSERT_EQ(whole.size(), 153u) << whole;
    for (std::uint32_t size = 0; size <= whole.size(); ++size) {
        SCOPED_TRACE(size);
        std::string buffer(size, '\0');
        Builder builder(buffer.data(), size, true);
        const bool written = sdp->WriteBody(builder);
        if (size < whole.size()) {
            EXPECT_FALSE(written);
            EXPECT_TRUE(builder.Failed());
        } else {
            ASSERT_TRUE(written);
            EXPECT_EQ(buffer.substr(0, builder.mLength), whole);
        }
    }
}

}  // namespace
}  // namespace com::norvane::sip
