// UMC video data: a picture described as planes (pointer and pitch each) over media data. The
// planes may point into memory of the caller or into a buffer that Alloc makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/umc/MediaData.h"

namespace UMC {

// Colour formats by the numbers the codec exchanges with this layer.
enum ColorFormat : std::int32_t {
    YV12 = 0,    // planar 4:2:0
    YUY2 = 2,    // packed 4:2:2, Y U Y V
    UYVY = 3,    // packed 4:2:2, U Y V Y
    YUV420 = 5,  // planar 4:2:0
    RGB32 = 11,
    RGB24 = 12,
    RGB565 = 13,
    RGB555 = 14,
};

class VideoData : public MediaData {
public:
    static constexpr std::uint32_t kMaxPlanes = 3;

    VideoData() = default;
    ~VideoData() override;

    // Describes a width by height picture of the format: its planes with their sizes and the
    // pitches of a tightly packed layout, no memory. False for an unknown format or an empty
    // size; the description is then empty.
    bool Init(std::uint32_t width, std::uint32_t height, ColorFormat format);
    // Allocates one buffer for all planes of the description and points the planes into it.
    bool Alloc();
    // Frees what Alloc made and forgets the description.
    void Close() override;

    void SetPlanePointer(std::uint8_t* pointer, std::uint32_t plane);
    std::uint8_t* GetPlanePointer(std::uint32_t plane) const;
    void SetPlanePitch(std::size_t pitch, std::uint32_t plane);
    std::size_t GetPlanePitch(std::uint32_t plane) const;
    // Width in pixels and height in rows of one plane; 0 for a plane the format does not have.
    std::uint32_t GetPlaneWidth(std::uint32_t plane) const;
    std::uint32_t GetPlaneHeight(std::uint32_t plane) const;

    std::uint32_t GetWidth() const { return m_width; }
    std::uint32_t GetHeight() const { return m_height; }
    ColorFormat GetColorFormat() const { return m_format; }
    std::uint32_t GetNumPlanes() const { return m_numPlanes; }
    // Bytes of all planes at their pitches.
    std::size_t GetMappingSize() const;

private:
    using MediaData::Alloc;

    struct Plane {
        std::uint8_t* pointer = nullptr;
        std::size_t pitch = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    ColorFormat m_format = YUV420;
    std::uint32_t m_numPlanes = 0;
    Plane m_planes[kMaxPlanes];
};

}  // namespace UMC
