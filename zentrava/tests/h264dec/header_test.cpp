#include "h264dec/Source/header.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"

namespace {

using namespace h264test;

// Decodes SPS, PPS and an IDR picture, then returns the result of `slice`.
ProcessResult AfterIdr(DecoderHarness& harness, const SpsParams& sps, const PpsParams& pps, const SliceParams& slice)
{
    EXPECT_EQ(harness.Init(), 0);
    SliceParams idr;
    EXPECT_EQ(harness.Process(FirstAccessUnit(sps, pps, idr)).result, 0);
    return harness.Process(SliceNal(slice, sps, pps));
}

SliceParams PSlice(uint32_t frameNum = 1)
{
    SliceParams s;
    s.nal_unit_type = 1;
    s.slice_type = 5;
    s.frame_num = frameNum;
    return s;
}

struct HeaderCase {
    const char* name;
    std::function<void(SpsParams&, PpsParams&, SliceParams&)> change;
    int32_t result;
    uint32_t errorFlags;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class SliceHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(SliceHeaderTest, AcceptsOrRefuses)
{
    SpsParams sps;
    sps.num_ref_frames = 16;
    PpsParams pps;
    SliceParams slice = PSlice();
    GetParam().change(sps, pps, slice);
    DecoderHarness harness;
    auto r = AfterIdr(harness, sps, pps, slice);
    EXPECT_EQ(r.result, GetParam().result);
    EXPECT_EQ(r.out.errorFlags, GetParam().errorFlags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliceHeaderTest,
    testing::Values(
        HeaderCase{"pSlice", [](SpsParams&, PpsParams&, SliceParams&) {}, 0, 0},
        HeaderCase{"pSliceType0", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_type = 0; }, 0, 0},
        HeaderCase{"iSliceType2", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_type = 2; }, 0, 0},
        HeaderCase{"bSlice", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_type = 6; }, -1, 0x400000},
        HeaderCase{"spSlice", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_type = 3; }, -1, 0x400000},
        HeaderCase{"siSlice", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_type = 9; }, -1, 0x400000},
        HeaderCase{"sliceType10", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_type = 10; }, -1, 0x400000},
        HeaderCase{"qp51", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_qp_delta = 25; }, 0, 0},
        HeaderCase{"qp52", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_qp_delta = 26; }, -1, 0x40},
        HeaderCase{"qpMinus1", [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_qp_delta = -27; }, -1, 0x40},
        HeaderCase{"sixteenReferences",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.override = true;
                       s.num_ref_idx_l0_active_minus1 = 15;
                   },
                   -1, 0x4000},  // accepted by the header; only one reference frame exists
        HeaderCase{"seventeenReferences",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.override = true;
                       s.num_ref_idx_l0_active_minus1 = 16;
                   },
                   -1, 0x10000},
        HeaderCase{"reorderingOf16Commands",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.override = true;
                       s.num_ref_idx_l0_active_minus1 = 0;
                       s.reorderingFlag = true;
                       s.reordering.assign(16, {0, 0});
                   },
                   -1, 0x20000},  // read, but more commands than entries
        HeaderCase{"reorderingOf17Commands",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.reorderingFlag = true;
                       s.reordering.assign(17, {0, 0});
                   },
                   -1, 0x20000},
        HeaderCase{"reorderingIdc4",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.reorderingFlag = true;
                       s.reordering = {{4, 0}};
                   },
                   -1, 0x20000},
        HeaderCase{"thirtyMmcoEntries",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.adaptive = true;
                       s.mmco.assign(30, {1, 5});
                   },
                   0, 0},
        HeaderCase{"thirtyOneMmcoEntries",
                   [](SpsParams&, PpsParams&, SliceParams& s) {
                       s.adaptive = true;
                       s.mmco.assign(31, {1, 5});
                   },
                   -1, 0x400},
        HeaderCase{"weightDenominator7",
                   [](SpsParams&, PpsParams& p, SliceParams& s) {
                       p.weighted_pred_flag = 1;
                       s.luma_log2_weight_denom = 7;
                       s.chroma_log2_weight_denom = 7;
                   },
                   0, 0},
        HeaderCase{"weightDenominator8",
                   [](SpsParams&, PpsParams& p, SliceParams& s) {
                       p.weighted_pred_flag = 1;
                       s.luma_log2_weight_denom = 8;
                   },
                   -1, 0x400000},
        HeaderCase{"weight128",
                   [](SpsParams&, PpsParams& p, SliceParams& s) {
                       p.weighted_pred_flag = 1;
                       s.weights.resize(1);
                       s.weights[0].luma = true;
                       s.weights[0].lumaWeight = 128;
                   },
                   -1, 0x400000},
        HeaderCase{"chromaOffsetMinus129",
                   [](SpsParams&, PpsParams& p, SliceParams& s) {
                       p.weighted_pred_flag = 1;
                       s.weights.resize(1);
                       s.weights[0].chroma = true;
                       s.weights[0].chromaOffset[1] = -129;
                   },
                   -1, 0x400000},
        HeaderCase{"deblockingIdc3",
                   [](SpsParams&, PpsParams&, SliceParams& s) { s.disable_deblocking_filter_idc = 3; }, -1,
                   0x400000},
        HeaderCase{"alphaOffset7",
                   [](SpsParams&, PpsParams&, SliceParams& s) { s.slice_alpha_c0_offset_div2 = 7; }, -1, 0x400000},
        HeaderCase{"cabacInitIdc3",
                   [](SpsParams&, PpsParams& p, SliceParams& s) {
                       p.entropy_coding_mode_flag = 1;
                       s.cabac_init_idc = 3;
                   },
                   -1, 0x400000},
        HeaderCase{"firstMbBeyondThePicture",
                   [](SpsParams&, PpsParams&, SliceParams& s) { s.first_mb_in_slice = 1; }, -1, 0x100000},
        HeaderCase{"redundantPicCnt128",
                   [](SpsParams&, PpsParams& p, SliceParams& s) {
                       p.redundant_pic_cnt_present_flag = 1;
                       s.redundant_pic_cnt = 128;
                   },
                   -1, 0x400000},
        HeaderCase{"ppsId256", [](SpsParams&, PpsParams&, SliceParams& s) { s.pic_parameter_set_id = 256; }, -1,
                   0x400000},
        HeaderCase{"unknownPps", [](SpsParams&, PpsParams&, SliceParams& s) { s.pic_parameter_set_id = 5; }, 0,
                   0}));  // the slot is empty: the active PPS stays

