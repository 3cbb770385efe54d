#include "h264dec/Source/fmo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/Source/context.h"

namespace {

using h264test::DecoderHarness;

struct MapCase {
    const char* name;
    uint32_t width, height;
    uint32_t groupsMinus1, mapType;
    std::vector<uint32_t> runs;                        // type 0
    std::vector<std::pair<uint32_t, uint32_t>> rects;  // type 2
    uint32_t direction, rateMinus1, cycle;             // types 3 to 5
    std::vector<uint8_t> ids;                          // type 6
    std::string expected;                              // rows of group digits; empty: error 0x200
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SliceGroupMapTest : public testing::TestWithParam<MapCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(harness_.Init(), 0);
        ctx_ = harness_.ctx();
    }

    std::string Build(const MapCase& c)
    {
        seq_parameter_set_rbsp_t& sps = ctx_->spsScratch;
        pic_parameter_set_rbsp_t& pps = ctx_->ppsScratch;
        std::memset(&sps, 0, sizeof(sps));
        std::memset(&pps, 0, sizeof(pps));
        sps.pic_width_in_mbs_minus1 = static_cast<uint16_t>(c.width - 1);
        sps.pic_height_in_map_units_minus1 = static_cast<uint16_t>(c.height - 1);
        sps.frame_mbs_only_flag = 1;
        pps.num_slice_groups_minus1 = static_cast<uint8_t>(c.groupsMinus1);
        pps.slice_group_map_type = static_cast<uint8_t>(c.mapType);
        for (size_t i = 0; i < c.runs.size(); ++i) {
            pps.run_length_minus1[i] = c.runs[i];
        }
        for (size_t i = 0; i < c.rects.size(); ++i) {
            pps.top_left[i] = c.rects[i].first;
            pps.bottom_right[i] = c.rects[i].second;
        }
        pps.slice_group_change_direction_flag = c.direction;
        pps.slice_group_change_rate_minus1 = c.rateMinus1;
        pps.pic_size_in_map_units_minus1 = static_cast<uint16_t>(c.ids.empty() ? 0 : c.ids.size() - 1);
        std::copy(c.ids.begin(), c.ids.end(), pps.slice_group_id);
        ctx_->hdr.slice_group_change_cycle = static_cast<int16_t>(c.cycle);
        ctx_->geo.PicSizeInMbs = static_cast<uint16_t>(c.width * c.height);
        ctx_->errorFlags = 0;
        FmoInit(ctx_, &pps, &sps);
        if (ctx_->errorFlags & 0x200) {
            return "";
        }
        std::string rows;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                rows += static_cast<char>('0' + ctx_->MbToSliceGroupMap[y * c.width + x]);
            }
            rows += y + 1 < c.height ? "/" : "";
        }
        return rows;
    }

    DecoderHarness harness_;
    H264DecContext* ctx_ = nullptr;
};

TEST_P(SliceGroupMapTest, MapsEveryMacroblock)
{
    EXPECT_EQ(Build(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliceGroupMapTest,
    testing::Values(
        MapCase{"oneGroup", 3, 2, 0, 0, {}, {}, 0, 0, 0, {}, "000/000"},
        MapCase{"interleaved", 6, 2, 2, 0, {1, 0, 2}, {}, 0, 0, 0, {}, "001222/001222"},
        MapCase{"interleavedHugeRun", 3, 2, 1, 0, {0xFFFFFFFFu, 0}, {}, 0, 0, 0, {}, "000/000"},
        MapCase{"dispersedThree", 6, 4, 2, 1, {}, {}, 0, 0, 0, {}, "012012/120120/012012/120120"},
        MapCase{"dispersedFour", 6, 4, 3, 1, {}, {}, 0, 0, 0, {}, "012301/230123/012301/230123"},
        MapCase{"foregroundOverlapLowerWins", 5, 3, 2, 2, {}, {{1, 7}, {6, 13}}, 0, 0, 0, {}, "20022/20012/21112"},
        MapCase{"rectangleBeyondThePicture", 5, 3, 1, 2, {}, {{1, 15}}, 0, 0, 0, {}, ""},
        MapCase{"rectangleUpsideDown", 5, 3, 1, 2, {}, {{8, 6}}, 0, 0, 0, {}, ""},
        MapCase{"boxOutClockwise", 7, 5, 1, 3, {}, {}, 0, 0, 10, {}, "1111111/1100011/1100011/1000011/1111111"},
        MapCase{"boxOutCounterClockwise", 7, 5, 1, 3, {}, {}, 1, 0, 10, {}, "1111111/1100011/1100011/1100011/1101111"},
        MapCase{"boxOutWholePicture", 7, 5, 1, 3, {}, {}, 0, 4, 9, {}, "0000000/0000000/0000000/0000000/0000000"},
        MapCase{"rasterFlag1", 6, 4, 1, 4, {}, {}, 1, 2, 3, {}, "111111/111111/111000/000000"},
        MapCase{"wipeFlag0", 6, 4, 1, 5, {}, {}, 0, 8, 1, {}, "000111/001111/001111/001111"},
        MapCase{"wipeFlag1", 6, 4, 1, 5, {}, {}, 1, 2, 3, {}, "111100/111100/111100/111000"},
        MapCase{"explicit", 4, 2, 2, 6, {}, {}, 0, 0, 0, {0, 1, 2, 0, 2, 2, 1, 0}, "0120/2210"},
        MapCase{"explicitOfAnotherSize", 4, 2, 1, 6, {}, {}, 0, 0, 0, {0, 1, 1}, ""},
        MapCase{"typeSeven", 4, 2, 1, 7, {}, {}, 0, 0, 0, {}, ""}));

TEST(SliceGroupWalkTest, NextMacroblockOfTheSameGroup)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    H264DecContext* ctx = harness.ctx();
    const uint8_t map[] = {0, 1, 1, 0, 2, 0, 1, 2};
    std::memcpy(ctx->MbToSliceGroupMap, map, sizeof(map));
    ctx->geo.PicSizeInMbs = 8;
    EXPECT_EQ(FmoGetNextMBNr(ctx, 0), 3);
    EXPECT_EQ(FmoGetNextMBNr(ctx, 3), 5);
    EXPECT_EQ(FmoGetNextMBNr(ctx, 5), -1);  // the last macroblock of group 0
    EXPECT_EQ(FmoGetNextMBNr(ctx, 2), 6);
    EXPECT_EQ(FmoGetNextMBNr(ctx, 7), -1);
    EXPECT_EQ(FmoGetNextMBNr(ctx, 8), -1);
    EXPECT_EQ(FmoGetNextMBNr(ctx, -1), -1);
}

TEST(SliceGroupWalkTest, DispersedMapOfElevenColumns)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    H264DecContext* ctx = harness.ctx();
    seq_parameter_set_rbsp_t sps{};
    pic_parameter_set_rbsp_t& pps = ctx->ppsScratch;
    sps.pic_width_in_mbs_minus1 = 10;
    sps.pic_height_in_map_units_minus1 = 2;
    sps.frame_mbs_only_flag = 1;
    pps.num_slice_groups_minus1 = 2;
    pps.slice_group_map_type = 1;
    ctx->geo.PicSizeInMbs = 33;
    FmoInit(ctx, &pps, &sps);
    EXPECT_EQ(ctx->MbToSliceGroupMap[11], 1);  // (0 + (1 * 3) / 2) mod 3
    EXPECT_EQ(ctx->NumberOfSliceGroups, 3);
}

}  // namespace
