// The encoder object as the media framework drives it: created through the export, fed pictures,
// its packets checked on the wire and decoded by ffmpeg.
#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "OutsidePrograms.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {
namespace {

using namespace qlVideo;
using namespace std::chrono_literals;
using test::CollectedPacket;
using test::CPacketCollector;
using test::MakeTestFrame;

constexpr unsigned kCifWidth = 352;
constexpr unsigned kCifHeight = 288;
constexpr std::uint32_t kTicksPerPicture = 3000;  // 90 kHz at 30 pictures a second

// The encoder object behind a qlH26xEncoder made by the export.
CQuelVideoEncoder* Object(qlH26xEncoder* encoder)
{
    return static_cast<CQuelVideoEncoder*>(encoder);
}

class EncoderObject : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_encoder != nullptr) {
            m_encoder->Release();
        }
        m_collector->Release();
    }

    qlH26xEncoder* Create(qlH26xPayloadTypes payloadType, qlSyncMode mode)
    {
        m_encoder = createQlEncoder(qlH264, payloadType, mode);
        if (m_encoder != nullptr) {
            m_encoder->setDestination(m_collector);
        }
        return m_encoder;
    }

    // Encodes picture index of the CIF test sequence.
    void Encode(unsigned index, unsigned width = kCifWidth, unsigned height = kCifHeight)
    {
        test::CTestFrame* frame = MakeTestFrame(qlI420, width, height, index, index * kTicksPerPicture);
        m_encoder->encodeFrame(frame);
        frame->Release();
    }

    qlH26xEncoder* m_encoder = nullptr;
    CPacketCollector* m_collector = new CPacketCollector;
};

TEST(CreateQlEncoder, MakesH264EncodersOnly)
{
    for (const int format : {0, 1, 2, 5}) {
        EXPECT_EQ(createQlEncoder(static_cast<qlH26xEncoderFormat>(format), static_cast<qlH26xPayloadTypes>(96), qlSync),
                  nullptr)
            << "format " << format;
    }
    qlH26xEncoder* encoder = createQlEncoder(qlH264, static_cast<qlH26xPayloadTypes>(96), qlAsync);
    ASSERT_NE(encoder, nullptr);
    EXPECT_FALSE(encoder->getSynchronousMode());
    EXPECT_FALSE(encoder->isStarted());
    EXPECT_EQ(encoder->AddRef(), 2);
    EXPECT_EQ(encoder->Release(), 1);
    EXPECT_EQ(encoder->Release(), 0);
    encoder = createQlEncoder(qlH264SVC, qlNoPayload, qlSync);
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(encoder->getSynchronousMode());
    EXPECT_EQ(encoder->Release(), 0);
}

TEST_F(EncoderObject, RtpPacketsOfThirtyCifPicturesDecode)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    constexpr unsigned kSsrc = 0x11223344;
    m_encoder->setSynchronizationSource(kSsrc);
    m_encoder->setInitialSequenceNumber(65530);  // the numbers wrap within the stream
    ASSERT_EQ(m_encoder->start(), QL_OK);
    EXPECT_TRUE(m_encoder->isStarted());

    constexpr unsigned kPictures = 30;
    for (unsigned i = 0; i < kPictures; ++i) {
        Encode(i);
        // Synchronous: the picture's packets are out when the call returns.
        const std::vector<CollectedPacket> packets = m_collector->packets();
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(test::RtpMarker(packets.back())) << "picture " << i;
        EXPECT_EQ(test::RtpWord(packets.back(), 4), i * kTicksPerPicture);
    }

    const std::vector<CollectedPacket> packets = m_collector->packets();
    std::uint16_t expected = 65531;
    std::set<std::uint32_t> timestamps;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const CollectedPacket& packet = packets[i];
        SCOPED_TRACE(testing::Message() << "packet " << i);
        ASSERT_GE(packet.bytes.size(), 13u);
        EXPECT_LE(packet.bytes.size(), 1512u);
        EXPECT_EQ(packet.bytes[0], 0x80);
        EXPECT_EQ(test::RtpSequence(packet), expected++);
        EXPECT_EQ(test::RtpWord(packet, 8), kSsrc);
        EXPECT_EQ(packet.headerLength, 12u);
        EXPECT_EQ(packet.frameType, 96);
        // The marker ends each picture: the next packet has another timestamp.
        const bool lastOfPicture = i + 1 == packets.size() || packets[i + 1].timestamp != packet.timestamp;
        EXPECT_EQ(packet.bytes[1], lastOfPicture ? 0xE0 : 0x60);
        EXPECT_EQ(test::RtpWord(packet, 4), packet.timestamp);
        // Only the first picture was forced to be a key frame.
        EXPECT_EQ(packet.keyFrame, packet.timestamp == 0);
        timestamps.insert(packet.timestamp);
    }
    EXPECT_EQ(timestamps.size(), kPictures);

    const test::DecodeResult decoded = test::DecodeWithFfmpeg(test::AnnexBFromRtp(packets));
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, static_cast<int>(kPictures));
}

