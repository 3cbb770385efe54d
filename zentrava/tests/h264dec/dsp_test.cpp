// Every vector kernel against its scalar form, on random input over the whole
// range each kernel takes: every interpolation kind and block size at any
// position the decoder clamps to, every weight, offset and denominator, every
// deblocking threshold index with every strength pattern, boundary strengths
// near the motion limit, and residuals over the whole 16-bit range. The
// levels this processor lacks (or a build without vector kernels) are skipped.
#include "h264dec/Source/dsp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h264dec/Source/mbcache.h"
#include "h264dec/Source/tables.h"

namespace {

// A plane of width x height samples with `margin` samples of its own around it.
struct Plane {
    // The initialisers run in declaration order: stride sizes bytes, and origin points into bytes,
    // so the three members must keep their order. A copied Plane would still point into the vector
    // it was copied from; refilling bytes in place is fine as long as its size stays the same.
    Plane(int32_t width, int32_t height, int32_t margin)
        : stride(width + 2 * margin), bytes(static_cast<size_t>(stride * (height + 2 * margin))),
          origin(bytes.data() + margin * stride + margin)
    {
    }

    int32_t stride;
    std::vector<uint8_t> bytes;
    uint8_t* origin;
};

// The parameter is a DSP level. The tests draw random input, run the scalar and the vector kernel
// on equal copies of it and compare whole buffers, so a sample written outside the block by one of
// them is caught as well as a wrong result inside it.
class KernelTest : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        // A level InitDsp turns down ends SetUp here, and GoogleTest then leaves out the test
        // body, so the empty function tables are not called.
        if (!InitDsp(&vector, GetParam())) {
            GTEST_SKIP() << DspLevelName(GetParam()) << " is not available here";
        }
        InitDsp(&scalar, kDspC);
    }

    // Both ends are included.
    int32_t Uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }

    // Samples of one of three kinds: any value, a smooth area (so that
    // thresholds and averages are met), or runs of 0 and 255 (clipping).
    void Fill(std::vector<uint8_t>& bytes)
    {
        const int32_t kind = Uniform(0, 2);
        const int32_t level = Uniform(0, 255);
        const int32_t spread = Uniform(1, 24);
        for (uint8_t& b : bytes) {
            // For kind 1, level 100 and spread 10 give 95 to 105. For kind 2 a quarter of the
            // samples are 255, 3 in 16 take any value and the remaining 9 in 16 are 0.
            int32_t v = kind == 0 ? Uniform(0, 255)
                        : kind == 1 ? level + Uniform(0, spread) - spread / 2
                                    : (Uniform(0, 3) == 0 ? 255 : Uniform(0, 3) == 0 ? Uniform(0, 255) : 0);
            // Needed for the smooth kind, whose values leave the range when the level lies close
            // to 0 or 255.
            b = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }

    // A coefficient: small most of the time, any 16-bit value otherwise.
    int16_t Coefficient()
    {
        // One in four is drawn from the full range, so that overflow and saturation differ if the
        // kernels handle them differently; the small ones exercise ordinary sums.
        return static_cast<int16_t>(Uniform(0, 3) == 0 ? Uniform(-32768, 32767) : Uniform(-300, 300));
    }

    DspFunctions scalar{};
    DspFunctions vector{};
    // A fixed seed, and a new fixture for each test, make a failure repeat with the same numbers.
    // Adding or moving a draw changes all the input after it in that test.
    std::mt19937 random{20261214};
};

struct Size {
    int32_t width, height;
};

