#include "h264dec/Source/deblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/dsp.h"
#include "h264dec/Source/mbcache.h"
#include "h264dec/Source/motion.h"

namespace {

// Strengths of macroblock 1 of a picture two macroblocks wide and one high
// (its left neighbour is macroblock 0), both P_8x8 macroblocks of one slice.
class BoundaryStrengthTest : public testing::Test {
protected:
    BoundaryStrengthTest() : ctx(std::make_unique<H264DecContext>())
    {
        InitDsp(&ctx->dsp, DspBestLevel());
        ctx->geo.PicWidthInMbs = 2;
        ctx->mbCol[1] = 1;
        ctx->mbSliceNum[0] = ctx->mbSliceNum[1] = 1;
        for (MbFilterRecord& f : ctx->filterRecords) {
            f.mbType = MB_P8x8;
            std::memset(f.bS, 99, sizeof(f.bS));  // nothing written yet
        }
        for (uint32_t i = 0; i < kCacheSize; ++i) {
            ctx->cache.refPic[i] = 0;
        }
    }

    const uint8_t* Vertical(uint32_t edge) const { return ctx->filterRecords[1].bS + 4 * edge; }
    const uint8_t* Horizontal(uint32_t edge) const { return ctx->filterRecords[1].bS + 16 + 4 * edge; }

    // The current macroblock's 4x4 blocks all move by (x, y).
    void MoveCurrent(int16_t x, int16_t y)
    {
        for (uint32_t b = 0; b < 16; ++b) {
            ctx->cache.mv[kScan8[b]][0] = x;
            ctx->cache.mv[kScan8[b]][1] = y;
        }
    }

    std::unique_ptr<H264DecContext> ctx;
};

std::vector<uint8_t> Four(const uint8_t* bS)
{
    return {bS[0], bS[1], bS[2], bS[3]};
}

TEST_F(BoundaryStrengthTest, VectorsCloserThanOneSampleGiveZero)
{
    MoveCurrent(3, -3);  // the left neighbour's column holds (0, 0)
    CalculateDBBSValue(ctx.get(), 1);
    EXPECT_EQ(Four(Vertical(0)), std::vector<uint8_t>({0, 0, 0, 0}));
    MoveCurrent(4, 0);
    CalculateDBBSValue(ctx.get(), 1);
    EXPECT_EQ(Four(Vertical(0)), std::vector<uint8_t>({1, 1, 1, 1}));
    EXPECT_EQ(Four(Vertical(1)), std::vector<uint8_t>({0, 0, 0, 0}));  // inside: the same vector
}

TEST_F(BoundaryStrengthTest, ReferencePicturesAndCoefficients)
{
    ctx->cache.refPic[12 + 8] = 1;              // block (0, 1) of the current macroblock
    ctx->filterRecords[0].nonZeroMask = 1u << 11;  // the left neighbour's block (3, 2)
    CalculateDBBSValue(ctx.get(), 1);
    EXPECT_EQ(Four(Vertical(0)), std::vector<uint8_t>({0, 1, 2, 0}));
    EXPECT_EQ(Four(Vertical(1)), std::vector<uint8_t>({0, 1, 0, 0}));
    EXPECT_EQ(Four(Horizontal(1)), std::vector<uint8_t>({1, 0, 0, 0}));
    EXPECT_EQ(Four(Horizontal(0)), std::vector<uint8_t>({99, 99, 99, 99}));  // the picture's top edge
}

TEST_F(BoundaryStrengthTest, IntraEdgesAndTheFirstColumn)
{
    ctx->filterRecords[0].mbType = MB_I4x4;
    CalculateDBBSValue(ctx.get(), 1);
    EXPECT_EQ(Four(Vertical(0)), std::vector<uint8_t>({4, 4, 4, 4}));  // next to an intra macroblock
    EXPECT_EQ(Four(Vertical(1)), std::vector<uint8_t>({0, 0, 0, 0}));
    CalculateDBBSValue(ctx.get(), 0);  // intra, first column: no vertical edge 0
    const uint8_t* bS = ctx->filterRecords[0].bS;
    EXPECT_EQ(Four(bS), std::vector<uint8_t>({99, 99, 99, 99}));
    EXPECT_EQ(Four(bS + 4), std::vector<uint8_t>({3, 3, 3, 3}));
    EXPECT_EQ(Four(bS + 28), std::vector<uint8_t>({3, 3, 3, 3}));
}

TEST_F(BoundaryStrengthTest, OtherSliceInFilterModeTwo)
{
    ctx->filterRecords[0].mbType = MB_I4x4;
    ctx->filterRecords[1].filterMode = 2;
    ctx->mbSliceNum[0] = 3;
    CalculateDBBSValue(ctx.get(), 1);
    EXPECT_EQ(Four(Vertical(0)), std::vector<uint8_t>({99, 99, 99, 99}));
    ctx->filterRecords[1].filterMode = 0;  // mode 0 filters across slices
    CalculateDBBSValue(ctx.get(), 1);
    EXPECT_EQ(Four(Vertical(0)), std::vector<uint8_t>({4, 4, 4, 4}));
}

TEST_F(BoundaryStrengthTest, EightByEightTransformLeavesInnerEdges)
{
    ctx->filterRecords[1].mbType = MB_I4x4;  // I_NxN with the 8x8 transform keeps type 9
    ctx->mb.transform8x8 = 1;
    CalculateDBBSValue(ctx.get(), 1);
    for (uint32_t edge : {1u, 3u}) {
        EXPECT_EQ(Four(Vertical(edge)), std::vector<uint8_t>({0, 0, 0, 0}));
        EXPECT_EQ(Four(Horizontal(edge)), std::vector<uint8_t>({0, 0, 0, 0}));
    }
    EXPECT_EQ(Four(Vertical(2)), std::vector<uint8_t>({3, 3, 3, 3}));
}

// Strengths compare the pictures the reference indices select (the
// standard's rule), whatever the indices: macroblock 0 and then macroblock 1
// of a picture two macroblocks wide are decoded with the given lists and
// indices, each macroblock moving as one piece by the same vector.
class ReferencePictureTest : public testing::Test {
protected:
    ReferencePictureTest() : ctx(std::make_unique<H264DecContext>())
    {
        InitDsp(&ctx->dsp, DspBestLevel());
        ctx->geo.PicWidthInMbs = 2;
        ctx->mbCol[1] = 1;
        for (uint32_t i = 0; i < kMaxPictures; ++i) {
            ctx->pictures[i].buf_index = i;
        }
        for (MbFilterRecord& f : ctx->filterRecords) {
            f.mbType = MB_P16x16;
        }
    }

