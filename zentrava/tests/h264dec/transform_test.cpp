/*
 * Checks the inverse transforms and the DC scaling against results worked out independently of
 * them. Sparse blocks with hand-computed rows pin down rounding and sign, a reference written out
 * in the test covers random 4x4 blocks including 16-bit wrap, and the DC tests compare with the
 * standard's formulas over each qP from 0 to 51. The transforms work in place, so the tests
 * compute or keep what they need of the input before the call.
 */
#include "h264dec/Source/transform.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <vector>

namespace {

struct IdctCase {
    const char* name;
    int size;                            // 4 or 8
    // The cases place values in the first row only. Each column then holds just a DC value, which
    // the column pass spreads evenly, so one expected row is enough for the whole block.
    std::vector<std::pair<int, int16_t>> coefficients;  // raster position, value
    std::vector<int16_t> firstRow;       // every row equals it
};

// GoogleTest finds this by argument lookup and shows the case name instead of the bytes of the
// struct.
void PrintTo(const IdctCase& c, std::ostream* os)
{
    *os << c.name;
}

class InverseTransformTest : public testing::TestWithParam<IdctCase> {};

TEST_P(InverseTransformTest, RowsOfTheResult)
{
    const IdctCase& c = GetParam();
    std::vector<int16_t> block(c.size * c.size, 0);
    for (const auto& [position, value] : c.coefficients) {
        block[position] = value;
    }
    if (c.size == 4) {
        idct_4x4(block.data());
    } else {
        idct_8x8(block.data());
    }
    for (int row = 0; row < c.size; ++row) {
        std::vector<int16_t> values(block.begin() + row * c.size, block.begin() + (row + 1) * c.size);
        EXPECT_EQ(values, c.firstRow) << "row " << row;
    }
}

// The final step is (x + 32) >> 6 with a shift that rounds down: 31 gives 63 >> 6 = 0, 32 gives 64
// >> 6 = 1 and -33 gives -1 >> 6 = -1. In firstAc64 the values 64, 32, -32, -64 therefore become
// 1, 1, 0, -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, InverseTransformTest,
    testing::Values(IdctCase{"dc64", 4, {{0, 64}}, {1, 1, 1, 1}},
                    IdctCase{"dc31", 4, {{0, 31}}, {0, 0, 0, 0}},
                    IdctCase{"dc32", 4, {{0, 32}}, {1, 1, 1, 1}},
                    IdctCase{"dcMinus33", 4, {{0, -33}}, {-1, -1, -1, -1}},
                    // Row pass (0, 64, 0, 0) -> (64, 32, -32, -64); each column then holds one value.
                    IdctCase{"firstAc64", 4, {{1, 64}}, {1, 1, 0, -1}},
                    // (0, 0, 0, 64): g = -64, h = 32 -> (32, -64, 64, -32).
                    IdctCase{"lastAc64", 4, {{3, 64}}, {1, -1, 1, 0}},
                    IdctCase{"dc64of8x8", 8, {{0, 64}}, {1, 1, 1, 1, 1, 1, 1, 1}},
                    // (0, 64, 0, ...): a3 = 64, a5 = -64, a7 = 96 -> b1 = 24, b3 = 48, b5 = 80, b7 = 96.
                    IdctCase{"firstAc64of8x8", 8, {{1, 64}}, {2, 1, 1, 0, 0, -1, -1, -1}}));

// The 4x4 transform written out from its definition, rows then columns, on
// random blocks: small values as streams hold and the whole 16-bit range,
// where the row results and the final values wrap.
TEST(InverseTransformDefinitionTest, FourByFourMatchesRowsThenColumnsOnRandomBlocks)
{
    // Keeps the low 16 bits, so 32768 becomes -32768.
    auto narrow = [](int32_t v) { return static_cast<int16_t>(v); };
    // Takes its inputs by value and writes to a separate array, so the column pass can store its
    // results over the values it has just read.
    auto butterfly = [](int32_t d0, int32_t d1, int32_t d2, int32_t d3, int32_t* out) {
        out[0] = (d0 + d2) + (d1 + (d3 >> 1));
        out[1] = (d0 - d2) + ((d1 >> 1) - d3);
        out[2] = (d0 - d2) - ((d1 >> 1) - d3);
        out[3] = (d0 + d2) - (d1 + (d3 >> 1));
    };
    std::mt19937 random(4);
    for (int32_t range : {200, 4000, 32768}) {
        std::uniform_int_distribution<int32_t> value(-range, range - 1);
        for (int trial = 0; trial < 500; ++trial) {
            int16_t block[16];
            for (int16_t& v : block) {
                v = static_cast<int16_t>(value(random));
            }
            int16_t expected[16];
            int32_t out[4];
            for (int row = 0; row < 4; ++row) {
                const int16_t* d = block + 4 * row;
                butterfly(d[0], d[1], d[2], d[3], out);
                for (int k = 0; k < 4; ++k) {
                    // The row results are cut to 16 bits before the column pass reads them;
                    // keeping them at 32 bits would give other results once large inputs overflow.
                    expected[4 * row + k] = narrow(out[k]);
                }
            }
            for (int col = 0; col < 4; ++col) {
                butterfly(expected[col], expected[4 + col], expected[8 + col], expected[12 + col], out);
                for (int k = 0; k < 4; ++k) {
                    expected[4 * k + col] = narrow((out[k] + 32) >> 6);
                }
            }
            // Overwrites the block, so it has to come after the reference has read the input.
            idct_4x4(block);
            for (int k = 0; k < 16; ++k) {
                ASSERT_EQ(block[k], expected[k]) << "range " << range << " trial " << trial << " position " << k;
            }
        }
    }
}

