// Slice header (read in two halves around parameter-set activation) and
// picture order count.
#pragma once

#include <cstdint>

struct H264DecContext;

enum SliceType : uint8_t { P_SLICE = 0, B_SLICE = 1, I_SLICE = 2, SP_SLICE = 3, SI_SLICE = 4 };

inline constexpr uint32_t kMaxReorderCommands = 17;  // 16 active references and the closing command
inline constexpr uint32_t kMaxMmcoEntries = 31;
inline constexpr uint32_t kMaxRefIdx = 16;

struct DecRefPicMarking {
    uint32_t memory_management_control_operation;
    uint32_t difference_of_pic_nums_minus1;
    uint32_t long_term_pic_num;
    uint32_t long_term_frame_idx;
    uint32_t max_long_term_frame_idx_plus1;
    DecRefPicMarking* Next;
};

// The slice record; the entropy decoding state of the macroblock layer joins it.
struct Slice {
    uint16_t first_mb_in_slice;
    uint8_t pic_parameter_set_id;
    uint8_t ref_pic_list_reordering_flag_l0;
    uint32_t* reordering_of_pic_nums_idc_l0;  // null for I slices
    uint32_t* abs_diff_pic_num_minus1_l0;
    uint32_t* long_term_pic_num_l0;
    // Values are kept at full width: abs_diff_pic_num_minus1 and long_term_pic_num
    // reach MaxFrameNum - 1.
    uint32_t reorderingIdc[kMaxReorderCommands];
    uint32_t absDiffPicNumMinus1[kMaxReorderCommands];
    uint32_t longTermPicNum[kMaxReorderCommands];
    uint8_t disable_deblocking_filter_idc;
    int8_t FilterOffsetA;  // slice_alpha_c0_offset_div2 * 2
    int8_t FilterOffsetB;  // slice_beta_offset_div2 * 2
};

// Reads first_mb_in_slice, slice_type and pic_parameter_set_id. Refuses slice
// types the core does not decode (B, SP, SI, values above 9).
void FirstPartOfSliceHeader(H264DecContext* ctx);
// Reads the rest of the header against the active parameter sets; may raise the rewind flag.
void RestOfSliceHeader(H264DecContext* ctx);

void ref_pic_list_reordering(H264DecContext* ctx);
void pred_weight_table(H264DecContext* ctx);
void dec_ref_pic_marking(H264DecContext* ctx);

// Picture order count of the current picture (sets 0x100 on an error).
void decode_poc(H264DecContext* ctx);
