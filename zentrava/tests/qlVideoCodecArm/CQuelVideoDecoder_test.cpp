#include "qlMedia/qlVideoCodecArm/src/CQuelVideoDecoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AnnexBStream.h"
#include "TestDelivery.h"
#include "TestPacket.h"
#include "h264dec/StreamWriter.h"
#include "qlMedia/common/CrashCatcher_OSX.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlMedia/qlVideoCodecArm/src/Ch264Decoder.h"
#include "support/Eventually.h"

namespace Quellin {
namespace {

using namespace std::chrono_literals;

// Filler data: the core ignores it, so frames of filler only test the path.
Bytes Filler(std::uint8_t tag)
{
    return {0x0C, tag, tag, 0x80};
}

// Parameter sets and an IDR picture of one macroblock.
Bytes IdrAccessUnit()
{
    h264test::SpsParams sps;
    h264test::PpsParams pps;
    return h264test::Concat({h264test::SpsNal(sps), h264test::PpsNal(pps), h264test::SliceNal({}, sps, pps)});
}

// A decoder object whose H.264 driver can be told to fault inside the core call.
class CFaultingDriver : public Ch264Decoder {
public:
    using Ch264Decoder::Ch264Decoder;
    std::atomic<bool> fault{false};

    std::int32_t ProcessCore() override
    {
        if (fault) {
            raise(SIGSEGV);
        }
        return Ch264Decoder::ProcessCore();
    }
};

class CTestVideoDecoder : public CQuelVideoDecoder {
public:
    CTestVideoDecoder(qlVideo::qlH26xEncoderFormat format, bool synchronous)
        : CQuelVideoDecoder(format, synchronous,
                            [](qlVideo::IVideoDelivery* destination) { return new CFaultingDriver(destination); })
    {
    }
    CFaultingDriver& faulting() { return *static_cast<CFaultingDriver*>(driver()); }
};

class CQuelVideoDecoderTest : public testing::Test {
protected:
    void SetUp() override { Make(qlVideo::qlH264, true); }
    void TearDown() override
    {
        m_decoder->Release();
        m_sink->Release();
        std::remove(m_recording.c_str());
    }

    void Make(qlVideo::qlH26xEncoderFormat format, bool synchronous)
    {
        if (m_decoder != nullptr) {
            m_decoder->Release();
        }
        m_decoder = new CTestVideoDecoder(format, synchronous);
        m_decoder->setDestination(m_sink);
        ASSERT_EQ(m_decoder->startRecording(m_recording.c_str()), qlVideo::QL_OK);
    }

    qlVideo::qlStatus Send(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload)
    {
        Bytes bytes = RtpPacket(sequence, timestamp, marker);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        CCompressedVideo* packet = CCompressedVideo::createInstance(
            bytes.data(), bytes.size(), 0, static_cast<qlVideo::qlH26xPayloadTypes>(96), 0, 0);
        const qlVideo::qlStatus result = m_decoder->decompress(packet);
        packet->Release();
        return result;
    }

    qlVideo::qlStatus SendFrame(const Bytes& accessUnit, std::uint32_t timestamp)
    {
        return m_decoder->decodeFrame(accessUnit.data(), accessUnit.size(), timestamp);
    }

    // Starts and takes the lost picture every start reports (a call without a packet).
    void Start()
    {
        ASSERT_EQ(m_decoder->start(), qlVideo::QL_OK);
        ASSERT_EQ(m_decoder->decompress(nullptr), qlVideo::QL_ERR_PICTURE_LOST);
    }

    Bytes Recorded() { return ReadFile(m_recording); }

    // One file per process: tests run in parallel.
    std::string m_recording = ::testing::TempDir() + "cquelvideodecoder_" + std::to_string(getpid()) + ".264";
    CTestDelivery* m_sink = new CTestDelivery();
    CTestVideoDecoder* m_decoder = nullptr;
};

TEST(CreateQlDecoder, TakesOnlyTheH264Formats)
{
    for (int format : {0, 1, 2, 5}) {
        EXPECT_EQ(createQlDecoder(static_cast<qlVideo::qlH26xEncoderFormat>(format), qlVideo::qlSync), nullptr)
            << format;
    }
    for (qlVideo::qlH26xEncoderFormat format : {qlVideo::qlH264, qlVideo::qlH264SVC}) {
        qlVideo::qlH26xDecoder* decoder = createQlDecoder(format, qlVideo::qlAsync);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->AddRef(), 2);
        EXPECT_EQ(decoder->Release(), 1);
        EXPECT_EQ(decoder->Release(), 0);
    }
}

TEST_F(CQuelVideoDecoderTest, FirstCallAfterStartReportsALostPictureOnce)
{
    ASSERT_EQ(m_decoder->start(), qlVideo::QL_OK);
    EXPECT_EQ(Send(1, 100, false, Filler(1)), qlVideo::QL_ERR_PICTURE_LOST);
    EXPECT_EQ(Send(2, 100, false, Filler(2)), qlVideo::QL_OK);
}

struct GapCase {
    const char* name;
    qlVideo::qlH26xEncoderFormat format;
    std::uint16_t first;
    std::uint16_t second;
    qlVideo::qlStatus result;
};

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << c.name;
}

