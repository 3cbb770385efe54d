#include "h264dec/Source/parset.h"

#include <cstring>

#include "h264dec/Source/bitstream.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/image.h"
#include "h264dec/Source/tables.h"

namespace {

const uint32_t kMaxLog2Minus4 = 12;
const uint32_t kMaxCpbCnt = 32;
const int32_t kMaxChromaQpOffset = 12;

void ReadScalingLists(Bitstream* bs, ScalingMatrix* m, uint32_t count)
{
    m->scaling_matrix_present_flag = qvn_u_v(bs);
    if (!m->scaling_matrix_present_flag) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        m->scaling_list_present_flag[i] = qvn_u_v(bs);
        if (!m->scaling_list_present_flag[i]) {
            continue;
        }
        if (i < 6) {
            Scaling_List(m->ScalingList4x4[i], 16, &m->UseDefaultScalingMatrixFlag[i], bs);
        } else {
            Scaling_List(m->ScalingList8x8[i - 6], 64, &m->UseDefaultScalingMatrixFlag[i], bs);
        }
    }
}

uint32_t ReadHRDParameters(Bitstream* bs, hrd_parameters_t* hrd)
{
    hrd->cpb_cnt_minus1 = bs_read_ue(bs);
    if (hrd->cpb_cnt_minus1 >= kMaxCpbCnt) {
        return ERR_UNSUPPORTED;
    }
    hrd->bit_rate_scale = bs_read_bits(bs, 4);
    hrd->cpb_size_scale = bs_read_bits(bs, 4);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
        hrd->bit_rate_value_minus1[i] = bs_read_ue(bs);
        hrd->cpb_size_value_minus1[i] = bs_read_ue(bs);
        hrd->cbr_flag[i] = qvn_u_v(bs);
    }
    hrd->initial_cpb_removal_delay_length_minus1 = bs_read_bits(bs, 5);
    hrd->cpb_removal_delay_length_minus1 = bs_read_bits(bs, 5);
    hrd->dpb_output_delay_length_minus1 = bs_read_bits(bs, 5);
    hrd->time_offset_length = bs_read_bits(bs, 5);
    return 0;
}

uint32_t ReadVUI(Bitstream* bs, vui_parameters_t* vui)
{
    vui->aspect_ratio_info_present_flag = qvn_u_v(bs);
    if (vui->aspect_ratio_info_present_flag) {
        vui->aspect_ratio_idc = bs_read_bits(bs, 8);
        if (vui->aspect_ratio_idc == 255) {
            vui->sar_width = bs_read_bits(bs, 16);
            vui->sar_height = bs_read_bits(bs, 16);
        }
    }
    vui->overscan_info_present_flag = qvn_u_v(bs);
    if (vui->overscan_info_present_flag) {
        vui->overscan_appropriate_flag = qvn_u_v(bs);
    }
    vui->video_signal_type_present_flag = qvn_u_v(bs);
    if (vui->video_signal_type_present_flag) {
        vui->video_format = bs_read_bits(bs, 3);
        vui->video_full_range_flag = qvn_u_v(bs);
        vui->colour_description_present_flag = qvn_u_v(bs);
        if (vui->colour_description_present_flag) {
            vui->colour_primaries = bs_read_bits(bs, 8);
            vui->transfer_characteristics = bs_read_bits(bs, 8);
            vui->matrix_coefficients = bs_read_bits(bs, 8);
        }
    }
    vui->chroma_loc_info_present_flag = qvn_u_v(bs);
    if (vui->chroma_loc_info_present_flag) {
        vui->chroma_sample_loc_type_top_field = bs_read_ue(bs);
        vui->chroma_sample_loc_type_bottom_field = bs_read_ue(bs);
    }
    vui->timing_info_present_flag = qvn_u_v(bs);
    if (vui->timing_info_present_flag) {
        vui->num_units_in_tick = bs_read_bits(bs, 32);
        vui->time_scale = bs_read_bits(bs, 32);
        vui->fixed_frame_rate_flag = qvn_u_v(bs);
    }
    vui->nal_hrd_parameters_present_flag = qvn_u_v(bs);
    if (vui->nal_hrd_parameters_present_flag) {
        if (uint32_t err = ReadHRDParameters(bs, &vui->nal_hrd_parameters)) {
            return err;
        }
    }
    vui->vcl_hrd_parameters_present_flag = qvn_u_v(bs);
    if (vui->vcl_hrd_parameters_present_flag) {
        if (uint32_t err = ReadHRDParameters(bs, &vui->vcl_hrd_parameters)) {
            return err;
        }
    }
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) {
        vui->low_delay_hrd_flag = qvn_u_v(bs);
    }
    vui->pic_struct_present_flag = qvn_u_v(bs);
    vui->bitstream_restriction_flag = qvn_u_v(bs);
    if (vui->bitstream_restriction_flag) {
        vui->motion_vectors_over_pic_boundaries_flag = qvn_u_v(bs);
        vui->max_bytes_per_pic_denom = bs_read_ue(bs);
        vui->max_bits_per_mb_denom = bs_read_ue(bs);
        vui->log2_max_mv_length_horizontal = bs_read_ue(bs);
        vui->log2_max_mv_length_vertical = bs_read_ue(bs);
        vui->max_num_reorder_frames = bs_read_ue(bs);
        vui->max_dec_frame_buffering = bs_read_ue(bs);
    }
    return 0;
}

