// Reference indices and motion vectors of P macroblocks: the ref_idx_l0 and
// mvd_l0 readers of each partition shape and the motion vector predictors,
// working on the neighbour caches (unavailable neighbours carry reference 255
// and a zero vector, intra ones 254).
#pragma once

#include <cstdint>

struct H264DecContext;

struct MotionVector {
    int16_t x;
    int16_t y;
};

// Median prediction for the partition whose first 4x4 block sits at cache index
// `index`, `width` 4x4 blocks wide.
MotionVector mv_predict(const H264DecContext* ctx, uint32_t index, int32_t refIdx, uint32_t width);
MotionVector mv_predict_16x8(const H264DecContext* ctx, uint32_t index, int32_t refIdx);
MotionVector mv_predict_8x16(const H264DecContext* ctx, uint32_t index, int32_t refIdx);
// The P_Skip vector.
MotionVector mv_predict_skip(const H264DecContext* ctx);

// A rectangle of w x h 4x4 blocks (w 1, 2 or 4) of the caches from cache
// index `index`: the reference index and the picture it selects (refPicIds).
void FillRef(H264DecContext* ctx, uint32_t index, uint32_t w, uint32_t h, int32_t ref);

// ref_idx_l0 in CAVLC slices by the number of active references.
int32_t readRefPictureIdx_VLC(H264DecContext* ctx);
int32_t readRefPictureIdx_FLC(H264DecContext* ctx);
int32_t readRefPictureIdx_Null(H264DecContext* ctx);

void ReadMotionVectors_16x16(H264DecContext* ctx);
void ReadMotionVectors_16x8(H264DecContext* ctx);
void ReadMotionVectors_8x16(H264DecContext* ctx);
void ReadMotionVectors_8x8(H264DecContext* ctx);
