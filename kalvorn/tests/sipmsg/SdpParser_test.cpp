/*
 * Feeds SDP text to the parser and checks the model it builds, the result it returns and the lines
 * it logs. Most cases append lines to kHead, a minimal session part, and parse the whole through
 * ParseSdp(), whose ParsedSdp gives the result and the invalid-structure mark, and reaches the
 * description through its arrow. Three outcomes are kept apart: a bad line may be dropped with a
 * log line, may end the parse and mark the message, or may fail the description with result 0. The
 * last tests run the parser with a small store and as the body of a SIP message.
 */
#include "sipmsg/SdpParser.h"

#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "sipmsg/SdpKeywords.h"

namespace com::norvane::sip {
namespace {

using test::ParseSdp;
using test::ParsedSdp;
using test::SipLogCapture;

// Ends with the t= line and its CRLF, so that tests can append lines directly. An r= or z= line
// appended first therefore belongs to this time field, while attributes and c= lines belong to the
// session until an m= line follows.
const std::string kHead = "v=0\r\no=- 123 1 IN IP4 10.0.0.1\r\ns=-\r\nt=0 0\r\n";

// The head, then one media line and the given lines.
ParsedSdp ParseMedia(const std::string& media, const std::string& lines)
{
    // The CRLF after the media line is added here, so media comes without one, while each line in
    // lines must bring its own.
    return ParseSdp(kHead + media + "\r\n" + lines);
}

TEST(SdpParser, OriginVersionAndName)
{
    auto parsed = ParseSdp(kHead);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed->mVersion, 0u);
    EXPECT_EQ(parsed->mOrigin.mUserName.View(), "-");
    EXPECT_EQ(parsed->mOrigin.mSessionId, 123u);
    EXPECT_EQ(parsed->mOrigin.mSessionVersion, 1u);
    EXPECT_EQ(parsed->mOrigin.mAddressType, kSdpAddressIP4);
    EXPECT_EQ(parsed->mOrigin.mAddress.mHost.View(), "10.0.0.1");
    EXPECT_EQ(parsed->mSessionName.mText.View(), "-");
    EXPECT_EQ(parsed->mTimes.Count(), 1);
}

// One o= line with what should remain of it. An empty log text means that no log line is checked;
// the pointer itself must not be null, because its first character is read.
struct OriginCase {
    const char* name;
    const char* line;
    bool kept;  // the address was taken
    const char* log;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a failing
// parameter instead of its raw bytes.
void PrintTo(const OriginCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdpOrigin : public ::testing::TestWithParam<OriginCase> {};

// A bad origin does not fail the description: each row expects result 1, and the s=x line after it
// must still be read. Only the address shows whether the origin was accepted.
TEST_P(SdpOrigin, NeedsInAndAnIpAddressType)
{
    const OriginCase& c = GetParam();
    SipLogCapture log;
    auto parsed = ParseSdp(std::string("v=0\r\n") + c.line + "\r\ns=x\r\n");
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed->mSessionName.mText.View(), "x");  // the next line is read on its own
    EXPECT_EQ(!parsed->mOrigin.mAddress.mHost.IsNull(), c.kept);
    if (c.log[0]) {
        EXPECT_TRUE(log.Has(c.log));
    }
}

// The last row keeps its address although text follows it, and only logs the rest. A c= line is
// stricter: there the same kind of trailing text fails the whole description.
INSTANTIATE_TEST_SUITE_P(
    Lines, SdpOrigin,
    ::testing::Values(OriginCase{"Ipv6", "o=alice 1 2 IN IP6 2001:db8::1 ", true, ""},
                      OriginCase{"LowerCaseIn", "o=alice 1 2 in IP4 10.0.0.1", false, "Expected net-type of 'IN'"},
                      OriginCase{"Ip5", "o=alice 1 2 IN IP5 10.0.0.1", false, "Expected address-type of 'IP' 4 or 6"},
                      OriginCase{"NoAddress", "o=alice 1 2 IN IP4", false, "Unknown address format"},
                      OriginCase{"TextAfterAddress", "o=alice 1 2 IN IP4 10.0.0.1 x", true,
                                 "Unknown characters after address, expected EOL."}),
    [](const auto& info) { return std::string(info.param.name); });

// An upper-case field letter is not a failure: the result stays 1, but parsing stops at that line
// and the mark is set. With "V=0" first, the o= line after it is never reached, so the host stays
// null.
TEST(SdpParser, UpperCaseLineEndsTheParseAndMarksTheMessage)
{
    SipLogCapture log;
    auto parsed = ParseSdp("V=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n");
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.invalidStructure, 1u);
    EXPECT_TRUE(parsed->mOrigin.mAddress.mHost.IsNull());
    EXPECT_TRUE(log.Has("Unexpected non-lower-case text in SDP, calling setInvalidMessageStructureDetected()"));

