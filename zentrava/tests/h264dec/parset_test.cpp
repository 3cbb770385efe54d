#include "h264dec/Source/parset.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/tables.h"

namespace {

using namespace h264test;

struct SpsCase {
    const char* name;
    std::function<void(SpsParams&)> change;
    uint32_t errorFlags;  // 0: accepted
};

void PrintTo(const SpsCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpsRefusalTest : public testing::TestWithParam<SpsCase> {};

TEST_P(SpsRefusalTest, AcceptsOrRefusesWithoutStoring)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.seq_parameter_set_id = 3;
    GetParam().change(sps);
    auto r = harness.Process(SpsNal(sps));
    if (GetParam().errorFlags == 0) {
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out.errorFlags, 0x80000u);  // no picture in the input
        EXPECT_TRUE(harness.ctx()->SeqParSet[sps.seq_parameter_set_id].Valid);
    } else {
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out.errorFlags, GetParam().errorFlags);
        for (const auto& slot : harness.ctx()->SeqParSet) {
            EXPECT_FALSE(slot.Valid);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpsRefusalTest,
    testing::Values(
        SpsCase{"baseline", [](SpsParams&) {}, 0},
        SpsCase{"main", [](SpsParams& p) { p.profile_idc = 77; }, 0},
        SpsCase{"high", [](SpsParams& p) { p.profile_idc = 100; }, 0},
        SpsCase{"extendedProfile", [](SpsParams& p) { p.profile_idc = 88; }, 0x8},
        SpsCase{"high10Profile", [](SpsParams& p) { p.profile_idc = 110; }, 0x8},
        SpsCase{"highMonochrome", [](SpsParams& p) { p.profile_idc = 100; p.chroma_format_idc = 0; }, 0x20},
        SpsCase{"high422Chroma", [](SpsParams& p) { p.profile_idc = 100; p.chroma_format_idc = 2; }, 0x20},
        SpsCase{"transformBypass", [](SpsParams& p) { p.profile_idc = 100; p.transform_bypass = 1; }, 0x20},
        SpsCase{"highBitDepthStored", [](SpsParams& p) { p.profile_idc = 100; p.bit_depth_luma_minus8 = 2; }, 0},
        SpsCase{"pocType3", [](SpsParams& p) { p.pic_order_cnt_type = 3; }, 0x4},
        SpsCase{"3840Mbs", [](SpsParams& p) { p.width_mbs = 80; p.height_map_units = 48; }, 0},
        SpsCase{"81x48Mbs", [](SpsParams& p) { p.width_mbs = 81; p.height_map_units = 48; }, 0x20},
        SpsCase{"120MbsWide", [](SpsParams& p) { p.width_mbs = 120; p.height_map_units = 32; }, 0},
        SpsCase{"121MbsWide", [](SpsParams& p) { p.width_mbs = 121; p.height_map_units = 1; }, 0x20},
        SpsCase{"huge", [](SpsParams& p) { p.width_mbs = 0x10000; p.height_map_units = 0x10000; }, 0x20},
        SpsCase{"fieldCoding", [](SpsParams& p) { p.frame_mbs_only_flag = 0; }, 0x20},
        SpsCase{"id31", [](SpsParams& p) { p.seq_parameter_set_id = 31; }, 0},
        SpsCase{"id32", [](SpsParams& p) { p.seq_parameter_set_id = 32; }, 0x20},
        SpsCase{"log2MaxFrameNum12", [](SpsParams& p) { p.log2_max_frame_num_minus4 = 12; }, 0},
        SpsCase{"log2MaxFrameNum13", [](SpsParams& p) { p.log2_max_frame_num_minus4 = 13; }, 0x20},
        SpsCase{"log2MaxPocLsb13",
                [](SpsParams& p) {
                    p.pic_order_cnt_type = 0;
                    p.log2_max_pic_order_cnt_lsb_minus4 = 13;
                },
                0x20},
        SpsCase{"cropKeepsOneSample", [](SpsParams& p) { p.cropping = true; p.crop[1] = 7; p.crop[3] = 7; }, 0},
        SpsCase{"cropWholeWidth", [](SpsParams& p) { p.cropping = true; p.crop[0] = 4; p.crop[1] = 4; }, 0x20},
        SpsCase{"cropWholeHeight", [](SpsParams& p) { p.cropping = true; p.crop[2] = 8; }, 0x20},
        SpsCase{"hrdCpbCount32",
                [](SpsParams& p) {
                    p.vui = true;
                    p.vui_nal_hrd = true;
                    p.hrd_cpb_cnt_minus1 = 31;
                },
                0},
        SpsCase{"hrdCpbCount33",
                [](SpsParams& p) {
                    p.vui = true;
                    p.vui_nal_hrd = true;
                    p.hrd_cpb_cnt_minus1 = 32;
                },
                0x20},
        SpsCase{"truncated", [](SpsParams& p) { p.truncate = true; }, 0x20}));

TEST(SpsTest, PocCycleOf255Offsets)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.pic_order_cnt_type = 1;
    for (int i = 0; i < 255; ++i) {
        sps.offset_for_ref_frame.push_back(i - 100);
    }
    EXPECT_EQ(harness.Process(SpsNal(sps)).result, 0);
    const seq_parameter_set_rbsp_t& stored = harness.ctx()->SeqParSet[0];
    EXPECT_EQ(stored.num_ref_frames_in_pic_order_cnt_cycle, 255);
    EXPECT_EQ(stored.offset_for_ref_frame[254], 154);
    sps.offset_for_ref_frame.push_back(0);
    EXPECT_EQ(harness.Process(SpsNal(sps)).out.errorFlags, 0x20u);
}