TEST(HadamardTest, TwoByTwo)
{
    // The last case mixes all four inputs: 3 + 1 - 2 + 5 = 7, 3 - 1 - 2 - 5 = -5, 3 + 1 + 2 - 5 =
    // 1 and 3 - 1 + 2 + 5 = 9.
    struct {
        std::array<int16_t, 4> in, out;
    } cases[] = {{{1, 0, 0, 0}, {1, 1, 1, 1}},
                 {{0, 1, 0, 0}, {1, -1, 1, -1}},
                 {{0, 0, 1, 0}, {1, 1, -1, -1}},
                 {{0, 0, 0, 1}, {1, -1, -1, 1}},
                 {{3, 1, -2, 5}, {7, -5, 1, 9}}};
    for (const auto& c : cases) {
        std::array<int16_t, 4> values = c.in;
        // Input and output are the same array, so the function must read its inputs before it
        // stores over them.
        ihadamard2x2(values.data(), values.data());
        EXPECT_EQ(values, c.out);
    }
}

TEST(HadamardTest, FourByFour)
{
    std::array<int16_t, 16> dc{};
    dc[0] = 1;
    std::array<int16_t, 16> out{};
    ihadamard4x4(dc.data(), out.data());
    EXPECT_EQ(out, (std::array<int16_t, 16>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // The second value of the first row: rows (1, 1, -1, -1), equal in every row.
    dc = {};
    dc[1] = 1;
    // Unlike the first call, this one runs in place, so both ways of calling are covered.
    ihadamard4x4(dc.data(), dc.data());
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(dc[4 * row], 1);
        EXPECT_EQ(dc[4 * row + 1], 1);
        EXPECT_EQ(dc[4 * row + 2], -1);
        EXPECT_EQ(dc[4 * row + 3], -1);
    }
    // The first value of the second row spreads down the columns as (1, 1, -1, -1).
    dc = {};
    dc[4] = 1;
    ihadamard4x4(dc.data(), dc.data());
    EXPECT_EQ(dc[0], 1);
    EXPECT_EQ(dc[4], 1);
    EXPECT_EQ(dc[8], -1);
    EXPECT_EQ(dc[12], -1);
}

// DC scaling as the standard writes it, for flat lists and for weights that
// are not multiples of 16 (scaling matrices), where rounding below the
// thresholds matters.
TEST(HadamardTest, DcScalingEqualsTheStandards)
{
    const int32_t normAdjust[6] = {10, 11, 13, 14, 16, 18};
    for (int32_t weight : {16, 6, 13, 37, 255}) {
        for (uint32_t qp = 0; qp <= 51; ++qp) {
            const int32_t levelScale = weight * normAdjust[qp % 6];  // LevelScale4x4(qP % 6, 0, 0)
            const int32_t per = static_cast<int32_t>(qp / 6);
            for (int16_t c : {1, -1, 7, -40, 300}) {
                std::array<int16_t, 16> dc{};
                dc[0] = c;  // the transform spreads c over all 16 values
                itrans_2(dc.data(), static_cast<uint32_t>(levelScale), qp / 6);
                const int64_t product = int64_t{c} * levelScale;
                // Weight 6 at qP 0 gives a level scale of 60, so c = 7 gives (420 + 32) >> 6 = 7,
                // where plain truncation would give 6. From qP 36 on the shift goes left and
                // nothing is rounded.
                const int64_t luma = qp >= 36 ? product << (per - 6) : (product + (1 << (5 - per))) >> (6 - per);
                // Results are kept as 16 bits.
                EXPECT_EQ(dc[0], static_cast<int16_t>(luma)) << "weight " << weight << " qP " << qp << " c " << c;
                // Only the first input is set, so a right last value shows that the transform ran
                // as well as the scaling.
                EXPECT_EQ(dc[15], static_cast<int16_t>(luma)) << "weight " << weight << " qP " << qp << " c " << c;

                std::array<int16_t, 4> chroma{c, 0, 0, 0};
                DequantChromaDc(chroma.data(), static_cast<uint32_t>(levelScale), qp / 6);
                // Chroma DC has no rounding term: 420 >> 5 = 13 at qP 0, and c = -1 gives -60 >> 5
                // = -2, rounded down.
                const int64_t expected = (product << per) >> 5;
                EXPECT_EQ(chroma[0], static_cast<int16_t>(expected)) << "weight " << weight << " qP " << qp;
                EXPECT_EQ(chroma[3], static_cast<int16_t>(expected)) << "weight " << weight << " qP " << qp;
            }
        }
    }
}

}  // namespace
