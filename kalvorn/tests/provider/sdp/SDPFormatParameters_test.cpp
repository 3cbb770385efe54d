// The attributes each format adds to its m-line: rtpmap, fmtp parameter
// names, order and separators, packet times, content and RTCP feedback.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/MediaFormat.h"

namespace vantorkit {
namespace {

using test::AddConnection;
using test::Group;
using test::NewSession;

// The lines after the m-line (its direction line left out) for a connection of
// the type whose capabilities and fields the setup fills.
std::string AttributesOf(std::int32_t type, const std::function<void(media::CMediaConnection&)>& setup)
{
    auto session = NewSession();
    // The setups downcast this connection to the audio or video class, so they rely on the type
    // argument deciding which class is really created.
    auto* connection = AddConnection<media::CMediaConnection>(*session, type, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                              {Group("10.0.0.5", 49170, 0)});
    setup(*connection);
    const std::string written = test::Written(*session);
    const auto direction = written.find("a=sendrecv\n");
    // 11 is the length of "a=sendrecv" plus its newline, so the result starts at the line after
    // it. If that direction is not found, the whole text is returned, and a failing comparison
    // then shows everything that was written.
    return direction == std::string::npos ? written : written.substr(direction + 11);
}

// For tests that need only formats. The lambda holds the callback by reference, which works
// because AttributesOf runs the setup before it returns.
std::string AudioAttributes(const std::function<void(media::CMediaCapabilities&)>& formats)
{
    return AttributesOf(media::eMEDIA_TYPE_AUDIO,
                        [&formats](media::CMediaConnection& c) { formats(c.GetLocalCapabilities()); });
}

std::string VideoAttributes(const std::function<void(media::CMediaCapabilities&)>& formats)
{
    return AttributesOf(media::eMEDIA_TYPE_VIDEO, [&formats](media::CMediaConnection& c) {
        formats(c.GetLocalCapabilities());
        // Set after the formats are added, so 0 is the last bandwidth given to the connection
        // before it is written, whatever adding a format does.
        static_cast<media::CVideoConnection&>(c).SetBandwidth(0);
    });
}

// The five flags are written even when they are 0, while the three rates are left out when not
// set. The packet times 20, 10 and 60 come from the connection's own defaults, as the setup
// touches nothing but the capabilities.
TEST(SDPFormatParameters, OpusWithNothingOptionalStillCarriesItsFiveFlags)
{
    EXPECT_EQ(AudioAttributes([](media::CMediaCapabilities& caps) { caps.AddFormat(media::COPUSFormat()); }),
              "a=ptime:20\n"
              "a=rtpmap:116 opus/48000/2\n"
              "a=fmtp:116 stereo=0; sprop-stereo=0; cbr=0; useinbandfec=0; usedtx=0\n"
              "a=minptime:10\n"
              "a=maxptime:60\n");
}

// Two Opus formats show what belongs to the format and what to the connection. The rates and flags
// set on 111 do not appear on 112. The ptime line is written once, ahead of the formats, but
// minptime and maxptime are repeated after each of them.
TEST(SDPFormatParameters, OpusRatesInTheirOrderAndPacketTimesOfTheConnection)
{
    const std::string text = AttributesOf(media::eMEDIA_TYPE_AUDIO, [](media::CMediaConnection& c) {
        media::COPUSFormat opus(4, 111);
        opus.SetMaxPlaybackRate(48000);
        opus.SetSpropMaxCaptureRate(16000);
        opus.SetMaxAverageBitrate(24000);
        opus.SetStereo(true);
        opus.SetUseDtx(true);
        c.GetLocalCapabilities().AddFormat(opus);
        c.GetLocalCapabilities().AddFormat(media::COPUSFormat(1, 112));
        auto& audio = static_cast<media::CAudioConnection&>(c);
        audio.SetPacketTime(40);
        // Zero is a real value here and not a sign for "unset": the line a=minptime:0 is still
        // expected.
        audio.SetMinPacketTime(0);
        audio.SetMaxPacketTime(120);
    });
    EXPECT_EQ(text,
              "a=ptime:40\n"
              "a=rtpmap:111 opus/48000/2\n"
              "a=fmtp:111 maxplaybackrate=48000; sprop-maxcapturerate=16000; maxaveragebitrate=24000; stereo=1; "
              "sprop-stereo=0; cbr=0; useinbandfec=0; usedtx=1\n"
              "a=minptime:0\n"
              "a=maxptime:120\n"
              "a=rtpmap:112 opus/48000/2\n"
              "a=fmtp:112 stereo=0; sprop-stereo=0; cbr=0; useinbandfec=0; usedtx=0\n"
              "a=minptime:0\n"
              "a=maxptime:120\n");
}

// Annex B is on by default and then needs no fmtp line, so G729 as 18 has an rtpmap only.
// Switching it off is what produces annexb=no. The expected text starts with an rtpmap, so none of
// these formats brings the ptime line that Opus does.
TEST(SDPFormatParameters, AudioRtpmapsAndG729AnnexB)
{
    EXPECT_EQ(AudioAttributes([](media::CMediaCapabilities& caps) {
                  caps.AddFormat(media::CAudioFormat(101, media::eCODEC_TYPE_TELEPHONE_EVENT, 8000, 0, 0, 1, -1));
                  media::CG729Format g729;
                  caps.AddFormat(g729);
                  // The same object is altered and added again. The test counts on the first entry
                  // keeping number 18 and its annex B setting after these changes.
                  g729.SetAnnexB(false);
                  g729.SetPayloadType(96);
                  caps.AddFormat(g729);
              }),
              "a=rtpmap:101 telephone-event/8000\n"
              "a=rtpmap:18 G729/8000/1\n"
              "a=rtpmap:96 G729/8000/1\n"
              "a=fmtp:96 annexb=no\n");
}

// Each case fills one format with the default number 97 and compares the whole text after the
// m-line, so a parameter that is missing, added or out of order fails the case.
TEST(SDPFormatParameters, H264ParametersInTheirFixedOrder)
{
    struct Case {
        const char* name;
        std::function<void(media::CH264Format&)> setup;
        const char* fmtp;  // "" for no fmtp line
    } const kCases[] = {
        {"defaults", [](media::CH264Format&) {}, ""},
        {"every parameter",
         [](media::CH264Format& f) {
             // Written as six hex digits without a prefix, 64001f, while the limits that follow
             // are written in decimal.
             f.SetProfileLevelId(0x64001f);
             f.SetMaxBr(2000);
             f.SetMaxMbps(108000);
             f.SetMaxFs(3600);
             f.SetMaxDpb(5400);
             f.SetMaxCpb(4000);
             f.SetPacketizationMode(1);
             f.SetLevelAsymmetryAllowed(true);
             // A flag set to false is not the same as a flag never set: this gives
             // parameter-add=0, whereas the defaults case writes nothing at all.
             f.SetParameterAdd(false);
             f.SetRedundantPicCap(true);
             f.SetMaxRcmdNaluSize(1200);
             f.SetSpropParameterSets("Z0IAH5WoFAFuQA==,aM48gA==");
         },
         "a=fmtp:97 profile-level-id=64001f;max-br=2000;max-mbps=108000;max-fs=3600;max-dpb=5400;max-cpb=4000;"
         "packetization-mode=1;level-asymmetry-allowed=1;parameter-add=0;redundant-pic-cap=1;"
         "max-rcmd-nalu-size=1200;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\n"},
        {"a profile without a number",
         [](media::CH264Format& f) {
             // Profile-level-id needs both halves. This case has a level without a profile and the
             // "no level" case has the reverse; in both the parameter is left out and the other
             // one is still written.
             f.SetLevel(media::eH264_LEVEL_3);
             // An explicit mode 0 is written out, unlike the untouched mode of the defaults case.
             f.SetPacketizationMode(0);
         },
         "a=fmtp:97 packetization-mode=0\n"},
        {"no level",
         [](media::CH264Format& f) {
             f.SetProfile(media::eH264_PROFILE_BASELINE);
             f.SetMaxMbps(11880);
         },
         "a=fmtp:97 max-mbps=11880\n"},
    };
    for (const Case& c : kCases) {
        const std::string text = VideoAttributes([&c](media::CMediaCapabilities& caps) {
            media::CH264Format format;
            c.setup(format);
            caps.AddFormat(format);
        });
        // The case name is added to the message because the loop would otherwise not tell which
        // entry failed.
        EXPECT_EQ(text, std::string("a=rtpmap:97 H264/90000\n") + c.fmtp) << c.name;
    }
}

// What is written depends on how the layers are described. A layer id is written alone, without
// the packetization mode that is also set. With neither a layer id nor operation points there is
// no fmtp line. Operation points bring the profile, the mode and the point list.
TEST(SDPFormatParameters, ScalableH264)
{
    media::COperationPointDescriptor low;
    low.m_nLayerId = 1;
    low.m_nTemporalId = 0;
    low.m_nDependencyId = 0;
    low.m_nQualityId = 0;
    low.m_nProfileLevelId = 0x42c01e;
    low.m_nAverageFrameRate = 15;
    low.m_nWidth = 320;
    low.m_nHeight = 180;
    low.m_nAverageBitrate = 150;
    low.m_nMaxBitrate = 200;
    // Starts as a copy of the lower layer, so the dependency and quality ids stay 0 and need not
    // be set again.
    media::COperationPointDescriptor high = low;
    high.m_nLayerId = 2;
    high.m_nTemporalId = 1;
    high.m_nProfileLevelId = 0x42c01f;
    high.m_nAverageFrameRate = 30;
    high.m_nWidth = 640;
    high.m_nHeight = 360;
    high.m_nAverageBitrate = -1;  // not given: its slot stays empty
    high.m_nMaxBitrate = 600;

    struct Case {
        const char* name;
        std::function<void(media::CH264SVCFormat&)> setup;
        const char* fmtp;
    } const kCases[] = {
        {"a layer id alone", [](media::CH264SVCFormat& f) {
             f.SetLayerId(2);
             f.SetPacketizationMode(1);
         },
         "a=fmtp:98 scalable-layer-id=2\n"},
        {"no operation points", [](media::CH264SVCFormat& f) { f.SetPacketizationMode(1); }, ""},
        {"operation points", [&](media::CH264SVCFormat& f) {
             // Each point becomes ten comma-separated slots in the order the fields are set above:
             // four ids, the profile-level-id in hex, frame rate, width, height, average and
             // maximum bitrate. The missing average of the second point gives "360,,600", which
             // keeps the maximum in the tenth slot.
             f.SetProfileLevelId(0x53001f);
             f.SetPacketizationMode(1);
             f.AddOperationPoint(low);
             f.AddOperationPoint(high);
         },
         "a=fmtp:98 profile-level-id=53001f;packetization-mode=1;sprop-operation-point-info="
         "<1,0,0,0,42c01e,15,320,180,150,200>,<2,1,0,0,42c01f,30,640,360,,600>\n"},
    };
    for (const Case& c : kCases) {
        const std::string text = VideoAttributes([&c](media::CMediaCapabilities& caps) {
            media::CH264SVCFormat format;
            c.setup(format);
            caps.AddFormat(format);
        });
        EXPECT_EQ(text, std::string("a=rtpmap:98 H264-SVC/90000\n") + c.fmtp) << c.name;
    }
}

// The order of picture sizes depends on the codec, although one class serves both. H263 goes from
// the largest to the smallest, with CIF before QCIF, and H261 writes QCIF before CIF.
TEST(SDPFormatParameters, H263AndH261)
{
    EXPECT_EQ(VideoAttributes([](media::CMediaCapabilities& caps) {
                  media::CH263Format h263(media::eCODEC_TYPE_H263_1998, 34);
                  // The arguments are given as interval, width, height but written as width,
                  // height, interval: 2, 800, 600 becomes CUSTOM=800,600,2.
                  h263.SetCustom(2, 800, 600);
                  h263.SetCIF16(4);
                  h263.SetCIF4(3);
                  h263.SetCIF(1);
                  h263.SetQCIF(1);
                  h263.SetSQCIF(2);
                  // The flags are combined into one value, so the order F, T, J in the text is the
                  // writer's and cannot come from this expression.
                  h263.SetAnnexFlags(media::CH263Format::kAnnexF | media::CH263Format::kAnnexT |
                                     media::CH263Format::kAnnexJ);
                  h263.SetBPP(256);
                  caps.AddFormat(h263);
                  media::CH263Format h261(media::eCODEC_TYPE_H261, 31);
                  h261.SetQCIF(2);
                  h261.SetCIF(3);
                  // Shows up as D=1 at the end of the H261 parameters.
                  h261.SetStillImage(true);
                  caps.AddFormat(h261);
              }),
              "a=rtpmap:34 H263-1998/90000\n"
              "a=fmtp:34 CUSTOM=800,600,2;CIF16=4;CIF4=3;CIF=1;QCIF=1;SQCIF=2;F=1;T=1;J=1;BPP=256\n"
              "a=rtpmap:31 H261/90000\n"
              "a=fmtp:31 QCIF=2;CIF=3;D=1\n");
}

// The window size and packet limit are set for each algorithm, but only the two Reed-Solomon ones,
// 1 and 3, write them. Number 4 has no name in the text, so the protected payload stands alone.
TEST(SDPFormatParameters, FecByAlgorithm)
{
    const char* const kExpected[] = {
        "a=fmtp:99 protectedPayload=97;NvXorAlgo\n",
        "a=fmtp:99 protectedPayload=97;NvRsAlgo;MaxRsWindowSize=48;MaxRsFecPackets=8\n",
        "a=fmtp:99 protectedPayload=97;QlXorAlgo\n",
        "a=fmtp:99 protectedPayload=97;QlRsAlgo;MaxRsWindowSize=48;MaxRsFecPackets=8\n",
        "a=fmtp:99 protectedPayload=97\n",
    };
    // The algorithm number is also the index into kExpected, so the bound must stay equal to the
    // number of entries there.
    for (int algorithm = 0; algorithm < 5; ++algorithm) {
        const std::string text = VideoAttributes([algorithm](media::CMediaCapabilities& caps) {
            media::CFECFormat fec(99);
            fec.setProtectedPayloadCode(97);
            fec.setFecAlgorithm(algorithm);
            fec.setMaxRSWindowSize(48);
            fec.setMaxRSFecPackets(8);
            caps.AddFormat(fec);
        });
        EXPECT_EQ(text, std::string("a=rtpmap:99 ulpfec/90000\n") + kExpected[algorithm]) << algorithm;
    }
}

// Content and feedback belong to the connection and not to a format, so this test sets them there
// directly. They follow the rtpmap, content first, then the feedback entries in list order.
TEST(SDPFormatParameters, ContentAndFeedbackOfAVideoConnection)
{
    const std::string text = AttributesOf(media::eMEDIA_TYPE_VIDEO, [](media::CMediaConnection& c) {
        auto& video = static_cast<media::CVideoConnection&>(c);
        video.GetLocalCapabilities().AddFormat(media::CH264Format());
        video.SetContent(0);
        // The first field is the payload type as text, and "*" makes an entry apply to all formats
        // of the line.
        video.UpdateRtcpFeedbackList({{"97", media::eRTCP_FB_VALUE_NACK, media::eRTCP_FB_PARAM_PLI},
                                      {"*", media::eRTCP_FB_VALUE_CCM, media::eRTCP_FB_PARAM_TMMBR}});
    });
    EXPECT_EQ(text, "a=rtpmap:97 H264/90000\na=content:source\na=rtcp-fb:97 nack pli\na=rtcp-fb:* ccm tmmbr\n");
}

}  // namespace
}  // namespace vantorkit
