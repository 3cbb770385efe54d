/*
 * Checks motion-compensated prediction by filling a small reference picture with known samples,
 * predicting blocks from it and comparing them with values worked out from the interpolation and
 * weighting formulas. The fixture sets up the context, the reference planes and separate output
 * planes. Most tests put a reference index and vector into the neighbour cache, call perform_mc
 * and read back the current macroblock's samples, while the exhaustive one calls get_block_luma
 * and get_block_chroma directly. Expected values come from the visible picture with clamped
 * coordinates, so reads through the margins are checked as well.
 */
#include "h264dec/Source/mc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/dsp.h"

namespace {

// A 32x32 reference picture with its margins filled, as the decoded picture
// buffer keeps it; luma sample (x, y) is 3x + 5y, chroma 7x + y. Each test runs
// with the scalar kernels and with the processor's best ones.
class MotionCompensationTest : public testing::TestWithParam<uint32_t> {
protected:
    MotionCompensationTest() : ctx(std::make_unique<H264DecContext>())
    {
        PictureGeometry& geo = ctx->geo;
        geo.width = geo.height = 32;
        geo.widthCr = geo.heightCr = 16;
        // The stride spans the visible row plus a margin on both sides, so a row or column outside
        // the picture is reached by plain pointer arithmetic from the first visible sample.
        geo.lumaStride = 32 + 2 * kLumaPad;
        geo.chromaStride = 16 + 2 * kChromaPad;
        luma.assign(geo.lumaStride * (32 + 2 * kLumaPad), 0);
        chroma[0].assign(geo.chromaStride * (16 + 2 * kChromaPad), 0);
        // This has to come before the plane pointers are taken, because assigning a vector may
        // move its storage.
        chroma[1] = chroma[0];
        pic.imgY = luma.data() + kLumaPad * geo.lumaStride + kLumaPad;
        pic.imgU = chroma[0].data() + kChromaPad * geo.chromaStride + kChromaPad;
        pic.imgV = chroma[1].data() + kChromaPad * geo.chromaStride + kChromaPad;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The largest value is 3 x 31 + 5 x 31 = 248, so the ramp never wraps in a byte
                // and stays linear for the tests that rely on it. The chroma ramp ends at 7 x 15 +
                // 15 = 120.
                pic.imgY[y * geo.lumaStride + x] = static_cast<uint8_t>(3 * x + 5 * y);
            }
        }
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                pic.imgU[y * geo.chromaStride + x] = pic.imgV[y * geo.chromaStride + x] =
                    static_cast<uint8_t>(7 * x + y);
            }
        }
        // The margins are made from the edge samples, so this must follow the loops above; run
        // earlier, it would spread the zeros of the fresh planes.
        PAD_EDGE_IMG(ctx.get(), &pic);
        InitDsp(&ctx->dsp, GetParam());
        // The current macroblock at the origin of a picture of the same size.
        out.assign(luma.size(), 0);
        outChroma[0].assign(chroma[0].size(), 0);
        outChroma[1].assign(chroma[0].size(), 0);
        // The output planes have the reference's size and strides, so the same offsets find sample
        // (0, 0) and the output accessors can use the strides in ctx->geo.
        ctx->mb.lumaDst = out.data() + kLumaPad * geo.lumaStride + kLumaPad;
        ctx->mb.cbDst = outChroma[0].data() + kChromaPad * geo.chromaStride + kChromaPad;
        ctx->mb.crDst = outChroma[1].data() + kChromaPad * geo.chromaStride + kChromaPad;
        // The list keeps a plain pointer to a member of the fixture, which therefore has to
        // outlive every prediction made through ctx.
        ctx->RefPicList0[0] = &pic;
        ctx->listXsize = 1;
    }

    uint8_t Y(int x, int y) const { return pic.imgY[y * ctx->geo.lumaStride + x]; }

    // The predicted macroblock's samples.
    uint8_t Out(int x, int y) const { return ctx->mb.lumaDst[y * ctx->geo.lumaStride + x]; }
    uint8_t OutChroma(uint32_t comp, int x, int y) const
    {
        return (comp == 0 ? ctx->mb.cbDst : ctx->mb.crDst)[y * ctx->geo.chromaStride + x];
    }

    // The 6-tap half sample between (x, y) and (x + 1, y), from the picture itself.
    int HalfRight(int x, int y) const
    {
        // Only x is clamped, which stands in for the repeated edge columns; y has to lie inside
        // the picture. For (5, 2) the six samples are 19, 22, 25, 28, 31 and 34, the sum is 848,
        // and (848 + 16) >> 5 gives 27.
        auto at = [&](int i) { return Y(std::min(31, std::max(0, i)), y); };
        int sum = at(x - 2) - 5 * at(x - 1) + 20 * at(x) + 20 * at(x + 1) - 5 * at(x + 2) + at(x + 3);
        return std::min(255, std::max(0, (sum + 16) >> 5));
    }

    // Predicts the whole current macroblock (at 0, 0) with reference 0 and vector (mvx, mvy).
    void Predict(int16_t mvx, int16_t mvy)
    {
        // All sixteen 4x4 blocks get the same reference and vector, so the result doesn't depend
        // on which cache entry the prediction reads. Vectors are in quarter luma samples.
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
    std::vector<uint8_t> out;
    std::vector<uint8_t> outChroma[2];
};

