#include "qlMedia/qlVideoCodecArm/src/CDecoderCommon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestDelivery.h"
#include "TestPacket.h"
#include "qlMedia/common/CrashCatcher_OSX.h"

namespace Quellin {
namespace {

// A driver on the platform decoder interface: each frame with input gives a picture of the
// stream's size whose samples are the frame's first byte.
class CGenericDriver : public CDecoderCommon {
public:
    using CDecoderCommon::CDecoderCommon;

    std::uint32_t streamWidth = 352;
    std::uint32_t streamHeight = 288;
    qlVideo::qlStatus frameResult = qlVideo::QL_OK;
    bool fault = false;
    int inits = 0;
    int closes = 0;
    std::vector<std::size_t> inputSizes;  // of every call with input
    int drains = 0;                       // calls without input

    bool isInitialized() override { return m_initialized; }
    qlVideo::qlStatus Init(UMC::BaseCodecParams*) override
    {
        ++inits;
        m_initialized = true;
        return qlVideo::QL_OK;
    }
    qlVideo::qlStatus GetFrame(UMC::MediaData* in, UMC::VideoData* out) override
    {
        if (fault) {
            raise(SIGSEGV);
        }
        if (in == nullptr) {
            ++drains;
            return qlVideo::QL_OK;
        }
        inputSizes.push_back(in->GetDataSize());
        const std::uint8_t value = in->GetDataPointer()[0];
        in->MoveDataPointer(static_cast<std::ptrdiff_t>(in->GetDataSize()));
        std::memset(out->GetPlanePointer(0), value, out->GetPlanePitch(0) * out->GetPlaneHeight(0));
        return frameResult;
    }
    qlVideo::qlStatus GetInfo(UMC::VideoDecoderParams* info) override
    {
        info->info.clipWidth = streamWidth;
        info->info.clipHeight = streamHeight;
        return qlVideo::QL_OK;
    }
    qlVideo::qlStatus Close() override
    {
        ++closes;
        m_initialized = false;
        return qlVideo::QL_OK;
    }
    qlVideo::qlStatus Reset() override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetParams(UMC::BaseCodecParams*) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetSpatialConcealment(std::uint32_t) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetMotionEstimationConcealment(std::uint32_t) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetDropHighTemporalLayer(std::uint32_t) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetMaxTemporalID(std::uint32_t) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetMaxDependencyID(std::uint32_t) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus SetMaxQualityID(std::uint32_t) override { return qlVideo::QL_OK; }
    bool buildFrame(const std::vector<CPacket*>&, CCompressedFrame*) override { return false; }

private:
    bool m_initialized = false;
};

class CDecoderCommonTest : public testing::Test {
protected:
    ~CDecoderCommonTest() override { sink->Release(); }

    qlVideo::qlStatus Decode(std::uint8_t value, std::size_t size = 16, std::uint32_t timestamp = 0)
    {
        auto* frame = new CCompressedFrame();
        frame->reserveSpace(size);
        std::memset(frame->GetDataPointer(), value, size);
        frame->SetDataSize(size);
        frame->setTimestamp(timestamp);
        const qlVideo::qlStatus result = driver.DecodeFrame(frame);
        frame->Release();
        return result;
    }

