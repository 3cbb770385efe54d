// fuzz-lib: zentrava_static
// RTP packets as the decoder receives them: the header view, the packet order and the copies
// and frames made from a packet must stay within its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlMedia/qlVideoCodecArm/src/CPacket.h"

using namespace Quellin;

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Touches every byte of a range, so the sanitizer sees a read past its end.
unsigned Sum(const unsigned char* bytes, std::size_t length)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that a read past the packet is a read past the allocation.
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char* packetBytes = bytes.empty() ? nullptr : bytes.data();
    const CPacket packet(packetBytes, bytes.size());
    const std::size_t header = packet.getHeaderLength();
    Check(header <= packet.getLength());
    Check(header == 0 || header >= 12);
    packet.isMarkerSet();
    packet.getSequenceNumber();
    packet.getTimestamp();

    // Order against the packet split at every fourth byte: no comparison says both are later.
    for (std::size_t cut = 0; cut <= size; cut += 4) {
        const CPacket other(packetBytes, cut);
        Check(!(packet > other && other > packet));
        Check(CPacket::isGreater(&packet, &other) == (other > packet));
    }

    CCompressedVideo* video = CCompressedVideo::createInstance(packetBytes, bytes.size(), 0,
                                                               static_cast<qlVideo::qlH26xPayloadTypes>(96), 0, 0);
    if (video == nullptr) {
        return 0;
    }
    Check(video->getHeaderLength() <= video->getLength());
    Check(video->getLength() == size);
    Sum(video->getBuffer(), video->getLength());

    // A whole access unit: the frame's bytes are the packet's after its header.
    auto* frame = new CCompressedFrame(video);
    Check(frame->GetDataSize() == video->getLength() - video->getHeaderLength());
    Sum(frame->GetDataPointer(), frame->GetDataSize());
    if (frame->reserveSpace(frame->GetDataSize() + 16)) {
        Sum(frame->GetDataPointer(), frame->GetDataSize());
        Check(frame->GetDataSize() + 16 <= frame->GetBufferSize());
    }
    frame->Release();
    video->Release();
    return 0;
}