uint8_t Narrow8(uint32_t value)
{
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

bool ChromaQpOffsetValid(int32_t offset)
{
    return offset >= -kMaxChromaQpOffset && offset <= kMaxChromaQpOffset;
}

// The SPS fields that decide decoding, compared with or without the id.
bool SpsFieldsEqual(const seq_parameter_set_rbsp_t* a, const seq_parameter_set_rbsp_t* b, bool compareId)
{
    if (!a->Valid || !b->Valid) {
        return false;
    }
    bool equal = a->profile_idc == b->profile_idc && a->constraint_set0_flag == b->constraint_set0_flag &&
                 a->constraint_set1_flag == b->constraint_set1_flag &&
                 a->constraint_set2_flag == b->constraint_set2_flag && a->level_idc == b->level_idc &&
                 (!compareId || a->seq_parameter_set_id == b->seq_parameter_set_id) &&
                 a->log2_max_frame_num_minus4 == b->log2_max_frame_num_minus4 &&
                 a->pic_order_cnt_type == b->pic_order_cnt_type;
    if (!equal) {
        return false;
    }
    if (a->pic_order_cnt_type == 0) {
        equal = a->log2_max_pic_order_cnt_lsb_minus4 == b->log2_max_pic_order_cnt_lsb_minus4;
    } else if (a->pic_order_cnt_type == 1) {
        equal = a->delta_pic_order_always_zero_flag == b->delta_pic_order_always_zero_flag &&
                a->offset_for_non_ref_pic == b->offset_for_non_ref_pic &&
                a->offset_for_top_to_bottom_field == b->offset_for_top_to_bottom_field &&
                a->num_ref_frames_in_pic_order_cnt_cycle == b->num_ref_frames_in_pic_order_cnt_cycle &&
                std::memcmp(a->offset_for_ref_frame, b->offset_for_ref_frame,
                            a->num_ref_frames_in_pic_order_cnt_cycle * sizeof(int32_t)) == 0;
    }
    equal = equal && a->frame_mbs_only_flag == b->frame_mbs_only_flag &&
            a->pic_height_in_map_units_minus1 == b->pic_height_in_map_units_minus1 &&
            a->pic_width_in_mbs_minus1 == b->pic_width_in_mbs_minus1 &&
            a->gaps_in_frame_num_value_allowed_flag == b->gaps_in_frame_num_value_allowed_flag &&
            (a->num_ref_frames & 0xFF) == (b->num_ref_frames & 0xFF) &&
            a->frame_cropping_flag == b->frame_cropping_flag &&
            a->direct_8x8_inference_flag == b->direct_8x8_inference_flag &&
            a->vui_parameters_present_flag == b->vui_parameters_present_flag;
    if (equal && a->frame_cropping_flag) {
        equal = a->frame_crop_left_offset == b->frame_crop_left_offset &&
                a->frame_crop_right_offset == b->frame_crop_right_offset &&
                a->frame_crop_top_offset == b->frame_crop_top_offset &&
                a->frame_crop_bottom_offset == b->frame_crop_bottom_offset;
    }
    return equal;
}

void DeriveGeometry(H264DecContext* ctx, const seq_parameter_set_rbsp_t* sps)
{
    PictureGeometry& geo = ctx->geo;
    geo.MaxFrameNum = 16u << sps->log2_max_frame_num_minus4;
    geo.PicWidthInMbs = static_cast<uint16_t>(sps->pic_width_in_mbs_minus1 + 1);
    geo.PicHeightInMapUnits = static_cast<uint16_t>(sps->pic_height_in_map_units_minus1 + 1);
    geo.FrameHeightInMbs = (2 - sps->frame_mbs_only_flag) * geo.PicHeightInMapUnits;
    geo.PicSizeInMbs = static_cast<uint16_t>(geo.PicWidthInMbs * geo.FrameHeightInMbs);
    geo.width = static_cast<uint16_t>(16 * geo.PicWidthInMbs);
    geo.height = static_cast<uint16_t>(16 * geo.FrameHeightInMbs);
    geo.widthCr = static_cast<uint16_t>(geo.width / 2);
    geo.heightCr = static_cast<uint16_t>(geo.height / 2);
    geo.lumaRows = static_cast<uint16_t>(geo.height + 2 * kLumaPad);
    geo.chromaRows = static_cast<uint16_t>(geo.heightCr + 2 * kChromaPad);
    // Aligned rows where the picture so laid out fits the per-frame band.
    auto roundUp = [](uint32_t v, uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; };
    geo.alignedRows = 1;
    geo.lumaStride = static_cast<uint16_t>(roundUp(geo.width + 2 * kLumaPad, kLumaRowAlignment));
    geo.chromaStride = static_cast<uint16_t>(roundUp(geo.widthCr + 2 * kChromaPad, kChromaRowAlignment));
    if (PictureBytes(geo) > CalculateDPBSize(ctx->options.maxFrameMbs, 1)) {
        geo.alignedRows = 0;
        geo.lumaStride = static_cast<uint16_t>(geo.width + 2 * kLumaPad);
        geo.chromaStride = static_cast<uint16_t>(geo.widthCr + 2 * kChromaPad);
    }
    for (uint32_t k = 0; k < 16; ++k) {
        geo.lumaBlockOffset[k] = 4 * (k / 4) * geo.lumaStride + 4 * (k % 4);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        geo.chromaBlockOffset[k] = 4 * (k / 2) * geo.chromaStride + 4 * (k % 2);
    }
}

void CopyPpsValues(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps)
{
    ctx->geo.transform_8x8_mode_flag = pps->transform_8x8_mode_flag;
    ctx->geo.chroma_qp_index_offset = pps->chroma_qp_index_offset;
    ctx->geo.second_chroma_qp_index_offset = pps->second_chroma_qp_index_offset;
}

}  // namespace

