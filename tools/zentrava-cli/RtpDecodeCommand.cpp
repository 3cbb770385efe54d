// zentrava-cli rtp-decode: RFC 4571-framed RTP packets (a 16-bit big-endian length before each
// packet), read one at a time, through a synchronous decoder object; every picture it delivers
// is written as planar I420. With RECORD.264 the decoder also records the access units it decodes.
// Exits with 0 only when every picture came out whole: a lost picture or a decoding failure the
// decoder reports, a truncated input, an input that ends inside a frame or no picture at all give
// 1 and a one-line reason with the decoder's status code. The decoder takes AVC: packets of
// spatial layers above the base are dropped, and with --max-temporal-id T those of temporal
// layers above T, as a forwarding server would (LayerMarking.h).
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "LayerMarking.h"
#include "PictureFiles.h"
#include "StreamReaders.h"
#include "qlVideo.h"

namespace zentrava_cli {

namespace {

// The decoder's destination: writes each picture it is handed.
class YuvSink : public qlVideo::IVideoDelivery {
public:
    explicit YuvSink(YuvWriter* writer) : m_pWriter(writer) {}

    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override
    {
        const std::int32_t count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame* frame) override
    {
        const std::uint8_t* const planes[3] = {frame->getPlane(0), frame->getPlane(1), frame->getPlane(2)};
        const std::int32_t pitches[3] = {static_cast<std::int32_t>(frame->getPlanePitch(0)),
                                         static_cast<std::int32_t>(frame->getPlanePitch(1)),
                                         static_cast<std::int32_t>(frame->getPlanePitch(2))};
        m_pWriter->WritePicture(planes, pitches, static_cast<std::int32_t>(frame->getPlaneWidth(0)),
                                static_cast<std::int32_t>(frame->getPlaneHeight(0)));
        return qlVideo::QL_OK;
    }

private:
    ~YuvSink() override = default;

    std::atomic<std::int32_t> m_count{1};
    YuvWriter* m_pWriter;
};

std::string StatusText(qlVideo::qlStatus status)
{
    switch (status) {
    case qlVideo::QL_ERR_PICTURE_LOST:
        return "a picture was lost";
    case qlVideo::QL_ERR_DECODE:
        return "decoding failed";
    case qlVideo::QL_ERR_NO_RESOURCES:
        return "the decoder ran out of memory";
    default:
        return "the decoder answered with an error";
    }
}

int RunRtpDecode(int argc, char** argv)
{
    std::vector<std::string> names;
    long maxTemporalId = 7;
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        if (argument == "--max-temporal-id") {
            if (!arguments.Whole(argument, 0, 7, maxTemporalId)) {
                break;
            }
        } else if (!arguments.Keep(argument, names, 3)) {
            break;
        }
    }
    if (names.size() < 2) {
        arguments.Refuse("takes IN.rtp and OUT.yuv; " + std::to_string(names.size()) + " given");
    }
    if (!arguments.Reason().empty()) {
        return UsageError("rtp-decode", arguments.Reason());
    }
    std::vector<const char*> files;
    for (const std::string& name : names) {
        files.push_back(name.c_str());
    }
    FramedPacketReader input;
    if (!input.Open(files[0])) {
        std::fprintf(stderr, "zentrava-cli rtp-decode: %s\n", input.error().c_str());
        return 1;
    }
    YuvWriter output("rtp-decode");
    if (!output.Open(files[1])) {
        return 1;
    }
    qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    if (decoder == nullptr) {
        std::fprintf(stderr, "zentrava-cli rtp-decode: cannot create the decoder\n");
        return 1;
    }
    auto* sink = new YuvSink(&output);
    decoder->setDestination(sink);
    sink->Release();
    if (files.size() == 3 && decoder->startRecording(files[2]) != qlVideo::QL_OK) {
        std::fprintf(stderr, "zentrava-cli rtp-decode: cannot record to %s\n", files[2]);
        decoder->Release();
        return 1;
    }
    decoder->start();
    decoder->decompress(nullptr);  // takes the lost picture that every start reports

    std::string reason;
    auto note = [&reason](const std::string& text) {
        if (reason.empty()) {
            reason = text;
        }
    };
    unsigned count = 0;
    unsigned lost = 0;
    unsigned failed = 0;
    bool endsInsideFrame = false;
    LayerFilter filter(maxTemporalId);
    std::vector<std::vector<std::uint8_t>> passed;
    auto decode = [&](const std::vector<std::uint8_t>& packet, std::uint64_t offset) {
        const qlVideo::qlStatus status = decoder->decodePacket(packet.data(), packet.size());
        ++count;
        lost += status == qlVideo::QL_ERR_PICTURE_LOST ? 1 : 0;
        failed += status == qlVideo::QL_ERR_DECODE ? 1 : 0;
        if (status != qlVideo::QL_OK) {
            note(StatusText(status) + " (status " + std::to_string(status) + ") at packet " + std::to_string(count) +
                 ", byte " + std::to_string(offset));
        }
        // The marker bit ends each frame; without it, the frame waits for more packets.
        endsInsideFrame = packet.size() < 2 || (packet[1] & 0x80) == 0;
    };
    FramedPacketReader::Result read;
    while ((read = input.Next()) == FramedPacketReader::Result::Packet) {
        passed.clear();
        filter.Take(input.packet(), passed);
        for (const std::vector<std::uint8_t>& packet : passed) {
            decode(packet, input.packetOffset());
        }
    }
    passed.clear();
    filter.Finish(passed);
    for (const std::vector<std::uint8_t>& packet : passed) {
        decode(packet, input.packetOffset());
    }
    if (read == FramedPacketReader::Result::Truncated) {
        note("the input is truncated: the packet at byte " + std::to_string(input.packetOffset()) + " is cut short");
    } else if (read == FramedPacketReader::Result::Error) {
        note(input.error());
    }
    if (endsInsideFrame) {
        note("the input ends inside a frame: its last packet has no marker bit");
    }
    decoder->stopRecording();
    decoder->stop();
    decoder->Release();
    if (output.pictures() == 0) {
        note(count == 0 ? "no packet in the input" : "no picture decoded");
    }
    const bool written = output.Close();
    std::fprintf(stderr, "zentrava-cli rtp-decode: %u packets, %u pictures, %u calls reported a lost picture, %u a failure\n",
                 count, output.pictures(), lost, failed);
    if (filter.dropped() != 0) {
        std::fprintf(stderr, "zentrava-cli rtp-decode: %u packets of higher layers dropped\n", filter.dropped());
    }
    if (!reason.empty()) {
        std::fprintf(stderr, "zentrava-cli rtp-decode: failed: %s\n", reason.c_str());
    }
    return written && reason.empty() ? 0 : 1;
}

const CommandRegistration registration{
    "rtp-decode", "IN.rtp OUT.yuv [RECORD.264] [--max-temporal-id T]",
    "decode RFC 4571-framed RTP packets with a decoder object to planar I420", &RunRtpDecode};

}  // namespace

}  // namespace zentrava_cli
