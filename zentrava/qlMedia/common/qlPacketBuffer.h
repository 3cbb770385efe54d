// CPacketBuffer: a packet buffer of fixed capacity with the packet's metadata, handed out by a
// pool and handed back to it (its owner) when the last reference goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlMedia/common/qlMutex.h"
#include "qlVideo.h"

namespace Quellin {

class CPacketBuffer;

class CPacketBufferOwner {
public:
    // Takes back a buffer whose count reached 0. True when the owner keeps it; false when it
    // let go of it, and the buffer deletes itself.
    virtual bool PutBuffer(CPacketBuffer* buffer) = 0;

protected:
    virtual ~CPacketBufferOwner() = default;
};

class CPacketBuffer : public TReferenceCounted<qlVideo::ICompressedVideo> {
public:
    static constexpr std::size_t kDefaultHeaderLength = 12;

    // A buffer of size bytes for packets of the payload type, owned by owner (may be null).
    // QL_ERR_NO_RESOURCES when memory runs out; *buffer is set only on success.
    static qlVideo::qlStatus createInstance(CPacketBufferOwner* owner, std::size_t size,
                                            qlVideo::qlH26xPayloadTypes payloadType, CPacketBuffer** buffer);
    ~CPacketBuffer() override;

    qlVideo::qlH26xPayloadTypes getFrameType() const override { return m_frameType; }
    unsigned char* getBuffer() override { return m_capacity != 0 ? m_pBuffer : nullptr; }
    std::size_t getLength() const override { return m_length; }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    std::size_t getHeaderLength() const override { return m_headerLength; }
    int getTemporalID() const override { return m_temporalId; }
    std::uint32_t getProcessingTime() const override { return m_processingTime; }
    std::uint32_t getQualityID() const override { return static_cast<std::uint32_t>(m_qualityId); }
    std::uint32_t getDependencyID() const override { return static_cast<std::uint32_t>(m_dependencyId); }
    std::uint32_t getArrivalTimestamp() const override { return 0; }
    bool isKeyFrame() const override { return m_keyFrame != 0; }
    std::size_t getCapacity() const { return m_capacity; }

    // Accepts only a length below the capacity; false, and nothing changed, otherwise.
    bool setLength(std::size_t length);
    void setTimestamp(std::uint32_t timestamp) { m_timestamp = timestamp; }
    void setHeaderLength(std::size_t length) { m_headerLength = length; }
    void setTemporalID(int id) { m_temporalId = id; }
    void setProcessingTime(std::uint32_t milliseconds) { m_processingTime = milliseconds; }
    void setQualityID(int id) { m_qualityId = id; }
    void setDependencyID(int id) { m_dependencyId = id; }
    void setKeyFrame(bool keyFrame) { m_keyFrame = keyFrame ? 1 : 0; }
    void setOwner(CPacketBufferOwner* owner);
    // Clears the owner when the buffer is free to be changed now; false while the buffer is on
    // its way back to the owner. Lets an owner detach its buffers without waiting on them.
    bool TryDetachOwner(CPacketBufferOwner* owner);

    // With an owner the buffer goes back to it; without one it deletes itself.
    void Destroy() override;

private:
    // Fills its free list with new buffers at count 0, without the round trip through Destroy,
    // and waits for the owner mutex of a buffer it deletes.
    friend class CVideoPacketAllocator;

    explicit CPacketBuffer(qlVideo::qlH26xPayloadTypes payloadType);

    unsigned char* m_pBuffer = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
    CPacketBufferOwner* m_pOwner = nullptr;
    qlMutex m_ownerMutex{true};
    std::size_t m_headerLength = kDefaultHeaderLength;
    std::uint32_t m_timestamp = 0;
    int m_temporalId = 0;
    std::uint32_t m_processingTime = 0;
    qlVideo::qlH26xPayloadTypes m_frameType;
    int m_qualityId = -1;
    int m_dependencyId = -1;
    std::int32_t m_keyFrame = 0;
};

}  // namespace Quellin