TEST_P(MotionCompensationTest, FarOutsideRepeatsTheEdge)
{
    // Every column of the block lies left of the picture and so equals column 0, while rows 3 to
    // 18 are inside it and still have to vary.
    Predict(-4 * 100, 4 * 3);  // 100 samples left, 3 down
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(Out(x, y), Y(0, y + 3)) << x << "," << y;
        }
    }
    // All samples the filter touches equal the top right corner, 93. The six taps add up to 32, so
    // the half sample of a flat area is the same value: (32 x 93 + 16) >> 5 = 93.
    Predict(4 * 500 + 2, -4 * 500);  // far right and above, half-sample position
    EXPECT_EQ(Out(0, 0), Y(31, 0));
    EXPECT_EQ(Out(15, 15), Y(31, 0));
    // Index 15 is the last visible sample of the top chroma row, the corner that the chroma block
    // must repeat too.
    EXPECT_EQ(OutChroma(1, 7, 7), pic.imgV[15]);
}

TEST_P(MotionCompensationTest, QuarterSamplesAverageTheirNeighbours)
{
    Predict(1, 0);  // a: (G + b + 1) >> 1
    // With G = 25 and b = 27 this is (25 + 27 + 1) >> 1 = 26; the vector of 3 below averages 28
    // and 27 to 28 instead, which tells the two sides apart.
    EXPECT_EQ(Out(5, 2), (Y(5, 2) + HalfRight(5, 2) + 1) >> 1);
    Predict(3, 0);  // c: (H + b + 1) >> 1, H the sample right of G
    EXPECT_EQ(Out(5, 2), (Y(6, 2) + HalfRight(5, 2) + 1) >> 1);
    Predict(2, 0);
    EXPECT_EQ(Out(9, 7), HalfRight(9, 7));
}

TEST_P(MotionCompensationTest, ChromaEighthSamples)
{
    // A quarter luma step is an eighth chroma step at half resolution, so the vector's 3 is used
    // directly as the chroma fraction. Here A = 15 and C = 16, giving (600 + 384 + 32) >> 6 = 15.
    Predict(0, 3);  // chroma yFrac 3: ((8 - 3) 8 A + 3 x 8 C + 32) >> 6
    const int32_t s = ctx->geo.chromaStride;
    const int a = pic.imgU[1 * s + 2];
    const int c = pic.imgU[2 * s + 2];
    EXPECT_EQ(OutChroma(0, 2, 1), (5 * 8 * a + 3 * 8 * c + 32) >> 6);
}

TEST_P(MotionCompensationTest, ExplicitWeightsAndTheirIdentity)
{
    ctx->hdr.apply_weights = 1;
    ctx->hdr.luma_log2_weight_denom = 0;
    ctx->hdr.wp_weight[0][0] = 1;
    ctx->hdr.wp_offset[0][0] = 10;
    Predict(0, 0);
    // The sample is 3 x 4 + 5 x 3 = 27, so 37 is expected. Only luma is compared, and no chroma
    // weights are set.
    EXPECT_EQ(Out(4, 3), Y(4, 3) + 10);
    ctx->hdr.wp_offset[0][0] = 200;
    Predict(0, 0);
    EXPECT_EQ(Out(15, 15), 255);  // 120 + 200 saturates
    // A weight of 32 over a denominator of 2^5 is a factor of one, and rounding must not disturb
    // it: (27 x 32 + 16) >> 5 = 27.
    ctx->hdr.luma_log2_weight_denom = 5;
    ctx->hdr.wp_weight[0][0] = 32;
    ctx->hdr.wp_offset[0][0] = 0;
    Predict(0, 0);
    EXPECT_EQ(Out(4, 3), Y(4, 3));
}

