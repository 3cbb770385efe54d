#include "h264dec/Source/bitstream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Packs a string of '0'/'1' into bytes, zero-padded.
std::vector<uint8_t> Bits(const std::string& bits)
{
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return bytes;
}

struct GolombCase {
    const char* bits;
    uint32_t ue;
    int32_t se;
};

void PrintTo(const GolombCase& c, std::ostream* os)
{
    *os << c.bits;
}

class ExpGolombTest : public testing::TestWithParam<GolombCase> {};

TEST_P(ExpGolombTest, ReadsUnsignedAndSigned)
{
    std::vector<uint8_t> bytes = Bits(GetParam().bits);
    Bitstream bs{};
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(bs_read_ue(&bs), GetParam().ue);
    EXPECT_EQ(bs.bitPos, std::string(GetParam().bits).size());
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(qvn_se_v(&bs), GetParam().se);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpGolombTest,
                         testing::Values(GolombCase{"1", 0, 0}, GolombCase{"010", 1, 1}, GolombCase{"011", 2, -1},
                                         GolombCase{"00100", 3, 2}, GolombCase{"00101", 4, -2},
                                         GolombCase{"0001000", 7, 4}));

TEST(ExpGolombTest, LongCodesStayWithin32Bits)
{
    // 15 leading zeros.
    std::vector<uint8_t> bytes = Bits(std::string(15, '0') + "1" + std::string(15, '1'));
    Bitstream bs{};
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(bs_read_ue(&bs), 65534u);
    EXPECT_EQ(bs.bitPos, 31u);
    // 31 leading zeros: the longest code the reader knows.
    bytes = Bits(std::string(31, '0') + "1" + std::string(31, '1'));
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(bs_read_ue(&bs), 0xFFFFFFFEu);
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(qvn_se_v(&bs), -2147483647);
    EXPECT_FALSE(bs.overrun);
}

TEST(BitstreamTest, NormL)
{
    EXPECT_EQ(norm_l(0), 31);
    EXPECT_EQ(norm_l(0x80000000u), 0);
    EXPECT_EQ(norm_l(0x7FFFFFFFu), 1);
    EXPECT_EQ(norm_l(0x40000000u), 1);
    EXPECT_EQ(norm_l(1), 31);
}

TEST(BitstreamTest, FixedLengthReadsAcrossWords)
{
    std::vector<uint8_t> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};
    Bitstream bs{};
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(bs_read_bits(&bs, 4), 0xDu);
    EXPECT_EQ(bs_read_bits(&bs, 32), 0xEADBEEF1u);
    EXPECT_EQ(bs_window(&bs), 0x23456789u);
    EXPECT_EQ(bs_read_bits(&bs, 0), 0u);
    EXPECT_EQ(bs_read_bits(&bs, 28), 0x2345678u);
    EXPECT_EQ(bs_read_bits(&bs, 8), 0x9Au);
    EXPECT_FALSE(bs.overrun);
}

TEST(BitstreamTest, ReadsPastTheEndSeeZerosAndOverrun)
{
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xAB};
    Bitstream bs{};
    bs_init(&bs, bytes.data(), 2);  // the third byte is not part of the unit
    EXPECT_EQ(bs_read_bits(&bs, 16), 0xFFFFu);
    EXPECT_FALSE(bs.overrun);
    EXPECT_EQ(bs_window(&bs), 0u);
    EXPECT_EQ(bs_read_bits(&bs, 1), 0u);
    EXPECT_TRUE(bs.overrun);
    // An all-zero code: 31 leading zeros, the value stays bounded.
    bs_read_ue(&bs);
    EXPECT_TRUE(bs.overrun);
}

TEST(BitstreamTest, MoreRbspDataStopsAtTheStopBit)
{
    // 1 (ue 0), 010 (ue 1), stop bit, alignment zeros, then a zero byte.
    std::vector<uint8_t> bytes = Bits("10101000" "00000000");
    Bitstream bs{};
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(bs_more_rbsp_data(&bs));
    bs_read_ue(&bs);
    EXPECT_TRUE(bs_more_rbsp_data(&bs));
    bs_read_ue(&bs);
    EXPECT_FALSE(bs_more_rbsp_data(&bs));
    EXPECT_EQ(bs_window(&bs), 0x80000000u);
}

}  // namespace