TEST_P(KernelTest, LumaInterpolation)
{
    // The margin has to cover what the filters read. A 16-wide block at x = 65 ends at 80 and the
    // six-tap filter reads 3 further, to 83, below 64 + 24 = 88; on the left, -18 - 2 = -20 stays
    // within 24.
    constexpr int32_t kWidth = 64, kHeight = 48, kMargin = 24;
    Plane plane(kWidth, kHeight, kMargin);
    const Size sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    for (int32_t round = 0; round < 300; ++round) {
        Fill(plane.bytes);
        for (int32_t kind = 0; kind < 16; ++kind) {
            for (const Size size : sizes) {
                // The integer positions the decoder clamps a vector to.
                const int32_t x = Uniform(-18, kWidth + 1), y = Uniform(-18, kHeight + 1);
                // kind numbers the quarter-sample positions as 4 * yFrac + xFrac: kind 7 is xFrac
                // 3, yFrac 1.
                const int32_t xFrac = kind % 4, yFrac = kind / 4;
                // The block starts at row 2, column 4 of a 32 x 24 buffer, and 16 x 16 still
                // leaves room on all sides. The equal filling makes a stray write show up in the
                // comparison.
                std::vector<uint8_t> a(32 * 24, 0xA5), b(32 * 24, 0xA5);
                scalar.lumaMc[kind](plane.origin, a.data() + 2 * 32 + 4, plane.stride, 32, x, y, xFrac == 3, yFrac == 3,
                                    size.width, size.height);
                vector.lumaMc[kind](plane.origin, b.data() + 2 * 32 + 4, plane.stride, 32, x, y, xFrac == 3, yFrac == 3,
                                    size.width, size.height);
                ASSERT_EQ(a, b) << "kind " << kind << " " << size.width << "x" << size.height << " at " << x << ","
                                << y;
            }
        }
    }
}

TEST_P(KernelTest, ChromaInterpolation)
{
    // Two planes of their own content, each block written to its own buffer.
    constexpr int32_t kWidth = 32, kHeight = 24, kMargin = 12;
    // The margin of 12 holds the furthest reads: an 8-wide block at x = 31 ends at 38, and
    // interpolation needs one sample more, 39, against a limit of 32 + 12 = 44.
    Plane cb(kWidth, kHeight, kMargin), cr(kWidth, kHeight, kMargin);
    const Size sizes[] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};
    for (int32_t round = 0; round < 300; ++round) {
        Fill(cb.bytes);
        Fill(cr.bytes);
        for (int32_t fraction = 0; fraction < 64; ++fraction) {
            const int32_t xFrac = fraction % 8, yFrac = fraction / 8;
            // Four kernels, chosen by which fractions are non-zero: 0 for neither, 1 for vertical,
            // 2 for horizontal, 3 for both. Fraction 19 has xFrac 3 and yFrac 2, so it goes to
            // kind 3.
            const int32_t kind = 2 * (xFrac != 0) + (yFrac != 0);
            for (const Size size : sizes) {
                const int32_t x = Uniform(-10, kWidth - 1), y = Uniform(-10, kHeight - 1);
                // One vector holds both outputs, 16 x 12 bytes for Cb and then as many for Cr. The
                // Cr block starts 192 bytes after the Cb block, so one comparison covers both
                // planes and the bytes around them.
                std::vector<uint8_t> a(2 * 16 * 12, 0xA5), b(2 * 16 * 12, 0xA5);
                scalar.chromaMc[kind](cb.origin, cr.origin, a.data() + 2 * 16 + 4, a.data() + 16 * 12 + 2 * 16 + 4,
                                      cb.stride, 16, x, y, xFrac, yFrac, size.width, size.height);
                vector.chromaMc[kind](cb.origin, cr.origin, b.data() + 2 * 16 + 4, b.data() + 16 * 12 + 2 * 16 + 4,
                                      cb.stride, 16, x, y, xFrac, yFrac, size.width, size.height);
                ASSERT_EQ(a, b) << "fraction " << xFrac << "," << yFrac << " " << size.width << "x" << size.height;
            }
        }
    }
}

TEST_P(KernelTest, WeightedPrediction)
{
    std::vector<uint8_t> base(24 * 20);
    for (int32_t round = 0; round < 20000; ++round) {
        Fill(base);
        // Sides of 2, 4, 8 or 16, drawn independently, so shapes such as 2x16 occur too. The
        // largest block, placed at row 1 and column 2, still fits into the 24 x 20 buffer.
        const int32_t w = 2 << Uniform(0, 3), h = 2 << Uniform(0, 3);
        const int32_t weight = Uniform(-128, 127), offset = Uniform(-128, 127);
        const auto logWD = static_cast<uint32_t>(Uniform(0, 7));
        // The kernels weight the samples in place, so each gets a copy of its own.
        std::vector<uint8_t> a = base, b = base;
        scalar.weight(a.data() + 24 + 2, 24, w, h, weight, offset, logWD);
        vector.weight(b.data() + 24 + 2, 24, w, h, weight, offset, logWD);
        ASSERT_EQ(a, b) << w << "x" << h << " weight " << weight << " offset " << offset << " logWD " << logWD;
    }
}