    // The valid m=video line comes after the refused M= line, so a count of 0 shows that parsing
    // did not resume at the next line.
    auto later = ParseSdp(kHead + "M=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\n");
    EXPECT_EQ(later.result, 1);
    EXPECT_EQ(later.invalidStructure, 1u);
    EXPECT_EQ(later->MediaCount(), 0);
}

// Unlike an upper-case letter, an unknown lower-case one gives result 0, and so does a field
// letter without '='. One log capture spans the parses here, so each check looks for a different
// message.
TEST(SdpParser, UnknownLetterAndMissingEqualsFail)
{
    SipLogCapture log;
    EXPECT_EQ(ParseSdp(kHead + "x=1\r\n").result, 0);
    EXPECT_TRUE(log.Has("Failed to recognize field"));
    EXPECT_EQ(ParseSdp("v=0\r\ns\r\nt=0 0\r\n").result, 0);
    EXPECT_TRUE(log.Has("Expected '=' to follow the field name."));
    // The text ends right after the field letter, so the missing '=' must be noticed at the end of
    // the input as well as before a line end.
    EXPECT_EQ(ParseSdp("v=0\r\ns").result, 0);
}

TEST(SdpParser, EmptyLineEndsTheDescription)
{
    auto parsed = ParseSdp(kHead + "\r\nm=audio 1 RTP/AVP 0\r\n");
    // The empty line is a normal end: result 1 and no mark, yet the m= line behind it is ignored.
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.invalidStructure, 0u);
    EXPECT_EQ(parsed->MediaCount(), 0);
}

TEST(SdpParser, StopsAtTheMessageContentLength)
{
    const std::string sdp = kHead + "m=audio 1 RTP/AVP 0\r\n";
    const std::string text = sdp + "m=video 2 RTP/AVP 31\r\n";
    auto message = test::NewMessage();
    SessionDescription* description = test::NewSdp(message.get());
    Scanner scanner = test::ScannerOn(text);
    // The length covers the audio line only, so the video line lies outside the body although it
    // is present in the text.
    message->mContentLength = static_cast<std::int32_t>(sdp.size());
    EXPECT_EQ(Sdp::Parse(description, scanner, message.get(), 0), 1);
    EXPECT_EQ(description->MediaCount(), 1);
    // The scanner must stop exactly at the end of the body, neither inside the last line nor in
    // the text that follows.
    EXPECT_EQ(scanner.mPos, static_cast<std::int32_t>(sdp.size()));

    // Cut inside a line: what lies past the end is not read.
    Scanner cut = test::ScannerOn(text);
    SessionDescription* second = test::NewSdp(message.get());
    // Without a message the last argument gives the end. The 15 characters past the first part are
    // "m=video 2 RTP/A", so port 2 is complete and the transport is cut short. It is kept as the
    // lower-cased "rtp/a".
    EXPECT_EQ(Sdp::Parse(second, cut, nullptr, static_cast<std::int32_t>(sdp.size() + 15)), 1);
    ASSERT_EQ(second->MediaCount(), 2);
    EXPECT_EQ(second->MediaAt(1)->mPort, 2);
    EXPECT_EQ(second->MediaAt(1)->mTransportText.View(), "rtp/a");
}

// CodecOf(0, n) counts in the order of the payload types on the m= line, so index 1 is payload 97.
// The rate or channel count can select a more specific encoding: L16 with 2 channels becomes
// L16Stereo, and DVI4 at 16000 becomes Dvi4At16000.
TEST(SdpParser, RtpmapSetsEncodingRateAndChannels)
{
    auto parsed = ParseMedia("m=video 5000 RTP/AVP 96 97 98 99 100",
                             "a=rtpmap:96 H264/90000\r\n"
                             "a=rtpmap:97 opus/48000/2\r\n"
                             "a=rtpmap:98 L16/8000/2\r\n"
                             "a=rtpmap:99 VP8/90000\r\n"
                             "a=rtpmap:100 DVI4/16000\r\n");
    ASSERT_EQ(parsed.result, 1);
    const Codec* h264 = parsed.CodecOf(0, 0);
    EXPECT_EQ(h264->mEncoding, kEncodingH264);
    EXPECT_EQ(h264->mClockRate, 90000u);
    // The rtpmap gave no channel count, so it is 1.
    EXPECT_EQ(h264->mChannels, 1);
    const Codec* opus = parsed.CodecOf(0, 1);
    EXPECT_EQ(opus->mEncoding, kEncodingOpus);
    EXPECT_EQ(opus->mChannels, 2);
    EXPECT_EQ(parsed.CodecOf(0, 2)->mEncoding, kEncodingL16Stereo);
    EXPECT_EQ(parsed.CodecOf(0, 2)->mClockRate, 8000u);
    const Codec* vp8 = parsed.CodecOf(0, 3);
    // VP8 is not in the encoding table, so the lower-cased name is the only thing that identifies
    // this codec.
    EXPECT_EQ(vp8->mEncoding, kEncodingNone);
    EXPECT_EQ(vp8->mEncodingName.View(), "vp8");
    EXPECT_EQ(parsed.CodecOf(0, 4)->mEncoding, kEncodingDvi4At16000);
}