void Scaling_List(uint8_t* list, uint32_t size, uint32_t* useDefault, Bitstream* bs)
{
    const uint8_t* scan = size == 16 ? kZigZag4x4 : kZigZag8x8;
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    for (uint32_t j = 0; j < size; ++j) {
        if (nextScale != 0) {
            int64_t delta = qvn_se_v(bs);
            nextScale = ((lastScale + delta) % 256 + 256) % 256;
            *useDefault = (j == 0 && nextScale == 0) ? 1 : 0;
        }
        list[scan[j]] = static_cast<uint8_t>(nextScale == 0 ? lastScale : nextScale);
        lastScale = list[scan[j]];
    }
}

uint32_t InterpretSPS(Bitstream* bs, seq_parameter_set_rbsp_t* sps)
{
    sps->profile_idc = static_cast<uint8_t>(bs_read_bits(bs, 8));
    sps->constraint_set0_flag = qvn_u_v(bs);
    sps->constraint_set1_flag = qvn_u_v(bs);
    sps->constraint_set2_flag = qvn_u_v(bs);
    sps->constraint_set3_flag = qvn_u_v(bs);
    sps->reserved_zero_4bits = bs_read_bits(bs, 4);
    sps->level_idc = static_cast<uint8_t>(bs_read_bits(bs, 8));
    uint32_t id = bs_read_ue(bs);
    if (sps->profile_idc != 66 && sps->profile_idc != 77 && sps->profile_idc != 100) {
        return ERR_PROFILE;
    }
    if (id >= kNumSps) {
        return ERR_UNSUPPORTED;
    }
    sps->seq_parameter_set_id = static_cast<uint8_t>(id);
    sps->chroma_format_idc = 1;

    if (sps->profile_idc == 100) {
        if (bs_read_ue(bs) != 1) {
            return ERR_UNSUPPORTED;
        }
        sps->bit_depth_luma_minus8 = Narrow8(bs_read_ue(bs));
        sps->bit_depth_chroma_minus8 = Narrow8(bs_read_ue(bs));
        sps->qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(qvn_u_v(bs));
        if (sps->qpprime_y_zero_transform_bypass_flag) {
            return ERR_UNSUPPORTED;
        }
        ReadScalingLists(bs, &sps->scaling, 8);
    }

    uint32_t log2MaxFrameNum = bs_read_ue(bs);
    if (log2MaxFrameNum > kMaxLog2Minus4) {
        return ERR_UNSUPPORTED;
    }
    sps->log2_max_frame_num_minus4 = static_cast<uint8_t>(log2MaxFrameNum);
    uint32_t pocType = bs_read_ue(bs);
    if (pocType > 2) {
        return ERR_POC_TYPE;
    }
    sps->pic_order_cnt_type = static_cast<uint8_t>(pocType);
    if (pocType == 0) {
        uint32_t log2MaxPocLsb = bs_read_ue(bs);
        if (log2MaxPocLsb > kMaxLog2Minus4) {
            return ERR_UNSUPPORTED;
        }
        sps->log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(log2MaxPocLsb);
    } else if (pocType == 1) {
        sps->delta_pic_order_always_zero_flag = qvn_u_v(bs);
        sps->offset_for_non_ref_pic = qvn_se_v(bs);
        sps->offset_for_top_to_bottom_field = qvn_se_v(bs);
        uint32_t cycle = bs_read_ue(bs);
        if (cycle > 255) {
            return ERR_UNSUPPORTED;
        }
        sps->num_ref_frames_in_pic_order_cnt_cycle = static_cast<uint8_t>(cycle);
        for (uint32_t i = 0; i < cycle; ++i) {
            sps->offset_for_ref_frame[i] = qvn_se_v(bs);
        }
    }

    sps->num_ref_frames = bs_read_ue(bs);
    sps->gaps_in_frame_num_value_allowed_flag = qvn_u_v(bs);
    uint64_t widthMbs = uint64_t{bs_read_ue(bs)} + 1;
    uint64_t heightMapUnits = uint64_t{bs_read_ue(bs)} + 1;
    if (widthMbs * heightMapUnits > kMaxFrameMbs || widthMbs > kMaxWidthMbs) {
        return ERR_UNSUPPORTED;
    }
    sps->pic_width_in_mbs_minus1 = static_cast<uint16_t>(widthMbs - 1);
    sps->pic_height_in_map_units_minus1 = static_cast<uint16_t>(heightMapUnits - 1);
    sps->frame_mbs_only_flag = qvn_u_v(bs);
    if (!sps->frame_mbs_only_flag) {
        return ERR_UNSUPPORTED;
    }
    sps->mb_adaptive_frame_field_flag = 0;
    sps->direct_8x8_inference_flag = qvn_u_v(bs);
    sps->frame_cropping_flag = qvn_u_v(bs);
    if (sps->frame_cropping_flag) {
        uint64_t left = bs_read_ue(bs);
        uint64_t right = bs_read_ue(bs);
        uint64_t top = bs_read_ue(bs);
        uint64_t bottom = bs_read_ue(bs);
        // The window must keep at least one sample of the picture.
        if (2 * (left + right) >= 16 * widthMbs || 2 * (top + bottom) >= 16 * heightMapUnits) {
            return ERR_UNSUPPORTED;
        }
        sps->frame_crop_left_offset = static_cast<uint16_t>(left);
        sps->frame_crop_right_offset = static_cast<uint16_t>(right);
        sps->frame_crop_top_offset = static_cast<uint16_t>(top);
        sps->frame_crop_bottom_offset = static_cast<uint16_t>(bottom);
    }

    sps->vui_parameters_present_flag = qvn_u_v(bs);
    sps->vui.colour_primaries = 2;
    sps->vui.transfer_characteristics = 2;
    sps->vui.matrix_coefficients = 2;
    if (sps->vui_parameters_present_flag) {
        if (uint32_t err = ReadVUI(bs, &sps->vui)) {
            return err;
        }
    }
    if (bs->overrun) {
        return ERR_UNSUPPORTED;  // the unit ended inside the syntax
    }
    sps->Valid = 1;
    return 0;
}

