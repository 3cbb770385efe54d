// The driver base: the RTP packets it writes, the no-payload form, and the generic encoding step
// through GetFrame, seen through a driver whose engine the test scripts.
#include "qlMedia/qlVideoCodecArm/src/CEncoderCommon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "qlMedia/common/CVideoPacketAllocator.h"
#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"
#include "support/EncoderTestSupport.h"

namespace Quellin {
namespace {

using namespace qlVideo;
using test::CollectedPacket;
using test::CPacketCollector;

// What the scripted engine saw of its input picture.
struct SeenInput {
    std::uint8_t y = 0;
    std::uint8_t u = 0;
    std::uint8_t v = 0;
    const std::uint8_t* planes[3] = {};
    double time = 0;
};

class CTestDriver : public CEncoderCommon {
public:
    CTestDriver(CQuelVideoEncoder& settings, ICompressedDelivery& sink, qlH26xPayloadTypes payloadType)
        : CEncoderCommon(settings, sink, payloadType)
    {
    }

    operator UMC::VideoEncoderParams&() override { return record; }
    operator UMC::VideoEncoderParams*() override { return &record; }
    using CEncoderCommon::Init;
    qlStatus Init(UMC::BaseCodecParams* params) override
    {
        ++inits;
        initRecord = *UMC::DynamicCast<UMC::VideoEncoderParams>(params);
        setInitialized(true);
        return QL_OK;
    }
    qlStatus GetFrame(UMC::MediaData* in, UMC::MediaData* out) override
    {
        ++getFrames;
        const auto* picture = dynamic_cast<UMC::VideoData*>(in);
        for (unsigned plane = 0; plane < 3; ++plane) {
            seen.planes[plane] = picture->GetPlanePointer(plane);
        }
        seen.y = seen.planes[0][0];
        seen.u = seen.planes[1][0];
        seen.v = seen.planes[2][0];
        seen.time = in->GetTime();
        outputSizes.push_back(out->GetBufferSize());
        if (getFrames <= shortResults) {
            return QL_ERR_BUFFER_SHORT;
        }
        std::memcpy(out->GetDataPointer(), output.data(), output.size());
        out->SetDataSize(output.size());
        out->SetFrameType(outputType);
        out->SetTemporalId(3);
        return QL_OK;
    }
    qlStatus GetInfo(UMC::BaseCodecParams* params) override
    {
        static_cast<UMC::VideoEncoderParams&>(*UMC::DynamicCast<UMC::VideoEncoderParams>(params)) = record;
        return QL_OK;
    }
    qlStatus Close() override
    {
        ++closes;
        return QL_OK;
    }
    qlStatus Reset() override { return QL_OK; }
    qlStatus SetParams(UMC::BaseCodecParams* params) override
    {
        ++setParams;
        if (auto* h264 = UMC::DynamicCast<UMC::H264EncoderParams>(params)) {
            dynamicFrameRate = h264->dynamicFrameRate;
        }
        record = *UMC::DynamicCast<UMC::VideoEncoderParams>(params);
        return QL_OK;
    }
    qlStatus SendFrameAsRTP(const unsigned char* data, std::size_t length, unsigned timestamp, bool keyFrame,
                            int temporalId, long long) override
    {
        rtpSends.push_back(CollectedPacket{std::vector<unsigned char>(data, data + length), m_PayloadType, timestamp, 0,
                                           temporalId, keyFrame});
        return QL_OK;
    }

    using CEncoderCommon::SendNalUnitsAsRTP;

    UMC::VideoEncoderParams record;
    UMC::VideoEncoderParams initRecord;
    bool dynamicFrameRate = false;
    int inits = 0;
    int closes = 0;
    int setParams = 0;
    int getFrames = 0;
    int shortResults = 0;  // GetFrame answers "buffer short" this many times first
    std::vector<std::size_t> outputSizes;
    std::vector<unsigned char> output{0, 0, 0, 1, 0x65, 0x88};
    UMC::FrameType outputType = UMC::I_PICTURE;
    std::vector<CollectedPacket> rtpSends;
    SeenInput seen;
};

class DriverBase : public testing::Test {
protected:
    void SetUp() override
    {
        m_settings = static_cast<CQuelVideoEncoder*>(
            CQuelVideoEncoder::createInstance(qlH264, static_cast<qlH26xPayloadTypes>(96), true, nullptr));
        ASSERT_NE(m_settings, nullptr);
    }
    void TearDown() override
    {
        m_settings->Release();
        m_collector->Release();
    }