TEST_F(EncoderObject, WithoutPayloadTypeEachPictureIsOneAnnexBBuffer)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    ASSERT_NE(Create(qlNoPayload, qlSync), nullptr);
    ASSERT_EQ(m_encoder->setSBytes(4), QL_OK);
    ASSERT_EQ(m_encoder->setEBytes(2), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    constexpr unsigned kPictures = 10;
    for (unsigned i = 0; i < kPictures; ++i) {
        Encode(i);
    }
    const std::vector<CollectedPacket> buffers = m_collector->packets();
    ASSERT_EQ(buffers.size(), kPictures);
    std::vector<unsigned char> stream;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const CollectedPacket& buffer = buffers[i];
        SCOPED_TRACE(testing::Message() << "picture " << i);
        EXPECT_EQ(buffer.frameType, qlNoPayload);
        EXPECT_EQ(buffer.headerLength, 4u);
        EXPECT_EQ(buffer.timestamp, i * kTicksPerPicture);
        EXPECT_EQ(buffer.keyFrame, i == 0);
        ASSERT_GT(buffer.bytes.size(), 10u);
        // Reserves are zeroed; the payload begins with a start code.
        const std::vector<unsigned char> reserve(buffer.bytes.begin(), buffer.bytes.begin() + 4);
        EXPECT_EQ(reserve, std::vector<unsigned char>(4, 0));
        EXPECT_EQ(buffer.bytes[buffer.bytes.size() - 1], 0);
        EXPECT_EQ(buffer.bytes[buffer.bytes.size() - 2], 0);
        const std::vector<unsigned char> start(buffer.bytes.begin() + 4, buffer.bytes.begin() + 8);
        EXPECT_TRUE(start == (std::vector<unsigned char>{0, 0, 0, 1}) || (start[0] == 0 && start[1] == 0 && start[2] == 1));
        stream.insert(stream.end(), buffer.bytes.begin() + 4, buffer.bytes.end() - 2);
    }
    const test::DecodeResult decoded = test::DecodeWithFfmpeg(stream);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.frames, static_cast<int>(kPictures));
}

TEST_F(EncoderObject, PicturesBeforeStartAreDropped)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    Encode(0);
    EXPECT_EQ(m_collector->count(), 0u);
    EXPECT_EQ(Object(m_encoder)->getQueuedFrames(), 0u);
}

TEST_F(EncoderObject, QueueKeepsTheTwoNewestPictures)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlAsync), nullptr);
    std::atomic<int> destroyed{0};
    for (unsigned i = 0; i < 3; ++i) {
        test::CTestFrame* frame = MakeTestFrame(qlI420, 16, 16, i, i, &destroyed);
        EXPECT_EQ(m_encoder->handleVideoFrame(frame), QL_OK);
        frame->Release();
    }
    EXPECT_EQ(destroyed, 1);  // the first picture, when the third arrived
    EXPECT_EQ(Object(m_encoder)->getQueuedFrames(), 2u);
    EXPECT_EQ(m_encoder->encodeFrame(nullptr), QL_OK);
    EXPECT_EQ(m_encoder->encodeFrame(nullptr, 0, 0, 0), QL_ERR_NOT_SUPPORTED);
    m_encoder->Release();
    m_encoder = nullptr;
    EXPECT_EQ(destroyed, 3);
}

// The pictures (by timestamp) whose packets the collector holds.
std::set<std::uint32_t> EncodedPictures(const CPacketCollector& collector)
{
    std::set<std::uint32_t> timestamps;
    for (const CollectedPacket& packet : collector.packets()) {
        timestamps.insert(packet.timestamp);
    }
    return timestamps;
}

TEST_F(EncoderObject, WorkerEncodesTheNewestPictures)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlAsync), nullptr);
    ASSERT_EQ(m_encoder->setFramerate(20), QL_OK);  // one picture each 50 ms
    std::vector<test::CTestFrame*> frames;
    for (unsigned i = 0; i < 10; ++i) {
        frames.push_back(MakeTestFrame(qlI420, kCifWidth, kCifHeight, i, i * kTicksPerPicture));
    }
    ASSERT_EQ(m_encoder->start(), QL_OK);
    EXPECT_EQ(m_encoder->start(), QL_ERR_FAILED);
    for (test::CTestFrame* frame : frames) {
        m_encoder->encodeFrame(frame);
        frame->Release();
    }
    ASSERT_TRUE(m_collector->waitFor([](const std::vector<CollectedPacket>& packets) {
        return !packets.empty() && packets.back().timestamp == 9 * kTicksPerPicture && test::RtpMarker(packets.back());
    }));
    std::this_thread::sleep_for(60ms);
    m_encoder->stop();
    EXPECT_EQ(EncodedPictures(*m_collector), (std::set<std::uint32_t>{8 * kTicksPerPicture, 9 * kTicksPerPicture}));
}