TEST_P(KernelTest, EdgeFilters)
{
    constexpr int32_t kStride = 32;
    // Samples around an edge at row or column 8: random (Fill) or, every other
    // round, a step across the edge of two levels up to 255 apart with each side
    // varying by less than beta, so that large steps reach the filters at the
    // high indexes.
    auto fill = [this](std::vector<uint8_t>& bytes, int32_t round, int32_t beta, bool vertical) {
        Fill(bytes);
        if (round % 2 != 0) {
            return;
        }
        const int32_t levels[2] = {Uniform(0, 255), Uniform(0, 255)};
        for (int32_t y = 0; y < kStride; ++y) {
            for (int32_t x = 0; x < kStride; ++x) {
                const int32_t side = (vertical ? x : y) >= 8 ? 1 : 0;
                // Half of beta keeps neighbours on one side close enough: with beta 18 they differ
                // by at most 9. With beta 0 each side is flat. Nothing is subtracted, so clipping
                // at 255 is enough.
                const int32_t v = levels[side] + Uniform(0, beta / 2);
                bytes[static_cast<size_t>(y * kStride + x)] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    };
    std::vector<uint8_t> base(kStride * kStride), second(kStride * kStride);
    for (int32_t round = 0; round < 6000; ++round) {
        // Cb takes the luma's index; Cr its own most of the time (its quantiser may differ).
        const int32_t index = Uniform(0, 51);
        // A third of the rounds share the index; in the others a kernel that used the Cb limits
        // for Cr as well would give itself away.
        const int32_t indexCr = Uniform(0, 2) == 0 ? index : Uniform(0, 51);
        const EdgeLimits limits[2] = {{ALPHA_TABLE[index], BETA_TABLE[index], CLIP_TAB[index]},
                                      {ALPHA_TABLE[indexCr], BETA_TABLE[indexCr], CLIP_TAB[indexCr]}};
        const bool vertical = Uniform(0, 1) == 0;
        fill(base, round, limits[0].beta, vertical);
        fill(second, round, limits[1].beta, vertical);
        // Step from one sample to the next along the edge, and across it. A vertical edge runs
        // down the rows, so its step along is a whole stride and its step across is 1.
        const int32_t along = vertical ? kStride : 1;
        const int32_t across = vertical ? 1 : kStride;
        // The first sample behind the edge, at row 8 and column 8. The 16 samples along a luma
        // edge end at 23 and the filters reach a few samples to either side, so all accesses stay
        // within 32 x 32.
        const size_t q0 = 8 * kStride + 8;
        uint8_t normal[4], mixed[4];
        for (int32_t k = 0; k < 4; ++k) {
            // Strength 4 calls for the strong filter, so the normal kernels get 0 to 3 and the
            // mixed ones 0 to 4. Zeros are included because such a part of the edge must stay
            // untouched.
            normal[k] = static_cast<uint8_t>(Uniform(0, 3));
            mixed[k] = static_cast<uint8_t>(Uniform(0, 4));
        }
        // Pointers to members pick the same kernel from both tables. Exactly one of edge and
        // strong is set, and the strong filter takes no strengths.
        struct Case {
            const char* name;
            EdgeFilter DspFunctions::*edge;
            StrongEdgeFilter DspFunctions::*strong;
            const uint8_t* bS;
        };
        const Case cases[] = {
            {"luma normal", &DspFunctions::lumaNormal, nullptr, normal},
            {"luma mixed", &DspFunctions::lumaMixed, nullptr, mixed},
            {"luma strong", nullptr, &DspFunctions::lumaStrong, nullptr},
        };
        const std::string where = " index " + std::to_string(index) + (vertical ? " vertical" : " horizontal");
        for (const Case& c : cases) {
            std::vector<uint8_t> a = base, b = base;
            const EdgeLimits& l = limits[0];
            if (c.edge != nullptr) {
                (scalar.*c.edge)(a.data() + q0, l.alpha, l.beta, along, c.bS, l.tc0, across);
                (vector.*c.edge)(b.data() + q0, l.alpha, l.beta, along, c.bS, l.tc0, across);
            } else {
                (scalar.*c.strong)(a.data() + q0, l.alpha, l.beta, along, across);
                (vector.*c.strong)(b.data() + q0, l.alpha, l.beta, along, across);
            }
            ASSERT_EQ(a, b) << c.name << where;
        }
        // Both chroma planes at once, each in its own buffer.
        struct ChromaCase {
            const char* name;
            ChromaEdgeFilter DspFunctions::*edge;
            const uint8_t* bS;
        };
        // The strong entry has no pointer: its signature lacks the strengths, so the loop calls
        // chromaStrong by name when edge is null.
        const ChromaCase chromaCases[] = {
            {"chroma normal", &DspFunctions::chromaNormal, normal},
            {"chroma mixed", &DspFunctions::chromaMixed, mixed},
            {"chroma strong", nullptr, nullptr},
        };
        for (const ChromaCase& c : chromaCases) {
            std::vector<uint8_t> a[2] = {base, second};
            std::vector<uint8_t> b[2] = {base, second};
            if (c.edge != nullptr) {
                (scalar.*c.edge)(a[0].data() + q0, a[1].data() + q0, limits, along, c.bS, across);
                (vector.*c.edge)(b[0].data() + q0, b[1].data() + q0, limits, along, c.bS, across);
            } else {
                scalar.chromaStrong(a[0].data() + q0, a[1].data() + q0, limits, along, across);
                vector.chromaStrong(b[0].data() + q0, b[1].data() + q0, limits, along, across);
            }
            // The planes are compared separately so that the message tells which one failed and,
            // for Cr, with which index.
            ASSERT_EQ(a[0], b[0]) << c.name << " Cb" << where;
            ASSERT_EQ(a[1], b[1]) << c.name << " Cr (index " << indexCr << ")" << where;
        }
    }
}

TEST_P(KernelTest, InterStrengths)
{
    const uint8_t pictures[] = {0, 1, 2, 64, kRefIntra, kRefUnavailable};
    // The extremes make differences of up to 65535, which do not fit into 16 bits; a kernel that
    // subtracts with wrapping and one that does not would disagree here.
    const int16_t far[] = {-32768, 32767, -4, 4};
    for (int32_t round = 0; round < 20000; ++round) {
        NeighbourCaches c{};
        const int16_t base = static_cast<int16_t>(Uniform(-8, 8));
        for (uint32_t i = 0; i < kCacheSize; ++i) {
            // Two thirds of the entries are picture 0 outright and the rest are drawn from all six
            // values. Neighbours therefore often share a picture, and the motion decides the
            // strength.
            c.refPic[i] = pictures[Uniform(0, 5) < 4 ? 0 : Uniform(0, 5)];
            for (int32_t j = 0; j < 2; ++j) {
                // Vectors lie 0 to 5 above a common base, so differences fall on both sides of the
                // limit of 4 quarter samples. About one component in 41 is an extreme instead.
                c.mv[i][j] = Uniform(0, 40) == 0 ? far[Uniform(0, 3)] : static_cast<int16_t>(base + Uniform(0, 5));
            }
        }
        // Combining two random masks with AND leaves each bit set with a chance of one in four, so
        // enough blocks remain whose strength depends on picture and motion.
        const auto vertical = static_cast<uint32_t>(Uniform(0, 0xFFFF) & Uniform(0, 0xFFFF));
        const auto horizontal = static_cast<uint32_t>(Uniform(0, 0xFFFF) & Uniform(0, 0xFFFF));
        // Left uninitialised: the comparison of all 32 entries relies on the kernels writing every
        // strength, zeros included.
        uint8_t a[32], b[32];
        scalar.interStrengths(&c, vertical, horizontal, a);
        vector.interStrengths(&c, vertical, horizontal, b);
        ASSERT_EQ(std::vector<uint8_t>(a, a + 32), std::vector<uint8_t>(b, b + 32)) << "round " << round;
        // Edge 0 alone of a macroblock moving as one (entry 12's motion).
        for (uint32_t b8 = 0; b8 < 16; ++b8) {
            // With the same picture and motion in all sixteen of the macroblock's entries, the
            // result cannot depend on which of them a kernel reads. The neighbours' entries keep
            // their random content.
            c.refPic[kScan8[b8]] = c.refPic[12];
            std::memcpy(c.mv[kScan8[b8]], c.mv[12], sizeof(c.mv[0]));
        }
        // Edge 0 uses the low four bits of each mask and gives four strengths per direction, so
        // just 8 entries are compared; the rest of the arrays still holds the earlier results.
        scalar.edgeStrengths(&c, vertical & 15, horizontal & 15, a);
        vector.edgeStrengths(&c, vertical & 15, horizontal & 15, b);
        ASSERT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(b, b + 8)) << "edge 0, round " << round;
    }
}

TEST_P(KernelTest, Dequantisation)
{
    for (int32_t round = 0; round < 50000; ++round) {
        int16_t a[16], b[16];
        uint16_t row[16];
        for (int32_t k = 0; k < 16; ++k) {
            // A third of the coefficients are zero, as in real blocks; both copies must start
            // equal because the kernels work in place.
            a[k] = b[k] = Uniform(0, 2) == 0 ? 0 : Coefficient();
            row[k] = static_cast<uint16_t>(Uniform(1, 255 * 25));  // weights 1..255 times normAdjust
        }
        // The quantiser goes up to 51, and 51 / 6 is 8. In the standard's formula 0 to 3 shift
        // right with rounding and 4 to 8 shift left, so both branches are covered.
        const auto qpPer = static_cast<uint32_t>(Uniform(0, 8));
        scalar.dequant4x4(a, row, qpPer);
        vector.dequant4x4(b, row, qpPer);
        ASSERT_EQ(std::vector<int16_t>(a, a + 16), std::vector<int16_t>(b, b + 16)) << "qP / 6 " << qpPer;
    }
}

TEST_P(KernelTest, InverseTransformsAdded)
{
    // Room for an 8x8 block at row 2, column 2 with two samples around it on each side, where a
    // stray write would show.
    std::vector<uint8_t> base(12 * 12);
    for (int32_t round = 0; round < 20000; ++round) {
        Fill(base);
        int16_t block4[16], block8[64];
        for (int16_t& c : block4) {
            c = Uniform(0, 3) == 0 ? 0 : Coefficient();
        }
        for (int16_t& c : block8) {
            c = Uniform(0, 3) == 0 ? 0 : Coefficient();
        }
        const int32_t dc = Coefficient();
        struct Case {
            const char* name;
            int16_t* block;
            size_t count;
        };
        // count selects the kernel: 16, 64, or 0 for the DC form, which takes a plain value. Its
        // null block makes empty vectors, for which the checks for cleared coefficients hold
        // trivially.
        for (const Case& c : {Case{"4x4", block4, 16}, Case{"8x8", block8, 64}, Case{"dc", nullptr, 0}}) {
            std::vector<uint8_t> a = base, b = base;
            // Fresh copies for each kernel, since the transforms clear the block they are given.
            std::vector<int16_t> copyA(c.block, c.block + c.count), copyB = copyA;
            uint8_t* dstA = a.data() + 2 * 12 + 2;
            uint8_t* dstB = b.data() + 2 * 12 + 2;
            if (c.count == 16) {
                scalar.idct4x4Add(dstA, 12, copyA.data());
                vector.idct4x4Add(dstB, 12, copyB.data());
            } else if (c.count == 64) {
                scalar.idct8x8Add(dstA, 12, copyA.data());
                vector.idct8x8Add(dstB, 12, copyB.data());
            } else {
                scalar.dcAdd4x4(dstA, 12, dc);
                vector.dcAdd4x4(dstB, 12, dc);
            }
            ASSERT_EQ(a, b) << c.name << " round " << round;
            // The transforms leave their blocks cleared for the next macroblock.
            ASSERT_EQ(copyA, std::vector<int16_t>(c.count, 0)) << c.name;
            ASSERT_EQ(copyB, std::vector<int16_t>(c.count, 0)) << c.name;
        }
    }
}

// The end of the range is excluded. kDspC is not a parameter because it is the reference the
// others are compared with. GoogleTest requires the names to be unique and made of letters, digits
// and underscores, which DspLevelName has to respect.
INSTANTIATE_TEST_SUITE_P(Levels, KernelTest, testing::Range(uint32_t{kDspSse2}, uint32_t{kNumDspLevels}),
                         [](const testing::TestParamInfo<uint32_t>& info) { return DspLevelName(info.param); });

}  // namespace
