#include "h264dec/Source/cavlc.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"

namespace {

using namespace h264test;

class CavlcTest : public testing::Test {
protected:
    CavlcTest() : ctx(std::make_unique<H264DecContext>())
    {
        InitMBFunctions(ctx.get());
        ctx->active_pps = &pps;
        sps.profile_idc = 100;
        ctx->active_sps = &sps;
    }

    // Starts the bit reader on the bits written so far (and a tail of zeros).
    void Start(BitWriter& w)
    {
        w.u(32, 0);
        data = w.bytes();
        bs_init(&ctx->bs, data.data(), static_cast<uint32_t>(data.size()));
    }

    // One luma 4x4 block of a macroblock without neighbours; the levels of an
    // 8x8 block's parts are dequantised with LevelScale 64 (k + 1) at raster
    // position k and qP / 6 0, which scales them by k + 1.
    uint32_t LumaBlock(uint32_t block, uint32_t t8x8 = 0)
    {
        for (uint32_t k = 0; k < 64; ++k) {
            scale8x8[k] = static_cast<uint16_t>(64 * (k + 1));
        }
        return decode_4x4_CAVLC(ctx.get(), kCavlcLuma4x4, block, t8x8 ? scale8x8 : nullptr, 0, 0, 16, block, t8x8);
    }

    void NoNeighbours()
    {
        for (uint8_t index : {4, 5, 6, 7, 11, 19, 27, 35}) {
            ctx->cache.nnz[index] = kNnzUnavailable;
        }
    }

    std::unique_ptr<H264DecContext> ctx;
    pic_parameter_set_rbsp_t pps{};
    seq_parameter_set_rbsp_t sps{};
    std::vector<uint8_t> data;
    uint16_t scale8x8[64]{};
};

TEST_F(CavlcTest, TableChosenByTheAvailableNeighbour)
{
    // "1110" is TotalCoeff 1 with one trailing one for 4 <= nC < 8, but
    // TotalCoeff 0 (the code "1") for 0 <= nC < 2.
    NoNeighbours();
    ctx->cache.nnz[4] = 5;  // above block 0; the left one is missing: nC = 5
    BitWriter w;
    w.bits("1110");
    w.bits("0");  // sign
    w.bits("1");  // total_zeros 0
    Start(w);
    EXPECT_EQ(LumaBlock(0), 1u);
    EXPECT_EQ(ctx->cache.nnz[kScan8[0]], 1);
    EXPECT_EQ(ctx->residual.coef[0][0], 1);
    EXPECT_EQ(ctx->errorFlags, 0u);

    NoNeighbours();  // both missing: nC = 0
    BitWriter v;
    v.bits("1110");
    Start(v);
    EXPECT_EQ(LumaBlock(0), 0u);
    EXPECT_EQ(ctx->bs.bitPos, 1u);
}

struct LevelCase {
    const char* bits;
    int16_t level;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.bits;
}

class CavlcLevelTest : public CavlcTest, public testing::WithParamInterface<LevelCase> {};

// The fourth level of a block with three trailing ones: suffixLength 0 and no
// +2, the worked level codes of the standard.
TEST_P(CavlcLevelTest, LevelOfSuffixLengthZero)
{
    NoNeighbours();
    BitWriter w;
    w.bits("000011");  // TotalCoeff 4, TrailingOnes 3
    w.bits("000");     // signs
    w.bits(GetParam().bits);
    w.bits("00011");  // total_zeros 0
    Start(w);
    EXPECT_EQ(LumaBlock(0), 4u);
    EXPECT_EQ(ctx->errorFlags, 0u);
    EXPECT_EQ(ctx->residual.coef[0][0], GetParam().level);  // the lowest frequency: scan position 0
    EXPECT_EQ(ctx->residual.coef[0][1], 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CavlcLevelTest,
                         testing::Values(LevelCase{"1", 1}, LevelCase{"01", -1}, LevelCase{"0000000000001", 7},
                                         LevelCase{"00000000000001", -7},
                                         LevelCase{"0000000000000010000", 8},
                                         LevelCase{"0000000000000010001", -8},
                                         LevelCase{"0000000000000011110", 15},
                                         LevelCase{"0000000000000001000000000000", 16},
                                         LevelCase{"0000000000000001000000000001", -16},
                                         LevelCase{"0000000000000001000010101000", 100},
                                         // level_prefix 16 and 17: the escape of the High profiles.
                                         LevelCase{"00000000000000001" "0000000000000", 2064},
                                         LevelCase{"00000000000000001" "0000000000001", -2064},
                                         LevelCase{"000000000000000001" "00000000000110", 6163}));

TEST_F(CavlcTest, LevelPrefixEscapeRefusedOutsideHighProfiles)
{
    for (uint32_t profile : {66u, 77u, 88u}) {
        sps.profile_idc = profile;
        ctx->errorFlags = 0;
        NoNeighbours();
        BitWriter w;
        w.bits("000011");  // TotalCoeff 4, TrailingOnes 3
        w.bits("000");
        w.bits("00000000000000001" "0000000000000");
        w.bits("00011");
        Start(w);
        LumaBlock(0);
        EXPECT_EQ(ctx->errorFlags, 0x2000u) << profile;
    }
}

TEST_F(CavlcTest, EightByEightPartsInterleave)
{
    // Four 4x4 parts with one coefficient each at scan position 0 fill 8x8
    // raster positions 0, 1, 8 and 16, dequantised there.
    NoNeighbours();
    BitWriter w;
    for (int part = 0; part < 4; ++part) {
        w.bits("01");  // TotalCoeff 1, one trailing one
        w.bits(part % 2 ? "1" : "0");
        w.bits("1");  // total_zeros 0
    }
    Start(w);
    for (uint32_t block = 0; block < 4; ++block) {
        EXPECT_EQ(LumaBlock(block, 1), 1u);
    }
    const int16_t* coef = ctx->residual.coef8x8[0];
    std::vector<int16_t> expected(64, 0);
    expected[0] = 1;
    expected[1] = -2;
    expected[8] = 9;
    expected[16] = -17;
    EXPECT_EQ(std::vector<int16_t>(coef, coef + 64), expected);
    EXPECT_EQ(ctx->filterRecords[0].nonZeroMask, 0x33u);  // all four bits of the 8x8 block
}

TEST_F(CavlcTest, FullBlocksReadNoTotalZeros)
{
    // Chroma DC with TotalCoeff 4: three trailing ones and a level.
    BitWriter w;
    w.bits("0000000");  // TotalCoeff 4, TrailingOnes 3
    w.bits("000");
    w.bits("1");  // level +1
    w.bits("1");  // the next element
    Start(w);
    const uint16_t row[16] = {16 * 10};
    EXPECT_EQ(decode_4x4_CAVLC(ctx.get(), kCavlcChromaDC, 0, row, 0, 0, 4, 0, 0), 4u);
    EXPECT_EQ(ctx->bs.bitPos, 11u);
    // Values 1, 1, 1, 1: the 2x2 transform gives 4, 0, 0, 0, then (f x 10) >> 1.
    EXPECT_EQ(ctx->residual.dc[16], 20);
    EXPECT_EQ(ctx->residual.dc[17], 0);
}

}  // namespace
