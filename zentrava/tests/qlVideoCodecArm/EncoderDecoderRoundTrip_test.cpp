// The decoder object fed with the encoder object's RTP packets: what it records must be the
// NAL units the encoder packetized, byte for byte and in order, and the pictures it delivers
// must be ffmpeg's decode of the same stream, MD5 for MD5.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AnnexBStream.h"
#include "EncodedStream.h"
#include "OutsidePrograms.h"
#include "TestDelivery.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlVideo.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {
namespace {

using namespace qlVideo;

// Both dimensions are multiples of 16, so this size needs no cropping; the picture tests below
// bring their own sizes and share just the count.
constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;
constexpr unsigned kPictures = 12;

// The required type is the low five bits of the first payload byte: 5 for an IDR slice sent whole,
// 28 for an FU-A fragment.
struct RoundTripCase {
    const char* name;
    std::size_t packetSize;
    int requiredType;  // a payload type the packets must include
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class EncoderDecoderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderDecoderRoundTrip, RecordingHoldsTheEncodedNalUnits)
{
    const std::vector<test::CollectedPacket> packets =
        EncodePackets(kWidth, kHeight, kPictures, GetParam().packetSize, ql264Baseline);
    ASSERT_FALSE(packets.empty());

    // Proves that the packet size led to the packet form the case is named after; otherwise the
    // fragmented case could pass without a single fragment.
    std::set<int> types;
    for (const test::CollectedPacket& packet : packets) {
        types.insert(packet.bytes[packet.headerLength] & 0x1F);
    }
    EXPECT_EQ(types.count(GetParam().requiredType), 1u);

    auto* sink = new CTestDelivery();
    // Case name and process id keep the files of parallel runs apart.
    const std::string recording =
        ::testing::TempDir() + "roundtrip_" + GetParam().name + "_" + std::to_string(getpid()) + ".264";
    // The statuses returned are not looked at, as the file is the evidence here. Recording has
    // stopped by the time this returns, so the file can be read afterwards.
    DecodePackets(packets, sink, recording);
    sink->Release();

    const std::vector<unsigned char> encoded = test::AnnexBFromRtp(packets);
    // Splitting and joining again gives the expected stream the start codes AnnexB writes. The
    // recording is compared as it is, so its start codes must match too.
    const Bytes expected = AnnexB(NalUnits(Bytes(encoded.begin(), encoded.end())));
    const Bytes recorded = ReadFile(recording);
    // Removed before the checks, so a failing comparison leaves no file behind.
    std::remove(recording.c_str());
    // A differing count points to lost or extra units, an equal one to changed bytes.
    EXPECT_EQ(NalUnits(recorded).size(), NalUnits(expected).size());
    // A plain boolean keeps a failure from printing both streams.
    EXPECT_TRUE(recorded == expected) << "the recording differs from the encoded stream";
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, EncoderDecoderRoundTrip,
                         testing::Values(RoundTripCase{"SingleNalUnits", 1400, 5},
                                         RoundTripCase{"Fragmented", 200, 28}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

struct PictureCase {
    const char* name;
    unsigned width;
    unsigned height;
    std::size_t packetSize;
    ql264Profile profile;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class EncoderDecoderPictures : public testing::TestWithParam<PictureCase> {};

// Both decoders get the same encoded packets: ffmpeg as an Annex B stream, the decoder object as
// RTP.
TEST_P(EncoderDecoderPictures, EqualFfmpegsDecodeOfTheStream)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    const PictureCase& c = GetParam();
    const std::vector<test::CollectedPacket> packets = EncodePackets(c.width, c.height, kPictures, c.packetSize, c.profile);
    ASSERT_FALSE(packets.empty());
    const test::DecodeResult reference = test::DecodeWithFfmpeg(test::AnnexBFromRtp(packets));
    ASSERT_EQ(reference.exitCode, 0) << reference.errors;
    // The reference must be complete before it can judge anything.
    ASSERT_EQ(reference.frames, static_cast<int>(kPictures));

    auto* sink = new CTestDelivery();
    DecodePackets(packets, sink);
    // Copies the pictures out before the sink is released.
    const std::vector<CTestDelivery::Picture> pictures = sink->pictures();
    sink->Release();
    ASSERT_EQ(pictures.size(), kPictures);
    std::vector<unsigned char> planes;
    for (const CTestDelivery::Picture& picture : pictures) {
        ASSERT_EQ(picture.format, qlI420);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        // I420 holds a full luma plane and two quarter-size chroma planes: 176 x 144 gives 38016
        // bytes. An exact match also rules out row padding and uncropped rows.
        ASSERT_EQ(picture.i420.size(), c.width * c.height * 3 / 2);
        // The pictures are laid end to end without separators, so one of the wrong size would
        // shift all that follow; hence the assertions above.
        planes.insert(planes.end(), picture.i420.begin(), picture.i420.end());
    }
    const test::DecodeResult ours = test::RawPictureMd5s(planes, c.width, c.height);
    ASSERT_EQ(ours.exitCode, 0) << ours.errors;
    // Two empty columns would compare equal, so the count is checked separately.
    EXPECT_EQ(test::Md5Column(ours.md5s).size(), kPictures);
    // The lists are compared in order, so pictures delivered out of sequence fail as well.
    EXPECT_EQ(test::Md5Column(ours.md5s), test::Md5Column(reference.md5s));
}

// Baseline is CAVLC, High CABAC with the 8x8 transform; 180 rows are cropped from 192.
INSTANTIATE_TEST_SUITE_P(Streams, EncoderDecoderPictures,
                         testing::Values(PictureCase{"BaselineSingleNalUnits", 176, 144, 1400, ql264Baseline},
                                         PictureCase{"BaselineFragmented", 320, 180, 300, ql264Baseline},
                                         PictureCase{"HighSingleNalUnits", 320, 180, 1400, ql264High},
                                         PictureCase{"HighFragmented", 176, 144, 200, ql264High}),
                         [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quellin