uint32_t InterpretPPS(Bitstream* bs, pic_parameter_set_rbsp_t* pps, const seq_parameter_set_rbsp_t* sps)
{
    uint32_t id = bs_read_ue(bs);
    uint32_t spsId = bs_read_ue(bs);
    if (id >= kNumPps || spsId >= kNumSps) {
        return ERR_UNSUPPORTED;
    }
    pps->pic_parameter_set_id = static_cast<uint8_t>(id);
    pps->seq_parameter_set_id = static_cast<uint8_t>(spsId);
    pps->entropy_coding_mode_flag = qvn_u_v(bs);
    pps->bottom_field_pic_order_in_frame_present_flag = qvn_u_v(bs);
    uint32_t groupsMinus1 = bs_read_ue(bs);
    if (groupsMinus1 >= kMaxSliceGroups) {
        return ERR_UNSUPPORTED;
    }
    pps->num_slice_groups_minus1 = static_cast<uint8_t>(groupsMinus1);

    if (groupsMinus1 > 0) {
        uint32_t mapType = bs_read_ue(bs);
        pps->slice_group_map_type = Narrow8(mapType);
        if (mapType == 0) {
            for (uint32_t i = 0; i <= groupsMinus1; ++i) {
                pps->run_length_minus1[i] = bs_read_ue(bs);
            }
        } else if (mapType == 2) {
            for (uint32_t i = 0; i < groupsMinus1; ++i) {
                pps->top_left[i] = bs_read_ue(bs);
                pps->bottom_right[i] = bs_read_ue(bs);
            }
        } else if (mapType >= 3 && mapType <= 5) {
            pps->slice_group_change_direction_flag = qvn_u_v(bs);
            pps->slice_group_change_rate_minus1 = bs_read_ue(bs);
        } else if (mapType == 6) {
            uint32_t sizeMinus1 = bs_read_ue(bs);
            if (sizeMinus1 >= kMaxMapUnits) {
                return ERR_UNSUPPORTED;
            }
            pps->pic_size_in_map_units_minus1 = static_cast<uint16_t>(sizeMinus1);
            uint32_t bits = groupsMinus1 + 1 > 4 ? 3 : groupsMinus1 + 1 > 2 ? 2 : 1;
            for (uint32_t i = 0; i <= sizeMinus1; ++i) {
                pps->slice_group_id[i] = static_cast<uint8_t>(bs_read_bits(bs, bits));
            }
        }
    }

    uint32_t refL0 = bs_read_ue(bs);
    uint32_t refL1 = bs_read_ue(bs);
    if (refL0 > 31 || refL1 > 31) {
        return ERR_UNSUPPORTED;
    }
    pps->num_ref_idx_l0_default_active_minus1 = static_cast<uint8_t>(refL0);
    pps->num_ref_idx_l1_default_active_minus1 = static_cast<uint8_t>(refL1);
    pps->weighted_pred_flag = qvn_u_v(bs);
    pps->weighted_bipred_idc = bs_read_bits(bs, 2);
    if (pps->weighted_bipred_idc != 0) {
        return ERR_UNSUPPORTED;
    }
    pps->pic_init_qp_minus26 = qvn_se_v(bs);
    pps->pic_init_qs_minus26 = qvn_se_v(bs);
    pps->chroma_qp_index_offset = qvn_se_v(bs);
    pps->deblocking_filter_control_present_flag = qvn_u_v(bs);
    pps->constrained_intra_pred_flag = qvn_u_v(bs);
    pps->redundant_pic_cnt_present_flag = qvn_u_v(bs);

    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
    if (sps != nullptr && sps->Valid && sps->profile_idc == 100 && bs_more_rbsp_data(bs)) {
        pps->transform_8x8_mode_flag = qvn_u_v(bs);
        ReadScalingLists(bs, &pps->scaling, 6 + 2 * pps->transform_8x8_mode_flag);
        pps->second_chroma_qp_index_offset = qvn_se_v(bs);
    }
    if (!ChromaQpOffsetValid(pps->chroma_qp_index_offset) || !ChromaQpOffsetValid(pps->second_chroma_qp_index_offset) ||
        bs->overrun) {
        return ERR_UNSUPPORTED;
    }
    pps->Valid = 1;
    return 0;
}

