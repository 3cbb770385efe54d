// CVideoFrameAllocator: hands out pictures of its current size and format from a
// CVideoFramePool and replaces the pool when size or format change. Pictures of an old pool
// that are still held elsewhere keep that pool alive and are deleted when released.
#pragma once

#include <cstdint>

#include "qlMedia/common/CVideoFramePool.h"
#include "qlMedia/common/qlMutex.h"

namespace Quellin {

class CVideoFrameAllocator {
public:
    CVideoFrameAllocator(std::uint32_t width, std::uint32_t height, qlVideo::qlVideoFormat format,
                         std::uint32_t initialNumber, std::uint32_t maxNumber, std::uint32_t growthStep);
    virtual ~CVideoFrameAllocator();
    CVideoFrameAllocator(const CVideoFrameAllocator&) = delete;
    CVideoFrameAllocator& operator=(const CVideoFrameAllocator&) = delete;

    // Renews the pool when any of the three differs from the current ones.
    void BufferSpecChange(std::uint32_t width, std::uint32_t height, qlVideo::qlVideoFormat format);
    // A picture with one reference for the caller, or null.
    CImageBuffer* GetBuffer();

    std::uint32_t getWidth() const;
    std::uint32_t getHeight() const;
    qlVideo::qlVideoFormat getFormat() const;
    // The current pool with a reference for the caller, or null.
    CVideoFramePool* getPool() const;

private:
    void resetPool();

    std::uint32_t m_width;
    std::uint32_t m_height;
    qlVideo::qlVideoFormat m_format;
    PoolGrowth m_growth;
    qlMutex m_mutex{true};
    CVideoFramePool* m_pPool = nullptr;
};

}  // namespace Quellin
