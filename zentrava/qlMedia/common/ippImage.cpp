#include "qlMedia/common/ippImage.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Quellin {

namespace {

constexpr std::size_t kAlignment = 32;

Ipp8u* AllocatePlane(int width, int height, int channels, int* pitch)
{
    if (pitch != nullptr) {
        *pitch = 0;
    }
    if (pitch == nullptr || width <= 0 || height <= 0 || width > INT_MAX / channels) {
        return nullptr;
    }
    const int rowBytes = width * channels;
    void* block = nullptr;
    if (posix_memalign(&block, kAlignment, static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height)) != 0) {
        return nullptr;
    }
    *pitch = rowBytes;
    return static_cast<Ipp8u*>(block);
}

}  // namespace

Ipp8u* ippiMalloc_8u_C1(int width, int height, int* pitch)
{
    return AllocatePlane(width, height, 1, pitch);
}

Ipp8u* ippiMalloc_8u_C2(int width, int height, int* pitch)
{
    return AllocatePlane(width, height, 2, pitch);
}

Ipp8u* ippiMalloc_8u_C3(int width, int height, int* pitch)
{
    return AllocatePlane(width, height, 3, pitch);
}

Ipp8u* ippiMalloc_8u_C4(int width, int height, int* pitch)
{
    return AllocatePlane(width, height, 4, pitch);
}

void ippiFree(void* block)
{
    std::free(block);
}

IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* block, int pitch, IppiSize size)
{
    if (block == nullptr) {
        return ippStsNullPtrErr;
    }
    if (size.width <= 0 || size.height <= 0) {
        return ippStsSizeErr;
    }
    for (int row = 0; row < size.height; ++row) {
        std::memset(block + static_cast<std::ptrdiff_t>(row) * pitch, value, static_cast<std::size_t>(size.width));
    }
    return ippStsNoErr;
}

IppStatus ippsCopy_8u(const Ipp8u* source, Ipp8u* destination, int length)
{
    if (source == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length <= 0) {
        return ippStsSizeErr;
    }
    std::memcpy(destination, source, static_cast<std::size_t>(length));
    return ippStsNoErr;
}

}  // namespace Quellin
