#include "h264dec/Source/image.h"

#include <cstring>

#include "h264dec/Source/bitstream.h"
#include "h264dec/Source/cabac.h"
#include "h264dec/Source/conceal.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/fmo.h"
#include "h264dec/Source/header.h"
#include "h264dec/Source/nalu.h"
#include "h264dec/Source/parset.h"

namespace {

enum { kDecodeSlice = 0, kDropSlice = 1 };

// A lost picture went out instead of the one this slice starts: the call ends
// and the caller passes the same input again.
void EndWithConcealedPicture(H264DecContext* ctx)
{
    ctx->pictureComplete = 1;
    ctx->errorFlags |= ERR_LOST_FRAMES_CONCEALED;
    ctx->readPos = 0;
}

int32_t ReadSlice(H264DecContext* ctx)
{
    NalUnit* nalu = &ctx->nalu;
    const bool idr = nalu->nal_unit_type == 5;
    if (!ctx->decodingStarted) {
        if (!idr) {
            return kSliceNothing;  // decoding starts at the first IDR picture
        }
        ctx->decodingStarted = 1;
    }
    ctx->hdr.idr_flag = idr;
    if (idr) {
        ctx->eventCount = 0;
        ctx->settled = 0;
    }

    H264_FlushBuf_Init(ctx, nalu);
    FirstPartOfSliceHeader(ctx);
    if (ctx->errorFlags) {
        return -1;
    }
    UseParameterSet(ctx, ctx->slice.pic_parameter_set_id);
    if (ctx->errorFlags) {
        return -1;
    }
    if (ctx->active_sps == nullptr || ctx->active_pps == nullptr) {
        ctx->errorFlags = ERR_NO_PARAMETER_SETS;
        return -1;
    }
    RestOfSliceHeader(ctx);
    if (ctx->errorFlags || ctx->rewind) {
        return -1;
    }
    FmoInit(ctx, ctx->active_pps, ctx->active_sps);
    if (ctx->errorFlags) {
        return -1;
    }
    CalculateQuantParam(ctx);

    int32_t result = kSliceSamePicture;
    if (is_new_picture(ctx)) {
        if (ctx->dec_picture != nullptr) {
            // The first slice of another picture (same frame_num, say) while the
            // current one is incomplete: the caller ends that picture first.
            ctx->rewind = 1;
            return -1;
        }
        ctx->slicesInPicture = 0;
        if (idr && ctx->hdr.no_output_of_prior_pics_flag) {
            std::memset(ctx->picInUse, 0, sizeof(ctx->picInUse));
        }
        init_picture(ctx);
        if (ctx->errorFlags & ERR_LOST_FRAMES_CONCEALED) {
            return kSliceNothing;  // the same unit comes again once the lost picture is out
        }
        if (ctx->errorFlags) {
            return -1;
        } else {
            result = kSliceNewPicture;
        }
    }

    init_lists(ctx, ctx->hdr.slice_type, 0);
    reorder_lists(ctx, ctx->hdr.slice_type);
    MapListToPictures(ctx);
    ctx->current_mb_nr = static_cast<int16_t>(ctx->slice.first_mb_in_slice);
    cabac_clear_overrun(&ctx->cabac.engine);
    if (ctx->active_pps->entropy_coding_mode_flag) {
        uint32_t misalignment = static_cast<uint32_t>(ctx->bs.bitPos % 8);
        if (misalignment != 0) {
            Flush_Buffer(&ctx->bs, 8 - misalignment);  // cabac_alignment_one_bit
        }
        const Bitstream& bs = ctx->bs;
        arideco_start_decoding(&ctx->cabac.engine, bs.data, bs.length, static_cast<uint32_t>(bs.bitPos / 8));
    }
    if (ctx->errorFlags & ERR_LOST_FRAMES_CONCEALED) {
        return kSliceNothing;
    }
    return ctx->errorFlags ? -1 : result;
}

}  // namespace

