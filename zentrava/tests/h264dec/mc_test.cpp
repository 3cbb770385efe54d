#include "h264dec/Source/mc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"

namespace {

// A 32x32 reference picture with its margins filled, as the decoded picture
// buffer keeps it; luma sample (x, y) is 3x + 5y, chroma 7x + y.
class MotionCompensationTest : public testing::Test {
protected:
    MotionCompensationTest() : ctx(std::make_unique<H264DecContext>())
    {
        PictureGeometry& geo = ctx->geo;
        geo.width = geo.height = 32;
        geo.widthCr = geo.heightCr = 16;
        geo.lumaStride = 32 + 2 * kLumaPad;
        geo.chromaStride = 16 + 2 * kChromaPad;
        luma.assign(geo.lumaStride * (32 + 2 * kLumaPad), 0);
        chroma[0].assign(geo.chromaStride * (16 + 2 * kChromaPad), 0);
        chroma[1] = chroma[0];
        pic.imgY = luma.data() + kLumaPad * geo.lumaStride + kLumaPad;
        pic.imgU = chroma[0].data() + kChromaPad * geo.chromaStride + kChromaPad;
        pic.imgV = chroma[1].data() + kChromaPad * geo.chromaStride + kChromaPad;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                pic.imgY[y * geo.lumaStride + x] = static_cast<uint8_t>(3 * x + 5 * y);
            }
        }
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                pic.imgU[y * geo.chromaStride + x] = pic.imgV[y * geo.chromaStride + x] =
                    static_cast<uint8_t>(7 * x + y);
            }
        }
        PAD_EDGE_IMG(ctx.get(), &pic);
        InitMcFunctions(ctx.get());
        ctx->RefPicList0[0] = &pic;
        ctx->listXsize = 1;
    }

    uint8_t Y(int x, int y) const { return pic.imgY[y * ctx->geo.lumaStride + x]; }

    // The 6-tap half sample between (x, y) and (x + 1, y), from the picture itself.
    int HalfRight(int x, int y) const
    {
        auto at = [&](int i) { return Y(std::min(31, std::max(0, i)), y); };
        int sum = at(x - 2) - 5 * at(x - 1) + 20 * at(x) + 20 * at(x + 1) - 5 * at(x + 2) + at(x + 3);
        return std::min(255, std::max(0, (sum + 16) >> 5));
    }

    // Predicts the whole current macroblock (at 0, 0) with reference 0 and vector (mvx, mvy).
    void Predict(int16_t mvx, int16_t mvy)
    {
        for (uint32_t b = 0; b < 16; ++b) {
            ctx->cache.ref[kScan8[b]] = 0;
            ctx->cache.mv[kScan8[b]][0] = mvx;
            ctx->cache.mv[kScan8[b]][1] = mvy;
        }
        perform_mc(ctx.get(), 0, 0, 16, 16, 0);
    }

    std::unique_ptr<H264DecContext> ctx;
    StorablePicture pic{};
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma[2];
};

TEST_F(MotionCompensationTest, FarOutsideRepeatsTheEdge)
{
    Predict(-4 * 100, 4 * 3);  // 100 samples left, 3 down
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(ctx->rec.y[16 * y + x], Y(0, y + 3)) << x << "," << y;
        }
    }
    Predict(4 * 500 + 2, -4 * 500);  // far right and above, half-sample position
    EXPECT_EQ(ctx->rec.y[0], Y(31, 0));
    EXPECT_EQ(ctx->rec.y[255], Y(31, 0));
    EXPECT_EQ(ctx->rec.c[1][63], pic.imgV[15]);
}

TEST_F(MotionCompensationTest, QuarterSamplesAverageTheirNeighbours)
{
    Predict(1, 0);  // a: (G + b + 1) >> 1
    EXPECT_EQ(ctx->rec.y[16 * 2 + 5], (Y(5, 2) + HalfRight(5, 2) + 1) >> 1);
    Predict(3, 0);  // c: (H + b + 1) >> 1, H the sample right of G
    EXPECT_EQ(ctx->rec.y[16 * 2 + 5], (Y(6, 2) + HalfRight(5, 2) + 1) >> 1);
    Predict(2, 0);
    EXPECT_EQ(ctx->rec.y[16 * 7 + 9], HalfRight(9, 7));
}

TEST_F(MotionCompensationTest, ChromaEighthSamples)
{
    Predict(0, 3);  // chroma yFrac 3: ((8 - 3) 8 A + 3 x 8 C + 32) >> 6
    const int32_t s = ctx->geo.chromaStride;
    const int a = pic.imgU[1 * s + 2];
    const int c = pic.imgU[2 * s + 2];
    EXPECT_EQ(ctx->rec.c[0][8 * 1 + 2], (5 * 8 * a + 3 * 8 * c + 32) >> 6);
}

TEST_F(MotionCompensationTest, ExplicitWeightsAndTheirIdentity)
{
    ctx->hdr.apply_weights = 1;
    ctx->hdr.luma_log2_weight_denom = 0;
    ctx->hdr.wp_weight[0][0] = 1;
    ctx->hdr.wp_offset[0][0] = 10;
    Predict(0, 0);
    EXPECT_EQ(ctx->rec.y[16 * 3 + 4], Y(4, 3) + 10);
    ctx->hdr.wp_offset[0][0] = 200;
    Predict(0, 0);
    EXPECT_EQ(ctx->rec.y[255], 255);  // 120 + 200 saturates
    ctx->hdr.luma_log2_weight_denom = 5;
    ctx->hdr.wp_weight[0][0] = 32;
    ctx->hdr.wp_offset[0][0] = 0;
    Predict(0, 0);
    EXPECT_EQ(ctx->rec.y[16 * 3 + 4], Y(4, 3));
}

TEST_F(MotionCompensationTest, MissingReferenceFallsBackToIndexZero)
{
    ctx->hdr.num_ref_idx_l0_active = 2;
    ctx->listXsize = 2;  // entry 1 holds no picture
    for (uint32_t b = 0; b < 16; ++b) {
        ctx->cache.ref[kScan8[b]] = 1;
        ctx->cache.mv[kScan8[b]][0] = ctx->cache.mv[kScan8[b]][1] = 0;
    }
    perform_mc(ctx.get(), 0, 0, 16, 16, 0);
    EXPECT_EQ(ctx->errorFlags, 0x10000u);
    EXPECT_EQ(ctx->rec.y[16 * 3 + 4], Y(4, 3));
    ctx->RefPicList0[0] = nullptr;  // nothing at all: the prediction is left alone
    ctx->errorFlags = 0;
    perform_mc(ctx.get(), 0, 0, 16, 16, 0);
    EXPECT_EQ(ctx->errorFlags, 0x10000u);
}

}  // namespace
