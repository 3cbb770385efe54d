#include "qlMedia/svc/svc_syntax.h"

namespace svc {

namespace {

constexpr std::uint32_t kExtendedSar = 255;
constexpr std::uint32_t kMaxCpbCount = 32;
constexpr std::uint32_t kMaxRefFramesInPocCycle = 255;

void ReadHrd(BitReader& reader, Hrd& hrd)
{
    hrd.cpb_cnt_minus1 = reader.ue();
    hrd.bit_rate_scale = reader.u(4);
    hrd.cpb_size_scale = reader.u(4);
    const std::uint32_t count = hrd.cpb_cnt_minus1 < kMaxCpbCount ? hrd.cpb_cnt_minus1 + 1 : 0;
    hrd.bit_rate_value_minus1.resize(count);
    hrd.cpb_size_value_minus1.resize(count);
    hrd.cbr_flag.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        hrd.bit_rate_value_minus1[i] = reader.ue();
        hrd.cpb_size_value_minus1[i] = reader.ue();
        hrd.cbr_flag[i] = reader.flag() ? 1 : 0;
    }
    hrd.initial_cpb_removal_delay_length_minus1 = reader.u(5);
    hrd.cpb_removal_delay_length_minus1 = reader.u(5);
    hrd.dpb_output_delay_length_minus1 = reader.u(5);
    hrd.time_offset_length = reader.u(5);
}

void WriteHrd(BitWriter& writer, const Hrd& hrd)
{
    writer.ue(hrd.cpb_cnt_minus1);
    writer.u(4, hrd.bit_rate_scale);
    writer.u(4, hrd.cpb_size_scale);
    for (std::size_t i = 0; i < hrd.bit_rate_value_minus1.size(); ++i) {
        writer.ue(hrd.bit_rate_value_minus1[i]);
        writer.ue(hrd.cpb_size_value_minus1[i]);
        writer.flag(hrd.cbr_flag[i] != 0);
    }
    writer.u(5, hrd.initial_cpb_removal_delay_length_minus1);
    writer.u(5, hrd.cpb_removal_delay_length_minus1);
    writer.u(5, hrd.dpb_output_delay_length_minus1);
    writer.u(5, hrd.time_offset_length);
}

void ReadVui(BitReader& reader, Vui& vui)
{
    vui.aspect_ratio_info_present = reader.flag();
    if (vui.aspect_ratio_info_present) {
        vui.aspect_ratio_idc = reader.u(8);
        if (vui.aspect_ratio_idc == kExtendedSar) {
            vui.sar_width = reader.u(16);
            vui.sar_height = reader.u(16);
        }
    }
    vui.overscan_info_present = reader.flag();
    if (vui.overscan_info_present) {
        vui.overscan_appropriate = reader.flag();
    }
    vui.video_signal_type_present = reader.flag();
    if (vui.video_signal_type_present) {
        vui.video_format = reader.u(3);
        vui.video_full_range = reader.flag();
        vui.colour_description_present = reader.flag();
        if (vui.colour_description_present) {
            vui.colour_primaries = reader.u(8);
            vui.transfer_characteristics = reader.u(8);
            vui.matrix_coefficients = reader.u(8);
        }
    }
    vui.chroma_loc_info_present = reader.flag();
    if (vui.chroma_loc_info_present) {
        vui.chroma_sample_loc_type_top = reader.ue();
        vui.chroma_sample_loc_type_bottom = reader.ue();
    }
    vui.timing_info_present = reader.flag();
    if (vui.timing_info_present) {
        vui.num_units_in_tick = reader.u(32);
        vui.time_scale = reader.u(32);
        vui.fixed_frame_rate = reader.flag();
    }
    vui.nal_hrd_present = reader.flag();
    if (vui.nal_hrd_present) {
        ReadHrd(reader, vui.nal_hrd);
    }
    vui.vcl_hrd_present = reader.flag();
    if (vui.vcl_hrd_present) {
        ReadHrd(reader, vui.vcl_hrd);
    }
    if (vui.nal_hrd_present || vui.vcl_hrd_present) {
        vui.low_delay_hrd = reader.flag();
    }
    vui.pic_struct_present = reader.flag();
    vui.bitstream_restriction = reader.flag();
    if (vui.bitstream_restriction) {
        vui.motion_vectors_over_pic_boundaries = reader.flag();
        vui.max_bytes_per_pic_denom = reader.ue();
        vui.max_bits_per_mb_denom = reader.ue();
        vui.log2_max_mv_length_horizontal = reader.ue();
        vui.log2_max_mv_length_vertical = reader.ue();
        vui.max_num_reorder_frames = reader.ue();
        vui.max_dec_frame_buffering = reader.ue();
    }
}

void WriteVui(BitWriter& writer, const Vui& vui, bool subset)
{
    writer.flag(vui.aspect_ratio_info_present);
    if (vui.aspect_ratio_info_present) {
        writer.u(8, vui.aspect_ratio_idc);
        if (vui.aspect_ratio_idc == kExtendedSar) {
            writer.u(16, vui.sar_width);
            writer.u(16, vui.sar_height);
        }
    }
    writer.flag(vui.overscan_info_present);
    if (vui.overscan_info_present) {
        writer.flag(vui.overscan_appropriate);
    }
    writer.flag(vui.video_signal_type_present);
    if (vui.video_signal_type_present) {
        writer.u(3, vui.video_format);
        writer.flag(vui.video_full_range);
        writer.flag(vui.colour_description_present);
        if (vui.colour_description_present) {
            writer.u(8, vui.colour_primaries);
            writer.u(8, vui.transfer_characteristics);
            writer.u(8, vui.matrix_coefficients);
        }
    }
    writer.flag(vui.chroma_loc_info_present);
    if (vui.chroma_loc_info_present) {
        writer.ue(vui.chroma_sample_loc_type_top);
        writer.ue(vui.chroma_sample_loc_type_bottom);
    }
    writer.flag(vui.timing_info_present);
    if (vui.timing_info_present) {
        writer.u(32, vui.num_units_in_tick);
        writer.u(32, vui.time_scale);
        writer.flag(vui.fixed_frame_rate);
    }
    writer.flag(vui.nal_hrd_present);
    if (vui.nal_hrd_present) {
        WriteHrd(writer, vui.nal_hrd);
    }
    writer.flag(vui.vcl_hrd_present);
    if (vui.vcl_hrd_present) {
        WriteHrd(writer, vui.vcl_hrd);
    }
    if (vui.nal_hrd_present || vui.vcl_hrd_present) {
        writer.flag(subset ? false : vui.low_delay_hrd);
    }
    writer.flag(vui.pic_struct_present);
    writer.flag(vui.bitstream_restriction);
    if (vui.bitstream_restriction) {
        writer.flag(vui.motion_vectors_over_pic_boundaries);
        writer.ue(vui.max_bytes_per_pic_denom);
        writer.ue(vui.max_bits_per_mb_denom);
        writer.ue(vui.log2_max_mv_length_horizontal);
        writer.ue(vui.log2_max_mv_length_vertical);
        writer.ue(vui.max_num_reorder_frames);
        writer.ue(vui.max_dec_frame_buffering);
    }
}

// Skips the scaling lists; false when they are malformed.
bool SkipScalingLists(BitReader& reader, std::uint32_t chromaFormat)
{
    const int lists = chromaFormat != 3 ? 8 : 12;
    for (int i = 0; i < lists; ++i) {
        if (!reader.flag()) {
            continue;
        }
        const int size = i < 6 ? 16 : 64;
        std::int32_t last = 8;
        std::int32_t next = 8;
        for (int j = 0; j < size && next != 0; ++j) {
            const std::int32_t delta = reader.se();
            if (delta < -128 || delta > 127) {
                return false;
            }
            next = (last + delta + 256) % 256;
            last = next == 0 ? last : next;
        }
    }
    return !reader.overrun();
}

}  // namespace

