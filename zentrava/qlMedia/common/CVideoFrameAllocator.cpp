#include "qlMedia/common/CVideoFrameAllocator.h"

#include <new>

namespace Quellin {

CVideoFrameAllocator::CVideoFrameAllocator(std::uint32_t width, std::uint32_t height,
                                           qlVideo::qlVideoFormat format, std::uint32_t initialNumber,
                                           std::uint32_t maxNumber, std::uint32_t growthStep)
    : m_width(width), m_height(height), m_format(format), m_growth{initialNumber, maxNumber, growthStep}
{
    resetPool();
}

CVideoFrameAllocator::~CVideoFrameAllocator()
{
    qlAutoLock lock(m_mutex);
    if (m_pPool != nullptr) {
        m_pPool->DestroyBuffers();
        m_pPool->Release();
        m_pPool = nullptr;
    }
}

void CVideoFrameAllocator::BufferSpecChange(std::uint32_t width, std::uint32_t height,
                                            qlVideo::qlVideoFormat format)
{
    qlAutoLock lock(m_mutex);
    if (width == m_width && height == m_height && format == m_format) {
        return;
    }
    m_width = width;
    m_height = height;
    m_format = format;
    resetPool();
}

void CVideoFrameAllocator::resetPool()
{
    qlAutoLock lock(m_mutex);
    auto* pool = new (std::nothrow) CVideoFramePool(m_width, m_height, m_format, m_growth);
    if (m_pPool != nullptr) {
        m_pPool->DestroyBuffers();
        m_pPool->Release();
    }
    m_pPool = pool;
}

CImageBuffer* CVideoFrameAllocator::GetBuffer()
{
    CVideoFramePool* pool = getPool();
    if (pool == nullptr) {
        return nullptr;
    }
    CImageBuffer* buffer = pool->GetBuffer();
    pool->Release();
    return buffer;
}

std::uint32_t CVideoFrameAllocator::getWidth() const
{
    qlAutoLock lock(m_mutex);
    return m_width;
}

std::uint32_t CVideoFrameAllocator::getHeight() const
{
    qlAutoLock lock(m_mutex);
    return m_height;
}

qlVideo::qlVideoFormat CVideoFrameAllocator::getFormat() const
{
    qlAutoLock lock(m_mutex);
    return m_format;
}

CVideoFramePool* CVideoFrameAllocator::getPool() const
{
    qlAutoLock lock(m_mutex);
    if (m_pPool != nullptr) {
        m_pPool->AddRef();
    }
    return m_pPool;
}

}  // namespace Quellin
