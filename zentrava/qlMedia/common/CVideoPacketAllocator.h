// CVideoPacketAllocator: a pool of packet buffers of one size. It starts empty, makes the
// initial number of buffers at the first request and then grows by the growth step up to the
// maximum; buffers come back to it when their last reference goes and are handed out again,
// the most recently returned first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlMedia/common/PoolGrowth.h"
#include "qlMedia/common/qlMutex.h"
#include "qlMedia/common/qlPacketBuffer.h"

namespace Quellin {

class CVideoPacketAllocator : public CPacketBufferOwner {
public:
    CVideoPacketAllocator(std::size_t bufferSize, qlVideo::qlH26xPayloadTypes payloadType,
                          std::uint32_t initialNumber, std::uint32_t maxNumber, std::uint32_t growthStep);
    // Buffers still in use lose their owner and delete themselves when released.
    ~CVideoPacketAllocator() override;
    CVideoPacketAllocator(const CVideoPacketAllocator&) = delete;
    CVideoPacketAllocator& operator=(const CVideoPacketAllocator&) = delete;

    // A buffer with one reference for the caller, or null when the pool is exhausted.
    CPacketBuffer* GetBuffer();
    bool PutBuffer(CPacketBuffer* buffer) override;
    // Number of buffers made.
    std::uint32_t CreateBuffers();

    std::uint32_t getBuffersCreated() const;
    std::uint32_t getFreeCount() const;

private:
    void DestroyUsedBuffers();
    void DestroyFreeBuffers();

    std::uint32_t m_created = 0;
    PoolGrowth m_growth;
    std::size_t m_bufferSize;
    qlMutex m_mutex{true};
    std::vector<CPacketBuffer*> m_free;  // the back is the front of the list
    std::vector<CPacketBuffer*> m_used;
    qlVideo::qlH26xPayloadTypes m_payloadType;
};

}  // namespace Quellin
