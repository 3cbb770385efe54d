#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestPacket.h"

namespace Quellin {
namespace {

TEST(CCompressedVideo, CopiesAnRtpPacketAndReadsItsHeader)
{
    std::vector<unsigned char> bytes = RtpPacket(5, 0x01020304, true, 30);
    bytes[0] = 0x81;  // one contributing source
    bytes[1] = 0x80 | 100;
    CCompressedVideo* video =
        CCompressedVideo::createInstance(bytes.data(), bytes.size(), 7, static_cast<qlVideo::qlH26xPayloadTypes>(96),
                                         2, std::uint64_t{33});
    ASSERT_NE(video, nullptr);
    bytes[20] = 0xAA;  // the object has its own copy
    EXPECT_NE(video->getBuffer()[20], 0xAA);
    EXPECT_EQ(std::memcmp(video->getBuffer(), bytes.data(), 20), 0);
    EXPECT_EQ(video->getLength(), 30u);
    EXPECT_EQ(video->getCapacity(), 30u);
    EXPECT_EQ(video->getFrameType(), 100);
    EXPECT_EQ(video->getTimestamp(), 0x01020304u);
    EXPECT_EQ(video->getHeaderLength(), 16u);
    EXPECT_EQ(video->getTemporalID(), 2);
    EXPECT_EQ(video->getProcessingTime(), 33u);
    EXPECT_EQ(video->getQualityID(), 0xFFFFFFFFu);
    EXPECT_EQ(video->getDependencyID(), 0xFFFFFFFFu);
    EXPECT_EQ(video->getArrivalTimestamp(), 0u);
    EXPECT_FALSE(video->isKeyFrame());
    EXPECT_EQ(video->AddRef(), 2);
    EXPECT_EQ(video->Release(), 1);
    EXPECT_EQ(video->Release(), 0);
}

TEST(CCompressedVideo, AWholeAccessUnitIsNotReadAsRtp)
{
    const std::vector<unsigned char> unit = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    for (const int frameType : {int{qlVideo::qlNoPayload}, -1}) {
        CCompressedVideo* video = CCompressedVideo::createInstance(
            unit.data(), unit.size(), 99, static_cast<qlVideo::qlH26xPayloadTypes>(frameType), 0, 0);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->getFrameType(), frameType);
        EXPECT_EQ(video->getTimestamp(), 99u);
        EXPECT_EQ(video->getHeaderLength(), 0u);
        video->Release();
    }
}

TEST(CCompressedVideo, AHeaderRunningPastThePacketCountsAsNone)
{
    std::vector<unsigned char> bytes = RtpPacket(1, 1, false, 14);
    bytes[0] = 0x82;  // two contributing sources would need 20 bytes
    CCompressedVideo* video = CCompressedVideo::createInstance(bytes.data(), bytes.size(), 0,
                                                               static_cast<qlVideo::qlH26xPayloadTypes>(96), 0, 0);
    ASSERT_NE(video, nullptr);
    EXPECT_LE(video->getHeaderLength(), video->getLength());
    EXPECT_EQ(video->getHeaderLength(), 0u);
    video->Release();
}

TEST(CCompressedVideo, AnEmptyObjectTakesDataUpToItsCapacity)
{
    CCompressedVideo* video =
        CCompressedVideo::createInstance(qlVideo::qlNoPayload, 12, 100, 42, true, 1, std::uint64_t{5});
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->getLength(), 0u);
    EXPECT_EQ(video->getHeaderLength(), 12u);
    EXPECT_TRUE(video->isKeyFrame());
    EXPECT_TRUE(video->setDataLength(100));
    EXPECT_EQ(video->getLength(), 100u);
    EXPECT_FALSE(video->setDataLength(101));
    EXPECT_EQ(video->getLength(), 100u);
    std::memset(video->getBuffer(), 0x5A, 100);  // the whole capacity is writable
    video->Release();

    CCompressedVideo* noBytes = CCompressedVideo::createInstance(nullptr, 50, 1, qlVideo::qlNoPayload, 0, 0);
    ASSERT_NE(noBytes, nullptr);
    EXPECT_EQ(noBytes->getLength(), 0u);
    EXPECT_EQ(noBytes->getCapacity(), 50u);
    noBytes->Release();
}

}  // namespace
}  // namespace Quellin