int sps_is_equal(const seq_parameter_set_rbsp_t* a, const seq_parameter_set_rbsp_t* b)
{
    return SpsFieldsEqual(a, b, true) ? 1 : 0;
}

int pps_is_equal(const pic_parameter_set_rbsp_t* a, const pic_parameter_set_rbsp_t* b)
{
    if (!a->Valid || !b->Valid) {
        return 0;
    }
    bool equal = a->pic_parameter_set_id == b->pic_parameter_set_id &&
                 a->seq_parameter_set_id == b->seq_parameter_set_id &&
                 a->entropy_coding_mode_flag == b->entropy_coding_mode_flag &&
                 a->bottom_field_pic_order_in_frame_present_flag == b->bottom_field_pic_order_in_frame_present_flag &&
                 a->num_slice_groups_minus1 == b->num_slice_groups_minus1;
    if (equal && a->num_slice_groups_minus1 > 0) {
        uint32_t groups = a->num_slice_groups_minus1 + 1u;
        equal = a->slice_group_map_type == b->slice_group_map_type;
        if (equal && a->slice_group_map_type == 0) {
            equal = std::memcmp(a->run_length_minus1, b->run_length_minus1, groups * sizeof(uint32_t)) == 0;
        } else if (equal && a->slice_group_map_type == 2) {
            equal = std::memcmp(a->top_left, b->top_left, (groups - 1) * sizeof(uint32_t)) == 0 &&
                    std::memcmp(a->bottom_right, b->bottom_right, (groups - 1) * sizeof(uint32_t)) == 0;
        } else if (equal && a->slice_group_map_type >= 3 && a->slice_group_map_type <= 5) {
            equal = a->slice_group_change_direction_flag == b->slice_group_change_direction_flag &&
                    a->slice_group_change_rate_minus1 == b->slice_group_change_rate_minus1;
        } else if (equal && a->slice_group_map_type == 6) {
            equal = a->pic_size_in_map_units_minus1 == b->pic_size_in_map_units_minus1 &&
                    std::memcmp(a->slice_group_id, b->slice_group_id, a->pic_size_in_map_units_minus1 + 1u) == 0;
        }
    }
    return equal && a->pic_init_qp_minus26 == b->pic_init_qp_minus26 &&
                   a->pic_init_qs_minus26 == b->pic_init_qs_minus26 &&
                   a->chroma_qp_index_offset == b->chroma_qp_index_offset &&
                   a->deblocking_filter_control_present_flag == b->deblocking_filter_control_present_flag &&
                   a->constrained_intra_pred_flag == b->constrained_intra_pred_flag &&
                   a->redundant_pic_cnt_present_flag == b->redundant_pic_cnt_present_flag &&
                   a->second_chroma_qp_index_offset == b->second_chroma_qp_index_offset &&
                   a->weighted_bipred_idc == b->weighted_bipred_idc &&
                   a->weighted_pred_flag == b->weighted_pred_flag &&
                   a->num_ref_idx_l0_default_active_minus1 == b->num_ref_idx_l0_default_active_minus1 &&
                   a->num_ref_idx_l1_default_active_minus1 == b->num_ref_idx_l1_default_active_minus1 &&
                   a->transform_8x8_mode_flag == b->transform_8x8_mode_flag
               ? 1
               : 0;
}