int32_t read_new_slice(H264DecContext* ctx)
{
    NalUnit* nalu = &ctx->nalu;
    const uint8_t first = nalu->unitBytes[0];
    nalu->forbidden_zero_bit = first >> 7;
    nalu->nal_ref_idc = (first >> 5) & 3;
    nalu->nal_unit_type = first & 0x1F;
    switch (nalu->nal_unit_type) {
    case 1:
    case 5:
        return ReadSlice(ctx);
    case 6:
        ProcessSEI(ctx);
        return kSliceNothing;
    case 7:
        ProcessSPS(ctx);
        return ctx->errorFlags ? -1 : kSliceNothing;
    case 8:
        ProcessPPS(ctx);
        return ctx->errorFlags ? -1 : kSliceNothing;
    case 9:
    case 10:
    case 11:
    case 12:
        return kSliceNothing;
    default:
        ctx->errorFlags |= ERR_NALU_TYPE;
        return -1;
    }
}

int is_new_picture(H264DecContext* ctx)
{
    const OldSlice& old = ctx->oldSlice;
    const SliceHeaderState& hdr = ctx->hdr;
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    bool fresh = ctx->dec_picture == nullptr;
    fresh = fresh || old.frame_num != hdr.frame_num;
    fresh = fresh || old.pps_id != ctx->slice.pic_parameter_set_id;
    fresh = fresh || old.field_pic_flag != hdr.field_pic_flag;
    fresh = fresh || (hdr.field_pic_flag && old.bottom_field_flag != hdr.bottom_field_flag);
    fresh = fresh || (old.nal_ref_idc != hdr.nal_ref_idc && (old.nal_ref_idc == 0 || hdr.nal_ref_idc == 0));
    fresh = fresh || old.idr_flag != hdr.idr_flag;
    fresh = fresh || (hdr.idr_flag && old.idr_flag && old.idr_pic_id != hdr.idr_pic_id);
    if (sps->pic_order_cnt_type == 0) {
        fresh = fresh || old.pic_oder_cnt_lsb != hdr.pic_order_cnt_lsb ||
                old.delta_pic_order_cnt_bottom != hdr.delta_pic_order_cnt_bottom;
    } else if (sps->pic_order_cnt_type == 1) {
        fresh = fresh || old.delta_pic_order_cnt[0] != hdr.delta_pic_order_cnt[0] ||
                old.delta_pic_order_cnt[1] != hdr.delta_pic_order_cnt[1];
    }
    return fresh ? 1 : 0;
}

StorablePicture* TakeFreePicture(H264DecContext* ctx, bool inUse)
{
    // Only pictures that were given sample memory are candidates; an in-use
    // buffer is never handed out again.
    uint32_t index = 0;
    while (index < ctx->picturesCarved && ctx->picInUse[index]) {
        ++index;
    }
    if (index == ctx->picturesCarved) {
        return nullptr;
    }
    ctx->picInUse[index] = inUse ? 1 : 0;
    StorablePicture* pic = &ctx->pictures[index];
    pic->buf_index = index;
    pic->structure = 0;
    pic->is_long_term = 0;
    pic->long_term_frame_idx = 0;
    pic->long_term_pic_num = 0;
    pic->is_output = 0;
    pic->non_existing = 0;
    pic->idr_flag = 0;
    pic->no_output_of_prior_pics_flag = 0;
    pic->long_term_reference_flag = 0;
    pic->adaptive_ref_pic_marking_mode_flag = 0;
    pic->dec_ref_pic_marking_buffer = nullptr;
    return pic;
}

