// Sequence and picture parameter sets, SEI, and their activation.
#pragma once

#include <cstdint>

struct H264DecContext;
struct Bitstream;

struct hrd_parameters_t {
    uint32_t cpb_cnt_minus1;
    uint32_t bit_rate_scale;
    uint32_t cpb_size_scale;
    uint32_t bit_rate_value_minus1[32];
    uint32_t cpb_size_value_minus1[32];
    uint32_t cbr_flag[32];
    uint32_t initial_cpb_removal_delay_length_minus1;
    uint32_t cpb_removal_delay_length_minus1;
    uint32_t dpb_output_delay_length_minus1;
    uint32_t time_offset_length;
};

struct vui_parameters_t {
    uint32_t aspect_ratio_info_present_flag;
    uint32_t aspect_ratio_idc;
    uint32_t sar_width;
    uint32_t sar_height;
    uint32_t overscan_info_present_flag;
    uint32_t overscan_appropriate_flag;
    uint32_t video_signal_type_present_flag;
    uint32_t video_format;
    uint32_t video_full_range_flag;
    uint32_t colour_description_present_flag;
    uint32_t colour_primaries;
    uint32_t transfer_characteristics;
    uint32_t matrix_coefficients;
    uint32_t chroma_loc_info_present_flag;
    uint32_t chroma_sample_loc_type_top_field;
    uint32_t chroma_sample_loc_type_bottom_field;
    uint32_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint32_t fixed_frame_rate_flag;
    uint32_t nal_hrd_parameters_present_flag;
    hrd_parameters_t nal_hrd_parameters;
    uint32_t vcl_hrd_parameters_present_flag;
    hrd_parameters_t vcl_hrd_parameters;
    uint32_t low_delay_hrd_flag;
    uint32_t pic_struct_present_flag;
    uint32_t bitstream_restriction_flag;
    uint32_t motion_vectors_over_pic_boundaries_flag;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_mb_denom;
    uint32_t log2_max_mv_length_horizontal;
    uint32_t log2_max_mv_length_vertical;
    uint32_t max_num_reorder_frames;
    uint32_t max_dec_frame_buffering;
};

// Scaling lists are kept in zig-zag order as read; entries are 1..255.
struct ScalingMatrix {
    uint32_t scaling_matrix_present_flag;
    uint32_t scaling_list_present_flag[8];
    uint8_t ScalingList4x4[6][16];
    uint8_t ScalingList8x8[2][64];
    uint32_t UseDefaultScalingMatrixFlag[8];
};

struct seq_parameter_set_rbsp_t {
    uint32_t Valid;
    uint8_t profile_idc;
    uint32_t constraint_set0_flag;
    uint32_t constraint_set1_flag;
    uint32_t constraint_set2_flag;
    uint32_t constraint_set3_flag;
    uint32_t reserved_zero_4bits;  // constraint_set4/5 flags and the reserved two bits, not interpreted
    uint8_t level_idc;
    uint8_t seq_parameter_set_id;
    uint8_t chroma_format_idc;
    ScalingMatrix scaling;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[255];
    uint32_t num_ref_frames;
    uint32_t gaps_in_frame_num_value_allowed_flag;
    uint16_t pic_width_in_mbs_minus1;
    uint16_t pic_height_in_map_units_minus1;
    uint32_t frame_mbs_only_flag;
    uint32_t mb_adaptive_frame_field_flag;
    uint32_t direct_8x8_inference_flag;
    uint32_t frame_cropping_flag;
    uint16_t frame_crop_left_offset;
    uint16_t frame_crop_right_offset;
    uint16_t frame_crop_top_offset;
    uint16_t frame_crop_bottom_offset;
    uint32_t vui_parameters_present_flag;
    vui_parameters_t vui;
};

inline constexpr uint32_t kMaxSliceGroups = 8;
inline constexpr uint32_t kMaxMapUnits = 3840;

struct pic_parameter_set_rbsp_t {
    uint32_t Valid;
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint32_t entropy_coding_mode_flag;
    uint32_t transform_8x8_mode_flag;
    ScalingMatrix scaling;
    uint32_t bottom_field_pic_order_in_frame_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t slice_group_map_type;
    uint32_t run_length_minus1[kMaxSliceGroups];
    uint32_t top_left[kMaxSliceGroups];
    uint32_t bottom_right[kMaxSliceGroups];
    uint32_t slice_group_change_direction_flag;
    uint32_t slice_group_change_rate_minus1;
    uint16_t pic_size_in_map_units_minus1;
    uint8_t slice_group_id[kMaxMapUnits];
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    uint32_t weighted_pred_flag;
    uint32_t weighted_bipred_idc;
    int32_t pic_init_qp_minus26;
    int32_t pic_init_qs_minus26;
    int32_t chroma_qp_index_offset;
    int32_t second_chroma_qp_index_offset;
    uint32_t deblocking_filter_control_present_flag;
    uint32_t constrained_intra_pred_flag;
    uint32_t redundant_pic_cnt_present_flag;
};

// Parsers: fill a cleared record from the bit reader (positioned after the NAL
// header) and return 0 or the error bit that refuses the parameter set. The PPS
// parser reads the trailing High-profile syntax only when the SPS it names
// (`sps`, may be null) has profile_idc 100.
uint32_t InterpretSPS(Bitstream* bs, seq_parameter_set_rbsp_t* sps);
uint32_t InterpretPPS(Bitstream* bs, pic_parameter_set_rbsp_t* pps, const seq_parameter_set_rbsp_t* sps);

// Reads one scaling list of 16 or 64 entries in zig-zag order.
void Scaling_List(uint8_t* list, uint32_t size, uint32_t* useDefault, Bitstream* bs);

int sps_is_equal(const seq_parameter_set_rbsp_t* a, const seq_parameter_set_rbsp_t* b);
int pps_is_equal(const pic_parameter_set_rbsp_t* a, const pic_parameter_set_rbsp_t* b);

// NAL unit handlers (types 7, 8, 6): errors go to the context's error-flag word.
void ProcessSPS(H264DecContext* ctx);
void ProcessPPS(H264DecContext* ctx);
void ProcessSEI(H264DecContext* ctx);

void activate_sps(H264DecContext* ctx, seq_parameter_set_rbsp_t* sps);
void activate_pps(H264DecContext* ctx, pic_parameter_set_rbsp_t* pps);
void UseParameterSet(H264DecContext* ctx, uint32_t pic_parameter_set_id);
