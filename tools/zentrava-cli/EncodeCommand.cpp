// zentrava-cli encode: raw I420 pictures through the library's encoder into RTP packets, each
// written with the two-byte big-endian length in front that RFC 4571 frames RTP with on a stream.
// With --temporal-layers or --spatial-layers the scalable encoder codes the layers, and each
// packet carries its layer ids in a frame marking header extension (LayerMarking.h).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Command.h"
#include "LayerMarking.h"
#include "RawPicture.h"
#include "qlVideo.h"

namespace zentrava_cli {

namespace {

// Turns a file of raw pictures into a file of length-prefixed packets. RunEncode validates the
// command line, opens both files, picks the plain or the scalable encoder and feeds it one picture
// at a time. Packets come back through FramedWriter, which marks them if the stream is layered and
// writes them to the output. A write error travels the other way through the writer's failed flag,
// which the reading loop polls. The encoder has to be released before the output file is closed.
constexpr unsigned kFramesPerSecond = 30;
constexpr unsigned kRtpClockRate = 90000;
constexpr qlVideo::qlH26xPayloadTypes kPayloadType = static_cast<qlVideo::qlH26xPayloadTypes>(96);
constexpr unsigned kTopLayerBitrate = 500000;  // of a scalable stream, bits per second

// Writes each packet behind its RFC 4571 length; with `marking`, with its layer ids.
class FramedWriter : public qlVideo::ICompressedDelivery {
public:
    // The file is borrowed: RunEncode opens and closes it.
    FramedWriter(std::FILE* file, bool marking) : m_file(file), m_bMarking(marking) {}

    // A real count that starts at one, but reaching zero deletes nothing.
    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override { return --m_count; }  // lives on the stack of the command
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override
    {
        const unsigned char* bytes = packet->getBuffer();
        std::size_t length = packet->getLength();
        // The marker bit is read from the second byte, so a packet shorter than two bytes is
        // passed on unmarked.
        if (m_bMarking && length >= 2) {
            const FrameMarking marking =
                m_tracker.Mark(bytes, packet->getHeaderLength(), length, packet->getTimestamp(), (bytes[1] & 0x80) != 0,
                               packet->isKeyFrame(), packet->getTemporalID());
            // The marked copy lives in a member, so the pointer taken from it stays valid until
            // the write below. The length is replaced too, since the prefix must cover the added
            // extension.
            m_marked = WithFrameMarking(bytes, length, marking);
            bytes = m_marked.data();
            length = m_marked.size();
        }
        // High byte first: a packet of 1200 bytes gets 0x04 0xB0. The casts would cut a length
        // above 65535, so the next condition refuses such a packet before anything is written.
        const unsigned char prefix[2] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        if (length > 0xFFFF || std::fwrite(prefix, 1, 2, m_file) != 2 ||
            std::fwrite(bytes, 1, length, m_file) != length) {
            // Never cleared again, so one failed packet fails the whole run even if later ones are
            // written.
            m_failed = true;
            return qlVideo::QL_ERR_FAILED;
        }
        ++m_packets;
        return qlVideo::QL_OK;
    }

    unsigned packets() const { return m_packets; }
    bool failed() const { return m_failed; }

private:
    std::atomic<std::int32_t> m_count{1};
    std::FILE* m_file;
    bool m_bMarking;
    LayerTracker m_tracker;
    std::vector<std::uint8_t> m_marked;
    unsigned m_packets = 0;
    bool m_failed = false;
};

// The spatial layers of a scalable encoder of width x height: each layer half the size of the
// one above, with a bit rate by its share of the top layer's area.
std::vector<qlVideo::qlSpatialLayer> SpatialLayers(unsigned width, unsigned height, unsigned count)
{
    // Index 0 is the smallest layer. For 640x360 and three layers the shifts are 2, 1 and 0,
    // giving 160x90, 320x180 and 640x360.
    std::vector<qlVideo::qlSpatialLayer> layers(count);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned shift = count - 1 - i;
        layers[i].width = width >> shift;
        layers[i].height = height >> shift;
        layers[i].cabac = 0;
        // Halving both sides quarters the area, hence two bits of shift per step. With three
        // layers the rates are 500000, 125000 and 31250 from the top down, and the last is raised
        // to the floor of 64000.
        layers[i].bitrate = std::max(64000u, kTopLayerBitrate >> (2 * shift));
        // 51 is the top of the H.264 quantizer range for 8-bit video, so this sets no tighter
        // limit.
        layers[i].maxQp = 51;
    }
    return layers;
}

// Accepts even numbers from 2 to 8192 and leaves value untouched on failure. Even sizes are needed
// because I420 chroma has half the width and height.
bool ParseDimension(const char* text, unsigned& value)
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed == 0 || parsed > 8192 || parsed % 2 != 0) {
        return false;
    }
    value = static_cast<unsigned>(parsed);
    return true;
}

