// The scalable encoder through the exports: its packets carry the temporal ids of the pattern,
// streams with the upper layers dropped decode alike in ffmpeg and in the decoder object, and the
// base layer of spatial layers decodes by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "OutsidePrograms.h"
#include "TestDelivery.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlVideo.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {
namespace {

using namespace qlVideo;
using test::CollectedPacket;

constexpr qlH26xPayloadTypes kPayloadType = static_cast<qlH26xPayloadTypes>(96);
constexpr unsigned kTicksPerPicture = 3000;

int NalType(const CollectedPacket& packet)
{
    return packet.bytes[packet.headerLength] & 0x1F;
}

// Encodes `pictures` test pictures of the size with a started encoder; its packets.
std::vector<CollectedPacket> Encode(qlH26xEncoder* encoder, unsigned width, unsigned height, unsigned pictures,
                                    unsigned first = 0)
{
    auto* collector = new test::CPacketCollector;
    encoder->setDestination(collector);
    for (unsigned i = first; i < first + pictures; ++i) {
        test::CTestFrame* frame = test::MakeTestFrame(qlI420, width, height, i, i * kTicksPerPicture);
        encoder->encodeFrame(frame);
        frame->Release();
    }
    encoder->setDestination(nullptr);
    std::vector<CollectedPacket> packets = collector->packets();
    collector->Release();
    return packets;
}

// The temporal id of each picture, by timestamp order.
std::vector<int> TemporalIds(const std::vector<CollectedPacket>& packets)
{
    std::map<std::uint32_t, int> ids;
    for (const CollectedPacket& packet : packets) {
        ids[packet.timestamp] = packet.temporalId;
    }
    std::vector<int> ordered;
    for (const auto& [timestamp, id] : ids) {
        ordered.push_back(id);
    }
    return ordered;
}

// The packets kept: as a forwarding server passes them on, renumbered so that only losses leave gaps.
std::vector<CollectedPacket> Renumbered(std::vector<CollectedPacket> packets)
{
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].bytes[2] = static_cast<unsigned char>((1000 + i) >> 8);
        packets[i].bytes[3] = static_cast<unsigned char>(1000 + i);
    }
    return packets;
}

// The decoder object's pictures of the packets (every call must succeed), as I420 laid end to end.
std::vector<unsigned char> DecoderPictures(const std::vector<CollectedPacket>& packets, std::size_t* count)
{
    auto* sink = new CTestDelivery();
    qlH26xDecoder* decoder = createQlDecoder(qlH264, qlSync);
    EXPECT_NE(decoder, nullptr);
    decoder->setDestination(sink);
    decoder->start();
    decoder->decompress(nullptr);
    for (const CollectedPacket& packet : packets) {
        CCompressedVideo* video =
            CCompressedVideo::createInstance(packet.bytes.data(), packet.bytes.size(), 0, kPayloadType, 0, 0);
        EXPECT_EQ(decoder->decompress(video), QL_OK);
        video->Release();
    }
    decoder->stop();
    decoder->Release();
    std::vector<unsigned char> planes;
    for (const CTestDelivery::Picture& picture : sink->pictures()) {
        planes.insert(planes.end(), picture.i420.begin(), picture.i420.end());
    }
    *count = sink->count();
    sink->Release();
    return planes;
}

const std::vector<int> kFourLayerIds = {0, 3, 2, 3, 1, 3, 2, 3, 0, 3, 2, 3, 1, 3, 2, 3};

TEST(CreateQlSvcEncoder, WithoutALayerRecordCodesFourTemporalLayers)
{
    qlH26xEncoder* encoder = createQlSvcEncoder(nullptr, kPayloadType, qlSync);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(encoder->setSize(176, 144), QL_OK);
    ASSERT_EQ(encoder->start(), QL_OK);
    const std::vector<CollectedPacket> packets = Encode(encoder, 176, 144, 16);
    encoder->Release();
    EXPECT_EQ(TemporalIds(packets), kFourLayerIds);
    // One spatial layer: no unit of types 14, 15 or 20; the key frame starts with the SEI.
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(NalType(packets.front()), 6);
    for (const CollectedPacket& packet : packets) {
        EXPECT_TRUE(NalType(packet) != 14 && NalType(packet) != 15 && NalType(packet) != 20);
    }
}

