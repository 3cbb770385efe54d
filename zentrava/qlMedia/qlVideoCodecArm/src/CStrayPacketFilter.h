// CStrayPacketFilter: keeps one stray RTP packet from costing more than its own frame.
//
// The decoder object cuts a frame as soon as any queued packet has a later timestamp, so one
// packet far ahead of the stream would cut every later frame after its first packet. The filter
// passes a packet that continues the stream; a packet that jumps far from it is held aside:
//   - the next packet that continues the stream drops it (it was a stray);
//   - the next packet close to it confirms a real jump: both pass and the stream moves there;
//   - a packet close to neither replaces it.
// The first packet after a reset is held the same way until a second one agrees with it.
//
// "Far": a sequence number more than kMaxSequenceStep away, or a timestamp more than
// kMaxTimestampStep behind, or ahead by more than kMaxTimestampStep plus the 90 kHz ticks of
// the wall time since the packet compared with arrived (a sender that paused for a minute
// resumes without a held packet).
#pragma once

#include <cstdint>

#include "qlMedia/qlVideoCodecArm/src/CPacket.h"

namespace Quellin {

class CStrayPacketFilter {
public:
    static constexpr std::uint32_t kMaxTimestampStep = 45000;  // half a second of the 90 kHz clock
    static constexpr std::uint16_t kMaxSequenceStep = 1000;
    static constexpr std::int64_t kTicksPerMillisecond = 90;  // of the 90 kHz clock

    // What to do with the packets after one arrived.
    struct Outcome {
        CPacket* passed[2] = {nullptr, nullptr};  // to queue now, in this order; owned by the caller
        int passedCount = 0;
        bool jump = false;  // the stream moved: what is queued belongs to the old position
    };

    CStrayPacketFilter() = default;
    ~CStrayPacketFilter();
    CStrayPacketFilter(const CStrayPacketFilter&) = delete;
    CStrayPacketFilter& operator=(const CStrayPacketFilter&) = delete;

    // Takes ownership of the packet; nowTick is the library's tick (microseconds).
    Outcome Take(CPacket* packet, std::int64_t nowTick);
    // Deletes a held packet and forgets the stream.
    void Reset();

    bool isHolding() const { return m_pHeld != nullptr; }

private:
    struct Position {
        std::uint32_t timestamp = 0;
        std::uint16_t sequence = 0;
        std::int64_t tick = 0;
    };

    static Position PositionOf(const CPacket& packet, std::int64_t tick);
    static bool Continues(const Position& from, const Position& next);

    bool m_bStreamKnown = false;
    Position m_stream;  // of the last packet passed
    CPacket* m_pHeld = nullptr;
    Position m_held;
};

}  // namespace Quellin
