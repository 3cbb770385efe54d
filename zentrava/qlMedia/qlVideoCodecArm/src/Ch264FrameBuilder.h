// Ch264FrameBuilder: turns the ordered RTP packets of one timestamp into one H.264 access unit in
// the Annex B byte-stream format, each NAL unit after a four-byte start code 00 00 00 01.
//
// It reads the H.264 RTP payload format (RFC 6184) in non-interleaved mode: single NAL unit
// packets, STAP-A (24) and FU-A (28); every other type is passed on as one NAL unit. What it cannot
// complete it drops: an FU-A with a missing fragment, and a frame whose parameter sets and slices
// do not come together. An IDR slice is kept only with an SPS and a PPS in the same frame; parameter
// sets are kept with an IDR slice or with non-IDR slices (the recovery point of an intra-refresh
// stream, as senders that repeat parameter sets send it), both SPS and PPS; any other frame with
// parameter sets is dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"
#include "qlMedia/qlVideoCodecArm/src/CPacket.h"

namespace Quellin {

class Ch264FrameBuilder {
public:
    Ch264FrameBuilder() = default;
    virtual ~Ch264FrameBuilder() = default;
    Ch264FrameBuilder(const Ch264FrameBuilder&) = delete;
    Ch264FrameBuilder& operator=(const Ch264FrameBuilder&) = delete;

    // Writes the access unit of packets into frame; true when it holds at least one byte. The
    // output never passes the space reserved for it; when none can be reserved it stays empty.
    bool BuildFrame(const std::vector<CPacket*>& packets, CCompressedFrame* frame);

    // Bytes the access unit of packets can take at most.
    static std::size_t ExpandedSize(const std::vector<CPacket*>& packets);

private:
    void HandleSingleNALU(const std::uint8_t* payload, std::size_t length);
    void HandleSTAPA(const std::uint8_t* payload, std::size_t length);
    void HandleFUA(const std::uint8_t* payload, std::size_t length);

    // Drops the bytes of an unfinished NAL unit; the fragment it belonged to is over.
    void RollBack();
    void WriteNALU(const std::uint8_t* unit, std::size_t length);
    // Appends bytes within the reserved space; false, writing nothing, past it.
    bool Append(const std::uint8_t* bytes, std::size_t length);
    void Commit();
    void MarkSeen(std::uint8_t nalType);

    std::uint64_t m_length = 0;
    bool m_fragmentIdle = true;
    bool m_seenSPS = false;
    bool m_seenPPS = false;
    bool m_seenIDR = false;
    bool m_seenNonIDR = false;  // a slice of a non-IDR picture (type 1)
    std::uint16_t m_currentSequence = 0;
    std::uint16_t m_previousSequence = 0;
    std::uint8_t* m_pWrite = nullptr;
    std::uint8_t* m_pCommitted = nullptr;
    std::uint8_t* m_pBegin = nullptr;
    std::size_t m_capacity = 0;
};

}  // namespace Quellin
