// Motion compensation of P partitions: quarter-sample luma interpolation with
// the 6-tap filter, eighth-sample bilinear chroma, explicit weighted
// prediction. Reference planes carry 20 (luma) and 10 (chroma) samples of
// repeated edge around the picture, so a block needs only its integer position
// clamped once; every tap then reads inside the plane.
#pragma once

#include <cstdint>

struct H264DecContext;
struct StorablePicture;

// One interpolation kind: source plane (sample (0, 0)), destination, their
// strides, the integer position, two arguments (luma: 1 when xFrac, yFrac is
// 3; chroma: xFrac, yFrac in eighths) and the block size.
using McFunction = void (*)(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t x,
                            int32_t y, int32_t xArg, int32_t yArg, int32_t width, int32_t height);

inline constexpr uint32_t kNumLumaMc = 16;   // by 4 yFrac + xFrac
inline constexpr uint32_t kNumChromaMc = 4;  // by 2 (xFrac != 0) + (yFrac != 0)

// Fills the context's interpolation tables.
void InitMcFunctions(H264DecContext* ctx);

// Predicts the partition at 4x4-block column blockX, row blockY of the current
// macroblock, width x height luma samples, into the reconstruction buffer,
// with the reference index and vector of its first 4x4 block (luma4x4BlkIdx).
void perform_mc(H264DecContext* ctx, uint32_t blockX, uint32_t blockY, uint32_t width, uint32_t height,
                uint32_t firstBlock);

// x, y in quarter luma samples (absolute); the destination has stride 16.
void get_block_luma(H264DecContext* ctx, const StorablePicture* ref, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint8_t* dst);
// x, y in eighth chroma samples; the destination has stride 8.
void get_block_chroma(H264DecContext* ctx, const uint8_t* plane, uint8_t* dst, int32_t x, int32_t y, int32_t width,
                      int32_t height);

void get_ful_pel_sub_image(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t);
void get_hor_sub_image_fir(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t);
void get_ver_sub_image_fir(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t);
void get_dig_sub_image_fir(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t);
void get_lin_sub_image_bilinear_01(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t);
void get_lin_sub_image_bilinear_02(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t);
void get_lin_sub_image_bilinear_12(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t);
void get_lin_sub_image_bilinear_13(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t);
void get_lin_sub_image_bilinear_23(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t);
void get_ful_pel_sub_image1(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t);
void get_ver_sub_image_chroma(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t);
void get_hor_sub_image_chroma(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t);
void get_dig_sub_image_chroma(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t);
