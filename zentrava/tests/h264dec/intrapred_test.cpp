#include "h264dec/Source/intrapred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "h264dec/Source/context.h"
#include "h264dec/Source/recon.h"

namespace {

// The current macroblock at (16, 16) of a 48x48 luma plane (chroma at (8, 8)
// of 24x24 planes), its neighbours' samples written around it.
class IntraPredTest : public testing::Test {
protected:
    IntraPredTest() : ctx(std::make_unique<H264DecContext>())
    {
        ctx->active_pps = &pps;
        ctx->geo.lumaStride = kLuma;
        ctx->geo.chromaStride = kChroma;
        for (uint32_t k = 0; k < 16; ++k) {
            ctx->geo.lumaBlockOffset[k] = 4 * (k / 4) * kLuma + 4 * (k % 4);
        }
        ctx->mb.lumaDst = luma.data() + 16 * kLuma + 16;
        ctx->mb.cbDst = chroma[0].data() + 8 * kChroma + 8;
        ctx->mb.crDst = chroma[1].data() + 8 * kChroma + 8;
    }

    // Neighbour macroblocks present in the slice: left, above, above-left, above-right.
    void Neighbours(bool left, bool above, bool aboveLeft, bool aboveRight)
    {
        MbNeighbours& nb = ctx->nb;
        nb.availA = left;
        nb.availB = above;
        nb.availD = aboveLeft;
        nb.availC = aboveRight;
        check_nighbour_samples(ctx.get());
    }

    uint8_t* Luma(int32_t x, int32_t y) { return ctx->mb.lumaDst + y * kLuma + x; }

    // The samples around 4x4 block b: record[0..3] above, [4..7] above-right,
    // [8..11] left, [12] above-left.
    void Around4x4(uint32_t b, const uint8_t* record)
    {
        const int32_t x = 4 * (kBlockRaster[b] % 4), y = 4 * (kBlockRaster[b] / 4);
        std::memcpy(Luma(x, y - 1), record, 8);
        for (int32_t i = 0; i < 4; ++i) {
            *Luma(x - 1, y + i) = record[8 + i];
        }
        *Luma(x - 1, y - 1) = record[12];
    }

    // The samples around 8x8 block b8: [0..15] above and above-right, [16..23] left, [24] above-left.
    void Around8x8(uint32_t b8, const uint8_t* record)
    {
        const int32_t x = 8 * (b8 % 2), y = 8 * (b8 / 2);
        std::memcpy(Luma(x, y - 1), record, 16);
        for (int32_t i = 0; i < 8; ++i) {
            *Luma(x - 1, y + i) = record[16 + i];
        }
        *Luma(x - 1, y - 1) = record[24];
    }

    std::vector<int> Luma(uint32_t x0, uint32_t y0, uint32_t size)
    {
        std::vector<int> values;
        for (uint32_t y = y0; y < y0 + size; ++y) {
            for (uint32_t x = x0; x < x0 + size; ++x) {
                values.push_back(*Luma(static_cast<int32_t>(x), static_cast<int32_t>(y)));
            }
        }
        return values;
    }

    uint8_t* Chroma(uint32_t comp, int32_t x, int32_t y)
    {
        return (comp == 0 ? ctx->mb.cbDst : ctx->mb.crDst) + y * kChroma + x;
    }

    std::vector<int> Chroma(uint32_t comp)
    {
        std::vector<int> values;
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                values.push_back(*Chroma(comp, x, y));
            }
        }
        return values;
    }

    static constexpr int32_t kLuma = 48;
    static constexpr int32_t kChroma = 24;
    std::unique_ptr<H264DecContext> ctx;
    pic_parameter_set_rbsp_t pps{};
    std::vector<uint8_t> luma = std::vector<uint8_t>(kLuma * kLuma);
    std::vector<uint8_t> chroma[2] = {std::vector<uint8_t>(kChroma * kChroma),
                                      std::vector<uint8_t>(kChroma * kChroma)};
};

TEST_F(IntraPredTest, Dc4x4FromTheSidesPresent)
{
    const uint8_t record[13] = {10, 20, 30, 40, 0, 0, 0, 0, 1, 2, 3, 9, 77};
    ctx->cache.ipred[kScan8[0]] = 2;
    Around4x4(0, record);
    Neighbours(false, false, false, false);
    ASSERT_EQ(intrapred_luma_4x4(ctx.get(), 0), 0);
    EXPECT_EQ(Luma(0, 0, 4), std::vector<int>(16, 128));
    Neighbours(true, false, false, false);
    ASSERT_EQ(intrapred_luma_4x4(ctx.get(), 0), 0);
    EXPECT_EQ(Luma(0, 0, 4), std::vector<int>(16, (1 + 2 + 3 + 9 + 2) >> 2));
    Neighbours(true, true, false, false);
    ASSERT_EQ(intrapred_luma_4x4(ctx.get(), 0), 0);
    EXPECT_EQ(Luma(0, 0, 4), std::vector<int>(16, (10 + 20 + 30 + 40 + 1 + 2 + 3 + 9 + 4) >> 3));
}

TEST_F(IntraPredTest, DiagonalDownLeftOfBlock3RepeatsTheLastAboveSample)
{
    // The above-right samples of block 3 are decoded later: E..H become D.
    const uint8_t record[13] = {10, 20, 30, 40, 250, 251, 252, 253, 0, 0, 0, 0, 0};
    ctx->cache.ipred[kScan8[3]] = 3;
    Around4x4(3, record);
    Neighbours(true, true, true, true);
    ASSERT_EQ(intrapred_luma_4x4(ctx.get(), 3), 0);
    EXPECT_EQ(Luma(4, 4, 4), (std::vector<int>{20, 30, 38, 40, 30, 38, 40, 40, 38, 40, 40, 40, 40, 40, 40, 40}));
}