void ProcessSPS(H264DecContext* ctx)
{
    H264_FlushBuf_Init(ctx, &ctx->nalu);
    seq_parameter_set_rbsp_t* sps = &ctx->spsScratch;
    std::memset(sps, 0, sizeof(*sps));
    if (uint32_t err = InterpretSPS(&ctx->bs, sps)) {
        ctx->errorFlags |= err;
        return;
    }
    // A changed active SPS ends the picture in progress; the next slice
    // activates afresh. An SPS of another id leaves the active one alone.
    seq_parameter_set_rbsp_t* active = ctx->active_sps;
    if (active != nullptr && active->seq_parameter_set_id == sps->seq_parameter_set_id &&
        !sps_is_equal(sps, active)) {
        if (ctx->dec_picture != nullptr) {
            exit_picture(ctx);
        }
        ctx->active_sps = nullptr;
    }
    ctx->SeqParSet[sps->seq_parameter_set_id] = *sps;
}

void ProcessPPS(H264DecContext* ctx)
{
    H264_FlushBuf_Init(ctx, &ctx->nalu);
    pic_parameter_set_rbsp_t* pps = &ctx->ppsScratch;
    std::memset(pps, 0, sizeof(*pps));
    // The trailing High-profile syntax depends on the SPS the PPS names.
    Bitstream peek = ctx->bs;
    bs_read_ue(&peek);
    uint32_t spsId = bs_read_ue(&peek);
    const seq_parameter_set_rbsp_t* sps = spsId < kNumSps ? &ctx->SeqParSet[spsId] : nullptr;
    if (uint32_t err = InterpretPPS(&ctx->bs, pps, sps)) {
        ctx->errorFlags |= err;
        return;
    }
    pic_parameter_set_rbsp_t* active = ctx->active_pps;
    if (active != nullptr && active->pic_parameter_set_id == pps->pic_parameter_set_id && !pps_is_equal(pps, active)) {
        if (ctx->dec_picture != nullptr) {
            exit_picture(ctx);
        }
        ctx->active_pps = nullptr;
    }
    ctx->PicParSet[pps->pic_parameter_set_id] = *pps;
}