void init_picture(H264DecContext* ctx)
{
    SliceHeaderState& hdr = ctx->hdr;
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    std::memset(ctx->mbSliceNum, 0xFF, sizeof(ctx->mbSliceNum));
    if (ctx->options.concealment) {
        for (ConcealmentRecord& record : ctx->ercRecords) {
            record.status = 255;
        }
    }
    const PocState pocBefore = ctx->poc;
    decode_poc(ctx);

    const uint32_t maxFrameNum = ctx->geo.MaxFrameNum;
    const uint32_t option = ctx->options.concealment;
    if (hdr.frame_num != ctx->PreviousFrameNum && hdr.frame_num != (ctx->PreviousFrameNum + 1) % maxFrameNum) {
        if (!sps->gaps_in_frame_num_value_allowed_flag) {
            // A picture that is not started leaves the order count state as it was.
            ctx->poc = pocBefore;
            if (option == 0) {
                ctx->errorFlags |= ERR_FRAME_GAP;
                return;
            }
            // A frame_num that went back means a lost IDR picture, except a
            // frame_num of 0, which wrapped: its own number is the one an IDR
            // picture would have, so the frames before it are concealed.
            const bool framesLost = hdr.frame_num >= (ctx->PreviousFrameNum + 2) % maxFrameNum || hdr.frame_num == 0;
            ctx->concealmentMode = framesLost ? option : 1;
            ctx->idrConcealment = framesLost ? 0 : 1;
            const bool concealed = conceal_lost_frames(ctx);
            ctx->concealmentMode = option;
            ctx->idrConcealment = 0;
            if (concealed) {
                EndWithConcealedPicture(ctx);
            }
            return;
        }
        if (option == 0) {
            // Order count types 1 and 2 count the invented frames from the
            // previous picture's state, then this picture after them.
            const bool recount = sps->pic_order_cnt_type != 0;
            if (recount) {
                ctx->poc = pocBefore;
            }
            fill_frame_num_gap(ctx);
            if (recount) {
                decode_poc(ctx);
            }
        }
    } else if (option != 0) {
        ctx->concealmentMode = option;
        if (conceal_non_ref_pics(ctx) > 0) {
            ctx->poc = pocBefore;
            EndWithConcealedPicture(ctx);
            return;
        }
    }

    if (hdr.nal_ref_idc) {
        ctx->PreviousFrameNum = hdr.frame_num;
    }
    ctx->poc.ThisPOC = ctx->poc.framepoc;

    StorablePicture* pic = TakeFreePicture(ctx, true);
    if (pic == nullptr) {
        ctx->errorFlags |= ERR_DPB;
        return;
    }
    ctx->dec_picture = pic;
    pic->poc = ctx->poc.framepoc;
    pic->frame_poc = ctx->poc.framepoc;
    pic->top_poc = ctx->poc.toppoc;
    pic->bottom_poc = ctx->poc.bottompoc;
    ctx->current_slice_nr = 0;
    ctx->slicesInPicture = 0;
    ctx->current_mb_nr = 0;
    ctx->mbsDone = 0;
    pic->slice_type = hdr.slice_type;
    pic->used_for_reference = hdr.nal_ref_idc != 0;
    pic->qp = static_cast<uint8_t>(hdr.qp);
    pic->idr_flag = hdr.idr_flag;
    pic->no_output_of_prior_pics_flag = hdr.no_output_of_prior_pics_flag;
    pic->long_term_reference_flag = hdr.long_term_reference_flag;
    pic->adaptive_ref_pic_marking_mode_flag = hdr.adaptive_ref_pic_marking_mode_flag;
    pic->dec_ref_pic_marking_buffer = ctx->dec_ref_pic_marking_buffer;
    ctx->dec_ref_pic_marking_buffer = nullptr;
    pic->pic_num = static_cast<int32_t>(hdr.frame_num);
    pic->frame_num = hdr.frame_num;
    SetPictureFormat(ctx, pic);
}

void SetPictureFormat(const H264DecContext* ctx, StorablePicture* pic)
{
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    pic->chroma_format_idc = sps->chroma_format_idc;
    pic->frame_cropping_flag = static_cast<uint8_t>(sps->frame_cropping_flag);
    pic->frame_crop_left_offset = sps->frame_cropping_flag ? sps->frame_crop_left_offset : 0;
    pic->frame_crop_right_offset = sps->frame_cropping_flag ? sps->frame_crop_right_offset : 0;
    pic->frame_crop_top_offset = sps->frame_cropping_flag ? sps->frame_crop_top_offset : 0;
    pic->frame_crop_bottom_offset = sps->frame_cropping_flag ? sps->frame_crop_bottom_offset : 0;
}

