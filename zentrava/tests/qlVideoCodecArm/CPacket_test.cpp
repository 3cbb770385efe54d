#include "qlMedia/qlVideoCodecArm/src/CPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPacket.h"

namespace Quellin {
namespace {

struct HeaderCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::size_t expected;
};

void PrintTo(const HeaderCase& value, std::ostream* stream)
{
    *stream << value.name;
}

std::vector<unsigned char> WithHeader(unsigned char first, std::size_t length, std::size_t extensionAt = 0,
                                      std::uint16_t extensionWords = 0)
{
    std::vector<unsigned char> bytes = RtpPacket(1, 1, false, length);
    bytes[0] = first;
    if (extensionAt != 0 && extensionAt + 4 <= length) {
        bytes[extensionAt + 2] = static_cast<unsigned char>(extensionWords >> 8);
        bytes[extensionAt + 3] = static_cast<unsigned char>(extensionWords);
    }
    return bytes;
}

class RtpHeaderLength : public testing::TestWithParam<HeaderCase> {};

TEST_P(RtpHeaderLength, CountsSourcesAndExtension)
{
    const HeaderCase& c = GetParam();
    const CPacket packet(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(packet.getHeaderLength(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpHeaderLength,
    testing::Values(HeaderCase{"plain", WithHeader(0x80, 40), 12},
                    HeaderCase{"plain_without_payload", WithHeader(0x80, 12), 12},
                    HeaderCase{"eleven_bytes", WithHeader(0x80, 11), 0},
                    HeaderCase{"two_sources", WithHeader(0x82, 40), 20},
                    HeaderCase{"fifteen_sources", WithHeader(0x8F, 72), 72},
                    HeaderCase{"sources_past_the_end", WithHeader(0x82, 19), 0},
                    HeaderCase{"extension_of_one_word", WithHeader(0x90, 40, 12, 1), 20},
                    HeaderCase{"sources_and_extension", WithHeader(0x92, 40, 20, 1), 28},
                    HeaderCase{"extension_of_no_words", WithHeader(0x90, 16, 12, 0), 16},
                    HeaderCase{"extension_header_cut", WithHeader(0x90, 14), 0},
                    HeaderCase{"extension_words_past_the_end", WithHeader(0x90, 40, 12, 7), 0},
                    HeaderCase{"extension_of_most_words", WithHeader(0x90, 40, 12, 0xFFFF), 0}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(CPacket, ShortPacketsReadAsZero)
{
    const std::vector<unsigned char> full = RtpPacket(0x1234, 0x89ABCDEF, true);
    const CPacket packet(full.data(), full.size());
    EXPECT_TRUE(packet.isMarkerSet());
    EXPECT_EQ(packet.getSequenceNumber(), 0x1234);
    EXPECT_EQ(packet.getTimestamp(), 0x89ABCDEFu);
    for (const std::size_t length : {0u, 1u, 3u, 7u}) {
        const CPacket cut(full.data(), length);
        EXPECT_EQ(cut.isMarkerSet(), length >= 2) << length;
        EXPECT_EQ(cut.getSequenceNumber(), length >= 4 ? 0x1234 : 0) << length;
        EXPECT_EQ(cut.getTimestamp(), 0u) << length;
    }
    const CPacket empty(nullptr, 5);
    EXPECT_EQ(empty.getPacket(), nullptr);
    EXPECT_EQ(empty.getLength(), 0u);
    EXPECT_EQ(CPacket(full.data(), 0).getPacket(), nullptr);
}

struct OrderCase {
    const char* name;
    std::uint32_t timestampA;
    std::uint16_t sequenceA;
    std::uint32_t timestampB;
    std::uint16_t sequenceB;
    bool aIsLater;
    bool bIsLater;
};

void PrintTo(const OrderCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class PacketOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PacketOrder, ComparesTimestampThenSequenceWithWrapAround)
{
    const OrderCase& c = GetParam();
    const std::vector<unsigned char> a = RtpPacket(c.sequenceA, c.timestampA);
    const std::vector<unsigned char> b = RtpPacket(c.sequenceB, c.timestampB);
    const CPacket packetA(a.data(), a.size());
    const CPacket packetB(b.data(), b.size());
    EXPECT_EQ(packetA > packetB, c.aIsLater);
    EXPECT_EQ(packetB > packetA, c.bIsLater);
    EXPECT_EQ(CPacket::isGreater(&packetB, &packetA), c.aIsLater);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketOrder,
    testing::Values(OrderCase{"plain_timestamps", 2000, 1, 1000, 9, true, false},
                    OrderCase{"timestamp_wrapped", 0x00000100, 0, 0xFFFFFF00, 0, true, false},
                    OrderCase{"middle_timestamps_plain", 0x80000001, 0, 0x7FFFFFFF, 0, true, false},
                    OrderCase{"lower_bound_is_exclusive", 0x3FFFFFFF, 0, 0xC0000001, 0, false, true},
                    OrderCase{"just_inside_the_bounds", 0x3FFFFFFE, 0, 0xC0000001, 0, true, false},
                    OrderCase{"below_the_upper_bound_plain", 0x00000000, 0, 0xC0000000, 0, false, true},
                    OrderCase{"sequence_decides_equal_timestamps", 500, 7, 500, 6, true, false},
                    OrderCase{"sequence_wrapped", 500, 0, 500, 65535, true, false},
                    OrderCase{"middle_sequences_plain", 500, 0x8001, 500, 0x7FFF, true, false},
                    OrderCase{"sequence_bounds", 500, 0x3FFE, 500, 0xC001, true, false},
                    OrderCase{"sequence_lower_bound_exclusive", 500, 0x3FFF, 500, 0xC001, false, true},
                    OrderCase{"equal", 500, 9, 500, 9, false, false}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(CPacket, ShortPacketsOrderAsZeroFields)
{
    const std::vector<unsigned char> zero = RtpPacket(0, 0);
    const std::vector<unsigned char> later = RtpPacket(1, 0);
    const CPacket cut(later.data(), 3);  // no sequence number: 0
    const CPacket full(later.data(), later.size());
    const CPacket origin(zero.data(), zero.size());
    EXPECT_FALSE(cut > origin);
    EXPECT_TRUE(full > cut);
}

TEST(CCompressedPacket, ReadsTheHostPacketInPlaceAndHoldsItUntilDeleted)
{
    std::atomic<int> destroyed{0};
    auto* host = new CTestPacket(RtpPacket(77, 1234, true, 20), &destroyed);
    {
        CCompressedPacket packet(host);
        EXPECT_EQ(host->Count(), 2);
        EXPECT_EQ(packet.getPacket(), host->getBuffer());
        EXPECT_EQ(packet.getLength(), 20u);
        EXPECT_EQ(packet.getSequenceNumber(), 77);
        EXPECT_EQ(packet.getTimestamp(), 1234u);
        EXPECT_EQ(packet.getCompressedVideo(), host);
        host->Release();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace Quellin
