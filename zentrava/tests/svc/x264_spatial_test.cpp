// The spatial layer encoder on stock x264: one layer passes straight through, two and three
// layers code reduced copies, and the messages go through x264's log.
#include "qlMedia/svc/x264_spatial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "OutsidePrograms.h"
#include "SvcTestSupport.h"
#include "support/EncoderTestSupport.h"

namespace {

using SpatialEncoder = svctest::SvcEncoderTest;

// The seq_parameter_set_id of an SPS NAL unit (after the start code): the first ue(v) after
// profile, constraint flags and level.
int SpsId(const x264_nal_t& nal)
{
    // Four bytes are skipped after the start code: the NAL header, profile, constraint flags and
    // level. The payload is read as it stands, with emulation prevention bytes left in; the ids 0
    // and 1 expected here have codes that fit in the first byte read.
    const int startCode = nal.b_long_startcode ? 4 : 3;
    const uint8_t* bits = nal.p_payload + startCode + 4;
    int zeros = 0;
    int position = 0;
    // Bits come out most significant first, as H.264 writes them: position 0 is bit 7 of the first
    // byte and position 8 is bit 7 of the second.
    auto bit = [&] { const int value = (bits[position / 8] >> (7 - position % 8)) & 1; ++position; return value; };
    while (bit() == 0) {
        ++zeros;
    }
    // The leading 1 has already been consumed by the loop above, so value starts at 1 and takes as
    // many further bits as there were zeros. The bits 010 give one zero, then 1 * 2 + 0 = 2, and
    // the id 1; a single 1 bit gives 0.
    int value = 1;
    for (int i = 0; i < zeros; ++i) {
        value = value * 2 + bit();
    }
    return value - 1;
}

// The NAL unit types of the list.
std::vector<int> Types(const x264_nal_t* nals, int count)
{
    std::vector<int> types;
    for (int i = 0; i < count; ++i) {
        // The order is kept, so an index into the types is also an index into the units; the tests
        // below use the two interchangeably.
        types.push_back(nals[i].i_type);
    }
    return types;
}

// IDR slices of the base layer (type 5) and of enhancement layers (type 20 with idr_flag).
std::pair<int, int> IdrSlices(const x264_nal_t* nals, int count)
{
    std::pair<int, int> idr{0, 0};
    for (int i = 0; i < count; ++i) {
        // The start code is three or four bytes long unit by unit, so the header has to be located
        // for each one. header[0] is the ordinary NAL header byte and, for type 20, header[1] is
        // the first byte of its extension.
        const uint8_t* header = nals[i].p_payload + (nals[i].b_long_startcode ? 4 : 3);
        idr.first += nals[i].i_type == NAL_SLICE_IDR ? 1 : 0;
        // The conjunction binds tighter than the conditional, and the extension byte is looked at
        // only for type 20. 0xC0 has the idr_flag bit 0x40 set and counts, 0x80 does not.
        idr.second += nals[i].i_type == 20 && (header[1] & 0x40) != 0 ? 1 : 0;
    }
    return idr;
}

// The dimensions line of ffmpeg's framemd5 for the NAL units, or the error.
std::string DecodedSize(const x264_nal_t* nals, int count)
{
    std::vector<unsigned char> stream;
    for (int i = 0; i < count; ++i) {
        // Each payload carries its own start code, so laying them end to end makes a valid Annex B
        // stream.
        stream.insert(stream.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    const Quellin::test::DecodeResult decoded = Quellin::test::DecodeWithFfmpeg(stream);
    const std::size_t line = decoded.md5s.find("#dimensions 0: ");
    // If there are no errors but the line is missing too, the result is an empty string, which
    // still differs from any size a test expects.
    if (!decoded.errors.empty() || line == std::string::npos) {
        return decoded.errors;
    }
    // The searched text is 15 characters long, so the size begins at line + 15 and runs to the
    // line break. For "#dimensions 0: 352x288" the break is at line + 22, which leaves 7
    // characters.
    return decoded.md5s.substr(line + 15, decoded.md5s.find('\n', line) - line - 15);
}

TEST_F(SpatialEncoder, OneLayerIsAPlainX264Encoder)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    x264_svc_param_t param = Parameters({{352, 288, 400}});
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    // With a single layer there is nothing to merge and nothing to reduce, so neither a further
    // encoder, nor a collection array, nor a picture buffer is set up.
    EXPECT_EQ(m_handle->slave[0], nullptr);
    EXPECT_EQ(m_handle->nal_collect, nullptr);
    EXPECT_EQ(m_handle->downscaled.plane[0], nullptr);
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = Encode(352, 288, 0, false, &nals, &count);
    ASSERT_GT(size, 0);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        total += nals[i].i_payload;
    }
    // The encoder returns the size in bytes of the whole picture, which has to match the sum over
    // its units.
    EXPECT_EQ(total, size);
    EXPECT_EQ(m_outputType, X264_TYPE_IDR);
    EXPECT_EQ(DecodedSize(nals, count), "352x288");
    // The number in front of a logged line is x264's log level: 2 is information, 1 a warning and
    // 0 an error.
    const std::string opened = "2 enc 0 with layer config: res=352x288 bitrate=400Kbps cabac=0 (i_cqm_preset=0)\n";
    EXPECT_NE(std::find(m_log.begin(), m_log.end(), opened), m_log.end());
}

TEST_F(SpatialEncoder, LayerCountOutOfRangeDoesNotOpen)
{
    x264_svc_param_t param = Parameters({{352, 288, 400}});
    param.i_spatial_layers = 4;
    // The refusal is printed to stderr in x264's own format, not collected in m_log like the
    // messages of an opened encoder.
    testing::internal::CaptureStderr();
    EXPECT_EQ(x264_encoder_spatial_open(&param), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x264 [error]: Error: spatial layers 4 exceed max value 3\n");
    // Zero layers are refused as well, but silently: the message belongs to counts above the
    // maximum.
    param.i_spatial_layers = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(x264_encoder_spatial_open(&param), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SpatialEncoder, FailedLayerReleasesTheOthers)
{
    // Layer 0 is valid, so the failure can come only from layer 1, and the caller still gets null,
    // not a handle with one working layer.
    x264_svc_param_t param = Parameters({{320, 180, 200}, {640, 360, 600}});
    param.spatial_layer[1].i_width = 641;  // x264 refuses odd widths for 4:2:0
    testing::internal::CaptureStderr();
    EXPECT_EQ(x264_encoder_spatial_open(&param), nullptr);
    const std::string errors = testing::internal::GetCapturedStderr();
    // A search and not a comparison, because the message goes on after the size and x264 may print
    // its own reason as well.
    EXPECT_NE(errors.find("x264 [error]: x264_encoder_open failed. params = 641x360 "), std::string::npos) << errors;
}

TEST_F(SpatialEncoder, TwoLayersGiveLayerZerosUnitsFirst)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    x264_svc_param_t param = Parameters({{320, 180, 200}, {640, 360, 600}});
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    // The handle itself is layer 0, and slave[n] is layer n + 1. Two layers therefore fill
    // slave[0] and leave slave[1] null.
    ASSERT_NE(m_handle->slave[0], nullptr);
    EXPECT_EQ(m_handle->slave[1], nullptr);
    EXPECT_EQ(m_handle->i_nal_capacity, 30);
    // 320 is already a multiple of 64 and stays as it is.
    EXPECT_EQ(m_handle->downscaled.i_stride[0], 320);
    EXPECT_EQ(m_handle->downscaled.i_stride[1], 192);  // 160 rounded up to 64
    // The top layer codes the caller's picture directly and needs no reduced copy.
    EXPECT_EQ(m_handle->slave[0]->downscaled.plane[0], nullptr);

    x264_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_GT(Encode(640, 360, 0, false, &nals, &count), 0);
    // With several layers the units are handed out through the handle's own array, which holds
    // those of both layers in order.
    EXPECT_EQ(nals, m_handle->nal_collect);
    // Layer 0: SEI, SPS 0, PPS, then prefix and IDR slice; layer 1: subset SPS 1, PPS, type-20 slices.
    std::vector<int> spsIds;
    int secondLayer = -1;
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == 15) {
            spsIds.push_back(SpsId(nals[i]));
            // The first subset SPS marks where layer 1 begins; the later checks cut the list at
            // this index.
            if (nals[i].i_type == 15 && secondLayer < 0) {
                secondLayer = i;
            }
        }
    }
    EXPECT_EQ(spsIds, (std::vector<int>{0, 1}));
    // Index 0 would mean that layer 0 wrote nothing, and -1 that layer 1 is absent. Stopping here
    // also keeps the iterator arithmetic below within the list.
    ASSERT_GT(secondLayer, 0);
    const std::vector<int> types = Types(nals, count);
    EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 5), (std::vector<int>{6, 7, 8, 14, 5}));
    EXPECT_EQ(std::vector<int>(types.begin() + secondLayer, types.begin() + secondLayer + 3),
              (std::vector<int>{15, 8, 20}));
    // Together with the next check this proves a clean split: no enhancement slice before the
    // boundary and no base layer IDR slice after it.
    EXPECT_EQ(std::count(types.begin(), types.begin() + secondLayer, 20), 0);
    EXPECT_EQ(std::count(types.begin() + secondLayer, types.end(), 5), 0);
    // The base layer decodes by itself (other decoders skip types 14, 15 and 20).
    EXPECT_EQ(DecodedSize(nals, secondLayer), "320x180");
    // Layer 0 codes every second sample of every second row.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{100, 50}, std::pair{319, 179}}) {
        // Rows are found by stride, not by width. The pair 319, 179 is the last sample of the
        // reduced picture and must equal the source at 638, 358.
        EXPECT_EQ(m_handle->downscaled.plane[0][y * m_handle->downscaled.i_stride[0] + x],
                  Quellin::test::TestLuma(static_cast<unsigned>(2 * x), static_cast<unsigned>(2 * y), 0));
    }
}

