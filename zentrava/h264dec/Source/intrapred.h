// Intra prediction into the macroblock's reconstruction buffer: Intra_4x4 and
// Intra_8x8 (with reference sample filtering) from neighbour sample records,
// Intra_16x16 and chroma from the intra line buffers. Availability comes from
// the masks of the current macroblock; a missing side falls back to the other
// side or to 128. Each returns 0, or -1 for a mode that cannot be computed.
#pragma once

#include <cstdint>

struct H264DecContext;

int intrapred_luma_4x4(H264DecContext* ctx, uint32_t b, const uint8_t* record);
int intrapred_luma_8x8(H264DecContext* ctx, uint32_t b8, const uint8_t* record);
int intrapred_luma_16x16(H264DecContext* ctx, uint32_t mode);
int intrapred_chroma(H264DecContext* ctx, uint32_t mode, uint32_t comp);
