#include "qlMedia/qlVideoCodecArm/src/Ch264FrameBuilder.h"

#include <cstring>

namespace Quellin {

namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::size_t kStartCodeLength = sizeof(kStartCode);
constexpr std::uint8_t kTypeSTAPA = 24;
constexpr std::uint8_t kTypeFUA = 28;

std::uint8_t NalType(std::uint8_t headerByte)
{
    return headerByte & 0x1F;
}

// The payload of an RTP packet, its padding left out (RFC 3550: with P set, the last byte counts
// the padding bytes, itself included); false for a packet without a valid header, with a padding
// count of 0 or one that runs into the header, or without payload.
bool Payload(const CPacket* packet, const std::uint8_t** payload, std::size_t* length)
{
    const std::size_t header = packet->getHeaderLength();
    std::size_t end = packet->getLength();
    if (header == 0 || header >= end) {
        return false;
    }
    const std::uint8_t* bytes = packet->getPacket();
    if ((bytes[0] & 0x20) != 0) {
        const std::size_t padding = bytes[end - 1];
        if (padding == 0 || padding > end - header) {
            return false;
        }
        end -= padding;
        if (end == header) {
            return false;
        }
    }
    *payload = bytes + header;
    *length = end - header;
    return true;
}

// Calls unit(bytes, size) for each non-empty NAL unit of a STAP-A payload, up to the first whose
// size runs past the payload.
template <class Unit>
void ForEachAggregatedUnit(const std::uint8_t* payload, std::size_t length, Unit unit)
{
    std::size_t position = 1;  // after the STAP-A header
    std::size_t remaining = length - 1;
    while (remaining > 2) {
        const std::size_t size = ReadBigEndian16(payload + position);
        remaining -= 2;
        position += 2;
        if (size > remaining) {
            return;
        }
        remaining -= size;
        if (size != 0) {
            unit(payload + position, size);
        }
        position += size;
    }
}

}  // namespace

std::size_t Ch264FrameBuilder::ExpandedSize(const std::vector<CPacket*>& packets)
{
    std::size_t total = 0;
    for (const CPacket* packet : packets) {
        const std::uint8_t* payload = nullptr;
        std::size_t length = 0;
        if (packet == nullptr || !Payload(packet, &payload, &length)) {
            continue;
        }
        if (NalType(payload[0]) == kTypeSTAPA) {
            ForEachAggregatedUnit(payload, length,
                                  [&total](const std::uint8_t*, std::size_t size) { total += kStartCodeLength + size; });
        } else if (NalType(payload[0]) == kTypeFUA) {
            // A start code and the rebuilt header in place of the two FU bytes.
            total += length >= 2 ? kStartCodeLength + 1 + (length - 2) : 0;
        } else {
            total += kStartCodeLength + length;
        }
    }
    return total;
}

bool Ch264FrameBuilder::BuildFrame(const std::vector<CPacket*>& packets, CCompressedFrame* frame)
{
    m_length = 0;
    m_fragmentIdle = true;
    m_seenSPS = m_seenPPS = m_seenIDR = m_seenNonIDR = false;
    m_currentSequence = m_previousSequence = 0;
    m_pWrite = m_pCommitted = m_pBegin = nullptr;
    m_capacity = 0;
    if (frame == nullptr) {
        return false;
    }

    const std::size_t needed = ExpandedSize(packets);
    if (needed == 0 || !frame->reserveSpace(needed)) {
        frame->SetDataSize(0);
        return false;
    }
    m_pBegin = m_pWrite = m_pCommitted = frame->GetDataPointer();
    m_capacity = frame->GetBufferSize() - static_cast<std::size_t>(m_pBegin - frame->GetBufferPointer());

    for (const CPacket* packet : packets) {
        if (packet == nullptr) {
            continue;
        }
        m_currentSequence = packet->getSequenceNumber();
        const std::uint8_t* payload = nullptr;
        std::size_t length = 0;
        if (Payload(packet, &payload, &length)) {
            switch (NalType(payload[0])) {
            case kTypeSTAPA: HandleSTAPA(payload, length); break;
            case kTypeFUA: HandleFUA(payload, length); break;
            default: HandleSingleNALU(payload, length); break;
            }
        }
        m_previousSequence = m_currentSequence;
    }
    RollBack();

    const bool parameterSets = m_seenSPS && m_seenPPS;
    const bool keep = m_seenIDR ? parameterSets
                                : (!m_seenSPS && !m_seenPPS) || (parameterSets && m_seenNonIDR);
    if (!keep) {
        m_length = 0;
    }
    frame->SetDataSize(m_length);
    return m_length != 0;
}

void Ch264FrameBuilder::HandleSingleNALU(const std::uint8_t* payload, std::size_t length)
{
    RollBack();
    WriteNALU(payload, length);
}

void Ch264FrameBuilder::HandleSTAPA(const std::uint8_t* payload, std::size_t length)
{
    RollBack();
    ForEachAggregatedUnit(payload, length,
                          [this](const std::uint8_t* unit, std::size_t size) { WriteNALU(unit, size); });
}

void Ch264FrameBuilder::HandleFUA(const std::uint8_t* payload, std::size_t length)
{
    if (length < 2) {
        return;
    }
    const std::uint8_t indicator = payload[0];
    const std::uint8_t header = payload[1];
    const bool start = (header & 0x80) != 0;
    const bool end = (header & 0x40) != 0;
    if (start) {
        RollBack();  // an earlier unit that never ended
        const std::uint8_t nalHeader = static_cast<std::uint8_t>((indicator & 0xE0) | (header & 0x1F));
        if (!Append(kStartCode, kStartCodeLength) || !Append(&nalHeader, 1)) {
            return;
        }
        m_fragmentIdle = false;
    } else {
        if (m_fragmentIdle) {
            return;  // a fragment without its start
        }
        if (static_cast<std::uint16_t>(m_currentSequence - m_previousSequence) >= 2) {
            m_fragmentIdle = true;  // a fragment is missing: the unit is rolled back later
            return;
        }
    }
    Append(payload + 2, length - 2);
    if (end) {
        m_fragmentIdle = true;
        MarkSeen(NalType(header));
        Commit();
    }
}

void Ch264FrameBuilder::RollBack()
{
    m_length -= static_cast<std::uint64_t>(m_pWrite - m_pCommitted);
    m_pWrite = m_pCommitted;
    m_fragmentIdle = true;
}

void Ch264FrameBuilder::WriteNALU(const std::uint8_t* unit, std::size_t length)
{
    if (length == 0 || m_length + kStartCodeLength + length > m_capacity) {
        return;
    }
    Append(kStartCode, kStartCodeLength);
    Append(unit, length);
    MarkSeen(NalType(unit[0]));
    Commit();
}

bool Ch264FrameBuilder::Append(const std::uint8_t* bytes, std::size_t length)
{
    if (length > m_capacity - m_length) {
        return false;
    }
    if (length != 0) {
        std::memcpy(m_pWrite, bytes, length);
    }
    m_pWrite += length;
    m_length += length;
    return true;
}

void Ch264FrameBuilder::Commit()
{
    m_pCommitted = m_pWrite;
}

void Ch264FrameBuilder::MarkSeen(std::uint8_t nalType)
{
    switch (nalType) {
    case 7: m_seenSPS = true; break;
    case 8: m_seenPPS = true; break;
    case 5: m_seenIDR = true; break;
    case 1: m_seenNonIDR = true; break;
    default: break;
    }
}

}  // namespace Quellin
