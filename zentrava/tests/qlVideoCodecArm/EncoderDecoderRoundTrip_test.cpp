// The decoder object fed with the encoder object's RTP packets: what it records must be the
// NAL units the encoder packetized, byte for byte and in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AnnexBStream.h"
#include "TestDelivery.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlVideo.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {
namespace {

using namespace qlVideo;

constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;
constexpr unsigned kPictures = 12;
constexpr unsigned kTicksPerPicture = 3000;

struct RoundTripCase {
    const char* name;
    std::size_t packetSize;
    int requiredType;  // a payload type the packets must include
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class EncoderDecoderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderDecoderRoundTrip, RecordingHoldsTheEncodedNalUnits)
{
    auto* collector = new test::CPacketCollector;
    qlH26xEncoder* encoder = createQlEncoder(qlH264, static_cast<qlH26xPayloadTypes>(96), qlSync);
    ASSERT_NE(encoder, nullptr);
    encoder->setDestination(collector);
    ASSERT_EQ(encoder->setSize(kWidth, kHeight), QL_OK);
    ASSERT_EQ(encoder->setPacketSize(GetParam().packetSize), QL_OK);
    ASSERT_EQ(encoder->start(), QL_OK);
    for (unsigned i = 0; i < kPictures; ++i) {
        test::CTestFrame* frame = test::MakeTestFrame(qlI420, kWidth, kHeight, i, i * kTicksPerPicture);
        encoder->encodeFrame(frame);
        frame->Release();
    }
    encoder->stop();
    encoder->Release();
    const std::vector<test::CollectedPacket> packets = collector->packets();
    collector->Release();
    ASSERT_FALSE(packets.empty());

    std::set<int> types;
    for (const test::CollectedPacket& packet : packets) {
        types.insert(packet.bytes[packet.headerLength] & 0x1F);
    }
    EXPECT_EQ(types.count(GetParam().requiredType), 1u);

    auto* sink = new CTestDelivery();
    qlH26xDecoder* decoder = createQlDecoder(qlH264, qlSync);
    ASSERT_NE(decoder, nullptr);
    decoder->setDestination(sink);
    const std::string recording =
        ::testing::TempDir() + "roundtrip_" + GetParam().name + "_" + std::to_string(getpid()) + ".264";
    ASSERT_EQ(decoder->startRecording(recording.c_str()), QL_OK);
    ASSERT_EQ(decoder->start(), QL_OK);
    for (const test::CollectedPacket& packet : packets) {
        CCompressedVideo* video = CCompressedVideo::createInstance(packet.bytes.data(), packet.bytes.size(), 0,
                                                                   static_cast<qlH26xPayloadTypes>(96), 0, 0);
        decoder->decompress(video);
        video->Release();
    }
    decoder->stopRecording();
    decoder->stop();
    decoder->Release();
    sink->Release();

    const std::vector<unsigned char> encoded = test::AnnexBFromRtp(packets);
    const Bytes expected = AnnexB(NalUnits(Bytes(encoded.begin(), encoded.end())));
    const Bytes recorded = ReadFile(recording);
    std::remove(recording.c_str());
    EXPECT_EQ(NalUnits(recorded).size(), NalUnits(expected).size());
    EXPECT_TRUE(recorded == expected) << "the recording differs from the encoded stream";
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, EncoderDecoderRoundTrip,
                         testing::Values(RoundTripCase{"SingleNalUnits", 1400, 5},
                                         RoundTripCase{"Fragmented", 200, 28}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quellin
