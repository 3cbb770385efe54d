#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestPacket.h"

namespace Quellin {
namespace {

TEST(CCompressedFrame, StartsEmpty)
{
    auto* frame = new CCompressedFrame();
    EXPECT_EQ(frame->GetDataPointer(), nullptr);
    EXPECT_EQ(frame->GetDataSize(), 0u);
    EXPECT_EQ(frame->GetBufferSize(), 0u);
    EXPECT_EQ(frame->getTimestamp(), 0u);
    EXPECT_EQ(frame->Release(), 0);
}

TEST(CCompressedFrame, WrapsAWholeAccessUnitWithoutCopying)
{
    std::atomic<int> destroyed{0};
    auto* packet = new CTestPacket({9, 9, 9, 0, 0, 0, 1, 0x65, 0x88}, &destroyed, 3, 4000);
    auto* frame = new CCompressedFrame(packet);
    packet->Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(frame->GetDataPointer(), packet->getBuffer() + 3);
    EXPECT_EQ(frame->GetDataSize(), 6u);
    EXPECT_EQ(frame->GetBufferSize(), 6u);
    EXPECT_EQ(frame->getTimestamp(), 4000u);
    frame->setTimestamp(4001);
    EXPECT_EQ(frame->getTimestamp(), 4001u);
    EXPECT_EQ(frame->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(CCompressedFrame, ReserveSpaceMovesTheDataOutOfTheWrappedPacket)
{
    std::atomic<int> destroyed{0};
    const std::vector<unsigned char> unit = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    auto* packet = new CTestPacket(unit, &destroyed, 0);
    auto* frame = new CCompressedFrame(packet);
    packet->Release();
    EXPECT_TRUE(frame->reserveSpace(7));  // already large enough
    EXPECT_EQ(destroyed, 0);
    ASSERT_TRUE(frame->reserveSpace(64));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(frame->GetBufferSize(), 64u);
    ASSERT_EQ(frame->GetDataSize(), unit.size());
    EXPECT_EQ(std::memcmp(frame->GetDataPointer(), unit.data(), unit.size()), 0);
    // Growing again replaces the own buffer and keeps the data.
    frame->GetDataPointer()[7] = 0x11;
    ASSERT_TRUE(frame->SetDataSize(8));
    ASSERT_TRUE(frame->reserveSpace(1000));
    EXPECT_EQ(frame->GetDataSize(), 8u);
    EXPECT_EQ(frame->GetDataPointer()[7], 0x11);
    EXPECT_EQ(frame->Release(), 0);
}

TEST(CCompressedFrame, AnEmptyFrameGetsItsFirstBuffer)
{
    auto* frame = new CCompressedFrame();
    ASSERT_TRUE(frame->reserveSpace(16));
    EXPECT_EQ(frame->GetBufferSize(), 16u);
    EXPECT_EQ(frame->GetDataSize(), 0u);
    EXPECT_FALSE(frame->SetDataSize(17));
    EXPECT_TRUE(frame->SetDataSize(16));
    frame->Release();
}

}  // namespace
}  // namespace Quellin
