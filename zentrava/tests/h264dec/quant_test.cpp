/*
 * Checks how scaling lists become dequantisation tables and how a single 8x8 level is scaled. The
 * fixture tests fill in parameter sets, run CalculateQuantParam on a context that points at them,
 * then read the chosen lists and the level scales from ctx->dequant. The parameter sets must
 * therefore be complete before the call, since the tables are derived in it. The last test needs
 * no context: it compares DequantLevel8x8 with the written-out formula on random input.
 */
#include "h264dec/Source/quant.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "h264dec/Source/context.h"
#include "h264dec/Source/tables.h"

namespace {

// Both parameter sets start zeroed, so a test that transmits nothing gets the flat lists of weight
// 16. The context holds raw pointers to these members, so a change made through sps or pps is what
// the next CalculateQuantParam sees.
class QuantTest : public testing::Test {
protected:
    QuantTest() : ctx(std::make_unique<H264DecContext>())
    {
        ctx->active_sps = &sps;
        ctx->active_pps = &pps;
    }

    // Widens the bytes to int, so that lists compare with plain int vectors and a failure prints
    // numbers, not characters.
    static std::vector<int> Values(const uint8_t* list, size_t size) { return std::vector<int>(list, list + size); }

    // Transmits list i of `m` with every weight `weight`.
    static void Transmit(ScalingMatrix& m, uint32_t i, uint8_t weight)
    {
        // This flag covers the whole set: once it is 1, each list whose own flag is still 0 goes
        // through the fall-back rules instead of being flat. Repeated calls add further lists to
        // the same set.
        m.scaling_matrix_present_flag = 1;
        m.scaling_list_present_flag[i] = 1;
        if (i < 6) {
            std::fill(std::begin(m.ScalingList4x4[i]), std::end(m.ScalingList4x4[i]), weight);
        } else {
            // The flags number the 8x8 lists from 6, but their storage starts at 0, so list 7 is
            // ScalingList8x8[1].
            std::fill(std::begin(m.ScalingList8x8[i - 6]), std::end(m.ScalingList8x8[i - 6]), weight);
        }
    }

    std::vector<int> List(uint32_t i) const { return Values(ctx->dequant.lists[i], i < 6 ? 16 : 64); }