// The m= line lists payload 0 only. An rtpmap for 8 must not add a codec, and the ptime line after
// it must still take effect.
TEST(SdpParser, RtpmapForAnUnlistedPayloadTypeIsDropped)
{
    SipLogCapture log;
    auto parsed = ParseMedia("m=audio 5000 RTP/AVP 0", "a=rtpmap:8 PCMA/8000\r\na=ptime:30\r\n");
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.Media(0)->CodecCount(), 1);
    EXPECT_EQ(parsed.Media(0)->mPtime, 30u);
    EXPECT_TRUE(log.Has("Can't find matching codec"));
}

TEST(SdpParser, H264Fmtp)
{
    auto parsed = ParseMedia("m=video 5000 RTP/AVP 96", "a=rtpmap:96 H264/90000\r\n"
                                                         "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1;"
                                                         "max-mbps=40500\r\n");
    const Codec* codec = parsed.CodecOf(0, 0);
    // The six hex digits of profile-level-id are split over three places: 42 goes to mByteA, e0 to
    // the high byte of mVideoFlags and 1f to mByteB. The packetization mode shares mVideoFlags, in
    // its low bits, so code that changes one part must preserve the other.
    EXPECT_EQ(codec->mByteA, 0x42);
    EXPECT_EQ(codec->mVideoFlags >> 8, 0xe0);
    EXPECT_EQ(codec->mByteB, 0x1f);
    EXPECT_EQ(codec->mVideoFlags & kH264PacketizationModeMask, 1);
    EXPECT_EQ(CodecParams::GetH264Parameter(codec, H264Parameter::kMaxMbps), 40500u);
}

// A yes/no parameter is read by its value: "=0" clears it, the bare name sets it.
TEST(SdpParser, H264YesNoParametersReadTheirValue)
{
    const char* const kLines[] = {
        "a=fmtp:96 level-asymmetry-allowed=0;parameter-add=0;redundant-pic-cap=0\r\n",
        "a=fmtp:96 level-asymmetry-allowed=1;parameter-add;redundant-pic-cap=1\r\n",
    };
    // The first pass reads the line with zeros and the second the line that sets all three. There
    // parameter-add has no value and must still count as set.
    for (int set = 0; set < 2; ++set) {
        auto parsed = ParseMedia("m=video 5000 RTP/AVP 96", std::string("a=rtpmap:96 H264/90000\r\n") + kLines[set]);
        const std::uint16_t flags = parsed.CodecOf(0, 0)->mVideoFlags;
        // The Given bit is expected in both passes. It records that parameter-add was present,
        // which keeps an explicit "=0" apart from a parameter that was never sent.
        const std::uint16_t expected =
            kH264ParameterAddGiven | (set ? (kH264LevelAsymmetryAllowed | kH264ParameterAdd | kH264RedundantPicCap) : 0);
        EXPECT_EQ(flags, expected) << kLines[set];
    }
}

// Names without a field of their own go to a list in the order they arrive. Order and count matter
// because the parameters are written out again from this model.
TEST(SdpParser, SevenGenericH264ParametersAreKeptInOrder)
{
    auto parsed = ParseMedia("m=video 5000 RTP/AVP 96",
                             "a=rtpmap:96 H264/90000\r\n"
                             "a=fmtp:96 a1=1;a2=2;a3=3;a4=4;a5=5;a6=6;"
                             "sprop-parameter-sets=Z0IAH+KQCgC3YC3AQEBpB4kRUA==,aM48gA==\r\n");
    const CodecParams* params = parsed.CodecOf(0, 0)->mParams;
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->ParamCount(), 7);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(params->Param(i).mName.View(), "a" + std::to_string(i + 1));
    }
    // Only the first '=' separates name from value; the padding "==" and the comma stay in the
    // value.
    EXPECT_EQ(params->Param(6).mValue.View(), "Z0IAH+KQCgC3YC3AQEBpB4kRUA==,aM48gA==");
}

// Codec indexes follow the m= line, so 0 to 3 are payloads 18, 101, 4 and 97. Payloads 18 and 4
// have no rtpmap and rely on the static table.
TEST(SdpParser, AudioFmtpTakesBitrateAnnexOrRawText)
{
    auto parsed = ParseMedia("m=audio 5000 RTP/AVP 18 101 4 97",
                             "a=fmtp:18 annexb=no;bitrate=5.3\r\n"
                             "a=rtpmap:101 telephone-event/8000\r\n"
                             "a=fmtp:101 0-15\r\n"
                             "a=fmtp:4 bitrate=6.3\r\n"
                             "a=rtpmap:97 AMR/8000\r\n"
                             "a=fmtp:97 octet-align=1;  mode-set=0,2\r\n");
    const Codec* g729 = parsed.CodecOf(0, 0);
    EXPECT_EQ(g729->mEncoding, kEncodingG729);
    // The stored number is an index into kAnnexes, whose entry 4 is "annexb=no".
    EXPECT_EQ(g729->mAnnex, 4);
    EXPECT_EQ(g729->mBitrate, 0);
    EXPECT_EQ(parsed.CodecOf(0, 1)->mFmtp.View(), "0-15");
    // The bitrate is stored as a table index too, so 6.3 becomes 2 and not a rate.
    EXPECT_EQ(parsed.CodecOf(0, 2)->mBitrate, 2);
    // Text without a field of its own is kept as written, except that a run of spaces shrinks to
    // one.
    EXPECT_EQ(parsed.CodecOf(0, 3)->mFmtp.View(), "octet-align=1; mode-set=0,2");
}

