// Conversions of caller pictures into the planar 4:2:0 layouts the encoding engines take.
// Chroma of two source rows is averaged into one; a last odd row or column of chroma is
// dropped, as 4:2:0 has none for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlVideo.h"

namespace Quellin {

// A destination picture: luma plane, then the two chroma planes. For interleaved chroma
// (NV12) v points one byte after u in the same plane and chromaStep is 2; for planar chroma
// chromaStep is 1.
struct PlanarTarget {
    std::uint8_t* y;
    std::size_t yPitch;
    std::uint8_t* u;
    std::uint8_t* v;
    std::size_t chromaPitch;
    std::size_t chromaStep;
};

enum class PackedOrder { YUYV, UYVY };

// Packed 4:2:2 (two bytes per pixel) to 4:2:0.
void ConvertPacked422(const std::uint8_t* source, std::size_t pitch, unsigned width, unsigned height,
                      PackedOrder order, const PlanarTarget& target);

// Packed RGB of 3 (B, G, R) or 4 (B, G, R, A) bytes per pixel to 4:2:0 with the BT.601
// studio-range matrix.
void ConvertRGB(const std::uint8_t* source, std::size_t pitch, unsigned width, unsigned height,
                unsigned bytesPerPixel, const PlanarTarget& target);

// Interleaved chroma (NV12) to planar chroma; luma copied.
void ConvertNV12(const std::uint8_t* luma, std::size_t lumaPitch, const std::uint8_t* chroma,
                 std::size_t chromaPitch, unsigned width, unsigned height, const PlanarTarget& target);

// The frame has the plane with at least rowBytes bytes per row (by its pitch) and rows rows.
bool PlaneHolds(const qlVideo::IVideoFrame& frame, unsigned plane, std::size_t rowBytes, unsigned rows);

}  // namespace Quellin