TEST(SpsTest, ScalingListsLandInRasterOrder)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.profile_idc = 100;
    sps.scaling_matrix_present = true;
    sps.scaling[0] = {true, {-8}};  // use the default list
    sps.scaling[1] = {true, {8, -16}};        // 16, then 0: 16 repeated
    sps.scaling[6] = {true, {2, 1, 1, -12}};  // 10 11 12, then 0: 12 repeated
    ASSERT_EQ(harness.Process(SpsNal(sps)).result, 0);
    const ScalingMatrix& m = harness.ctx()->SeqParSet[0].scaling;
    EXPECT_TRUE(m.scaling_matrix_present_flag);
    EXPECT_TRUE(m.UseDefaultScalingMatrixFlag[0]);
    EXPECT_FALSE(m.UseDefaultScalingMatrixFlag[1]);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.ScalingList4x4[1][i], 16);
    }
    EXPECT_EQ(m.ScalingList8x8[0][kZigZag8x8[0]], 10);
    EXPECT_EQ(m.ScalingList8x8[0][kZigZag8x8[1]], 11);
    EXPECT_EQ(m.ScalingList8x8[0][kZigZag8x8[2]], 12);
    EXPECT_EQ(m.ScalingList8x8[0][kZigZag8x8[3]], 12);
    EXPECT_EQ(m.ScalingList8x8[0][kZigZag8x8[63]], 12);
    EXPECT_FALSE(m.scaling_list_present_flag[7]);
}

struct PpsCase {
    const char* name;
    std::function<void(PpsParams&)> change;
    uint32_t errorFlags;
};

void PrintTo(const PpsCase& c, std::ostream* os)
{
    *os << c.name;
}

class PpsRefusalTest : public testing::TestWithParam<PpsCase> {};