class CQuelVideoDecoderGapTest : public CQuelVideoDecoderTest, public testing::WithParamInterface<GapCase> {};

TEST_P(CQuelVideoDecoderGapTest, SequenceGapInArrivalOrder)
{
    Make(GetParam().format, true);
    Start();
    ASSERT_EQ(Send(GetParam().first, 100, false, Filler(1)), qlVideo::QL_OK);
    EXPECT_EQ(Send(GetParam().second, 100, false, Filler(2)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CQuelVideoDecoderGapTest,
    testing::Values(GapCase{"Consecutive", qlVideo::qlH264, 10, 11, qlVideo::QL_OK},
                    GapCase{"Gap", qlVideo::qlH264, 10, 12, qlVideo::QL_ERR_PICTURE_LOST},
                    GapCase{"GapInScalableStream", qlVideo::qlH264SVC, 10, 12, qlVideo::QL_OK},
                    GapCase{"WrapToZero", qlVideo::qlH264, 65535, 0, qlVideo::QL_OK},
                    GapCase{"AfterWrapNothingIsExpected", qlVideo::qlH264, 65535, 5, qlVideo::QL_OK}),
    [](const testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST_F(CQuelVideoDecoderTest, FrameWaitsForItsMarkerOrALaterTimestamp)
{
    Start();
    Send(2, 1000, false, Filler(0xA1));
    Send(3, 1000, false, Filler(0xA2));
    EXPECT_TRUE(Recorded().empty());
    Send(4, 2000, false, Filler(0xB1));
    EXPECT_EQ(Recorded(), AnnexB({Filler(0xA1), Filler(0xA2)}));
    Send(5, 2000, true, Filler(0xB2));
    EXPECT_EQ(Recorded(), AnnexB({Filler(0xA1), Filler(0xA2), Filler(0xB1), Filler(0xB2)}));
}

TEST_F(CQuelVideoDecoderTest, PacketsOfAFrameAreOrderedBySequenceNumber)
{
    Start();
    Send(3, 1000, false, Filler(3));
    Send(2, 1000, false, Filler(2));
    Send(4, 1000, true, Filler(4));
    EXPECT_EQ(Recorded(), AnnexB({Filler(2), Filler(3), Filler(4)}));
}

TEST_F(CQuelVideoDecoderTest, LatePacketOfAnOlderTimestampFormsAFrameOfItsOwn)
{
    Start();
    Send(2, 1000, true, Filler(1));
    Send(4, 3000, false, Filler(3));
    Send(3, 2000, false, Filler(2));
    EXPECT_EQ(Recorded(), AnnexB({Filler(1), Filler(2)}));
}

TEST_F(CQuelVideoDecoderTest, RepeatedPacketIsDecodedOnce)
{
    Start();
    Send(2, 1000, false, Filler(1));
    Send(2, 1000, false, Filler(1));
    Send(3, 1000, true, Filler(2));
    EXPECT_EQ(Recorded(), AnnexB({Filler(1), Filler(2)}));
}

TEST_F(CQuelVideoDecoderTest, WholeAccessUnitBypassesThePacketQueue)
{
    Start();
    Send(2, 1000, false, Filler(1));
    SendFrame(AnnexB({Filler(9)}), 500);  // decoded at once: no picture, so a lost one
    EXPECT_EQ(Recorded(), AnnexB({Filler(9)}));
}

TEST_F(CQuelVideoDecoderTest, QueueOfAFrameThatNeverEndsIsBounded)
{
    Start();
    std::uint16_t sequence = 2;
    qlVideo::qlStatus last = qlVideo::QL_OK;
    for (std::size_t i = 0; i < CQuelVideoDecoder::kMaxQueuedPackets; ++i) {
        last = Send(sequence++, 1, false, Filler(1));
        ASSERT_NE(last, qlVideo::QL_ERR_PICTURE_LOST) << i;
    }
    // One more than the queue takes: the frame is given up and reported lost.
    EXPECT_EQ(Send(sequence++, 1, false, Filler(1)), qlVideo::QL_ERR_PICTURE_LOST);
    Send(sequence++, 2, true, Filler(2));
    EXPECT_EQ(Recorded(), AnnexB({Filler(2)}));
}

TEST_F(CQuelVideoDecoderTest, DecodeFailureIsReportedUntilTheNextStart)
{
    Start();
    // A data partition stops the core.
    EXPECT_EQ(SendFrame(AnnexB({{0x62, 0x80}}), 1000), qlVideo::QL_ERR_DECODE);
    EXPECT_EQ(Send(2, 2000, false, Filler(1)), qlVideo::QL_ERR_DECODE);
    EXPECT_EQ(Send(3, 2000, false, Filler(2)), qlVideo::QL_ERR_DECODE);
    ASSERT_EQ(m_decoder->start(), qlVideo::QL_OK);
    EXPECT_EQ(Send(4, 2000, false, Filler(3)), qlVideo::QL_ERR_PICTURE_LOST);
    EXPECT_EQ(Send(5, 2000, false, Filler(4)), qlVideo::QL_OK);
}

TEST_F(CQuelVideoDecoderTest, CaughtFaultFailsUntilRestartAndTheCoreIsInitialisedAgain)
{
    if (!CrashCatcher_OSX::IsAvailable()) {
        GTEST_SKIP() << "the guard is off in sanitizer builds";
    }
    Start();
    m_decoder->faulting().fault = true;
    EXPECT_EQ(SendFrame(IdrAccessUnit(), 1000), qlVideo::QL_ERR_DECODE);
    m_decoder->faulting().fault = false;
    EXPECT_EQ(Send(2, 2000, false, Filler(1)), qlVideo::QL_ERR_DECODE);
    EXPECT_EQ(m_sink->count(), 0u);
    ASSERT_EQ(m_decoder->start(), qlVideo::QL_OK);
    EXPECT_EQ(m_decoder->faulting().isInitialized(), false);
    SendFrame(IdrAccessUnit(), 3000);
    EXPECT_TRUE(m_decoder->faulting().isInitialized());
    ASSERT_EQ(m_sink->count(), 1u);
    EXPECT_EQ(m_sink->pictures()[0].timestamp, 3000u);
}

TEST_F(CQuelVideoDecoderTest, TargetLayerOutOfRangeIsRefusedAndLeavesTheStoredOne)
{
    for (const auto& ids : {std::vector<unsigned>{8, 0, 0}, {0, 16, 0}, {0, 0, 8}}) {
        EXPECT_EQ(m_decoder->setTargetLayer(ids[0], ids[1], ids[2]), qlVideo::QL_ERR_BAD_PARAM);
    }
    unsigned dependency = 0;
    unsigned quality = 0;
    unsigned temporal = 0;
    m_decoder->getTargetLayer(dependency, quality, temporal);
    EXPECT_EQ(dependency, 7u);
    EXPECT_EQ(quality, 15u);
    EXPECT_EQ(temporal, 7u);
    EXPECT_EQ(m_decoder->setTargetLayer(7, 15, 7), qlVideo::QL_OK);
}

TEST_F(CQuelVideoDecoderTest, AsynchronousDecoderDecodesOnItsWorkerBetweenStartAndStop)
{
    Make(qlVideo::qlH264, false);
    EXPECT_EQ(SendFrame(IdrAccessUnit(), 1000), qlVideo::QL_ERR_NOT_STARTED);
    ASSERT_EQ(m_decoder->start(), qlVideo::QL_OK);
    EXPECT_EQ(m_decoder->start(), qlVideo::QL_ERR_FAILED);  // already running
    SendFrame(IdrAccessUnit(), 2000);
    EXPECT_TRUE(Eventually([this] { return m_sink->count() == 1; }));
    // A new destination while running: stopped, swapped, started again.
    auto* other = new CTestDelivery();
    EXPECT_EQ(m_decoder->setDestination(other), qlVideo::QL_OK);
    SendFrame(IdrAccessUnit(), 3000);
    EXPECT_TRUE(Eventually([other] { return other->count() == 1; }));
    EXPECT_EQ(m_decoder->stop(), qlVideo::QL_OK);
    m_decoder->decompress(nullptr);  // takes a loss the last frame may have left
    EXPECT_EQ(SendFrame(IdrAccessUnit(), 4000), qlVideo::QL_ERR_NOT_STARTED);
    m_decoder->setDestination(m_sink);
    other->Release();
}

}  // namespace
}  // namespace Quellin
