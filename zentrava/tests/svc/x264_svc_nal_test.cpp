// The scalable-video units byte for byte: the NAL unit writer with its header extension, prefix
// bodies, the subset SPS and the scalability information SEI.
#include "qlMedia/svc/x264_svc_nal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SvcTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The unit the writer makes of an RBSP, in Annex B (or length) form.
Bytes Encode(const Bytes& rbsp, int type, int refIdc, bool longStart, int idr, int dependency, int temporal,
             bool annexb = true, int discardable = 0, int output = 1, int priority = 0, int quality = 0)
{
    x264_svc_encoder_t layer{};
    layer.stream.b_annexb = annexb;
    x264_nal_t nal{};
    nal.i_type = type;
    nal.i_ref_idc = refIdc;
    nal.b_long_startcode = longStart ? 1 : 0;
    nal.p_payload = const_cast<uint8_t*>(rbsp.data());
    nal.i_payload = static_cast<int>(rbsp.size());
    Bytes out(x264_scalable_nal_size(rbsp.size()));
    const int written = x264_scalable_nal_encode(&layer, out.data(), &nal, idr, 1, 0, discardable, output, priority,
                                                 dependency, quality, temporal);
    EXPECT_EQ(written, nal.i_payload);
    EXPECT_EQ(nal.p_payload, out.data());
    out.resize(static_cast<std::size_t>(written));
    return out;
}

struct NalCase {
    const char* name;
    int type;
    int refIdc;
    bool longStart;
    int idr;
    int dependency;
    int temporal;
    Bytes expected;
};

void PrintTo(const NalCase& c, std::ostream* os)
{
    *os << c.name;
}

class NalWriter : public testing::TestWithParam<NalCase> {};

