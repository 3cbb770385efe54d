#include "h264dec/Source/header.h"

#include "h264dec/Source/bitstream.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"

namespace {

const uint32_t kMaxWeightDenom = 7;
const int32_t kMaxDeblockOffsetDiv2 = 6;

// Two's-complement arithmetic on picture order counts without signed overflow.
int32_t Wrap(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

bool IsWeightInRange(int32_t value)
{
    return value >= -128 && value <= 127;
}

// Number of significant bits of n (0 for n = 0).
uint32_t BitLength(uint32_t n)
{
    return n == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(n));
}

// FrameNumOffset of a non-IDR picture, for picture order count types 1 and 2.
void UpdateFrameNumOffset(H264DecContext* ctx)
{
    PocState& poc = ctx->poc;
    if (ctx->last_has_mmco_5) {
        poc.PreviousFrameNumOffset = 0;
        poc.PreviousFrameNum = 0;
    }
    poc.FrameNumOffset = poc.PreviousFrameNum > ctx->hdr.frame_num ? poc.PreviousFrameNumOffset + ctx->geo.MaxFrameNum
                                                                   : poc.PreviousFrameNumOffset;
}

}  // namespace

void FirstPartOfSliceHeader(H264DecContext* ctx)
{
    Bitstream* bs = &ctx->bs;
    Slice* slice = &ctx->slice;
    uint32_t firstMb = bs_read_ue(bs);
    uint32_t sliceType = bs_read_ue(bs);
    uint32_t ppsId = bs_read_ue(bs);
    if (sliceType > 9 || firstMb >= kMaxFrameMbs || ppsId >= kNumPps || bs->overrun) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return;
    }
    sliceType %= 5;
    // Only I and P slices are decoded.
    if (sliceType != P_SLICE && sliceType != I_SLICE) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return;
    }
    slice->first_mb_in_slice = static_cast<uint16_t>(firstMb);
    ctx->hdr.slice_type = static_cast<uint8_t>(sliceType);
    slice->pic_parameter_set_id = static_cast<uint8_t>(ppsId);
}

