// An I420 picture in a buffer of the caller's (Y, then U and V of a quarter each, rows without
// padding), as the library's IVideoFrame. Starts with one reference; the last Release deletes
// it (the buffer stays the caller's).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qlVideo.h"

namespace zentrava_cli {

class RawPicture : public qlVideo::IVideoFrame {
public:
    RawPicture(unsigned char* bytes, unsigned width, unsigned height, std::uint32_t timestamp)
        : m_bytes(bytes), m_width(width), m_height(height), m_timestamp(timestamp)
    {
    }

    std::int32_t AddRef() override { return ++m_count; }
    std::int32_t Release() override
    {
        const std::int32_t count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    qlVideo::qlVideoFormat getFormat() const override { return qlVideo::qlI420; }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    unsigned getNumberOfPlanes() const override { return 3; }
    unsigned char* getPlane(unsigned plane) const override
    {
        const std::size_t luma = static_cast<std::size_t>(m_width) * m_height;
        return plane == 0 ? m_bytes : plane == 1 ? m_bytes + luma : plane == 2 ? m_bytes + luma + luma / 4 : nullptr;
    }
    unsigned getPlaneHeight(unsigned plane) const override { return plane == 0 ? m_height : plane < 3 ? m_height / 2 : 0; }
    unsigned getPlaneWidth(unsigned plane) const override { return plane == 0 ? m_width : plane < 3 ? m_width / 2 : 0; }
    unsigned getPlanePitch(unsigned plane) const override { return getPlaneWidth(plane); }
    unsigned getPlaneSize(unsigned plane) const override { return getPlanePitch(plane) * getPlaneHeight(plane); }
    std::uint32_t getProcessingTime() const override { return 0; }
    void setProcessingTime(std::uint32_t) override {}

private:
    std::atomic<std::int32_t> m_count{1};
    unsigned char* m_bytes;
    unsigned m_width;
    unsigned m_height;
    std::uint32_t m_timestamp;
};

}  // namespace zentrava_cli