TEST(SdpParser, OpusFmtp)
{
    auto parsed = ParseMedia("m=audio 5000 RTP/AVP 111",
                             "a=rtpmap:111 opus/48000/2\r\n"
                             "a=fmtp:111 maxplaybackrate=16000; stereo=1;useinbandfec=1;usedtx=0;"
                             "maxaveragebitrate=20000\r\n");
    const Codec* opus = parsed.CodecOf(0, 0);
    EXPECT_EQ(CodecParams::GetOpusParameter(opus, OpusParameter::kMaxPlaybackRate), 16000u);
    EXPECT_EQ(CodecParams::GetOpusParameter(opus, OpusParameter::kMaxAverageBitrate), 20000u);
    EXPECT_EQ(CodecParams::GetOpusParameter(opus, OpusParameter::kStereo), 1u);
    EXPECT_EQ(CodecParams::GetOpusParameter(opus, OpusParameter::kUseInbandFec), 1u);
    EXPECT_EQ(CodecParams::GetOpusParameter(opus, OpusParameter::kUseDtx), 0u);
    // cbr was not given and usedtx was given as 0, and both read as 0, so the getter does not tell
    // an absent parameter from a cleared one.
    EXPECT_EQ(CodecParams::GetOpusParameter(opus, OpusParameter::kCbr), 0u);
}

// Payload 34 takes its encoding from the static table, while payload 100 gets it from an rtpmap.
// The custom sizes and the CPCF, PAR, P and K values are kept in the parameter record, and the
// option letters as bits in mVideoFlags.
TEST(SdpParser, H263Fmtp)
{
    SipLogCapture log;
    auto parsed = ParseMedia("m=video 5000 RTP/AVP 34 100",
                             "a=fmtp:34 CIF=1;QCIF=2;D=1;CUSTOM=352,288,4\r\n"
                             "a=rtpmap:100 H263-1998/90000\r\n"
                             "a=fmtp:100 CPCF=36,1001,1,1,2,0,0;PAR=12;P=1:3;K=2;J=1;c=1\r\n");
    const Codec* h263 = parsed.CodecOf(0, 0);
    EXPECT_EQ(CodecParams::GetVideoParameter(h263, VideoParameter::kCif), 1u);
    EXPECT_EQ(CodecParams::GetVideoParameter(h263, VideoParameter::kQcif), 2u);
    EXPECT_EQ(h263->mVideoFlags, kH263FlagD);
    const H263Custom* custom = CodecParams::GetCustomEntries(h263);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom[0].mWidth, 352);
    EXPECT_EQ(custom[0].mHeight, 288);
    EXPECT_EQ(custom[0].mInterval, 4);
    // One CUSTOM size was given, so the entry after it is unused and has interval 0.
    EXPECT_EQ(custom[1].mInterval, 0);

    const Codec* plus = parsed.CodecOf(0, 1);
    const H263Params& p = plus->mParams->mH263;
    // The divisor 36 is stored with bit 0x80 added, 36 + 128 = 164, so the bit must be masked off
    // before the number is used. The intervals start at the third number of
    // CPCF=36,1001,1,1,2,0,0, which puts 2 at index 2.
    EXPECT_EQ(p.mCpcf[0].mClockDivisor, 36 | 0x80);
    EXPECT_EQ(p.mCpcf[0].mIntervals[2], 2);
    // PAR=12 lacks its second number. The width is kept all the same, and the log line checked
    // below reports the missing part.
    EXPECT_EQ(p.mPar[0].mWidth, 12);
    // Each number n in P=1:3 sets bit n - 1, so 1 and 3 give 0x1 | 0x4 = 0x5.
    EXPECT_EQ(p.mP, 0x5);
    EXPECT_EQ(p.mK, 2);
    EXPECT_EQ(plus->mVideoFlags, kH263FlagJ);  // "c" is not an option letter
    EXPECT_TRUE(log.Has("H263 FMTP PixAspect Ratio PAR=X:Y expected 2 parameters found 1"));
}

TEST(SdpParser, FecFmtp)
{
    auto parsed = ParseMedia("m=video 5000 RTP/AVP 99", "a=rtpmap:99 ulpfec/90000\r\n"
                                                         "a=fmtp:99 protectedPayload=96;NvRsAlgo;"
                                                         "MaxRsWindowSize=48;MaxRsFecPackets=8\r\n");
    const Codec* fec = parsed.CodecOf(0, 0);
    EXPECT_EQ(CodecParams::GetFecParameter(fec, FecParameter::kProtectedPayload), 96u);
    // A name without a value reads as all ones, which keeps it apart from a value of 0.
    EXPECT_EQ(CodecParams::GetFecParameter(fec, FecParameter::kNvRsAlgo), 0xFFFFFFFFu);
    // mByteA and mByteB are shared between codecs: here they hold the window size and packet
    // count, for H264 parts of profile-level-id. Check the encoding before reading them.
    EXPECT_EQ(fec->mByteA, 48);
    EXPECT_EQ(fec->mByteB, 8);
}

