// CVideoFramePool: pictures of one size and format. It makes the initial number at the first
// request and then grows by the growth step up to the maximum; a picture comes back to the
// pool that made it when its last reference goes and is handed out again, the most recently
// returned first. Every picture holds a reference to its pool, so a pool lives until the last
// of its pictures is gone; its keeper calls DestroyBuffers before giving up its own reference.
#pragma once

#include <cstdint>
#include <vector>

#include "qlMedia/common/CImageBuffer.h"
#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlMedia/common/PoolGrowth.h"
#include "qlMedia/common/qlMutex.h"

namespace Quellin {

class CVideoFramePool : public TReferenceCounted<CImageBufferOwner> {
public:
    CVideoFramePool(std::uint32_t width, std::uint32_t height, qlVideo::qlVideoFormat format,
                    const PoolGrowth& growth);
    ~CVideoFramePool() override;

    // A picture whose one reference passes to the caller, or null when the pool is exhausted.
    CImageBuffer* GetBuffer();
    void PutBuffer(CImageBuffer* buffer) override;
    // Number of pictures made.
    std::uint32_t CreateBuffers();
    // Frees the pictures on hand and deletes every picture that comes back later.
    void DestroyBuffers();

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    qlVideo::qlVideoFormat getFormat() const { return m_format; }
    std::uint32_t getBuffersCreated() const;
    std::uint32_t getFreeCount() const;

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    qlVideo::qlVideoFormat m_format;
    PoolGrowth m_growth;
    std::uint32_t m_created = 0;
    qlMutex m_mutex{true};
    std::vector<CImageBuffer*> m_free;  // each held with a reference; the back is the front
};

}  // namespace Quellin
