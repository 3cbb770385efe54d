// zentrava-cli demo: shows what the library reports about itself, then runs a round trip: a
// generated 640x360 clip is encoded by the library's encoder into RTP packets, and the packets are
// depacketized and decoded by its decoder. Prints the frames, the bit rate, the PSNR of the
// decoded pictures against the source and the frames per second of each side. Exits with 1 when a
// picture is missing or the quality is far off.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Command.h"
#include "RawPicture.h"
#include "h264dec/Source/dsp.h"
#include "qlMedia/fec/QlFecGf.h"
#include "qlVideo.h"

namespace zentrava_cli {

namespace {

// Measures an encoder and decoder pair without storing the source clip: MakeClipPicture depends on
// nothing but the picture index, so QualityMeter can rebuild the matching source from a decoded
// frame's timestamp. RunDemo checks the argument, prints the version and kernels, and calls
// RunRoundTrip. There PacketStore gathers copies of the packets, and after the encoder is released
// they are fed to a decoder that delivers to QualityMeter. Timestamps tie the two halves together,
// so the encoding loop and the meter must use the same kTicksPerFrame.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 360;
constexpr unsigned kFramesPerSecond = 30;
// 90000 / 30 = 3000 ticks. The encoding loop multiplies the index by this and QualityMeter divides
// by it, so it has to divide evenly for the index to come back exact.
constexpr unsigned kTicksPerFrame = 90000 / kFramesPerSecond;
constexpr unsigned kDefaultFrames = 150;
constexpr unsigned kBitrate = 1000000;
// 30 dB corresponds to a mean squared error of about 65 per sample (255 * 255 / 1000). Only the
// luma plane is held to it.
constexpr double kLowestPsnr = 30.0;  // dB; far below what the encoder reaches on the clip

// Picture `index` of the clip as I420: a scrolling diagonal gradient with a checkered band, a bright
// square crossing it and slowly drifting colours.
void MakeClipPicture(unsigned index, std::vector<unsigned char>& bytes)
{
    // A full-size luma plane followed by two quarter-size chroma planes: 640 * 360 * 3 / 2 =
    // 345600 bytes, with no padding between lines.
    bytes.resize(kWidth * kHeight * 3 / 2);
    unsigned char* luma = bytes.data();
    // The modulus keeps the 96-pixel square inside the picture: x stays below 544 and y below 264,
    // so its last column is at most 639 and its last line at most 359. At index 136 x wraps, as
    // 544 % 544 = 0.
    const unsigned squareX = (index * 4) % (kWidth - 96);
    const unsigned squareY = 60 + (index * 2) % (kHeight - 156);
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            // The gradient spans 16 to 195. In the band, the inversion below maps that to 231 down
            // to 187, so values stay within a byte before the cast.
            unsigned value = 16 + ((x + 3 * index) / 2 + y / 3) % 180;
            if (y >= 150 && y < 210 && (((x + index) / 16 + y / 16) & 1) != 0) {
                value = 235 - value / 4;
            }
            // Tested after the band so that the square covers the checkers where they overlap.
            if (x >= squareX && x < squareX + 96 && y >= squareY && y < squareY + 96) {
                value = 220;
            }
            luma[y * kWidth + x] = static_cast<unsigned char>(value);
        }
    }
    unsigned char* u = luma + kWidth * kHeight;
    unsigned char* v = u + kWidth * kHeight / 4;
    for (unsigned y = 0; y < kHeight / 2; ++y) {
        for (unsigned x = 0; x < kWidth / 2; ++x) {
            // Both chroma planes stay between 96 and 159. U varies along x and V along y, so
            // swapped planes or mixed-up axes would show as errors in the PSNR.
            u[y * kWidth / 2 + x] = static_cast<unsigned char>(96 + (x / 4 + index) % 64);
            v[y * kWidth / 2 + x] = static_cast<unsigned char>(96 + (y / 3 + 2 * index) % 64);
        }
    }
}

// Keeps a copy of every RTP packet the encoder delivers.
class PacketStore : public qlVideo::ICompressedDelivery {
public:
    // The counts are constants that never reach zero, so a caller that balances its references
    // cannot take this stack object for a finished one.
    std::int32_t AddRef() override { return 2; }
    std::int32_t Release() override { return 1; }  // lives on the stack of the command
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override
    {
        // Copies the bytes, so the stored packet does not depend on how long the delivered object
        // lives.
        packets.emplace_back(packet->getBuffer(), packet->getBuffer() + packet->getLength());
        return qlVideo::QL_OK;
    }