// The scalable format of createQlEncoder codes the layers it claims: the top layer's packets can
// be dropped and what is left decodes in ffmpeg and in the decoder object to the same pictures.
TEST(CreateQlEncoder, ScalableFormatYieldsTheTemporalLayers)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    qlH26xEncoder* encoder = createQlEncoder(qlH264SVC, kPayloadType, qlSync);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(encoder->setSize(176, 144), QL_OK);
    ASSERT_EQ(encoder->start(), QL_OK);
    const std::vector<CollectedPacket> packets = Encode(encoder, 176, 144, 16);
    encoder->Release();
    ASSERT_EQ(TemporalIds(packets), kFourLayerIds);

    std::vector<CollectedPacket> kept;
    std::copy_if(packets.begin(), packets.end(), std::back_inserter(kept),
                 [](const CollectedPacket& packet) { return packet.temporalId <= 2; });
    kept = Renumbered(kept);
    const test::DecodeResult ffmpeg = test::DecodeWithFfmpeg(test::AnnexBFromRtp(kept));
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.errors;
    EXPECT_EQ(ffmpeg.frames, 8);
    std::size_t count = 0;
    const std::vector<unsigned char> ours = DecoderPictures(kept, &count);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(test::Md5Column(test::RawPictureMd5s(ours, 176, 144).md5s), test::Md5Column(ffmpeg.md5s));
}

TEST(CreateQlSvcEncoder, BaseLayerOfTwoSpatialLayersDecodesByItself)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    // The record and its array are the caller's: the encoder keeps copies.
    std::vector<qlSpatialLayer> spatial = {{160, 96, 0, 150000, 51}, {320, 192, 0, 400000, 51}};
    qlSvcLayers layers{};
    layers.numSpatialLayers = 2;
    layers.spatialLayers = spatial.data();
    layers.numTemporalLayers = 2;
    qlH26xEncoder* encoder = createQlSvcEncoder(&layers, kPayloadType, qlSync);
    ASSERT_NE(encoder, nullptr);
    spatial.assign(2, qlSpatialLayer{8, 8, 1, 1, 1});
    layers.numSpatialLayers = 7;
    ASSERT_EQ(encoder->setSize(320, 192), QL_OK);
    ASSERT_EQ(encoder->start(), QL_OK);
    const std::vector<CollectedPacket> packets = Encode(encoder, 320, 192, 6);
    encoder->Release();

    // The key frame: layer 0's SEI, SPS, PPS, prefix and slice, then layer 1's subset SPS, PPS
    // and type-20 slices.
    std::vector<int> keyFrame;
    for (const CollectedPacket& packet : packets) {
        if (packet.timestamp == 0) {
            keyFrame.push_back(NalType(packet));
        }
    }
    ASSERT_GE(keyFrame.size(), 8u);
    EXPECT_EQ(std::vector<int>(keyFrame.begin(), keyFrame.begin() + 5), (std::vector<int>{6, 7, 8, 14, 5}));
    const auto subset = std::find(keyFrame.begin(), keyFrame.end(), 15);
    ASSERT_NE(subset, keyFrame.end());
    EXPECT_EQ(std::vector<int>(subset, subset + 3), (std::vector<int>{15, 8, 20}));
    EXPECT_EQ(TemporalIds(packets), (std::vector<int>{0, 1, 0, 1, 0, 1}));

    // The base layer: each picture's units up to the first of layer 1.
    std::vector<CollectedPacket> base;
    std::uint32_t timestamp = 1;
    bool upper = false;
    for (const CollectedPacket& packet : packets) {
        if (packet.timestamp != timestamp) {
            timestamp = packet.timestamp;
            upper = false;
        }
        upper = upper || NalType(packet) == 15 || NalType(packet) == 20;
        if (!upper && NalType(packet) != 14) {
            base.push_back(packet);
        }
    }
    base = Renumbered(base);
    for (std::size_t i = 0; i < base.size(); ++i) {
        // The marker moves to the last packet of the picture that is left.
        const bool last = i + 1 == base.size() || base[i + 1].timestamp != base[i].timestamp;
        base[i].bytes[1] = static_cast<unsigned char>((base[i].bytes[1] & 0x7F) | (last ? 0x80 : 0));
    }
    const test::DecodeResult ffmpeg = test::DecodeWithFfmpeg(test::AnnexBFromRtp(base));
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.errors;
    EXPECT_EQ(ffmpeg.frames, 6);
    EXPECT_NE(ffmpeg.md5s.find("#dimensions 0: 160x96"), std::string::npos);
    std::size_t count = 0;
    const std::vector<unsigned char> ours = DecoderPictures(base, &count);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(test::Md5Column(test::RawPictureMd5s(ours, 160, 96).md5s), test::Md5Column(ffmpeg.md5s));
}