TEST_F(EncoderObject, WorkerEncodesNoFasterThanTheFrameRate)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlAsync), nullptr);
    ASSERT_EQ(m_encoder->setFramerate(20), QL_OK);
    ASSERT_EQ(m_encoder->setSize(64, 64), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    // Pictures offered every 5 ms for 300 ms: at 20 a second at most 300 / 50 + 1 get encoded.
    const auto start = std::chrono::steady_clock::now();
    unsigned offered = 0;
    while (std::chrono::steady_clock::now() - start < 300ms) {
        Encode(offered++, 64, 64);
        std::this_thread::sleep_for(5ms);
    }
    m_encoder->stop();
    const std::size_t encoded = EncodedPictures(*m_collector).size();
    EXPECT_GE(encoded, 1u);
    EXPECT_LE(encoded, 7u);
    EXPECT_GT(offered, 2 * encoded);
}

TEST_F(EncoderObject, RestartsAfterStopWithAKeyFrame)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlAsync), nullptr);
    ASSERT_EQ(m_encoder->setFramerate(100), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    Encode(0);
    ASSERT_TRUE(m_collector->waitFor([](const auto& packets) { return !packets.empty() && test::RtpMarker(packets.back()); }));
    m_encoder->stop();
    EXPECT_FALSE(Object(m_encoder)->isRunning());
    EXPECT_TRUE(m_encoder->isStarted());

    ASSERT_EQ(m_encoder->start(), QL_OK);
    const std::size_t before = m_collector->count();
    Encode(1);
    ASSERT_TRUE(m_collector->waitFor([&](const auto& packets) { return packets.size() > before && test::RtpMarker(packets.back()); }));
    const std::vector<CollectedPacket> packets = m_collector->packets();
    EXPECT_TRUE(packets[before].keyFrame);
    EXPECT_EQ(packets[before].bytes[12] & 0x1F, 7);  // the new stream starts with its parameter sets
    EXPECT_EQ(test::RtpSequence(packets[before]), static_cast<std::uint16_t>(test::RtpSequence(packets[before - 1]) + 1));
}

TEST_F(EncoderObject, StoppingSetterRestartsARunningWorker)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlAsync), nullptr);
    ASSERT_EQ(m_encoder->setFramerate(100), QL_OK);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    EXPECT_EQ(m_encoder->setSynchronizationSource(0xABCD), QL_OK);
    EXPECT_TRUE(Object(m_encoder)->isRunning());
    Encode(0);
    ASSERT_TRUE(m_collector->waitFor([](const auto& packets) { return !packets.empty() && test::RtpMarker(packets.back()); }));
    EXPECT_EQ(test::RtpWord(m_collector->packets().front(), 8), 0xABCDu);
}

TEST_F(EncoderObject, SettersCheckTheirArguments)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    EXPECT_EQ(m_encoder->setFramerate(0), QL_ERR_BAD_PARAM);
    EXPECT_EQ(m_encoder->getFramerate(), 30u);
    EXPECT_EQ(m_encoder->setLeakyBucketSize(1000), QL_OK);
    EXPECT_EQ(m_encoder->setLeakyBucketSize(1001), QL_ERR_BAD_PARAM);
    EXPECT_EQ(m_encoder->getLeakyBucketSize(), 1000u);
    EXPECT_EQ(m_encoder->setSBytes(11), QL_ERR_BAD_PARAM);  // the RTP header needs 12
    EXPECT_EQ(m_encoder->getSBytes(), 12u);
    EXPECT_EQ(m_encoder->setDynamicFramerateEstimation(0x100), QL_OK);  // the low 8 bits count
    EXPECT_FALSE(m_encoder->getDynamicFramerateEstimation());

    EXPECT_TRUE(m_encoder->getSkipEnable());
    for (const int method : {3, 4}) {
        m_encoder->setRateControlMethod(static_cast<qlRateControlMethod>(method));
        EXPECT_FALSE(m_encoder->getSkipEnable()) << method;
    }
    m_encoder->setRateControlMethod(static_cast<qlRateControlMethod>(1));
    EXPECT_TRUE(m_encoder->getSkipEnable());

    unsigned width = 0;
    unsigned height = 0;
    EXPECT_EQ(m_encoder->setSize(640, 360), QL_OK);
    EXPECT_EQ(m_encoder->getSize(width, height), QL_OK);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);
    EXPECT_EQ(m_encoder->getBitrate(), 384000u);
    EXPECT_EQ(m_encoder->getIFrameDistance(), 1200u);
    EXPECT_EQ(m_encoder->getPacketSize(), 1512u);
    EXPECT_EQ(m_encoder->getProfile(), ql264Baseline);
}

