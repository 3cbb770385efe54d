#include "h264dec/Source/image.h"

#include "h264dec/Source/context.h"
#include "h264dec/Source/nalu.h"

int32_t read_new_slice(H264DecContext* ctx)
{
    NalUnit* nalu = &ctx->nalu;
    uint8_t first = nalu->unitBytes[0];
    nalu->forbidden_zero_bit = first >> 7;
    nalu->nal_ref_idc = (first >> 5) & 3;
    nalu->nal_unit_type = first & 0x1F;
    switch (nalu->nal_unit_type) {
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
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

int32_t decode_one_nalu(H264DecContext* ctx)
{
    int32_t result = read_new_slice(ctx);
    if (ctx->rewind) {
        return 0;
    }
    if (result < 0) {
        return -1;
    }
    if (ctx->errorFlags == 0) {
        CopyNALUBuffer(&ctx->nalu);
    }
    return 0;
}

void exit_picture(H264DecContext* ctx)
{
    ctx->dec_picture = nullptr;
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
