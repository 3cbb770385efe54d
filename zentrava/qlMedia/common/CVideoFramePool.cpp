#include "qlMedia/common/CVideoFramePool.h"

namespace Quellin {

CVideoFramePool::CVideoFramePool(std::uint32_t width, std::uint32_t height, qlVideo::qlVideoFormat format,
                                 const PoolGrowth& growth)
    : m_width(width), m_height(height), m_format(format), m_growth(growth)
{
}

// The free pictures hold references to the pool: it reaches 0 only after DestroyBuffers.
CVideoFramePool::~CVideoFramePool() = default;

CImageBuffer* CVideoFramePool::GetBuffer()
{
    qlAutoLock lock(m_mutex);
    if (m_free.empty()) {
        CreateBuffers();
    }
    if (m_free.empty()) {
        return nullptr;
    }
    CImageBuffer* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void CVideoFramePool::PutBuffer(CImageBuffer* buffer)
{
    {
        qlAutoLock lock(m_mutex);
        if (m_free.size() < m_growth.maxNumber) {
            buffer->AddRef();
            m_free.push_back(buffer);
            return;
        }
    }
    // Deleted outside the pool's lock: the picture's destructor drops its reference to the pool.
    delete buffer;
}

std::uint32_t CVideoFramePool::CreateBuffers()
{
    qlAutoLock lock(m_mutex);
    return m_growth.Grow(m_created, [this] {
        CImageBuffer* buffer = nullptr;
        if (CImageBuffer::createInstance(this, m_format, m_width, m_height, &buffer) != qlVideo::QL_OK) {
            return false;
        }
        m_free.push_back(buffer);
        return true;
    });
}

void CVideoFramePool::DestroyBuffers()
{
    std::vector<CImageBuffer*> buffers;
    {
        qlAutoLock lock(m_mutex);
        m_growth.maxNumber = 0;
        buffers.swap(m_free);
    }
    for (CImageBuffer* buffer : buffers) {
        buffer->Release();
    }
}

std::uint32_t CVideoFramePool::getBuffersCreated() const
{
    qlAutoLock lock(m_mutex);
    return m_created;
}

std::uint32_t CVideoFramePool::getFreeCount() const
{
    qlAutoLock lock(m_mutex);
    return static_cast<std::uint32_t>(m_free.size());
}

}  // namespace Quellin