// Weights and offsets over their whole range, on partitions of each width.
TEST_P(MotionCompensationTest, ExplicitWeightsOverTheirRange)
{
    ctx->hdr.apply_weights = 1;
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{16, 16}, Size{8, 4}, Size{4, 8}}) {
        for (int32_t weight : {-128, -3, 0, 5, 127}) {
            for (int32_t offset : {-128, 0, 127}) {
                for (uint32_t logWD : {0u, 3u, 7u}) {
                    ctx->hdr.luma_log2_weight_denom = logWD;
                    ctx->hdr.wp_weight[0][0] = weight;
                    ctx->hdr.wp_offset[0][0] = offset;
                    // The cache is filled here rather than through Predict, which always asks for
                    // a 16x16 block.
                    for (uint32_t b = 0; b < 16; ++b) {
                        ctx->cache.ref[kScan8[b]] = 0;
                        ctx->cache.mv[kScan8[b]][0] = ctx->cache.mv[kScan8[b]][1] = 0;
                    }
                    perform_mc(ctx.get(), 0, 0, size.width, size.height, 0);
                    // Without a denominator there is nothing to round, and the shift count logWD -
                    // 1 would be negative.
                    const int32_t round = logWD > 0 ? 1 << (logWD - 1) : 0;
                    for (uint32_t y = 0; y < size.height; ++y) {
                        for (uint32_t x = 0; x < size.width; ++x) {
                            // The offset is added after the shift, and the result is clipped only
                            // at the end. For sample 27, weight -3, logWD 3 and offset 127 this is
                            // ((-81 + 4) >> 3) + 127 = -10 + 127 = 117; the shift rounds a
                            // negative product down.
                            const int32_t v = ((Y(x, y) * weight + round) >> logWD) + offset;
                            ASSERT_EQ(Out(x, y), std::min(255, std::max(0, v)))
                                << size.width << "x" << size.height << " weight " << weight << " offset " << offset
                                << " logWD " << logWD;
                        }
                    }
                }
            }
        }
    }
}

TEST_P(MotionCompensationTest, MissingReferenceFallsBackToIndexZero)
{
    ctx->hdr.num_ref_idx_l0_active = 2;
    ctx->listXsize = 2;  // entry 1 holds no picture
    for (uint32_t b = 0; b < 16; ++b) {
        ctx->cache.ref[kScan8[b]] = 1;
        ctx->cache.mv[kScan8[b]][0] = ctx->cache.mv[kScan8[b]][1] = 0;
    }
    perform_mc(ctx.get(), 0, 0, 16, 16, 0);
    EXPECT_EQ(ctx->errorFlags, 0x10000u);
    EXPECT_EQ(Out(4, 3), Y(4, 3));
    ctx->RefPicList0[0] = nullptr;  // nothing at all: the prediction is left alone
    // Cleared so that the second call has to raise the flag itself instead of passing on the one
    // left by the first.
    ctx->errorFlags = 0;
    perform_mc(ctx.get(), 0, 0, 16, 16, 0);
    EXPECT_EQ(ctx->errorFlags, 0x10000u);
}

