#include "qlMedia/common/qlPacketBuffer.h"

#include <new>

namespace Quellin {

CPacketBuffer::CPacketBuffer(qlVideo::qlH26xPayloadTypes payloadType) : m_frameType(payloadType) {}

CPacketBuffer::~CPacketBuffer()
{
    delete[] m_pBuffer;
}

qlVideo::qlStatus CPacketBuffer::createInstance(CPacketBufferOwner* owner, std::size_t size,
                                                qlVideo::qlH26xPayloadTypes payloadType, CPacketBuffer** buffer)
{
    auto* created = new (std::nothrow) CPacketBuffer(payloadType);
    if (created == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    created->m_pBuffer = new (std::nothrow) unsigned char[size];
    if (created->m_pBuffer == nullptr) {
        delete created;
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    created->m_capacity = size;
    created->m_pOwner = owner;  // not yet shared: no lock
    *buffer = created;
    return qlVideo::QL_OK;
}

bool CPacketBuffer::setLength(std::size_t length)
{
    if (length >= m_capacity) {
        return false;
    }
    m_length = length;
    return true;
}

void CPacketBuffer::setOwner(CPacketBufferOwner* owner)
{
    qlAutoLock lock(m_ownerMutex);
    m_pOwner = owner;
}

bool CPacketBuffer::TryDetachOwner(CPacketBufferOwner* owner)
{
    if (!m_ownerMutex.TryLock()) {
        return false;
    }
    if (m_pOwner == owner) {
        m_pOwner = nullptr;
    }
    m_ownerMutex.Unlock();
    return true;
}

void CPacketBuffer::Destroy()
{
    // The owner mutex is held while the owner takes the buffer back: an owner that detaches its
    // buffers cannot go away in between.
    m_ownerMutex.Lock();
    const bool kept = m_pOwner != nullptr && m_pOwner->PutBuffer(this);
    if (kept) {
        m_ownerMutex.Unlock();
        return;
    }
    m_pOwner = nullptr;
    m_ownerMutex.Unlock();
    delete this;
}

}  // namespace Quellin
