#include "h264dec/Source/mbcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "h264dec/Source/context.h"

namespace {

class NeighbourCacheTest : public testing::Test {
protected:
    // A picture three macroblocks wide and two high, nothing decoded yet.
    NeighbourCacheTest() : ctx(std::make_unique<H264DecContext>())
    {
        ctx->active_pps = &pps;
        ctx->geo.PicWidthInMbs = 3;
        ctx->geo.PicSizeInMbs = 6;
        std::memset(ctx->mbSliceNum, 0xFF, sizeof(ctx->mbSliceNum));
    }

    // Makes `addr` the current macroblock of slice `slice`.
    void At(uint32_t addr, uint16_t slice)
    {
        Macroblock& mb = ctx->mb;
        mb.mbAddr = addr;
        mb.mbX = addr % 3;
        mb.mbY = addr / 3;
        mb.sliceNum = slice;
        ctx->mbSliceNum[addr] = slice;
    }

    // Decodes (as far as the stores go) a macroblock of the given type.
    void Decoded(uint32_t addr, uint16_t slice, uint8_t type, int8_t mode = 2, uint8_t nnz = 0)
    {
        At(addr, slice);
        InitMBBuffers(ctx.get());
        ctx->mb.mbType = type;
        for (uint32_t b = 0; b < 24; ++b) {
            ctx->cache.ipred[kScan8[b]] = mode;
            ctx->cache.nnz[kScan8[b]] = nnz;
            if (b < 16 && !IsIntraCode(type)) {
                ctx->cache.ref[kScan8[b]] = 0;
            }
        }
        ctx->filterRecords[addr].mbType = type == MB_I8x8 ? uint8_t{MB_I4x4} : type;
        update_ipredmode_buffer(ctx.get());
        update_motion_buffers(ctx.get());
        update_nnz_buffer(ctx.get());
    }

