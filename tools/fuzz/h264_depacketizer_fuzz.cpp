// fuzz-lib: zentrava_static
// RTP packets of an H.264 stream as the decoder receives them. The input is a sequence of
// packets, each after a 16-bit big-endian length (as in RFC 4571; the last one takes what is
// left). They are rebuilt into one access unit by the depacketizer, and fed one by one to a
// synchronous decoder object, which orders them, cuts frames and decodes them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"
#include "qlMedia/qlVideoCodecArm/src/Ch264FrameBuilder.h"
#include "qlVideo.h"

using namespace Quellin;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

std::vector<std::vector<std::uint8_t>> SplitPackets(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> packets;
    std::size_t position = 0;
    while (position < size) {
        std::size_t length = size - position;
        if (length >= 2) {
            length = std::min<std::size_t>(static_cast<std::size_t>(data[position] << 8 | data[position + 1]),
                                           size - position - 2);
            position += 2;
        } else {
            length = size - position;
        }
        packets.emplace_back(data + position, data + position + length);
        position += length;
    }
    return packets;
}

void BuildOneFrame(const std::vector<std::vector<std::uint8_t>>& packets)
{
    std::vector<std::unique_ptr<CPacket>> views;
    std::vector<CPacket*> list;
    for (const auto& packet : packets) {
        views.push_back(std::make_unique<CPacket>(packet.empty() ? nullptr : packet.data(), packet.size()));
        list.push_back(views.back().get());
    }
    auto* frame = new CCompressedFrame();
    Ch264FrameBuilder builder;
    const bool built = builder.BuildFrame(list, frame);
    Check(built == (frame->GetDataSize() != 0));
    Check(frame->GetDataSize() <= Ch264FrameBuilder::ExpandedSize(list));
    Check(frame->GetDataSize() <= frame->GetBufferSize());
    frame->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each packet in an allocation of its own size, so that reading past it is caught.
    const auto packets = SplitPackets(data, size);
    BuildOneFrame(packets);

    // One decoder for all inputs; stop and start put it back in its first state.
    static qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    Check(decoder != nullptr);
    decoder->stop();
    decoder->start();
    for (const auto& packet : packets) {
        const qlVideo::qlStatus status = decoder->decodePacket(packet.empty() ? nullptr : packet.data(), packet.size());
        Check(status == qlVideo::QL_OK || status == qlVideo::QL_ERR_PICTURE_LOST || status == qlVideo::QL_ERR_DECODE ||
              status == qlVideo::QL_ERR_BUFFER_SHORT);
    }
    return 0;
}
