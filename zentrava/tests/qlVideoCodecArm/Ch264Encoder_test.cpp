// The H.264 driver: settings as x264 reads them back, picture formats, and the packets of
// pictures whose NAL units outgrow a packet.
#include "qlMedia/qlVideoCodecArm/src/Ch264Encoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "OutsidePrograms.h"
#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {
namespace {

using namespace qlVideo;
using test::CollectedPacket;
using test::CPacketCollector;
using test::MakeTestFrame;

constexpr qlH26xPayloadTypes kPayloadType = static_cast<qlH26xPayloadTypes>(96);

// A synchronous encoder with a packet collector and direct access to its driver.
class H264Driver : public testing::Test {
protected:
    void SetUp() override { Make(kPayloadType, nullptr); }
    void TearDown() override
    {
        m_encoder->Release();
        m_collector->Release();
    }

    void Make(qlH26xPayloadTypes payloadType, const qlSvcLayers* layers)
    {
        if (m_encoder != nullptr) {
            m_encoder->Release();
        }
        m_encoder = CQuelVideoEncoder::createInstance(layers != nullptr ? qlH264SVC : qlH264, payloadType, true, layers);
        ASSERT_NE(m_encoder, nullptr);
        m_encoder->setDestination(m_collector);
    }
    Ch264Encoder& Driver() { return *static_cast<Ch264Encoder*>(static_cast<CQuelVideoEncoder*>(m_encoder)->getDriver()); }

    // x264's parameters of the open engine's layer 0.
    x264_param_t EngineParameters()
    {
        qlAutoLock lock(Driver().getEngineLock());
        x264_param_t parameters{};
        x264_svc_encoder_t* engine = Driver().getEngine();
        if (engine != nullptr) {
            x264_encoder_parameters(engine->h, &parameters);
        }
        return parameters;
    }

    qlStatus Compress(qlVideoFormat format, unsigned width, unsigned height, unsigned index, bool key = false)
    {
        test::CTestFrame* frame = MakeTestFrame(format, width, height, index, index * 3000);
        const qlStatus result = Driver().compressFrame(frame, key);
        frame->Release();
        return result;
    }