// Every quarter-sample position and luma block size, every eighth-sample
// position and chroma block size, on noise (which reaches both clips), against
// the interpolation written sample by sample.
TEST_P(MotionCompensationTest, EveryFractionMatchesTheSampleBySampleDefinition)
{
    const int32_t ls = ctx->geo.lumaStride;
    const int32_t cs = ctx->geo.chromaStride;
    // A fixed seed gives the same noise, positions and fractions in each run, so a failure can be
    // repeated.
    std::mt19937 random(20261214);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            pic.imgY[y * ls + x] = static_cast<uint8_t>(random());
            pic.imgU[y / 2 * cs + x / 2] = static_cast<uint8_t>(random());
            pic.imgV[y / 2 * cs + x / 2] = static_cast<uint8_t>(random());
        }
    }
    // The margins still hold the edges of the ramp from the constructor and must be refilled to
    // match the noise.
    PAD_EDGE_IMG(ctx.get(), &pic);
    auto clip = [](int v) { return std::min(255, std::max(0, v)); };
    auto at = [&](int x, int y) { return int{Y(std::min(31, std::max(0, x)), std::min(31, std::max(0, y)))}; };
    // The sums stay unrounded and unclipped because j filters them a second time; b and h round
    // and clip their own copies.
    auto rawB = [&](int x, int y) {
        return at(x - 2, y) - 5 * at(x - 1, y) + 20 * at(x, y) + 20 * at(x + 1, y) - 5 * at(x + 2, y) + at(x + 3, y);
    };
    auto rawH = [&](int x, int y) {
        return at(x, y - 2) - 5 * at(x, y - 1) + 20 * at(x, y) + 20 * at(x, y + 1) - 5 * at(x, y + 2) + at(x, y + 3);
    };
    auto b = [&](int x, int y) { return clip((rawB(x, y) + 16) >> 5); };
    auto h = [&](int x, int y) { return clip((rawH(x, y) + 16) >> 5); };
    auto j = [&](int x, int y) {
        const int sum = rawB(x, y - 2) - 5 * rawB(x, y - 1) + 20 * rawB(x, y) + 20 * rawB(x, y + 1) -
                        5 * rawB(x, y + 2) + rawB(x, y + 3);
        // Two passes of a filter with gain 32 give a gain of 1024, hence one rounding by 512 and a
        // shift of 10. A flat area of 100 gives row sums of 3200, then 102400, and comes back as
        // 100.
        return clip((sum + 512) >> 10);
    };
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    // G and its fifteen fractional neighbours a .. r, by 4 yFrac + xFrac.
    auto luma = [&](int x, int y, int fraction) {
        // Fraction 7, for example, is xFrac 3 and yFrac 1: the average of the half sample b in
        // this row and the vertical half sample h one column to the right.
        switch (fraction) {
        case 0: return at(x, y);
        case 1: return avg(at(x, y), b(x, y));                // a
        case 2: return b(x, y);                               // b
        case 3: return avg(at(x + 1, y), b(x, y));            // c
        case 4: return avg(at(x, y), h(x, y));                // d
        case 5: return avg(b(x, y), h(x, y));                 // e
        case 6: return avg(b(x, y), j(x, y));                 // f
        case 7: return avg(b(x, y), h(x + 1, y));             // g
        case 8: return h(x, y);                               // h
        case 9: return avg(h(x, y), j(x, y));                 // i
        case 10: return j(x, y);                              // j
        case 11: return avg(j(x, y), h(x + 1, y));            // k
        case 12: return avg(at(x, y + 1), h(x, y));           // n
        case 13: return avg(h(x, y), b(x, y + 1));            // p
        case 14: return avg(j(x, y), b(x, y + 1));            // q
        default: return avg(h(x + 1, y), b(x, y + 1));        // r
        }
    };
    auto sample = [&](const uint8_t* plane, int x, int y) {
        return int{plane[std::min(15, std::max(0, y)) * cs + std::min(15, std::max(0, x))]};
    };
    // The range puts blocks wholly outside as well as across the edges: a 16 wide block at -24
    // ends at -9, and one at 52 starts 21 samples past the last column.
    std::uniform_int_distribution<int> position(-24, 52);
    const int sizes[3] = {16, 8, 4};
    for (int w : sizes) {
        for (int hgt : sizes) {
            for (int fraction = 0; fraction < 16; ++fraction) {
                const int x0 = position(random), y0 = position(random);
                uint8_t dst[16 * 16] = {};
                // Adding the fraction to four times the position also holds for negative
                // positions: x0 = -3 with xFrac 2 gives -10, which is 2 quarters to the right of
                // -3.
                get_block_luma(ctx.get(), &pic, 4 * x0 + fraction % 4, 4 * y0 + fraction / 4, w, hgt, dst, 16);
                for (int y = 0; y < hgt; ++y) {
                    for (int x = 0; x < w; ++x) {
                        ASSERT_EQ(dst[16 * y + x], luma(x0 + x, y0 + y, fraction))
                            << w << "x" << hgt << " fraction " << fraction << " at " << x << "," << y;
                    }
                }
                const int xFrac = static_cast<int>(random() % 8), yFrac = static_cast<int>(random() % 8);
                // Division rounds negative odd positions towards zero, which does no harm because
                // the call and the expected value both start from cx and cy.
                const int cx = x0 / 2, cy = y0 / 2;
                uint8_t c[8 * 8] = {};
                uint8_t v[8 * 8] = {};
                get_block_chroma(ctx.get(), &pic, c, v, 8, 8 * cx + xFrac, 8 * cy + yFrac, w / 2, hgt / 2);
                for (int y = 0; y < hgt / 2; ++y) {
                    for (int x = 0; x < w / 2; ++x) {
                        for (const auto& [plane, out] : {std::pair{pic.imgU, c}, std::pair{pic.imgV, v}}) {
                            // The four weights always add up to 64, for example 24 + 8 + 24 + 8
                            // for xFrac 2 and yFrac 4, so the rounded result stays within a byte
                            // and needs no clip.
                            const int expected = ((8 - xFrac) * (8 - yFrac) * sample(plane, cx + x, cy + y) +
                                                  xFrac * (8 - yFrac) * sample(plane, cx + x + 1, cy + y) +
                                                  (8 - xFrac) * yFrac * sample(plane, cx + x, cy + y + 1) +
                                                  xFrac * yFrac * sample(plane, cx + x + 1, cy + y + 1) + 32) >> 6;
                            ASSERT_EQ(out[8 * y + x], expected) << w / 2 << "x" << hgt / 2 << " chroma " << xFrac << ","
                                                                << yFrac << " at " << x << "," << y
                                                                << (plane == pic.imgU ? " (Cb)" : " (Cr)");
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MotionCompensationTest, testing::Values(uint32_t{kDspC}, DspBestLevel()),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             // Test names must be unique within a suite, and both levels have the
                             // same name where the scalar kernels are the best available; the
                             // suffix on the second keeps them apart.
                             return std::string(DspLevelName(info.param)) + (info.index == 0 ? "" : "_best");
                         });

}  // namespace
