#include "platform/umc/VideoData.h"

namespace UMC {

namespace {

// Bytes per pixel of the single plane of a packed format; 0 for a planar or unknown format.
std::uint32_t PackedBytesPerPixel(ColorFormat format)
{
    switch (format) {
    case YUY2:
    case UYVY:
    case RGB565:
    case RGB555:
        return 2;
    case RGB24:
        return 3;
    case RGB32:
        return 4;
    default:
        return 0;
    }
}

}  // namespace

VideoData::~VideoData()
{
    VideoData::Close();
}

bool VideoData::Init(std::uint32_t width, std::uint32_t height, ColorFormat format)
{
    Close();
    if (width == 0 || height == 0) {
        return false;
    }
    if (format == YUV420 || format == YV12) {
        const std::uint32_t chromaWidth = (width + 1) / 2;
        const std::uint32_t chromaHeight = (height + 1) / 2;
        m_planes[0] = {nullptr, width, width, height};
        m_planes[1] = {nullptr, chromaWidth, chromaWidth, chromaHeight};
        m_planes[2] = m_planes[1];
        m_numPlanes = 3;
    } else if (const std::uint32_t bytes = PackedBytesPerPixel(format); bytes != 0) {
        m_planes[0] = {nullptr, static_cast<std::size_t>(width) * bytes, width, height};
        m_numPlanes = 1;
    } else {
        return false;
    }
    m_width = width;
    m_height = height;
    m_format = format;
    return true;
}

std::size_t VideoData::GetMappingSize() const
{
    std::size_t size = 0;
    for (std::uint32_t i = 0; i < m_numPlanes; ++i) {
        size += m_planes[i].pitch * m_planes[i].height;
    }
    return size;
}

bool VideoData::Alloc()
{
    const std::size_t size = GetMappingSize();
    if (size == 0 || !MediaData::Alloc(size)) {
        return false;
    }
    std::uint8_t* pointer = GetBufferPointer();
    for (std::uint32_t i = 0; i < m_numPlanes; ++i) {
        m_planes[i].pointer = pointer;
        pointer += m_planes[i].pitch * m_planes[i].height;
    }
    SetDataSize(size);
    return true;
}

void VideoData::Close()
{
    MediaData::Close();
    for (Plane& plane : m_planes) {
        plane = Plane{};
    }
    m_numPlanes = 0;
    m_width = 0;
    m_height = 0;
}

void VideoData::SetPlanePointer(std::uint8_t* pointer, std::uint32_t plane)
{
    if (plane < kMaxPlanes) {
        m_planes[plane].pointer = pointer;
    }
}

std::uint8_t* VideoData::GetPlanePointer(std::uint32_t plane) const
{
    return plane < kMaxPlanes ? m_planes[plane].pointer : nullptr;
}

void VideoData::SetPlanePitch(std::size_t pitch, std::uint32_t plane)
{
    if (plane < kMaxPlanes) {
        m_planes[plane].pitch = pitch;
    }
}

std::size_t VideoData::GetPlanePitch(std::uint32_t plane) const
{
    return plane < kMaxPlanes ? m_planes[plane].pitch : 0;
}

std::uint32_t VideoData::GetPlaneWidth(std::uint32_t plane) const
{
    return plane < m_numPlanes ? m_planes[plane].width : 0;
}

std::uint32_t VideoData::GetPlaneHeight(std::uint32_t plane) const
{
    return plane < m_numPlanes ? m_planes[plane].height : 0;
}

}  // namespace UMC
