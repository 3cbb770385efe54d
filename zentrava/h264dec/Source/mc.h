// Motion compensation of P partitions: quarter-sample luma interpolation with
// the 6-tap filter, eighth-sample bilinear chroma, explicit weighted
// prediction. Reference planes carry 20 (luma) and 10 (chroma) samples of
// repeated edge around the picture, so a block needs only its integer position
// clamped once; every tap then reads inside the plane.
#pragma once

#include <cstdint>

#include "h264dec/Source/dsp.h"

struct H264DecContext;
struct StorablePicture;

// Predicts the partition at 4x4-block column blockX, row blockY of the current
// macroblock, width x height luma samples, into the current picture, with the
// reference index and vector of its first 4x4 block (luma4x4BlkIdx).
void perform_mc(H264DecContext* ctx, uint32_t blockX, uint32_t blockY, uint32_t width, uint32_t height,
                uint32_t firstBlock);

// x, y in quarter luma samples (absolute).
void get_block_luma(H264DecContext* ctx, const StorablePicture* ref, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint8_t* dst, int32_t dstStride);
// Both chroma planes of `ref`; x, y in eighth chroma samples.
void get_block_chroma(H264DecContext* ctx, const StorablePicture* ref, uint8_t* dstCb, uint8_t* dstCr,
                      int32_t dstStride, int32_t x, int32_t y, int32_t width, int32_t height);