TEST_P(PpsRefusalTest, AcceptsOrRefuses)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    PpsParams pps;
    GetParam().change(pps);
    auto r = harness.Process(PpsNal(pps));
    if (GetParam().errorFlags == 0) {
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(harness.ctx()->PicParSet[pps.pic_parameter_set_id].Valid);
    } else {
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out.errorFlags, GetParam().errorFlags);
        for (const auto& slot : harness.ctx()->PicParSet) {
            EXPECT_FALSE(slot.Valid);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PpsRefusalTest,
    testing::Values(
        PpsCase{"plain", [](PpsParams&) {}, 0},
        PpsCase{"id255", [](PpsParams& p) { p.pic_parameter_set_id = 255; }, 0},
        PpsCase{"id256", [](PpsParams& p) { p.pic_parameter_set_id = 256; }, 0x20},
        PpsCase{"spsId32", [](PpsParams& p) { p.seq_parameter_set_id = 32; }, 0x20},
        PpsCase{"sevenSliceGroups",
                [](PpsParams& p) {
                    p.num_slice_groups_minus1 = 7;
                    p.slice_group_map_type = 1;
                },
                0},
        PpsCase{"eightSliceGroups",
                [](PpsParams& p) {
                    p.num_slice_groups_minus1 = 8;
                    p.slice_group_map_type = 1;
                },
                0x20},
        PpsCase{"mapOf3840Units",
                [](PpsParams& p) {
                    p.num_slice_groups_minus1 = 1;
                    p.slice_group_map_type = 6;
                    p.slice_group_id.assign(3840, 1);
                },
                0},
        PpsCase{"mapOf3841Units",
                [](PpsParams& p) {
                    p.num_slice_groups_minus1 = 1;
                    p.slice_group_map_type = 6;
                    p.slice_group_id.assign(3841, 1);
                },
                0x20},
        PpsCase{"weightedBipred", [](PpsParams& p) { p.weighted_bipred_idc = 1; }, 0x20},
        PpsCase{"refIdx32", [](PpsParams& p) { p.num_ref_idx_l0_default_active_minus1 = 31; }, 0},
        PpsCase{"refIdx33", [](PpsParams& p) { p.num_ref_idx_l0_default_active_minus1 = 32; }, 0x20},
        PpsCase{"chromaQpOffset12", [](PpsParams& p) { p.chroma_qp_index_offset = 12; }, 0},
        PpsCase{"chromaQpOffsetMinus13", [](PpsParams& p) { p.chroma_qp_index_offset = -13; }, 0x20}));

TEST(PpsTest, MapTypeSixReadsOneBitPerUnitForTwoGroups)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    PpsParams pps;
    pps.num_slice_groups_minus1 = 1;
    pps.slice_group_map_type = 6;
    pps.slice_group_id = {0, 1, 1, 0, 1, 0, 0, 1};
    pps.pic_init_qp_minus26 = -3;
    ASSERT_EQ(harness.Process(PpsNal(pps)).result, 0);
    const pic_parameter_set_rbsp_t& stored = harness.ctx()->PicParSet[0];
    EXPECT_EQ(stored.pic_size_in_map_units_minus1, 7);
    EXPECT_EQ(std::vector<uint8_t>(stored.slice_group_id, stored.slice_group_id + 8),
              std::vector<uint8_t>({0, 1, 1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(stored.pic_init_qp_minus26, -3);  // everything after the map read in step
}

TEST(PpsTest, TrailingHighSyntaxOnlyForHighProfile)
{
    for (uint32_t profile : {77u, 100u}) {
        DecoderHarness harness;
        ASSERT_EQ(harness.Init(), 0);
        SpsParams sps;
        sps.profile_idc = profile;
        PpsParams pps;
        pps.chroma_qp_index_offset = -2;
        pps.trailing = true;
        pps.transform_8x8_mode_flag = 1;
        pps.second_chroma_qp_index_offset = 5;
        ASSERT_EQ(harness.Process(Concat({SpsNal(sps), PpsNal(pps)})).result, 0);
        const pic_parameter_set_rbsp_t& stored = harness.ctx()->PicParSet[0];
        EXPECT_EQ(stored.transform_8x8_mode_flag, profile == 100 ? 1u : 0u) << profile;
        EXPECT_EQ(stored.second_chroma_qp_index_offset, profile == 100 ? 5 : -2) << profile;
    }
}

// An IDR access unit of one I_PCM macroblock.
std::vector<uint8_t> IdrUnit(const SpsParams& sps, const PpsParams& pps, uint32_t idrPicId = 0)
{
    SliceParams slice;
    slice.idr_pic_id = idrPicId;
    return SliceNal(slice, sps, pps);
}

TEST(ActivationTest, FirstSliceActivatesAndReportsTheStream)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.profile_idc = 77;
    sps.level_idc = 11;
    sps.constraint_flags = 1;  // constraint_set3_flag: level 1b
    sps.width_mbs = 3;
    sps.height_map_units = 2;
    sps.cropping = true;
    sps.crop[1] = 3;
    sps.crop[3] = 1;
    PpsParams pps;
    auto r = harness.Process(FirstAccessUnit(sps, pps));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.header.valid, 1u);
    EXPECT_EQ(r.header.profile, 1u);
    EXPECT_EQ(r.header.level, 2u);
    EXPECT_EQ(r.header.width, 48u - 6);
    EXPECT_EQ(r.header.height, 32u - 2);
    EXPECT_EQ(r.header.chromaFormatIdc, 1u);
    EXPECT_EQ(r.out.numRefFrames, 1);
    const PictureGeometry& geo = harness.ctx()->geo;
    // 20 (chroma 10) border columns on either side, rounded up to rows of 16 (8) bytes.
    EXPECT_EQ(geo.lumaStride, 48 + 48);
    EXPECT_EQ(geo.chromaStride, 24 + 24);
    EXPECT_EQ(geo.MaxFrameNum, 16u);
    // The next access unit activates nothing new.
    r = harness.Process(IdrUnit(sps, pps, 1));
    EXPECT_EQ(r.header.valid, 0u);
}

