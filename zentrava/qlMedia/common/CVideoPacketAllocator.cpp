#include "qlMedia/common/CVideoPacketAllocator.h"

#include <sched.h>

#include <algorithm>

namespace Quellin {

CVideoPacketAllocator::CVideoPacketAllocator(std::size_t bufferSize, qlVideo::qlH26xPayloadTypes payloadType,
                                             std::uint32_t initialNumber, std::uint32_t maxNumber,
                                             std::uint32_t growthStep)
    : m_growth{initialNumber, maxNumber, growthStep},
      m_bufferSize(bufferSize),
      m_payloadType(payloadType)
{
}

CVideoPacketAllocator::~CVideoPacketAllocator()
{
    DestroyUsedBuffers();
    DestroyFreeBuffers();
}

CPacketBuffer* CVideoPacketAllocator::GetBuffer()
{
    qlAutoLock lock(m_mutex);
    if (m_free.empty()) {
        CreateBuffers();
    }
    if (m_free.empty()) {
        return nullptr;
    }
    CPacketBuffer* buffer = m_free.back();
    m_free.pop_back();
    buffer->AddRef();
    m_used.push_back(buffer);
    return buffer;
}

bool CVideoPacketAllocator::PutBuffer(CPacketBuffer* buffer)
{
    qlAutoLock lock(m_mutex);
    const auto used = std::find(m_used.begin(), m_used.end(), buffer);
    if (used != m_used.end()) {
        m_used.erase(used);
    }
    if (m_free.size() >= m_growth.maxNumber) {
        if (m_created > 0) {
            --m_created;
        }
        return false;
    }
    m_free.push_back(buffer);
    return true;
}

std::uint32_t CVideoPacketAllocator::CreateBuffers()
{
    qlAutoLock lock(m_mutex);
    return m_growth.Grow(m_created, [this] {
        CPacketBuffer* buffer = nullptr;
        if (CPacketBuffer::createInstance(this, m_bufferSize, m_payloadType, &buffer) != qlVideo::QL_OK) {
            return false;
        }
        // Released at once: count 0, in the free list.
        buffer->refCount.Decrement();
        m_free.push_back(buffer);
        return true;
    });
}

std::uint32_t CVideoPacketAllocator::getBuffersCreated() const
{
    qlAutoLock lock(m_mutex);
    return m_created;
}

std::uint32_t CVideoPacketAllocator::getFreeCount() const
{
    qlAutoLock lock(m_mutex);
    return static_cast<std::uint32_t>(m_free.size());
}

void CVideoPacketAllocator::DestroyUsedBuffers()
{
    // A buffer's release holds the buffer's mutex while it waits for ours, so a buffer that is
    // on its way back is left to arrive (and leave the used list) rather than waited for.
    m_mutex.Lock();
    while (!m_used.empty()) {
        CPacketBuffer* buffer = m_used.back();
        if (buffer->TryDetachOwner(this)) {
            m_used.pop_back();
            --m_created;
            continue;
        }
        m_mutex.Unlock();
        sched_yield();
        m_mutex.Lock();
    }
    m_mutex.Unlock();
}

void CVideoPacketAllocator::DestroyFreeBuffers()
{
    std::vector<CPacketBuffer*> buffers;
    {
        qlAutoLock lock(m_mutex);
        buffers.swap(m_free);
        m_created -= static_cast<std::uint32_t>(buffers.size());
    }
    for (CPacketBuffer* buffer : buffers) {
        // The release that handed the buffer back may not have left its mutex yet.
        buffer->m_ownerMutex.Lock();
        buffer->m_ownerMutex.Unlock();
        delete buffer;
    }
}

}  // namespace Quellin
