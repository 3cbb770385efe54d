// h264-trace: feeds an Annex B file to the H.264 decoder core one NAL unit at
// a time and prints the sequence parameter sets, picture parameter sets and
// slice headers the core parsed, one "name = value" line per syntax element,
// in bitstream order and with the standard's element names, so that the dump
// can be compared with other parsers. With --pictures it prints the pictures
// the core hands out instead (frame_num, picture order count, type); with
// --md5 the MD5 of each picture, cropped, as planar I420 (one line each, in
// output order, as ffmpeg's framemd5 muxer gives them); --yuv writes the
// pictures, cropped, to a planar I420 file; --time prints the pictures decoded
// and the processor time it took: user time (as ffmpeg -benchmark reports
// it) and user plus system time.
//
// usage: h264-trace [--pictures | --md5 | --time] [--yuv OUT.yuv] FILE.264
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "h264dec/Source/context.h"
#include "h264dec/Source/kmrb_h264_vdec.h"
#include "h264dec/Source/tables.h"

namespace {

// int64_t holds both the unsigned 32-bit and the negative signed elements without loss. The cast
// is there because int64_t may be long or long long, and %lld needs the latter.
void Field(const char* name, int64_t value)
{
    std::printf("%s = %lld\n", name, static_cast<long long>(value));
}

void Field(const std::string& name, int64_t value)
{
    Field(name.c_str(), value);
}

// With a 64-bit value, the callers' brace lists accept 32-bit signed and unsigned fields without
// casts; a uint64_t field would be a narrowing error there.
struct Element {
    std::string name;
    int64_t value;
};

void Fields(std::initializer_list<Element> elements)
{
    for (const Element& element : elements) {
        Field(element.name, element.value);
    }
}

// Prints a presence flag and, when it is set, the elements it governs; whether it is set.
bool Present(const std::string& flagName, int64_t flag, std::initializer_list<Element> elements = {})
{
    // The caller builds the element list before this call, so the governed fields are read even
    // when the flag is 0; only their printing depends on it. They must therefore be readable in
    // either case.
    Field(flagName, flag);
    if (flag != 0) {
        Fields(elements);
    }
    return flag != 0;
}

// Builds the label of an array element: "offset_for_ref_frame" with 2 gives
// "offset_for_ref_frame[2]".
std::string Indexed(const char* name, uint32_t i)
{
    return std::string(name) + "[" + std::to_string(i) + "]";
}

// Adds a second index to the one-index form, as in "chroma_weight_l0[1][0]".
std::string Indexed(const char* name, uint32_t i, uint32_t j)
{
    return Indexed(name, i) + "[" + std::to_string(j) + "]";
}

// Scaling lists are printed in zig-zag order, as transmitted.
void ScalingLists(const char* prefix, const ScalingMatrix& m, uint32_t count)
{
    // Lists 0 to 5 are the 4x4 ones with 16 entries; from 6 on they are 8x8 with 64 entries and
    // are stored from index 0 again, so list 7 is read from ScalingList8x8[1]. A list whose flag
    // is 0 prints the flag alone.
    for (uint32_t i = 0; i < count; ++i) {
        Field(Indexed((std::string(prefix) + "_scaling_list_present_flag").c_str(), i), m.scaling_list_present_flag[i]);
        if (!m.scaling_list_present_flag[i]) {
            continue;
        }
        std::string values;
        const uint32_t size = i < 6 ? 16 : 64;
        for (uint32_t j = 0; j < size; ++j) {
            // The matrices are stored by coefficient position, so the zig-zag table turns the j-th
            // transmitted entry into the place it is stored at.
            uint8_t v = i < 6 ? m.ScalingList4x4[i][kZigZag4x4[j]] : m.ScalingList8x8[i - 6][kZigZag8x8[j]];
            values += (j ? "," : "") + std::to_string(v);
        }
        std::printf("scaling_list = %s\n", values.c_str());
    }
}

// Prints one HRD structure. Vui calls it for the NAL and the VCL parameters alike, so the labels
// are the same for both, and only the presence flag printed before tells them apart.
void Hrd(const hrd_parameters_t& h)
{
    Fields({{"cpb_cnt_minus1", h.cpb_cnt_minus1},
            {"bit_rate_scale", h.bit_rate_scale},
            {"cpb_size_scale", h.cpb_size_scale}});
    // The count is coded minus one, hence the inclusive bound: cpb_cnt_minus1 = 0 still has one
    // entry.
    for (uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i) {
        Fields({{Indexed("bit_rate_value_minus1", i), h.bit_rate_value_minus1[i]},
                {Indexed("cpb_size_value_minus1", i), h.cpb_size_value_minus1[i]},
                {Indexed("cbr_flag", i), h.cbr_flag[i]}});
    }
    Fields({{"initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1},
            {"cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1},
            {"dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1},
            {"time_offset_length", h.time_offset_length}});
}

void Vui(const vui_parameters_t& v)
{
    // The sample aspect ratio is coded explicitly only for aspect_ratio_idc 255 (Extended_SAR).
    // The idc is also tested behind the presence flag, so a leftover 255 in an absent group prints
    // nothing.
    if (Present("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag,
                {{"aspect_ratio_idc", v.aspect_ratio_idc}}) &&
        v.aspect_ratio_idc == 255) {
        Fields({{"sar_width", v.sar_width}, {"sar_height", v.sar_height}});
    }
    Present("overscan_info_present_flag", v.overscan_info_present_flag,
            {{"overscan_appropriate_flag", v.overscan_appropriate_flag}});
    // The colour description is nested in the video signal group, so even its presence flag exists
    // only when the outer flag is set.
    if (Present("video_signal_type_present_flag", v.video_signal_type_present_flag,
                {{"video_format", v.video_format}, {"video_full_range_flag", v.video_full_range_flag}})) {
        Present("colour_description_present_flag", v.colour_description_present_flag,
                {{"colour_primaries", v.colour_primaries},
                 {"transfer_characteristics", v.transfer_characteristics},
                 {"matrix_coefficients", v.matrix_coefficients}});
    }
    Present("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag,
            {{"chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field},
             {"chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field}});
    Present("timing_info_present_flag", v.timing_info_present_flag,
            {{"num_units_in_tick", v.num_units_in_tick},
             {"time_scale", v.time_scale},
             {"fixed_frame_rate_flag", v.fixed_frame_rate_flag}});
    if (Present("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag)) {
        Hrd(v.nal_hrd_parameters);
    }
    if (Present("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag)) {
        Hrd(v.vcl_hrd_parameters);
    }
    // low_delay_hrd_flag is shared by both HRD structures: it is printed once, after them, if at
    // least one is present.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
        Field("low_delay_hrd_flag", v.low_delay_hrd_flag);
    }
    Field("pic_struct_present_flag", v.pic_struct_present_flag);
    Present("bitstream_restriction_flag", v.bitstream_restriction_flag,
            {{"motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag},
             {"max_bytes_per_pic_denom", v.max_bytes_per_pic_denom},
             {"max_bits_per_mb_denom", v.max_bits_per_mb_denom},
             {"log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal},
             {"log2_max_mv_length_vertical", v.log2_max_mv_length_vertical},
             {"max_num_reorder_frames", v.max_num_reorder_frames},
             {"max_dec_frame_buffering", v.max_dec_frame_buffering}});
}

void NalHeader(const NalUnit& nalu)
{
    Field("nal_ref_idc", nalu.nal_ref_idc);
    Field("nal_unit_type", nalu.nal_unit_type);
}

// Reads the context's scratch set, not the stored SeqParSet entries, so it has to run right after
// the unit's Process call, before another parameter set can be parsed over it.
void Sps(const H264DecContext* ctx)
{
    const seq_parameter_set_rbsp_t& s = ctx->spsScratch;
    std::printf("Sequence Parameter Set\n");
    NalHeader(ctx->nalu);
    Field("profile_idc", s.profile_idc);
    Field("constraint_set0_flag", s.constraint_set0_flag);
    Field("constraint_set1_flag", s.constraint_set1_flag);
    Field("constraint_set2_flag", s.constraint_set2_flag);
    Field("constraint_set3_flag", s.constraint_set3_flag);
    Field("level_idc", s.level_idc);
    Field("seq_parameter_set_id", s.seq_parameter_set_id);
    // The chroma format, bit depths and scaling lists are printed only for profile_idc 100 (High);
    // for other profiles the dump goes straight on to log2_max_frame_num_minus4.
    if (s.profile_idc == 100) {
        Field("chroma_format_idc", s.chroma_format_idc);
        Field("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
        Field("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
        Field("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
        if (Present("seq_scaling_matrix_present_flag", s.scaling.scaling_matrix_present_flag)) {
            // Eight lists: the six 4x4 ones and two 8x8 ones.
            ScalingLists("seq", s.scaling, 8);
        }
    }
    Field("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
    Field("pic_order_cnt_type", s.pic_order_cnt_type);
    // Picture order count type 2 carries no further elements, so neither branch applies to it.
    if (s.pic_order_cnt_type == 0) {
        Field("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
    } else if (s.pic_order_cnt_type == 1) {
        Field("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
        Field("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
        Field("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
        Field("num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle);
        for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            Field(Indexed("offset_for_ref_frame", i), s.offset_for_ref_frame[i]);
        }
    }
    // The label differs from the member's name; dumps are compared by the label, so renaming the
    // member must leave the string alone.
    Field("max_num_ref_frames", s.num_ref_frames);
    Field("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
    Field("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
    Field("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
    Field("frame_mbs_only_flag", s.frame_mbs_only_flag);
    Field("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
    Present("frame_cropping_flag", s.frame_cropping_flag,
            {{"frame_crop_left_offset", s.frame_crop_left_offset},
             {"frame_crop_right_offset", s.frame_crop_right_offset},
             {"frame_crop_top_offset", s.frame_crop_top_offset},
             {"frame_crop_bottom_offset", s.frame_crop_bottom_offset}});
    if (Present("vui_parameters_present_flag", s.vui_parameters_present_flag)) {
        Vui(s.vui);
    }
}

// Like Sps, prints the scratch copy and must follow the unit's Process call directly. It also
// needs the SPS that this PPS refers to, for the elements at its end.
void Pps(const H264DecContext* ctx)
{
    const pic_parameter_set_rbsp_t& p = ctx->ppsScratch;
    std::printf("Picture Parameter Set\n");
    NalHeader(ctx->nalu);
    Field("pic_parameter_set_id", p.pic_parameter_set_id);
    Field("seq_parameter_set_id", p.seq_parameter_set_id);
    Field("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
    Field("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
    Field("num_slice_groups_minus1", p.num_slice_groups_minus1);
    // Each map type has its own elements; type 1 (dispersed) has none beyond the type itself.
    if (p.num_slice_groups_minus1 > 0) {
        Field("slice_group_map_type", p.slice_group_map_type);
        if (p.slice_group_map_type == 0) {
            for (uint32_t i = 0; i <= p.num_slice_groups_minus1; ++i) {
                Field(Indexed("run_length_minus1", i), p.run_length_minus1[i]);
            }
        } else if (p.slice_group_map_type == 2) {
            // The bound is exclusive here, unlike for type 0: the last slice group is the
            // background and has no rectangle. With num_slice_groups_minus1 = 2, type 0 prints
            // three run lengths and type 2 prints two rectangles.
            for (uint32_t i = 0; i < p.num_slice_groups_minus1; ++i) {
                Field(Indexed("top_left", i), p.top_left[i]);
                Field(Indexed("bottom_right", i), p.bottom_right[i]);
            }
        } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
            Field("slice_group_change_direction_flag", p.slice_group_change_direction_flag);
            Field("slice_group_change_rate_minus1", p.slice_group_change_rate_minus1);
        } else if (p.slice_group_map_type == 6) {
            Field("pic_size_in_map_units_minus1", p.pic_size_in_map_units_minus1);
            // Type 6 gives one group id for each map unit, and the size is coded minus one, so the
            // bound is inclusive.
            for (uint32_t i = 0; i <= p.pic_size_in_map_units_minus1; ++i) {
                Field(Indexed("slice_group_id", i), p.slice_group_id[i]);
            }
        }
    }
    Field("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
    Field("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
    Field("weighted_pred_flag", p.weighted_pred_flag);
    Field("weighted_bipred_idc", p.weighted_bipred_idc);
    Field("pic_init_qp_minus26", p.pic_init_qp_minus26);
    Field("pic_init_qs_minus26", p.pic_init_qs_minus26);
    Field("chroma_qp_index_offset", p.chroma_qp_index_offset);
    Field("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
    Field("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
    Field("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
    // The SPS is looked up by id, not through active_sps, because a PPS can arrive before any
    // slice has activated a parameter set.
    const seq_parameter_set_rbsp_t& sps = ctx->SeqParSet[p.seq_parameter_set_id];
    if (sps.profile_idc == 100) {
        // The core reads the trailing syntax of High-profile PPSs only.
        Field("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
        if (Present("pic_scaling_matrix_present_flag", p.scaling.scaling_matrix_present_flag)) {
            // The two 8x8 lists are coded only with the 8x8 transform enabled, so the count is 6
            // with transform_8x8_mode_flag = 0 and 8 with 1.
            ScalingLists("pic", p.scaling, 6 + 2 * p.transform_8x8_mode_flag);
        }
        Field("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
    }
}

// Rebuilds the order of the slice header's syntax from the parsed state. The active SPS and PPS
// decide which elements exist and are dereferenced unchecked, so the caller must make sure that
// decoding has started.
void SliceHeader(const H264DecContext* ctx)
{
    const SliceHeaderState& h = ctx->hdr;
    const Slice& s = ctx->slice;
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    const pic_parameter_set_rbsp_t* pps = ctx->active_pps;
    std::printf("Slice Header\n");
    NalHeader(ctx->nalu);
    Field("first_mb_in_slice", s.first_mb_in_slice);
    Field("slice_type", h.slice_type);  // modulo 5
    Field("pic_parameter_set_id", s.pic_parameter_set_id);
    Field("frame_num", h.frame_num);
    if (h.idr_flag) {
        Field("idr_pic_id", h.idr_pic_id);
    }
    // Type 0 sends the low bits of the order count, type 1 sends deltas unless the SPS says they
    // are always zero, and type 2 sends nothing.
    if (sps->pic_order_cnt_type == 0) {
        Field("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
        if (pps->bottom_field_pic_order_in_frame_present_flag) {
            Field("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
        }
    }
    if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        Field("delta_pic_order_cnt[0]", h.delta_pic_order_cnt[0]);
        if (pps->bottom_field_pic_order_in_frame_present_flag) {
            Field("delta_pic_order_cnt[1]", h.delta_pic_order_cnt[1]);
        }
    }
    if (pps->redundant_pic_cnt_present_flag) {
        Field("redundant_pic_cnt", h.redundant_pic_cnt);
    }
    const bool p = h.slice_type == P_SLICE;
    if (p) {
        // The context keeps the real count while the syntax codes it minus one, so 3 active
        // references print as 2.
        Present("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag,
                {{"num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active - 1}});
        if (Present("ref_pic_list_modification_flag_l0", s.ref_pic_list_reordering_flag_l0)) {
            // Prints commands until one with an idc above 2, which is itself printed before the
            // loop ends. The idcs 0, 2, 3 give an abs_diff_pic_num_minus1, a long_term_pic_num and
            // then just the closing 3. The array size bounds the loop if no closing command is
            // found.
            for (uint32_t i = 0; i < kMaxReorderCommands; ++i) {
                Field("modification_of_pic_nums_idc", s.reorderingIdc[i]);
                if (s.reorderingIdc[i] < 2) {
                    Field("abs_diff_pic_num_minus1", s.absDiffPicNumMinus1[i]);
                } else if (s.reorderingIdc[i] == 2) {
                    Field("long_term_pic_num", s.longTermPicNum[i]);
                } else {
                    break;
                }
            }
        }
    }
    if (p && pps->weighted_pred_flag) {
        Field("luma_log2_weight_denom", h.luma_log2_weight_denom);
        Field("chroma_log2_weight_denom", h.chroma_log2_weight_denom);
        // Column 0 of wp_weight and wp_offset is luma, and columns 1 and 2 are the two chroma
        // components, so chroma index j is read from column 1 + j. Weights are printed only where
        // their flag was set.
        for (uint32_t i = 0; i < h.num_ref_idx_l0_active; ++i) {
            Present(Indexed("luma_weight_l0_flag", i), h.luma_weight_l0_flag[i],
                    {{Indexed("luma_weight_l0", i), h.wp_weight[i][0]}, {Indexed("luma_offset_l0", i), h.wp_offset[i][0]}});
            if (Present(Indexed("chroma_weight_l0_flag", i), h.chroma_weight_l0_flag[i])) {
                for (uint32_t j = 0; j < 2; ++j) {
                    Field(Indexed("chroma_weight_l0", i, j), h.wp_weight[i][1 + j]);
                    Field(Indexed("chroma_offset_l0", i, j), h.wp_offset[i][1 + j]);
                }
            }
        }
    }
    // Reference marking is coded only for reference pictures, that is with a nonzero nal_ref_idc.
    // IDR pictures have two flags in its place, as they have no earlier references to manage.
    if (h.nal_ref_idc) {
        if (h.idr_flag) {
            Field("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
            Field("long_term_reference_flag", h.long_term_reference_flag);
        } else {
            Field("adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag);
            // The operations of a picture's first slice move to the picture. When
            // that slice also completed the picture, the picture has used them up;
            // they stay at the front of the pool, which each picture starts afresh.
            const DecRefPicMarking* op = ctx->dec_ref_pic_marking_buffer;
            // Only the first slice may read the list from the picture. For a later slice without a
            // list of its own, op stays null and no operations are printed, as those on the
            // picture came from another slice.
            if (op == nullptr && ctx->dec_picture != nullptr && ctx->slicesInPicture == 1) {
                op = ctx->dec_picture->dec_ref_pic_marking_buffer;
            } else if (op == nullptr && ctx->dec_picture == nullptr) {
                op = &ctx->mmcoPool[0];
            }
            // The flag is tested in the loop condition because op may point at the front of the
            // pool even when this slice sent no operations; without the test, leftover entries
            // would be printed.
            for (uint32_t i = 0; h.adaptive_ref_pic_marking_mode_flag && op != nullptr; ++i, op = op->Next) {
                uint32_t mmco = op->memory_management_control_operation;
                Field("memory_management_control_operation", mmco);
                // Operands depend on the operation: 1 takes a picture number difference, 2 a
                // long-term picture number, 3 a difference and a frame index, 4 a maximum index
                // and 6 a frame index. Operation 5 has none, so it prints only its number.
                if (mmco == 1 || mmco == 3) {
                    Field("difference_of_pic_nums_minus1", op->difference_of_pic_nums_minus1);
                }
                if (mmco == 2) {
                    Field("long_term_pic_num", op->long_term_pic_num);
                }
                if (mmco == 3 || mmco == 6) {
                    Field("long_term_frame_idx", op->long_term_frame_idx);
                }
                if (mmco == 4) {
                    Field("max_long_term_frame_idx_plus1", op->max_long_term_frame_idx_plus1);
                }
            }
        }
    }
    if (pps->entropy_coding_mode_flag && h.slice_type != I_SLICE) {
        Field("cabac_init_idc", h.cabac_init_idc);
    }
    Field("slice_qp_delta", h.slice_qp_delta);
    if (pps->deblocking_filter_control_present_flag) {
        Field("disable_deblocking_filter_idc", s.disable_deblocking_filter_idc);
        if (s.disable_deblocking_filter_idc != 1) {
            // The slice holds the offsets already doubled, so halving restores the coded value
            // exactly, negative ones included: -6 prints as -3.
            Field("slice_alpha_c0_offset_div2", s.FilterOffsetA / 2);
            Field("slice_beta_offset_div2", s.FilterOffsetB / 2);
        }
    }
    // Only the evolving map types 3 to 5 change from picture to picture and so need a cycle in the
    // slice header.
    if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
        Field("slice_group_change_cycle", h.slice_group_change_cycle);
    }
}

// Owns the memory the core works in and the output options. The core gets raw pointers to it
// through mem, and pictures come back through OnPicture while a Process call is running.
struct Decoder {
    // Left uninitialised: the decoder clears what it uses, and untouched pages cost nothing.
    std::unique_ptr<uint64_t[]> context;
    std::unique_ptr<uint8_t[]> arena;
    KMRB_H264_MemRecord mem{};
    bool pictures = false;
    bool md5 = false;
    bool time = false;
    uint32_t pictureCount = 0;
    FILE* yuv = nullptr;
    // The units' unescaped bytes, left uninitialised like the arena.
    std::unique_ptr<uint8_t[]> rbsp;
    // Capacity of rbsp in bytes, not the amount in use; Process only ever enlarges it.
    size_t rbspSize = 0;

    // The order matters: the core first reports how much it needs, then the buffers are allocated,
    // and only then are their addresses put into mem. The context is allocated as uint64_t to get
    // 8-byte alignment, so contextSize has to be a multiple of 8.
    Decoder()
    {
        KMRB_H264_GetMem_Size(&mem, 16);
        context.reset(new uint64_t[mem.contextSize / 8]);
        arena.reset(new uint8_t[mem.arenaSize]);
        mem.contextMemory = context.get();
        mem.arenaMemory = arena.get();
    }

    H264DecContext* ctx() { return static_cast<H264DecContext*>(mem.contextMemory); }

    // Passes one stretch of input to the core and returns its result; details such as the bytes
    // consumed come back in out. The size must fit in int32_t, since the core's argument struct
    // takes it in that type.
    int32_t Process(const uint8_t* data, size_t size, uint32_t unitMode, KMRB_H264_OutArgs* out)
    {
        // Unescaping only removes bytes, so a buffer as large as the input is enough. The main
        // loop's first call passes the whole file, the largest size it needs, and later calls
        // reuse that buffer.
        if (rbspSize < size) {
            rbsp.reset(new uint8_t[size]);
            rbspSize = size;
        }
        KMRB_H264_InArgs in{data, rbsp.get(), static_cast<int32_t>(size), static_cast<int32_t>(size), unitMode};
        // Set on every call because callers pass a fresh, zeroed out struct each time; without it
        // no picture would reach OnPicture.
        out->displayCallback = &Decoder::OnPicture;
        out->callbackUser = this;
        KMRB_H264_HeaderInfo header{};
        return KMRB_H264_VDEC_Process(&mem, &header, &in, out);
    }

    // Static so that it fits the core's plain function pointer; the object travels in the user
    // argument set by Process. It may run several times or not at all within one Process call.
    static int32_t OnPicture(void* user, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride, int32_t chromaStride,
                             int32_t width, int32_t height)
    {
        auto* self = static_cast<Decoder*>(user);
        // Counted whatever the mode, since --time reports the total without printing the pictures
        // themselves.
        ++self->pictureCount;
        if (self->md5) {
            PrintMd5(y, u, v, lumaStride, chromaStride, width, height);
        }
        if (self->yuv != nullptr) {
            WriteI420(self->yuv, y, u, v, lumaStride, chromaStride, width, height);
        }
        if (self->pictures) {
            // The parameters carry only planes and sizes, so the frame number and order count are
            // read from the output arguments that the context points at during the call.
            const KMRB_H264_OutArgs* out = self->ctx()->out;
            std::printf("picture frame_num = %u poc = %d idr = %u slice_type = %u size = %dx%d\n",
                        out->picture.frameNum, out->picture.framePoc, out->picture.idrFlag, out->picture.sliceType,
                        width, height);
        }
        return 0;
    }

    // Writes row by row because a stride may be larger than the visible width, and the padding
    // must not reach the file. Chroma sizes round up, so a 5x3 picture writes 15 luma bytes and
    // two chroma planes of 3x2.
    static void WriteI420(FILE* file, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t lumaStride,
                          int32_t chromaStride, int32_t width, int32_t height)
    {
        for (int32_t row = 0; row < height; ++row) {
            std::fwrite(y + row * lumaStride, 1, static_cast<size_t>(width), file);
        }
        for (const uint8_t* plane : {u, v}) {
            for (int32_t row = 0; row < (height + 1) / 2; ++row) {
                std::fwrite(plane + row * chromaStride, 1, static_cast<size_t>((width + 1) / 2), file);
            }
        }
    }

    // Hashes the same bytes in the same order as WriteI420, so a line equals the MD5 of that
    // picture's bytes in the --yuv file. Change the two together.
    static void PrintMd5(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t lumaStride,
                         int32_t chromaStride, int32_t width, int32_t height)
    {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_md5(), nullptr);
        for (int32_t row = 0; row < height; ++row) {
            EVP_DigestUpdate(md, y + row * lumaStride, static_cast<size_t>(width));
        }
        for (const uint8_t* plane : {u, v}) {
            for (int32_t row = 0; row < (height + 1) / 2; ++row) {
                EVP_DigestUpdate(md, plane + row * chromaStride, static_cast<size_t>((width + 1) / 2));
            }
        }
        // Sized for the largest digest OpenSSL has; MD5 fills 16 bytes, printed as 32 hex digits.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(md, digest, &length);
        EVP_MD_CTX_free(md);
        for (unsigned int i = 0; i < length; ++i) {
            std::printf("%02x", digest[i]);
        }
        std::printf("\n");
    }
};

}  // namespace

// Returns 2 for bad usage or an unavailable --cpu level, 1 for a file, initialisation or decoding
// error, and 0 otherwise. A decoding error does not stop the run by itself, so output can continue
// after it.
int main(int argc, char** argv)
{
    Decoder decoder;
    const char* path = nullptr;
    uint32_t level = DspBestLevel();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cpu" && i + 1 < argc) {
            const std::string name = argv[++i];
            // Starts one past the last level as a "not found" mark; the loop replaces it only when
            // a name matches, and the result then goes through the availability check.
            level = kNumDspLevels;
            for (uint32_t l = 0; l < kNumDspLevels; ++l) {
                level = name == DspLevelName(l) ? l : level;
            }
            if (!DspLevelAvailable(level)) {
                std::fprintf(stderr, "kernels %s are not available here\n", name.c_str());
                return 2;
            }
        } else if (arg == "--pictures") {
            decoder.pictures = true;
        } else if (arg == "--md5") {
            decoder.md5 = true;
        } else if (arg == "--time") {
            decoder.time = true;
        } else if (arg == "--yuv" && i + 1 < argc) {
            decoder.yuv = std::fopen(argv[++i], "wb");
            if (decoder.yuv == nullptr) {
                std::fprintf(stderr, "cannot write %s\n", argv[i]);
                return 1;
            }
        } else {
            // Whatever matches no option is taken as the input path, and the last one given wins.
            // That includes --cpu or --yuv as the final argument, where no value follows.
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr,
                     "usage: h264-trace [--pictures | --md5 | --time] [--yuv OUT.yuv] [--cpu c|sse2|ssse3|avx2] "
                     "FILE.264\n");
        return 2;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    KMRB_H264_InitParams params{};
    params.chromaFormat = 1;
    if (KMRB_H264_VDEC_Init(&decoder.mem, &params, 0) != 0) {
        std::fprintf(stderr, "initialisation refused\n");
        return 1;
    }
    // The kernel table lives inside the context, so it is filled after the core has set that
    // memory up and before the first unit is decoded.
    InitDsp(&decoder.ctx()->dsp, level);
    int status = 0;
    size_t offset = 0;
    int again = 0;
    // These modes replace the header dump. --yuv is not among them, so on its own it writes the
    // pictures while the headers still go to standard output.
    const bool quiet = decoder.pictures || decoder.md5 || decoder.time;
    rusage start{};
    // Taken after the file is read and the core is initialised, so --time covers decoding and
    // output only.
    getrusage(RUSAGE_SELF, &start);
    while (offset < data.size()) {
        KMRB_H264_OutArgs out{};
        // The rest of the file is offered each time; in unit mode 1 the core takes one unit and
        // says in bytesConsumed how far to move on.
        int32_t result = decoder.Process(data.data() + offset, data.size() - offset, 1, &out);
        H264DecContext* ctx = decoder.ctx();
        // A negative result is reported in every mode. Error flags on an otherwise accepted unit
        // count only for --md5 or --time without --pictures.
        if (result < 0 || (quiet && !decoder.pictures && out.errorFlags != 0)) {
            std::printf("error 0x%x in unit type %u\n", out.errorFlags, ctx->nalu.nal_unit_type);
            status = 1;
        }
        // With nothing consumed the offset stays put and nothing is printed, so a unit that is
        // offered twice is dumped once. Four such calls in a row are tolerated and the fifth ends
        // the loop, which would otherwise never finish on a stuck unit.
        if (out.bytesConsumed == 0) {
            // A picture was ended first: the same unit comes again.
            if (result < 0 || ++again > 4) {
                break;
            }
            continue;
        }
        again = 0;
        if (result == 0 && !quiet) {
            // Types 7 and 8 are the sequence and picture parameter sets; 1 and 5 are slices of
            // non-IDR and IDR pictures. Other types are decoded without being printed.
            switch (ctx->nalu.nal_unit_type) {
            case 7: Sps(ctx); break;
            case 8: Pps(ctx); break;
            case 1:
            case 5:
                // SliceHeader relies on active parameter sets, so slices met before decoding has
                // started are passed over.
                if (ctx->decodingStarted) {
                    SliceHeader(ctx);
                }
                break;
            default: break;
            }
        }
        offset += out.bytesConsumed;
    }
    // An access unit delimiter in unit mode 0 ends the last picture.
    const uint8_t delimiter[] = {0, 0, 1, 0x09, 0xF0};
    KMRB_H264_OutArgs out{};
    // Has to come before the time report and the fclose, because it can still call OnPicture: the
    // last picture would otherwise be missing from the count, the fps and the file. Its result
    // does not affect the exit status.
    decoder.Process(delimiter, sizeof(delimiter), 0, &out);
    if (decoder.time) {
        rusage end{};
        getrusage(RUSAGE_SELF, &end);
        // The microsecond part may be negative, and the sum still comes out right: from 1.9 s to
        // 2.1 s is 1 + (-800000) / 1e6 = 0.2.
        auto seconds = [](const timeval& from, const timeval& to) {
            return static_cast<double>(to.tv_sec - from.tv_sec) + (to.tv_usec - from.tv_usec) / 1e6;
        };
        const double user = seconds(start.ru_utime, end.ru_utime);
        const double system = seconds(start.ru_stime, end.ru_stime);
        // The rate is based on user time alone: 300 pictures in 1.5 s of user time give 200.0. A
        // run too short to register any user time prints 0.0 instead of dividing by zero.
        std::printf("pictures %u user %.3f s system %.3f s fps %.1f\n", decoder.pictureCount, user, system,
                    user > 0 ? decoder.pictureCount / user : 0.0);
    }
    if (decoder.yuv != nullptr) {
        std::fclose(decoder.yuv);
    }
    return status;
}
