// Inverse transforms of the residual: the 4x4 and 8x8 integer transforms, the
// Hadamard transforms of the Intra_16x16 luma DC and the chroma DC values, and
// the scaling of the luma DC values. Blocks are signed 16-bit, raster order;
// results outside 16 bits wrap.
#pragma once

#include <cstdint>

// In place; every result is (x + 32) >> 6 of the column pass.
void idct_4x4(int16_t* block);
void idct_8x8(int16_t* block);
// Unscaled; `out` may be `in`.
void ihadamard4x4(const int16_t* in, int16_t* out);
void ihadamard2x2(const int16_t* in, int16_t* out);
// Transforms and scales the 16 Intra_16x16 DC values in place with
// LevelScale4x4(qP % 6, 0, 0) and qP / 6.
void itrans_2(int16_t* dc, uint32_t levelScale, uint32_t qpPer);
// The same for the four chroma DC values of one component (4:2:0).
void DequantChromaDc(int16_t* dc, uint32_t levelScale, uint32_t qpPer);