    CTestDelivery* sink = new CTestDelivery();
    CGenericDriver driver{sink};
};

TEST_F(CDecoderCommonTest, FirstFrameInitialisesTheEngineAndDeliversItsPicture)
{
    EXPECT_EQ(Decode(9, 16, 77), qlVideo::QL_OK);
    EXPECT_EQ(driver.inits, 1);
    const auto pictures = sink->pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 352u);
    EXPECT_EQ(pictures[0].height, 288u);
    EXPECT_EQ(pictures[0].timestamp, 77u);
    EXPECT_EQ(pictures[0].luma.front(), 9);
    EXPECT_EQ(Decode(10), qlVideo::QL_OK);
    EXPECT_EQ(driver.inits, 1);
    EXPECT_EQ(sink->pictures().back().luma.back(), 10);
}

TEST_F(CDecoderCommonTest, NewStreamSizeInitialisesAgainAndDecodesTheFrameFromItsStart)
{
    driver.streamWidth = 100;
    driver.streamHeight = 50;
    EXPECT_EQ(Decode(3, 40), qlVideo::QL_OK);
    EXPECT_EQ(driver.inits, 2);
    EXPECT_EQ(driver.closes, 1);
    EXPECT_EQ(driver.inputSizes, (std::vector<std::size_t>{40, 40}));
    const auto pictures = sink->pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 112u);  // rounded up to whole macroblocks
    EXPECT_EQ(pictures[0].height, 64u);
}

TEST_F(CDecoderCommonTest, ShortFrameIsRefused)
{
    EXPECT_EQ(Decode(1, 3), qlVideo::QL_ERR_FAILED);
    EXPECT_EQ(sink->count(), 0u);
}

TEST_F(CDecoderCommonTest, BufferShortDrainsTheEngine)
{
    Decode(1);
    driver.frameResult = qlVideo::QL_ERR_BUFFER_SHORT;
    Decode(2);
    EXPECT_EQ(driver.drains, 1);
}

TEST_F(CDecoderCommonTest, CaughtCrashIsPrintedAndFailsTheFrame)
{
    if (!CrashCatcher_OSX::IsAvailable()) {
        GTEST_SKIP() << "the guard is off in sanitizer builds";
    }
    Decode(1);
    driver.fault = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Decode(2), qlVideo::QL_ERR_DECODE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CAUGHT A CRASH\n");
    EXPECT_EQ(sink->count(), 1u);
}

TEST(CDecoderCommon, ViableFrameIsInOneTimestampWithConsecutiveNumbersAndNoEarlyMarker)
{
    struct Case {
        const char* name;
        std::vector<std::vector<unsigned char>> packets;
        bool viable;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"inOrder", {RtpPacket(1, 5), RtpPacket(2, 5), RtpPacket(3, 5, true)}, true},
        {"otherTimestamp", {RtpPacket(1, 5), RtpPacket(2, 6)}, false},
        {"afterMarker", {RtpPacket(1, 5, true), RtpPacket(2, 5)}, false},
        {"gap", {RtpPacket(1, 5), RtpPacket(3, 5)}, false},
        {"wrap", {RtpPacket(65535, 5), RtpPacket(0, 5)}, true},
    };
    CGenericDriver driver(nullptr);
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CPacket>> views;
        std::vector<CPacket*> list;
        for (const auto& bytes : c.packets) {
            views.push_back(std::make_unique<CPacket>(bytes.data(), bytes.size()));
            list.push_back(views.back().get());
        }
        EXPECT_EQ(driver.isViableFrame(list), c.viable) << c.name;
    }
}

TEST(CDecoderCommon, OutputFormatsAndColourFormatsMap)
{
    CGenericDriver driver(nullptr);
    const int accepted[] = {0, 1, 2, 4, 5, 6, 7};
    for (int format : accepted) {
        EXPECT_TRUE(driver.setOutputFormat(static_cast<qlVideo::qlVideoFormat>(format))) << format;
    }
    for (int format : {3, 8, 11}) {
        EXPECT_FALSE(driver.setOutputFormat(static_cast<qlVideo::qlVideoFormat>(format))) << format;
    }
    const int pairs[][2] = {{0, 1}, {2, 2}, {3, 3}, {5, 0}, {11, 7}, {12, 6}, {13, 5}, {14, 4}, {24, 10}, {1, -1}, {4, -1}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(CDecoderCommon::mapUMCColorFormatToqlVideoFormat(pair[0]), pair[1]) << pair[0];
    }
}

}  // namespace
}  // namespace Quellin
