// Image memory helpers, named after the image primitives they stand for: 32-byte aligned
// blocks of pitch x height bytes (pitch = width x channels, rows without padding), fill and copy.
#pragma once

#include <cstdint>

namespace Quellin {

using Ipp8u = std::uint8_t;
using IppStatus = int;

constexpr IppStatus ippStsNoErr = 0;
constexpr IppStatus ippStsSizeErr = -6;     // a size that is not positive
constexpr IppStatus ippStsNullPtrErr = -8;  // a null pointer

struct IppiSize {
    int width;
    int height;
};

// Null for a size that is not positive or memory that cannot be had; *pitch is set either way
// (0 on failure).
Ipp8u* ippiMalloc_8u_C1(int width, int height, int* pitch);
Ipp8u* ippiMalloc_8u_C2(int width, int height, int* pitch);
Ipp8u* ippiMalloc_8u_C3(int width, int height, int* pitch);
Ipp8u* ippiMalloc_8u_C4(int width, int height, int* pitch);
void ippiFree(void* block);

// Fills size.width bytes of each of size.height rows, pitch bytes apart.
IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* block, int pitch, IppiSize size);
IppStatus ippsCopy_8u(const Ipp8u* source, Ipp8u* destination, int length);

}  // namespace Quellin