    CTestDriver MakeDriver(int payloadType) { return CTestDriver(*m_settings, *m_collector, static_cast<qlH26xPayloadTypes>(payloadType)); }

    qlStatus Send(CTestDriver& driver, const std::vector<std::vector<unsigned char>>& units, bool keyFrame = false)
    {
        std::vector<CEncoderCommon::NalUnit> spans;
        for (const auto& unit : units) {
            spans.push_back({unit.data(), unit.size()});
        }
        return driver.SendNalUnitsAsRTP(m_pool, spans.data(), spans.size(), 7777, keyFrame, 2, 9);
    }

    CQuelVideoEncoder* m_settings = nullptr;
    CPacketCollector* m_collector = new CPacketCollector;
    CVideoPacketAllocator m_pool{1600, static_cast<qlH26xPayloadTypes>(96), 1, 1000, 5};
};

std::vector<unsigned char> Nal(unsigned char header, std::size_t length)
{
    std::vector<unsigned char> unit(length);
    unit[0] = header;
    for (std::size_t i = 1; i < length; ++i) {
        unit[i] = static_cast<unsigned char>(i * 7);
    }
    return unit;
}

std::vector<unsigned char> Payload(const CollectedPacket& packet, std::size_t endBytes = 0)
{
    return std::vector<unsigned char>(packet.bytes.begin() + static_cast<std::ptrdiff_t>(packet.headerLength),
                                      packet.bytes.end() - static_cast<std::ptrdiff_t>(endBytes));
}

TEST_F(DriverBase, OneNalUnitPerPacketMarkerOnTheLast)
{
    CTestDriver driver = MakeDriver(96);
    m_settings->setSynchronizationSource(0x01020304);
    driver.setInitialSequenceNumber(65534);
    const std::vector<std::vector<unsigned char>> units{Nal(0x67, 10), Nal(0x68, 4), Nal(0x65, 900)};
    ASSERT_EQ(Send(driver, units, true), QL_OK);
    const std::vector<CollectedPacket> packets = m_collector->packets();
    ASSERT_EQ(packets.size(), 3u);
    const std::uint16_t sequences[] = {65535, 0, 1};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const CollectedPacket& packet = packets[i];
        EXPECT_EQ(packet.bytes[0], 0x80);
        EXPECT_EQ(packet.bytes[1], i == 2 ? 0xE0 : 0x60);
        EXPECT_EQ(test::RtpSequence(packet), sequences[i]);
        EXPECT_EQ(test::RtpWord(packet, 4), 7777u);
        EXPECT_EQ(test::RtpWord(packet, 8), 0x01020304u);
        EXPECT_EQ(packet.headerLength, 12u);
        EXPECT_EQ(Payload(packet), units[i]);
        EXPECT_EQ(packet.timestamp, 7777u);
        EXPECT_TRUE(packet.keyFrame);
        EXPECT_EQ(packet.temporalId, 2);
    }
}

TEST_F(DriverBase, PayloadTypeKeepsItsLowSevenBits)
{
    CTestDriver driver = MakeDriver(200);
    ASSERT_EQ(Send(driver, {Nal(0x65, 20)}), QL_OK);
    ASSERT_EQ(m_collector->count(), 1u);
    EXPECT_EQ(m_collector->packets()[0].bytes[1], 0x80 | 72);
}

TEST_F(DriverBase, ReservesAroundThePayloadAreZeroed)
{
    CTestDriver driver = MakeDriver(96);
    ASSERT_EQ(Send(driver, {std::vector<unsigned char>(200, 0xFF)}), QL_OK);  // dirties the pooled buffer
    ASSERT_EQ(m_settings->setSBytes(16), QL_OK);
    ASSERT_EQ(m_settings->setEBytes(4), QL_OK);
    const std::vector<unsigned char> unit = Nal(0x41, 50);
    ASSERT_EQ(Send(driver, {unit}), QL_OK);
    const CollectedPacket packet = m_collector->packets().back();
    ASSERT_EQ(packet.bytes.size(), 16u + 50u + 4u);
    EXPECT_EQ(packet.headerLength, 16u);
    EXPECT_EQ(std::vector<unsigned char>(packet.bytes.begin() + 12, packet.bytes.begin() + 16), std::vector<unsigned char>(4, 0));
    EXPECT_EQ(Payload(packet, 4), unit);
    EXPECT_EQ(std::vector<unsigned char>(packet.bytes.end() - 4, packet.bytes.end()), std::vector<unsigned char>(4, 0));
}

struct FragmentCase {
    const char* name;
    std::vector<std::size_t> lengths;  // NAL units of the picture
    std::size_t packetSize;
    std::size_t packets;
};

void PrintTo(const FragmentCase& fragment, std::ostream* out)
{
    *out << fragment.name;
}

class Fragmentation : public DriverBase, public testing::WithParamInterface<FragmentCase> {};

TEST_P(Fragmentation, KeepsPacketsWithinThePacketSize)
{
    const FragmentCase& c = GetParam();
    ASSERT_EQ(m_settings->setPacketSize(c.packetSize), QL_OK);
    CTestDriver driver = MakeDriver(96);
    std::vector<std::vector<unsigned char>> units;
    for (const std::size_t length : c.lengths) {
        units.push_back(Nal(0x65, length));
    }
    ASSERT_EQ(Send(driver, units), QL_OK);
    const std::vector<CollectedPacket> packets = m_collector->packets();
    ASSERT_EQ(packets.size(), c.packets);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(packets[i].bytes.size(), std::min<std::size_t>(c.packetSize, 1599));
        EXPECT_EQ(test::RtpMarker(packets[i]), i + 1 == packets.size());
        if (i > 0) {
            EXPECT_EQ(test::RtpSequence(packets[i]), static_cast<std::uint16_t>(test::RtpSequence(packets[i - 1]) + 1));
        }
        const std::vector<unsigned char> payload = Payload(packets[i]);
        if ((payload[0] & 0x1F) == 28) {
            EXPECT_EQ(payload[0], 0x60 | 28);  // the NAL unit's NRI in the FU indicator
            EXPECT_EQ(payload[1] & 0x1F, 5);
        }
    }
    // Reassembled, the units come back whole and in order.
    std::vector<unsigned char> expected;
    for (const auto& unit : units) {
        expected.insert(expected.end(), {0, 0, 0, 1});
        expected.insert(expected.end(), unit.begin(), unit.end());
    }
    EXPECT_EQ(test::AnnexBFromRtp(packets), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fragmentation,
    testing::Values(FragmentCase{"fits_exactly", {1500}, 1512, 1},
                    FragmentCase{"one_byte_over", {1501}, 1512, 2},
                    FragmentCase{"three_fragments_then_a_small_unit", {3000, 30}, 1512, 4},
                    FragmentCase{"small_unit_then_fragments", {30, 3000}, 1512, 4},
                    FragmentCase{"packet_size_beyond_the_buffer", {3000}, 4000, 2},
                    FragmentCase{"tiny_packets", {40}, 20, 7}),
    [](const testing::TestParamInfo<FragmentCase>& info) { return std::string(info.param.name); });

TEST_F(DriverBase, FragmentHeadersMarkStartAndEnd)
{
    CTestDriver driver = MakeDriver(96);
    ASSERT_EQ(Send(driver, {Nal(0x45, 3000)}), QL_OK);
    const std::vector<CollectedPacket> packets = m_collector->packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(Payload(packets[0])[0], 0x40 | 28);
    EXPECT_EQ(Payload(packets[0])[1], 0x80 | 5);
    EXPECT_EQ(Payload(packets[1])[1], 5);
    EXPECT_EQ(Payload(packets[2])[1], 0x40 | 5);
}

TEST_F(DriverBase, ReservesWithoutRoomForAFragmentAreRefused)
{
    ASSERT_EQ(m_settings->setPacketSize(14), QL_OK);
    CTestDriver driver = MakeDriver(96);
    EXPECT_EQ(Send(driver, {Nal(0x65, 2)}), QL_OK);  // 12 + 2 fits
    EXPECT_EQ(Send(driver, {Nal(0x65, 3)}), QL_ERR_BAD_PARAM);
    EXPECT_EQ(m_collector->count(), 1u);
}

// A destination that keeps every packet it gets.
class CHoldingSink : public TReferenceCounted<ICompressedDelivery> {
public:
    ~CHoldingSink() override
    {
        for (ICompressedVideo* packet : held) {
            packet->Release();
        }
    }
    qlStatus handleCompressedVideo(ICompressedVideo* packet) override
    {
        packet->AddRef();
        held.push_back(packet);
        return QL_OK;
    }
    std::vector<ICompressedVideo*> held;
};

TEST_F(DriverBase, ExhaustedPoolStopsTheRestOfThePicture)
{
    auto* sink = new CHoldingSink;
    CTestDriver driver(*m_settings, *sink, static_cast<qlH26xPayloadTypes>(96));
    CVideoPacketAllocator pool(1600, static_cast<qlH26xPayloadTypes>(96), 1, 2, 1);
    const std::vector<unsigned char> unit = Nal(0x65, 100);
    const CEncoderCommon::NalUnit spans[] = {{unit.data(), unit.size()}, {unit.data(), unit.size()}, {unit.data(), unit.size()}};
    EXPECT_EQ(driver.SendNalUnitsAsRTP(pool, spans, 3, 0, false, 0, 0), QL_ERR_NO_RESOURCES);
    EXPECT_EQ(sink->held.size(), 2u);
    sink->Release();
}

TEST_F(DriverBase, SendFrameWritesOneAnnexBBuffer)
{
    ASSERT_EQ(m_settings->setSBytes(13), QL_OK);
    ASSERT_EQ(m_settings->setEBytes(2), QL_OK);
    CTestDriver driver = MakeDriver(qlNoPayload);
    const unsigned char data[] = {0, 0, 1, 0x65, 0x11};
    ASSERT_EQ(driver.SendFrame(data, sizeof(data), 42, true, 1, 5), QL_OK);
    const std::vector<CollectedPacket> buffers = m_collector->packets();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].frameType, qlNoPayload);
    std::vector<unsigned char> expected(13, 0);
    expected.insert(expected.end(), {0, 0, 1, 0x65, 0x11, 0, 0});
    EXPECT_EQ(buffers[0].bytes, expected);
    EXPECT_EQ(buffers[0].headerLength, 13u);
    EXPECT_EQ(buffers[0].timestamp, 42u);
    EXPECT_TRUE(buffers[0].keyFrame);
    EXPECT_EQ(buffers[0].temporalId, 1);
}