TEST_F(SpatialEncoder, ThreeLayersReduceFromTheLayerAbove)
{
    x264_svc_param_t param = Parameters({{160, 90, 100}, {320, 180, 200}, {640, 360, 600}});
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    ASSERT_NE(m_handle->slave[1], nullptr);
    x264_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_GT(Encode(640, 360, 3, false, &nals, &count), 0);
    // Each layer below the top keeps the reduced picture it codes: slave[0] holds that of layer 1
    // and the handle that of layer 0.
    const x264_svc_image_t& middle = m_handle->slave[0]->downscaled;
    const x264_svc_image_t& lowest = m_handle->downscaled;
    EXPECT_EQ(middle.plane[0][10 * middle.i_stride[0] + 7], Quellin::test::TestLuma(14, 20, 3));
    // Two halvings are visible here: column 7 comes from 14 in the middle layer and 28 in the
    // source, row 10 from 20 and 40.
    EXPECT_EQ(lowest.plane[0][10 * lowest.i_stride[0] + 7], Quellin::test::TestLuma(28, 40, 3));
    // Layer 0's units, then for layers 1 and 2 each: subset SPS, PPS, type-20 slices of the layer.
    const std::vector<int> types = Types(nals, count);
    EXPECT_EQ(std::count(types.begin(), types.end(), NAL_SPS), 1);
    const auto first = std::find(types.begin(), types.end(), 15);
    ASSERT_NE(first, types.end());
    // The search starts one past the first subset SPS, or it would find the same unit again.
    const auto second = std::find(first + 1, types.end(), 15);
    ASSERT_NE(second, types.end());
    EXPECT_EQ(std::count(types.begin(), first, 20), 0);
    EXPECT_EQ(std::vector<int>(first, first + 3), (std::vector<int>{15, 8, 20}));
    EXPECT_EQ(std::vector<int>(second, second + 3), (std::vector<int>{15, 8, 20}));
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type == 20) {
            const uint8_t* header = nals[i].p_payload + (nals[i].b_long_startcode ? 4 : 3);
            // Units before the second subset SPS belong to layer 1 and those after it to layer 2.
            // Layer 0 cannot get here, since no type 20 unit precedes the first subset SPS.
            const int layer = i < second - types.begin() ? 1 : 2;
            // dependency_id is the three bits below the top bit of the second extension byte: 0xA0
            // shifted by 4 is 10, and masked with 7 it is 2.
            EXPECT_EQ((header[2] >> 4) & 7, layer) << "unit " << i;
        }
    }
}

