// A host packet for tests: an ICompressedVideo over a byte vector that records its destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlVideo.h"

namespace Quellin {

class CTestPacket : public TReferenceCounted<qlVideo::ICompressedVideo> {
public:
    CTestPacket(std::vector<unsigned char> bytes, std::atomic<int>* destroyed = nullptr,
                std::size_t headerLength = 12, std::uint32_t timestamp = 0)
        : m_bytes(std::move(bytes)), m_pDestroyed(destroyed), m_headerLength(headerLength), m_timestamp(timestamp)
    {
    }
    ~CTestPacket() override
    {
        if (m_pDestroyed != nullptr) {
            ++*m_pDestroyed;
        }
    }

    // The count without changing it.
    std::int32_t Count() { return (AddRef(), Release()); }

    qlVideo::qlH26xPayloadTypes getFrameType() const override { return qlVideo::qlNoPayload; }
    unsigned char* getBuffer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::size_t getLength() const override { return m_bytes.size(); }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    std::size_t getHeaderLength() const override { return m_headerLength; }
    int getTemporalID() const override { return 0; }
    std::uint32_t getProcessingTime() const override { return 0; }
    std::uint32_t getQualityID() const override { return 0; }
    std::uint32_t getDependencyID() const override { return 0; }
    std::uint32_t getArrivalTimestamp() const override { return 0; }
    bool isKeyFrame() const override { return false; }

private:
    std::vector<unsigned char> m_bytes;
    std::atomic<int>* m_pDestroyed;
    std::size_t m_headerLength;
    std::uint32_t m_timestamp;
};

// An RTP header: version 2, the given first byte's low bits (X, CC), marker, payload type 96.
inline std::vector<unsigned char> RtpPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker = false,
                                            std::size_t length = 12)
{
    std::vector<unsigned char> bytes(length, 0);
    if (length >= 1) {
        bytes[0] = 0x80;
    }
    if (length >= 2) {
        bytes[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | 96);
    }
    if (length >= 4) {
        bytes[2] = static_cast<unsigned char>(sequence >> 8);
        bytes[3] = static_cast<unsigned char>(sequence);
    }
    if (length >= 8) {
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
        }
    }
    return bytes;
}

}  // namespace Quellin