struct RateSetterCase {
    const char* name;
    qlStatus (*set)(qlH26xEncoder&, unsigned);  // with the encoder's stored value, or another
    unsigned stored;
    unsigned other;
};

void PrintTo(const RateSetterCase& c, std::ostream* os)
{
    *os << c.name;
}

class RateSetters : public EncoderObject, public testing::WithParamInterface<RateSetterCase> {};

// A rate setting pushes the driver's parameters again only when its value changes.
TEST_P(RateSetters, FlagAParameterUpdateOnlyForANewValue)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    ASSERT_FALSE(Object(m_encoder)->isParameterUpdatePending());
    EXPECT_EQ(GetParam().set(*m_encoder, GetParam().stored), QL_OK);
    EXPECT_FALSE(Object(m_encoder)->isParameterUpdatePending()) << "the stored value again";
    EXPECT_EQ(GetParam().set(*m_encoder, GetParam().other), QL_OK);
    EXPECT_TRUE(Object(m_encoder)->isParameterUpdatePending());
    Encode(0);  // the update goes into the driver with the picture
    EXPECT_FALSE(Object(m_encoder)->isParameterUpdatePending());
}

INSTANTIATE_TEST_SUITE_P(
    Setters, RateSetters,
    testing::Values(
        RateSetterCase{"Bitrate", [](qlH26xEncoder& e, unsigned v) { return e.setBitrate(v); }, 384000, 500000},
        RateSetterCase{"Framerate", [](qlH26xEncoder& e, unsigned v) { return e.setFramerate(v); }, 30, 25},
        RateSetterCase{"Size", [](qlH26xEncoder& e, unsigned v) { return e.setSize(v, kCifHeight); }, kCifWidth, 320},
        RateSetterCase{"LeakyBucketSize", [](qlH26xEncoder& e, unsigned v) { return e.setLeakyBucketSize(v); }, 100,
                       200},
        RateSetterCase{"DynamicFramerate",
                       [](qlH26xEncoder& e, unsigned v) { return e.setDynamicFramerateEstimation(v); }, 0, 1},
        RateSetterCase{"NumThreads", [](qlH26xEncoder& e, unsigned v) { return e.setNumThreads(v); }, 1, 2}),
    [](const testing::TestParamInfo<RateSetterCase>& info) { return std::string(info.param.name); });

TEST_F(EncoderObject, ReplacedDestinationIsReleasedAndLaterPacketsDropped)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    EXPECT_EQ(m_collector->AddRef(), 3);  // the test's, the encoder's and this one
    m_collector->Release();
    EXPECT_EQ(m_encoder->setDestination(nullptr), QL_OK);
    EXPECT_EQ(m_collector->AddRef(), 2);
    m_collector->Release();
    ASSERT_EQ(m_encoder->start(), QL_OK);
    Encode(0);
    EXPECT_EQ(m_collector->count(), 0u);
}

TEST_F(EncoderObject, KeyFrameRequestForcesAnIdrPicture)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    Encode(0);
    Encode(1);
    const std::size_t before = m_collector->count();
    EXPECT_EQ(m_encoder->createKeyframe(), QL_OK);
    Encode(2);
    const std::vector<CollectedPacket> packets = m_collector->packets();
    bool idr = false;
    for (std::size_t i = before; i < packets.size(); ++i) {
        EXPECT_TRUE(packets[i].keyFrame);
        idr = idr || (packets[i].bytes[12] & 0x1F) == 5;
    }
    EXPECT_TRUE(idr);
}

TEST_F(EncoderObject, KeyFrameRequestOutlivesAPictureThatFails)
{
    ASSERT_NE(Create(static_cast<qlH26xPayloadTypes>(96), qlSync), nullptr);
    ASSERT_EQ(m_encoder->start(), QL_OK);
    Encode(0);
    Encode(1);
    EXPECT_EQ(m_encoder->createKeyframe(), QL_OK);
    const std::size_t before = m_collector->count();
    Encode(2, 176, 144);  // smaller than the configured size: not encoded
    EXPECT_EQ(m_collector->count(), before);
    Encode(3);
    const std::vector<CollectedPacket> packets = m_collector->packets();
    ASSERT_GT(packets.size(), before);
    EXPECT_TRUE(packets[before].keyFrame);
    EXPECT_EQ(packets[before].bytes[12] & 0x1F, 7);
}

}  // namespace
}  // namespace Quellin