    std::vector<std::vector<unsigned char>> packets;
};

// Sums the squared errors of the decoded pictures against the clip pictures of their timestamps.
class QualityMeter : public qlVideo::IVideoDelivery {
public:
    std::int32_t AddRef() override { return 2; }
    std::int32_t Release() override { return 1; }  // lives on the stack of the command
    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame* frame) override
    {
        // Counted before the format check, so a picture of the wrong shape shows up in misshapen
        // and not as a missing one as well.
        ++pictures;
        if (frame->getFormat() != qlVideo::qlI420 || frame->getPlaneWidth(0) != kWidth ||
            frame->getPlaneHeight(0) != kHeight) {
            ++misshapen;
            return qlVideo::QL_OK;
        }
        // Timestamp 6000 gives picture 2. Looking the source up by timestamp rather than by
        // arrival order means a dropped picture does not shift the comparison of those after it.
        MakeClipPicture(frame->getTimestamp() / kTicksPerFrame, m_source);
        const unsigned char* source = m_source.data();
        for (unsigned plane = 0; plane < 3; ++plane) {
            const unsigned width = frame->getPlaneWidth(plane);
            const unsigned height = frame->getPlaneHeight(plane);
            for (unsigned y = 0; y < height; ++y) {
                // The decoded plane is walked by its own pitch, which may exceed the width, while
                // the rebuilt source is packed and is walked by the width.
                const unsigned char* line = frame->getPlane(plane) + y * frame->getPlanePitch(plane);
                for (unsigned x = 0; x < width; ++x) {
                    const int difference = static_cast<int>(line[x]) - static_cast<int>(source[y * width + x]);
                    squaredErrors[plane] += static_cast<double>(difference * difference);
                }
            }
            samples[plane] += static_cast<double>(width) * height;
            // Moves on to the next packed plane of the source; this relies on planes arriving in
            // the order Y, U, V that MakeClipPicture writes.
            source += static_cast<std::size_t>(width) * height;
        }
        return qlVideo::QL_OK;
    }

    double Psnr(unsigned plane) const
    {
        // Identical planes would divide by zero, so they get a fixed 99 dB. The same value results
        // when nothing was measured, which is why RunRoundTrip also compares the picture count.
        // Otherwise a mean squared error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB.
        if (squaredErrors[plane] == 0.0) {
            return 99.0;
        }
        return 10.0 * std::log10(255.0 * 255.0 * samples[plane] / squaredErrors[plane]);
    }

    unsigned pictures = 0;
    unsigned misshapen = 0;
    double squaredErrors[3] = {};
    double samples[3] = {};

private:
    std::vector<unsigned char> m_source;
};