bool Sps::HasChromaInfo(std::uint32_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

bool ReadSps(const std::uint8_t* rbsp, std::size_t size, Sps& sps)
{
    BitReader reader(rbsp, size);
    sps = Sps{};
    sps.profile_idc = reader.u(8);
    sps.constraint_flags = reader.u(8);
    sps.level_idc = reader.u(8);
    sps.id = reader.ue();
    if (Sps::HasChromaInfo(sps.profile_idc)) {
        sps.chroma_format_idc = reader.ue();
        if (sps.chroma_format_idc > 3) {
            return false;
        }
        if (sps.chroma_format_idc == 3) {
            sps.separate_colour_plane = reader.flag();
        }
        sps.bit_depth_luma_minus8 = reader.ue();
        sps.bit_depth_chroma_minus8 = reader.ue();
        sps.qpprime_y_zero_transform_bypass = reader.flag();
        sps.seq_scaling_matrix_present = reader.flag();
        if (sps.seq_scaling_matrix_present) {
            const std::size_t begin = reader.position();
            if (!SkipScalingLists(reader, sps.chroma_format_idc)) {
                return false;
            }
            sps.scaling_list_bits = reader.position() - begin;
            BitWriter copy(sps.scaling_lists);
            copy.copyBits(rbsp, begin, sps.scaling_list_bits);
        }
    }
    sps.log2_max_frame_num_minus4 = reader.ue();
    sps.pic_order_cnt_type = reader.ue();
    if (sps.log2_max_frame_num_minus4 > 12 || sps.pic_order_cnt_type > 2) {
        return false;
    }
    if (sps.pic_order_cnt_type == 0) {
        sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ue();
        if (sps.log2_max_pic_order_cnt_lsb_minus4 > 12) {
            return false;
        }
    } else if (sps.pic_order_cnt_type == 1) {
        sps.delta_pic_order_always_zero = reader.flag();
        sps.offset_for_non_ref_pic = reader.se();
        sps.offset_for_top_to_bottom_field = reader.se();
        const std::uint32_t cycle = reader.ue();
        if (cycle > kMaxRefFramesInPocCycle) {
            return false;
        }
        for (std::uint32_t i = 0; i < cycle; ++i) {
            sps.offset_for_ref_frame.push_back(reader.se());
        }
    }
    sps.max_num_ref_frames = reader.ue();
    sps.gaps_in_frame_num_value_allowed = reader.flag();
    sps.pic_width_in_mbs_minus1 = reader.ue();
    sps.pic_height_in_map_units_minus1 = reader.ue();
    sps.frame_mbs_only = reader.flag();
    if (!sps.frame_mbs_only) {
        sps.mb_adaptive_frame_field = reader.flag();
    }
    sps.direct_8x8_inference = reader.flag();
    sps.frame_cropping = reader.flag();
    if (sps.frame_cropping) {
        sps.crop_left = reader.ue();
        sps.crop_right = reader.ue();
        sps.crop_top = reader.ue();
        sps.crop_bottom = reader.ue();
    }
    sps.vui_parameters_present = reader.flag();
    if (sps.vui_parameters_present) {
        ReadVui(reader, sps.vui);
    }
    return !reader.overrun();
}

void WriteSpsData(BitWriter& writer, const Sps& sps, bool subset)
{
    const std::uint32_t profile = subset ? (sps.profile_idc == 66 ? 83u : 86u) : sps.profile_idc;
    writer.u(8, profile);
    // constraint_set0..3 as they are; subset: set4, set5 and the reserved bits zero.
    writer.u(8, subset ? (sps.constraint_flags & 0xF0) : sps.constraint_flags);
    writer.u(8, sps.level_idc);
    writer.ue(sps.id);
    if (Sps::HasChromaInfo(profile)) {
        writer.ue(sps.chroma_format_idc);
        if (sps.chroma_format_idc == 3) {
            writer.flag(subset ? false : sps.separate_colour_plane);
        }
        writer.ue(subset ? 0 : sps.bit_depth_luma_minus8);
        writer.ue(subset ? 0 : sps.bit_depth_chroma_minus8);
        writer.flag(sps.qpprime_y_zero_transform_bypass);
        const bool matrices = !subset && sps.seq_scaling_matrix_present;
        writer.flag(matrices);
        if (matrices) {
            writer.copyBits(sps.scaling_lists.data(), 0, sps.scaling_list_bits);
        }
    }
    writer.ue(sps.log2_max_frame_num_minus4);
    writer.ue(sps.pic_order_cnt_type);
    if (sps.pic_order_cnt_type == 0) {
        writer.ue(sps.log2_max_pic_order_cnt_lsb_minus4);
    } else if (sps.pic_order_cnt_type == 1) {
        writer.flag(sps.delta_pic_order_always_zero);
        writer.se(sps.offset_for_non_ref_pic);
        writer.se(sps.offset_for_top_to_bottom_field);
        writer.ue(static_cast<std::uint32_t>(sps.offset_for_ref_frame.size()));
        for (const std::int32_t offset : sps.offset_for_ref_frame) {
            writer.se(offset);
        }
    }
    writer.ue(sps.max_num_ref_frames);
    writer.flag(sps.gaps_in_frame_num_value_allowed);
    writer.ue(sps.pic_width_in_mbs_minus1);
    writer.ue(sps.pic_height_in_map_units_minus1);
    writer.flag(sps.frame_mbs_only);
    if (!sps.frame_mbs_only) {
        writer.flag(sps.mb_adaptive_frame_field);
    }
    writer.flag(sps.direct_8x8_inference);
    writer.flag(sps.frame_cropping);
    if (sps.frame_cropping) {
        writer.ue(sps.crop_left);
        writer.ue(sps.crop_right);
        writer.ue(sps.crop_top);
        writer.ue(sps.crop_bottom);
    }
    writer.flag(sps.vui_parameters_present);
    if (sps.vui_parameters_present) {
        WriteVui(writer, sps.vui, subset);
    }
}

bool ReadPps(const std::uint8_t* rbsp, std::size_t size, Pps& pps)
{
    BitReader reader(rbsp, size);
    pps = Pps{};
    pps.id = reader.ue();
    pps.sps_id = reader.ue();
    pps.entropy_coding_mode = reader.flag();
    pps.bottom_field_pic_order_in_frame_present = reader.flag();
    if (reader.ue() != 0) {
        return false;  // slice groups: x264 writes none
    }
    pps.num_ref_idx_l0_default_active_minus1 = reader.ue();
    pps.num_ref_idx_l1_default_active_minus1 = reader.ue();
    pps.weighted_pred = reader.flag();
    pps.weighted_bipred_idc = reader.u(2);
    reader.se();  // pic_init_qp_minus26
    reader.se();  // pic_init_qs_minus26
    reader.se();  // chroma_qp_index_offset
    pps.deblocking_filter_control_present = reader.flag();
    reader.flag();  // constrained_intra_pred_flag
    pps.redundant_pic_cnt_present = reader.flag();
    return !reader.overrun() && pps.num_ref_idx_l0_default_active_minus1 < 32;
}

bool ReadSliceHeader(const std::uint8_t* rbsp, std::size_t size, bool idr, std::uint32_t nal_ref_idc, const Sps& sps,
                     const Pps& pps, SliceHeader& header)
{
    BitReader reader(rbsp, size);
    header = SliceHeader{};
    header.first_mb_in_slice = reader.ue();
    header.slice_type = reader.ue();
    header.pic_parameter_set_id = reader.ue();
    if (header.slice_type > 9 || (!header.isP() && !header.isI()) || !sps.frame_mbs_only ||
        sps.separate_colour_plane || pps.redundant_pic_cnt_present) {
        return false;
    }
    reader.u(sps.log2_max_frame_num_minus4 + 4);  // frame_num
    if (idr) {
        reader.ue();  // idr_pic_id
    }
    if (sps.pic_order_cnt_type == 0) {
        reader.u(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps.bottom_field_pic_order_in_frame_present) {
            reader.se();
        }
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
        reader.se();
        if (pps.bottom_field_pic_order_in_frame_present) {
            reader.se();
        }
    }
    if (header.isP()) {
        header.num_ref_idx_active_override = reader.flag();
        header.num_ref_idx_l0_active_minus1 =
            header.num_ref_idx_active_override ? reader.ue() : pps.num_ref_idx_l0_default_active_minus1;
        if (header.num_ref_idx_l0_active_minus1 > 31) {
            return false;
        }
        if (reader.flag()) {  // ref_pic_list_modification_flag_l0
            for (int i = 0; i <= 32; ++i) {
                const std::uint32_t idc = reader.ue();
                if (idc == 3) {
                    break;
                }
                if (idc > 2 || i == 32 || reader.overrun()) {
                    return false;
                }
                reader.ue();
            }
        }
        if (pps.weighted_pred) {
            return false;
        }
    }
    if (nal_ref_idc != 0) {
        if (idr) {
            reader.flag();  // no_output_of_prior_pics_flag
            reader.flag();  // long_term_reference_flag
        } else if (reader.flag()) {  // adaptive_ref_pic_marking_mode_flag
            for (int i = 0; i <= 66; ++i) {
                const std::uint32_t operation = reader.ue();
                if (operation == 0) {
                    break;
                }
                if (operation > 6 || i == 66 || reader.overrun()) {
                    return false;
                }
                if (operation == 1 || operation == 3) {
                    reader.ue();
                }
                if (operation == 2 || operation == 3 || operation == 6 || operation == 4) {
                    reader.ue();
                }
            }
        }
    }
    if (pps.entropy_coding_mode && !header.isI()) {
        header.cabac_init_idc = reader.ue();
    }
    header.slice_qp_delta = reader.se();
    if (pps.deblocking_filter_control_present) {
        header.disable_deblocking_filter_idc = reader.ue();
        if (header.disable_deblocking_filter_idc != 1) {
            header.slice_alpha_c0_offset_div2 = reader.se();
            header.slice_beta_offset_div2 = reader.se();
        }
    }
    header.end = reader.position();
    return !reader.overrun() && header.cabac_init_idc <= 2 && header.disable_deblocking_filter_idc <= 2;
}

}  // namespace svc
