#include "platform/umc/MediaData.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace UMC {
namespace {

TEST(MediaData, BorrowsABufferAndTracksItsData)
{
    std::uint8_t bytes[16] = {};
    MediaData data;
    data.SetBufferPointer(bytes, sizeof bytes);
    EXPECT_EQ(data.GetBufferPointer(), bytes);
    EXPECT_EQ(data.GetDataPointer(), bytes);
    EXPECT_EQ(data.GetBufferSize(), 16u);
    EXPECT_EQ(data.GetDataSize(), 0u);
    EXPECT_TRUE(data.SetDataSize(16));
    EXPECT_FALSE(data.SetDataSize(17));
    EXPECT_EQ(data.GetDataSize(), 16u);
    // Consume 10 bytes, then take 4 of them back.
    EXPECT_TRUE(data.MoveDataPointer(10));
    EXPECT_EQ(data.GetDataPointer(), bytes + 10);
    EXPECT_EQ(data.GetDataSize(), 6u);
    EXPECT_FALSE(data.SetDataSize(7));  // would run past the buffer
    EXPECT_FALSE(data.MoveDataPointer(7));
    EXPECT_FALSE(data.MoveDataPointer(-11));
    EXPECT_TRUE(data.MoveDataPointer(-4));
    EXPECT_EQ(data.GetDataPointer(), bytes + 6);
    EXPECT_EQ(data.GetDataSize(), 10u);
    data.Close();
    EXPECT_EQ(data.GetBufferPointer(), nullptr);
    EXPECT_EQ(data.GetDataSize(), 0u);
}

TEST(MediaData, AllocatesAndFreesItsOwnBuffer)
{
    MediaData data;
    EXPECT_FALSE(data.Alloc(0));
    ASSERT_TRUE(data.Alloc(64));
    EXPECT_EQ(data.GetBufferSize(), 64u);
    EXPECT_EQ(data.GetDataSize(), 0u);
    data.GetBufferPointer()[63] = 1;
    ASSERT_TRUE(data.Alloc(8));  // the first buffer is freed: the leak check sees it
    EXPECT_EQ(data.GetBufferSize(), 8u);
    std::uint8_t borrowed[4] = {};
    data.SetBufferPointer(borrowed, 4);  // frees the own buffer
    EXPECT_EQ(data.GetBufferPointer(), borrowed);
}

TEST(MediaData, CarriesTimeAndPictureKind)
{
    MediaData data;
    data.SetTime(90000.0);
    data.SetFrameType(I_PICTURE);
    data.SetTemporalId(2);
    EXPECT_EQ(data.GetTime(), 90000.0);
    EXPECT_EQ(data.GetFrameType(), I_PICTURE);
    EXPECT_EQ(data.GetTemporalId(), 2);
}

}  // namespace
}  // namespace UMC
