// The decoder object fed with packets of another RFC 6184 packetizer (GStreamer's rtph264pay):
// what it records must be the packetized stream's NAL units, byte for byte and in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "AnnexBStream.h"
#include "OutsidePrograms.h"
#include "TestDelivery.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlVideo.h"

namespace Quellin {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFrames = 10;
constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;

// The packets of an RFC 4571 file: a 16-bit big-endian length before each.
std::vector<Bytes> FramedPackets(const Bytes& file)
{
    std::vector<Bytes> packets;
    std::size_t position = 0;
    while (position + 2 <= file.size()) {
        const std::size_t length = static_cast<std::size_t>(file[position] << 8 | file[position + 1]);
        if (length > file.size() - position - 2) {
            break;
        }
        packets.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(position + 2),
                             file.begin() + static_cast<std::ptrdiff_t>(position + 2 + length));
        position += 2 + length;
    }
    return packets;
}

bool RunShell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct PayloaderCase {
    const char* name;
    const char* options;          // of rtph264pay
    std::set<int> requiredTypes;  // payload types the packets must include
};

void PrintTo(const PayloaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtpInteropTest : public testing::TestWithParam<PayloaderCase> {
protected:
    static void SetUpTestSuite()
    {
        s_dir = ::testing::TempDir() + "zentrava_rtp_interop_" + std::to_string(getpid());
        s_ready = RunShell("mkdir -p " + s_dir) &&
                  RunShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v " +
                      std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + s_dir + "/source.yuv") &&
                  // Access unit delimiters in the stream, so that the parser adds none.
                  RunShell("x264 --quiet --aud --input-res 176x144 --fps 30 --threads 1 --bframes 0 --keyint 5 "
                      "--profile baseline -o " + s_dir + "/stream.264 " + s_dir + "/source.yuv") &&
                  // A container gives the payloader the timestamps a raw stream lacks.
                  RunShell("ffmpeg -v error -y -r 30 -i " + s_dir + "/stream.264 -c copy -f mpegts " + s_dir +
                      "/stream.ts");
    }
    static void TearDownTestSuite() { RunShell("rm -rf " + s_dir); }
    void SetUp() override
    {
        for (const char* program : {"ffmpeg", "x264", "gst-launch-1.0"}) {
            KIT_REQUIRE_PROGRAM(program);
        }
    }

    static std::string s_dir;
    static bool s_ready;
};

std::string RtpInteropTest::s_dir;
bool RtpInteropTest::s_ready = false;

TEST_P(RtpInteropTest, RecordingHoldsThePacketizedNalUnits)
{
    ASSERT_TRUE(s_ready) << "ffmpeg or x264 failed to make the stream";
    const std::string packetsPath = s_dir + "/" + GetParam().name + ".rtp";
    ASSERT_TRUE(RunShell("gst-launch-1.0 -q filesrc location=" + s_dir +
                    "/stream.ts ! tsdemux ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! "
                    "rtph264pay pt=96 " + GetParam().options + " ! rtpstreampay ! filesink location=" + packetsPath))
        << "gst-launch-1.0 failed: rtph264pay and rtpstreampay come with gstreamer1.0-plugins-good";
    const std::vector<Bytes> packets = FramedPackets(ReadFile(packetsPath));
    std::set<int> types;
    for (const Bytes& packet : packets) {
        ASSERT_GT(packet.size(), 12u);
        types.insert(packet[12] & 0x1F);
    }
    for (int type : GetParam().requiredTypes) {
        EXPECT_EQ(types.count(type), 1u) << "no packet of type " << type;
    }

    auto* sink = new CTestDelivery();
    qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    ASSERT_NE(decoder, nullptr);
    decoder->setDestination(sink);
    const std::string recordingPath = s_dir + "/" + GetParam().name + ".recording.264";
    ASSERT_EQ(decoder->startRecording(recordingPath.c_str()), qlVideo::QL_OK);
    ASSERT_EQ(decoder->start(), qlVideo::QL_OK);
    for (const Bytes& packet : packets) {
        CCompressedVideo* video = CCompressedVideo::createInstance(packet.data(), packet.size(), 0,
                                                                   static_cast<qlVideo::qlH26xPayloadTypes>(96), 0, 0);
        decoder->decompress(video);
        video->Release();
    }
    decoder->stopRecording();
    decoder->stop();
    decoder->Release();

    const Bytes expected = AnnexB(NalUnits(ReadFile(s_dir + "/stream.264")));
    const Bytes recorded = ReadFile(recordingPath);
    EXPECT_EQ(NalUnits(recorded).size(), NalUnits(expected).size());
    EXPECT_TRUE(recorded == expected) << "the recording differs from the packetized stream";
    const auto pictures = sink->pictures();
    EXPECT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
    for (const auto& picture : pictures) {
        EXPECT_EQ(picture.width, kWidth);
        EXPECT_EQ(picture.height, kHeight);
    }
    sink->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Payloaders, RtpInteropTest,
    testing::Values(PayloaderCase{"AggregatedAndFragmented", "mtu=300 aggregate-mode=zero-latency", {24, 28}},
                    PayloaderCase{"SingleNalUnits", "mtu=8000 aggregate-mode=none", {1, 5, 7, 8, 9}}),
    [](const testing::TestParamInfo<PayloaderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quellin