// The name is lower-cased while the value keeps its case. Repeated spaces in the value shrink to
// one and a trailing space is dropped, so "two  words " becomes "two words". An attribute without
// a colon has an empty value.
TEST(SdpParser, GenericAttributes)
{
    auto parsed = ParseMedia("m=audio 5000 RTP/AVP 0", "a=rtcp-mux\r\na=X-Foo:two  words \r\na=none\r\n");
    const MediaDescription* media = parsed.Media(0);
    ASSERT_EQ(media->mAttributes.Count(), 3);
    const auto* mux = media->mAttributes.ItemAs<AttributeField>(0);
    EXPECT_EQ(mux->mKind, kSdpAttrRtcpMux);
    EXPECT_TRUE(mux->mValue.IsEmpty());
    const auto* foo = media->mAttributes.ItemAs<AttributeField>(1);
    EXPECT_EQ(foo->mName.View(), "x-foo");
    EXPECT_EQ(foo->mValue.View(), "two words");
    EXPECT_EQ(media->mAttributes.ItemAs<AttributeField>(2)->mKind, kSdpAttrNone);
}

// The same attribute lands in different places by position: before the first m= line it sets the
// session, after it the current media, and neither overwrites the other.
TEST(SdpParser, DirectionBelongsToTheSessionOrTheMedia)
{
    auto parsed = ParseSdp(kHead + "a=sendonly\r\nm=audio 1 RTP/AVP 0\r\na=inactive\r\n");
    EXPECT_EQ(parsed->mDirection, kDirectionSendOnly);
    EXPECT_EQ(parsed.Media(0)->mDirection, kDirectionInactive);
}

TEST(SdpParser, MediaLines)
{
    auto parsed = ParseSdp(kHead + "m=application 9 TCP/BFCP *\r\n"
                                   "m=audio 49170 RTP/AVP 0 8 101\r\n"
                                   "m=video 49170/2 RTP/AVP 31\r\n"
                                   "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
    ASSERT_EQ(parsed->MediaCount(), 4);
    const MediaDescription* bfcp = parsed.Media(0);
    // The media word is "application", so the kind here cannot come from that word alone.
    EXPECT_EQ(bfcp->mKind, kSdpMediaBfcp);
    EXPECT_EQ(bfcp->mTransport, kSdpTransportTcpBfcp);
    EXPECT_EQ(bfcp->mFormat.View(), "*");
    const MediaDescription* audio = parsed.Media(1);
    ASSERT_EQ(audio->CodecCount(), 3);
    EXPECT_EQ(audio->CodecAt(0)->mEncoding, kEncodingPcmu);
    EXPECT_EQ(audio->CodecAt(1)->mEncoding, kEncodingPcma);
    // Payload 101 has no static meaning and no rtpmap here, so the codec is kept without an
    // encoding.
    EXPECT_EQ(audio->CodecAt(2)->mEncoding, kEncodingNone);
    // A port count is read, so the transport and payload types after it are too.
    const MediaDescription* video = parsed.Media(2);
    EXPECT_EQ(video->mPort, 49170);
    EXPECT_EQ(video->mPortCount, 2);
    EXPECT_EQ(video->mTransport, kSdpTransportRtpAvp);
    ASSERT_EQ(video->CodecCount(), 1);
    EXPECT_EQ(video->CodecAt(0)->mEncoding, kEncodingH261);
    const MediaDescription* data = parsed.Media(3);
    // An unlisted transport does not fail the line. Its lower-cased text is kept beside the
    // unknown index, and the format is kept as text instead of being read as payload types.
    EXPECT_EQ(data->mTransport, kSdpTransportUnknown);
    EXPECT_EQ(data->mTransportText.View(), "udp/dtls/sctp");
    EXPECT_EQ(data->mFormat.View(), "webrtc-datachannel");
}

TEST(SdpParser, ConnectionWithTtlAndCount)
{
    auto parsed = ParseSdp(kHead + "c=IN IP4 224.2.1.1/127/3\r\nm=audio 1 RTP/AVP 0\r\nc=IN IP6 FF15::101\r\n");
    const Connection& session = parsed->mConnection;
    EXPECT_EQ(session.mAddress.mHost.View(), "224.2.1.1");
    EXPECT_EQ(session.mTtl, 127u);
    EXPECT_EQ(session.mAddressCount, 3u);
    const Connection& media = parsed.Media(0)->mConnection;
    EXPECT_EQ(media.mAddressType, kSdpAddressIP6);
    EXPECT_EQ(media.mAddress.mHost.View(), "FF15::101");
    EXPECT_EQ(media.mAddressCount, 1u);
}

// Ports and payload types are 16-bit and connection addresses are addresses
// or host names: anything else fails the whole description, never wraps.
TEST(SdpParser, PortsPayloadTypesAndConnectionAddressesAreChecked)
{
    // The numbers are chosen to expose truncation: in 16 bits 99999 would become 34463 and 65536
    // would become 0, and in 32 bits 4294967296 would become 0. Port 0 itself is valid, so such
    // wrapping would go unnoticed without a range check.
    struct Case {
        const char* lines;
        int result;
        const char* log;  // the line that names the refusal, or null
    } const kCases[] = {
        {"m=audio 65535/65535 RTP/AVP 0 65535\r\nc=IN IP4 10.0.0.2\r\n", 1, nullptr},
        {"m=audio 0 RTP/AVP 0\r\n", 1, nullptr},
        {"m=audio 99999 RTP/AVP 0\r\n", 0, "Port missing or out of range"},
        {"m=audio 65536 RTP/AVP 0\r\n", 0, "Port missing or out of range"},
        {"m=audio 4294967296 RTP/AVP 0\r\n", 0, "Port missing or out of range"},
        {"m=audio 5000/70000 RTP/AVP 0\r\n", 0, "Port missing or out of range"},
        {"m=audio RTP/AVP 0\r\n", 0, "Port missing or out of range"},
        {"m=audio 5000 RTP/AVP 65536\r\n", 0, "Payload type out of range"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 999.999.999.999\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 10.0.0\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 10.0.0.256\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 \r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 -host\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 host-.example\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 a..b\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 10.0.0.1 junk\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP6 2001:db8::zz\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP6 :::1\r\n", 0, "Connection address failed to parse"},
        {"c=IN IP4 999.1.1.1\r\nm=audio 5000 RTP/AVP 0\r\n", 0, "Connection address failed to parse"},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 media.example.com\r\n", 1, nullptr},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 media.example.com.\r\n", 1, nullptr},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", 1, nullptr},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP6 ::\r\n", 1, nullptr},
        {"m=audio 5000 RTP/AVP 0\r\nc=IN IP6 FF15::101/3\r\n", 1, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lines);
        SipLogCapture log;
        // The extra a=sendonly line comes last, so a direction set on the media proves that the
        // lines before it did not stop the parse.
        auto parsed = ParseSdp(kHead + c.lines + "a=sendonly\r\n");
        EXPECT_EQ(parsed.result, c.result);
        // A null log also marks the rows that must succeed, so a new failing row needs its log
        // text. Succeeding rows must hold exactly one m= line.
        if (c.log) {
            EXPECT_TRUE(log.Has(c.log));
        } else {
            ASSERT_EQ(parsed->MediaCount(), 1);
            EXPECT_EQ(parsed.Media(0)->mDirection, kDirectionSendOnly);  // read to the end
        }
    }
    // The largest values are taken as they are.
    auto parsed = ParseSdp(kHead + "m=audio 65535/65535 RTP/AVP 65535\r\n");
    EXPECT_EQ(parsed.Media(0)->mPort, 65535);
    EXPECT_EQ(parsed.Media(0)->mPortCount, 65535);
    EXPECT_EQ(parsed.CodecOf(0, 0)->mPayloadType, 65535);
}