    // Decodes macroblock addr of slice `slice` whose list holds the given pictures, all
    // its blocks with reference index `ref`, and returns its left edge's strengths.
    std::vector<uint8_t> Decode(uint32_t addr, uint16_t slice, std::vector<uint32_t> list, uint8_t ref)
    {
        ctx->listXsize = static_cast<uint32_t>(list.size());
        for (uint32_t i = 0; i < list.size(); ++i) {
            ctx->RefPicList0[i] = &ctx->pictures[list[i]];
        }
        MapListToPictures(ctx.get());
        ctx->mb.mbAddr = addr;
        ctx->mb.mbX = addr;
        ctx->mbSliceNum[addr] = slice;
        ctx->nb.presentLeft = addr > 0;
        ctx->nb.mbAddrA = static_cast<int32_t>(addr) - 1;
        FillRef(ctx.get(), 12, 4, 4, ref);
        for (uint32_t b = 0; b < 16; ++b) {
            ctx->cache.mv[kScan8[b]][0] = 8;
            ctx->cache.mv[kScan8[b]][1] = -2;
        }
        update_motion_buffers(ctx.get());
        update_deblock_data(ctx.get());
        CalculateDBBSValue(ctx.get(), addr);
        const uint8_t* bS = ctx->filterRecords[addr].bS;
        return {bS[0], bS[1], bS[2], bS[3]};
    }