TEST_F(IntraPredTest, ModesAboveEightFail)
{
    Neighbours(true, true, true, true);
    ctx->cache.ipred[kScan8[0]] = 9;
    EXPECT_EQ(intrapred_luma_4x4(ctx.get(), 0), -1);
    EXPECT_EQ(intrapred_luma_8x8(ctx.get(), 0), -1);
    EXPECT_EQ(intrapred_luma_16x16(ctx.get(), 4), -1);
    EXPECT_EQ(intrapred_chroma(ctx.get(), 4, 0), -1);
}

TEST_F(IntraPredTest, Vertical8x8InTheTopRowIsGrey)
{
    uint8_t record[25];
    std::memset(record, 9, sizeof(record));
    ctx->cache.ipred[kScan8[0]] = 0;
    Around8x8(0, record);
    Neighbours(true, false, false, false);
    ASSERT_EQ(intrapred_luma_8x8(ctx.get(), 0), 0);
    EXPECT_EQ(Luma(0, 0, 8), std::vector<int>(64, 128));
}

TEST_F(IntraPredTest, Dc8x8AtTheLeftEdgeFiltersTheFirstSampleWithoutTheCorner)
{
    // Above: a ramp 0, 16, ..., 248 (16 samples with the above-right ones).
    uint8_t record[25] = {};
    for (int i = 0; i < 16; ++i) {
        record[i] = static_cast<uint8_t>(16 * i);
    }
    record[24] = 200;  // the corner, not available
    ctx->cache.ipred[kScan8[0]] = 2;
    Around8x8(0, record);
    Neighbours(false, true, false, true);
    ASSERT_EQ(intrapred_luma_8x8(ctx.get(), 0), 0);
    // p'[0] = (3 x 0 + 16 + 2) >> 2 = 4; the ramp filters to itself: 16, ..., 112.
    EXPECT_EQ(Luma(0, 0, 8), std::vector<int>(64, (4 + 16 * 28 + 4) >> 3));
}

TEST_F(IntraPredTest, Plane16x16NeedsTheAboveLeftMacroblock)
{
    Neighbours(true, true, false, true);
    EXPECT_EQ(intrapred_luma_16x16(ctx.get(), 3), -1);
    EXPECT_EQ(intrapred_chroma(ctx.get(), 3, 0), -1);
    Neighbours(true, true, true, true);
    EXPECT_EQ(intrapred_luma_16x16(ctx.get(), 3), 0);
    EXPECT_EQ(intrapred_chroma(ctx.get(), 3, 1), 0);
}

TEST_F(IntraPredTest, Plane16x16OfAGradient)
{
    // Neighbours on the plane 2x + y + 20 predict that plane.
    for (int i = 0; i < 16; ++i) {
        *Luma(i, -1) = static_cast<uint8_t>(2 * i + 19);
        *Luma(-1, i) = static_cast<uint8_t>(i + 18);
    }
    *Luma(-1, -1) = 17;
    Neighbours(true, true, true, false);
    ASSERT_EQ(intrapred_luma_16x16(ctx.get(), 3), 0);
    // H = 816 and V = 408: b = 64 and c = 32, in 1/32 of a sample.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(*Luma(x, y), 2 * x + y + 20) << x << "," << y;
        }
    }
}

TEST_F(IntraPredTest, ChromaDcInTheTopRowUsesTheLeftSamplesByHalves)
{
    const uint8_t left[8] = {4, 8, 12, 16, 100, 100, 100, 104};
    for (int i = 0; i < 8; ++i) {
        *Chroma(0, -1, i) = left[i];
    }
    Neighbours(true, false, false, false);
    ASSERT_EQ(intrapred_chroma(ctx.get(), 0, 0), 0);
    std::vector<int> expected(64);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            expected[8 * y + x] = y < 4 ? (4 + 8 + 12 + 16 + 2) >> 2 : (100 + 100 + 100 + 104 + 2) >> 2;
        }
    }
    EXPECT_EQ(Chroma(0), expected);
}

TEST_F(IntraPredTest, ChromaDcPerQuarterWithBothSides)
{
    const uint8_t above[8] = {10, 10, 10, 10, 50, 50, 50, 50};
    const uint8_t left[8] = {20, 20, 20, 20, 90, 90, 90, 90};
    std::memcpy(Chroma(1, 0, -1), above, 8);
    for (int i = 0; i < 8; ++i) {
        *Chroma(1, -1, i) = left[i];
    }
    Neighbours(true, true, false, false);
    ASSERT_EQ(intrapred_chroma(ctx.get(), 0, 1), 0);
    const std::vector<int> chroma = Chroma(1);
    EXPECT_EQ(chroma[0], 15);       // above and left
    EXPECT_EQ(chroma[4], 50);       // top-right: above only
    EXPECT_EQ(chroma[8 * 4], 90);   // bottom-left: left only
    EXPECT_EQ(chroma[8 * 4 + 4], 70);  // above and left
}

TEST_F(IntraPredTest, ChromaModesNeedTheirSide)
{
    struct {
        bool left, above;
        uint32_t mode;
        int result;
    } cases[] = {{false, false, 2, -1}, {true, false, 2, -1}, {false, true, 1, -1}, {false, true, 2, 0},
                 {true, false, 1, 0},   {false, false, 0, 0},  {false, false, 1, -1}, {true, true, 3, -1}};
    for (const auto& c : cases) {
        Neighbours(c.left, c.above, false, false);
        EXPECT_EQ(intrapred_chroma(ctx.get(), c.mode, 0), c.result) << c.left << c.above << c.mode;
    }
}

}  // namespace