// Zones attach to the latest t= line, and each pair is a time and an offset. The offset keeps its
// sign and unit, so -1h stays -1 in hours and not -3600. The times exceed 2147483647, so a signed
// 32-bit field could not hold them.
TEST(SdpParser, ZonePairs)
{
    auto parsed = ParseSdp(kHead + "z=2882844526 -1h 2898848070 0\r\n");
    const TimeField* time = parsed->mTimes.ItemAs<TimeField>(0);
    ASSERT_EQ(time->mZones.Count(), 2);
    const auto* first = time->mZones.ItemAs<ZoneField>(0);
    EXPECT_EQ(first->mTime.mValue, 2882844526);
    EXPECT_EQ(first->mOffset.mValue, -1);
    EXPECT_EQ(first->mOffset.mUnit, TypedTime::kHours);
    EXPECT_EQ(time->mZones.ItemAs<ZoneField>(1)->mOffset.mValue, 0);

    // Without a t= line before it, a z= line is kept on the session itself.
    auto before = ParseSdp("v=0\r\nz=2882844526 -1h\r\n");
    EXPECT_EQ(before->mZones.Count(), 1);
}

TEST(SdpParser, RepeatKeepsUnits)
{
    // The first two values are the interval and the duration, and the rest are offsets, which
    // leaves "0" and "25h" as the two counted below.
    auto parsed = ParseSdp(kHead + "r=7d 1h 0 25h\r\n");
    const auto* repeat = parsed->mTimes.ItemAs<TimeField>(0)->mRepeats.ItemAs<RepeatField>(0);
    EXPECT_EQ(repeat->mInterval.mValue, 7);
    EXPECT_EQ(repeat->mInterval.mUnit, TypedTime::kDays);
    ASSERT_EQ(repeat->mOffsets.Count(), 2);
    // Stays 25 with its unit instead of becoming 90000 seconds, so code that needs seconds must
    // convert.
    EXPECT_EQ(repeat->mOffsets.ItemAs<TypedTime>(1)->mValue, 25);
}