TEST_F(DriverBase, SendFrameIsForTheNoPayloadFormOnly)
{
    CTestDriver driver = MakeDriver(96);
    const unsigned char data[] = {0, 0, 1, 0x65};
    EXPECT_DEATH(driver.SendFrame(data, sizeof(data), 0, false, 0, 0), "m_PayloadType == qlNoPayload");
}

TEST_F(DriverBase, InitTakesTheSettingsAndReopens)
{
    m_settings->setSize(640, 360);
    m_settings->setFramerate(25);
    m_settings->setBitrate(800000);
    m_settings->setLeakyBucketSize(500);
    m_settings->setProfile(ql264High);
    CTestDriver driver = MakeDriver(96);
    ASSERT_EQ(driver.Init(), QL_OK);
    EXPECT_EQ(driver.initRecord.width, 640u);
    EXPECT_EQ(driver.initRecord.height, 360u);
    EXPECT_EQ(driver.initRecord.frameRate, 25.0);
    EXPECT_EQ(driver.initRecord.bitrate, 800000u);
    EXPECT_EQ(driver.initRecord.leakyBucketSize, 500u);
    EXPECT_EQ(driver.initRecord.profile, 2u);
    EXPECT_EQ(driver.closes, 0);
    ASSERT_EQ(driver.Init(), QL_OK);
    EXPECT_EQ(driver.closes, 1);
    EXPECT_EQ(driver.inits, 2);
}

