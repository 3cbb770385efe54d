// CImageBuffer: the library's raw picture, up to three planes laid out by its format, handed
// back to its owner (a picture pool) when the last reference goes.
//
// Plane layout, width W and height H, rows exactly as long as the pitch:
//   qlI420, qlYV12: W x H, then two planes of W/2 x H/2; luma starts 0, chroma 127
//   qlNV12, qlNV21: W x H, then W/2 x H/2 byte pairs of chroma; luma starts 0, chroma 127
//   2, 3, 4, 5, 9, 10: one plane of 2 bytes per pixel; 6: 3 bytes; 7: 4 bytes; not filled
#pragma once

#include <cstdint>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlMedia/common/qlMutex.h"
#include "qlVideo.h"

namespace Quellin {

class CImageBuffer;

// A reference-counted owner that takes buffers back.
class CImageBufferOwner : public qlVideo::IRefCount {
public:
    virtual void PutBuffer(CImageBuffer* buffer) = 0;
};

class CImageBuffer : public TReferenceCounted<qlVideo::IVideoFrame> {
public:
    static constexpr unsigned kMaxPlanes = 3;

    // A width x height picture of the format with its planes allocated and filled, owned by
    // owner (may be null). QL_ERR_NO_RESOURCES when memory runs out, QL_ERR_NOT_SUPPORTED for a
    // format of 12 or above; *buffer is set only on success. A plane of no pixels stays null.
    static qlVideo::qlStatus createInstance(CImageBufferOwner* owner, qlVideo::qlVideoFormat format,
                                            std::uint32_t width, std::uint32_t height, CImageBuffer** buffer);
    ~CImageBuffer() override;

    qlVideo::qlVideoFormat getFormat() const override { return m_format; }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    unsigned getNumberOfPlanes() const override;
    unsigned char* getPlane(unsigned plane) const override;
    unsigned getPlaneHeight(unsigned plane) const override;
    unsigned getPlaneWidth(unsigned plane) const override;
    unsigned getPlanePitch(unsigned plane) const override;
    unsigned getPlaneSize(unsigned plane) const override;
    std::uint32_t getProcessingTime() const override { return m_processingTime; }
    void setProcessingTime(std::uint32_t milliseconds) override { m_processingTime = milliseconds; }

    void setTimestamp(std::uint32_t timestamp) { m_timestamp = timestamp; }
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }

    // Takes a reference on the new owner and releases the old one.
    void setOwner(CImageBufferOwner* owner);
    // The owner with a reference for the caller, or null.
    CImageBufferOwner* getOwner() const;

    // With an owner the buffer goes back to it; without one it deletes itself.
    void Destroy() override;

private:
    CImageBuffer(qlVideo::qlVideoFormat format, std::uint32_t width, std::uint32_t height);
    qlVideo::qlStatus AllocatePlanes();

    unsigned char* m_planes[kMaxPlanes] = {};
    std::uint32_t m_pitches[kMaxPlanes] = {};
    std::uint32_t m_processingTime = 0;
    std::uint32_t m_timestamp = 0;
    std::uint32_t m_width;
    std::uint32_t m_height;
    qlVideo::qlVideoFormat m_format;
    CImageBufferOwner* m_pOwner = nullptr;
    qlMutex m_ownerMutex{true};
};

}  // namespace Quellin