void RestOfSliceHeader(H264DecContext* ctx)
{
    Bitstream* bs = &ctx->bs;
    Slice* slice = &ctx->slice;
    SliceHeaderState& hdr = ctx->hdr;
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    const pic_parameter_set_rbsp_t* pps = ctx->active_pps;

    hdr.frame_num = bs_read_bits(bs, sps->log2_max_frame_num_minus4 + 4u);
    if (ctx->slicesInPicture > 0) {
        // A slice of another picture while this one is incomplete: the caller
        // ends the picture and reads this unit again.
        if (hdr.frame_num != hdr.firstSliceFrameNum || ctx->nalu.nal_ref_idc != hdr.nal_ref_idc) {
            ctx->rewind = 1;
            return;
        }
    }
    hdr.firstSliceFrameNum = hdr.frame_num;
    hdr.nal_ref_idc = ctx->nalu.nal_ref_idc;
    hdr.field_pic_flag = 0;
    hdr.bottom_field_flag = 0;
    hdr.MbaffFrameFlag = sps->mb_adaptive_frame_field_flag != 0;
    if (hdr.idr_flag) {
        ctx->PreviousFrameNum = hdr.frame_num;
        hdr.idr_pic_id = bs_read_ue(bs);
    }
    if (sps->pic_order_cnt_type == 0) {
        hdr.pic_order_cnt_lsb = bs_read_bits(bs, sps->log2_max_pic_order_cnt_lsb_minus4 + 4u);
        hdr.delta_pic_order_cnt_bottom = pps->bottom_field_pic_order_in_frame_present_flag ? qvn_se_v(bs) : 0;
    }
    if (sps->pic_order_cnt_type == 1) {
        if (sps->delta_pic_order_always_zero_flag) {
            hdr.delta_pic_order_cnt[0] = 0;
            hdr.delta_pic_order_cnt[1] = 0;
        } else {
            hdr.delta_pic_order_cnt[0] = qvn_se_v(bs);
            hdr.delta_pic_order_cnt[1] = pps->bottom_field_pic_order_in_frame_present_flag ? qvn_se_v(bs) : 0;
        }
    }
    uint32_t redundant = pps->redundant_pic_cnt_present_flag ? bs_read_ue(bs) : 0;
    if (redundant > 127) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return;
    }
    hdr.redundant_pic_cnt = static_cast<uint8_t>(redundant);

    uint32_t active = pps->num_ref_idx_l0_default_active_minus1 + 1u;
    hdr.num_ref_idx_l1_active = 0;
    hdr.num_ref_idx_active_override_flag = 0;
    if (hdr.slice_type == P_SLICE) {
        hdr.num_ref_idx_active_override_flag = qvn_u_v(bs);
        if (hdr.num_ref_idx_active_override_flag) {
            active = bs_read_ue(bs) + 1u;
        }
    }
    // RefPicList0, the weight tables and the reference handling hold 16 entries.
    if (hdr.slice_type == P_SLICE && (active == 0 || active > kMaxRefIdx)) {
        ctx->errorFlags |= ERR_DPB;
        return;
    }
    hdr.num_ref_idx_l0_active = static_cast<uint8_t>(active > kMaxRefIdx ? kMaxRefIdx : active);

    ref_pic_list_reordering(ctx);
    if (ctx->errorFlags) {
        return;
    }
    hdr.apply_weights = 0;
    if (pps->weighted_pred_flag) {
        hdr.apply_weights = hdr.slice_type == P_SLICE;
        if (hdr.slice_type == P_SLICE) {
            pred_weight_table(ctx);
            if (ctx->errorFlags) {
                return;
            }
        }
    }
    if (hdr.nal_ref_idc != 0) {
        dec_ref_pic_marking(ctx);
        if (ctx->errorFlags) {
            return;
        }
    }
    hdr.cabac_init_idc = 0;
    if (pps->entropy_coding_mode_flag && hdr.slice_type != I_SLICE) {
        hdr.cabac_init_idc = bs_read_ue(bs);
        if (hdr.cabac_init_idc > 2) {
            ctx->errorFlags |= ERR_SLICE_DATA;
            return;
        }
    }
    hdr.slice_qp_delta = qvn_se_v(bs);
    if (bs->overrun) {
        ctx->errorFlags |= ERR_SLICE_DATA;  // the unit ended inside the header
        return;
    }
    int64_t qp = 26 + int64_t{pps->pic_init_qp_minus26} + hdr.slice_qp_delta;
    if (qp < 0 || qp > int64_t{kMaxQp}) {
        ctx->errorFlags |= ERR_SLICE_QP;
        return;
    }
    hdr.qp = static_cast<int8_t>(qp);

    slice->disable_deblocking_filter_idc = 0;
    slice->FilterOffsetA = 0;
    slice->FilterOffsetB = 0;
    if (pps->deblocking_filter_control_present_flag) {
        uint32_t idc = bs_read_ue(bs);
        int32_t alpha = 0;
        int32_t beta = 0;
        if (idc != 1) {
            alpha = qvn_se_v(bs);
            beta = qvn_se_v(bs);
        }
        if (idc > 2 || alpha < -kMaxDeblockOffsetDiv2 || alpha > kMaxDeblockOffsetDiv2 ||
            beta < -kMaxDeblockOffsetDiv2 || beta > kMaxDeblockOffsetDiv2) {
            ctx->errorFlags |= ERR_SLICE_DATA;
            return;
        }
        slice->disable_deblocking_filter_idc = static_cast<uint8_t>(idc);
        slice->FilterOffsetA = static_cast<int8_t>(2 * alpha);
        slice->FilterOffsetB = static_cast<int8_t>(2 * beta);
    }
    if (ctx->options.disableDeblocking) {
        slice->disable_deblocking_filter_idc = 1;
        slice->FilterOffsetA = 0;
        slice->FilterOffsetB = 0;
    }

    uint32_t picSizeInMapUnits = (sps->pic_width_in_mbs_minus1 + 1u) * (sps->pic_height_in_map_units_minus1 + 1u);
    if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
        uint64_t rate = uint64_t{pps->slice_group_change_rate_minus1} + 1;
        uint32_t units = static_cast<uint32_t>((picSizeInMapUnits + rate - 1) / rate);
        uint32_t cycle = bs_read_bits(bs, BitLength(units));
        hdr.slice_group_change_cycle = static_cast<int16_t>(cycle > INT16_MAX ? INT16_MAX : cycle);
    }
    if (bs->overrun) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return;
    }

    const PictureGeometry& geo = ctx->geo;
    hdr.PicHeightInMbs = static_cast<uint16_t>(geo.FrameHeightInMbs / (1u + hdr.field_pic_flag));
    hdr.FrameSizeInMbs = static_cast<uint16_t>(geo.PicWidthInMbs * geo.FrameHeightInMbs);
    if (slice->first_mb_in_slice >= geo.PicSizeInMbs) {
        ctx->errorFlags |= ERR_MB_ADDRESS;
        return;
    }
    for (uint32_t addr = 0, row = 0; row < geo.FrameHeightInMbs; ++row) {
        for (uint32_t col = 0; col < geo.PicWidthInMbs; ++col, ++addr) {
            ctx->mbRow[addr] = static_cast<uint16_t>(row);
            ctx->mbCol[addr] = static_cast<uint16_t>(col);
        }
    }
}