    qlH26xEncoder* m_encoder = nullptr;
    CPacketCollector* m_collector = new CPacketCollector;
};

struct MappingCase {
    const char* name;
    unsigned width;
    unsigned height;
    ql264Profile profile;
    unsigned quality;
    std::size_t packetSize;
    std::size_t startBytes;
    std::size_t endBytes;
    unsigned bitrate;
    unsigned fps;
    int subpelRefine;  // tells the preset: ultrafast 0, superfast 1, veryfast 2
    int sliceMaxSize;
    int kbps;
    int vbvBuffer;
    int qpMax;
    int cabac;
};

void PrintTo(const MappingCase& mapping, std::ostream* out)
{
    *out << mapping.name;
}

class ParameterMapping : public H264Driver, public testing::WithParamInterface<MappingCase> {};

TEST_P(ParameterMapping, ReadsBackFromX264)
{
    const MappingCase& c = GetParam();
    ASSERT_EQ(m_encoder->setSize(c.width, c.height), QL_OK);
    ASSERT_EQ(m_encoder->setProfile(c.profile), QL_OK);
    ASSERT_EQ(m_encoder->setQuality(c.quality), QL_OK);
    ASSERT_EQ(m_encoder->setPacketSize(c.packetSize), QL_OK);
    ASSERT_EQ(m_encoder->setSBytes(c.startBytes), QL_OK);
    ASSERT_EQ(m_encoder->setEBytes(c.endBytes), QL_OK);
    ASSERT_EQ(m_encoder->setBitrate(c.bitrate), QL_OK);
    ASSERT_EQ(m_encoder->setFramerate(c.fps), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);

    const x264_param_t p = EngineParameters();
    EXPECT_EQ(p.i_width, static_cast<int>(c.width));
    EXPECT_EQ(p.i_height, static_cast<int>(c.height));
    EXPECT_EQ(p.analyse.i_subpel_refine, c.subpelRefine);
    // "film,zerolatency": film's deblocking offsets, no lookahead, no B pictures, no VFR timing.
    EXPECT_EQ(p.i_deblocking_filter_alphac0, -1);
    EXPECT_EQ(p.i_deblocking_filter_beta, -1);
    EXPECT_EQ(p.i_sync_lookahead, 0);
    EXPECT_EQ(p.i_bframe, 0);
    EXPECT_EQ(p.b_vfr_input, 0);
    EXPECT_EQ(p.b_cabac, c.cabac);
    EXPECT_EQ(p.i_threads, 1);
    EXPECT_EQ(p.i_log_level, X264_LOG_ERROR);
    EXPECT_EQ(p.i_keyint_max, X264_KEYINT_MAX_INFINITE);
    EXPECT_EQ(p.i_slice_max_size, c.sliceMaxSize);
    EXPECT_EQ(p.i_fps_num, c.fps);
    EXPECT_EQ(p.i_fps_den, 1u);
    EXPECT_EQ(p.i_timebase_num, 1u);
    EXPECT_EQ(p.i_timebase_den, c.fps);
    EXPECT_EQ(p.rc.i_rc_method, X264_RC_ABR);
    EXPECT_EQ(p.rc.i_lookahead, 0);
    EXPECT_EQ(p.rc.i_bitrate, c.kbps);
    EXPECT_EQ(p.rc.i_vbv_max_bitrate, c.kbps);
    EXPECT_EQ(p.rc.i_vbv_buffer_size, c.vbvBuffer);
    EXPECT_EQ(p.rc.i_qp_max, c.qpMax);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterMapping,
    testing::Values(MappingCase{"defaults_cif_veryfast", 352, 288, ql264Baseline, 0, 1512, 12, 0, 384000, 30, 2, 1500, 384, 38, 51, 0},
                    MappingCase{"hd_ultrafast", 1280, 720, ql264Baseline, 0, 1512, 12, 0, 384000, 30, 0, 1500, 384, 38, 51, 0},
                    MappingCase{"vga_superfast_high_best_quality", 640, 480, ql264High, 100, 1512, 12, 0, 384000, 30, 1, 1500, 384, 38, 41, 1},
                    MappingCase{"qvga_veryfast_reserves_rate", 320, 240, ql264Baseline, 55, 1000, 16, 4, 1000000, 25, 2, 980, 1000, 120, 46, 0}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

TEST_F(H264Driver, FourTemporalLayersBufferEightPicturesWithTwoReferences)
{
    qlSvcLayers layers{};
    layers.numTemporalLayers = 4;
    Make(kPayloadType, &layers);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    const x264_svc_param_t& engine = Driver().getEngineParameters();
    EXPECT_EQ(engine.i_temporal_layers, 4);
    EXPECT_EQ(engine.i_spatial_layers, 1);
    EXPECT_EQ(engine.param.i_frame_reference, 2);
    const x264_param_t p = EngineParameters();
    EXPECT_EQ(p.rc.i_vbv_buffer_size, 102);  // 384 * 8 / 30
    EXPECT_EQ(p.i_scenecut_threshold, 0);
    EXPECT_EQ(p.analyse.i_weighted_pred, 0);
    // x264 itself searches one reference and keeps the pattern's eight pictures; the stream's
    // SPS says two reference frames (the scalable-video tests read it).
    EXPECT_EQ(p.i_frame_reference, 1);
    EXPECT_EQ(p.i_dpb_size, 8);
}

TEST_F(H264Driver, BitrateChangesInPlaceSizeChangeReopens)
{
    ASSERT_EQ(m_encoder->start(), QL_OK);
    test::CTestFrame* frame = MakeTestFrame(qlI420, 352, 288, 0, 0);
    m_encoder->encodeFrame(frame);  // the key frame that start asked for
    frame->Release();
    const std::size_t first = m_collector->count();

    ASSERT_EQ(m_encoder->setBitrate(500000), QL_OK);
    frame = MakeTestFrame(qlI420, 352, 288, 1, 3000);
    m_encoder->encodeFrame(frame);  // the update is taken at the encoding step
    frame->Release();
    EXPECT_EQ(EngineParameters().rc.i_bitrate, 500);
    const std::vector<CollectedPacket> afterRate = m_collector->packets();
    for (std::size_t i = first; i < afterRate.size(); ++i) {
        EXPECT_NE(afterRate[i].bytes[12] & 0x1F, 7) << "no new parameter sets in place";
    }

    ASSERT_EQ(m_encoder->setSize(320, 240), QL_OK);
    frame = MakeTestFrame(qlI420, 320, 240, 2, 6000);
    m_encoder->encodeFrame(frame);
    frame->Release();
    EXPECT_EQ(EngineParameters().i_width, 320);
    const std::vector<CollectedPacket> afterSize = m_collector->packets();
    ASSERT_GT(afterSize.size(), afterRate.size());
    EXPECT_EQ(afterSize[afterRate.size()].bytes[12] & 0x1F, 7) << "a re-opened engine starts a new stream";
}

struct FormatCase {
    const char* name;
    qlVideoFormat format;
    qlStatus result;
};

void PrintTo(const FormatCase& format, std::ostream* out)
{
    *out << format.name;
}

class PictureFormats : public H264Driver, public testing::WithParamInterface<FormatCase> {};

TEST_P(PictureFormats, AreEncodedOrRefused)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    ASSERT_EQ(m_encoder->start(), QL_OK);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(Compress(GetParam().format, 352, 288, i, i == 0), GetParam().result);
    }
    if (GetParam().result != QL_OK) {
        EXPECT_EQ(m_collector->count(), 0u);
        return;
    }
    const test::DecodeResult decoded = test::DecodeWithFfmpeg(test::AnnexBFromRtp(m_collector->packets()));
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureFormats,
                         testing::Values(FormatCase{"i420", qlI420, QL_OK}, FormatCase{"yv12", qlYV12, QL_OK},
                                         FormatCase{"nv12", qlNV12, QL_OK}, FormatCase{"nv21", qlNV21, QL_OK},
                                         FormatCase{"uyvy", qlUYVY, QL_OK},
                                         FormatCase{"yuy2", qlYUY2, QL_ERR_NOT_SUPPORTED},
                                         FormatCase{"rgb24", qlRGB24, QL_ERR_NOT_SUPPORTED},
                                         FormatCase{"rgb32", qlRGB32, QL_ERR_NOT_SUPPORTED}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(H264Driver, RefusesPicturesItCannotEncode)
{
    EXPECT_EQ(Compress(qlI420, 352, 288, 0), QL_ERR_NOT_SUPPORTED);  // engine not open
    ASSERT_EQ(m_encoder->start(), QL_OK);
    EXPECT_EQ(Compress(qlI420, 350, 288, 0), QL_ERR_BAD_PARAM);
    EXPECT_EQ(Compress(qlI420, 352, 286, 0), QL_ERR_BAD_PARAM);
    EXPECT_EQ(Driver().compressFrame(nullptr, false), QL_ERR_NO_RESOURCES);
    // Planes that claim the size but lack rows or a chroma plane.
    test::CTestFrame* frame = MakeTestFrame(qlI420, 352, 288, 0, 0);
    frame->plane(2).height = 100;
    EXPECT_EQ(Driver().compressFrame(frame, false), QL_ERR_BAD_PARAM);
    frame->Release();
    EXPECT_EQ(m_collector->count(), 0u);
    // A larger picture is coded from its top left corner.
    EXPECT_EQ(Compress(qlI420, 400, 300, 0), QL_OK);
    EXPECT_GT(m_collector->count(), 0u);
}

TEST_F(H264Driver, ForcedKeyFrameMarksEveryPacket)
{
    ASSERT_EQ(m_encoder->start(), QL_OK);
    ASSERT_EQ(Compress(qlI420, 352, 288, 0), QL_OK);
    std::size_t before = m_collector->count();
    ASSERT_EQ(Compress(qlI420, 352, 288, 1), QL_OK);
    std::vector<CollectedPacket> packets = m_collector->packets();
    for (std::size_t i = before; i < packets.size(); ++i) {
        EXPECT_FALSE(packets[i].keyFrame);
    }
    before = packets.size();
    ASSERT_EQ(Compress(qlI420, 352, 288, 2, true), QL_OK);
    packets = m_collector->packets();
    bool idr = false;
    for (std::size_t i = before; i < packets.size(); ++i) {
        EXPECT_TRUE(packets[i].keyFrame);
        idr = idr || (packets[i].bytes[12] & 0x1F) == 5;
    }
    EXPECT_TRUE(idr);
}

TEST_F(H264Driver, UyvyBecomesNv12WithChromaOfTwoRows)
{
    // 4 x 2 pixels: U Y0 V Y1 per pair.
    std::vector<test::CTestFrame::Plane> planes{{{10, 1, 20, 2, 30, 3, 40, 4,  //
                                                  50, 5, 60, 6, 71, 7, 80, 8},
                                                 4, 2, 8}};
    auto* frame = new test::CTestFrame(qlUYVY, std::move(planes), 1234);
    TRef<IVideoFrame> picture(frame);
    frame->Release();
    ASSERT_EQ(Driver().convertFrameFromUYVYtoNV12(picture), QL_OK);
    IVideoFrame* nv12 = picture.get();
    ASSERT_NE(nv12, frame);
    EXPECT_EQ(nv12->getFormat(), qlNV12);
    EXPECT_EQ(nv12->getTimestamp(), 1234u);
    const unsigned char* luma = nv12->getPlane(0);
    const unsigned pitch = nv12->getPlanePitch(0);
    EXPECT_EQ((std::vector<int>{luma[0], luma[1], luma[2], luma[3], luma[pitch], luma[pitch + 3]}),
              (std::vector<int>{1, 2, 3, 4, 5, 8}));
    const unsigned char* chroma = nv12->getPlane(1);
    EXPECT_EQ((std::vector<int>{chroma[0], chroma[1], chroma[2], chroma[3]}), (std::vector<int>{30, 40, 51, 60}));
}

// Noise defeats prediction, so single macroblocks outgrow a small packet.
test::CTestFrame* NoiseFrame(unsigned index)
{
    test::CTestFrame* frame = MakeTestFrame(qlI420, 352, 288, index, index * 3000);
    std::uint32_t state = 12345 + index;
    for (unsigned p = 0; p < 3; ++p) {
        for (unsigned char& byte : frame->plane(p).bytes) {
            state = state * 1103515245 + 12345;
            byte = static_cast<unsigned char>(state >> 16);
        }
    }
    return frame;
}

TEST_F(H264Driver, NalUnitsLargerThanAPacketTravelInFragments)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    constexpr std::size_t kPacketSize = 200;
    ASSERT_EQ(m_encoder->setPacketSize(kPacketSize), QL_OK);
    ASSERT_EQ(m_encoder->setBitrate(20000000), QL_OK);
    ASSERT_EQ(m_encoder->setQuality(100), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    for (unsigned i = 0; i < 3; ++i) {
        test::CTestFrame* frame = NoiseFrame(i);
        ASSERT_EQ(Driver().compressFrame(frame, i == 0), QL_OK);
        frame->Release();
    }
    const std::vector<CollectedPacket> packets = m_collector->packets();
    std::size_t fragments = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_LE(packets[i].bytes.size(), kPacketSize);
        fragments += (packets[i].bytes[12] & 0x1F) == 28 ? 1 : 0;
        if (i > 0) {
            EXPECT_EQ(test::RtpSequence(packets[i]), static_cast<std::uint16_t>(test::RtpSequence(packets[i - 1]) + 1));
        }
    }
    EXPECT_GT(fragments, 0u);
    const test::DecodeResult decoded = test::DecodeWithFfmpeg(test::AnnexBFromRtp(packets));
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, 3);
}

TEST_F(H264Driver, WithoutPayloadTypeTheKeyFlagFollowsTheIdrPicture)
{
    Make(qlNoPayload, nullptr);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    ASSERT_EQ(Compress(qlI420, 352, 288, 0), QL_OK);  // the engine starts with an IDR picture
    ASSERT_EQ(Compress(qlI420, 352, 288, 1), QL_OK);
    ASSERT_EQ(Compress(qlI420, 352, 288, 2, true), QL_OK);
    const std::vector<CollectedPacket> buffers = m_collector->packets();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_TRUE(buffers[0].keyFrame);
    EXPECT_FALSE(buffers[1].keyFrame);
    EXPECT_TRUE(buffers[2].keyFrame);
}

TEST_F(H264Driver, ResetReopensWithTheSameParameters)
{
    ASSERT_EQ(m_encoder->setSize(320, 240), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    ASSERT_EQ(Driver().Reset(), QL_OK);
    EXPECT_TRUE(Driver().isInitialized());
    EXPECT_EQ(EngineParameters().i_width, 320);
    UMC::H264EncoderParams info;
    ASSERT_EQ(Driver().GetInfo(&info), QL_OK);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    EXPECT_EQ(info.bitrate, 384000u);
    EXPECT_EQ(Driver().GetInfo(nullptr), QL_ERR_FAILED);
    EXPECT_EQ(Driver().GetFrame(nullptr, nullptr), QL_ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace Quellin