TEST_F(SpatialEncoder, KeyFrameRequestReachesEveryLayer)
{
    x264_svc_param_t param = Parameters({{320, 180, 200}, {640, 360, 600}});
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    x264_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_GT(Encode(640, 360, 0, false, &nals, &count), 0);
    ASSERT_GT(Encode(640, 360, 1, false, &nals, &count), 0);
    // The second picture shows that no IDR slices appear unasked, so those of the third come from
    // the request.
    EXPECT_EQ(IdrSlices(nals, count), (std::pair<int, int>{0, 0}));
    ASSERT_GT(Encode(640, 360, 2, true, &nals, &count), 0);
    const std::pair<int, int> idr = IdrSlices(nals, count);
    // At least one and not exactly one, because a picture may be coded in several slices.
    EXPECT_GE(idr.first, 1);
    EXPECT_GE(idr.second, 1);
    const std::vector<int> types = Types(nals, count);
    // One SPS and one subset SPS are repeated with the key frame, so that a receiver can start
    // decoding from it.
    EXPECT_EQ(std::count(types.begin(), types.end(), NAL_SPS) + std::count(types.begin(), types.end(), 15), 2);
}

TEST_F(SpatialEncoder, CollectionArrayGrowsByDoubling)
{
    x264_svc_param_t param = Parameters({{320, 180, 2000}, {640, 360, 6000}});
    param.param.i_slice_max_size = 200;  // many slices per picture
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    x264_nal_t* nals = nullptr;
    int count = 0;
    ASSERT_GT(Encode(640, 360, 0, false, &nals, &count), 0);
    // The capacity has to stay above the count, so 30 units are already too many for the initial
    // array of 30.
    ASSERT_GE(count, 30);
    EXPECT_GT(m_handle->i_nal_capacity, count);
    // Doubling stops at the first capacity that is large enough: 47 units would give 60, which
    // lies above 47 and not above 94.
    EXPECT_LE(m_handle->i_nal_capacity, 2 * count);
    EXPECT_EQ(m_handle->i_nal_capacity % 30, 0);
    EXPECT_EQ(nals, m_handle->nal_collect);
    // The message names the units needed and the capacity before the array grew.
    const std::string message = "2 MSS realloc: nal=" + std::to_string(count) + " allocated=30\n";
    EXPECT_NE(std::find(m_log.begin(), m_log.end(), message), m_log.end());
}

