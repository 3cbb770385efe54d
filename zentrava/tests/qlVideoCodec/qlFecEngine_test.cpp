#include "qlMedia/qlVideoCodec/src/qlFecEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FecTestSupport.h"

namespace Quellin {
namespace {

using namespace fectest;

qlVideo::qlFecEncodeParam EncodeParam(std::uint32_t mode, std::uint16_t mediaPerBlock = 0,
                                      std::uint16_t fecPerBlock = 0, std::size_t headerLength = 12)
{
    return qlVideo::qlFecEncodeParam{96, 120, mode, 0, 0, 0, mediaPerBlock, fecPerBlock, headerLength};
}

// An encoder or decoder released at the end of the scope.
template <class T>
struct Releaser {
    void operator()(T* object) const { object->Release(); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

struct Sent {
    std::vector<KeptPacket> packets;
};

// Media packet n of a frame: plain, or shaped by turns with padding, a header extension and
// contributing sources.
std::vector<unsigned char> FramePacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker, std::size_t length,
                                       int n, bool shaped)
{
    if (!shaped) {
        return MediaPacket(sequence, timestamp, marker, length + n % 3);
    }
    const RtpShape shapes[] = {{marker, length, 5, 0, 0, 96}, {marker, length + 7, 0, 3, 0, 96},
                               {marker, length + 1, 2, 1, 3, 96}, {marker, length / 2, 0, 0, 0, 96}};
    return ShapedPacket(sequence, timestamp, 0x11223344, shapes[n % 4]);
}

// Sends frames of the given sizes (numbers from first on, timestamps 1000, 2000, ...) through a
// FEC encoder; returns what its destination got, batch by batch.
std::vector<std::vector<KeptPacket>> Protect(qlVideo::qlFecEncodeParam param, const std::vector<int>& frames,
                                             std::uint16_t first, std::size_t length = 100, bool shaped = false)
{
    Owned<qlVideo::qlFecEncoder> encoder(createQlFecEncoder(&param));
    auto* sink = new BatchSink;
    encoder->setDestination(sink);
    std::uint16_t sequence = first;
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        for (int n = 0; n < frames[frame]; ++n) {
            const bool marker = n + 1 == frames[frame];
            const auto timestamp = static_cast<std::uint32_t>(1000 * (frame + 1));
            auto* packet = new CTestPacket(FramePacket(sequence, timestamp, marker, length, n, shaped), nullptr, 12,
                                           timestamp);
            const qlVideo::qlStatus result = encoder->handleCompressedVideo(packet);
            EXPECT_EQ(result, marker ? qlVideo::QL_OK : qlVideo::QL_ERR_FAILED);
            packet->Release();
            ++sequence;
        }
    }
    auto batches = sink->batches;
    encoder.reset();
    sink->Release();
    return batches;
}

std::vector<std::uint16_t> Sequences(const std::vector<KeptPacket>& packets)
{
    std::vector<std::uint16_t> numbers;
    for (const KeptPacket& packet : packets) {
        numbers.push_back(SequenceOf(packet));
    }
    return numbers;
}

std::vector<int> PayloadTypes(const std::vector<KeptPacket>& packets)
{
    std::vector<int> types;
    for (const KeptPacket& packet : packets) {
        types.push_back(PayloadTypeOf(packet));
    }
    return types;
}

TEST(qlFecEncoder, NeedsItsSettings)
{
    EXPECT_EQ(createQlFecEncoder(nullptr), nullptr);
    qlVideo::qlFecDecoder* decoder = createQlFecDecoder(nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->AddRef(), 2);
    EXPECT_EQ(decoder->Release(), 1);
    EXPECT_EQ(decoder->Release(), 0);
}

TEST(qlFecEncoder, WithoutFecPassesFramesThroughUnchanged)
{
    const auto batches = Protect(EncodeParam(0), {3, 2}, 500);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(Sequences(batches[0]), (std::vector<std::uint16_t>{500, 501, 502}));
    EXPECT_EQ(Sequences(batches[1]), (std::vector<std::uint16_t>{503, 504}));
    EXPECT_EQ(batches[1][0].bytes, MediaPacket(503, 2000, false, 100));
}

TEST(qlFecEncoder, XorFrameTakesTheNextNumberForItsFecPacket)
{
    const auto batches = Protect(EncodeParam(1), {3, 1}, 100);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(Sequences(batches[0]), (std::vector<std::uint16_t>{100, 101, 102, 103}));
    EXPECT_EQ(PayloadTypes(batches[0]), (std::vector<int>{96, 96, 96, 120}));
    EXPECT_EQ(Sequences(batches[1]), (std::vector<std::uint16_t>{104, 105}));
    // The FEC packet: the closing packet's header with CC 0, marker clear, the FEC type; its
    // timestamp and SSRC.
    const KeptPacket& fec = batches[0][3];
    EXPECT_EQ(fec.bytes[0], 0x80);
    EXPECT_EQ(fec.bytes[1], 120);
    EXPECT_EQ(std::vector<unsigned char>(fec.bytes.begin() + 4, fec.bytes.begin() + 12),
              (std::vector<unsigned char>{0, 0, 0x03, 0xE8, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(fec.timestamp, 1000u);
    EXPECT_EQ(fec.headerLength, 12u);
    // The mask covers the three packets; the protection length the longest (102 bytes) + 2.
    EXPECT_EQ(fec.bytes[12 + 12], 0x00);
    EXPECT_EQ(fec.bytes[12 + 13], 0x07);
    EXPECT_EQ(fec.bytes[12 + 10] << 8 | fec.bytes[12 + 11], 104);
    EXPECT_EQ(fec.bytes.size(), 12u + 104u);
}

TEST(qlFecEncoder, ATenPacketFrameGetsFecAfterTheFourthEighthAndTenth)
{
    const auto batches = Protect(EncodeParam(1), {10}, 1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(PayloadTypes(batches[0]),
              (std::vector<int>{96, 96, 96, 96, 120, 96, 96, 96, 96, 120, 96, 96, 120}));
    std::vector<std::uint16_t> expected;
    for (std::uint16_t n = 1; n <= 13; ++n) {
        expected.push_back(n);
    }
    EXPECT_EQ(Sequences(batches[0]), expected);
}

TEST(qlFecEncoder, ReedSolomonBlocksOfEightCarryTwoFecPackets)
{
    const auto batches = Protect(EncodeParam(2), {8}, 10);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(PayloadTypes(batches[0]), (std::vector<int>{96, 96, 96, 96, 96, 96, 96, 96, 120, 120}));
    for (int index = 0; index < 2; ++index) {
        const std::vector<unsigned char>& fec = batches[0][8 + static_cast<std::size_t>(index)].bytes;
        EXPECT_EQ(fec[12] & 0xC0, 0x80);  // E set, L clear
        EXPECT_EQ(fec[12 + 14], 2);
        EXPECT_EQ(fec[12 + 15], 1);
        EXPECT_EQ(fec[12 + 17], index);
        EXPECT_EQ(fec[12 + 16] & 0x3F, fec[12] & 0x3F);  // the full byte 0 parity in field +2
    }
}

TEST(qlFecEncoder, OnlyPacketsWithinTheLayerLimitsAreProtected)
{
    qlVideo::qlFecEncodeParam param = EncodeParam(1);
    param.maxTemporalId = 1;
    param.maxDependencyId = 1;
    param.maxQualityId = 0;
    Owned<qlVideo::qlFecEncoder> encoder(createQlFecEncoder(&param));
    auto* sink = new BatchSink;
    encoder->setDestination(sink);
    struct Ids {
        int temporal;
        std::uint32_t quality;
        std::uint32_t dependency;
    };
    // Protected: the first; not: a higher temporal id, a higher quality id in the top dependency
    // layer, a dependency id of -1; then the marker packet, protected, closes the block.
    const Ids ids[] = {{0, 5, 0}, {2, 0, 0}, {1, 1, 1}, {0, 0, 0xFFFFFFFF}, {1, 0, 1}};
    for (std::size_t n = 0; n < 5; ++n) {
        auto* packet = new LayeredPacket(MediaPacket(static_cast<std::uint16_t>(40 + n), 9, n == 4, 50),
                                         ids[n].temporal, ids[n].quality, ids[n].dependency, 9);
        encoder->handleCompressedVideo(packet);
        packet->Release();
    }
    ASSERT_EQ(sink->batches.size(), 1u);
    const auto& batch = sink->batches[0];
    ASSERT_EQ(batch.size(), 6u);
    // Mask bits 0 and 4: the first and the marker packet.
    EXPECT_EQ(batch[5].bytes[12 + 13], 0x11);
    encoder.reset();
    sink->Release();
}

TEST(qlFecEncoder, FecPacketsCarryNoStaleHeaderRoom)
{
    // A header room of 16 bytes; the destination writes into the packets it is handed, and the
    // pool hands the same buffer out for the next FEC packet.
    Owned<qlVideo::qlFecEncoder> encoder([] {
        qlVideo::qlFecEncodeParam param = EncodeParam(1, 0, 0, 16);
        return createQlFecEncoder(&param);
    }());
    auto* sink = new BatchSink;
    sink->scribble = true;
    encoder->setDestination(sink);
    for (std::uint16_t n = 0; n < 3; ++n) {
        auto* packet = new CTestPacket(MediaPacket(n, n, true, 60), nullptr, 12, n);
        encoder->handleCompressedVideo(packet);
        packet->Release();
    }
    ASSERT_EQ(sink->batches.size(), 3u);
    for (const auto& batch : sink->batches) {
        const KeptPacket& fec = batch.back();
        ASSERT_EQ(PayloadTypeOf(fec), 120);
        EXPECT_EQ(fec.headerLength, 16u);
        EXPECT_EQ(std::vector<unsigned char>(fec.bytes.begin() + 12, fec.bytes.begin() + 16),
                  (std::vector<unsigned char>{0, 0, 0, 0}));
    }
    encoder.reset();
    sink->Release();
}

// Hands the encoder's output to a decoder with the packets at the given positions left out.
struct RoundTrip {
    std::vector<KeptPacket> sent;
    std::vector<KeptPacket> received;
    std::vector<std::size_t> restoredCounts;
};

RoundTrip Through(qlVideo::qlFecEncodeParam param, const std::vector<int>& frames,
                  const std::vector<std::uint16_t>& drop, bool shaped = false)
{
    RoundTrip trip;
    const auto batches = Protect(param, frames, 300, 100, shaped);
    qlVideo::qlFecDecodeParam decodeParam{96, 120, 1};
    Owned<qlVideo::qlFecDecoder> decoder(createQlFecDecoder(&decodeParam));
    auto* sink = new BatchSink;
    auto* counter = new RestoreCounter;
    decoder->setDestination(sink);
    decoder->setEventListener(counter);
    for (const auto& batch : batches) {
        std::vector<CTestPacket*> kept;
        for (const KeptPacket& packet : batch) {
            trip.sent.push_back(packet);
            if (std::find(drop.begin(), drop.end(), SequenceOf(packet)) == drop.end()) {
                kept.push_back(new CTestPacket(packet.bytes, nullptr, packet.headerLength, packet.timestamp));
            }
        }
        std::vector<qlVideo::ICompressedVideo*> pointers(kept.begin(), kept.end());
        decoder->handleCompressedVideo(pointers.data(), pointers.size());
        for (CTestPacket* packet : kept) {
            packet->Release();
        }
    }
    trip.received = sink->All();
    trip.restoredCounts = counter->counts;
    decoder.reset();
    sink->Release();
    counter->Release();
    return trip;
}

std::vector<std::vector<unsigned char>> MediaOf(const std::vector<KeptPacket>& packets)
{
    std::vector<std::vector<unsigned char>> media;
    for (const KeptPacket& packet : packets) {
        if (PayloadTypeOf(packet) == 96) {
            media.push_back(packet.bytes);
        }
    }
    return media;
}

TEST(qlFecDecoder, RestoresOneLossPerXorBlockInSequenceOrder)
{
    // Two frames of 6 and 3: blocks 300-303 (FEC 304), 305-306 (FEC 307), 308-310 (FEC 311).
    const RoundTrip trip = Through(EncodeParam(1), {6, 3}, {301, 306, 308});
    EXPECT_EQ(MediaOf(trip.received), MediaOf(trip.sent));
    EXPECT_EQ(trip.restoredCounts, (std::vector<std::size_t>{2, 1}));
    // In sequence order, FEC packets included.
    std::vector<std::uint16_t> expected;
    for (std::uint16_t n = 300; n <= 311; ++n) {
        expected.push_back(n);
    }
    EXPECT_EQ(Sequences(trip.received), expected);
}

TEST(qlFecDecoder, TwoLossesInOneXorBlockAreNotRestored)
{
    const RoundTrip trip = Through(EncodeParam(1), {4}, {301, 302});
    EXPECT_EQ(MediaOf(trip.received).size(), 2u);
    EXPECT_TRUE(trip.restoredCounts.empty());
}

TEST(qlFecDecoder, RestoresAnyTwoOfEightInReedSolomonEightTwo)
{
    for (std::uint16_t a = 0; a < 8; ++a) {
        for (std::uint16_t b = static_cast<std::uint16_t>(a + 1); b < 8; ++b) {
            const RoundTrip trip =
                Through(EncodeParam(2), {8}, {static_cast<std::uint16_t>(300 + a), static_cast<std::uint16_t>(300 + b)});
            ASSERT_EQ(MediaOf(trip.received), MediaOf(trip.sent)) << "lost " << a << " and " << b;
            EXPECT_EQ(trip.restoredCounts, std::vector<std::size_t>{2});
        }
    }
}

TEST(qlFecDecoder, ReedSolomonRestoresFromEitherFecPacket)
{
    // 2 + 4 FEC: lose two media packets and three of the four FEC packets... too many; lose one
    // media packet and the first FEC packet.
    const RoundTrip trip = Through(EncodeParam(2, 8, 4), {8}, {303, 308});
    EXPECT_EQ(MediaOf(trip.received), MediaOf(trip.sent));
    EXPECT_EQ(trip.restoredCounts, std::vector<std::size_t>{1});
}

// Packets with padding, header extensions and contributing sources come back byte for byte, also
// when no media packet of their block arrived: the SSRC is then the FEC packets'.
TEST(qlFecDecoder, RestoredPacketsEqualTheOriginalsAlsoWhenTheWholeBlockWasLost)
{
    struct Case {
        const char* name;
        qlVideo::qlFecEncodeParam param;
        std::vector<int> frames;
        std::vector<std::uint16_t> drop;
        std::vector<std::size_t> restored;
    };
    const Case cases[] = {
        // 300-302 (FEC 303), then 304 alone (FEC 305).
        {"XOR", EncodeParam(1), {3, 1}, {301, 304}, {1, 1}},
        // 300-301 (FEC 302-303), 304-305 (FEC 306-307).
        {"Reed-Solomon", EncodeParam(2, 2, 2), {4}, {300, 301, 305}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoundTrip trip = Through(c.param, c.frames, c.drop, true);
        EXPECT_EQ(MediaOf(trip.received), MediaOf(trip.sent));
        EXPECT_EQ(trip.restoredCounts, c.restored);
    }
}

TEST(qlFecDecoder, ABatchWithoutFecPacketsPassesThroughUnchanged)
{
    const RoundTrip trip = Through(EncodeParam(0), {3}, {301});
    EXPECT_EQ(Sequences(trip.received), (std::vector<std::uint16_t>{300, 302}));
    EXPECT_TRUE(trip.restoredCounts.empty());
}

TEST(qlFecDecoder, ARestoredPacketOfAnotherFrameIsDropped)
{
    // Frame 1 is one packet (300) and its FEC packet (301). The FEC packet arrives with the RTP
    // timestamp of a later frame: what it restores does not belong before it.
    const auto batches = Protect(EncodeParam(1), {1}, 300);
    ASSERT_EQ(batches.size(), 1u);
    KeptPacket fec = batches[0][1];
    fec.bytes[7] ^= 0x01;
    qlVideo::qlFecDecodeParam decodeParam{96, 120, 1};
    Owned<qlVideo::qlFecDecoder> decoder(createQlFecDecoder(&decodeParam));
    auto* sink = new BatchSink;
    decoder->setDestination(sink);
    auto* packet = new CTestPacket(fec.bytes, nullptr, 12, 0);
    qlVideo::ICompressedVideo* pointers[] = {packet};
    decoder->handleCompressedVideo(pointers, 1);
    EXPECT_EQ(Sequences(sink->All()), std::vector<std::uint16_t>{301});
    // With its own timestamp the same FEC packet restores 300.
    packet->Release();
    decoder.reset();
    sink->Release();
    const RoundTrip trip = Through(EncodeParam(1), {1}, {300});
    EXPECT_EQ(Sequences(trip.received), (std::vector<std::uint16_t>{300, 301}));
}

TEST(qlFecDecoder, WithoutADestinationNothingHappens)
{
    qlVideo::qlFecDecodeParam decodeParam{96, 120, 1};
    Owned<qlVideo::qlFecDecoder> decoder(createQlFecDecoder(&decodeParam));
    auto* packet = new CTestPacket(MediaPacket(1, 1, true, 40), nullptr, 12, 1);
    qlVideo::ICompressedVideo* pointers[] = {packet};
    EXPECT_EQ(decoder->handleCompressedVideo(pointers, 1), qlVideo::QL_ERR_FAILED);
    EXPECT_EQ(packet->Count(), 1);
    packet->Release();
}

// More objects than the engines have: the thirteenth encoder protects nothing but still
// delivers its frames.
TEST(qlFecEncoder, TheThirteenthObjectPassesPacketsUnprotected)
{
    std::vector<Owned<qlVideo::qlFecEncoder>> encoders;
    qlVideo::qlFecEncodeParam param = EncodeParam(1);
    for (int n = 0; n < 12; ++n) {
        encoders.emplace_back(createQlFecEncoder(&param));
    }
    const auto batches = Protect(param, {2}, 7);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(PayloadTypes(batches[0]), (std::vector<int>{96, 96}));
    encoders.pop_back();
    const auto again = Protect(param, {2}, 7);
    EXPECT_EQ(PayloadTypes(again[0]), (std::vector<int>{96, 96, 120}));
}

}  // namespace
}  // namespace Quellin