    std::unique_ptr<H264DecContext> ctx;
    pic_parameter_set_rbsp_t pps{};
};

TEST_F(NeighbourCacheTest, SliceStartingMidRowHidesTheRowAbove)
{
    Decoded(0, 1, MB_IPCM, 2, 16);
    Decoded(1, 1, MB_IPCM, 2, 16);
    Decoded(2, 3, MB_IPCM, 2, 16);  // the second slice starts at address 2
    At(3, 3);
    InitMBBuffers(ctx.get());
    const MbNeighbours& nb = ctx->nb;
    EXPECT_FALSE(nb.availB);  // address 0 lies in the first slice
    EXPECT_TRUE(nb.presentAbove);
    // The first macroblock of a row: the previous one (address 2) is not its left neighbour.
    EXPECT_FALSE(nb.availA);
    EXPECT_FALSE(nb.presentLeft);
    EXPECT_FALSE(nb.availC);  // address 1: first slice
    EXPECT_EQ(ctx->cache.nnz[4], kNnzUnavailable);
    EXPECT_EQ(ctx->cache.nnz[11], kNnzUnavailable);
    EXPECT_EQ(ctx->cache.ipred[4], -1);
    EXPECT_EQ(ctx->cache.ref[4], kRefUnavailable);
    EXPECT_EQ(nb.blockMaskUp, 0xFFCC);
    EXPECT_EQ(nb.blockMaskLeft, 0xFAFA);
    EXPECT_EQ(ctx->cache.refPic[4], kRefUnavailable);
    // Deblocking still sees the (intra) macroblock above.
    update_deblock_data(ctx.get());
    EXPECT_EQ(ctx->cache.refPic[4], kRefIntra);
}

TEST_F(NeighbourCacheTest, NeighboursInTheSameSliceFillTheEdges)
{
    Decoded(0, 1, MB_I4x4, 5, 3);
    Decoded(1, 1, MB_IPCM, 2, 16);
    Decoded(2, 1, MB_PSKIP);
    Decoded(3, 1, MB_I16x16);
    At(4, 1);
    InitMBBuffers(ctx.get());
    const NeighbourCaches& c = ctx->cache;
    EXPECT_TRUE(ctx->nb.availA && ctx->nb.availB && ctx->nb.availC && ctx->nb.availD);
    for (uint8_t index : {4, 5, 6, 7, 1, 2, 25, 26}) {
        EXPECT_EQ(c.nnz[index], 16) << int(index);  // I_PCM above
    }
    for (uint8_t index : {11, 19, 27, 35, 8, 16, 32, 40}) {
        EXPECT_EQ(c.nnz[index], 0) << int(index);  // I_16x16 without residual to the left
    }
    EXPECT_EQ(c.ipred[4], 2);   // not I_NxN: DC
    EXPECT_EQ(c.ref[3], kRefIntra);  // above-left: intra
    EXPECT_EQ(c.ref[8], 0);          // above-right: P_Skip
    // The above-right of the right column's lower blocks is never available.
    EXPECT_EQ(c.ref[16], kRefUnavailable);
    EXPECT_EQ(c.ref[24], kRefUnavailable);
    EXPECT_EQ(c.ref[32], kRefUnavailable);
    // The current macroblock's blocks start as intra with zero vectors.
    EXPECT_EQ(c.ref[kScan8[0]], kRefIntra);
}

TEST_F(NeighbourCacheTest, IntraModesOfNeighbours)
{
    // Left I_NxN with mode 5, above I_NxN with mode 7.
    Decoded(0, 1, MB_I4x4, 7);
    Decoded(3, 1, MB_I8x8, 5);
    At(4, 1);
    InitMBBuffers(ctx.get());
    EXPECT_EQ(ctx->cache.ipred[4], -1);  // address 1 was never decoded
    EXPECT_EQ(ctx->cache.ipred[11], 5);
    At(1, 1);
    InitMBBuffers(ctx.get());
    EXPECT_EQ(ctx->cache.ipred[11], 7);
}

TEST_F(NeighbourCacheTest, ConstrainedIntraHidesInterNeighboursFromModePrediction)
{
    for (uint32_t constrained : {0u, 1u}) {
        pps.constrained_intra_pred_flag = constrained;
        Decoded(0, 1, MB_P16x16);
        At(1, 1);
        InitMBBuffers(ctx.get());
        EXPECT_EQ(ctx->cache.ipred[11], constrained ? -1 : 2);  // the inter neighbour to the left
        Decoded(1, 1, MB_I16x16);
        At(3, 1);
        InitMBBuffers(ctx.get());
        EXPECT_EQ(ctx->cache.ipred[4], constrained ? -1 : 2);  // above
        // Its samples are not available for intra prediction either; address 1 (intra) is.
        check_nighbour_samples(ctx.get());
        EXPECT_EQ((ctx->nb.intra4Top & IntraBit(0)) != 0, !constrained);
        EXPECT_NE(ctx->nb.intra4TopRight & IntraBit(5), 0);
    }
}

TEST_F(NeighbourCacheTest, IntraAvailabilityMasks)
{
    MbNeighbours& nb = ctx->nb;
    nb.availA = nb.availB = nb.availC = nb.availD = 1;
    check_nighbour_samples(ctx.get());
    EXPECT_EQ(nb.intra4TopRight, 0xEEEA);  // blocks 3, 7, 11, 13 and 15 never
    EXPECT_EQ(nb.intra8TopRight, 7);
    nb.availB = 0;
    nb.availC = 0;
    check_nighbour_samples(ctx.get());
    EXPECT_EQ(nb.intra4Top, 0xFFFF & ~(IntraBit(0) | IntraBit(1) | IntraBit(4) | IntraBit(5)));
    EXPECT_EQ(nb.intra4TopLeft, 0xFFFF & ~(IntraBit(1) | IntraBit(4) | IntraBit(5)));
    EXPECT_EQ(nb.intra4TopRight, 0xEEEA & ~(IntraBit(0) | IntraBit(1) | IntraBit(4) | IntraBit(5)));
    EXPECT_EQ(nb.intra8Top, 12);
    EXPECT_EQ(nb.intra8TopRight, 4);
    nb.availB = 1;
    nb.availA = 0;
    nb.availD = 0;
    check_nighbour_samples(ctx.get());
    EXPECT_EQ(nb.intra4Left, 0xFFFF & ~(IntraBit(0) | IntraBit(2) | IntraBit(8) | IntraBit(10)));
    EXPECT_EQ(nb.intra4TopLeft, 0xFFFF & ~(IntraBit(0) | IntraBit(2) | IntraBit(8) | IntraBit(10)));
    EXPECT_EQ(nb.intra8Left, 10);
    EXPECT_EQ(nb.intra8TopLeft, 10);
}

}  // namespace
