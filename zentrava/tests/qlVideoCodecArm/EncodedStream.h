// RTP streams for decoder tests: the packets of a synchronous encoder object fed test
// pictures, and a synchronous decoder object fed packets one decompress call each.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestDelivery.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlVideo.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {

constexpr unsigned kTicksPerPicture = 3000;  // 30 pictures a second of the 90 kHz clock

// The RTP packets (payload type 96) of `pictures` test pictures.
inline std::vector<test::CollectedPacket> EncodePackets(unsigned width, unsigned height, unsigned pictures,
                                                        std::size_t packetSize, qlVideo::ql264Profile profile)
{
    using namespace qlVideo;
    auto* collector = new test::CPacketCollector;
    qlH26xEncoder* encoder = createQlEncoder(qlH264, static_cast<qlH26xPayloadTypes>(96), qlSync);
    EXPECT_NE(encoder, nullptr);
    if (encoder == nullptr) {
        collector->Release();
        return {};
    }
    encoder->setDestination(collector);
    EXPECT_EQ(encoder->setSize(width, height), QL_OK);
    EXPECT_EQ(encoder->setPacketSize(packetSize), QL_OK);
    EXPECT_EQ(encoder->setProfile(profile), QL_OK);
    EXPECT_EQ(encoder->start(), QL_OK);
    for (unsigned i = 0; i < pictures; ++i) {
        test::CTestFrame* frame = test::MakeTestFrame(qlI420, width, height, i, i * kTicksPerPicture);
        encoder->encodeFrame(frame);
        frame->Release();
    }
    encoder->stop();
    encoder->Release();
    std::vector<test::CollectedPacket> packets = collector->packets();
    collector->Release();
    return packets;
}

// Feeds the packets to a started synchronous decoder object; the status of every call.
inline std::vector<qlVideo::qlStatus> DecodePackets(const std::vector<test::CollectedPacket>& packets,
                                                    CTestDelivery* sink, const std::string& recording = {})
{
    using namespace qlVideo;
    std::vector<qlStatus> results;
    qlH26xDecoder* decoder = createQlDecoder(qlH264, qlSync);
    EXPECT_NE(decoder, nullptr);
    if (decoder == nullptr) {
        return results;
    }
    decoder->setDestination(sink);
    if (!recording.empty()) {
        EXPECT_EQ(decoder->startRecording(recording.c_str()), QL_OK);
    }
    EXPECT_EQ(decoder->start(), QL_OK);
    decoder->decompress(nullptr);  // takes the lost picture every start reports
    for (const test::CollectedPacket& packet : packets) {
        CCompressedVideo* video = CCompressedVideo::createInstance(packet.bytes.data(), packet.bytes.size(), 0,
                                                                   static_cast<qlH26xPayloadTypes>(96), 0, 0);
        results.push_back(decoder->decompress(video));
        video->Release();
    }
    if (!recording.empty()) {
        decoder->stopRecording();
    }
    decoder->stop();
    decoder->Release();
    return results;
}

}  // namespace Quellin
