#include "h264dec/Source/nalu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct AnnexBCase {
    const char* name;
    Bytes input;
    uint32_t start;
    int32_t length;      // result of the reader
    Bytes unit;          // expected unescaped unit when length > 0
    uint32_t position;   // read position afterwards
};

void PrintTo(const AnnexBCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnnexBTest : public testing::TestWithParam<AnnexBCase> {};

TEST_P(AnnexBTest, SplitsAndUnescapes)
{
    const AnnexBCase& c = GetParam();
    // Guard bytes after the capacity catch writes past it.
    Bytes dst(c.input.size() + 8, 0xEE);
    uint32_t capacity = static_cast<uint32_t>(c.input.size());
    NalUnit nalu{};
    uint32_t pos = c.start;
    ReadOneNALU_annexB(&nalu, c.input.data(), dst.data(), static_cast<uint32_t>(c.input.size()), capacity, &pos);
    EXPECT_EQ(nalu.unitLength, c.length);
    EXPECT_EQ(pos, c.position);
    if (c.length > 0) {
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + c.length), c.unit);
        // The unit is followed by 00 00 00 01 as far as the capacity allows.
        static const uint8_t tail[4] = {0, 0, 0, 1};
        for (uint32_t k = 0; k < 4 && c.length + k < capacity; ++k) {
            EXPECT_EQ(dst[c.length + k], tail[k]);
        }
    }
    for (size_t k = capacity; k < dst.size(); ++k) {
        EXPECT_EQ(dst[k], 0xEE) << "write past the capacity at " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnexBTest,
    testing::Values(
        AnnexBCase{"oneByteUnit", {0, 0, 1, 0x09}, 0, 1, {0x09}, 4},
        AnnexBCase{"stopsAtNextStartCode",
                   {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
                   0, 2, {0x67, 0x42}, 6},
        AnnexBCase{"secondUnitFromThere",
                   {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
                   6, 2, {0x68, 0xCE}, 12},
        AnnexBCase{"threeByteStartCodeAfterUnit", {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41}, 0, 2, {0x65, 0x88}, 5},
        AnnexBCase{"emulationPrevention", {0, 0, 1, 0x65, 0, 0, 3, 1, 0x80}, 0, 5, {0x65, 0, 0, 1, 0x80}, 9},
        AnnexBCase{"secondThreeKept", {0, 0, 1, 0x65, 0, 0, 3, 3, 0x80}, 0, 5, {0x65, 0, 0, 3, 0x80}, 9},
        AnnexBCase{"zerosAfterEscapeCount",
                   {0, 0, 1, 0x65, 0, 0, 3, 0, 0, 3, 1},
                   0, 6, {0x65, 0, 0, 0, 0, 1}, 11},
        AnnexBCase{"escapeAsLastByte", {0, 0, 1, 0x65, 0x10, 0, 0, 3}, 0, 4, {0x65, 0x10, 0, 0}, 8},
        AnnexBCase{"trailingZerosDropped", {0, 0, 1, 0x65, 0x10, 0, 0, 0, 0, 1, 0x41}, 0, 2, {0x65, 0x10}, 5},
        AnnexBCase{"forbiddenSequence", {0, 0, 1, 0x65, 0x10, 0, 0, 2, 0x44}, 0, -1, {}, 7},
        AnnexBCase{"noStartCode", {0x12, 0x34, 0, 0, 1}, 0, -1, {}, 0},
        AnnexBCase{"allZero", {0, 0, 0, 0}, 0, -1, {}, 0},
        AnnexBCase{"startCodeAsLastByte", {0, 0, 0, 1}, 0, -1, {}, 0},
        AnnexBCase{"singleZeroBeforeOne", {0, 1, 0x09}, 0, -1, {}, 0},
        AnnexBCase{"emptyUnit", {0, 0, 1, 0, 0, 1, 0x09}, 0, 0, {}, 3}));

TEST(AnnexBTest, TailMarkIsUndone)
{
    Bytes input = {0, 0, 1, 0x09, 0xF0};
    Bytes dst(8, 0xEE);
    NalUnit nalu{};
    uint32_t pos = 0;
    ReadOneNALU_annexB(&nalu, input.data(), dst.data(), 5, 8, &pos);
    ASSERT_EQ(nalu.unitLength, 2);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 6), Bytes({0x09, 0xF0, 0, 0, 0, 1}));
    CopyNALUBuffer(&nalu);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 6), Bytes({0x09, 0xF0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(AnnexBTest, NeverWritesPastTheCapacity)
{
    Bytes input = {0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes dst(16, 0xEE);
    uint32_t pos = 0;
    EXPECT_EQ(NALUToRBSP_AnnexB(input.data(), static_cast<uint32_t>(input.size()), dst.data(), 4, &pos), -1);
    EXPECT_EQ(dst[4], 0xEE);
}

struct AvcCase {
    const char* name;
    Bytes config;
    Bytes input;
    std::vector<Bytes> units;  // units handed out, in order, until the first "no unit"
    uint32_t position;         // read position at the end
};

void PrintTo(const AvcCase& c, std::ostream* os)
{
    *os << c.name;
}

class AvcTest : public testing::TestWithParam<AvcCase> {};

TEST_P(AvcTest, HandsOutConfigurationThenStreamUnits)
{
    const AvcCase& c = GetParam();
    AvcConfigState config{};
    std::memcpy(config.record, c.config.data(), c.config.size());
    config.length = static_cast<uint32_t>(c.config.size());
    NalUnit nalu{};
    Bytes dst(c.input.size() + 1, 0xEE);
    uint32_t pos = 0;
    std::vector<Bytes> units;
    for (int i = 0; i < 16; ++i) {
        ReadOneNALU_avcC(&config, &nalu, c.input.data(), dst.data(), static_cast<uint32_t>(c.input.size()),
                         static_cast<uint32_t>(c.input.size()), &pos);
        if (nalu.unitLength <= 0) {
            break;
        }
        units.emplace_back(nalu.unitBytes, nalu.unitBytes + nalu.unitLength);
        CopyNALUBuffer(&nalu);
    }
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(pos, c.position);
    EXPECT_EQ(dst.back(), 0xEE);
}

const Bytes kConfig = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 3, 0x67, 0, 0, 1, 0, 2, 0x68, 0xCE};

INSTANTIATE_TEST_SUITE_P(
    Cases, AvcTest,
    testing::Values(
        AvcCase{"prefixOfFour",
                {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0},
                {0, 0, 0, 5, 0x65, 1, 2, 3, 4, 0, 0, 0, 2, 0x41, 0x9A},
                {{0x65, 1, 2, 3, 4}, {0x41, 0x9A}},
                15},
        AvcCase{"configUnitsFirst", kConfig, {0, 0, 0, 2, 0x65, 0x88}, {{0x67, 0, 0}, {0x68, 0xCE}, {0x65, 0x88}}, 6},
        AvcCase{"unescapedUnits", {1, 0, 0, 0, 0xFD, 0xE0, 0}, {0, 5, 0x65, 0, 0, 3, 1}, {{0x65, 0, 0, 1}}, 7},
        AvcCase{"prefixPastTheInput", {1, 0, 0, 0, 0xFF, 0xE0, 0}, {0, 0, 0, 9, 0x65, 1}, {}, 4},
        AvcCase{"truncatedPrefix", {1, 0, 0, 0, 0xFF, 0xE0, 0}, {0, 0, 0}, {}, 0},
        AvcCase{"emptyUnit", {1, 0, 0, 0, 0xFC, 0xE0, 0}, {0, 0x65}, {}, 1},
        AvcCase{"shortRecord", {1, 0, 0, 0, 0xFF, 0xE0}, {0, 0, 0, 1, 0x65}, {}, 0},
        AvcCase{"wrongVersion", {2, 0, 0, 0, 0xFF, 0xE0, 0}, {0, 0, 0, 1, 0x65}, {}, 0},
        AvcCase{"entryPastTheRecord",
                {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67},
                {0, 0, 0, 1, 0x65},
                {{0x65}},
                5}));

}  // namespace