TEST_F(DriverBase, UpdateCodecParametersAlwaysSetsParameters)
{
    CTestDriver driver = MakeDriver(96);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(driver.UpdateCodecParameters(500000, 15, 200, true, 320, 240), QL_OK);
    }
    EXPECT_EQ(driver.setParams, 2);
    EXPECT_EQ(driver.record.bitrate, 500000u);
    EXPECT_EQ(driver.record.frameRate, 15.0);
    EXPECT_EQ(driver.record.leakyBucketSize, 200u);
    EXPECT_EQ(driver.record.width, 320u);
    EXPECT_EQ(driver.record.height, 240u);
    EXPECT_TRUE(driver.dynamicFrameRate);
}

struct GenericCase {
    const char* name;
    qlVideoFormat format;
    qlStatus result;
    int y;
    int u;
    int v;
    bool inPlace;
};

void PrintTo(const GenericCase& generic, std::ostream* out)
{
    *out << generic.name;
}

class GenericEncoding : public DriverBase, public testing::WithParamInterface<GenericCase> {};

TEST_P(GenericEncoding, HandsAPlanarPictureToTheEngine)
{
    const GenericCase& c = GetParam();
    m_settings->setSize(32, 16);
    CTestDriver driver = MakeDriver(96);
    ASSERT_EQ(driver.Init(), QL_OK);
    test::CTestFrame* frame = test::MakeTestFrame(c.format, 32, 16, 0, 3000);
    EXPECT_EQ(driver.compressFrame(frame, true), c.result);
    if (c.result != QL_OK) {
        EXPECT_EQ(driver.getFrames, 0);
    } else {
        ASSERT_EQ(driver.getFrames, 1);
        EXPECT_EQ(driver.seen.y, c.y);
        EXPECT_EQ(driver.seen.u, c.u);
        EXPECT_EQ(driver.seen.v, c.v);
        EXPECT_EQ(driver.seen.time, 3000.0);
        EXPECT_EQ(driver.seen.planes[0] == frame->getPlane(0), c.inPlace);
        ASSERT_EQ(driver.rtpSends.size(), 1u);
        EXPECT_EQ(driver.rtpSends[0].bytes, driver.output);
        EXPECT_TRUE(driver.rtpSends[0].keyFrame);  // the engine reported an intra picture
        EXPECT_EQ(driver.rtpSends[0].temporalId, 3);
        EXPECT_EQ(driver.rtpSends[0].timestamp, 3000u);
    }
    frame->Release();
}

