/*
 * Checks how RTP payloads of H.264 become one Annex B access unit, and when the builder refuses to
 * make one. Small helpers build NAL units, aggregation packets and fragments byte by byte, and a
 * table pairs lists of such packets with the exact bytes expected. One parameterized test wraps
 * each table entry in RTP packets, runs a fresh builder on them and compares its verdict and its
 * output. Two further tests cover the size computed ahead of the copy and RTP padding. Packets go
 * to the builder in the order listed, with nothing here sorting them by sequence number.
 */
#include "qlMedia/qlVideoCodecArm/src/Ch264FrameBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AnnexBStream.h"
#include "TestPacket.h"

namespace Quellin {
namespace {

// A NAL unit of the type: its header (nal_ref_idc 3) and size - 1 bytes of a pattern.
Bytes Nal(std::uint8_t type, std::size_t size)
{
    // The size must be at least 1, since the header byte is written unconditionally.
    Bytes unit(size);
    unit[0] = static_cast<std::uint8_t>(0x60 | type);
    for (std::size_t i = 1; i < size; ++i) {
        // The pattern depends on the type, so mixed-up units show: a slice (type 1) runs 17, 18,
        // 19 and an IDR slice (type 5) 81, 82, 83.
        unit[i] = static_cast<std::uint8_t>(type * 16 + i);
    }
    return unit;
}

// A STAP-A payload; each entry is preceded by its 16-bit size unless a size is forced.
Bytes StapA(const std::vector<Bytes>& units)
{
    // 0x78 is nal_ref_idc 3 with type 24, STAP-A.
    Bytes payload = {0x78};
    for (const Bytes& unit : units) {
        // Sizes are big-endian: the 30-byte slice is preceded by 0x00 0x1E.
        payload.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
        payload.push_back(static_cast<std::uint8_t>(unit.size()));
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    return payload;
}

// An FU-A fragment: the indicator keeps the top three bits given and takes type 28, while the
// unit's own type moves to the second byte beside the start and end bits. FuA(0x60, 5, true,
// false, ...) begins 0x7C 0x85. The bytes passed exclude the NAL header, which the receiver has to
// rebuild as 0x65.
Bytes FuA(std::uint8_t indicator, std::uint8_t type, bool start, bool end, const Bytes& bytes)
{
    Bytes payload = {static_cast<std::uint8_t>((indicator & 0xE0) | 28),
                     static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return payload;
}

// The first argument is a copy, so shared constants stay intact and calls can be nested.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SequencedPayload {
    std::uint16_t sequence;
    Bytes payload;
};

// An empty expected value also means that BuildFrame must return false.
struct BuilderCase {
    const char* name;
    std::vector<SequencedPayload> packets;
    Bytes expected;
};

void PrintTo(const BuilderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Just the header bytes carry H.264 meaning: the bodies are filler, so the expected results rest
// on NAL types alone.
const Bytes kSps = Nal(7, 12);
const Bytes kPps = Nal(8, 5);
const Bytes kIdr = Nal(5, 40);
const Bytes kSlice = Nal(1, 30);
const Bytes kDelimiter = Nal(9, 2);
// The parts differ in length and share no value, so a lost, repeated or swapped fragment changes
// the result.
const Bytes kPart1 = {1, 2, 3, 4};
const Bytes kPart2 = {5, 6, 7};
const Bytes kPart3 = {8, 9};

std::vector<BuilderCase> Cases()
{
    Bytes truncated = StapA({kSlice});
    truncated.insert(truncated.end(), {0, 100, 0x61, 1, 2, 3, 4});  // claims 100 bytes, has 5
    Bytes emptyEntry = StapA({kDelimiter});
    emptyEntry.insert(emptyEntry.end(), {0, 0});
    const Bytes sliceEntry = StapA({kSlice});
    // Skips the second STAP-A header, so the slice becomes the third entry of the same payload,
    // right after the empty one.
    emptyEntry.insert(emptyEntry.end(), sliceEntry.begin() + 1, sliceEntry.end());
    // Such a unit takes 3 bytes in a STAP-A but 5 after a four-byte start code, so six of them
    // grow from a payload of 19 bytes to 30.
    const Bytes oneByte = Nal(9, 1);
    // An IDR slice needs both parameter sets, and parameter sets need a slice, but a plain slice
    // or a lone delimiter passes without them. Damage to a fragmented unit costs that unit alone:
    // with 12 missing, fragments 10, 11 and 13 go while delimiter 9 and slice 14 stay.
    return {
        {"SingleNalUnit", {{1, kSlice}}, AnnexB({kSlice})},
        {"StapAWithParameterSetsAndIdr", {{1, StapA({kSps, kPps, kIdr})}}, AnnexB({kSps, kPps, kIdr})},
        // Six one-byte units take 30 bytes: 4 per packet would reserve 23.
        {"StapAOfSmallUnitsWithinItsSpace",
         {{1, StapA({oneByte, oneByte, oneByte, oneByte, oneByte, oneByte})}},
         AnnexB({oneByte, oneByte, oneByte, oneByte, oneByte, oneByte})},
        {"IdrWithoutParameterSetsIsDropped", {{1, kIdr}}, {}},
        {"PpsWithoutSpsIsDropped", {{1, kPps}, {2, kSlice}}, {}},
        {"SpsWithoutPpsIsDropped", {{1, kSps}, {2, kSlice}}, {}},
        // The recovery point of an intra-refresh stream, parameter sets repeated by the sender.
        {"ParameterSetsWithNonIdrSlicesAreKept",
         {{1, StapA({kDelimiter, kSps, kPps})},
          {2, FuA(0x60, 1, true, false, kPart1)},
          {3, FuA(0x60, 1, false, true, kPart2)}},
         AnnexB({kDelimiter, kSps, kPps, Cat(Cat({0x61}, kPart1), kPart2)})},
        {"ParameterSetsWithoutSlicesAreDropped", {{1, kSps}, {2, kPps}, {3, kDelimiter}}, {}},
        {"FuAWithAMissingFragmentIsDropped",
         {{9, kDelimiter},
          {10, FuA(0x60, 1, true, false, kPart1)},
          {11, FuA(0x60, 1, false, false, kPart2)},
          {13, FuA(0x60, 1, false, true, kPart3)},
          {14, kSlice}},
         AnnexB({kDelimiter, kSlice})},
        {"FuAWithoutItsStartIsIgnored",
         {{11, FuA(0x60, 1, false, false, kPart2)}, {12, FuA(0x60, 1, false, true, kPart3)}, {13, kSlice}},
         AnnexB({kSlice})},
        // The rebuilt header keeps the forbidden bit and nal_ref_idc of the indicator.
        {"FuAAcrossTheSequenceWrap",
         {{65535, FuA(0xC0, 1, true, false, kPart1)}, {0, FuA(0xC0, 1, false, true, kPart2)}},
         AnnexB({Cat(Cat({0xC1}, kPart1), kPart2)})},
        {"FuAOfAnIdrCompletesTheKeyFrame",
         {{1, StapA({kSps, kPps})},
          {2, FuA(0x60, 5, true, false, kPart1)},
          {3, FuA(0x60, 5, false, false, kPart2)},
          {4, FuA(0x60, 5, false, true, kPart3)}},
         AnnexB({kSps, kPps, Cat(Cat(Cat({0x65}, kPart1), kPart2), kPart3)})},
        {"TruncatedStapAKeepsTheUnitsBefore", {{1, truncated}}, AnnexB({kSlice})},
        {"EmptyStapAEntryIsSkipped", {{1, emptyEntry}}, AnnexB({kDelimiter, kSlice})},
        // The continuation must not be glued onto the unit that came between.
        {"FuAInterruptedByAnotherPacketIsDropped",
         {{1, FuA(0x60, 1, true, false, kPart1)}, {2, kDelimiter}, {3, FuA(0x60, 1, false, true, kPart2)}},
         AnnexB({kDelimiter})},
        {"PayloadsTooShortForTheirTypeGiveNothing", {{1, {0x7C}}, {2, {0x78, 0}}, {3, {}}}, {}},
    };
}

class Ch264FrameBuilderTest : public testing::TestWithParam<BuilderCase> {};

TEST_P(Ch264FrameBuilderTest, BuildsTheAccessUnit)
{
    // The packet list holds raw pointers, so each object has its own allocation and keeps its
    // address while the vectors grow.
    std::vector<std::unique_ptr<Bytes>> storage;
    std::vector<std::unique_ptr<CPacket>> views;
    std::vector<CPacket*> packets;
    for (const SequencedPayload& entry : GetParam().packets) {
        storage.push_back(std::make_unique<Bytes>(Cat(RtpPacket(entry.sequence, 3000), entry.payload)));
        views.push_back(std::make_unique<CPacket>(storage.back()->data(), storage.back()->size()));
        packets.push_back(views.back().get());
    }
    Ch264FrameBuilder builder;
    auto* frame = new CCompressedFrame();
    const bool built = builder.BuildFrame(packets, frame);

    const Bytes& expected = GetParam().expected;
    EXPECT_EQ(built, !expected.empty());
    // Ends the test on a mismatch, before the contents are compared; for a refused frame the size
    // must be 0.
    ASSERT_EQ(frame->GetDataSize(), expected.size());
    EXPECT_EQ(Bytes(frame->GetDataPointer(), frame->GetDataPointer() + frame->GetDataSize()), expected);
    // Catches a reservation smaller than what was written, which matching bytes alone would not
    // reveal.
    EXPECT_LE(frame->GetDataSize(), frame->GetBufferSize());
    frame->Release();
}

INSTANTIATE_TEST_SUITE_P(Packets, Ch264FrameBuilderTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

TEST(Ch264FrameBuilder, ReservesExactlyWhatTheUnitsExpandTo)
{
    Bytes stap = Cat(RtpPacket(1, 0), StapA({Nal(9, 1), Nal(9, 1), Nal(9, 1)}));
    Bytes single = Cat(RtpPacket(2, 0), kSlice);
    CPacket a(stap.data(), stap.size());
    CPacket b(single.data(), single.size());
    // Three one-byte units at 5 bytes each, then a start code and the 30-byte slice: 49. The
    // STAP-A header and size fields do not count.
    EXPECT_EQ(Ch264FrameBuilder::ExpandedSize({&a, &b}), 3 * 5 + 4 + kSlice.size());
}

// Packets with the padding bit: the padding never reaches the access unit, and a packet whose
// padding count is 0 or runs into its header is dropped like one without payload.
TEST(Ch264FrameBuilder, PaddingIsNotPartOfThePayload)
{
    // Appends the padding with its count as the last byte; the count is a separate argument so
    // that it can contradict the real length. padded(1, ..., 4, 4) ends in EE EE EE 04.
    auto padded = [](std::uint16_t sequence, const Bytes& payload, std::size_t padding, std::uint8_t count) {
        Bytes packet = Cat(RtpPacket(sequence, 3000), payload);
        packet[0] |= 0x20;
        // The test for 0 keeps the unsigned subtraction from wrapping to a huge count.
        packet.insert(packet.end(), padding == 0 ? 0 : padding - 1, 0xEE);
        packet.push_back(count);
        return packet;
    };
    // Packet 3 lies between two fragments of one unit and must not break it, unlike the delimiter
    // in the interrupted case above: it carries no payload but accounts for its sequence number.
    // In packet 6 the count of 200 exceeds the 32 bytes that follow the header.
    const std::vector<Bytes> wire = {
        padded(1, StapA({kSps, kPps}), 4, 4),
        padded(2, FuA(0x60, 5, true, false, kPart1), 1, 1),
        padded(3, {}, 8, 8),                                // padding only
        padded(4, FuA(0x60, 5, false, true, kPart2), 3, 3),
        padded(5, kSlice, 2, 0),                            // count 0: not a valid packet
        padded(6, kSlice, 2, 200),                          // count past the header
    };
    std::vector<std::unique_ptr<CPacket>> views;
    std::vector<CPacket*> packets;
    for (const Bytes& bytes : wire) {
        views.push_back(std::make_unique<CPacket>(bytes.data(), bytes.size()));
        packets.push_back(views.back().get());
    }
    Ch264FrameBuilder builder;
    auto* frame = new CCompressedFrame();
    ASSERT_TRUE(builder.BuildFrame(packets, frame));
    // The slices of packets 5 and 6 are absent, and the two fragments join directly under the
    // rebuilt header 0x65.
    const Bytes expected = AnnexB({kSps, kPps, Cat(Cat({0x65}, kPart1), kPart2)});
    EXPECT_EQ(Bytes(frame->GetDataPointer(), frame->GetDataPointer() + frame->GetDataSize()), expected);
    EXPECT_LE(frame->GetDataSize(), frame->GetBufferSize());
    frame->Release();
}

}  // namespace
}  // namespace Quellin