TEST(SliceHeaderTest, ReorderingValuesKeepTheirFullWidth)
{
    SpsParams sps;
    sps.log2_max_frame_num_minus4 = 6;  // MaxFrameNum 1024
    PpsParams pps;
    SliceParams s = PSlice();
    s.reorderingFlag = true;
    s.reordering = {{0, 300}, {2, 700}};
    s.override = true;
    s.num_ref_idx_l0_active_minus1 = 1;
    DecoderHarness harness;
    AfterIdr(harness, sps, pps, s);
    const Slice& slice = harness.ctx()->slice;
    EXPECT_EQ(slice.absDiffPicNumMinus1[0], 300u);
    EXPECT_EQ(slice.longTermPicNum[1], 700u);
    EXPECT_EQ(slice.reorderingIdc[2], 3u);
}

TEST(SliceHeaderTest, HeaderCutShortIsRefused)
{
    DecoderHarness harness;
    SpsParams sps;
    PpsParams pps;
    AfterIdr(harness, sps, pps, PSlice());
    std::vector<uint8_t> slice = SliceNal(PSlice(1), sps, pps);
    slice.resize(6);  // start code, header byte and two bytes of the header
    auto r = harness.Process(slice);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags, 0x400000u);
}

TEST(SliceHeaderTest, DeblockingFields)
{
    struct Case {
        uint32_t idc;
        int32_t alpha, beta;
        uint32_t disableOption;
        uint8_t expectedIdc;
        int8_t expectedA, expectedB;
    };
    const Case cases[] = {
        {0, 3, -2, 0, 0, 6, -4},
        {2, -6, 6, 0, 2, -12, 12},
        {1, 5, 5, 0, 1, 0, 0},  // idc 1: the offsets are not in the stream
        {0, 3, -2, 1, 1, 0, 0},  // deblocking off: idc 1 whatever the stream says
    };
    for (const Case& c : cases) {
        DecoderHarness harness;
        KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
        params.disableDeblocking = c.disableOption;
        ASSERT_EQ(harness.Init(params), 0);
        SpsParams sps;
        PpsParams pps;
        SliceParams idr;
        idr.disable_deblocking_filter_idc = c.idc;
        idr.slice_alpha_c0_offset_div2 = c.alpha;
        idr.slice_beta_offset_div2 = c.beta;
        ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, idr)).result, 0);
        const Slice& slice = harness.ctx()->slice;
        EXPECT_EQ(slice.disable_deblocking_filter_idc, c.expectedIdc);
        EXPECT_EQ(slice.FilterOffsetA, c.expectedA);
        EXPECT_EQ(slice.FilterOffsetB, c.expectedB);
    }
}

