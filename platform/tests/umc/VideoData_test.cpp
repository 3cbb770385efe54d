#include "platform/umc/VideoData.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/umc/CodecParams.h"

namespace UMC {
namespace {

struct LayoutCase {
    const char* name;
    ColorFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t planes;
    std::array<std::size_t, 3> pitch;
    std::array<std::uint32_t, 3> rows;
};

void PrintTo(const LayoutCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class VideoDataLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(VideoDataLayout, DescribesAndAllocatesThePlanes)
{
    const LayoutCase& c = GetParam();
    VideoData picture;
    ASSERT_TRUE(picture.Init(c.width, c.height, c.format));
    EXPECT_EQ(picture.GetNumPlanes(), c.planes);
    EXPECT_EQ(picture.GetColorFormat(), c.format);
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(picture.GetPlanePitch(i), c.pitch[i]) << i;
        EXPECT_EQ(picture.GetPlaneHeight(i), c.rows[i]) << i;
        EXPECT_EQ(picture.GetPlanePointer(i), nullptr);
        total += c.pitch[i] * c.rows[i];
    }
    EXPECT_EQ(picture.GetMappingSize(), total);
    ASSERT_TRUE(picture.Alloc());
    EXPECT_EQ(picture.GetDataSize(), total);
    std::uint8_t* expected = picture.GetBufferPointer();
    for (std::uint32_t i = 0; i < c.planes; ++i) {
        EXPECT_EQ(picture.GetPlanePointer(i), expected) << i;
        expected += c.pitch[i] * c.rows[i];
    }
    picture.Close();
    EXPECT_EQ(picture.GetNumPlanes(), 0u);
    EXPECT_EQ(picture.GetPlanePointer(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoDataLayout,
    testing::Values(LayoutCase{"YUV420", YUV420, 352, 288, 3, {352, 176, 176}, {288, 144, 144}},
                    LayoutCase{"YUV420_odd", YUV420, 35, 17, 3, {35, 18, 18}, {17, 9, 9}},
                    LayoutCase{"YV12", YV12, 64, 48, 3, {64, 32, 32}, {48, 24, 24}},
                    LayoutCase{"YUY2", YUY2, 64, 48, 1, {128, 0, 0}, {48, 0, 0}},
                    LayoutCase{"UYVY", UYVY, 64, 48, 1, {128, 0, 0}, {48, 0, 0}},
                    LayoutCase{"RGB555", RGB555, 64, 48, 1, {128, 0, 0}, {48, 0, 0}},
                    LayoutCase{"RGB565", RGB565, 64, 48, 1, {128, 0, 0}, {48, 0, 0}},
                    LayoutCase{"RGB24", RGB24, 64, 48, 1, {192, 0, 0}, {48, 0, 0}},
                    LayoutCase{"RGB32", RGB32, 64, 48, 1, {256, 0, 0}, {48, 0, 0}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(VideoData, RefusesUnknownFormatsAndEmptySizes)
{
    VideoData picture;
    EXPECT_FALSE(picture.Init(16, 16, static_cast<ColorFormat>(1)));
    EXPECT_FALSE(picture.Init(0, 16, YUV420));
    EXPECT_EQ(picture.GetNumPlanes(), 0u);
    EXPECT_FALSE(picture.Alloc());
}

TEST(VideoData, DescribesPlanesOfTheCaller)
{
    std::uint8_t luma[64] = {};
    VideoData picture;
    ASSERT_TRUE(picture.Init(8, 8, YUV420));
    picture.SetPlanePointer(luma, 0);
    picture.SetPlanePitch(16, 0);
    EXPECT_EQ(picture.GetPlanePointer(0), luma);
    EXPECT_EQ(picture.GetPlanePitch(0), 16u);
    picture.SetPlanePointer(luma, 3);  // no such plane: ignored
    EXPECT_EQ(picture.GetPlanePointer(3), nullptr);
}

TEST(CodecParams, TellRecordsApartStronglyAndWeakly)
{
    H264EncoderParams h264;
    VideoEncoderParams video;
    H264VideoDecoderParams decoder;
    EXPECT_NE(ExactCast<H264EncoderParams>(&h264), nullptr);
    EXPECT_EQ(ExactCast<VideoEncoderParams>(&h264), nullptr);
    EXPECT_NE(DynamicCast<VideoEncoderParams>(&h264), nullptr);
    EXPECT_EQ(DynamicCast<H264EncoderParams>(&video), nullptr);
    EXPECT_EQ(DynamicCast<VideoEncoderParams>(&decoder), nullptr);
    EXPECT_EQ(ExactCast<VideoEncoderParams>(nullptr), nullptr);
    VideoDecoderParams* base = DynamicCast<VideoDecoderParams>(&decoder);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->info.clipWidth, 352u);
    EXPECT_EQ(base->info.clipHeight, 288u);
    EXPECT_EQ(base->info.colorFormat, YUV420);
}

}  // namespace
}  // namespace UMC
