// NAL unit dispatch and picture decoding: slices to the header reader,
// parameter sets and SEI to their parsers, detection and start of new pictures
// (frame_num gaps included), error tracking of primary and redundant slices,
// the slice loop, and the end of slices and pictures.
#pragma once

#include <cstdint>

struct H264DecContext;
struct StorablePicture;

enum : int32_t {
    kSliceNothing = 0,    // non-VCL unit, skipped slice, or slice dropped after concealment
    kSliceNewPicture = 2,
    kSliceSamePicture = 3,
};

int32_t decode_one_nalu(H264DecContext* ctx);
int32_t read_new_slice(H264DecContext* ctx);
int is_new_picture(H264DecContext* ctx);
void init_picture(H264DecContext* ctx);
// Chroma format and cropping of a new picture, from the active SPS.
void SetPictureFormat(const H264DecContext* ctx, StorablePicture* pic);
// The first free picture buffer with memory, marked in use when `inUse`, as a
// short-term frame without marking, output or IDR state; null when none is free.
StorablePicture* TakeFreePicture(H264DecContext* ctx, bool inUse);
int32_t Error_tracking(H264DecContext* ctx);
void reorder_lists(H264DecContext* ctx, uint32_t sliceType);
void decode_slice(H264DecContext* ctx, int32_t result);
void decode_one_slice(H264DecContext* ctx);
void exit_slice(H264DecContext* ctx);
void exit_picture(H264DecContext* ctx);
void init_old_slice(H264DecContext* ctx);