// A layered encoder opens its engine again, with a new IDR picture, on every parameter update:
// the stored bit rate again is none.
TEST(ScalableEncoder, SameBitrateAgainKeepsThePatternGoing)
{
    qlH26xEncoder* encoder = createQlSvcEncoder(nullptr, kPayloadType, qlSync);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(encoder->setSize(176, 144), QL_OK);
    ASSERT_EQ(encoder->start(), QL_OK);
    Encode(encoder, 176, 144, 2);
    ASSERT_EQ(encoder->setBitrate(encoder->getBitrate()), QL_OK);
    std::vector<CollectedPacket> next = Encode(encoder, 176, 144, 1, 2);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(NalType(next.front()), 1);
    EXPECT_EQ(next.front().temporalId, 2);
    ASSERT_EQ(encoder->setBitrate(encoder->getBitrate() + 100000), QL_OK);
    next = Encode(encoder, 176, 144, 1, 3);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(NalType(next.front()), 6);  // a new IDR picture with its SEI
    EXPECT_EQ(next.front().temporalId, 0);
    encoder->Release();
}

struct BitrateCase {
    const char* name;
    unsigned temporalLayers;
    std::vector<qlSpatialLayer> spatialLayers;  // empty: one layer of the picture's size at 400 kbit/s
};

void PrintTo(const BitrateCase& bitrate, std::ostream* out)
{
    *out << bitrate.name;
}

class LayeredBitrate : public testing::TestWithParam<BitrateCase> {};

// Three seconds of ffmpeg's test pattern at 640x360: at these rates x264 stays within its target
// only when it skips the macroblocks that need no coding.
TEST_P(LayeredBitrate, StaysWithinATenthOfTheTarget)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    constexpr unsigned kWidth = 640;
    constexpr unsigned kHeight = 360;
    constexpr unsigned kPictures = 90;
    static const std::vector<unsigned char> pattern = test::FfmpegTestPattern(kWidth, kHeight, kPictures);
    ASSERT_FALSE(pattern.empty()) << "ffmpeg did not make the test pattern";

    std::vector<qlSpatialLayer> spatial = GetParam().spatialLayers;
    unsigned target = spatial.empty() ? 400000 : 0;
    for (const qlSpatialLayer& layer : spatial) {
        target += layer.bitrate;
    }
    qlSvcLayers layers{};
    layers.numTemporalLayers = GetParam().temporalLayers;
    layers.numSpatialLayers = static_cast<std::uint32_t>(spatial.size());
    layers.spatialLayers = spatial.empty() ? nullptr : spatial.data();
    qlH26xEncoder* encoder = createQlSvcEncoder(&layers, kPayloadType, qlSync);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(encoder->setSize(kWidth, kHeight), QL_OK);
    ASSERT_EQ(encoder->setFramerate(30), QL_OK);
    ASSERT_EQ(encoder->setBitrate(target), QL_OK);
    auto* collector = new test::CPacketCollector;
    encoder->setDestination(collector);
    ASSERT_EQ(encoder->start(), QL_OK);
    for (unsigned i = 0; i < kPictures; ++i) {
        test::CTestFrame* frame = test::I420TestFrame(pattern, kWidth, kHeight, i, i * kTicksPerPicture);
        encoder->encodeFrame(frame);
        frame->Release();
    }
    encoder->Release();
    std::size_t bytes = 0;
    for (const CollectedPacket& packet : collector->packets()) {
        bytes += packet.bytes.size() - packet.headerLength;
    }
    collector->Release();
    const double bitrate = static_cast<double>(bytes) * 8 / (kPictures / 30.0);
    EXPECT_LE(bitrate, target * 1.1);
    EXPECT_GE(bitrate, target * 0.5) << "every picture is coded";
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LayeredBitrate,
    testing::Values(BitrateCase{"T2", 2, {}}, BitrateCase{"T3", 3, {}}, BitrateCase{"T4", 4, {}},
                    BitrateCase{"T3_S2", 3, {{320, 180, 0, 150000, 51}, {640, 360, 0, 300000, 51}}}),
    [](const testing::TestParamInfo<BitrateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quellin
