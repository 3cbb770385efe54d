#include "LayerMarking.h"

namespace zentrava_cli {

namespace {

constexpr std::size_t kRtpHeaderLength = 12;
constexpr std::uint16_t kOneByteProfile = 0xBEDE;
constexpr std::uint8_t kLongFormLength = 2;  // three bytes of data
constexpr int kPrefix = 14;
constexpr int kSubsetSps = 15;
constexpr int kSliceExtension = 20;
constexpr int kFragmentationUnit = 28;

bool IsLayerUnit(int type)
{
    return type == kPrefix || type == kSubsetSps || type == kSliceExtension;
}

// The first ue(v) of the RBSP that starts at bit `position` of the bytes; -1 when it runs out.
int ReadUe(const std::uint8_t* bytes, std::size_t size, std::size_t position)
{
    auto bit = [&](std::size_t at) { return at / 8 < size ? (bytes[at / 8] >> (7 - at % 8)) & 1 : -1; };
    int zeros = 0;
    int b = 0;
    while ((b = bit(position++)) == 0) {
        if (++zeros > 16) {
            return -1;
        }
    }
    if (b < 0) {
        return -1;
    }
    int value = 1;
    for (int i = 0; i < zeros; ++i) {
        const int next = bit(position++);
        if (next < 0) {
            return -1;
        }
        value = value << 1 | next;
    }
    return value - 1;
}

}  // namespace

std::vector<std::uint8_t> WithFrameMarking(const std::uint8_t* packet, std::size_t length, const FrameMarking& marking)
{
    std::vector<std::uint8_t> out(packet, packet + (length < kRtpHeaderLength ? length : kRtpHeaderLength));
    if (length < kRtpHeaderLength) {
        return out;
    }
    out[0] |= 0x10;  // X: a header extension follows
    out.insert(out.end(), {static_cast<std::uint8_t>(kOneByteProfile >> 8), static_cast<std::uint8_t>(kOneByteProfile & 0xFF),
                           0, 1,  // one 32-bit word
                           static_cast<std::uint8_t>(kFrameMarkingId << 4 | kLongFormLength),
                           static_cast<std::uint8_t>((marking.start ? 0x80 : 0) | (marking.end ? 0x40 : 0) |
                                                     (marking.independent ? 0x20 : 0) |
                                                     (marking.discardable ? 0x10 : 0) | (marking.temporalId & 7)),
                           marking.layerId, marking.tl0PictureIndex});
    out.insert(out.end(), packet + kRtpHeaderLength, packet + length);
    return out;
}

std::optional<FrameMarking> ReadFrameMarking(const std::vector<std::uint8_t>& packet)
{
    if (packet.size() < kRtpHeaderLength || (packet[0] & 0x10) == 0) {
        return std::nullopt;
    }
    const std::size_t start = kRtpHeaderLength + 4 * static_cast<std::size_t>(packet[0] & 0x0F);
    if (start + 4 > packet.size() || (packet[start] << 8 | packet[start + 1]) != kOneByteProfile) {
        return std::nullopt;
    }
    const std::size_t end = start + 4 + 4 * static_cast<std::size_t>(packet[start + 2] << 8 | packet[start + 3]);
    if (end > packet.size()) {
        return std::nullopt;
    }
    for (std::size_t i = start + 4; i < end;) {
        const int id = packet[i] >> 4;
        if (id == 0) {
            ++i;  // padding
            continue;
        }
        if (id == 15) {
            break;
        }
        const std::size_t size = static_cast<std::size_t>(packet[i] & 0x0F) + 1;
        if (i + 1 + size > end) {
            break;
        }
        if (id == kFrameMarkingId && size >= 1) {
            const std::uint8_t flags = packet[i + 1];
            FrameMarking marking;
            marking.start = (flags & 0x80) != 0;
            marking.end = (flags & 0x40) != 0;
            marking.independent = (flags & 0x20) != 0;
            marking.discardable = (flags & 0x10) != 0;
            if (size >= 3) {  // the long form: the ids
                marking.temporalId = flags & 7;
                marking.layerId = packet[i + 2];
                marking.tl0PictureIndex = packet[i + 3];
            }
            return marking;
        }
        i += 1 + size;
    }
    return std::nullopt;
}

FrameMarking LayerTracker::Mark(const std::uint8_t* packet, std::size_t headerLength, std::size_t length,
                                std::uint32_t timestamp, bool marker, bool keyFrame, int temporalId)
{
    FrameMarking marking;
    marking.start = !m_bStarted || timestamp != m_timestamp;
    if (marking.start) {
        if (m_bStarted && temporalId == 0) {
            ++m_tl0PictureIndex;
        }
        m_layer = 0;
    }
    m_bStarted = true;
    m_timestamp = timestamp;
    if (headerLength < length) {
        const std::uint8_t* nal = packet + headerLength;
        const std::size_t size = length - headerLength;
        const int type = nal[0] & 0x1F;
        if ((type == kPrefix || type == kSliceExtension) && size >= 4) {
            m_layer = static_cast<std::uint8_t>((nal[2] >> 4) & 7);
        } else if (type == kSubsetSps) {
            const int id = ReadUe(nal, size, 32);  // after the header, profile, flags and level
            m_layer = static_cast<std::uint8_t>(id > 0 && id < 8 ? id : m_layer);
        }
        marking.discardable = (nal[0] & 0x60) == 0;
    }
    marking.end = marker;
    marking.independent = keyFrame;
    marking.temporalId = static_cast<std::uint8_t>(temporalId & 7);
    marking.layerId = m_layer;
    marking.tl0PictureIndex = m_tl0PictureIndex;
    return marking;
}

bool LayerFilter::Keep(const std::vector<std::uint8_t>& packet)
{
    const std::optional<FrameMarking> marking = ReadFrameMarking(packet);
    if (marking && (marking->temporalId > m_maxTemporalId || marking->layerId != 0)) {
        return false;
    }
    std::size_t header = kRtpHeaderLength;
    if (packet.size() >= kRtpHeaderLength) {
        header += 4 * static_cast<std::size_t>(packet[0] & 0x0F);
        if ((packet[0] & 0x10) != 0 && header + 4 <= packet.size()) {
            header += 4 + 4 * static_cast<std::size_t>(packet[header + 2] << 8 | packet[header + 3]);
        }
    }
    if (header >= packet.size()) {
        return true;  // nothing to judge by: the decoder sees it
    }
    const std::uint8_t* nal = packet.data() + header;
    const std::size_t size = packet.size() - header;
    int type = nal[0] & 0x1F;
    if (type == kFragmentationUnit && size >= 2) {
        type = nal[1] & 0x1F;
    }
    // Without a marking the units say it: a prefix unit labels the slice behind it.
    int temporalId = marking ? marking->temporalId : 0;
    if (!marking) {
        if ((type == kPrefix || type == kSliceExtension) && size >= 4) {
            temporalId = nal[3] >> 5;
        } else if (m_prefixTemporalId >= 0) {
            temporalId = m_prefixTemporalId;
        }
        m_prefixTemporalId = type == kPrefix && size >= 4 ? nal[3] >> 5 : -1;
    }
    return !IsLayerUnit(type) && temporalId <= m_maxTemporalId;
}

void LayerFilter::Take(std::vector<std::uint8_t> packet, std::vector<std::vector<std::uint8_t>>& out)
{
    if (packet.size() < kRtpHeaderLength) {
        out.push_back(std::move(packet));  // the decoder judges what is no RTP packet
        return;
    }
    const std::uint32_t timestamp = static_cast<std::uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
    if (!Keep(packet)) {
        ++m_dropped;
        ++m_shift;
        const bool marker = (packet[1] & 0x80) != 0;
        if (marker && m_bPending) {
            const std::uint32_t pendingTimestamp = static_cast<std::uint32_t>(m_pending[4]) << 24 | m_pending[5] << 16 |
                                                   m_pending[6] << 8 | m_pending[7];
            if (pendingTimestamp == timestamp) {
                m_pending[1] |= 0x80;
            }
        }
        return;
    }
    const auto sequence = static_cast<std::uint16_t>((packet[2] << 8 | packet[3]) - m_shift);
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
    if (m_bPending) {
        out.push_back(std::move(m_pending));
    }
    m_pending = std::move(packet);
    m_bPending = true;
}

void LayerFilter::Finish(std::vector<std::vector<std::uint8_t>>& out)
{
    if (m_bPending) {
        out.push_back(std::move(m_pending));
        m_bPending = false;
    }
}

}  // namespace zentrava_cli