int32_t Error_tracking(H264DecContext* ctx)
{
    const SliceHeaderState& hdr = ctx->hdr;
    const bool redundant = hdr.redundant_pic_cnt != 0;
    if (!redundant) {
        ctx->primaryCorrect = 1;
        ctx->redundantCorrect = 1;
        if (hdr.slice_type != I_SLICE) {
            for (uint32_t i = 0; i < hdr.num_ref_idx_l0_active && i < kMaxPictures; ++i) {
                if (ctx->refCorrect[i] == 0) {
                    ctx->primaryCorrect = 0;
                    ctx->errorFlags |= ERR_REF_DAMAGED;
                    return -1;
                }
            }
        }
    } else if (hdr.slice_type != I_SLICE) {
        const uint32_t index = ctx->redundantRefIdx;
        if (index >= kMaxPictures || ctx->refCorrect[index] == 0) {
            ctx->redundantCorrect = 0;
        }
    }
    if (redundant && hdr.frame_num == ctx->trackedFrameNum) {
        // The primary coded picture of this frame arrived: the copy is not needed.
        return ctx->primaryCorrect ? kDropSlice : kDecodeSlice;
    }
    std::memmove(ctx->refCorrect + 1, ctx->refCorrect, kMaxPictures - 1);
    ctx->refCorrect[0] = redundant ? ctx->redundantCorrect : ctx->primaryCorrect;
    ctx->trackedFrameNum = hdr.frame_num;
    return kDecodeSlice;
}

int32_t decode_one_nalu(H264DecContext* ctx)
{
    int32_t result = read_new_slice(ctx);
    if (ctx->rewind) {
        return 0;  // the unit belongs to the next picture
    }
    if (result < 0) {
        return -1;
    }
    if (result == kSliceNothing) {
        if (ctx->errorFlags == 0) {
            CopyNALUBuffer(&ctx->nalu);
        }
        return 0;
    }
    int32_t tracking = Error_tracking(ctx);
    if (tracking < 0) {
        return -1;
    }
    if (tracking == kDropSlice) {
        if (result == kSliceNewPicture && ctx->dec_picture != nullptr) {
            // The dropped copy began a picture of its own: give its buffer back.
            ctx->picInUse[ctx->dec_picture->buf_index] = 0;
            ctx->dec_picture = nullptr;
            ctx->current_mb_nr = -4712;
        }
        CopyNALUBuffer(&ctx->nalu);
        return 0;
    }
    ctx->quant.qpY = static_cast<uint8_t>(ctx->hdr.qp);
    set_quant_params(ctx, ctx->quant.qpY);
    ++ctx->current_slice_nr;
    ++ctx->slicesInPicture;
    StorablePicture* pic = ctx->dec_picture;
    if (pic == nullptr || pic->imgY == nullptr || pic->imgU == nullptr || pic->imgV == nullptr) {
        return -1;
    }
    decode_slice(ctx, result);
    CopyNALUBuffer(&ctx->nalu);
    ++ctx->current_slice_nr;
    return 0;
}

void reorder_lists(H264DecContext* ctx, uint32_t sliceType)
{
    if (sliceType == I_SLICE || sliceType == SI_SLICE) {
        return;
    }
    const Slice& slice = ctx->slice;
    const uint32_t active = ctx->hdr.num_ref_idx_l0_active;
    if (slice.ref_pic_list_reordering_flag_l0) {
        reorder_ref_pic_list(ctx, ctx->RefPicList0, &ctx->listXsize, active - 1, slice.reordering_of_pic_nums_idc_l0,
                             slice.abs_diff_pic_num_minus1_l0, slice.long_term_pic_num_l0);
    }
    if (ctx->RefPicList0[active - 1] == nullptr) {
        ctx->errorFlags |= ERR_MISSING_REF;
    }
    ctx->listXsize = active;
}

