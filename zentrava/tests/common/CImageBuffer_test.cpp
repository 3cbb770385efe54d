#include "qlMedia/common/CImageBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "qlMedia/common/ippImage.h"

namespace Quellin {
namespace {

struct PlaneLayoutExpected {
    unsigned width;   // getPlaneWidth
    unsigned height;  // getPlaneHeight
    unsigned pitch;   // bytes per row; 0: no plane
    int fill;         // every byte of the plane, or -1: not filled
};

struct LayoutCase {
    const char* name;
    int format;
    std::uint32_t width;
    std::uint32_t height;
    unsigned planes;
    std::array<PlaneLayoutExpected, 3> plane;
};

void PrintTo(const LayoutCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class PlaneLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PlaneLayout, FollowsTheFormat)
{
    const LayoutCase& c = GetParam();
    CImageBuffer* picture = nullptr;
    ASSERT_EQ(CImageBuffer::createInstance(nullptr, static_cast<qlVideo::qlVideoFormat>(c.format), c.width,
                                           c.height, &picture),
              qlVideo::QL_OK);
    EXPECT_EQ(picture->getFormat(), c.format);
    EXPECT_EQ(picture->getNumberOfPlanes(), c.planes);
    for (unsigned i = 0; i < 3; ++i) {
        const PlaneLayoutExpected& want = c.plane[i];
        SCOPED_TRACE("plane " + std::to_string(i));
        EXPECT_EQ(picture->getPlaneWidth(i), want.width);
        EXPECT_EQ(picture->getPlaneHeight(i), want.height);
        EXPECT_EQ(picture->getPlanePitch(i), want.pitch);
        EXPECT_EQ(picture->getPlaneSize(i), want.pitch * want.height);
        const unsigned char* bytes = picture->getPlane(i);
        EXPECT_EQ(bytes != nullptr, want.pitch != 0);
        if (bytes != nullptr) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 32, 0u);
        }
        if (bytes != nullptr && want.fill >= 0) {
            const unsigned size = want.pitch * want.height;
            unsigned mismatches = 0;
            for (unsigned b = 0; b < size; ++b) {
                mismatches += bytes[b] != want.fill ? 1 : 0;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
    EXPECT_EQ(picture->getPlane(3), nullptr);
    EXPECT_EQ(picture->getPlanePitch(3), 0u);
    EXPECT_EQ(picture->getPlaneWidth(3), 0u);
    EXPECT_EQ(picture->Release(), 0);
}

constexpr PlaneLayoutExpected kNone = {0, 0, 0, -1};

INSTANTIATE_TEST_SUITE_P(
    Formats, PlaneLayout,
    testing::Values(
        LayoutCase{"I420_CIF", 0, 352, 288, 3, {{{352, 288, 352, 0}, {176, 144, 176, 127}, {176, 144, 176, 127}}}},
        LayoutCase{"I420_odd_width", 0, 355, 289, 3, {{{355, 289, 355, 0}, {177, 144, 177, 127}, {177, 144, 177, 127}}}},
        LayoutCase{"YV12", 1, 64, 48, 3, {{{64, 48, 64, 0}, {32, 24, 32, 127}, {32, 24, 32, 127}}}},
        LayoutCase{"YUY2", 2, 64, 48, 1, {{{64, 48, 128, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"UYVY", 3, 64, 48, 1, {{{64, 48, 128, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"RGB555", 4, 64, 48, 1, {{{64, 48, 128, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"RGB565", 5, 64, 48, 1, {{{64, 48, 128, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"RGB24", 6, 64, 48, 1, {{{64, 48, 192, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"RGB32", 7, 64, 48, 1, {{{64, 48, 256, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"NV12", 8, 64, 48, 2, {{{64, 48, 64, 0}, {32, 24, 64, 127}, {32, 24, 0, -1}}}},
        LayoutCase{"NV12_odd", 8, 65, 49, 2, {{{65, 49, 65, 0}, {32, 24, 64, 127}, {32, 24, 0, -1}}}},
        LayoutCase{"format_9", 9, 64, 48, 1, {{{64, 48, 128, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"format_10", 10, 64, 48, 1, {{{64, 48, 128, -1}, {32, 24, 0, -1}, {32, 24, 0, -1}}}},
        LayoutCase{"NV21", 11, 64, 48, 2, {{{64, 48, 64, 0}, {32, 24, 64, 127}, {32, 24, 0, -1}}}},
        LayoutCase{"I420_one_pixel_wide", 0, 1, 4, 3, {{{1, 4, 1, 0}, {0, 2, 0, -1}, {0, 2, 0, -1}}}},
        LayoutCase{"empty", 0, 0, 0, 3, {{kNone, kNone, kNone}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(CImageBuffer, RefusesFormatsOfTwelveAndAbove)
{
    for (const int format : {12, 13, 100, -1}) {
        CImageBuffer* picture = nullptr;
        EXPECT_EQ(CImageBuffer::createInstance(nullptr, static_cast<qlVideo::qlVideoFormat>(format), 16, 16,
                                               &picture),
                  qlVideo::QL_ERR_NOT_SUPPORTED)
            << format;
        EXPECT_EQ(picture, nullptr);
    }
}

TEST(CImageBuffer, KeepsItsTimestampAndProcessingTime)
{
    CImageBuffer* picture = nullptr;
    ASSERT_EQ(CImageBuffer::createInstance(nullptr, qlVideo::qlI420, 16, 16, &picture), qlVideo::QL_OK);
    picture->setTimestamp(0xDEADBEEF);
    picture->setProcessingTime(17);
    EXPECT_EQ(picture->getTimestamp(), 0xDEADBEEFu);
    EXPECT_EQ(picture->getProcessingTime(), 17u);
    picture->Release();
}

TEST(ippImage, HelpersCheckTheirArguments)
{
    int pitch = -1;
    EXPECT_EQ(ippiMalloc_8u_C3(0, 4, &pitch), nullptr);
    EXPECT_EQ(pitch, 0);
    EXPECT_EQ(ippiMalloc_8u_C1(4, -1, &pitch), nullptr);
    Ipp8u* block = ippiMalloc_8u_C4(5, 3, &pitch);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pitch, 20);
    EXPECT_EQ(ippiSet_8u_C1R(7, nullptr, pitch, IppiSize{5, 3}), ippStsNullPtrErr);
    EXPECT_EQ(ippiSet_8u_C1R(7, block, pitch, IppiSize{0, 3}), ippStsSizeErr);
    EXPECT_EQ(ippiSet_8u_C1R(7, block, pitch, IppiSize{20, 0}), ippStsSizeErr);
    ASSERT_EQ(ippiSet_8u_C1R(0, block, pitch, IppiSize{20, 3}), ippStsNoErr);
    // A narrower fill leaves the rest of each row alone.
    ASSERT_EQ(ippiSet_8u_C1R(9, block, pitch, IppiSize{2, 3}), ippStsNoErr);
    EXPECT_EQ(block[2 * pitch + 1], 9);
    EXPECT_EQ(block[2 * pitch + 2], 0);
    Ipp8u copy[20] = {};
    EXPECT_EQ(ippsCopy_8u(block, copy, 0), ippStsSizeErr);
    EXPECT_EQ(ippsCopy_8u(nullptr, copy, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsCopy_8u(block, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsCopy_8u(block, copy, 20), ippStsNoErr);
    EXPECT_EQ(copy[1], 9);
    ippiFree(block);
}

}  // namespace
}  // namespace Quellin
