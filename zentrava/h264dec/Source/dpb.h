// Picture memory and the decoded picture buffer: storable pictures carved from
// the arena, reference marking (sliding window, memory management control
// operations, IDR), RefPicList0 construction and reordering, frame_num gap
// filling and border extension. Pictures leave in decoding order, handed to the
// output as they are stored; the buffer holds reference frames only.
#pragma once

#include <cstdint>

struct H264DecContext;
struct DecRefPicMarking;
struct PictureGeometry;
struct Slice;

inline constexpr uint32_t kMaxDpbFrames = 16;
inline constexpr uint32_t kMaxPictures = kMaxDpbFrames + 1;  // the buffer and the picture being decoded
// Repeated edge around each plane: kLumaPad (kChromaPad) rows above and below
// and columns on either side, as far as motion compensation reads.
inline constexpr uint32_t kLumaPad = 20;
inline constexpr uint32_t kChromaPad = 10;
// Where the per-frame band holds it, every macroblock row of a plane starts
// kLumaRowAlignment (kChromaRowAlignment) aligned, so that no vector access of
// a macroblock's rows splits a cache line: the strides are rounded up to it
// (unused columns on the right) and each plane placed so that its first
// sample is aligned.
inline constexpr uint32_t kLumaRowAlignment = 16;
inline constexpr uint32_t kChromaRowAlignment = 8;
inline constexpr uint32_t kBorderBytesPerFrame = 146400;

struct StorablePicture {
    uint32_t structure;  // 0 frame
    int32_t poc;
    int32_t top_poc;
    int32_t bottom_poc;
    int32_t frame_poc;
    uint32_t frame_num;
    int32_t pic_num;
    int32_t long_term_pic_num;
    int32_t long_term_frame_idx;
    uint8_t slice_type;
    uint8_t is_long_term;
    uint8_t used_for_reference;
    uint8_t is_output;
    uint8_t non_existing;
    uint8_t qp;  // of the last decoded macroblock
    uint8_t* imgY;  // first sample inside the border
    uint8_t* imgU;
    uint8_t* imgV;
    uint32_t buf_index;
    uint8_t idr_flag;
    uint8_t no_output_of_prior_pics_flag;
    uint8_t long_term_reference_flag;
    uint8_t adaptive_ref_pic_marking_mode_flag;
    uint32_t chroma_format_idc;
    uint8_t frame_cropping_flag;
    uint16_t frame_crop_left_offset;
    uint16_t frame_crop_right_offset;
    uint16_t frame_crop_top_offset;
    uint16_t frame_crop_bottom_offset;
    DecRefPicMarking* dec_ref_pic_marking_buffer;
};

struct FrameStore {
    uint8_t is_used;       // 0 empty, 3 frame
    uint8_t is_reference;  // 0 or 3
    uint8_t is_long_term;  // 0 or 3
    uint8_t is_output;
    uint32_t frame_num;
    int32_t frame_num_wrap;
    uint32_t long_term_frame_idx;
    int32_t poc;
    StorablePicture* frame;
    uint8_t structure;
    uint8_t slice_type;
    uint8_t qp;
    uint8_t idr_flag;
    int32_t frame_poc;
    int32_t pic_num;
    uint32_t buf_index;
};

// (m x 384 + 146400) x n bytes for n frames of m macroblocks.
uint32_t CalculateDPBSize(uint32_t frameMbs, uint32_t frames);
// Bytes of one picture of the geometry, the alignment of its planes included.
uint32_t PictureBytes(const PictureGeometry& geo);

void init_dpb(H264DecContext* ctx);
void free_dpb(H264DecContext* ctx);
void init_storable_picture(H264DecContext* ctx, StorablePicture* pic);
void store_picture_in_dpb(H264DecContext* ctx, StorablePicture* pic);
void insert_picture_in_dpb(H264DecContext* ctx, FrameStore* fs, StorablePicture* pic);
void remove_frame_from_dpb(H264DecContext* ctx, uint32_t pos);
int remove_unused_frame_from_dpb(H264DecContext* ctx);
void output_one_frame_from_dpb(H264DecContext* ctx);
void get_smallest_poc(H264DecContext* ctx, int32_t* poc, int32_t* pos);
void flush_dpb(H264DecContext* ctx);
void unmark_for_reference(FrameStore* fs);

void idr_memory_management(H264DecContext* ctx, StorablePicture* pic);
void sliding_window_memory_management(H264DecContext* ctx, StorablePicture* pic);
void adaptive_memory_management(H264DecContext* ctx, StorablePicture* pic);
void mm_unmark_int16_t_term_for_reference(H264DecContext* ctx, StorablePicture* pic,
                                          uint32_t difference_of_pic_nums_minus1);
void mm_unmark_long_term_for_reference(H264DecContext* ctx, StorablePicture* pic, int32_t long_term_pic_num);
void mm_assign_long_term_frame_idx(H264DecContext* ctx, StorablePicture* pic, uint32_t difference_of_pic_nums_minus1,
                                   uint32_t long_term_frame_idx);
void mm_update_max_long_term_frame_idx(H264DecContext* ctx, uint32_t max_long_term_frame_idx_plus1);
void mm_unmark_all_int16_t_term_for_reference(H264DecContext* ctx);
void unmark_long_term_frame_for_reference_by_frame_idx(H264DecContext* ctx, uint32_t long_term_frame_idx);
void mark_pic_long_term(H264DecContext* ctx, StorablePicture* pic, uint32_t long_term_frame_idx, int32_t picNumX);

void update_ref_list(H264DecContext* ctx);
void update_ltref_list(H264DecContext* ctx);

void init_lists(H264DecContext* ctx, uint32_t sliceType, uint32_t structure);
void reorder_ref_pic_list(H264DecContext* ctx, StorablePicture** list, uint32_t* listSize, uint32_t numRefIdxLxActiveMinus1,
                          const uint32_t* reordering_of_pic_nums_idc, const uint32_t* abs_diff_pic_num_minus1,
                          const uint32_t* long_term_pic_num);
void reorder_int16_t_term(H264DecContext* ctx, StorablePicture** list, uint32_t numRefIdxLxActiveMinus1,
                          int32_t picNumLX, uint32_t* refIdxLX);
void reorder_long_term(H264DecContext* ctx, StorablePicture** list, uint32_t numRefIdxLxActiveMinus1,
                       int32_t LongTermPicNum, uint32_t* refIdxLX);
StorablePicture* get_int16_t_term_pic(H264DecContext* ctx, int32_t picNum);
StorablePicture* get_long_term_pic(H264DecContext* ctx, int32_t LongTermPicNum);

// Fills refPicIds from RefPicList0: each listed index maps to its picture's
// buffer index, so that two indices of one picture map alike; every
// other value (no picture, the intra and unavailable markers) maps to a value
// of its own, 64 or more.
void MapListToPictures(H264DecContext* ctx);

void alloc_ref_pic_list_reordering_buffer(H264DecContext* ctx, Slice* slice);
void fill_frame_num_gap(H264DecContext* ctx);
void PAD_EDGE_IMG(H264DecContext* ctx, StorablePicture* pic);
