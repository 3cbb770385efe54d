// Layer ids of RTP packets in the files of the encode and rtp-decode commands.
//
// The library's packets carry their temporal id beside the bytes, not in them. `encode` writes a
// layered stream with each packet's ids in an RFC 8285 one-byte header extension holding the
// frame marking element of RFC 9626 (long form: S, E, I, D, B and TID bits, LID, TL0PICIDX), so
// that `rtp-decode` can drop layers as a forwarding server would.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zentrava_cli {

// The extension element's id in the files of these commands.
constexpr std::uint8_t kFrameMarkingId = 1;

struct FrameMarking {
    bool start = false;        // first packet of the frame
    bool end = false;          // last packet of the frame
    bool independent = false;  // the frame decodes without other frames
    bool discardable = false;  // no other frame refers to it
    std::uint8_t temporalId = 0;
    std::uint8_t layerId = 0;  // the spatial layer (dependency id)
    std::uint8_t tl0PictureIndex = 0;
};

// The packet (a 12-byte RTP header without contributing sources or extension, then the payload)
// with the frame marking inserted as a header extension.
std::vector<std::uint8_t> WithFrameMarking(const std::uint8_t* packet, std::size_t length, const FrameMarking& marking);

// The frame marking of a packet, when its header extension holds one.
std::optional<FrameMarking> ReadFrameMarking(const std::vector<std::uint8_t>& packet);

// Follows the units of each frame on the sending side: the spatial layer of each packet (its
// NAL unit's dependency id, or that of the subset SPS or type-20 slice before it in the frame) and
// the frame boundaries.
class LayerTracker {
public:
    // The marking of a packet the encoder produced.
    FrameMarking Mark(const std::uint8_t* packet, std::size_t headerLength, std::size_t length, std::uint32_t timestamp,
                      bool marker, bool keyFrame, int temporalId);

private:
    bool m_bStarted = false;
    std::uint32_t m_timestamp = 0;
    std::uint8_t m_layer = 0;
    std::uint8_t m_tl0PictureIndex = 0;
};

// Drops the packets above a temporal id, and those of spatial layers above 0 (the decoder takes
// AVC only), and renumbers what it passes so that only real losses leave gaps; a dropped packet
// that ended a frame moves its marker bit to the last packet passed in that frame.
class LayerFilter {
public:
    explicit LayerFilter(int maxTemporalId) : m_maxTemporalId(maxTemporalId) {}

    // Takes a packet; fills `out` with the packets to pass now (0 to 2), in order.
    void Take(std::vector<std::uint8_t> packet, std::vector<std::vector<std::uint8_t>>& out);
    // The packet still held at the end of the input.
    void Finish(std::vector<std::vector<std::uint8_t>>& out);

    unsigned dropped() const { return m_dropped; }

private:
    bool Keep(const std::vector<std::uint8_t>& packet);

    int m_maxTemporalId;
    unsigned m_dropped = 0;
    std::uint16_t m_shift = 0;  // sequence numbers dropped so far
    bool m_bPending = false;
    std::vector<std::uint8_t> m_pending;
    int m_prefixTemporalId = -1;  // of a prefix unit: it labels the slice after it
};

}  // namespace zentrava_cli