TEST(ActivationTest, UnknownLevelIsReportedOnlyInTheOutput)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.level_idc = 9;
    PpsParams pps;
    auto r = harness.Process(FirstAccessUnit(sps, pps));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.header.valid, 1u);
    EXPECT_EQ(r.out.errorFlags & 0x10, 0x10u);
    EXPECT_EQ(r.out.pictureCount, 1);
}

TEST(ActivationTest, ChangedSpsReactivatesIdenticalOneDoesNot)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps)).result, 0);
    H264DecContext* ctx = harness.ctx();
    ASSERT_EQ(ctx->active_sps, &ctx->SeqParSet[0]);

    // Equal: also when only constraint_set3_flag or the VUI differ.
    SpsParams same = sps;
    same.constraint_flags = 1;
    same.vui = false;
    EXPECT_EQ(harness.Process(SpsNal(same)).result, 0);
    EXPECT_EQ(ctx->active_sps, &ctx->SeqParSet[0]);
    SpsParams vui = sps;
    vui.vui = true;
    vui.vui_time_scale = 50;
    EXPECT_EQ(harness.Process(SpsNal(vui)).result, 0);
    EXPECT_EQ(ctx->active_sps, nullptr);  // vui_parameters_present_flag is compared

    ASSERT_EQ(harness.Process(IdrUnit(vui, pps, 1)).header.valid, 1u);
    EXPECT_EQ(ctx->active_sps, &ctx->SeqParSet[0]);
    SpsParams vuiContents = vui;
    vuiContents.vui_time_scale = 30;
    EXPECT_EQ(harness.Process(SpsNal(vuiContents)).result, 0);
    EXPECT_NE(ctx->active_sps, nullptr);

    SpsParams level = vuiContents;
    level.level_idc = 31;
    EXPECT_EQ(harness.Process(SpsNal(level)).result, 0);
    EXPECT_EQ(ctx->active_sps, nullptr);
    auto r = harness.Process(IdrUnit(level, pps, 2));
    EXPECT_EQ(r.header.valid, 1u);
    EXPECT_EQ(r.header.level, 9u);
}

TEST(ActivationTest, SpsOfAnotherIdLeavesTheActiveOneAlone)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.num_ref_frames = 2;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps)).result, 0);
    SpsParams other = sps;
    other.seq_parameter_set_id = 1;
    other.width_mbs = 2;
    ASSERT_EQ(harness.Process(SpsNal(other)).result, 0);
    H264DecContext* ctx = harness.ctx();
    EXPECT_EQ(ctx->active_sps, &ctx->SeqParSet[0]);
    EXPECT_EQ(ctx->usedSize, 1);  // the reference picture is still there
}

