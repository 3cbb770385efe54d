// Helpers of the FEC tests: media packets with layer ids, and a destination that keeps copies of
// what it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlVideoCodecArm/TestPacket.h"
#include "qlVideo.h"

namespace Quellin::fectest {

// A media packet of the given length with a recognisable payload.
inline std::vector<unsigned char> MediaPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                              std::size_t length)
{
    std::vector<unsigned char> bytes = RtpPacket(sequence, timestamp, marker, length);
    bytes[8] = 0x11;  // SSRC
    bytes[9] = 0x22;
    bytes[10] = 0x33;
    bytes[11] = 0x44;
    for (std::size_t i = 12; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(sequence * 7 + i * 13);
    }
    return bytes;
}

// The header fields of a media packet besides its numbers.
struct RtpShape {
    bool marker = false;
    std::size_t payload = 40;        // bytes after the header, before any padding
    std::size_t padding = 0;         // P: this many bytes at the end, the last one their count
    std::size_t extensionWords = 0;  // X: a header extension with this many 32-bit words
    unsigned csrcs = 0;              // CC
    std::uint8_t payloadType = 96;
};

// A media packet of the given shape: header, contributing sources, header extension, a payload
// that depends on the sequence number, padding.
inline std::vector<unsigned char> ShapedPacket(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
                                               const RtpShape& shape)
{
    std::vector<unsigned char> bytes = RtpPacket(sequence, timestamp, shape.marker, 12);
    bytes[0] = static_cast<unsigned char>(0x80 | (shape.padding > 0 ? 0x20 : 0) | (shape.extensionWords > 0 ? 0x10 : 0) |
                                          (shape.csrcs & 0x0F));
    bytes[1] = static_cast<unsigned char>((shape.marker ? 0x80 : 0) | (shape.payloadType & 0x7F));
    auto append32 = [&bytes](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
    };
    bytes.resize(8);
    append32(ssrc);
    for (unsigned n = 0; n < shape.csrcs; ++n) {
        append32(0xC0000000u + n);
    }
    if (shape.extensionWords > 0) {
        append32(0xBEDE0000u | static_cast<std::uint32_t>(shape.extensionWords));
        for (std::size_t n = 0; n < shape.extensionWords; ++n) {
            append32(0xE0E0E000u + static_cast<std::uint32_t>(n));
        }
    }
    for (std::size_t n = 0; n < shape.payload; ++n) {
        bytes.push_back(static_cast<unsigned char>(sequence * 7 + n * 13));
    }
    for (std::size_t n = 1; n <= shape.padding; ++n) {
        bytes.push_back(n == shape.padding ? static_cast<unsigned char>(shape.padding) : 0);
    }
    return bytes;
}

class LayeredPacket : public CTestPacket {
public:
    LayeredPacket(std::vector<unsigned char> bytes, int temporalId, std::uint32_t qualityId, std::uint32_t dependencyId,
                  std::uint32_t timestamp)
        : CTestPacket(std::move(bytes), nullptr, 12, timestamp),
          m_temporalId(temporalId),
          m_qualityId(qualityId),
          m_dependencyId(dependencyId)
    {
    }
    int getTemporalID() const override { return m_temporalId; }
    std::uint32_t getQualityID() const override { return m_qualityId; }
    std::uint32_t getDependencyID() const override { return m_dependencyId; }

private:
    int m_temporalId;
    std::uint32_t m_qualityId;
    std::uint32_t m_dependencyId;
};

struct KeptPacket {
    std::vector<unsigned char> bytes;
    std::uint32_t timestamp;
    std::size_t headerLength;
};

// Keeps a copy of every packet of every batch; optionally scribbles over what it was handed.
class BatchSink : public TReferenceCounted<qlVideo::IFecDelivery> {
public:
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo** packets, std::size_t count) override
    {
        std::vector<KeptPacket> batch;
        for (std::size_t n = 0; n < count; ++n) {
            unsigned char* bytes = packets[n]->getBuffer();
            batch.push_back({std::vector<unsigned char>(bytes, bytes + packets[n]->getLength()),
                             packets[n]->getTimestamp(), packets[n]->getHeaderLength()});
            if (scribble && packets[n]->getLength() > 16) {
                std::fill(bytes + 12, bytes + 16, 0xEE);
            }
        }
        batches.push_back(std::move(batch));
        return result;
    }

    std::vector<KeptPacket> All() const
    {
        std::vector<KeptPacket> all;
        for (const auto& batch : batches) {
            all.insert(all.end(), batch.begin(), batch.end());
        }
        return all;
    }

    std::vector<std::vector<KeptPacket>> batches;
    qlVideo::qlStatus result = qlVideo::QL_OK;
    bool scribble = false;
};

class RestoreCounter : public TReferenceCounted<qlVideo::IFecDecoderEventListener> {
public:
    qlVideo::qlStatus onPacketsRestored(std::size_t count) override
    {
        counts.push_back(count);
        return qlVideo::QL_OK;
    }
    std::vector<std::size_t> counts;
};

inline std::uint16_t SequenceOf(const KeptPacket& packet)
{
    return static_cast<std::uint16_t>(packet.bytes[2] << 8 | packet.bytes[3]);
}

inline int PayloadTypeOf(const KeptPacket& packet)
{
    return packet.bytes[1] & 0x7F;
}

}  // namespace Quellin::fectest
