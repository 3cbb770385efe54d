// The parameter sets and slice headers of x264's output, read so that the scalable-video
// additions can write them again: a sequence parameter set with its VUI (written back as an SPS
// or as the seq_parameter_set_data of a subset SPS), a picture parameter set (read only) and the
// slice header fields up to the end of the header. Readers take an RBSP without its NAL header
// byte; they refuse what x264 never writes (several slice groups, weighted prediction in the
// header to be rewritten) and stay within their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlMedia/svc/svc_bits.h"

namespace svc {

struct Hrd {
    std::uint32_t cpb_cnt_minus1 = 0;
    std::uint32_t bit_rate_scale = 0;
    std::uint32_t cpb_size_scale = 0;
    std::vector<std::uint32_t> bit_rate_value_minus1;
    std::vector<std::uint32_t> cpb_size_value_minus1;
    std::vector<std::uint8_t> cbr_flag;
    std::uint32_t initial_cpb_removal_delay_length_minus1 = 0;
    std::uint32_t cpb_removal_delay_length_minus1 = 0;
    std::uint32_t dpb_output_delay_length_minus1 = 0;
    std::uint32_t time_offset_length = 0;
};

struct Vui {
    bool aspect_ratio_info_present = false;
    std::uint32_t aspect_ratio_idc = 0;
    std::uint32_t sar_width = 0;
    std::uint32_t sar_height = 0;
    bool overscan_info_present = false;
    bool overscan_appropriate = false;
    bool video_signal_type_present = false;
    std::uint32_t video_format = 0;
    bool video_full_range = false;
    bool colour_description_present = false;
    std::uint32_t colour_primaries = 0;
    std::uint32_t transfer_characteristics = 0;
    std::uint32_t matrix_coefficients = 0;
    bool chroma_loc_info_present = false;
    std::uint32_t chroma_sample_loc_type_top = 0;
    std::uint32_t chroma_sample_loc_type_bottom = 0;
    bool timing_info_present = false;
    std::uint32_t num_units_in_tick = 0;
    std::uint32_t time_scale = 0;
    bool fixed_frame_rate = false;
    bool nal_hrd_present = false;
    Hrd nal_hrd;
    bool vcl_hrd_present = false;
    Hrd vcl_hrd;
    bool low_delay_hrd = false;
    bool pic_struct_present = false;
    bool bitstream_restriction = false;
    bool motion_vectors_over_pic_boundaries = false;
    std::uint32_t max_bytes_per_pic_denom = 0;
    std::uint32_t max_bits_per_mb_denom = 0;
    std::uint32_t log2_max_mv_length_horizontal = 0;
    std::uint32_t log2_max_mv_length_vertical = 0;
    std::uint32_t max_num_reorder_frames = 0;
    std::uint32_t max_dec_frame_buffering = 0;
};

struct Sps {
    std::uint32_t profile_idc = 0;
    std::uint32_t constraint_flags = 0;  // constraint_set0_flag in bit 7 ... reserved bits in 1 and 0
    std::uint32_t level_idc = 0;
    std::uint32_t id = 0;
    std::uint32_t chroma_format_idc = 1;
    bool separate_colour_plane = false;
    std::uint32_t bit_depth_luma_minus8 = 0;
    std::uint32_t bit_depth_chroma_minus8 = 0;
    bool qpprime_y_zero_transform_bypass = false;
    bool seq_scaling_matrix_present = false;
    std::vector<std::uint8_t> scaling_lists;  // the lists' bits as read, for writing them again
    std::size_t scaling_list_bits = 0;
    std::uint32_t log2_max_frame_num_minus4 = 0;
    std::uint32_t pic_order_cnt_type = 0;
    std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    bool delta_pic_order_always_zero = false;
    std::int32_t offset_for_non_ref_pic = 0;
    std::int32_t offset_for_top_to_bottom_field = 0;
    std::vector<std::int32_t> offset_for_ref_frame;
    std::uint32_t max_num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed = false;
    std::uint32_t pic_width_in_mbs_minus1 = 0;
    std::uint32_t pic_height_in_map_units_minus1 = 0;
    bool frame_mbs_only = true;
    bool mb_adaptive_frame_field = false;
    bool direct_8x8_inference = false;
    bool frame_cropping = false;
    std::uint32_t crop_left = 0;
    std::uint32_t crop_right = 0;
    std::uint32_t crop_top = 0;
    std::uint32_t crop_bottom = 0;
    bool vui_parameters_present = false;
    Vui vui;

    // Profiles whose SPS carries chroma format, bit depths and scaling matrices.
    static bool HasChromaInfo(std::uint32_t profile);
};

struct Pps {
    std::uint32_t id = 0;
    std::uint32_t sps_id = 0;
    bool entropy_coding_mode = false;
    bool bottom_field_pic_order_in_frame_present = false;
    std::uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    std::uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    bool weighted_pred = false;
    std::uint32_t weighted_bipred_idc = 0;
    bool deblocking_filter_control_present = false;
    bool redundant_pic_cnt_present = false;
};

// The fields of a P or I slice header that a rewritten header keeps, and where the header ends.
struct SliceHeader {
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type = 0;  // as coded (0 to 9)
    std::uint32_t pic_parameter_set_id = 0;
    bool num_ref_idx_active_override = false;
    std::uint32_t num_ref_idx_l0_active_minus1 = 0;
    std::uint32_t cabac_init_idc = 0;
    std::int32_t slice_qp_delta = 0;
    std::uint32_t disable_deblocking_filter_idc = 0;
    std::int32_t slice_alpha_c0_offset_div2 = 0;
    std::int32_t slice_beta_offset_div2 = 0;
    std::size_t end = 0;  // bit position of the slice data

    bool isP() const { return slice_type % 5 == 0; }
    bool isI() const { return slice_type % 5 == 2; }
};

bool ReadSps(const std::uint8_t* rbsp, std::size_t size, Sps& sps);
// seq_parameter_set_data. As a subset SPS's: no scaling matrices and low_delay_hrd_flag 0.
void WriteSpsData(BitWriter& writer, const Sps& sps, bool subset);
bool ReadPps(const std::uint8_t* rbsp, std::size_t size, Pps& pps);
// False for a slice this module does not rewrite: B, SP and SI slices, fields, a header that
// carries weights or runs past the RBSP.
bool ReadSliceHeader(const std::uint8_t* rbsp, std::size_t size, bool idr, std::uint32_t nal_ref_idc, const Sps& sps,
                     const Pps& pps, SliceHeader& header);

}  // namespace svc