TEST(SliceHeaderTest, SliceGroupChangeCycleWidth)
{
    // 11 x 9 = 99 map units, change rate 10: Ceil(99 / 10) = 10 needs 4 bits.
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.width_mbs = 11;
    sps.height_map_units = 9;
    PpsParams pps;
    pps.num_slice_groups_minus1 = 1;
    pps.slice_group_map_type = 4;
    pps.slice_group_change_rate_minus1 = 9;
    SliceParams idr;
    idr.slice_group_change_cycle = 9;
    idr.mbCount = 1;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, idr)).result, 0);
    EXPECT_EQ(harness.ctx()->hdr.slice_group_change_cycle, 9);
    EXPECT_EQ(harness.ctx()->bs.overrun, 0u);
    // 90 units in group 0: the first 90 in raster order.
    EXPECT_EQ(harness.ctx()->MbToSliceGroupMap[89], 0);
    EXPECT_EQ(harness.ctx()->MbToSliceGroupMap[90], 1);
}

TEST(SliceHeaderTest, NewPictureSliceMidPictureRewinds)
{
    // Unit by unit: the second picture's slice ends the first picture, which
    // lacks its second half, and asks for itself again.
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.width_mbs = 2;
    sps.num_ref_frames = 2;
    PpsParams pps;
    SliceParams idr;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, idr)).result, 0);
    SliceParams half = PSlice(1);
    half.mbCount = 1;
    auto r = harness.Process(SliceNal(half, sps, pps), 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.pictureCount, 0);
    std::vector<uint8_t> next = SliceNal(PSlice(2), sps, pps);
    r = harness.Process(next, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.bytesConsumed, 0u);
    EXPECT_EQ(r.out.errorFlags, 0x80000u);
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.picture.frameNum, 1u);
    r = harness.Process(next, 1);
    EXPECT_EQ(r.out.bytesConsumed, next.size());
    EXPECT_EQ(r.out.errorFlags, 0u);
    // The slice covers the whole second picture, which it completes.
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.picture.frameNum, 2u);
}

TEST(SliceHeaderTest, TwoPicturesInOneInput)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.num_ref_frames = 2;
    PpsParams pps;
    SliceParams idr;
    std::vector<uint8_t> first = FirstAccessUnit(sps, pps, idr);
    std::vector<uint8_t> second = SliceNal(PSlice(1), sps, pps);
    auto r = harness.Process(Concat({first, second}));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.bytesConsumed, first.size());  // at the first zero of the second picture's start code
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.picture.idrFlag, 1u);
    r = harness.Process(second);
    EXPECT_EQ(r.out.bytesConsumed, second.size());
    EXPECT_EQ(r.out.picture.frameNum, 1u);
    EXPECT_EQ(harness.pictures.size(), 2u);
}

