// Reading received video codec parameters, RTCP feedback and content
// attributes into formats and connections.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/MediaFormat.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::CMediaSession;

const std::string kHead = "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n";

// Reads an offer with one video line and returns the whole session, since the formats and
// connections under test are looked up in it. The m-line lists payload type 97 alone, so the
// attribute lines passed in have to use that number. Port 0 makes the line a disabled one.
CMediaSession ReadVideo(const std::string& lines, std::uint16_t port = 51372)
{
    CMediaSession session(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    // The read must succeed for refused attributes too. A bad rtcp-fb or content line is ignored
    // or read in part, but does not fail the description.
    EXPECT_TRUE(test::Read(reader, kHead + "m=video " + std::to_string(port) + " RTP/AVP 97\n" + lines, session));
    return session;
}

// The first remote format of the video line, of the kind (the test stops when it is not).
template <class T>
const T& FirstFormat(const CMediaSession& session)
{
    // The cast gives null both for a format of another kind and for a null pointer, so the one
    // check below covers both.
    const auto* format = dynamic_cast<const T*>(session.GetVideoConnection()->GetRemoteCapabilities().GetFormat(0));
    if (!format) {
        // An ASSERT macro returns without a value and can't be used in a function that returns
        // one. The exception ends the test instead.
        throw std::runtime_error("the first format is not of the kind expected");
    }
    // The reference is into the session, so callers keep the session in a variable or finish with
    // the result inside the same expression.
    return *format;
}

TEST(SDPCodecReader, H264ProfileLevelAndLimits)
{
    // The profile-level-id is three bytes in hexadecimal: 42 is profile 66, e0 is the constraint
    // byte 224 and 1f is level 31, which stands for 3.1.
    CMediaSession session = ReadVideo("a=rtpmap:97 H264/90000\n"
                                      "a=fmtp:97 profile-level-id=42e01f;max-br=2000;max-mbps=40500;max-fs=1620;"
                                      "max-dpb=8100;max-cpb=2500;max-rcmd-nalu-size=1400;packetization-mode=1\n");
    const auto& h264 = FirstFormat<media::CH264Format>(session);
    EXPECT_EQ(h264.GetProfile(), media::CH264Format::ConvertParamToH264Profile(66));
    EXPECT_EQ(h264.GetProfileIop(), 224);
    EXPECT_EQ(h264.GetLevel(), media::CH264Format::ConvertParamToH264Level(31));
    EXPECT_EQ(h264.GetMaxBr(), 2000u);
    // The max-br value is also available as the general maximum bitrate of the format.
    EXPECT_EQ(h264.GetMaxBitrate(), 2000u);
    EXPECT_EQ(h264.GetMaxMbps(), 40500u);
    EXPECT_EQ(h264.GetMaxFs(), 1620u);
    EXPECT_EQ(h264.GetMaxDpb(), 8100u);
    EXPECT_EQ(h264.GetMaxCpb(), 2500u);
    EXPECT_EQ(h264.GetMaxRcmdNaluSize(), 1400u);
    EXPECT_EQ(h264.GetPacketizationMode(), 1);

    // An fmtp line without profile-level-id leaves profile, constraint byte and level at 0. No
    // limit is made up for max-br, and the packetization mode falls back to 0.
    CMediaSession bare = ReadVideo("a=rtpmap:97 H264/90000\na=fmtp:97 max-mbps=11880\n");
    const auto& plain = FirstFormat<media::CH264Format>(bare);
    EXPECT_EQ(plain.GetProfile(), 0);
    EXPECT_EQ(plain.GetProfileIop(), 0);
    EXPECT_EQ(plain.GetLevel(), 0u);
    EXPECT_EQ(plain.GetMaxBr(), 0u);
    EXPECT_EQ(plain.GetPacketizationMode(), 0);
}

TEST(SDPCodecReader, H264FlagsAreReadByTheirValue)
{
    // A flag given as "=0" must read as false, so its presence alone is not enough. A bare
    // "parameter-add" without a value counts as set.
    struct Case {
        const char* fmtp;
        bool asymmetry;
        bool redundant;
        bool parameterAdd;
    } const kCases[] = {
        {"level-asymmetry-allowed=0;redundant-pic-cap=0;parameter-add=0", false, false, false},
        {"level-asymmetry-allowed=1;redundant-pic-cap=1;parameter-add=1", true, true, true},
        {"parameter-add", false, false, true},
        {"packetization-mode=1", false, false, true},  // parameter-add absent: set (RFC 3984)
    };
    for (const Case& c : kCases) {
        CMediaSession session = ReadVideo(std::string("a=rtpmap:97 H264/90000\na=fmtp:97 ") + c.fmtp + "\n");
        const auto& h264 = FirstFormat<media::CH264Format>(session);
        EXPECT_EQ(h264.GetLevelAsymmetryAllowed(), c.asymmetry) << c.fmtp;
        EXPECT_EQ(h264.GetRedundantPicCap(), c.redundant) << c.fmtp;
        EXPECT_EQ(h264.GetParameterAdd(), c.parameterAdd) << c.fmtp;
    }
}

// Writes a format and reads it back for each combination of the three flags. A cleared
// parameter-add has to be written out explicitly, because the reader takes a missing one as set.
TEST(SDPCodecReader, H264FlagsSurviveAWriteAndARead)
{
    // Each of the three low bits stands for one flag, so 0 to 7 covers all eight combinations.
    // With flags = 5, for example, level asymmetry and parameter-add are set and the redundant
    // picture flag is not.
    for (int flags = 0; flags < 8; ++flags) {
        auto session = test::NewSession();
        auto* video = test::AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO,
                                                                   media::eMEDIA_PROTOCOL_RTP_AVP,
                                                                   {test::Group("10.0.0.5", 4002, 0)});
        media::CH264Format h264;
        h264.SetProfileLevelId(0x42e01f);
        h264.SetLevelAsymmetryAllowed(flags & 1);
        h264.SetRedundantPicCap(flags & 2);
        h264.SetParameterAdd(flags & 4);
        video->GetLocalCapabilities().AddFormat(h264);
        video->SetBandwidth(384000);
        CSDP writer(eSDP_TYPE_OFFER, false, false, 1);
        std::string text;
        ASSERT_TRUE(writer.FormatSDP(*session, text));

        CMediaSession read(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
        CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
        ASSERT_TRUE(test::Read(reader, text, read));
        const auto* back =
            dynamic_cast<const media::CH264Format*>(read.GetVideoConnection()->GetRemoteCapabilities().GetFormat(0));
        // Stops here if the line came back as another kind of format, before the pointer is used.
        ASSERT_NE(back, nullptr);
        // The comparison is with the format that was written, not with the bits of the loop
        // counter.
        EXPECT_EQ(back->GetLevelAsymmetryAllowed(), h264.GetLevelAsymmetryAllowed()) << flags;
        EXPECT_EQ(back->GetRedundantPicCap(), h264.GetRedundantPicCap()) << flags;
        EXPECT_EQ(back->GetParameterAdd(), h264.GetParameterAdd()) << flags;
    }
}

TEST(SDPCodecReader, ScalableOperationPoints)
{
    // Commas separate both the points and the fields inside a point, so the angle brackets alone
    // show where one point ends. The third point stops after three of its ten fields.
    CMediaSession session =
        ReadVideo("a=rtpmap:97 H264-SVC/90000\n"
                  "a=fmtp:97 profile-level-id=53001f;scalable-layer-id=0;sprop-operation-point-info="
                  "<1,0,0,0,42c00d,15,320,180,128,256>,<2,1,0,0,42c01f,30,1280,720,1024,1536>,<3,1,0>\n");
    const auto& svc = FirstFormat<media::CH264SVCFormat>(session);
    ASSERT_EQ(svc.GetOperationPoints().size(), 3u);
    // The fifth field is read as hexadecimal, like a profile-level-id. In the second point the
    // eighth field is the height, 720, and the tenth is the maximum bitrate, 1536.
    EXPECT_EQ(svc.GetOperationPoints()[0].m_nProfileLevelId, 0x42c00d);
    EXPECT_EQ(svc.GetOperationPoints()[1].m_nHeight, 720);
    EXPECT_EQ(svc.GetOperationPoints()[1].m_nMaxBitrate, 1536);
    // The dependency id is the third field, the last one that this short point gives.
    EXPECT_EQ(svc.GetOperationPoints()[2].m_nDependencyId, 0);
    EXPECT_EQ(svc.GetOperationPoints()[2].m_nProfileLevelId, -1);  // fields not present keep their defaults
    EXPECT_EQ(svc.GetOperationPoints()[2].m_nMaxBitrate, -1);
    // The level comes from the end of 53001f: 1f is 31, which is level 3.1.
    EXPECT_EQ(svc.GetLevel(), media::eH264_LEVEL_3_1);
}

TEST(SDPCodecReader, H263AndFec)
{
    // An annex may be given as a bare letter or with a value, as F and T=1 show. The flags are
    // compared as a whole, so no other annex may be set.
    CMediaSession h263 = ReadVideo("a=rtpmap:97 H263-1998/90000\na=fmtp:97 CIF=1;QCIF=2;SQCIF=3;F;T=1;BPP=512\n");
    const auto& format = FirstFormat<media::CH263Format>(h263);
    EXPECT_EQ(format.GetAnnexFlags(), media::CH263Format::kAnnexF | media::CH263Format::kAnnexT);
    EXPECT_EQ(format.GetCIF(), 1);
    EXPECT_EQ(format.GetQCIF(), 2);
    EXPECT_EQ(format.GetSQCIF(), 3);
    EXPECT_EQ(format.GetBPP(), 512);

    // The algorithm is named by a bare parameter without a value. NvRsAlgo reads as 1 and
    // NvXorAlgo as 0, and the window and packet limits are given along with the first.
    CMediaSession rs = ReadVideo("a=rtpmap:97 ulpfec/90000\n"
                                 "a=fmtp:97 protectedPayload=96;NvRsAlgo;MaxRsWindowSize=48;MaxRsFecPackets=8\n");
    const auto& fec = FirstFormat<media::CFECFormat>(rs);
    EXPECT_EQ(fec.getProtectedPayloadCode(), 96u);
    EXPECT_EQ(fec.getFecAlgorithm(), 1);
    EXPECT_EQ(fec.getMaxRSWindowSize(), 48);
    EXPECT_EQ(fec.getMaxRSFecPackets(), 8);
    CMediaSession xr = ReadVideo("a=rtpmap:97 ulpfec/90000\na=fmtp:97 protectedPayload=96;NvXorAlgo\n");
    EXPECT_EQ(FirstFormat<media::CFECFormat>(xr).getFecAlgorithm(), 0);
}

// With port 0 the fmtp line is not applied. The format still exists with its payload type, so that
// the line can be recognised and answered.
TEST(SDPCodecReader, DisabledLinesKeepOnlyThePayloadType)
{
    CMediaSession h264 = ReadVideo("a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f\n", 0);
    // The profile is the unknown value of an untouched format and not the 66 that 42e01f would
    // give.
    EXPECT_EQ(FirstFormat<media::CH264Format>(h264).GetProfile(), media::eH264_PROFILE_UNKNOWN);
    EXPECT_EQ(FirstFormat<media::CH264Format>(h264).GetPayloadType(), 97u);
    CMediaSession svc = ReadVideo(
        "a=rtpmap:97 H264-SVC/90000\na=fmtp:97 profile-level-id=53001f;sprop-operation-point-info=<1,0,0,0>\n", 0);
    EXPECT_EQ(FirstFormat<media::CH264SVCFormat>(svc).GetProfile(), media::eH264_PROFILE_SCALABLE_BASELINE);
    // The fmtp line does list an operation point, so the empty list shows that the line was
    // skipped.
    EXPECT_TRUE(FirstFormat<media::CH264SVCFormat>(svc).GetOperationPoints().empty());
}

TEST(SDPCodecReader, RtcpFeedback)
{
    // One entry is made for each ccm parameter, while "nack pli sli" gives a single entry. A
    // refused line adds nothing, not even its valid part: "ccm fir tmmbr pli" leaves no entry for
    // fir.
    struct Case {
        const char* lines;
        std::size_t entries;  // (size_t)-1: refused, the list stays as it was
    } const kCases[] = {
        {"a=rtcp-fb:* nack pli\n", 1},
        {"a=rtcp-fb:* nack pli sli\n", 1},
        {"a=rtcp-fb:* ccm fir tmmbr\n", 2},
        {"a=rtcp-fb:97 ccm fir\na=rtcp-fb:* nack pli\n", 2},
        {"a=rtcp-fb:* nack\n", std::size_t(-1)},
        {"a=rtcp-fb:* ccm\n", std::size_t(-1)},
        {"a=rtcp-fb:* ccm fir tmmbr pli\n", std::size_t(-1)},
        {"a=rtcp-fb:* ccm pli\n", std::size_t(-1)},
        {"a=rtcp-fb:* goog-remb x\n", std::size_t(-1)},
        {"a=rtcp-fb:-1 nack pli\n", std::size_t(-1)},
    };
    for (const Case& c : kCases) {
        CMediaSession session = ReadVideo(std::string("a=rtpmap:97 H264/90000\n") + c.lines);
        const auto& list = session.GetVideoConnection()->GetRtcpFeedbackList();
        // Each case starts with a new session, so a list that stays as it was is an empty one and
        // the refused marker is compared as 0.
        EXPECT_EQ(list.size(), c.entries == std::size_t(-1) ? 0u : c.entries) << c.lines;
    }
    CMediaSession both = ReadVideo("a=rtpmap:97 H264/90000\na=rtcp-fb:97 ccm fir tmmbr\n");
    const auto& list = both.GetVideoConnection()->GetRtcpFeedbackList();
    ASSERT_EQ(list.size(), 2u);
    // The payload type is kept as text because it may also be "*". Both entries of the line carry
    // it, in the order of the parameters.
    EXPECT_EQ(list[0].m_sPayloadType, "97");
    EXPECT_EQ(list[0].m_eParam, media::eRTCP_FB_PARAM_FIR);
    EXPECT_EQ(list[1].m_eParam, media::eRTCP_FB_PARAM_TMMBR);
}

TEST(SDPCodecReader, ContentAttributes)
{
    // The value is read as window, group, bandwidth limit and rank. "window2,5,50,3" gives 2, 5,
    // 50 and 3. Reading stops at the first part out of range and keeps what came before: in
    // "window3,1,101" the limit is above 100, so content 3 and group 1 stay while limit and rank
    // remain 0.
    struct Case {
        const char* lines;
        std::int32_t content;
        std::int32_t group;
        std::int32_t limit;
        std::int32_t rank;
    } const kCases[] = {
        {"a=content:slides\n", -1, 0, 0, 0},
        {"a=content:main\n", 0, 0, 0, 0},
        {"a=content:window2,5,50,3\n", 2, 5, 50, 3},
        {"a=content:window2,100\n", 2, 0, 0, 0},  // the group fails after the window was taken
        {"a=content:window3,1,101\n", 3, 1, 0, 0},
        {"a=content:window4,1,2,-1\n", 4, 1, 2, 0},
        {"a=content:source\n", 0, 0, 0, 0},
        {"a=content\n", -1, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        CMediaSession session = ReadVideo(std::string("a=rtpmap:97 H264/90000\n") + c.lines);
        // An assertion rather than an expectation, because front() on an empty list would be
        // undefined.
        ASSERT_EQ(session.GetVideoConnections().size(), 1u) << c.lines;  // "slides" makes a presentation line
        const media::CVideoConnection* video = session.GetVideoConnections().front();
        EXPECT_EQ(video->GetContent(), c.content) << c.lines;
        EXPECT_EQ(video->GetContentGroup(), c.group) << c.lines;
        EXPECT_EQ(video->GetBandwidthLimit(), c.limit) << c.lines;
        EXPECT_EQ(video->GetVSRank(), c.rank) << c.lines;
        // The direction follows from the content number: 0 when no content was read (-1), 1 for
        // main or source (0), and 2 for a numbered window.
        EXPECT_EQ(video->GetVideoChannel().m_eDirectionType, c.content < 0 ? 0 : c.content == 0 ? 1 : 2)
            << c.lines;
    }
}

}  // namespace
}  // namespace vantorkit