TEST_F(SpatialEncoder, ReconfigureKeepsLayersAndEntropy)
{
    x264_svc_param_t param = Parameters({{320, 180, 200}, {640, 360, 600}});
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    // The lines logged while opening are dropped, so the comparisons below see just what the
    // reconfiguration writes.
    m_log.clear();

    param.spatial_layer[0].i_bitrate = param.spatial_layer[0].i_vbv_max_bitrate = 300;
    param.spatial_layer[1].i_bitrate = param.spatial_layer[1].i_vbv_max_bitrate = 900;
    EXPECT_EQ(x264_encoder_spatial_reconfig(m_handle, &param), 0);
    EXPECT_EQ(m_log, (std::vector<std::string>{
                         "2 x264_encoder_reconfig enc 0 with layer config: res=320x180 bitrate=300Kbps cabac=0 (i_cqm_preset=0)\n",
                         "2 x264_encoder_reconfig enc 1 with layer config: res=640x360 bitrate=900Kbps cabac=1 (i_cqm_preset=0)\n"}));

    m_log.clear();
    x264_svc_param_t three = Parameters({{160, 90, 100}, {320, 180, 200}, {640, 360, 600}});
    EXPECT_EQ(x264_encoder_spatial_reconfig(m_handle, &three), -1);
    // The layer count is fixed when the encoder opens. The message gives the opened count first
    // and the requested one second.
    EXPECT_EQ(m_log, (std::vector<std::string>{"0 x264_encoder_reconfig ERROR: spatial layers with different values (2 3)\n"}));

    m_log.clear();
    // Only the entropy coder of layer 1 differs from the opened encoder. The message prints both
    // properties in any case, so the equal sizes appear too, with the opened value before the
    // requested one.
    param.spatial_layer[1].b_cabac = 0;
    EXPECT_EQ(x264_encoder_spatial_reconfig(m_handle, &param), -1);
    // Just the last line is compared, because layer 0 is handled earlier and may have logged its
    // own.
    EXPECT_EQ(m_log.back(), "0 x264_encoder_reconfig enc 1 ERROR: spatial layers with different resolution "
                            "(640x360 640x360) or entropy (1 0)\n");
}

