/*
 * Fills in picture content that the stream did not deliver, at three scales: a whole reference
 * frame skipped in the frame numbering, a non-reference picture missing from the output order, and
 * single macroblocks the decoder did not reach. Samples come either from a plain copy of an
 * earlier reference picture or from motion copy, which repeats the partitions and vectors last
 * recorded at each address. Those records link decoding to concealment: each decoded macroblock
 * overwrites its own and clears its status, and addresses whose status is still set are concealed
 * later. Whole-frame concealment temporarily alters the slice header and restores it before
 * returning.
 */
#include "h264dec/Source/conceal.h"

#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/image.h"
#include "h264dec/Source/mc.h"
#include "h264dec/Source/output.h"

namespace {

// Writes a 16x16 luma block and two 8x8 chroma blocks into the macroblock at
// (column, row) of `dst`.
void WriteMacroblock(const H264DecContext* ctx, StorablePicture* dst, uint32_t column, uint32_t row,
                     const uint8_t* luma, uint32_t lumaStride, const uint8_t* cb, const uint8_t* cr,
                     uint32_t chromaStride)
{
    const PictureGeometry& geo = ctx->geo;
    // One macroblock row is 16 sample rows and one column 16 samples, so the factor 16 covers
    // both: with stride 64, row 1 and column 2 give 16 * (64 + 2) = 1056, which is 16 rows plus 32
    // samples.
    uint8_t* y = dst->imgY + 16 * (row * geo.lumaStride + column);
    for (uint32_t i = 0; i < 16; ++i) {
        std::memcpy(y + i * geo.lumaStride, luma + i * lumaStride, 16);
    }
    const uint32_t chromaOffset = 8 * (row * geo.chromaStride + column);
    for (uint32_t i = 0; i < 8; ++i) {
        std::memcpy(dst->imgU + chromaOffset + i * geo.chromaStride, cb + i * chromaStride, 8);
        std::memcpy(dst->imgV + chromaOffset + i * geo.chromaStride, cr + i * chromaStride, 8);
    }
}

void FrameCopyMacroblock(const H264DecContext* ctx, const StorablePicture* src, StorablePicture* dst,
                         uint32_t column, uint32_t row)
{
    const PictureGeometry& geo = ctx->geo;
    const uint32_t lumaOffset = 16 * (row * geo.lumaStride + column);
    const uint32_t chromaOffset = 8 * (row * geo.chromaStride + column);
    WriteMacroblock(ctx, dst, column, row, src->imgY + lumaOffset, geo.lumaStride, src->imgU + chromaOffset,
                    src->imgV + chromaOffset, geo.chromaStride);
}

// The picture a recorded reference index names in the current RefPicList0;
// index 0 stands in for an index the list does not fill. Null when the list is
// empty (an I slice, say).
const StorablePicture* RecordedReference(const H264DecContext* ctx, uint8_t refIdx)
{
    // The bounds are tested before the entry is read, as the recorded index may come from a
    // picture whose list was longer than the current one.
    if (refIdx < ctx->listXsize && refIdx < kMaxPictures && ctx->RefPicList0[refIdx] != nullptr) {
        return ctx->RefPicList0[refIdx];
    }
    return ctx->listXsize > 0 ? ctx->RefPicList0[0] : nullptr;
}

// Predicts the macroblock at `addr` into `dst` with the partitioning,
// reference indices and vectors the last picture that decoded the address
// left in its record; without a reference picture it falls back to a frame
// copy.
void MotionCopyMacroblock(H264DecContext* ctx, StorablePicture* dst, uint32_t addr)
{
    // Offsets and sizes are in luma samples. `quadrant` selects which of the record's four index
    // and vector entries drives the part, so a 16x8 macroblock uses 0 and 2, its upper and lower
    // left quadrants.
    struct Part {
        uint8_t x, y, width, height, quadrant;
    };
    static constexpr Part kWhole[] = {{0, 0, 16, 16, 0}};
    static constexpr Part k16x8[] = {{0, 0, 16, 8, 0}, {0, 8, 16, 8, 2}};
    static constexpr Part k8x16[] = {{0, 0, 8, 16, 0}, {8, 0, 8, 16, 1}};
    static constexpr Part k8x8[] = {{0, 0, 8, 8, 0}, {8, 0, 8, 8, 1}, {0, 8, 8, 8, 2}, {8, 8, 8, 8, 3}};

    const ConcealmentRecord& rec = ctx->ercRecords[addr];
    const uint32_t width = ctx->geo.PicWidthInMbs;
    const uint32_t column = addr % width;
    const uint32_t row = addr / width;
    // Types not matched below keep the single 16x16 part. A record of a non-inter macroblock holds
    // index 0 and zero vectors, so it repeats the samples at the same position in the first list
    // entry.
    const Part* parts = kWhole;
    uint32_t count = 1;
    if (rec.mbType == MB_P16x8) {
        parts = k16x8;
        count = 2;
    } else if (rec.mbType == MB_P8x16) {
        parts = k8x16;
        count = 2;
    } else if (rec.mbType >= 4 && rec.mbType <= MB_P8x8) {
        parts = k8x8;
        count = 4;
    }

    // The parts are predicted here first and written to the picture together at the end, so the
    // frame copy fallback can drop parts that are already done.
    alignas(16) uint8_t luma[256];
    alignas(16) uint8_t cb[64];
    alignas(16) uint8_t cr[64];
    for (uint32_t i = 0; i < count; ++i) {
        const Part& part = parts[i];
        const StorablePicture* ref = RecordedReference(ctx, rec.refIdx[part.quadrant]);
        if (ref == nullptr) {
            const StorablePicture* src = get_last_ref_pic_from_dpb(ctx);
            if (src != nullptr) {
                FrameCopyMacroblock(ctx, src, dst, column, row);
            }
            return;
        }
        // Positions are in quarter luma samples, hence 64 per macroblock and 4 per sample: column
        // 2, part.x 8 and a vector of -3 give 128 + 32 - 3 = 157, or sample 39.25.
        const int32_t x = static_cast<int32_t>(64 * column + 4 * part.x) + rec.mvx[part.quadrant];
        const int32_t y = static_cast<int32_t>(64 * row + 4 * part.y) + rec.mvy[part.quadrant];
        get_block_luma(ctx, ref, x, y, part.width, part.height, luma + 16 * part.y + part.x, 16);
        // Chroma has half the luma size in both directions, so the part at (8, 8) starts at 8 * 4
        // + 4 = 36. The same x and y serve unscaled, because a quarter luma sample is an eighth of
        // a chroma sample.
        const uint32_t chroma = 8 * (part.y / 2) + part.x / 2;
        get_block_chroma(ctx, ref, cb + chroma, cr + chroma, 8, x, y, part.width / 2, part.height / 2);
    }
    WriteMacroblock(ctx, dst, column, row, luma, 16, cb, cr, 8);
}

// A free picture buffer set up as a concealed frame of the active SPS; it is
// marked in use only when `keep`.
StorablePicture* TakeConcealmentPicture(H264DecContext* ctx, bool keep)
{
    StorablePicture* pic = TakeFreePicture(ctx, keep);
    if (pic == nullptr) {
        return nullptr;
    }
    pic->slice_type = P_SLICE;
    // This value lasts only when there is no source picture; copy_to_conceal replaces it with the
    // source's.
    pic->qp = static_cast<uint8_t>(ctx->hdr.qp);
    SetPictureFormat(ctx, pic);
    return pic;
}

void SetPictureOrder(StorablePicture* pic, int32_t poc)
{
    pic->poc = poc;
    pic->top_poc = poc;
    pic->bottom_poc = poc;
    pic->frame_poc = poc;
}

// A lost frame numbered `number`, stored like a decoded reference frame.
bool ConcealFrame(H264DecContext* ctx, uint32_t number)
{
    StorablePicture* pic = TakeConcealmentPicture(ctx, true);
    if (pic == nullptr) {
        ctx->errorFlags |= ERR_DPB;
        return false;
    }
    pic->pic_num = static_cast<int32_t>(number);
    pic->frame_num = number;
    pic->used_for_reference = 1;
    // The header takes on the lost frame's number while that frame is built and stored;
    // conceal_lost_frames puts the slice's own number back.
    ctx->hdr.frame_num = number;
    ctx->poc.ThisPOC += ctx->pocStep;
    SetPictureOrder(pic, ctx->poc.ThisPOC);

    StorablePicture* src = get_last_ref_pic_from_dpb(ctx);
    if (src != nullptr) {
        // Must be set before copy_to_conceal, which takes the new picture's slice type from it and
        // builds the reference list for that type.
        ctx->concealSliceType = P_SLICE;
        ctx->hdr.slice_type = P_SLICE;
        copy_to_conceal(src, pic, ctx);
    } else {
        // Nothing to copy from: grey rather than what the buffer held before.
        const PictureGeometry& geo = ctx->geo;
        for (uint32_t y = 0; y < geo.height; ++y) {
            std::memset(pic->imgY + y * geo.lumaStride, 128, geo.width);
        }
        for (uint32_t y = 0; y < geo.heightCr; ++y) {
            std::memset(pic->imgU + y * geo.chromaStride, 128, geo.widthCr);
            std::memset(pic->imgV + y * geo.chromaStride, 128, geo.widthCr);
        }
    }
    // The frame now becomes the start of a new sequence. Its samples are already copied, so they
    // do not depend on what the flush leaves in the buffer.
    if (ctx->idrConcealment) {
        pic->slice_type = I_SLICE;
        ctx->hdr.slice_type = I_SLICE;
        pic->idr_flag = 1;
        flush_dpb(ctx);
        SetPictureOrder(pic, 0);
        // The order counts that follow start from an IDR picture's.
        PocState& poc = ctx->poc;
        poc.ThisPOC = 0;
        poc.PrevPicOrderCntMsb = 0;
        poc.PrevPicOrderCntLsb = 0;
        poc.FrameNumOffset = 0;
        poc.PreviousFrameNumOffset = 0;
        poc.PreviousFrameNum = 0;
    }
    ctx->skipDeblocking = 1;
    store_picture_in_dpb(ctx, pic);
    // Moves the gap forward by one, so that the next call to conceal_lost_frames starts from the
    // frame after this one.
    ctx->PreviousFrameNum = number;
    return true;
}

}  // namespace