    std::unique_ptr<H264DecContext> ctx;
    seq_parameter_set_rbsp_t sps{};
    pic_parameter_set_rbsp_t pps{};
};

TEST_F(QuantTest, FlatListsGiveSixteenTimesNormAdjust)
{
    CalculateQuantParam(ctx.get());
    const DequantTables& t = ctx->dequant;
    // For qP % 6 = 0 the 4x4 factors are 10 where row and column are both even, 16 where both are
    // odd and 13 elsewhere. With weight 16 that gives 160, 256 and 208.
    EXPECT_EQ(t.levelScale4x4[kListIntraY][0][0], 160);
    EXPECT_EQ(t.levelScale4x4[kListIntraY][0][1], 208);
    EXPECT_EQ(t.levelScale4x4[kListIntraY][0][2], 160);
    EXPECT_EQ(t.levelScale4x4[kListIntraY][0][3], 208);
    EXPECT_EQ(t.levelScale4x4[kListIntraY][0][5], 256);  // both odd: 16 x 16
    EXPECT_EQ(t.levelScale4x4[kListInterCr][5][0], 16 * 18);
    EXPECT_EQ(t.levelScale4x4[kListInterCr][5][5], 16 * 29);
    // normAdjust8x8 of m = 0 is 20, 18, 32, 19, 25, 24 by position class.
    EXPECT_EQ(t.levelScale8x8[0][0][0], 16 * 20);   // (0, 0)
    EXPECT_EQ(t.levelScale8x8[0][0][9], 16 * 18);   // (1, 1)
    EXPECT_EQ(t.levelScale8x8[0][0][18], 16 * 32);  // (2, 2)
    EXPECT_EQ(t.levelScale8x8[0][0][1], 16 * 19);   // (0, 1)
    EXPECT_EQ(t.levelScale8x8[0][0][2], 16 * 25);   // (0, 2)
    EXPECT_EQ(t.levelScale8x8[0][0][10], 16 * 24);  // (1, 2)
    for (uint32_t m = 0; m < 6; ++m) {
        for (uint32_t k = 0; k < 64; ++k) {
            EXPECT_EQ(t.levelScale8x8[1][m][k], 16 * dequant_coef_8x8[m][k]);
        }
    }
}

TEST_F(QuantTest, SequenceListsFallBackByRuleA)
{
    // Only list 0 transmitted: 1 and 2 repeat it, 3 is the inter default and 4
    // and 5 repeat it, 6 and 7 are the 8x8 defaults.
    Transmit(sps.scaling, kListIntraY, 20);
    CalculateQuantParam(ctx.get());
    EXPECT_EQ(List(kListIntraY), std::vector<int>(16, 20));
    EXPECT_EQ(List(kListIntraCb), List(kListIntraY));
    EXPECT_EQ(List(kListIntraCr), List(kListIntraY));
    EXPECT_EQ(List(kListInterY), Values(quant_inter_default, 16));
    EXPECT_EQ(List(kListInterCb), List(kListInterY));
    EXPECT_EQ(List(kListInterCr), List(kListInterY));
    EXPECT_EQ(List(kListIntraY8x8), Values(quant8_intra_default, 64));
    EXPECT_EQ(List(kListInterY8x8), Values(quant8_inter_default, 64));
    // The second index is qP % 6: remainder 2 has factor 13 at position 0, and list 2 repeats the
    // weight 20 of list 0, giving 260.
    EXPECT_EQ(ctx->dequant.levelScale4x4[kListIntraCr][2][0], 20 * 13);
    EXPECT_EQ(ctx->dequant.levelScale4x4[kListInterY][0][0], 10 * 10);  // Default_4x4_Inter starts with 10
}

TEST_F(QuantTest, UseDefaultFlagTakesTheDefaultOfItsKind)
{
    // Weight 30 is stored along with the default flag, so it would show up in the result if the
    // flag were ignored.
    Transmit(sps.scaling, kListIntraCb, 30);
    sps.scaling.UseDefaultScalingMatrixFlag[kListIntraCb] = 1;
    Transmit(sps.scaling, kListInterY8x8, 30);
    sps.scaling.UseDefaultScalingMatrixFlag[kListInterY8x8] = 1;
    CalculateQuantParam(ctx.get());
    EXPECT_EQ(List(kListIntraCb), Values(quant_intra_default, 16));
    EXPECT_EQ(List(kListInterY8x8), Values(quant8_inter_default, 64));
}

TEST_F(QuantTest, PictureListsFallBackByRuleB)
{
    Transmit(sps.scaling, kListIntraY, 20);
    Transmit(sps.scaling, kListInterY8x8, 21);
    Transmit(pps.scaling, kListIntraCb, 40);
    CalculateQuantParam(ctx.get());
    // Lists 0, 3, 6 and 7 keep the sequence's; 1 and 2, 4 and 5 repeat the one before.
    EXPECT_EQ(List(kListIntraY), std::vector<int>(16, 20));
    EXPECT_EQ(List(kListIntraCb), std::vector<int>(16, 40));
    EXPECT_EQ(List(kListIntraCr), std::vector<int>(16, 40));
    // The picture takes over the sequence's list 3, which was itself not transmitted and so had
    // already become the inter default by rule A.
    EXPECT_EQ(List(kListInterY), Values(quant_inter_default, 16));
    EXPECT_EQ(List(kListInterCr), Values(quant_inter_default, 16));
    EXPECT_EQ(List(kListIntraY8x8), Values(quant8_intra_default, 64));
    EXPECT_EQ(List(kListInterY8x8), std::vector<int>(64, 21));
}

TEST_F(QuantTest, PictureListsWithoutSequenceListsFallBackToTheDefaults)
{
    // The sequence has no matrix at all, yet lists 0, 3 and 6 are expected to be the default
    // tables, not flat 16, because the picture's matrix flag is set.
    Transmit(pps.scaling, kListInterCb, 40);
    CalculateQuantParam(ctx.get());
    EXPECT_EQ(List(kListIntraY), Values(quant_intra_default, 16));
    EXPECT_EQ(List(kListIntraCr), Values(quant_intra_default, 16));
    EXPECT_EQ(List(kListInterY), Values(quant_inter_default, 16));
    EXPECT_EQ(List(kListInterCb), std::vector<int>(16, 40));
    EXPECT_EQ(List(kListInterCr), std::vector<int>(16, 40));
    EXPECT_EQ(List(kListIntraY8x8), Values(quant8_intra_default, 64));
}

// The 8x8 levels dequantised as they are read equal the standard's two forms:
// from qP 36 on the exact left shift, below it the rounded right shift, over
// every qP / 6 and LevelScale and levels over the 16-bit range, cut to 16 bits
// as the coefficient buffers keep them.
TEST(DequantLevelTest, EightByEightEqualsTheStandardsForms)
{
    // The fixed seed makes each run use the same sequence of engine values, so a failure can be
    // repeated.
    std::mt19937 random(20261214);
    auto uniform = [&random](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    for (int32_t round = 0; round < 200000; ++round) {
        // About a quarter of the levels span the full 16 bits to reach the wrapping cases; the
        // rest stay small, where rounding matters more.
        const auto level = static_cast<int16_t>(uniform(0, 3) == 0 ? uniform(-32768, 32767) : uniform(-300, 300));
        const auto scale = static_cast<uint32_t>(uniform(1, 255 * 25));  // weights 1..255 times normAdjust
        const auto qpPer = static_cast<uint32_t>(uniform(0, 8));
        // Widening the level first keeps the product signed; a 32-bit level times an unsigned
        // scale would turn negative levels into large positive numbers.
        const int64_t product = int64_t{level} * scale;
        // Level 5 with scale 160 and qP / 6 = 7 gives 800 << 1 = 1600. Level -3 with the same
        // scale and qP / 6 = 0 gives (-480 + 32) >> 6 = -7, so the exact half -7.5 rounds upwards.
        const int64_t expected = qpPer >= 6 ? product << (qpPer - 6) : (product + (1 << (5 - qpPer))) >> (6 - qpPer);
        ASSERT_EQ(DequantLevel8x8(level, scale, qpPer), static_cast<int16_t>(expected))
            << level << " x " << scale << " qP / 6 " << qpPer;
    }
}

}  // namespace