// The test sequence's first picture: luma 16 at the origin, chroma planes 128 (U) and 160 (V),
// interleaved chroma 128 and 129, packed chroma 100 and 150; gray RGB 16..18 gives luma 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenericEncoding,
    testing::Values(GenericCase{"i420_in_place", qlI420, QL_OK, 16, 128, 160, true},
                    GenericCase{"yv12_planes_exchanged", qlYV12, QL_OK, 16, 160, 128, true},
                    GenericCase{"nv12_deinterleaved", qlNV12, QL_OK, 16, 128, 129, false},
                    GenericCase{"uyvy_converted", qlUYVY, QL_OK, 16, 100, 150, false},
                    GenericCase{"yuy2_converted", qlYUY2, QL_OK, 16, 100, 150, false},
                    GenericCase{"rgb24_converted", qlRGB24, QL_OK, 30, 128, 128, false},
                    GenericCase{"rgb32_converted", qlRGB32, QL_OK, 30, 128, 128, false},
                    GenericCase{"nv21_refused", qlNV21, QL_ERR_NOT_SUPPORTED, 0, 0, 0, false},
                    GenericCase{"rgb565_refused", qlRGB565, QL_ERR_NOT_SUPPORTED, 0, 0, 0, false},
                    GenericCase{"format9_refused", static_cast<qlVideoFormat>(9), QL_ERR_NOT_SUPPORTED, 0, 0, 0, false}),
    [](const testing::TestParamInfo<GenericCase>& info) { return std::string(info.param.name); });

TEST_F(DriverBase, ShortOutputBufferIsDoubledOnce)
{
    m_settings->setSize(32, 16);
    CTestDriver driver = MakeDriver(qlNoPayload);
    ASSERT_EQ(driver.Init(), QL_OK);
    driver.shortResults = 1;
    test::CTestFrame* frame = test::MakeTestFrame(qlI420, 32, 16, 0, 0);
    EXPECT_EQ(driver.compressFrame(frame, false), QL_OK);
    ASSERT_EQ(driver.outputSizes.size(), 2u);
    EXPECT_EQ(driver.outputSizes[0], 32u * 16 * 3 / 2);
    EXPECT_EQ(driver.outputSizes[1], 2 * driver.outputSizes[0]);
    ASSERT_EQ(m_collector->count(), 1u);  // the no-payload form, behind 12 start bytes
    EXPECT_EQ(Payload(m_collector->packets()[0]), driver.output);

    driver.shortResults = 3;
    driver.getFrames = 0;
    EXPECT_EQ(driver.compressFrame(frame, false), QL_ERR_BUFFER_SHORT);
    EXPECT_EQ(driver.getFrames, 2);
    frame->Release();
}

}  // namespace
}  // namespace Quellin
