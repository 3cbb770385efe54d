// An intra-refresh stream of x264 (no IDR after the first picture; each recovery
// point repeats SPS and PPS) packetized by GStreamer's rtph264pay with
// config-interval=-1, small packets (FU-A) and aggregation (STAP-A), through
// `zentrava-cli rtp-decode`: every picture comes out with ffmpeg's MD5 of the
// stream x264 wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "h264dec/Corpus.h"

namespace {

using namespace h264test;
namespace fs = std::filesystem;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrames = 40;

// What the RFC 4571-framed packets of a file carry, per RTP timestamp.
struct PacketSummary {
    bool consecutive = true;                 // sequence numbers without a gap
    bool fragmented = false;                 // an FU-A
    bool aggregated = false;                 // a STAP-A
    std::set<uint32_t> recoveryTimestamps;   // SPS and PPS with slices of a non-IDR picture
};

PacketSummary Summarize(const std::vector<uint8_t>& file)
{
    struct Frame {
        bool sps = false, pps = false, nonIdr = false;
    };
    std::vector<std::pair<uint32_t, Frame>> frames;
    PacketSummary summary;
    int32_t previous = -1;
    size_t at = 0;
    while (at + 2 <= file.size()) {
        const size_t length = size_t{file[at]} << 8 | file[at + 1];
        const uint8_t* packet = file.data() + at + 2;
        at += 2 + length;
        if (at > file.size() || length < 14 || (packet[0] & 0x30) != 0) {
            continue;  // contributing sources and extensions are not expected here
        }
        const uint16_t sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
        summary.consecutive &= previous < 0 || sequence == static_cast<uint16_t>(previous + 1);
        previous = sequence;
        const uint32_t timestamp = uint32_t{packet[4]} << 24 | uint32_t{packet[5]} << 16 | packet[6] << 8 | packet[7];
        if (frames.empty() || frames.back().first != timestamp) {
            frames.push_back({timestamp, Frame{}});
        }
        Frame& frame = frames.back().second;
        auto note = [&frame](uint8_t type) {
            frame.sps |= type == 7;
            frame.pps |= type == 8;
            frame.nonIdr |= type == 1;
        };
        const uint8_t* payload = packet + 12;
        const size_t size = length - 12;
        const uint8_t type = payload[0] & 0x1F;
        if (type == 28) {
            summary.fragmented = true;
            note(payload[1] & 0x1F);
        } else if (type == 24) {
            summary.aggregated = true;
            for (size_t i = 1; i + 2 < size;) {
                const size_t unit = size_t{payload[i]} << 8 | payload[i + 1];
                note(payload[i + 2] & 0x1F);
                i += 2 + unit;
            }
        } else {
            note(type);
        }
    }
    for (const auto& [timestamp, frame] : frames) {
        if (frame.sps && frame.pps && frame.nonIdr) {
            summary.recoveryTimestamps.insert(timestamp);
        }
    }
    return summary;
}

// The MD5 of every I420 picture of a file of them.
std::string PictureMd5s(const fs::path& file)
{
    const size_t size = kWidth * kHeight * 3 / 2;
    return RunCommand("split -b " + std::to_string(size) + " --filter=md5sum < " + Quote(file) + " | cut -d' ' -f1");
}

bool Succeeds(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

TEST(RtpDecodeIntraRefreshTest, EveryPictureOfAGStreamerPacketizedStreamIsBitExact)
{
    REQUIRE_PROGRAMS("ffmpeg", "x264", "gst-launch-1.0");
    const ScratchDir scratch("rtp-decode-intra-refresh-test");
    const fs::path& dir = scratch.path();
    const fs::path stream = dir / "stream.264";
    const fs::path container = dir / "stream.ts";
    const fs::path packets = dir / "stream.rtp";
    const fs::path decoded = dir / "decoded.yuv";
    std::ostringstream source;
    source << "ffmpeg -v error -f lavfi -i testsrc2=size=" << kWidth << "x" << kHeight
           << ":rate=30 -vf scroll=h=0.013:v=-0.007 -frames:v " << kFrames << " -pix_fmt yuv420p -f yuv4mpegpipe - | "
           << "x264 --quiet --threads 1 --bframes 0 --intra-refresh --keyint 10 --demuxer y4m -o " << Quote(stream)
           << " - 2>/dev/null";
    ASSERT_TRUE(Succeeds(source.str()));
    // Time stamps for the packetizer: the stream in an MPEG-TS container as it is.
    ASSERT_TRUE(Succeeds("ffmpeg -v error -y -r 30 -i " + Quote(stream) + " -c copy -f mpegts " + Quote(container)));
    ASSERT_TRUE(Succeeds("gst-launch-1.0 -q filesrc location=" + Quote(container) +
                    " ! tsdemux ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au"
                    " ! rtph264pay pt=96 mtu=400 config-interval=-1 aggregate-mode=zero-latency"
                    " ! rtpstreampay ! filesink location=" +
                    Quote(packets)));
    const PacketSummary summary = Summarize(ReadBytes(packets));
    EXPECT_TRUE(summary.consecutive) << "the packetizer lost packets";
    EXPECT_TRUE(summary.fragmented);
    EXPECT_TRUE(summary.aggregated);
    EXPECT_GE(summary.recoveryTimestamps.size(), 3u) << "recovery points with parameter sets";

    const fs::path cli = fs::path(KIT_BINARY_DIR) / "bin" / "zentrava-cli";
    Succeeds(Quote(cli) + " rtp-decode " + Quote(packets) + " " + Quote(decoded) + " 2>/dev/null");
    const std::string expected = FfmpegFrameMd5(stream);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), kFrames);
    EXPECT_EQ(PictureMd5s(decoded), expected);
}

}  // namespace