// An r= line with no t= before it has nothing to repeat: it is dropped.
TEST(SdpParser, RepeatBeforeAnyTimeIsDropped)
{
    SipLogCapture log;
    auto parsed = ParseSdp("v=0\r\nr=7d 1h 0 25h\r\ns=after\r\nt=0 0\r\n");
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed->mSessionName.mText.View(), "after");
    // The dropped r= line creates no time field, and it is not saved for the t= line that follows.
    ASSERT_EQ(parsed->mTimes.Count(), 1);
    EXPECT_EQ(parsed->mTimes.ItemAs<TimeField>(0)->mRepeats.Count(), 0);
    EXPECT_TRUE(log.Has("Repeat field without a time field"));
}

// A named attribute without ":" ends at its own line: the next line is read on its own.
TEST(SdpParser, NamedAttributeWithoutColonEndsAtItsLine)
{
    SipLogCapture log;
    // The two kinds differ without a colon: a=tool leaves mTool null, while a=crypto still adds a
    // record with an empty value. In both cases the next line must be read, which the m= port and
    // the mid show.
    auto parsed = ParseSdp(kHead + "a=tool\r\nm=audio 5000 RTP/AVP 0\r\na=crypto\r\na=mid:1\r\n");
    EXPECT_EQ(parsed.result, 1);
    EXPECT_TRUE(log.Has("no colon found"));
    EXPECT_TRUE(parsed->mTool.IsNull());
    ASSERT_EQ(parsed->MediaCount(), 1);
    const MediaDescription* media = parsed.Media(0);
    EXPECT_EQ(media->mPort, 5000);
    ASSERT_EQ(media->mCryptos.Count(), 1);
    EXPECT_TRUE(media->mCryptos.ItemAs<AttributeField>(0)->mValue.IsEmpty());
    EXPECT_EQ(media->mMid.View(), "1");
}

TEST(SdpParser, KeyPromptWithoutColonFailsTheLine)
{
    SipLogCapture log;
    auto parsed = ParseSdp(kHead + "k=prompt\r\n");
    // The method is stored before the missing ':' is noticed, so a known method does not prove
    // that the k= line was complete.
    EXPECT_EQ(parsed->mKey.mMethod, kKeyMethodPrompt);
    EXPECT_TRUE(log.Has("Missing ':' after the method"));
    auto clear = ParseSdp(kHead + "k=base64:c2VjcmV0\r\n");
    EXPECT_EQ(clear->mKey.mMethod, kKeyMethodBase64);
    EXPECT_EQ(clear->mKey.mValue.View(), "c2VjcmV0");
}

// Contacts are accepted as "name <address>" and as "address (name)". The third phone has neither
// form but extra text, and it still adds a record, so the count is 3.
TEST(SdpParser, ContactsAndBandwidths)
{
    auto parsed = ParseSdp(kHead + "e=Jane Doe <j.doe@example.com>\r\n"
                                   "e=mjh@isi.edu (Mark Handley)\r\n"
                                   "p=+1 617 555-6011 (Jane)\r\n"
                                   "p=Bob <+1 617 555 6012>\r\n"
                                   "p=+1 617 555-6011 x\r\n"
                                   "b=TIAS:64000\r\nb=X-YZ:12\r\n");
    ASSERT_EQ(parsed->mEmails.Count(), 2);
    EXPECT_EQ(parsed->mEmails.ItemAs<EmailField>(0)->mAddress.View(), "j.doe@example.com");
    EXPECT_EQ(parsed->mEmails.ItemAs<EmailField>(0)->mDisplayName.View(), "Jane Doe");
    EXPECT_EQ(parsed->mEmails.ItemAs<EmailField>(1)->mDisplayName.View(), "Mark Handley");
    ASSERT_EQ(parsed->mPhones.Count(), 3);
    EXPECT_EQ(parsed->mPhones.ItemAs<PhoneField>(0)->mNumber.View(), "+1 617 555-6011");
    EXPECT_EQ(parsed->mPhones.ItemAs<PhoneField>(1)->mNumber.View(), "+1 617 555 6012");
    EXPECT_EQ(parsed->mPhones.ItemAs<PhoneField>(1)->mDisplayName.View(), "Bob");
    ASSERT_EQ(parsed->mBandwidths.Count(), 2);
    // A listed type is stored as its table index, 1 for TIAS; an unlisted one is known by its
    // text, which keeps its case.
    EXPECT_EQ(parsed->mBandwidths.ItemAs<BandwidthField>(0)->mType, 1u);
    EXPECT_EQ(parsed->mBandwidths.ItemAs<BandwidthField>(0)->mValue, 64000u);
    EXPECT_EQ(parsed->mBandwidths.ItemAs<BandwidthField>(1)->mTypeText.View(), "X-YZ");
}