int RunEncode(int argc, char** argv)
{
    unsigned width = 0;
    unsigned height = 0;
    long temporalCount = 1;
    long spatialCount = 1;
    std::vector<std::string> files;  // IN.yuv WIDTH HEIGHT OUT.rtp
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        if (argument == "--temporal-layers" || argument == "--spatial-layers") {
            const bool temporal = argument == "--temporal-layers";
            // Allows up to 4 temporal or 3 spatial layers, and stores the number in the variable
            // of the option at hand.
            if (!arguments.Whole(argument, 1, temporal ? 4 : 3, temporal ? temporalCount : spatialCount)) {
                break;
            }
        } else if (!arguments.Keep(argument, files, 4)) {
            break;
        }
    }
    // The order of these tests matters: the file list must be complete before it is indexed, and
    // ParseDimension fills in width and height that the spatial test then shifts. Three layers of
    // 360 lines end at 90, which passes; two layers of 354 lines end at 177, which is odd and is
    // refused.
    if (files.size() < 4) {
        arguments.Refuse("takes IN.yuv WIDTH HEIGHT OUT.rtp; " + std::to_string(files.size()) + " given");
    } else if (!ParseDimension(files[1].c_str(), width) || !ParseDimension(files[2].c_str(), height)) {
        arguments.Refuse("width and height must be even numbers from 2 to 8192");
    } else if (spatialCount > 1 &&
               ((width >> (spatialCount - 1)) % 2 != 0 || (height >> (spatialCount - 1)) % 2 != 0)) {
        arguments.Refuse(std::to_string(spatialCount) + " spatial layers need a size that halves to even numbers");
    }
    if (!arguments.Reason().empty()) {
        return UsageError("encode", arguments.Reason());
    }
    const auto temporalLayers = static_cast<unsigned>(temporalCount);
    const auto spatialLayers = static_cast<unsigned>(spatialCount);
    std::FILE* input = std::fopen(files[0].c_str(), "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "zentrava-cli encode: cannot read %s: %s\n", files[0].c_str(), std::strerror(errno));
        return 1;
    }
    // Opening for writing empties an existing file, so this waits until the arguments are accepted
    // and the input is open.
    std::FILE* output = std::fopen(files[3].c_str(), "wb");
    if (output == nullptr) {
        std::fprintf(stderr, "zentrava-cli encode: cannot write %s: %s\n", files[3].c_str(), std::strerror(errno));
        std::fclose(input);
        return 1;
    }

    // A single layer in both directions uses the plain encoder, and its packets are written
    // without the marking.
    const bool layered = temporalLayers > 1 || spatialLayers > 1;
    FramedWriter writer(output, layered);
    // Owns the array that layers.spatialLayers points to, so it must stay alive and unresized
    // while that structure is in use.
    std::vector<qlVideo::qlSpatialLayer> spatial = SpatialLayers(width, height, spatialLayers);
    qlVideo::qlSvcLayers layers{};
    layers.numSpatialLayers = spatialLayers;
    layers.spatialLayers = spatial.data();
    layers.numTemporalLayers = temporalLayers;
    qlVideo::qlH26xEncoder* encoder = layered ? createQlSvcEncoder(&layers, kPayloadType, qlVideo::qlSync)
                                              : createQlEncoder(qlVideo::qlH264, kPayloadType, qlVideo::qlSync);
    // Assumes failure; one branch below sets it to 0, so the error paths can simply fall through
    // to the cleanup.
    int result = 1;
    if (encoder == nullptr) {
        std::fprintf(stderr, "zentrava-cli encode: no encoder\n");
    } else {
        encoder->setSize(width, height);
        encoder->setFramerate(kFramesPerSecond);
        if (layered) {
            encoder->setBitrate(kTopLayerBitrate);
        }
        // RTP asks for a randomly chosen source identifier, so that two streams are unlikely to
        // share one.
        encoder->setSynchronizationSource(std::random_device{}());
        encoder->setDestination(&writer);
        const qlVideo::qlStatus started = encoder->start();
        if (started != qlVideo::QL_OK) {
            std::fprintf(stderr, "zentrava-cli encode: the encoder does not start (%d)\n", started);
        } else {
            const std::size_t pictureSize = static_cast<std::size_t>(width) * height * 3 / 2;
            std::vector<unsigned char> bytes(pictureSize);
            unsigned pictures = 0;
            std::size_t got = 0;
            // The read comes first, so got keeps the size of the last, possibly short, read for
            // the checks below. A write failure during one picture ends the loop at the next test.
            while ((got = std::fread(bytes.data(), 1, pictureSize, input)) == pictureSize && !writer.failed()) {
                // Timestamps advance by 90000 / 30 = 3000 per picture. The loop's own reference is
                // given up right after encodeFrame.
                auto* picture = new RawPicture(bytes.data(), width, height, pictures * (kRtpClockRate / kFramesPerSecond));
                encoder->encodeFrame(picture);
                picture->Release();
                ++pictures;
            }
            // Leftover bytes bring a warning but no failure. If not one whole picture was read,
            // the message further down covers it instead.
            if (got != 0 && got != pictureSize && pictures != 0) {
                std::fprintf(stderr, "zentrava-cli encode: %zu bytes at the end are no whole picture\n", got);
            }
            // Tested before the picture count, so that a read error on the first picture is not
            // reported as a file that is too small.
            if (writer.failed() || std::ferror(input)) {
                std::fprintf(stderr, "zentrava-cli encode: %s failed\n", writer.failed() ? "writing" : "reading");
            } else if (pictures == 0) {
                std::fprintf(stderr, "zentrava-cli encode: %s holds no whole picture of %ux%u (%zu bytes)\n",
                             files[0].c_str(), width, height, pictureSize);
            } else {
                std::printf("encoded %u pictures into %u packets", pictures, writer.packets());
                if (layered) {
                    std::printf(" (%u temporal, %u spatial layers)", temporalLayers, spatialLayers);
                }
                std::printf("\n");
                result = 0;
            }
        }
        // Comes before the output is closed, so the encoder is gone by the time the writer's file
        // is no longer valid.
        encoder->Release();
    }
    std::fclose(input);
    // Buffered bytes may reach the disk only now, so a full disk can first show here and must
    // still turn the result into a failure.
    if (std::fclose(output) != 0) {
        result = 1;
    }
    return result;
}

const CommandRegistration registration{"encode", "IN.yuv WIDTH HEIGHT OUT.rtp [--temporal-layers N] [--spatial-layers M]",
                                       "encode raw I420 into RTP packets framed as in RFC 4571", &RunEncode};

}  // namespace

}  // namespace zentrava_cli