bool conceal_lost_frames(H264DecContext* ctx)
{
    SliceHeaderState& hdr = ctx->hdr;
    // ConcealFrame overwrites these header fields for the lost frame, so they are saved here and
    // restored on success and failure alike.
    const uint32_t sliceFrameNum = hdr.frame_num;
    const uint8_t sliceType = hdr.slice_type;
    const int32_t savedDelta[2] = {hdr.delta_pic_order_cnt[0], hdr.delta_pic_order_cnt[1]};
    hdr.delta_pic_order_cnt[0] = 0;
    hdr.delta_pic_order_cnt[1] = 0;

    // At most one frame is concealed per call. With MaxFrameNum 16, PreviousFrameNum 15 and a
    // slice numbered 2, successive calls conceal 0 and then 1; the third finds 2 equal to the
    // slice's number and returns false. False also results when no picture buffer is free, with
    // ERR_DPB set.
    uint32_t number = (ctx->PreviousFrameNum + 1) % ctx->geo.MaxFrameNum;
    if (ctx->idrConcealment) {
        number = 0;
        // Order counts restart with the concealed IDR picture, so the old high mark would make
        // conceal_non_ref_pics reject the new, smaller counts.
        ctx->lastConcealedPoc = 0;
    }
    const bool concealed = number != sliceFrameNum && ConcealFrame(ctx, number);

    hdr.delta_pic_order_cnt[0] = savedDelta[0];
    hdr.delta_pic_order_cnt[1] = savedDelta[1];
    hdr.frame_num = sliceFrameNum;
    hdr.slice_type = sliceType;
    return concealed;
}