TEST(Downsample, PointSamplesEachPlane)
{
    // A 8x4 input into 4x2 (ratio 2) and, with a ratio that is not whole, 6x4 (ratio 1).
    std::vector<uint8_t> planes[3];
    planes[0].resize(8 * 4);
    planes[1].resize(4 * 2);
    planes[2].resize(4 * 2);
    for (int p = 0; p < 3; ++p) {
        for (std::size_t i = 0; i < planes[p].size(); ++i) {
            // Each sample encodes its plane and offset, so a wrong one tells where it was read
            // from: 102 is offset 2 of plane 1. The largest value is 207, which fits a byte.
            planes[p][i] = static_cast<uint8_t>(p * 100 + i);
        }
    }
    x264_svc_picture_t in{};
    in.i_width = 8;
    in.i_height = 4;
    for (int p = 0; p < 3; ++p) {
        in.pic.img.plane[p] = planes[p].data();
        in.pic.img.i_stride[p] = p == 0 ? 8 : 4;
    }
    struct Case {
        int width;
        int height;
        std::vector<uint8_t> luma;
        std::vector<uint8_t> chroma;
    };
    // The ratio is the whole part of the division. 8 / 4 = 2 takes every second sample, and the
    // second output row starts at source row 2, offset 16. 8 / 6 gives 1, so the left six columns
    // of each row are copied unscaled.
    const Case cases[] = {{4, 2, {0, 2, 4, 6, 16, 18, 20, 22}, {100, 102}},
                          {6, 4, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 28, 29},
                           {100, 101, 102, 104, 105, 106}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out[3];
        x264_svc_picture_t target{};
        target.i_width = c.width;
        target.i_height = c.height;
        for (int p = 0; p < 3; ++p) {
            // The fill value is in none of the expected lists, so a sample that was not written
            // shows up as a difference.
            out[p].assign(static_cast<std::size_t>(c.width * c.height), 0xEE);
            target.pic.img.plane[p] = out[p].data();
            target.pic.img.i_stride[p] = p == 0 ? c.width : c.width / 2;
        }
        x264_svc_downsample(&in, &target);
        // The buffers were allocated at luma size for each plane, so they are cut to the expected
        // length before comparing.
        out[0].resize(c.luma.size());
        out[1].resize(c.chroma.size());
        EXPECT_EQ(out[0], c.luma) << c.width;
        EXPECT_EQ(out[1], c.chroma) << c.width;
    }
}

TEST(Downsample, ReportsMissingPictures)
{
    x264_svc_picture_t in{};
    in.i_width = 8;
    in.i_height = 8;
    x264_svc_picture_t out{};
    out.i_width = 4;
    out.i_height = 4;
    testing::internal::CaptureStderr();
    // Both pictures have sizes but null planes. The function has to report that and return without
    // touching a sample.
    x264_svc_downsample(&in, &out);
    x264_svc_downsample(nullptr, &out);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("x264 [error]: x264_svc_downsample: downscaled plane[0] not available 0\n"), std::string::npos);
    // The text is matched only up to the output pointer, whose value changes from run to run.
    EXPECT_NE(errors.find("x264 [error]: x264_svc_downsample: resources not available (pic in 0 out "), std::string::npos);
}

}  // namespace