namespace {

// payloadType and payloadSize: runs of 0xFF bytes (255 each) and a last byte.
uint32_t ReadSeiValue(Bitstream* bs)
{
    uint32_t value = 0;
    uint32_t byte = 0;
    while ((byte = bs_read_bits(bs, 8)) == 0xFF && !bs->overrun) {
        value += 255;
    }
    return value + byte;
}

}  // namespace

void ProcessSEI(H264DecContext* ctx)
{
    H264_FlushBuf_Init(ctx, &ctx->nalu);
    Bitstream* bs = &ctx->bs;
    // Only the first message is examined.
    const uint32_t payloadType = ReadSeiValue(bs);
    const uint32_t payloadSize = ReadSeiValue(bs);
    if (bs->overrun) {
        return;
    }
    if (payloadType == 13 && payloadSize > 0) {
        uint32_t period = bs_read_ue(bs);
        if (!bs->overrun) {
            ctx->freezeValue = period > INT32_MAX ? INT32_MAX : static_cast<int32_t>(period);
        }
    } else if (payloadType == 14) {
        ctx->freezeValue = 0;
    }
}

void activate_sps(H264DecContext* ctx, seq_parameter_set_rbsp_t* sps)
{
    if (ctx->active_sps == sps) {
        return;
    }
    if (ctx->dec_picture != nullptr) {
        exit_picture(ctx);
    }
    ctx->active_sps = sps;
    DeriveGeometry(ctx, sps);
    if (!ctx->hdr.no_output_of_prior_pics_flag) {
        flush_dpb(ctx);
    }
    init_dpb(ctx);
    if (ctx->errorFlags == 0) {
        ctx->headerChanged = 1;
    }
}

void activate_pps(H264DecContext* ctx, pic_parameter_set_rbsp_t* pps)
{
    if (ctx->active_pps == pps) {
        return;
    }
    if (ctx->dec_picture != nullptr) {
        exit_picture(ctx);
    }
    ctx->active_pps = pps;
    CopyPpsValues(ctx, pps);
    ctx->headerChanged = 1;
}

void UseParameterSet(H264DecContext* ctx, uint32_t pic_parameter_set_id)
{
    if (pic_parameter_set_id >= kNumPps) {
        return;
    }
    pic_parameter_set_rbsp_t* pps = &ctx->PicParSet[pic_parameter_set_id];
    if (!pps->Valid) {
        return;
    }
    seq_parameter_set_rbsp_t* sps = &ctx->SeqParSet[pps->seq_parameter_set_id];
    if (sps->Valid) {
        // Another slot of the same sequence only moves the pointer; a
        // different sequence is activated in full (new sizes, new buffer).
        if (ctx->active_sps != nullptr && SpsFieldsEqual(ctx->active_sps, sps, false)) {
            ctx->active_sps = sps;
        } else {
            activate_sps(ctx, sps);
        }
    }
    if (ctx->active_pps != nullptr) {
        // Pictures may switch between PPSs freely; the copies follow the PPS in use.
        ctx->active_pps = pps;
        CopyPpsValues(ctx, pps);
    } else {
        activate_pps(ctx, pps);
    }
}