int conceal_non_ref_pics(H264DecContext* ctx)
{
    // With ThisPOC 8 and pocGap 2, a framepoc of 10 is the expected successor and returns 0, while
    // 12 leaves a hole at 10.
    if (ctx->usedSize == 0 || ctx->poc.framepoc - ctx->poc.ThisPOC <= ctx->pocGap) {
        return 0;
    }
    // Taken without being marked in use, so the early returns below have nothing to release.
    StorablePicture* scratch = TakeConcealmentPicture(ctx, false);
    if (scratch == nullptr) {
        return 0;
    }
    const int32_t missing = ctx->poc.ThisPOC + ctx->pocGap;
    // Concealed order counts must rise strictly, so a second call for the same hole does not
    // output it twice.
    if (missing <= ctx->lastConcealedPoc) {
        return 0;
    }
    ctx->lastConcealedPoc = missing;
    SetPictureOrder(scratch, missing);
    scratch->used_for_reference = 0;
    scratch->frame_num = ctx->hdr.frame_num;
    scratch->pic_num = static_cast<int32_t>(ctx->hdr.frame_num);

    StorablePicture* src = nullptr;
    // Searches from the last store down and takes the first match, which need not be the one
    // closest in output order. The count is tested before it is decremented, so the unsigned index
    // ends cleanly at 0.
    for (uint32_t i = ctx->usedSize; i-- > 0;) {
        const FrameStore* fs = ctx->fs[i];
        if (fs->is_reference != 0 && fs->frame != nullptr && fs->frame->poc < missing) {
            src = fs->frame;
            break;
        }
    }
    if (src == nullptr) {
        return 1;
    }
    ctx->concealSliceType = P_SLICE;
    copy_to_conceal(src, scratch, ctx);
    direct_output(ctx, scratch);
    return 1;
}

