// CCompressedVideo: the library's own ICompressedVideo, one RTP packet or one whole access unit
// in storage that follows the object in the same allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlVideo.h"

namespace Quellin {

class CCompressedVideo : public TReferenceCounted<qlVideo::ICompressedVideo> {
public:
    // A copy of length bytes (none when bytes is null: an empty object of that capacity). For
    // at least 12 bytes and an RTP payload type (not negative, not qlNoPayload) the payload type,
    // timestamp and header length are read from the bytes. Null without memory.
    static CCompressedVideo* createInstance(const unsigned char* bytes, std::size_t length, std::uint32_t timestamp,
                                            qlVideo::qlH26xPayloadTypes frameType, int temporalId,
                                            std::uint64_t processingTime);
    // An empty object of the capacity, for an encoder to fill. Null without memory.
    static CCompressedVideo* createInstance(qlVideo::qlH26xPayloadTypes frameType, std::size_t headerLength,
                                            std::size_t capacity, std::uint32_t timestamp, bool keyFrame,
                                            int temporalId, std::uint64_t processingTime);

    qlVideo::qlH26xPayloadTypes getFrameType() const override { return m_frameType; }
    unsigned char* getBuffer() override { return m_pBuffer; }
    std::size_t getLength() const override { return m_dataLength; }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    std::size_t getHeaderLength() const override { return m_headerLength; }
    int getTemporalID() const override { return m_temporalId; }
    std::uint32_t getProcessingTime() const override { return m_processingTime; }
    std::uint32_t getQualityID() const override { return static_cast<std::uint32_t>(-1); }
    std::uint32_t getDependencyID() const override { return static_cast<std::uint32_t>(-1); }
    std::uint32_t getArrivalTimestamp() const override { return 0; }
    bool isKeyFrame() const override { return m_keyFrame != 0; }

    std::size_t getCapacity() const { return m_capacity; }
    // False, and nothing changed, for a length above the capacity.
    bool setDataLength(std::size_t length);
    // Reads payload type, timestamp and header length from the RTP header of at least 12 bytes.
    void initAsRTPPacket();

    // Frees the single allocation.
    void Destroy() override;

private:
    CCompressedVideo(std::size_t capacity, qlVideo::qlH26xPayloadTypes frameType, std::uint32_t timestamp,
                     int temporalId, std::uint64_t processingTime);
    ~CCompressedVideo() override = default;
    static CCompressedVideo* Allocate(std::size_t capacity, qlVideo::qlH26xPayloadTypes frameType,
                                      std::uint32_t timestamp, int temporalId, std::uint64_t processingTime);

    unsigned char* m_pBuffer;
    std::uint64_t m_capacity;
    std::uint64_t m_dataLength = 0;
    std::uint64_t m_headerLength = 0;
    std::uint32_t m_timestamp;
    std::int32_t m_keyFrame = 0;
    qlVideo::qlH26xPayloadTypes m_frameType;
    std::int32_t m_temporalId;
    std::uint32_t m_processingTime;
};

}  // namespace Quellin