TEST_P(NalWriter, WritesTheHeaderAndItsExtension)
{
    const NalCase& c = GetParam();
    EXPECT_EQ(Encode({0xAB}, c.type, c.refIdc, c.longStart, c.idr, c.dependency, c.temporal), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Units, NalWriter,
    testing::Values(NalCase{"SliceOfLayerOneNotIdr", 20, 2, false, 0, 1, 1, {0, 0, 1, 0x54, 0x80, 0x90, 0x27, 0xAB}},
                    NalCase{"IdrSliceOfLayerTwo", 20, 3, false, 1, 2, 0, {0, 0, 1, 0x74, 0xC0, 0xA0, 0x07, 0xAB}},
                    NalCase{"PrefixOfAnIdrPicture", 14, 3, true, 1, 0, 0, {0, 0, 0, 1, 0x6E, 0xC0, 0x80, 0x07, 0xAB}},
                    NalCase{"PrefixOfATopLayerPicture", 14, 0, false, 0, 0, 3, {0, 0, 1, 0x0E, 0x80, 0x80, 0x67, 0xAB}},
                    // Each value is masked to its field: idr_flag 2 is 0, dependency 9 is 1.
                    NalCase{"ValuesMaskedToTheirFields", 20, 2, false, 2, 9, 10, {0, 0, 1, 0x54, 0x80, 0x90, 0x47, 0xAB}},
                    NalCase{"SliceWithoutExtension", 1, 2, true, 1, 2, 3, {0, 0, 0, 1, 0x41, 0xAB}},
                    NalCase{"SubsetSpsWithoutExtension", 15, 3, false, 0, 1, 0, {0, 0, 1, 0x6F, 0xAB}}),
    [](const testing::TestParamInfo<NalCase>& info) { return std::string(info.param.name); });

TEST(NalWriterPayload, PreventsEmulationAndWritesTheLengthWithoutAnnexB)
{
    // 00 00 01 and 00 00 00 in the payload get 03 in front of the third byte; a payload that ends
    // in a zero byte (a cabac_zero_word) gets a final 03.
    EXPECT_EQ(Encode({0, 0, 1, 0, 0, 0, 4, 0, 0}, 1, 2, false, 0, 0, 0),
              (Bytes{0, 0, 1, 0x41, 0, 0, 3, 1, 0, 0, 3, 0, 4, 0, 0, 3}));
    // Two zeros then a byte above 3: nothing to prevent.
    EXPECT_EQ(Encode({0, 0, 4}, 1, 2, false, 0, 0, 0), (Bytes{0, 0, 1, 0x41, 0, 0, 4}));
    EXPECT_EQ(Encode({0xAB, 0xCD}, 20, 2, false, 0, 1, 1, false), (Bytes{0, 0, 0, 6, 0x54, 0x80, 0x90, 0x27, 0xAB, 0xCD}));
}

TEST(NalWriterPayload, OtherTypesComeOutAsX264WritesThem)
{
    // A picture of plain x264, every unit read back to its RBSP and written again.
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", "zerolatency");
    param.i_width = 176;
    param.i_height = 144;
    param.i_log_level = X264_LOG_NONE;
    param.b_cabac = 1;  // CABAC slices: long runs of arbitrary bytes
    x264_t* encoder = x264_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    Quellin::test::CTestFrame* frame = Quellin::test::MakeTestFrame(qlVideo::qlI420, 176, 144, 0, 0);
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (unsigned p = 0; p < 3; ++p) {
        in.img.plane[p] = frame->getPlane(p);
        in.img.i_stride[p] = static_cast<int>(frame->getPlanePitch(p));
    }
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_GT(x264_encoder_encode(encoder, &nals, &count, &in, &out), 0);
    ASSERT_GE(count, 3);
    for (int i = 0; i < count; ++i) {
        const int start = nals[i].b_long_startcode ? 4 : 3;
        const Bytes x264(nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        Bytes rbsp;
        svc::Unescape(x264.data() + start + 1, x264.size() - static_cast<std::size_t>(start) - 1, rbsp);
        EXPECT_EQ(Encode(rbsp, nals[i].i_type, nals[i].i_ref_idc, nals[i].b_long_startcode != 0, 0, 0, 0), x264)
            << "unit " << i << " of type " << nals[i].i_type;
    }
    frame->Release();
    x264_encoder_close(encoder);
}

TEST(PrefixBody, IsOneByteByTheReferenceOfThePicture)
{
    for (const auto& [refIdc, body] : {std::pair{0, 0x80}, std::pair{2, 0x20}, std::pair{3, 0x20}}) {
        x264_svc_encoder_t layer{};
        layer.i_nal_ref_idc = refIdc;
        Bytes rbsp;
        svc::BitWriter writer(rbsp);
        x264_prefix_write(&layer, writer);
        EXPECT_EQ(rbsp, (Bytes{static_cast<uint8_t>(body)})) << refIdc;
    }
}

// A baseline SPS of 176x144 with frame cropping and a VUI with timing.
svc::Sps BaselineSps()
{
    svc::Sps sps;
    sps.profile_idc = 66;
    sps.constraint_flags = 0xC0;  // constraint_set0 and set1
    sps.level_idc = 11;
    sps.id = 1;
    sps.log2_max_frame_num_minus4 = 0;
    sps.pic_order_cnt_type = 2;
    sps.max_num_ref_frames = 2;
    sps.pic_width_in_mbs_minus1 = 10;
    sps.pic_height_in_map_units_minus1 = 8;
    sps.direct_8x8_inference = true;
    sps.frame_cropping = true;
    sps.crop_bottom = 2;
    sps.vui_parameters_present = true;
    sps.vui.timing_info_present = true;
    sps.vui.num_units_in_tick = 1;
    sps.vui.time_scale = 60;
    return sps;
}

TEST(SubsetSps, CopiesTheSpsAndEndsWithTheExtension)
{
    for (const uint32_t profile : {66u, 100u}) {
        svc::Sps sps = BaselineSps();
        sps.profile_idc = profile;
        sps.constraint_flags = 0xFF;  // set4, set5 and the reserved bits do not reach the subset SPS
        if (profile == 100) {
            sps.seq_scaling_matrix_present = true;  // never carried into the subset SPS
            sps.scaling_lists = {0x00};
            sps.scaling_list_bits = 8;
        }
        Bytes subset;
        svc::BitWriter writer(subset);
        x264_subset_sps_write(writer, sps);

        // What must come before the extension: the SPS data with the subset's profile.
        svc::Sps expected = sps;
        expected.constraint_flags = 0xF0;
        expected.seq_scaling_matrix_present = false;
        Bytes head;
        svc::BitWriter headWriter(head);
        svc::WriteSpsData(headWriter, expected, true);
        const std::size_t headBits = headWriter.position();
        ASSERT_GE(subset.size() * 8, headBits + 11);
        EXPECT_EQ(subset[0], profile == 66 ? 83 : 86);
        EXPECT_EQ(subset[1], 0xF0);

        svc::BitReader reader(subset.data(), subset.size());
        reader.u(static_cast<unsigned>(headBits % 32));
        for (std::size_t i = 0; i < headBits / 32; ++i) {
            reader.u(32);
        }
        // 4:2:0: the ten bits 0 00 0 00 0 1 0 0, the stop bit, zeros to the boundary.
        EXPECT_EQ(reader.u(10), 0x004u) << profile;
        EXPECT_EQ(reader.u(1), 1u);
        EXPECT_EQ(reader.bitsLeft(), (8 - (headBits + 11) % 8) % 8);
        EXPECT_EQ(reader.u(static_cast<unsigned>(reader.bitsLeft())), 0u);

        // Read back, it is the SPS with chroma format and bit depths present.
        svc::Sps read;
        ASSERT_TRUE(svc::ReadSps(subset.data(), subset.size(), read));
        EXPECT_EQ(read.chroma_format_idc, 1u);
        EXPECT_FALSE(read.seq_scaling_matrix_present);
        EXPECT_EQ(read.pic_width_in_mbs_minus1, 10u);
        EXPECT_EQ(read.crop_bottom, 2u);
        EXPECT_EQ(read.vui.time_scale, 60u);
    }
}

struct RateCase {
    uint32_t bitsPerSecond;
    uint32_t code;
};

TEST(ScalabilitySei, RateCodes)
{
    const RateCase cases[] = {
        {256000, 2560},               // 512 kbit/s over two temporal layers
        {2000000, 0x4000 | 2000},     // 2 Mbit/s: 20000 hundreds do not fit, 2000 thousands do
        {0, 0},
        {1638349, 16383},             // the largest rate of the first step
        {1638350, 0x4000 | 1638},
        {1638349999u, 0xC000 | 16383},
        {4294967295u, 0xFFFF},  // 42950 hundred thousands do not fit either
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(x264_svc_rate_code(c.bitsPerSecond), c.code) << c.bitsPerSecond;
    }
}

// The fields of each layer of a scalability information SEI message.
struct SeiLayer {
    uint32_t dependency;
    uint32_t temporal;
    uint32_t bitrateCode;
    uint32_t frameRate;
    uint32_t widthMbsMinus1;
    uint32_t heightMbsMinus1;
};

std::vector<SeiLayer> ReadScalabilitySei(const Bytes& sei)
{
    std::vector<SeiLayer> layers;
    svc::BitReader r(sei.data(), sei.size());
    EXPECT_EQ(r.u(8), 24u);  // payloadType
    const uint32_t size = r.u(8);
    EXPECT_EQ(sei.size(), 2 + size + 1);  // and rbsp_trailing_bits
    EXPECT_EQ(r.u(3), 0u);
    const uint32_t count = r.ue() + 1;
    for (uint32_t i = 0; i < count; ++i) {
        SeiLayer layer{};
        EXPECT_EQ(r.ue(), i);     // layer_id
        EXPECT_EQ(r.u(6), 0u);    // priority_id
        EXPECT_EQ(r.u(1), 0u);    // discardable_flag
        layer.dependency = r.u(3);
        EXPECT_EQ(r.u(4), 0u);    // quality_id
        layer.temporal = r.u(3);
        EXPECT_EQ(r.u(13), 0x1C0u);  // flags: bitrate, frame rate and frame size info only
        layer.bitrateCode = r.u(16);
        EXPECT_EQ(r.u(16), layer.bitrateCode);
        EXPECT_EQ(r.u(16), layer.bitrateCode);
        EXPECT_EQ(r.u(16), 100u);  // max_bitrate_calc_window
        EXPECT_EQ(r.u(2), 1u);     // constant_frm_rate_idc
        layer.frameRate = r.u(16);
        layer.widthMbsMinus1 = r.ue();
        layer.heightMbsMinus1 = r.ue();
        EXPECT_EQ(r.ue(), 0u);
        EXPECT_EQ(r.ue(), 0u);
        layers.push_back(layer);
    }
    EXPECT_FALSE(r.overrun());
    return layers;
}

class ScalabilityInfo : public svctest::SvcEncoderTest {
protected:
    std::vector<SeiLayer> Sei(int temporalLayers, const std::vector<svctest::Layer>& layers, int fpsNum = 30,
                              int fpsDen = 1)
    {
        x264_svc_param_t param = Parameters(layers);
        param.i_temporal_layers = temporalLayers;
        param.param.i_fps_num = fpsNum;
        param.param.i_fps_den = fpsDen;
        m_handle = x264_encoder_spatial_open(&param);
        EXPECT_NE(m_handle, nullptr);
        if (m_handle == nullptr) {
            return {};
        }
        Bytes sei;
        svc::BitWriter writer(sei);
        x264_sei_scalability_information_write(m_handle, writer);
        x264_encoder_spatial_close(m_handle);
        m_handle = nullptr;
        return ReadScalabilitySei(sei);
    }
};

TEST_F(ScalabilityInfo, FourTemporalLayersHalveTheFrameRateDownwards)
{
    const std::vector<SeiLayer> layers = Sei(4, {{176, 144, 512}});
    ASSERT_EQ(layers.size(), 4u);
    const uint32_t rates[] = {256 * 30 / 8, 256 * 30 / 4, 256 * 30 / 2, 256 * 30};
    for (uint32_t t = 0; t < 4; ++t) {
        EXPECT_EQ(layers[t].temporal, t);
        EXPECT_EQ(layers[t].dependency, 0u);
        EXPECT_EQ(layers[t].frameRate, rates[t]) << t;
        EXPECT_EQ(layers[t].bitrateCode, 1280u) << t;  // 512 kbit/s over four layers
        EXPECT_EQ(layers[t].widthMbsMinus1, 10u);
        EXPECT_EQ(layers[t].heightMbsMinus1, 8u);
    }
}

TEST_F(ScalabilityInfo, ThreeTemporalLayersShareFrameRateAndBitrate)
{
    const std::vector<SeiLayer> layers = Sei(3, {{176, 144, 600}}, 30000, 1001);
    ASSERT_EQ(layers.size(), 3u);
    for (const SeiLayer& layer : layers) {
        EXPECT_EQ(layer.frameRate, static_cast<uint32_t>(256.0f * (30000.0f / 1001.0f / 3.0f)));
        EXPECT_EQ(layer.bitrateCode, 2000u);
    }
}

TEST_F(ScalabilityInfo, SpatialLayersTakeTheirOwnSettingsInsideEachTemporalLayer)
{
    // Zero temporal layers count as one; a width of 1 to 16 pixels is one macroblock.
    const std::vector<SeiLayer> layers = Sei(0, {{16, 16, 100}, {640, 360, 600}});
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].dependency, 0u);
    EXPECT_EQ(layers[0].widthMbsMinus1, 0u);
    EXPECT_EQ(layers[0].bitrateCode, 1000u);
    EXPECT_EQ(layers[1].dependency, 1u);
    EXPECT_EQ(layers[1].widthMbsMinus1, 39u);
    EXPECT_EQ(layers[1].heightMbsMinus1, 22u);
    EXPECT_EQ(layers[1].bitrateCode, 6000u);
    const std::vector<SeiLayer> two = Sei(2, {{160, 96, 100}, {320, 192, 300}});
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[2].temporal, 1u);
    EXPECT_EQ(two[2].dependency, 0u);
    EXPECT_EQ(two[3].dependency, 1u);
    EXPECT_EQ(two[3].bitrateCode, 1500u);  // 300 kbit/s over two temporal layers
}

}  // namespace