void ref_pic_list_reordering(H264DecContext* ctx)
{
    Bitstream* bs = &ctx->bs;
    Slice* slice = &ctx->slice;
    alloc_ref_pic_list_reordering_buffer(ctx, slice);
    slice->ref_pic_list_reordering_flag_l0 = 0;
    slice->reorderingIdc[0] = 3;
    slice->absDiffPicNumMinus1[0] = 0;
    slice->longTermPicNum[0] = 0;
    if (ctx->hdr.slice_type == I_SLICE || ctx->hdr.slice_type == SI_SLICE) {
        return;
    }
    slice->ref_pic_list_reordering_flag_l0 = static_cast<uint8_t>(qvn_u_v(bs));
    if (slice->ref_pic_list_reordering_flag_l0) {
        uint32_t i = 0;
        while (true) {
            if (i >= kMaxReorderCommands || bs->overrun) {
                ctx->errorFlags |= ERR_REORDER;  // no closing command within the table
                return;
            }
            uint32_t idc = bs_read_ue(bs);
            slice->reorderingIdc[i] = idc;
            slice->absDiffPicNumMinus1[i] = 0;
            slice->longTermPicNum[i] = 0;
            if (idc == 0 || idc == 1) {
                slice->absDiffPicNumMinus1[i] = bs_read_ue(bs);
            } else if (idc == 2) {
                slice->longTermPicNum[i] = bs_read_ue(bs);
            } else if (idc != 3) {
                ctx->errorFlags |= ERR_REORDER;
                return;
            }
            if (idc == 3) {
                break;
            }
            ++i;
        }
    }
    if (ctx->hdr.redundant_pic_cnt != 0) {
        ctx->redundantRefIdx = static_cast<uint8_t>(slice->absDiffPicNumMinus1[0] + 1);
    }
}

void pred_weight_table(H264DecContext* ctx)
{
    Bitstream* bs = &ctx->bs;
    SliceHeaderState& hdr = ctx->hdr;
    hdr.luma_log2_weight_denom = bs_read_ue(bs);
    hdr.chroma_log2_weight_denom = bs_read_ue(bs);
    if (hdr.luma_log2_weight_denom > kMaxWeightDenom || hdr.chroma_log2_weight_denom > kMaxWeightDenom) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return;
    }
    hdr.wp_round_luma = hdr.luma_log2_weight_denom ? 1 << (hdr.luma_log2_weight_denom - 1) : 0;
    hdr.wp_round_chroma = hdr.chroma_log2_weight_denom ? 1 << (hdr.chroma_log2_weight_denom - 1) : 0;
    const int32_t lumaDefault = 1 << hdr.luma_log2_weight_denom;
    const int32_t chromaDefault = 1 << hdr.chroma_log2_weight_denom;
    for (uint32_t i = 0; i < kMaxRefIdx; ++i) {
        hdr.wp_weight[i][0] = lumaDefault;
        hdr.wp_weight[i][1] = chromaDefault;
        hdr.wp_weight[i][2] = chromaDefault;
        hdr.wp_offset[i][0] = hdr.wp_offset[i][1] = hdr.wp_offset[i][2] = 0;
        hdr.luma_weight_l0_flag[i] = 0;
        hdr.chroma_weight_l0_flag[i] = 0;
    }
    for (uint32_t i = 0; i < hdr.num_ref_idx_l0_active; ++i) {
        bool inRange = true;
        hdr.luma_weight_l0_flag[i] = qvn_u_v(bs);
        if (hdr.luma_weight_l0_flag[i]) {
            hdr.wp_weight[i][0] = qvn_se_v(bs);
            hdr.wp_offset[i][0] = qvn_se_v(bs);
            inRange = IsWeightInRange(hdr.wp_weight[i][0]) && IsWeightInRange(hdr.wp_offset[i][0]);
        }
        hdr.chroma_weight_l0_flag[i] = qvn_u_v(bs);
        if (hdr.chroma_weight_l0_flag[i]) {
            for (uint32_t j = 1; j <= 2; ++j) {
                hdr.wp_weight[i][j] = qvn_se_v(bs);
                hdr.wp_offset[i][j] = qvn_se_v(bs);
                inRange = inRange && IsWeightInRange(hdr.wp_weight[i][j]) && IsWeightInRange(hdr.wp_offset[i][j]);
            }
        }
        // Weights and offsets read from the stream lie in -128..127.
        if (!inRange) {
            ctx->errorFlags |= ERR_SLICE_DATA;
            return;
        }
    }
}

