// Intra prediction of the current macroblock straight in the current picture,
// from the unfiltered samples around it: Intra_4x4, Intra_8x8 (with reference
// sample filtering), Intra_16x16 and chroma. Availability comes from the masks
// of the current macroblock; a missing side falls back to the other side or to
// 128 (samples of a missing side are read, within the picture's margins, but
// not used). Each returns 0, or -1 for a mode that cannot be computed.
#pragma once

#include <cstdint>

struct H264DecContext;

int intrapred_luma_4x4(H264DecContext* ctx, uint32_t b);
int intrapred_luma_8x8(H264DecContext* ctx, uint32_t b8);
int intrapred_luma_16x16(H264DecContext* ctx, uint32_t mode);
int intrapred_chroma(H264DecContext* ctx, uint32_t mode, uint32_t comp);