SliceParams Pic(bool idr, bool ref, uint32_t frameNum, uint32_t pocLsb = 0, int32_t delta0 = 0)
{
    SliceParams s;
    s.nal_unit_type = idr ? 5 : 1;
    s.nal_ref_idc = ref ? 2 : 0;
    s.slice_type = idr ? 7 : 5;
    s.frame_num = frameNum;
    s.pic_order_cnt_lsb = pocLsb;
    s.delta_pic_order_cnt[0] = delta0;
    return s;
}

struct PocCase {
    const char* name;
    SpsParams sps;
    std::vector<std::pair<SliceParams, int32_t>> pictures;  // picture, expected frame POC
};

void PrintTo(const PocCase& c, std::ostream* os)
{
    *os << c.name;
}

SpsParams PocSps(uint32_t type)
{
    SpsParams sps;
    sps.num_ref_frames = 4;
    sps.pic_order_cnt_type = type;
    sps.log2_max_pic_order_cnt_lsb_minus4 = 0;  // MaxPicOrderCntLsb 16
    if (type == 1) {
        sps.offset_for_ref_frame = {2, 4};
        sps.offset_for_non_ref_pic = -1;
    }
    return sps;
}

class PocTest : public testing::TestWithParam<PocCase> {};

TEST_P(PocTest, FramePocOfEachPicture)
{
    const PocCase& c = GetParam();
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    PpsParams pps;
    for (size_t i = 0; i < c.pictures.size(); ++i) {
        std::vector<uint8_t> unit = SliceNal(c.pictures[i].first, c.sps, pps);
        if (i == 0) {
            unit = Concat({SpsNal(c.sps), PpsNal(pps), unit});
        }
        auto r = harness.Process(unit);
        ASSERT_EQ(r.result, 0) << i;
        ASSERT_EQ(r.out.pictureCount, 1) << i;
        EXPECT_EQ(r.out.picture.framePoc, c.pictures[i].second) << "picture " << i;
    }
}

SpsParams AlwaysZeroDeltas(SpsParams sps)
{
    sps.delta_pic_order_always_zero_flag = 1;
    return sps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PocTest,
    testing::Values(
        PocCase{"type0WrapsTheLsb",
                PocSps(0),
                {{Pic(true, true, 0, 0), 0},
                 {Pic(false, true, 1, 6), 6},
                 {Pic(false, true, 2, 12), 12},
                 {Pic(false, true, 3, 2), 18},
                 {Pic(false, true, 4, 8), 24},
                 {Pic(false, false, 5, 10), 26}}},
        PocCase{"type0MmcoFiveRestarts",
                PocSps(0),
                {{Pic(true, true, 0, 0), 0},
                 {Pic(false, true, 1, 4), 4},
                 {[] {
                      SliceParams s = Pic(false, true, 2, 8);
                      s.adaptive = true;
                      s.mmco = {{5}};
                      return s;
                  }(),
                  0},
                 {Pic(false, true, 1, 6), 6}}},  // counted from the rebased picture
        PocCase{"type1CycleAndNonReference",
                AlwaysZeroDeltas(PocSps(1)),
                {{Pic(true, true, 0), 0},
                 {Pic(false, true, 1), 2},
                 {Pic(false, true, 2), 6},
                 {Pic(false, false, 3), 5},
                 {Pic(false, true, 3), 8}}},
        PocCase{"type1IdrIgnoresItsDelta", PocSps(1), {{Pic(true, true, 0, 0, 5), 0}, {Pic(false, true, 1, 0, 5), 7}}},
        PocCase{"type2",
                PocSps(2),
                {{Pic(true, true, 0), 0}, {Pic(false, true, 1), 2}, {Pic(false, false, 2), 3}, {Pic(false, true, 2), 4}}}));

TEST(PocTest, Type2IdrWithFrameNumOneIsAnError)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    PpsParams pps;
    SliceParams idr;
    idr.frame_num = 1;
    auto r = harness.Process(FirstAccessUnit(sps, pps, idr));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags & 0x100, 0x100u);
}

}  // namespace