void dec_ref_pic_marking(H264DecContext* ctx)
{
    Bitstream* bs = &ctx->bs;
    SliceHeaderState& hdr = ctx->hdr;
    // Entries of the previous slice go back to the pool.
    while (DecRefPicMarking* entry = ctx->dec_ref_pic_marking_buffer) {
        ctx->dec_ref_pic_marking_buffer = entry->Next;
        if (ctx->mmcoPoolUsed > 0) {
            --ctx->mmcoPoolUsed;
        }
    }
    hdr.adaptive_ref_pic_marking_mode_flag = 0;
    if (hdr.idr_flag) {
        hdr.no_output_of_prior_pics_flag = static_cast<uint8_t>(qvn_u_v(bs));
        hdr.long_term_reference_flag = static_cast<uint8_t>(qvn_u_v(bs));
        return;
    }
    hdr.adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(qvn_u_v(bs));
    if (!hdr.adaptive_ref_pic_marking_mode_flag) {
        return;
    }
    DecRefPicMarking* last = nullptr;
    while (true) {
        // The pool holds 31 entries; a list that does not end within it is refused.
        if (ctx->mmcoPoolUsed >= static_cast<int32_t>(kMaxMmcoEntries) || bs->overrun) {
            ctx->errorFlags |= ERR_MMCO;
            return;
        }
        DecRefPicMarking* entry = &ctx->mmcoPool[ctx->mmcoPoolUsed++];
        *entry = DecRefPicMarking{};
        uint32_t op = bs_read_ue(bs);
        entry->memory_management_control_operation = op;
        if (op == 1 || op == 3) {
            entry->difference_of_pic_nums_minus1 = bs_read_ue(bs);
        }
        if (op == 2) {
            entry->long_term_pic_num = bs_read_ue(bs);
        }
        if (op == 3 || op == 6) {
            entry->long_term_frame_idx = bs_read_ue(bs);
        }
        if (op == 4) {
            entry->max_long_term_frame_idx_plus1 = bs_read_ue(bs);
        }
        if (last == nullptr) {
            ctx->dec_ref_pic_marking_buffer = entry;
        } else {
            last->Next = entry;
        }
        last = entry;
        if (op == 0) {
            return;
        }
        if (op > 6) {
            ctx->errorFlags |= ERR_MMCO;
            return;
        }
    }
}