// Copies the source's cropping and marking fields, then fills the samples as concealmentMode
// selects. Order counts and frame numbers are left alone, so the caller has to set them.
void copy_to_conceal(StorablePicture* src, StorablePicture* dst, H264DecContext* ctx)
{
    dst->slice_type = ctx->concealSliceType;
    dst->idr_flag = 0;
    dst->adaptive_ref_pic_marking_mode_flag = 0;
    dst->no_output_of_prior_pics_flag = src->no_output_of_prior_pics_flag;
    dst->long_term_reference_flag = src->long_term_reference_flag;
    dst->frame_cropping_flag = src->frame_cropping_flag;
    dst->frame_crop_left_offset = src->frame_crop_left_offset;
    dst->frame_crop_right_offset = src->frame_crop_right_offset;
    dst->frame_crop_top_offset = src->frame_crop_top_offset;
    dst->frame_crop_bottom_offset = src->frame_crop_bottom_offset;
    dst->qp = src->qp;

    const PictureGeometry& geo = ctx->geo;
    if (ctx->concealmentMode == 1) {
        for (uint32_t y = 0; y < geo.height; ++y) {
            std::memcpy(dst->imgY + y * geo.lumaStride, src->imgY + y * geo.lumaStride, geo.width);
        }
        for (uint32_t y = 0; y < geo.heightCr; ++y) {
            std::memcpy(dst->imgU + y * geo.chromaStride, src->imgU + y * geo.chromaStride, geo.widthCr);
            std::memcpy(dst->imgV + y * geo.chromaStride, src->imgV + y * geo.chromaStride, geo.widthCr);
        }
    } else if (ctx->concealmentMode == 2) {
        // RecordedReference reads RefPicList0, so the list has to be built before the loop. In
        // this mode `src` supplies only the fields above; samples come from the pictures the
        // records name.
        init_lists(ctx, dst->slice_type, 0);
        for (uint32_t addr = 0; addr < geo.PicSizeInMbs; ++addr) {
            MotionCopyMacroblock(ctx, dst, addr);
        }
    }
}

void ercWriteMBMODEandMV(H264DecContext* ctx)
{
    const Macroblock& mb = ctx->mb;
    if (mb.mbAddr >= kMaxFrameMbs) {
        return;
    }
    ConcealmentRecord& rec = ctx->ercRecords[mb.mbAddr];
    // Marks the address as decoded, so ConcealMBs passes over it.
    rec.status = 0;
    rec.mbType = mb.mbType;
    const bool inter = mb.mbType >= MB_P16x16 && mb.mbType <= MB_P8x8;
    for (uint32_t q = 0; q < 4; ++q) {
        // The first 4x4 block of each 8x8 quadrant (0, 4, 8, 12) stands for the whole quadrant;
        // differing vectors of smaller sub-partitions are not kept.
        const uint32_t index = kScan8[4 * q];
        rec.refIdx[q] = inter ? ctx->cache.ref[index] : 0;
        rec.mvx[q] = inter ? ctx->cache.mv[index][0] : 0;
        rec.mvy[q] = inter ? ctx->cache.mv[index][1] : 0;
    }
}

void ConcealMBs(H264DecContext* ctx)
{
    if (ctx->dec_picture != nullptr) {
        const uint32_t size = ctx->geo.PicSizeInMbs;
        for (uint32_t addr = 0; addr < size && addr < kMaxFrameMbs; ++addr) {
            if (ctx->ercRecords[addr].status != 0) {
                ctx->concealedMbs[addr] = 1;
                ercConcealOneMB(ctx, addr);
            }
        }
    }
    // Each concealed macroblock adds one to the count: entering with 90 of 99 done and nine
    // concealed reaches 99, and the count restarts at 0.
    if (ctx->mbsDone == ctx->geo.PicSizeInMbs) {
        ctx->mbsDone = 0;
    }
}

void ercConcealOneMB(H264DecContext* ctx, uint32_t addr)
{
    // Only the status is cleared. The type and vectors stay, so a later picture can still motion
    // copy from them.
    ctx->ercRecords[addr].status = 0;
    ++ctx->mbsDone;
    StorablePicture* pic = ctx->dec_picture;
    // This option is separate from the concealmentMode used for whole frames. Motion copy here
    // uses the reference list as it currently stands, without building a new one.
    if (ctx->options.concealment == 2) {
        MotionCopyMacroblock(ctx, pic, addr);
    } else if (ctx->options.concealment == 1) {
        const StorablePicture* src = get_last_ref_pic_from_dpb(ctx);
        if (src != nullptr) {
            const uint32_t width = ctx->geo.PicWidthInMbs;
            FrameCopyMacroblock(ctx, src, pic, addr % width, addr / width);
        }
    }
}

// The short-term reference frame in the highest-numbered store that qualifies, or null when there
// is none, which callers have to handle.
StorablePicture* get_last_ref_pic_from_dpb(H264DecContext* ctx)
{
    for (uint32_t i = ctx->usedSize; i-- > 0;) {
        StorablePicture* frame = ctx->fs[i]->frame;
        if (ctx->fs[i]->is_used == 3 && frame != nullptr && frame->used_for_reference && !frame->is_long_term) {
            return frame;
        }
    }
    return nullptr;
}