// The vector kernels the library picks on this processor: the decoder's and the FEC's.
std::string DispatchLevel()
{
    // Indexed by the level number, so the entries must keep the order of the levels; a number
    // outside the known range prints as "?".
    static const char* const kDecoder[] = {"portable C", "x86-64 SSE2", "x86-64 SSSE3", "x86-64 AVX2"};
    const std::uint32_t level = DspBestLevel();
    using Quellin::QlGfKernel;
    const QlGfKernel fec = Quellin::QlGfBestKernel();
    const char* const fecKernels = fec == QlGfKernel::Gfni512 ? "x86-64 AVX-512 GFNI"
                                   : fec == QlGfKernel::Avx2  ? "x86-64 AVX2"
                                                              : "portable C";
    return std::string(level < kNumDspLevels ? kDecoder[level] : "?") + " (decoder), " + fecKernels + " (FEC)";
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    // The steady clock is not affected by changes to the system time, so a measured interval
    // cannot turn negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int RunRoundTrip(unsigned frames)
{
    // Declared before the encoder is created, so the store outlives the encoder that holds a
    // pointer to it. The same holds for the meter and the decoder below.
    PacketStore store;
    qlVideo::qlH26xEncoder* encoder =
        createQlEncoder(qlVideo::qlH264, static_cast<qlVideo::qlH26xPayloadTypes>(96), qlVideo::qlSync);
    if (encoder == nullptr) {
        std::fprintf(stderr, "zentrava-cli demo: no encoder\n");
        return 1;
    }
    encoder->setSize(kWidth, kHeight);
    encoder->setFramerate(kFramesPerSecond);
    encoder->setBitrate(kBitrate);
    encoder->setProfile(qlVideo::ql264High);
    encoder->setDestination(&store);
    const qlVideo::qlStatus started = encoder->start();
    if (started != qlVideo::QL_OK) {
        std::fprintf(stderr, "zentrava-cli demo: the encoder does not start (%d)\n", started);
        encoder->Release();
        return 1;
    }
    std::vector<unsigned char> picture;
    double encodeSeconds = 0;
    for (unsigned i = 0; i < frames; ++i) {
        MakeClipPicture(i, picture);
        // Starts with one reference owned by this loop, given up by Release after the call. The
        // picture is generated before the clock starts, so the fps figure covers encodeFrame
        // alone.
        auto* frame = new RawPicture(picture.data(), kWidth, kHeight, i * kTicksPerFrame);
        const auto start = std::chrono::steady_clock::now();
        encoder->encodeFrame(frame);
        encodeSeconds += SecondsSince(start);
        frame->Release();
    }
    // The encoder is stopped and released before the store is read, so the totals below are taken
    // from a finished list.
    encoder->stop();
    encoder->Release();

    std::size_t bytes = 0;
    for (const std::vector<unsigned char>& packet : store.packets) {
        bytes += packet.size();
    }
    // Playing time, not encoding time: 150 frames last 5 seconds, so 625000 bytes of packets would
    // print as 1000 kbit/s. Whole packets are counted, headers included.
    const double clipSeconds = static_cast<double>(frames) / kFramesPerSecond;
    std::printf("round trip: %ux%u, %u frames at %u fps, High profile, %u kbit/s asked\n", kWidth, kHeight, frames,
                kFramesPerSecond, kBitrate / 1000);
    std::printf("encoded: %u frames, %zu RTP packets, %.1f kbit/s, %.1f fps\n", frames, store.packets.size(),
                bytes * 8 / clipSeconds / 1000, frames / encodeSeconds);

    QualityMeter meter;
    qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    if (decoder == nullptr) {
        std::fprintf(stderr, "zentrava-cli demo: no decoder\n");
        return 1;
    }
    decoder->setDestination(&meter);
    decoder->start();
    unsigned failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<unsigned char>& packet : store.packets) {
        // Only QL_ERR_DECODE counts as a failed call; pictures that go missing for another reason
        // are caught by the count in the meter.
        failures += decoder->decodePacket(packet.data(), packet.size()) == qlVideo::QL_ERR_DECODE ? 1 : 0;
    }
    const double decodeSeconds = SecondsSince(start);
    decoder->stop();
    decoder->Release();
    std::printf("decoded: %u frames, %u failed calls, %.1f fps (depacketizing included)\n", meter.pictures, failures,
                meter.pictures / decodeSeconds);
    std::printf("PSNR against the source: Y %.2f dB, U %.2f dB, V %.2f dB\n", meter.Psnr(0), meter.Psnr(1),
                meter.Psnr(2));
    // The picture count must match exactly, so extra pictures fail as well as lost ones.
    if (meter.pictures != frames || meter.misshapen != 0 || failures != 0 || meter.Psnr(0) < kLowestPsnr) {
        std::fprintf(stderr, "zentrava-cli demo: the round trip lost pictures or quality\n");
        return 1;
    }
    return 0;
}

// Checks FRAMES before anything is printed. The whole argument must be a number: "12x" leaves the
// end pointer at x and is refused. Overflow needs no errno check, as strtoul then returns its
// largest value, which is above the limit. At 100000 frames the timestamps stay below 300000000,
// so they do not wrap 32 bits and the meter's division still finds the right picture.
int RunDemo(int argc, char** argv)
{
    unsigned frames = kDefaultFrames;
    if (argc == 2) {
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || parsed == 0 || parsed > 100000) {
            return UsageError("demo",
                              std::string("FRAMES is a whole number from 1 to 100000, not \"") + argv[1] + "\"");
        }
        frames = static_cast<unsigned>(parsed);
    } else if (argc != 1) {
        return UsageError("demo", "takes at most one argument, FRAMES");
    }
    std::printf("zentrava %s\n", LibraryVersion().c_str());
    std::printf("CPU architecture: %s\n", DispatchLevel().c_str());
    return RunRoundTrip(frames);
}

// RunDemo is reached through the pointer passed here. The object has namespace scope, so it is
// constructed during static initialization.
const CommandRegistration registration{"demo", "[FRAMES]",
                                       "show what the library reports, then encode, packetize, depacketize and "
                                       "decode a generated 640x360 clip (150 frames unless told)",
                                       &RunDemo};

}  // namespace

}  // namespace zentrava_cli
