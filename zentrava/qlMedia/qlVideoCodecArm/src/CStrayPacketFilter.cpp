#include "qlMedia/qlVideoCodecArm/src/CStrayPacketFilter.h"

#include <cstdlib>

namespace Quellin {

CStrayPacketFilter::~CStrayPacketFilter()
{
    Reset();
}

void CStrayPacketFilter::Reset()
{
    delete m_pHeld;
    m_pHeld = nullptr;
    m_bStreamKnown = false;
}

CStrayPacketFilter::Position CStrayPacketFilter::PositionOf(const CPacket& packet, std::int64_t tick)
{
    return Position{packet.getTimestamp(), packet.getSequenceNumber(), tick};
}

bool CStrayPacketFilter::Continues(const Position& from, const Position& next)
{
    const auto sequenceStep = static_cast<std::int16_t>(static_cast<std::uint16_t>(next.sequence - from.sequence));
    if (std::abs(static_cast<int>(sequenceStep)) > kMaxSequenceStep) {
        return false;
    }
    const auto timestampStep = static_cast<std::int32_t>(next.timestamp - from.timestamp);
    if (timestampStep < 0) {
        return -static_cast<std::int64_t>(timestampStep) <= kMaxTimestampStep;
    }
    const std::int64_t elapsed = next.tick > from.tick ? (next.tick - from.tick) / 1000 : 0;
    return timestampStep <= kMaxTimestampStep + elapsed * kTicksPerMillisecond;
}

CStrayPacketFilter::Outcome CStrayPacketFilter::Take(CPacket* packet, std::int64_t nowTick)
{
    Outcome outcome;
    const Position position = PositionOf(*packet, nowTick);
    if (m_bStreamKnown && Continues(m_stream, position)) {
        delete m_pHeld;  // a stray: the stream went on without it
        m_pHeld = nullptr;
        outcome.passed[outcome.passedCount++] = packet;
        m_stream = position;
        return outcome;
    }
    if (m_pHeld != nullptr && Continues(m_held, position)) {
        outcome.jump = m_bStreamKnown;
        outcome.passed[outcome.passedCount++] = m_pHeld;
        outcome.passed[outcome.passedCount++] = packet;
        m_pHeld = nullptr;
        m_bStreamKnown = true;
        m_stream = position;
        return outcome;
    }
    delete m_pHeld;
    m_pHeld = packet;
    m_held = position;
    return outcome;
}

}  // namespace Quellin