    std::unique_ptr<H264DecContext> ctx;
};

const std::vector<uint8_t> kSame = {0, 0, 0, 0};
const std::vector<uint8_t> kOther = {1, 1, 1, 1};

TEST_F(ReferencePictureTest, TwoIndicesOfOnePictureAreOneReference)
{
    // Picture 5 listed twice (with two weights, say), then picture 2.
    Decode(0, 1, {5, 5, 2}, 0);
    EXPECT_EQ(Decode(1, 1, {5, 5, 2}, 1), kSame);
    EXPECT_EQ(Decode(1, 1, {5, 5, 2}, 2), kOther);
    Decode(0, 1, {5, 5, 2}, 2);
    EXPECT_EQ(Decode(1, 1, {5, 5, 2}, 2), kSame);
    EXPECT_EQ(Decode(1, 1, {5, 5, 2}, 0), kOther);
}

TEST_F(ReferencePictureTest, NeighbourOfAnotherSliceComparesByPicture)
{
    // The left macroblock's slice lists pictures 3, 4; the current one's 4, 3.
    Decode(0, 1, {3, 4}, 1);
    EXPECT_EQ(Decode(1, 2, {4, 3}, 0), kSame);   // both picture 4, indices 1 and 0
    EXPECT_EQ(Decode(1, 2, {4, 3}, 1), kOther);  // index 1 on both sides, pictures 4 and 3
}

// The strengths by the kernels of every level must match the rule applied
// segment by segment: random motion near the one-sample limit, coefficients,
// intra neighbours, slices and every macroblock of a picture two macroblocks
// square.
class BoundaryStrengthMatchTest : public testing::TestWithParam<uint32_t> {};

TEST_P(BoundaryStrengthMatchTest, WholeMacroblockMatchesSegmentBySegment)
{
    auto ctx = std::make_unique<H264DecContext>();
    if (!InitDsp(&ctx->dsp, GetParam())) {
        GTEST_SKIP() << DspLevelName(GetParam()) << " is not available here";
    }
    ctx->geo.PicWidthInMbs = 2;
    std::mt19937 random(11);
    const uint8_t types[] = {MB_PSKIP, MB_P16x16, MB_P8x8, MB_I4x4, MB_I16x16};
    const int16_t far[] = {-32768, 32767, 0};
    for (uint32_t round = 0; round < 3000; ++round) {
        for (uint32_t addr = 0; addr < 4; ++addr) {
            ctx->mbCol[addr] = static_cast<uint16_t>(addr % 2);
            ctx->mbRow[addr] = static_cast<uint16_t>(addr / 2);
            ctx->mbSliceNum[addr] = static_cast<uint16_t>(1 + random() % 2);
            MbFilterRecord& f = ctx->filterRecords[addr];
            f.mbType = types[random() % 8 < 6 ? random() % 3 : 3 + random() % 2];
            f.filterMode = static_cast<uint8_t>(random() % 2 == 0 ? 0 : 2);
            f.nonZeroMask = static_cast<uint32_t>(random() & random() & random() & 0xFFFF);
        }
        // Every block moves alike in half the rounds.
        const bool uniform = random() % 2 == 0;
        const int16_t base[2] = {static_cast<int16_t>(random() % 9), static_cast<int16_t>(random() % 9)};
        for (uint32_t i = 0; i < kCacheSize; ++i) {
            const bool inside = i >= 12 && i % 8 >= 4 && i % 8 < 8 && i < 40;
            ctx->cache.refPic[i] = uniform && inside ? 0 : static_cast<uint8_t>(random() % 4 == 0);
            for (uint32_t j = 0; j < 2; ++j) {
                const int16_t step = static_cast<int16_t>(random() % 6);  // 4 and 5: one sample apart
                ctx->cache.mv[i][j] = uniform && inside     ? base[j]
                                      : random() % 50 == 0 ? far[random() % 3]
                                                           : static_cast<int16_t>(base[j] + step);
            }
        }
        const uint32_t mbAddr = random() % 4;
        // P_Skip and P_L0_16x16 move as one piece; P_Skip has no coefficients.
        const uint8_t type = ctx->filterRecords[mbAddr].mbType;
        if (type == MB_PSKIP || type == MB_P16x16) {
            for (uint32_t b = 0; b < 16; ++b) {
                ctx->cache.refPic[kScan8[b]] = ctx->cache.refPic[12];
                std::memcpy(ctx->cache.mv[kScan8[b]], ctx->cache.mv[12], sizeof(ctx->cache.mv[0]));
            }
            if (type == MB_PSKIP) {
                ctx->filterRecords[mbAddr].nonZeroMask = 0;
            }
        }
        ctx->mb.transform8x8 = 0;
        uint8_t* bS = ctx->filterRecords[mbAddr].bS;
        std::memset(bS, 99, 32);
        CalculateDBBSValue_C(ctx.get(), mbAddr);
        const std::vector<uint8_t> segments(bS, bS + 32);
        std::memset(bS, 99, 32);
        CalculateDBBSValue(ctx.get(), mbAddr);
        ASSERT_EQ(std::vector<uint8_t>(bS, bS + 32), segments) << "round " << round << " macroblock " << mbAddr;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, BoundaryStrengthMatchTest, testing::Range(uint32_t{kDspC}, uint32_t{kNumDspLevels}),
                         [](const testing::TestParamInfo<uint32_t>& info) { return DspLevelName(info.param); });

}  // namespace