void decode_slice(H264DecContext* ctx, int32_t result)
{
    if (ctx->active_pps->entropy_coding_mode_flag) {
        init_contexts(ctx);
        cabac_new_slice(ctx);
    }
    if (result == kSliceNewPicture || result == kSliceSamePicture) {
        decode_one_slice(ctx);
    }
}

void decode_one_slice(H264DecContext* ctx)
{
    ctx->skipRun = 65535;
    // Coefficient blocks start cleared; each macroblock clears what it uses.
    std::memset(ctx->residual.coef, 0, sizeof(ctx->residual.coef));
    std::memset(ctx->residual.coef8x8, 0, sizeof(ctx->residual.coef8x8));
    if (ctx->hdr.slice_type == P_SLICE) {
        ctx->interpretMbMode = interpret_mb_mode_P;
    } else if (ctx->hdr.slice_type == I_SLICE) {
        ctx->interpretMbMode = interpret_mb_mode_I;
    }
    int end = 0;
    while (!end) {
        start_macroblock(ctx);
        if (ctx->errorFlags) {
            return;
        }
        decode_macroblock(ctx);
        if (ctx->errorFlags) {
            return;  // not recorded: the macroblock is concealed with the others missing
        }
        if (ctx->concealmentMode != 0) {
            ercWriteMBMODEandMV(ctx);
        }
        end = exit_macroblock(ctx, 1);
    }
    exit_slice(ctx);
    if (ctx->mbsDone == 0 && ctx->dec_picture != nullptr) {
        exit_picture(ctx);
        ctx->pictureComplete = 1;
    }
}

void exit_slice(H264DecContext* ctx)
{
    OldSlice& old = ctx->oldSlice;
    const SliceHeaderState& hdr = ctx->hdr;
    old.pps_id = ctx->slice.pic_parameter_set_id;
    old.frame_num = hdr.frame_num;
    old.field_pic_flag = hdr.field_pic_flag;
    if (hdr.field_pic_flag) {
        old.bottom_field_flag = hdr.bottom_field_flag;
    }
    old.nal_ref_idc = hdr.nal_ref_idc;
    old.idr_flag = hdr.idr_flag;
    if (hdr.idr_flag) {
        old.idr_pic_id = hdr.idr_pic_id;
    }
    if (ctx->active_sps->pic_order_cnt_type == 0) {
        old.pic_oder_cnt_lsb = hdr.pic_order_cnt_lsb;
        old.delta_pic_order_cnt_bottom = hdr.delta_pic_order_cnt_bottom;
    } else if (ctx->active_sps->pic_order_cnt_type == 1) {
        old.delta_pic_order_cnt[0] = hdr.delta_pic_order_cnt[0];
        old.delta_pic_order_cnt[1] = hdr.delta_pic_order_cnt[1];
    }
}

void exit_picture(H264DecContext* ctx)
{
    if (ctx->dec_picture != nullptr) {
        store_picture_in_dpb(ctx, ctx->dec_picture);
        ctx->dec_picture = nullptr;
        if (ctx->last_has_mmco_5) {
            ctx->PreviousFrameNum = 0;
        }
        // Operation lists of finished pictures are spent.
        ctx->mmcoPoolUsed = 0;
    }
    ctx->current_mb_nr = -4712;
    ctx->current_slice_nr = 0;
    ctx->slicesInPicture = 0;
}

void init_old_slice(H264DecContext* ctx)
{
    OldSlice& old = ctx->oldSlice;
    old.field_pic_flag = 0;
    old.idr_flag = 0;
    old.pps_id = 0x7FFFFFFF;
    old.frame_num = 0x7FFFFFFF;
    old.nal_ref_idc = 0x7FFFFFFF;
    old.pic_oder_cnt_lsb = 0xFFFFFFFF;
    old.delta_pic_order_cnt_bottom = 0x7FFFFFFF;
    old.delta_pic_order_cnt[0] = 0x7FFFFFFF;
    old.delta_pic_order_cnt[1] = 0x7FFFFFFF;
}
