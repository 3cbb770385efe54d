// zentrava-cli rtp-decode: RFC 4571-framed RTP packets (a 16-bit big-endian length before each
// packet) through a synchronous decoder object; every picture it delivers is written as planar
// I420. With RECORD.264 the decoder also records the access units it decodes.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Command.h"
#include "PictureFiles.h"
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

int RunRtpDecode(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        return UsageError("rtp-decode");
    }
    std::vector<std::uint8_t> packets;
    if (!ReadWholeFile(argv[1], &packets)) {
        return 1;
    }
    YuvWriter output;
    if (!output.Open(argv[2])) {
        return 1;
    }
    qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    if (decoder == nullptr) {
        std::fprintf(stderr, "rtp-decode: cannot create the decoder\n");
        return 1;
    }
    auto* sink = new YuvSink(&output);
    decoder->setDestination(sink);
    sink->Release();
    if (argc == 4 && decoder->startRecording(argv[3]) != qlVideo::QL_OK) {
        std::fprintf(stderr, "rtp-decode: cannot record to %s\n", argv[3]);
        decoder->Release();
        return 1;
    }
    decoder->start();

    unsigned count = 0;
    unsigned lost = 0;
    unsigned failed = 0;
    std::size_t position = 0;
    while (position + 2 <= packets.size()) {
        const std::size_t length = static_cast<std::size_t>(packets[position] << 8 | packets[position + 1]);
        if (length > packets.size() - position - 2) {
            std::fprintf(stderr, "rtp-decode: truncated packet at byte %zu\n", position);
            break;
        }
        const qlVideo::qlStatus status = decoder->decodePacket(packets.data() + position + 2, length);
        lost += status == qlVideo::QL_ERR_PICTURE_LOST ? 1 : 0;
        failed += status == qlVideo::QL_ERR_DECODE ? 1 : 0;
        ++count;
        position += 2 + length;
    }
    decoder->stopRecording();
    decoder->stop();
    decoder->Release();
    std::fprintf(stderr, "rtp-decode: %u packets, %u pictures, %u calls reported a lost picture, %u a failure\n",
                 count, output.pictures(), lost, failed);
    if (!output.Close()) {
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

const CommandRegistration registration{
    "rtp-decode", "IN.rtp OUT.yuv [RECORD.264]",
    "decode RFC 4571-framed RTP packets with a decoder object to planar I420", &RunRtpDecode};

}  // namespace

}  // namespace zentrava_cli
