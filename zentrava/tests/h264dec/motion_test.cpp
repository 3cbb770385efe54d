#include "h264dec/Source/motion.h"

#include <gtest/gtest.h>

#include <memory>

#include "h264dec/Source/context.h"

namespace {

class MotionTest : public testing::Test {
protected:
    MotionTest() : ctx(std::make_unique<H264DecContext>())
    {
        // Nothing around the macroblock is available.
        for (uint32_t i = 0; i < kCacheSize; ++i) {
            Set(i, kRefUnavailable, 0, 0);
        }
    }

    void Set(uint32_t index, uint8_t ref, int16_t x, int16_t y)
    {
        ctx->cache.ref[index] = ref;
        ctx->cache.mv[index][0] = x;
        ctx->cache.mv[index][1] = y;
    }

    std::unique_ptr<H264DecContext> ctx;
};

// Neighbours of the whole macroblock: A left (11), B above (4), C above-right (8), D above-left (3).
enum : uint32_t { kA = 11, kB = 4, kC = 8, kD = 3 };

void ExpectMv(MotionVector mv, int16_t x, int16_t y)
{
    EXPECT_EQ(mv.x, x);
    EXPECT_EQ(mv.y, y);
}

TEST_F(MotionTest, MedianOfThreeMatchingNeighbours)
{
    Set(kA, 0, 1, 2);
    Set(kB, 0, 5, -3);
    Set(kC, 0, 3, 7);
    ExpectMv(mv_predict(ctx.get(), 12, 0, 4), 3, 2);
}

TEST_F(MotionTest, TheOnlyMatchingNeighbourWins)
{
    Set(kA, 1, 1, 1);
    Set(kB, 0, 9, 9);
    Set(kC, 2, 7, 7);
    ExpectMv(mv_predict(ctx.get(), 12, 0, 4), 9, 9);
}

TEST_F(MotionTest, LeftAloneIsTaken)
{
    Set(kA, 1, 4, -4);  // another reference index, but B and C are missing
    ExpectMv(mv_predict(ctx.get(), 12, 0, 4), 4, -4);
}

TEST_F(MotionTest, AboveLeftReplacesAMissingAboveRight)
{
    Set(kA, 0, 1, 1);
    Set(kB, 0, 2, 2);
    Set(kD, 0, 30, 30);
    ExpectMv(mv_predict(ctx.get(), 12, 0, 4), 2, 2);  // median of 1, 2, 30
    Set(kC, 0, 10, 10);
    ExpectMv(mv_predict(ctx.get(), 12, 0, 4), 2, 2);  // median of 1, 2, 10
    Set(kC, 0, -5, -5);
    ExpectMv(mv_predict(ctx.get(), 12, 0, 4), 1, 1);
}

TEST_F(MotionTest, SkipVector)
{
    // At the top of the picture: zero.
    Set(kA, 0, 6, 6);
    ExpectMv(mv_predict_skip(ctx.get()), 0, 0);
    // Next to an intra macroblock (254, zero vector): the median.
    Set(kA, kRefIntra, 0, 0);
    Set(kB, 0, 3, 3);
    Set(kC, 0, 5, 1);
    ExpectMv(mv_predict_skip(ctx.get()), 3, 1);
    // A neighbour of reference 0 with a zero vector: zero.
    Set(kA, 0, 0, 0);
    ExpectMv(mv_predict_skip(ctx.get()), 0, 0);
}

TEST_F(MotionTest, SixteenByEightTakesItsDirectionalNeighbour)
{
    Set(kA, 2, 8, 8);
    Set(kB, 1, 1, 1);
    Set(kC, 1, 2, 2);
    // Upper partition: none has reference 0, so the median of A, B, C; B has reference 1.
    ExpectMv(mv_predict_16x8(ctx.get(), 12, 0), 2, 2);
    ExpectMv(mv_predict_16x8(ctx.get(), 12, 1), 1, 1);
    // Lower partition: its left neighbour (27) has the same reference.
    Set(27, 0, -7, 4);
    Set(20, 0, 1, 1);  // block 2, the upper partition
    ExpectMv(mv_predict_16x8(ctx.get(), 28, 0), -7, 4);
}

TEST_F(MotionTest, EightBySixteenTakesItsDirectionalNeighbour)
{
    Set(kA, 0, 8, 8);
    ExpectMv(mv_predict_8x16(ctx.get(), 12, 0), 8, 8);
    // Right partition: C (above-right macroblock) or, when missing, D (5, above the left partition).
    Set(13, 0, 1, 1);  // block 1, the left partition
    Set(5, 2, 6, 6);
    ExpectMv(mv_predict_8x16(ctx.get(), 14, 2), 6, 6);
    Set(kC, 2, 9, -9);
    ExpectMv(mv_predict_8x16(ctx.get(), 14, 2), 9, -9);
}

TEST_F(MotionTest, SubBlockThreeUsesAboveLeftWhileThePartitionToItsRightWaits)
{
    // 4x4 block 3 (cache 21): above-right is block 4 (14), not decoded yet (255).
    Set(12, 0, 8, 8);    // block 0: above-left
    Set(13, 0, 1, 1);    // block 1: above
    Set(20, 0, 2, 2);    // block 2: left
    Set(14, kRefUnavailable, 50, 50);
    ExpectMv(mv_predict(ctx.get(), 21, 0, 1), 2, 2);  // median of 2, 1, 8
}

}  // namespace
