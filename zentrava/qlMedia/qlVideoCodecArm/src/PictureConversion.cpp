#include "qlMedia/qlVideoCodecArm/src/PictureConversion.h"

#include <cstring>

namespace Quellin {

namespace {

std::uint8_t Average(unsigned a, unsigned b)
{
    return static_cast<std::uint8_t>((a + b + 1) / 2);
}

std::uint8_t Clip(int value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace

void ConvertPacked422(const std::uint8_t* source, std::size_t pitch, unsigned width, unsigned height,
                      PackedOrder order, const PlanarTarget& target)
{
    // Byte offsets of the samples in a pixel pair.
    const unsigned y0 = order == PackedOrder::UYVY ? 1 : 0;
    const unsigned u = order == PackedOrder::UYVY ? 0 : 1;
    const unsigned v = u + 2;
    for (unsigned row = 0; row < height; ++row) {
        const std::uint8_t* line = source + row * pitch;
        std::uint8_t* luma = target.y + row * target.yPitch;
        for (unsigned x = 0; x < width; ++x) {
            luma[x] = line[(x / 2) * 4 + y0 + (x % 2) * 2];
        }
    }
    for (unsigned row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* top = source + row * pitch;
        const std::uint8_t* bottom = top + pitch;
        std::uint8_t* uRow = target.u + (row / 2) * target.chromaPitch;
        std::uint8_t* vRow = target.v + (row / 2) * target.chromaPitch;
        for (unsigned pair = 0; pair < width / 2; ++pair) {
            uRow[pair * target.chromaStep] = Average(top[pair * 4 + u], bottom[pair * 4 + u]);
            vRow[pair * target.chromaStep] = Average(top[pair * 4 + v], bottom[pair * 4 + v]);
        }
    }
}

void ConvertRGB(const std::uint8_t* source, std::size_t pitch, unsigned width, unsigned height,
                unsigned bytesPerPixel, const PlanarTarget& target)
{
    for (unsigned row = 0; row < height; ++row) {
        const std::uint8_t* line = source + row * pitch;
        std::uint8_t* luma = target.y + row * target.yPitch;
        for (unsigned x = 0; x < width; ++x) {
            const std::uint8_t* pixel = line + x * bytesPerPixel;
            const int b = pixel[0];
            const int g = pixel[1];
            const int r = pixel[2];
            luma[x] = Clip(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    for (unsigned row = 0; row + 1 < height; row += 2) {
        std::uint8_t* uRow = target.u + (row / 2) * target.chromaPitch;
        std::uint8_t* vRow = target.v + (row / 2) * target.chromaPitch;
        for (unsigned pair = 0; pair < width / 2; ++pair) {
            int b = 0;
            int g = 0;
            int r = 0;
            for (unsigned dy = 0; dy < 2; ++dy) {
                for (unsigned dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* pixel = source + (row + dy) * pitch + (pair * 2 + dx) * bytesPerPixel;
                    b += pixel[0];
                    g += pixel[1];
                    r += pixel[2];
                }
            }
            b = (b + 2) / 4;
            g = (g + 2) / 4;
            r = (r + 2) / 4;
            uRow[pair * target.chromaStep] = Clip(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            vRow[pair * target.chromaStep] = Clip(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

void ConvertNV12(const std::uint8_t* luma, std::size_t lumaPitch, const std::uint8_t* chroma,
                 std::size_t chromaPitch, unsigned width, unsigned height, const PlanarTarget& target)
{
    for (unsigned row = 0; row < height; ++row) {
        std::memcpy(target.y + row * target.yPitch, luma + row * lumaPitch, width);
    }
    for (unsigned row = 0; row < height / 2; ++row) {
        const std::uint8_t* pairs = chroma + row * chromaPitch;
        std::uint8_t* uRow = target.u + row * target.chromaPitch;
        std::uint8_t* vRow = target.v + row * target.chromaPitch;
        for (unsigned pair = 0; pair < width / 2; ++pair) {
            uRow[pair * target.chromaStep] = pairs[pair * 2];
            vRow[pair * target.chromaStep] = pairs[pair * 2 + 1];
        }
    }
}

bool PlaneHolds(const qlVideo::IVideoFrame& frame, unsigned plane, std::size_t rowBytes, unsigned rows)
{
    return plane < frame.getNumberOfPlanes() && frame.getPlane(plane) != nullptr &&
           frame.getPlanePitch(plane) >= rowBytes && frame.getPlaneHeight(plane) >= rows;
}

}  // namespace Quellin