TEST(ActivationTest, SliceOfAnotherSequenceActivatesItInFull)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams small;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(small, pps)).result, 0);
    SpsParams large = small;
    large.seq_parameter_set_id = 1;
    large.width_mbs = 2;
    PpsParams pps1 = pps;
    pps1.pic_parameter_set_id = 1;
    pps1.seq_parameter_set_id = 1;
    SliceParams slice;
    slice.pic_parameter_set_id = 1;
    auto r = harness.Process(FirstAccessUnit(large, pps1, slice));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.header.valid, 1u);
    EXPECT_EQ(r.header.width, 32u);
    EXPECT_EQ(harness.ctx()->geo.width, 32);
    ASSERT_EQ(harness.pictures.size(), 2u);
    EXPECT_EQ(harness.pictures[1].width, 32);
}

TEST(ActivationTest, PictureSwitchesPpsAndItsValuesFollow)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.profile_idc = 100;
    PpsParams pps;
    PpsParams pps1 = pps;
    pps1.pic_parameter_set_id = 1;
    pps1.trailing = true;
    pps1.transform_8x8_mode_flag = 1;
    pps1.chroma_qp_index_offset = 3;
    pps1.second_chroma_qp_index_offset = -4;
    ASSERT_EQ(harness.Process(Concat({SpsNal(sps), PpsNal(pps), PpsNal(pps1), IdrUnit(sps, pps)})).result, 0);
    H264DecContext* ctx = harness.ctx();
    EXPECT_EQ(ctx->geo.transform_8x8_mode_flag, 0u);
    SliceParams slice;
    slice.pic_parameter_set_id = 1;
    slice.idr_pic_id = 1;
    auto r = harness.Process(SliceNal(slice, sps, pps1));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(ctx->active_pps, &ctx->PicParSet[1]);
    EXPECT_EQ(ctx->geo.transform_8x8_mode_flag, 1u);
    EXPECT_EQ(ctx->geo.chroma_qp_index_offset, 3);
    EXPECT_EQ(ctx->geo.second_chroma_qp_index_offset, -4);
}

TEST(ActivationTest, SliceWithoutParameterSetsIsRefused)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    PpsParams pps;
    auto r = harness.Process(IdrUnit(sps, pps));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags, 0x800000u);
    r = harness.Process(Concat({SpsNal(sps), IdrUnit(sps, pps)}));
    EXPECT_EQ(r.out.errorFlags, 0x800000u);
}

TEST(SeiTest, FullFrameFreezeHidesUntilItsPictureOrderCount)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.pic_order_cnt_type = 0;
    sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
    sps.num_ref_frames = 1;
    PpsParams pps;
    std::vector<uint8_t> freeze = SeiNal(13, {0x17});  // ue(10) = 0001011, then the payload alignment bit
    const uint32_t pocs[] = {0, 4, 8, 12};
    const uint8_t hidden[] = {1, 1, 1, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        SliceParams slice;
        slice.nal_unit_type = i == 0 ? 5 : 1;
        slice.slice_type = i == 0 ? 7 : 5;
        slice.frame_num = i;
        slice.pic_order_cnt_lsb = pocs[i];
        std::vector<uint8_t> unit = SliceNal(slice, sps, pps);
        if (i == 0) {
            unit = Concat({SpsNal(sps), PpsNal(pps), freeze, unit});
        }
        auto r = harness.Process(unit);
        ASSERT_EQ(r.result, 0) << i;
        ASSERT_EQ(r.out.pictureCount, 1) << i;
        EXPECT_EQ(r.out.picture.framePoc, static_cast<int32_t>(pocs[i]));
        EXPECT_EQ(r.out.hideOutput, hidden[i]) << i;
    }
    EXPECT_EQ(harness.ctx()->freezeValue, 0);
}

TEST(SeiTest, ReleaseEndsTheFreezeAndOtherMessagesAreSkipped)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    EXPECT_EQ(harness.Process(SeiNal(13, {0x17})).result, 0);
    EXPECT_EQ(harness.ctx()->freezeValue, 10);
    EXPECT_EQ(harness.Process(SeiNal(300, {1, 2, 3})).result, 0);
    EXPECT_EQ(harness.ctx()->freezeValue, 10);
    EXPECT_EQ(harness.Process(SeiNal(14, {})).result, 0);
    EXPECT_EQ(harness.ctx()->freezeValue, 0);
}

}  // namespace