// The lines before m= fill session fields and the ones after it media fields. Known words become
// table indexes or flags, such as avc=y to 1 and prio=n to 0, while group has no field of its own
// and is found by name with its whole value.
TEST(SdpParser, SessionAttributes)
{
    auto parsed = ParseSdp(kHead + "a=avf:avc=y prio=n\r\n"
                                   "a=type:meeting\r\na=type:party\r\n"
                                   "a=charset:utf-8\r\n"
                                   "a=norvane-media-connectivity-check-required\r\n"
                                   "a=group:ANAT 1 2\r\n"
                                   "m=video 1 RTP/AVP 31\r\n"
                                   "a=framerate:29.97\r\na=orient:seascape\r\na=floorid:2 mstrm:12\r\n"
                                   "a=setup:actpass\r\na=sdplang:english\r\n");
    EXPECT_EQ(parsed->mAvf.mPresent, 1u);
    EXPECT_EQ(parsed->mAvf.mAvc, 1u);
    EXPECT_EQ(parsed->mAvf.mPrio, 0u);
    EXPECT_EQ(parsed->mConferenceType, 2u);
    EXPECT_EQ(parsed->mCharset, 1u);
    EXPECT_EQ(parsed->mSessionCharset, 1u);
    EXPECT_EQ(parsed->mConnectivityCheck, 2u);
    EXPECT_STREQ(parsed->findAttribute("group"), "ANAT 1 2");
    const MediaDescription* video = parsed.Media(0);
    EXPECT_FLOAT_EQ(video->mFramerate, 29.97f);
    EXPECT_EQ(video->mOrientation, 3u);
    // One floorid line fills two fields: the floor number before the space and the stream number
    // after "mstrm:".
    EXPECT_EQ(video->mFloorId, 2u);
    EXPECT_EQ(video->mFloorStream, 12u);
    ASSERT_EQ(video->mBfcpAttributes.Count(), 1);
    EXPECT_EQ(video->mBfcpAttributes.ItemAs<AttributeField>(0)->mKind, kSdpAttrSetup);
    // The language is kept as a two-letter code, so "english" is held as "en".
    EXPECT_STREQ(video->mSdplang, "en");
}

// Attributes that need a media are not moved to the session when no m= line has come yet. They are
// dropped with a log line, and the s= line after them shows that the parse goes on.
TEST(SdpParser, MediaAttributesWithoutMediaAreDropped)
{
    SipLogCapture log;
    auto parsed = ParseSdp(kHead + "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\r\na=mid:1\r\na=ptime:20\r\ns=later\r\n");
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed->mAttributes.Count(), 0);
    EXPECT_EQ(parsed->mSessionName.mText.View(), "later");
    EXPECT_TRUE(log.Has("crypto attribute with no media"));
    EXPECT_TRUE(log.Has("mid attribute with no media"));
}

// A store too small for the description: records are dropped, the parse ends normally.
TEST(SdpParser, FullStoreDropsWhatDoesNotFit)
{
    std::string text = kHead;
    for (int i = 0; i < 40; ++i) {
        text += "m=audio " + std::to_string(1000 + i) + " RTP/AVP 0 8\r\na=x-attribute:some value\r\n";
    }
    // Forty media descriptions with their codecs and attributes do not fit in 4096. How many do
    // depends on the record sizes, so the test only asks for some but not all.
    auto parsed = ParseSdp(text, 4096);
    EXPECT_EQ(parsed.result, 1);
    EXPECT_GT(parsed->MediaCount(), 0);
    EXPECT_LT(parsed->MediaCount(), 40);
    // The output is not compared; a description with dropped records must still be complete enough
    // for the writer to walk.
    test::WrittenSdp(*parsed.sdp);
}

// As the body of a message: bounded by the message's Content-Length, marking the message.
TEST(SdpParser, ThroughTheMessageBody)
{
    const std::string sdp = kHead + "m=audio 1 RTP/AVP 0\r\n";
    // Ends inside the Content-Length line: each case appends the body size and the blank line. The
    // size must count the CRLFs as well, because the parser stops by it.
    const std::string head = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP h\r\nContent-Type: application/sdp\r\nContent-Length: ";
    // The video line lies past the stated length, so it is in the text but not in the body, and
    // one media is expected.
    auto bounded = test::ParseMessage(head + std::to_string(sdp.size()) + "\r\n\r\n" + sdp + "m=video 2 RTP/AVP 31\r\n");
    ASSERT_EQ(bounded.result, 2);
    SessionDescription* description = bounded->GetSdpContent();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->MediaCount(), 1);
    EXPECT_EQ(bounded->mInvalidStructure, 0u);

    // An upper-case line in the body leaves the message result at 2 and only sets its mark, so
    // callers must look at both.
    const std::string marked = kHead + "Bad line\r\n";
    auto flagged = test::ParseMessage(head + std::to_string(marked.size()) + "\r\n\r\n" + marked);
    EXPECT_EQ(flagged.result, 2);
    EXPECT_EQ(flagged->mInvalidStructure, 1u);

    // An unknown lower-case field is worse: the failed description makes the whole message return
    // 0.
    const std::string unknown = kHead + "x=1\r\n";
    EXPECT_EQ(test::ParseMessage(head + std::to_string(unknown.size()) + "\r\n\r\n" + unknown).result, 0);
}

}  // namespace
}  // namespace com::norvane::sip
