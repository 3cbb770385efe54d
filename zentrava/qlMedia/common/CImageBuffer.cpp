#include "qlMedia/common/CImageBuffer.h"

#include <climits>
#include <new>

#include "qlMedia/common/ippImage.h"

namespace Quellin {

namespace {

struct PlaneLayout {
    int bytesPerPixel;  // 0: no plane
    bool halfSize;      // W/2 x H/2 pixels
    int fill;           // initial byte value, or -1: not filled
};

struct FormatLayout {
    unsigned planes;
    PlaneLayout plane[CImageBuffer::kMaxPlanes];
};

constexpr FormatLayout kPlanar = {3, {{1, false, 0}, {1, true, 127}, {1, true, 127}}};
constexpr FormatLayout kSemiPlanar = {2, {{1, false, 0}, {2, true, 127}, {0, false, -1}}};
constexpr FormatLayout kPacked2 = {1, {{2, false, -1}, {0, false, -1}, {0, false, -1}}};
constexpr FormatLayout kPacked3 = {1, {{3, false, -1}, {0, false, -1}, {0, false, -1}}};
constexpr FormatLayout kPacked4 = {1, {{4, false, -1}, {0, false, -1}, {0, false, -1}}};

// Null for a format of 12 or above.
const FormatLayout* LayoutOf(qlVideo::qlVideoFormat format)
{
    switch (static_cast<int>(format)) {
    case 0:
    case 1:
        return &kPlanar;
    case 8:
    case 11:
        return &kSemiPlanar;
    case 2:
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
        return &kPacked2;
    case 6:
        return &kPacked3;
    case 7:
        return &kPacked4;
    default:
        return nullptr;
    }
}

Ipp8u* AllocatePlane(int bytesPerPixel, int width, int height, int* pitch)
{
    switch (bytesPerPixel) {
    case 1:
        return ippiMalloc_8u_C1(width, height, pitch);
    case 2:
        return ippiMalloc_8u_C2(width, height, pitch);
    case 3:
        return ippiMalloc_8u_C3(width, height, pitch);
    default:
        return ippiMalloc_8u_C4(width, height, pitch);
    }
}

}  // namespace

CImageBuffer::CImageBuffer(qlVideo::qlVideoFormat format, std::uint32_t width, std::uint32_t height)
    : m_width(width), m_height(height), m_format(format)
{
}

CImageBuffer::~CImageBuffer()
{
    for (unsigned char*& plane : m_planes) {
        ippiFree(plane);
        plane = nullptr;
    }
    if (m_pOwner != nullptr) {
        m_pOwner->Release();
        m_pOwner = nullptr;
    }
}

qlVideo::qlStatus CImageBuffer::createInstance(CImageBufferOwner* owner, qlVideo::qlVideoFormat format,
                                               std::uint32_t width, std::uint32_t height, CImageBuffer** buffer)
{
    if (LayoutOf(format) == nullptr) {
        return qlVideo::QL_ERR_NOT_SUPPORTED;
    }
    auto* created = new (std::nothrow) CImageBuffer(format, width, height);
    if (created == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    if (owner != nullptr) {
        owner->AddRef();
    }
    created->m_pOwner = owner;  // not yet shared: no lock
    const qlVideo::qlStatus status = created->AllocatePlanes();
    if (status != qlVideo::QL_OK) {
        // Deleted, not destroyed: a buffer that never was handed out does not go to the owner.
        delete created;
        return status;
    }
    *buffer = created;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CImageBuffer::AllocatePlanes()
{
    if (m_width > INT_MAX || m_height > INT_MAX) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    const FormatLayout& layout = *LayoutOf(m_format);
    for (unsigned i = 0; i < layout.planes; ++i) {
        const PlaneLayout& plane = layout.plane[i];
        const int width = static_cast<int>(plane.halfSize ? m_width / 2 : m_width);
        const int height = static_cast<int>(plane.halfSize ? m_height / 2 : m_height);
        if (width == 0 || height == 0) {
            continue;
        }
        int pitch = 0;
        m_planes[i] = AllocatePlane(plane.bytesPerPixel, width, height, &pitch);
        if (m_planes[i] == nullptr) {
            return qlVideo::QL_ERR_NO_RESOURCES;
        }
        m_pitches[i] = static_cast<std::uint32_t>(pitch);
        if (plane.fill >= 0) {
            ippiSet_8u_C1R(static_cast<Ipp8u>(plane.fill), m_planes[i], pitch, IppiSize{pitch, height});
        }
    }
    return qlVideo::QL_OK;
}

unsigned CImageBuffer::getNumberOfPlanes() const
{
    const FormatLayout* layout = LayoutOf(m_format);
    return layout != nullptr ? layout->planes : 0;
}

unsigned char* CImageBuffer::getPlane(unsigned plane) const
{
    return plane < kMaxPlanes ? m_planes[plane] : nullptr;
}

unsigned CImageBuffer::getPlanePitch(unsigned plane) const
{
    return plane < kMaxPlanes ? m_pitches[plane] : 0;
}

unsigned CImageBuffer::getPlaneWidth(unsigned plane) const
{
    return plane == 0 ? m_width : plane < kMaxPlanes ? m_width / 2 : 0;
}

unsigned CImageBuffer::getPlaneHeight(unsigned plane) const
{
    return plane == 0 ? m_height : plane < kMaxPlanes ? m_height / 2 : 0;
}

unsigned CImageBuffer::getPlaneSize(unsigned plane) const
{
    return getPlanePitch(plane) * getPlaneHeight(plane);
}

void CImageBuffer::setOwner(CImageBufferOwner* owner)
{
    if (owner != nullptr) {
        owner->AddRef();
    }
    CImageBufferOwner* previous = nullptr;
    {
        qlAutoLock lock(m_ownerMutex);
        previous = m_pOwner;
        m_pOwner = owner;
    }
    if (previous != nullptr) {
        previous->Release();
    }
}

CImageBufferOwner* CImageBuffer::getOwner() const
{
    qlAutoLock lock(m_ownerMutex);
    if (m_pOwner != nullptr) {
        m_pOwner->AddRef();
    }
    return m_pOwner;
}

void CImageBuffer::Destroy()
{
    CImageBufferOwner* owner = getOwner();
    if (owner == nullptr) {
        delete this;
        return;
    }
    // The reference taken by getOwner keeps the owner alive while it takes the buffer back,
    // even when the buffer was its last link to the world.
    owner->PutBuffer(this);
    owner->Release();
}

}  // namespace Quellin