void decode_poc(H264DecContext* ctx)
{
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    SliceHeaderState& hdr = ctx->hdr;
    PocState& poc = ctx->poc;
    switch (sps->pic_order_cnt_type) {
    case 0: {
        if (hdr.idr_flag) {
            poc.PrevPicOrderCntMsb = 0;
            poc.PrevPicOrderCntLsb = 0;
        } else if (ctx->last_has_mmco_5) {
            poc.PrevPicOrderCntMsb = 0;
            poc.PrevPicOrderCntLsb = ctx->last_pic_bottom_field ? 0 : static_cast<uint32_t>(poc.toppoc);
        }
        const int64_t maxLsb = int64_t{1} << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        const int64_t lsb = hdr.pic_order_cnt_lsb;
        const int64_t prevLsb = poc.PrevPicOrderCntLsb;
        int64_t msb = poc.PrevPicOrderCntMsb;
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
            msb += maxLsb;
        } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
            msb -= maxLsb;
        }
        poc.PicOrderCntMsb = Wrap(msb);
        poc.toppoc = Wrap(msb + lsb);
        poc.bottompoc = Wrap(int64_t{poc.toppoc} + hdr.delta_pic_order_cnt_bottom);
        poc.framepoc = hdr.delta_pic_order_cnt_bottom < 1 ? poc.bottompoc : poc.toppoc;
        poc.PreviousFrameNum = hdr.frame_num;
        if (hdr.nal_ref_idc) {
            poc.PrevPicOrderCntLsb = hdr.pic_order_cnt_lsb;
            poc.PrevPicOrderCntMsb = poc.PicOrderCntMsb;
        }
        break;
    }
    case 1: {
        // An IDR picture ignores its delta_pic_order_cnt[0]; the parsed value
        // stays as read, for the new-picture test of the next slice.
        int32_t delta0 = hdr.delta_pic_order_cnt[0];
        if (hdr.idr_flag) {
            poc.FrameNumOffset = 0;
            delta0 = 0;
            if (hdr.frame_num != 0) {
                ctx->errorFlags |= ERR_POC;
                return;
            }
        } else {
            UpdateFrameNumOffset(ctx);
        }
        const uint32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
        poc.AbsFrameNum = cycle != 0 ? poc.FrameNumOffset + hdr.frame_num : 0;
        if (hdr.nal_ref_idc == 0 && poc.AbsFrameNum > 0) {
            --poc.AbsFrameNum;
        }
        // Sums wrap like the 32-bit counts they stand for.
        uint64_t expectedDelta = 0;
        for (uint32_t i = 0; i < cycle; ++i) {
            expectedDelta += static_cast<uint64_t>(int64_t{sps->offset_for_ref_frame[i]});
        }
        poc.ExpectedDeltaPerPicOrderCntCycle = Wrap(static_cast<int64_t>(expectedDelta));
        uint64_t expected = 0;
        if (poc.AbsFrameNum > 0) {
            poc.PicOrderCntCycleCnt = (poc.AbsFrameNum - 1) / cycle;
            poc.FrameNumInPicOrderCntCycle = (poc.AbsFrameNum - 1) % cycle;
            expected = uint64_t{poc.PicOrderCntCycleCnt} *
                       static_cast<uint64_t>(int64_t{poc.ExpectedDeltaPerPicOrderCntCycle});
            for (uint32_t i = 0; i <= poc.FrameNumInPicOrderCntCycle; ++i) {
                expected += static_cast<uint64_t>(int64_t{sps->offset_for_ref_frame[i]});
            }
        }
        if (hdr.nal_ref_idc == 0) {
            expected += static_cast<uint64_t>(int64_t{sps->offset_for_non_ref_pic});
        }
        poc.ExpectedPicOrderCnt = Wrap(static_cast<int64_t>(expected));
        poc.toppoc = Wrap(int64_t{poc.ExpectedPicOrderCnt} + delta0);
        poc.bottompoc = Wrap(int64_t{poc.toppoc} + sps->offset_for_top_to_bottom_field + hdr.delta_pic_order_cnt[1]);
        poc.framepoc = poc.toppoc < poc.bottompoc ? poc.toppoc : poc.bottompoc;
        poc.PreviousFrameNum = hdr.frame_num;
        poc.PreviousFrameNumOffset = poc.FrameNumOffset;
        break;
    }
    case 2: {
        if (hdr.idr_flag) {
            poc.FrameNumOffset = 0;
            poc.toppoc = poc.bottompoc = poc.framepoc = 0;
            if (hdr.frame_num != 0) {
                ctx->errorFlags |= ERR_POC;
                return;
            }
        } else {
            UpdateFrameNumOffset(ctx);
            int64_t temp = 2 * (int64_t{poc.FrameNumOffset} + hdr.frame_num);
            if (hdr.nal_ref_idc == 0) {
                --temp;
            }
            poc.toppoc = poc.bottompoc = poc.framepoc = Wrap(temp);
        }
        poc.PreviousFrameNum = hdr.frame_num;
        poc.PreviousFrameNumOffset = poc.FrameNumOffset;
        break;
    }
    default:
        ctx->errorFlags |= ERR_POC;
        break;
    }
}
