/*
 * Stores decoded pictures, keeps their reference marks and builds the reference list of P slices.
 * A finished picture goes through store_picture_in_dpb: it is deblocked and padded, earlier frames
 * are unmarked, room is made, and insert_picture_in_dpb passes it to write_stored_frame as it
 * takes its place. Bumping a frame therefore writes nothing; it sets is_output and frees the place
 * once the frame is no longer a reference. The first usedSize entries of ctx->fs stay in storage
 * order, and fs_ref and fs_ltref are collected from them, so they must be rebuilt after marks
 * change. init_dpb has to run first; for a slice, init_lists computes the picture numbers by which
 * reordering and the marking operations then find frames.
 */
#include "h264dec/Source/dpb.h"

#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/deblock.h"
#include "h264dec/Source/header.h"
#include "h264dec/Source/image.h"
#include "h264dec/Source/memory.h"
#include "h264dec/Source/output.h"

namespace {

// Two's-complement arithmetic on picture numbers and counts without signed overflow.
int32_t Wrap(int64_t value)
{
    // Keeps the low 32 bits: 0xFFFFFFFF becomes -1, and small negative values pass through
    // unchanged.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Clears the record only. The picture it pointed to keeps its marks and its picInUse entry, so the
// caller has to release that first if it should be reused.
void EmptyFrameStore(FrameStore* fs)
{
    std::memset(fs, 0, sizeof(*fs));
}

// Takes the marks off both the picture and its record, because CollectReferences reads the picture
// while the removal code reads both. long_term_frame_idx stays behind and means nothing once
// is_long_term is 0.
void UnmarkLongTerm(FrameStore* fs)
{
    if (fs->frame != nullptr) {
        fs->frame->used_for_reference = 0;
        fs->frame->is_long_term = 0;
    }
    fs->is_reference = 0;
    fs->is_long_term = 0;
}

// The long-term test reads the picture, not the record, so a frame that mark_pic_long_term has
// just converted stops matching even while fs_ref still lists it.
bool IsShortTermRef(const FrameStore* fs)
{
    return fs->is_reference == 3 && fs->frame != nullptr && !fs->frame->is_long_term;
}

// Both marks are needed: unmark_for_reference clears is_reference but leaves is_long_term set, so
// a frame dropped that way must not match here.
bool IsLongTermRef(const FrameStore* fs)
{
    return fs->is_reference == 3 && fs->is_long_term == 3 && fs->frame != nullptr && fs->frame->is_long_term;
}

// Every place gets back its own, empty frame record.
void ResetFrameStores(H264DecContext* ctx)
{
    // Removal rotates the pointers in ctx->fs, so they are tied to their records again by index.
    // Pictures and picInUse are left alone; a caller that drops live frames this way must have
    // released them elsewhere.
    for (uint32_t i = 0; i < kMaxDpbFrames; ++i) {
        EmptyFrameStore(&ctx->frameStores[i]);
        ctx->fs[i] = &ctx->frameStores[i];
        ctx->fs_ref[i] = nullptr;
        ctx->fs_ltref[i] = nullptr;
    }
}

// The frames of the buffer, in storage order, whose pictures are short-term
// (or long-term) references; the rest of the array is cleared.
uint8_t CollectReferences(H264DecContext* ctx, bool longTerm, FrameStore** refs)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < ctx->usedSize; ++i) {
        FrameStore* fs = ctx->fs[i];
        // The picture's own marks decide here, not is_reference in the record, so every unmarking
        // has to reach the picture for the frame to leave the lists.
        if (fs->is_used == 3 && fs->frame != nullptr && fs->frame->used_for_reference &&
            (fs->frame->is_long_term != 0) == longTerm) {
            refs[count++] = fs;
        }
    }
    for (uint32_t i = count; i < kMaxDpbFrames; ++i) {
        refs[i] = nullptr;
    }
    return static_cast<uint8_t>(count);
}

// A picture that cannot enter the buffer is still handed out, then released.
void OutputWithoutStoring(H264DecContext* ctx, StorablePicture* pic)
{
    // outputStore is a record outside ctx->fs, so usedSize and the reference lists do not change.
    // The picture is released after the insertion because write_stored_frame still needs its
    // samples during the call.
    insert_picture_in_dpb(ctx, &ctx->outputStore, pic);
    ctx->picInUse[pic->buf_index] = 0;
}

// Compares instead of subtracting, since the difference of two wrapped picture numbers could
// overflow.
int compare_pic_by_pic_num_desc(const StorablePicture* a, const StorablePicture* b)
{
    return a->pic_num < b->pic_num ? 1 : a->pic_num > b->pic_num ? -1 : 0;
}

int compare_pic_by_lt_pic_num_asc(const StorablePicture* a, const StorablePicture* b)
{
    return a->long_term_pic_num < b->long_term_pic_num ? -1 : a->long_term_pic_num > b->long_term_pic_num ? 1 : 0;
}

// Insertion sort, adequate for lists of at most kMaxDpbFrames entries. Only a strictly greater
// neighbour is moved, so pictures that compare equal keep their order.
void SortPictures(StorablePicture** list, uint32_t count, int (*compare)(const StorablePicture*, const StorablePicture*))
{
    for (uint32_t i = 1; i < count; ++i) {
        StorablePicture* pic = list[i];
        uint32_t j = i;
        while (j > 0 && compare(list[j - 1], pic) > 0) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = pic;
    }
}

// Returns false when no frame could be bumped (the buffer was then flushed).
bool OutputOneFrame(H264DecContext* ctx)
{
    // An empty buffer returns before flush_dpb is reached.
    if (ctx->usedSize == 0) {
        ctx->errorFlags |= ERR_DPB;
        return false;
    }
    int32_t poc = 0;
    int32_t pos = -1;
    get_smallest_poc(ctx, &poc, &pos);
    // Every frame has been output and yet none was removable, so all are still references.
    // Flushing gives up those references to free the buffer; the caller learns of it from the
    // return value.
    if (pos < 0) {
        ctx->errorFlags |= ERR_DPB;
        flush_dpb(ctx);
        return false;
    }
    FrameStore* fs = ctx->fs[pos];
    fs->is_output = 1;
    // A frame that is still a reference stays in place with is_output set. A caller that loops
    // then gets the next smallest count on the following round, so each round either frees a place
    // or uses up one candidate.
    if (!fs->is_reference && (fs->frame == nullptr || !fs->frame->used_for_reference)) {
        remove_frame_from_dpb(ctx, static_cast<uint32_t>(pos));
    }
    return true;
}

}  // namespace

// A macroblock takes 384 bytes: 256 luma samples and two blocks of 64 chroma samples. One frame of
// 99 macroblocks gives 99 x 384 + 146400 = 184416. The product is 32 bits wide, which is why
// init_dpb asks for one frame and multiplies by the frame count in 64 bits.
uint32_t CalculateDPBSize(uint32_t frameMbs, uint32_t frames)
{
    return (frameMbs * 384 + kBorderBytesPerFrame) * frames;
}

// Strides and rows already include the border. With aligned rows the slack is 15 + 2 x 7 = 29
// bytes, the worst case for one luma and two chroma planes.
uint32_t PictureBytes(const PictureGeometry& geo)
{
    // An aligned plane may start up to its alignment less one byte further on.
    const uint32_t slack = geo.alignedRows ? kLumaRowAlignment - 1 + 2 * (kChromaRowAlignment - 1) : 0;
    return uint32_t{geo.lumaStride} * geo.lumaRows + 2 * uint32_t{geo.chromaStride} * geo.chromaRows + slack;
}

// Needs active_sps, geo, options and the arena to be set. dpbReady is set on the last line, so
// after an error return a freshly freed or new context is still not ready, and errorFlags tells
// why.
void init_dpb(H264DecContext* ctx)
{
    if (ctx->dpbReady) {
        free_dpb(ctx);
    }
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    uint32_t numRefFrames = sps->num_ref_frames;
    ctx->dpbSize = static_cast<uint8_t>(numRefFrames < kMaxDpbFrames ? numRefFrames : kMaxDpbFrames);
    ctx->dpbNumRefFrames = static_cast<uint8_t>(numRefFrames < 255 ? numRefFrames : 255);

    // The standard band of 146400 bytes per frame falls short of pictures whose
    // width plus height exceed 2400 samples; the exact size then counts.
    uint64_t frames = ctx->dpbSize + 1u;
    uint64_t bytes = uint64_t{CalculateDPBSize(ctx->options.maxFrameMbs, 1)} * frames;
    uint64_t exact = uint64_t{PictureBytes(ctx->geo)} * frames;
    if (exact > bytes) {
        bytes = exact;
    }
    // Written before the size check so that the caller can read the needed size after
    // ERR_ARENA_TOO_SMALL. It saturates at UINT32_MAX, while the check itself uses the full 64-bit
    // value.
    ctx->requiredArenaSize = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    if (ctx->arena.base == nullptr || bytes > ctx->arena.size) {
        ctx->errorFlags |= ERR_ARENA_TOO_SMALL;
        return;
    }
    // More than kMaxDpbFrames reference frames is refused, because a smaller buffer would drop
    // frames the stream still refers to.
    if (ctx->dpbSize < numRefFrames) {
        ctx->errorFlags |= ERR_DPB;
        return;
    }
    // The bound is inclusive, giving dpbSize + 1 pictures. buf_index is assigned after
    // init_storable_picture because that call clears the whole record; it is the picture's index
    // in picInUse from then on.
    for (uint32_t i = 0; i <= ctx->dpbSize; ++i) {
        init_storable_picture(ctx, &ctx->pictures[i]);
        if (ctx->errorFlags & ERR_DPB) {
            return;
        }
        ctx->pictures[i].buf_index = i;
        ctx->picturesCarved = i + 1;
    }
    std::memset(ctx->picInUse, 0, sizeof(ctx->picInUse));
    ctx->usedSize = 0;
    ctx->refFramesInBuffer = 0;
    ctx->ltrefFramesInBuffer = 0;
    std::memset(ctx->RefPicList0, 0, sizeof(ctx->RefPicList0));
    ResetFrameStores(ctx);
    ctx->last_has_mmco_5 = 0;
    ctx->dpbReady = 1;
}

// Drops every pointer into the picture memory together with the memory itself: the planes in
// ctx->pictures, the lists, the frame records and dec_picture. Pictures obtained earlier must not
// be used afterwards; init_dpb has to run again before storing.
void free_dpb(H264DecContext* ctx)
{
    qvn_mem_free(ctx);
    std::memset(ctx->pictures, 0, sizeof(ctx->pictures));
    std::memset(ctx->picInUse, 0, sizeof(ctx->picInUse));
    std::memset(ctx->RefPicList0, 0, sizeof(ctx->RefPicList0));
    ResetFrameStores(ctx);
    ctx->picturesCarved = 0;
    ctx->usedSize = 0;
    ctx->refFramesInBuffer = 0;
    ctx->ltrefFramesInBuffer = 0;
    ctx->listXsize = 0;
    ctx->dec_picture = nullptr;
    ctx->dpbReady = 0;
}

// Allocates the three planes and points imgY, imgU and imgV past the border, so that negative
// offsets up to the pad are valid. On failure the record is left zeroed, with null planes, and
// ERR_DPB is set.
void init_storable_picture(H264DecContext* ctx, StorablePicture* pic)
{
    const PictureGeometry& geo = ctx->geo;
    // An aligned plane starts where its first sample, kPad rows and columns on, is aligned.
    auto plane = [ctx, &geo](uint32_t stride, uint32_t rows, uint32_t pad, uint32_t alignment) {
        const uint32_t bytes = stride * rows;
        if (!geo.alignedRows) {
            return static_cast<uint8_t*>(qvn_calloc(ctx, bytes, 1));
        }
        // The phase is the remainder the plane's start address must have for the first inner
        // sample to be aligned. For luma with stride 224: 20 x 224 + 20 = 4500, which is 4 modulo
        // 16, so the phase is 12 and the sample lands on 12 + 4 = 16.
        const uint32_t phase = (alignment - (pad * stride + pad) % alignment) % alignment;
        return static_cast<uint8_t*>(qvn_calloc_aligned(ctx, bytes, alignment, phase));
    };
    uint8_t* luma = plane(geo.lumaStride, geo.lumaRows, kLumaPad, kLumaRowAlignment);
    uint8_t* cb = plane(geo.chromaStride, geo.chromaRows, kChromaPad, kChromaRowAlignment);
    uint8_t* cr = plane(geo.chromaStride, geo.chromaRows, kChromaPad, kChromaRowAlignment);
    std::memset(pic, 0, sizeof(*pic));
    if (luma == nullptr || cb == nullptr || cr == nullptr) {
        ctx->errorFlags |= ERR_DPB;
        return;
    }
    pic->imgY = luma + kLumaPad * geo.lumaStride + kLumaPad;
    pic->imgU = cb + kChromaPad * geo.chromaStride + kChromaPad;
    pic->imgV = cr + kChromaPad * geo.chromaStride + kChromaPad;
}

// Repeats the outermost samples into the border. Widths come from the picture and not from the
// stride, so the right border starts directly after the last sample even where the stride was
// rounded up.
void PAD_EDGE_IMG(H264DecContext* ctx, StorablePicture* pic)
{
    const PictureGeometry& geo = ctx->geo;
    struct Plane {
        uint8_t* origin;
        uint32_t width, height, stride, pad;
    };
    const Plane planes[3] = {{pic->imgY, geo.width, geo.height, geo.lumaStride, kLumaPad},
                             {pic->imgU, geo.widthCr, geo.heightCr, geo.chromaStride, kChromaPad},
                             {pic->imgV, geo.widthCr, geo.heightCr, geo.chromaStride, kChromaPad}};
    for (const Plane& p : planes) {
        if (p.origin == nullptr || p.width == 0 || p.height == 0) {
            continue;
        }
        // The sides go first: the rows copied below already contain their left and right borders,
        // which fills the corners as well.
        for (uint32_t y = 0; y < p.height; ++y) {
            uint8_t* row = p.origin + y * p.stride;
            std::memset(row - p.pad, row[0], p.pad);
            std::memset(row + p.width, row[p.width - 1], p.pad);
        }
        const uint8_t* first = p.origin - p.pad;
        const uint8_t* last = p.origin + (p.height - 1) * p.stride - p.pad;
        // Copies whole padded rows, for example 176 + 2 x 20 = 216 bytes for a luma width of 176,
        // to k rows above the first and k rows below the last row.
        for (uint32_t k = 1; k <= p.pad; ++k) {
            std::memcpy(p.origin - k * p.stride - p.pad, first, p.width + 2 * p.pad);
            std::memcpy(p.origin + (p.height - 1 + k) * p.stride - p.pad, last, p.width + 2 * p.pad);
        }
    }
}

// Takes over a finished picture. Marking of earlier frames comes before the search for a free
// place, because a frame can be removed only once it is no longer a reference. A null picture is
// ignored.
void store_picture_in_dpb(H264DecContext* ctx, StorablePicture* pic)
{
    if (pic == nullptr) {
        return;
    }
    ctx->last_has_mmco_5 = 0;
    ctx->last_pic_bottom_field = pic->structure == 2;
    // Invented frames have no decoded samples to filter. For the others deblocking comes first, so
    // that the border repeats filtered samples, which are what later pictures predict from.
    if (!pic->non_existing) {
        if (!ctx->skipDeblocking) {
            DeblockingFilter(ctx, pic);
        }
        PAD_EDGE_IMG(ctx, pic);
    }

    // A non-reference picture never takes a place, and its marking operations are not run.
    if (!pic->used_for_reference) {
        OutputWithoutStoring(ctx, pic);
        return;
    }
    if (pic->idr_flag) {
        idr_memory_management(ctx, pic);
    } else if (pic->adaptive_ref_pic_marking_mode_flag) {
        adaptive_memory_management(ctx, pic);
    } else {
        sliding_window_memory_management(ctx, pic);
    }
    if (ctx->dpbSize == 0) {
        OutputWithoutStoring(ctx, pic);  // a sequence without reference frames
        return;
    }

    // A frame that is both output and unreferenced is the cheapest to drop, so it is tried before
    // bumping. Bumping then goes on until a place is free or OutputOneFrame reports that it had to
    // flush.
    if (ctx->usedSize == ctx->dpbSize) {
        remove_unused_frame_from_dpb(ctx);
    }
    while (ctx->usedSize == ctx->dpbSize) {
        if (!OutputOneFrame(ctx)) {
            break;
        }
    }
    if (ctx->usedSize >= ctx->dpbSize) {
        // No place could be freed: hand the picture out and drop it.
        ctx->errorFlags |= ERR_DPB;
        OutputWithoutStoring(ctx, pic);
        return;
    }

    // Two short-term frames with the same frame_num cannot be told apart by picture number. The
    // error is recorded, but the new picture is stored all the same.
    if (!pic->is_long_term) {
        for (uint32_t i = 0; i < ctx->usedSize; ++i) {
            const FrameStore* fs = ctx->fs[i];
            if (fs->is_reference && !fs->is_long_term && fs->frame_num == pic->frame_num) {
                ctx->errorFlags |= ERR_MISSING_REF;
                break;
            }
        }
    }
    // The entry at usedSize is an empty record, as removal moves cleared records behind the used
    // ones. The count goes up only after the insertion, and the lists are rebuilt last so that
    // they include the new frame.
    insert_picture_in_dpb(ctx, ctx->fs[ctx->usedSize], pic);
    if (pic->idr_flag) {
        ctx->lastConcealedPoc = 0;
    }
    ++ctx->usedSize;
    update_ref_list(ctx);
    update_ltref_list(ctx);
}

// Copies the picture's state into the record and hands the record out. Marks are reset first and
// then derived from the picture, so pic->is_long_term and long_term_frame_idx must be final before
// the call. Also used on outputStore, outside the buffer.
void insert_picture_in_dpb(H264DecContext* ctx, FrameStore* fs, StorablePicture* pic)
{
    fs->frame = pic;
    fs->is_used = 3;
    fs->poc = pic->poc;
    fs->is_reference = 0;
    fs->is_long_term = 0;
    fs->long_term_frame_idx = 0;
    if (pic->used_for_reference) {
        fs->is_reference = 3;
        if (pic->is_long_term) {
            fs->is_long_term = 3;
            fs->long_term_frame_idx = static_cast<uint32_t>(pic->long_term_frame_idx);
        }
    }
    // Taken from pic_num, which adaptive_memory_management has set to 0 after operation 5.
    // init_lists later compares this value with the current frame_num.
    fs->frame_num = static_cast<uint32_t>(pic->pic_num);
    fs->is_output = pic->is_output;
    fs->buf_index = pic->buf_index;
    fs->structure = static_cast<uint8_t>(pic->structure);
    fs->slice_type = pic->slice_type;
    fs->qp = pic->qp;
    fs->idr_flag = pic->idr_flag;
    fs->frame_poc = pic->frame_poc;
    fs->pic_num = pic->pic_num;
    // Last, because it is given the record and needs it complete.
    write_stored_frame(ctx, fs);
}

// Releases the picture for reuse and closes the gap. fs_ref and fs_ltref are not rebuilt here, so
// callers must do that once they have finished removing.
void remove_frame_from_dpb(H264DecContext* ctx, uint32_t pos)
{
    if (pos >= ctx->usedSize) {
        return;
    }
    FrameStore* fs = ctx->fs[pos];
    if (StorablePicture* pic = fs->frame) {
        if (pic->buf_index < kMaxPictures) {
            ctx->picInUse[pic->buf_index] = 0;
        }
        // Clears what could mislead the next use of this picture; the plane pointers and buf_index
        // have to survive, as they belong to the picture for as long as its memory does.
        pic->structure = 0;
        pic->long_term_pic_num = 0;
        pic->long_term_frame_idx = 0;
        pic->is_long_term = 0;
        pic->is_output = 0;
        pic->non_existing = 0;
    }
    EmptyFrameStore(fs);
    // Later frames move down one place, which keeps storage order, and the emptied record goes to
    // the end so that no pointer is lost or doubled. With three used places, removing position 0
    // turns A, B, C into B, C, A.
    for (uint32_t i = pos; i + 1 < ctx->usedSize; ++i) {
        ctx->fs[i] = ctx->fs[i + 1];
    }
    ctx->fs[ctx->usedSize - 1] = fs;
    --ctx->usedSize;
}

// Removes one frame per call, since a removal shifts the positions behind it. The return value 1
// lets flush_dpb repeat the call until nothing is left to remove.
int remove_unused_frame_from_dpb(H264DecContext* ctx)
{
    for (uint32_t i = 0; i < ctx->usedSize; ++i) {
        const FrameStore* fs = ctx->fs[i];
        if (fs->is_output && !fs->is_reference && (fs->frame == nullptr || !fs->frame->used_for_reference)) {
            remove_frame_from_dpb(ctx, i);
            return 1;
        }
    }
    return 0;
}

void get_smallest_poc(H264DecContext* ctx, int32_t* poc, int32_t* pos)
{
    *poc = 0x7FFFFFFF;
    *pos = -1;
    if (ctx->usedSize == 0) {
        ctx->errorFlags |= ERR_DPB;
    }
    for (uint32_t i = 0; i < ctx->usedSize; ++i) {
        const FrameStore* fs = ctx->fs[i];
        // The test for a negative position lets the first candidate win even if its count is
        // 0x7FFFFFFF. On equal counts the frame stored earlier is kept. If all frames are already
        // output, *pos stays -1.
        if (!fs->is_output && (*pos < 0 || fs->poc < *poc)) {
            *poc = fs->poc;
            *pos = static_cast<int32_t>(i);
        }
    }
}

void output_one_frame_from_dpb(H264DecContext* ctx)
{
    OutputOneFrame(ctx);
}

// Empties the buffer, giving up all references. The picture being stored is not affected, as it is
// inserted only afterwards.
void flush_dpb(H264DecContext* ctx)
{
    for (uint32_t i = 0; i < ctx->usedSize; ++i) {
        unmark_for_reference(ctx->fs[i]);
    }
    while (remove_unused_frame_from_dpb(ctx)) {
    }
    // Every frame left is unmarked and not yet output: each round removes one.
    while (ctx->usedSize > 0) {
        if (!OutputOneFrame(ctx)) {
            break;
        }
    }
    // Without this the lists would still point at records that have been cleared.
    update_ref_list(ctx);
    update_ltref_list(ctx);
}

// Ends the use as a reference without touching the long-term marks. The frame keeps its place
// until it has also been output.
void unmark_for_reference(FrameStore* fs)
{
    if (fs->frame != nullptr) {
        fs->frame->used_for_reference = 0;
    }
    fs->is_reference = 0;
}

// Clears the buffer before an IDR picture and sets the picture's own long-term state.
void idr_memory_management(H264DecContext* ctx, StorablePicture* pic)
{
    if (pic->no_output_of_prior_pics_flag) {
        // The prior pictures go without being bumped; their buffers were freed
        // when the IDR slice arrived.
        ResetFrameStores(ctx);
        ctx->usedSize = 0;
    } else {
        flush_dpb(ctx);
    }
    // flush_dpb has already rebuilt the lists, but after ResetFrameStores the two counts would
    // otherwise still be those of the old frames.
    update_ref_list(ctx);
    update_ltref_list(ctx);
    // The IDR picture becomes long-term frame 0, and 0 is then the highest index allowed. A
    // maximum of -1 stands for no long-term frames at all.
    if (pic->long_term_reference_flag) {
        ctx->maxLongTermFrameIdx = 0;
        pic->is_long_term = 1;
        pic->long_term_frame_idx = 0;
        pic->long_term_pic_num = 0;
    } else {
        ctx->maxLongTermFrameIdx = -1;
        pic->is_long_term = 0;
    }
}

void sliding_window_memory_management(H264DecContext* ctx, StorablePicture* pic)
{
    // Short-term and long-term frames together fill the allowed number. With 4 allowed, 1
    // long-term and 3 short-term, 3 == 4 - 1 holds and one short-term frame has to go. Long-term
    // frames are never dropped here.
    if (int32_t{ctx->refFramesInBuffer} == int32_t{ctx->dpbNumRefFrames} - int32_t{ctx->ltrefFramesInBuffer}) {
        for (uint32_t i = 0; i < ctx->usedSize; ++i) {
            FrameStore* fs = ctx->fs[i];
            // The first match is the short-term frame stored earliest, because ctx->fs is in
            // storage order. It is only unmarked; store_picture_in_dpb frees its place.
            if (fs->is_reference && !fs->is_long_term) {
                unmark_for_reference(fs);
                update_ref_list(ctx);
                break;
            }
        }
    }
    pic->is_long_term = 0;
}

void mm_unmark_int16_t_term_for_reference(H264DecContext* ctx, StorablePicture* pic,
                                          uint32_t difference_of_pic_nums_minus1)
{
    // Computed in 64 bits since the coded difference may use all 32. With pic_num 2 and a coded 2,
    // the result is 2 - 3 = -1, which matches a frame whose number init_lists made negative after
    // frame_num wrapped. A number that matches nothing changes nothing.
    int32_t picNumX = Wrap(int64_t{pic->pic_num} - (int64_t{difference_of_pic_nums_minus1} + 1));
    for (uint32_t i = 0; i < ctx->refFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ref[i];
        if (IsShortTermRef(fs) && fs->frame->pic_num == picNumX) {
            unmark_for_reference(fs);
            return;
        }
    }
}

// Matches long_term_pic_num, which init_lists sets equal to the long-term frame index. The list
// itself is left stale; the caller rebuilds it.
void mm_unmark_long_term_for_reference(H264DecContext* ctx, StorablePicture*, int32_t long_term_pic_num)
{
    for (uint32_t i = 0; i < ctx->ltrefFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ltref[i];
        if (IsLongTermRef(fs) && fs->frame->long_term_pic_num == long_term_pic_num) {
            UnmarkLongTerm(fs);
        }
    }
}

// Frees an index before it is given to another frame, so that no two references share it.
void unmark_long_term_frame_for_reference_by_frame_idx(H264DecContext* ctx, uint32_t long_term_frame_idx)
{
    for (uint32_t i = 0; i < ctx->ltrefFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ltref[i];
        if (fs != nullptr && fs->long_term_frame_idx == long_term_frame_idx) {
            UnmarkLongTerm(fs);
        }
    }
}

// Changes picture and record together. The frame stays a reference and keeps its place; it moves
// from fs_ref to fs_ltref when the caller rebuilds both lists.
void mark_pic_long_term(H264DecContext* ctx, StorablePicture*, uint32_t long_term_frame_idx, int32_t picNumX)
{
    for (uint32_t i = 0; i < ctx->refFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ref[i];
        if (IsShortTermRef(fs) && fs->frame->pic_num == picNumX) {
            fs->frame->long_term_frame_idx = Wrap(long_term_frame_idx);
            fs->frame->long_term_pic_num = Wrap(long_term_frame_idx);
            fs->frame->is_long_term = 1;
            fs->long_term_frame_idx = long_term_frame_idx;
            fs->is_long_term = 3;
            return;
        }
    }
}

// The old holder of the index loses its reference even if no short-term frame matches picNumX
// afterwards.
void mm_assign_long_term_frame_idx(H264DecContext* ctx, StorablePicture* pic, uint32_t difference_of_pic_nums_minus1,
                                   uint32_t long_term_frame_idx)
{
    int32_t picNumX = Wrap(int64_t{pic->pic_num} - (int64_t{difference_of_pic_nums_minus1} + 1));
    unmark_long_term_frame_for_reference_by_frame_idx(ctx, long_term_frame_idx);
    mark_pic_long_term(ctx, pic, long_term_frame_idx, picNumX);
}

void mm_update_max_long_term_frame_idx(H264DecContext* ctx, uint32_t max_long_term_frame_idx_plus1)
{
    // The coded value is one higher than the maximum: 2 keeps indices 0 and 1, while 0 gives -1
    // and drops every long-term frame. The comparison is done in 64 bits so that -1 is not turned
    // into a large unsigned number.
    ctx->maxLongTermFrameIdx = Wrap(int64_t{max_long_term_frame_idx_plus1} - 1);
    for (uint32_t i = 0; i < ctx->ltrefFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ltref[i];
        if (fs != nullptr && int64_t{fs->long_term_frame_idx} > int64_t{ctx->maxLongTermFrameIdx}) {
            UnmarkLongTerm(fs);
        }
    }
}

void mm_unmark_all_int16_t_term_for_reference(H264DecContext* ctx)
{
    for (uint32_t i = 0; i < ctx->refFramesInBuffer; ++i) {
        if (ctx->fs_ref[i] != nullptr) {
            unmark_for_reference(ctx->fs_ref[i]);
        }
    }
}

// Runs the picture's marking operations in stream order. Each one searches fs_ref or fs_ltref, so
// the lists are rebuilt after an operation that unmarks or converts frames, before the next one
// looks at them.
void adaptive_memory_management(H264DecContext* ctx, StorablePicture* pic)
{
    ctx->last_has_mmco_5 = 0;
    bool ended = false;
    while (DecRefPicMarking* op = pic->dec_ref_pic_marking_buffer) {
        if (ended) {
            ctx->errorFlags |= ERR_MMCO;  // operations after the closing 0
        }
        switch (op->memory_management_control_operation) {
        // The loop does not stop here: it goes on to the end of the chain so that every node is
        // unlinked, and any operation that follows is flagged but still carried out.
        case 0:
            ended = true;
            break;
        case 1:
            mm_unmark_int16_t_term_for_reference(ctx, pic, op->difference_of_pic_nums_minus1);
            update_ref_list(ctx);
            break;
        case 2:
            mm_unmark_long_term_for_reference(ctx, pic, Wrap(op->long_term_pic_num));
            update_ltref_list(ctx);
            break;
        case 3:
            mm_assign_long_term_frame_idx(ctx, pic, op->difference_of_pic_nums_minus1, op->long_term_frame_idx);
            update_ref_list(ctx);
            update_ltref_list(ctx);
            break;
        case 4:
            mm_update_max_long_term_frame_idx(ctx, op->max_long_term_frame_idx_plus1);
            update_ltref_list(ctx);
            break;
        // Drops all references: the short-term ones directly, the long-term ones by a maximum of
        // -1. The renumbering of the current picture waits until the whole chain has run, because
        // other operations still need its old pic_num.
        case 5:
            mm_unmark_all_int16_t_term_for_reference(ctx);
            mm_update_max_long_term_frame_idx(ctx, 0);
            ctx->last_has_mmco_5 = 1;
            update_ref_list(ctx);
            update_ltref_list(ctx);
            break;
        // Marks the current picture itself. It is not in the buffer yet, so only its own fields
        // are set, and insert_picture_in_dpb carries them into the record.
        case 6: {
            unmark_long_term_frame_for_reference_by_frame_idx(ctx, op->long_term_frame_idx);
            pic->is_long_term = 1;
            pic->long_term_frame_idx = Wrap(op->long_term_frame_idx);
            pic->long_term_pic_num = Wrap(op->long_term_frame_idx);
            uint32_t maxRefs = ctx->dpbNumRefFrames > 1 ? ctx->dpbNumRefFrames : 1;
            if (uint32_t{ctx->refFramesInBuffer} + ctx->ltrefFramesInBuffer > maxRefs) {
                ctx->errorFlags |= ERR_DPB;
            }
            break;
        }
        default:
            ctx->errorFlags |= ERR_MMCO;
            break;
        }
        // Unlinks the node just handled, so the picture holds no pointer into the pool when
        // mmcoPoolUsed is reset below.
        pic->dec_ref_pic_marking_buffer = op->Next;
    }
    ctx->mmcoPoolUsed = 0;

    // After operation 5 the picture counts as frame 0, with order counts relative to itself. For
    // poc 20, top 20 and bottom 21 the result is top 0, bottom 1 and poc 0. Both fields are
    // adjusted before pic->poc is overwritten, as both subtract the old value.
    if (ctx->last_has_mmco_5) {
        pic->pic_num = 0;
        pic->frame_num = 0;
        pic->top_poc = Wrap(int64_t{pic->top_poc} - pic->poc);
        pic->bottom_poc = Wrap(int64_t{pic->bottom_poc} - pic->poc);
        ctx->poc.toppoc = pic->top_poc;
        ctx->poc.bottompoc = pic->bottom_poc;
        pic->poc = pic->top_poc < pic->bottom_poc ? pic->top_poc : pic->bottom_poc;
        pic->frame_poc = pic->poc;
        ctx->poc.framepoc = pic->poc;
        // Earlier frames leave now, since their order counts are not comparable with the restarted
        // ones.
        flush_dpb(ctx);
    }
}

// Has to follow any change of marks or places that touches short-term frames; the marking
// functions rely on refFramesInBuffer as their loop bound.
void update_ref_list(H264DecContext* ctx)
{
    ctx->refFramesInBuffer = CollectReferences(ctx, false, ctx->fs_ref);
}

void update_ltref_list(H264DecContext* ctx)
{
    ctx->ltrefFramesInBuffer = CollectReferences(ctx, true, ctx->fs_ltref);
}

void init_lists(H264DecContext* ctx, uint32_t sliceType, uint32_t /*structure*/)
{
    const uint32_t currFrameNum = ctx->hdr.frame_num;
    const uint32_t maxFrameNum = ctx->geo.MaxFrameNum;
    for (uint32_t i = 0; i < ctx->refFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ref[i];
        if (fs->frame != nullptr && fs->frame->used_for_reference && !fs->frame->is_long_term) {
            // A stored frame_num above the current one dates from before the counter wrapped. With
            // MaxFrameNum 16 and current frame_num 2, a stored 15 becomes -1 and a stored 1 stays
            // 1, so higher numbers are always more recent.
            fs->frame_num_wrap = fs->frame_num > currFrameNum ? Wrap(int64_t{fs->frame_num} - maxFrameNum)
                                                             : Wrap(fs->frame_num);
            fs->frame->pic_num = fs->frame_num_wrap;
        }
    }
    for (uint32_t i = 0; i < ctx->ltrefFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ltref[i];
        if (fs->frame != nullptr && fs->frame->is_long_term) {
            fs->frame->long_term_pic_num = fs->frame->long_term_frame_idx;
        }
    }
    if (sliceType == I_SLICE || sliceType == SI_SLICE) {
        ctx->listXsize = 0;
        return;
    }
    if (sliceType == P_SLICE) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < ctx->refFramesInBuffer; ++i) {
            StorablePicture* pic = ctx->fs_ref[i]->frame;
            if (pic != nullptr && pic->used_for_reference && !pic->is_long_term) {
                ctx->RefPicList0[count++] = pic;
            }
        }
        // Short-term frames come first, the most recent in front, then long-term frames by rising
        // number. Short-term numbers 1, -1, 3 and long-term numbers 2, 0 give 3, 1, -1, then 0, 2.
        // Sorting the two parts separately keeps the groups apart.
        SortPictures(ctx->RefPicList0, count, compare_pic_by_pic_num_desc);
        uint32_t shortCount = count;
        for (uint32_t i = 0; i < ctx->ltrefFramesInBuffer; ++i) {
            StorablePicture* pic = ctx->fs_ltref[i]->frame;
            if (pic != nullptr && pic->is_long_term) {
                ctx->RefPicList0[count++] = pic;
            }
        }
        SortPictures(ctx->RefPicList0 + shortCount, count - shortCount, compare_pic_by_lt_pic_num_asc);
        ctx->listXsize = count;
    }
    // Cuts the list to the active count of the slice; the unused rest is cleared so that no
    // picture of an earlier slice remains reachable through it.
    uint32_t active = ctx->hdr.num_ref_idx_l0_active;
    if (ctx->listXsize > active) {
        ctx->listXsize = active;
    }
    for (uint32_t i = ctx->listXsize; i < kMaxRefIdx; ++i) {
        ctx->RefPicList0[i] = nullptr;
    }
}

void MapListToPictures(H264DecContext* ctx)
{
    uint8_t* ids = ctx->refPicIds;
    for (uint32_t i = 0; i < 256; ++i) {
        ids[i] = static_cast<uint8_t>(i < 64 ? 64 + i : i);
    }
    // Overwrites the defaults of listed entries. Buffer indices are below kMaxPictures, which is
    // 17, so they cannot meet a default of 64 or more. If entries 0 and 2 both hold the picture
    // with buf_index 5, both map to 5.
    const uint32_t listed = ctx->listXsize < kMaxRefIdx ? ctx->listXsize : kMaxRefIdx;
    for (uint32_t i = 0; i < listed; ++i) {
        const StorablePicture* pic = ctx->RefPicList0[i];
        if (pic != nullptr && pic->buf_index < kMaxPictures) {
            ids[i] = static_cast<uint8_t>(pic->buf_index);
        }
    }
}

// Relies on the numbers set by init_lists for the current slice. When no frame matches, the
// nullptr is put into the list as it is by InsertReference.
StorablePicture* get_int16_t_term_pic(H264DecContext* ctx, int32_t picNum)
{
    for (uint32_t i = 0; i < ctx->refFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ref[i];
        if (IsShortTermRef(fs) && fs->frame->pic_num == picNum) {
            return fs->frame;
        }
    }
    return nullptr;
}

StorablePicture* get_long_term_pic(H264DecContext* ctx, int32_t LongTermPicNum)
{
    for (uint32_t i = 0; i < ctx->ltrefFramesInBuffer; ++i) {
        FrameStore* fs = ctx->fs_ltref[i];
        if (IsLongTermRef(fs) && fs->frame->long_term_pic_num == LongTermPicNum) {
            return fs->frame;
        }
    }
    return nullptr;
}

namespace {

// Puts `pic` at refIdxLX and drops its other occurrence (and empty entries)
// from the rest of the active list.
void InsertReference(StorablePicture** list, uint32_t numRefIdxLxActiveMinus1, StorablePicture* pic,
                     uint32_t* refIdxLX, bool (*same)(const StorablePicture*, int32_t), int32_t number)
{
    const uint32_t end = numRefIdxLxActiveMinus1 + 1;
    // Shifts the tail up by one, so the list needs room for one entry beyond the active count.
    // With A, B, C active and C moved to index 0, the shift and the insertion give C, A, B, C; the
    // compaction below drops the second C and leaves C, A, B, null.
    for (uint32_t c = end; c > *refIdxLX; --c) {
        list[c] = list[c - 1];
    }
    list[(*refIdxLX)++] = pic;
    uint32_t n = *refIdxLX;
    for (uint32_t c = *refIdxLX; c <= end; ++c) {
        if (list[c] != nullptr && !same(list[c], number)) {
            list[n++] = list[c];
        }
    }
    for (; n <= end; ++n) {
        list[n] = nullptr;
    }
}

bool SameShortTerm(const StorablePicture* pic, int32_t picNum)
{
    // The long-term flag is checked too, because a long-term picture may carry the same pic_num as
    // a short-term one.
    return !pic->is_long_term && pic->pic_num == picNum;
}

bool SameLongTerm(const StorablePicture* pic, int32_t longTermPicNum)
{
    return pic->is_long_term && pic->long_term_pic_num == longTermPicNum;
}

}  // namespace

void reorder_int16_t_term(H264DecContext* ctx, StorablePicture** list, uint32_t numRefIdxLxActiveMinus1,
                          int32_t picNumLX, uint32_t* refIdxLX)
{
    InsertReference(list, numRefIdxLxActiveMinus1, get_int16_t_term_pic(ctx, picNumLX), refIdxLX, SameShortTerm,
                    picNumLX);
}

void reorder_long_term(H264DecContext* ctx, StorablePicture** list, uint32_t numRefIdxLxActiveMinus1,
                       int32_t LongTermPicNum, uint32_t* refIdxLX)
{
    InsertReference(list, numRefIdxLxActiveMinus1, get_long_term_pic(ctx, LongTermPicNum), refIdxLX, SameLongTerm,
                    LongTermPicNum);
}

// Applies the slice's commands to the initial list, each filling the next index from 0 on. The
// command array must end with 3 or hold kMaxReorderCommands entries. On success the size becomes
// the full active count, even if init_lists found fewer pictures; on an error it is left alone,
// though entries moved so far stay moved.
void reorder_ref_pic_list(H264DecContext* ctx, StorablePicture** list, uint32_t* listSize,
                          uint32_t numRefIdxLxActiveMinus1, const uint32_t* reordering_of_pic_nums_idc,
                          const uint32_t* abs_diff_pic_num_minus1, const uint32_t* long_term_pic_num)
{
    const int64_t currPicNum = ctx->hdr.frame_num;
    const int64_t maxPicNum = ctx->geo.MaxFrameNum;
    int64_t picNumLXPred = currPicNum;
    uint32_t refIdxLX = 0;
    for (uint32_t i = 0; i < kMaxReorderCommands && reordering_of_pic_nums_idc[i] != 3; ++i) {
        uint32_t idc = reordering_of_pic_nums_idc[i];
        // More commands than active entries, or an unknown command, end the reordering.
        if (idc > 3 || refIdxLX > numRefIdxLxActiveMinus1) {
            ctx->errorFlags |= ERR_REORDER;
            return;
        }
        if (idc < 2) {
            int64_t picNumNoWrap;
            if (idc == 0) {
                // Differences are relative to the previous short-term command, starting from the
                // current number, and wrap at MaxFrameNum. With 16 and a current 2, a coded 2
                // gives 2 - 3 = -1, wrapped to 15.
                picNumNoWrap = picNumLXPred - (int64_t{abs_diff_pic_num_minus1[i]} + 1);
                if (picNumNoWrap < 0) {
                    picNumNoWrap += maxPicNum;
                }
            } else {
                picNumNoWrap = picNumLXPred + (int64_t{abs_diff_pic_num_minus1[i]} + 1);
                if (picNumNoWrap >= maxPicNum) {
                    picNumNoWrap -= maxPicNum;
                }
            }
            // The prediction keeps the wrapped value, 15 in that example, while the lookup uses 15
            // - 16 = -1, the number init_lists gave that frame. Long-term commands leave the
            // prediction unchanged.
            picNumLXPred = picNumNoWrap;
            int64_t picNumLX = picNumNoWrap > currPicNum ? picNumNoWrap - maxPicNum : picNumNoWrap;
            reorder_int16_t_term(ctx, list, numRefIdxLxActiveMinus1, Wrap(picNumLX), &refIdxLX);
        } else {
            reorder_long_term(ctx, list, numRefIdxLxActiveMinus1, Wrap(long_term_pic_num[i]), &refIdxLX);
        }
    }
    *listSize = numRefIdxLxActiveMinus1 + 1;
}

void alloc_ref_pic_list_reordering_buffer(H264DecContext* ctx, Slice* slice)
{
    if (ctx->hdr.slice_type == I_SLICE || ctx->hdr.slice_type == SI_SLICE) {
        slice->reordering_of_pic_nums_idc_l0 = nullptr;
        slice->abs_diff_pic_num_minus1_l0 = nullptr;
        slice->long_term_pic_num_l0 = nullptr;
        return;
    }
    slice->reordering_of_pic_nums_idc_l0 = slice->reorderingIdc;
    slice->abs_diff_pic_num_minus1_l0 = slice->absDiffPicNumMinus1;
    slice->long_term_pic_num_l0 = slice->longTermPicNum;
}

// Stores an invented reference frame for each skipped frame_num, so that the sliding window moves
// on as if those frames had arrived. The header fields are borrowed as input for decode_poc and
// restored at the end, also after an early break.
void fill_frame_num_gap(H264DecContext* ctx)
{
    SliceHeaderState& hdr = ctx->hdr;
    const int32_t savedDelta0 = hdr.delta_pic_order_cnt[0];
    const int32_t savedDelta1 = hdr.delta_pic_order_cnt[1];
    const uint32_t currFrameNum = hdr.frame_num;
    const uint32_t maxFrameNum = ctx->geo.MaxFrameNum;
    hdr.delta_pic_order_cnt[0] = 0;
    hdr.delta_pic_order_cnt[1] = 0;

    uint32_t unused = (ctx->PreviousFrameNum + 1) % maxFrameNum;
    // Only the last dpbSize invented frames outlast the sliding window.
    uint32_t missing = (currFrameNum + maxFrameNum - unused) % maxFrameNum;
    // With MaxFrameNum 16, previous 14, current 3 and dpbSize 2, the missing frames are 15, 0, 1
    // and 2, so 4 > 2 and filling starts at (3 + 16 - 2) % 16 = 1. With dpbSize 0 the start equals
    // the current number and nothing is stored.
    if (missing > ctx->dpbSize) {
        unused = (currFrameNum + maxFrameNum - ctx->dpbSize) % maxFrameNum;
    }
    while (unused != currFrameNum) {
        StorablePicture* pic = TakeFreePicture(ctx, true);
        if (pic == nullptr) {
            ctx->errorFlags |= ERR_DPB;
            break;
        }
        pic->pic_num = static_cast<int32_t>(unused);
        pic->frame_num = unused;
        pic->used_for_reference = 1;
        // Counted as already output, so the frame can be removed as soon as it is no longer a
        // reference, without being bumped.
        pic->is_output = 1;
        pic->non_existing = 1;
        hdr.frame_num = unused;
        // For type 0 no order count is derived for the gap, and the frames take over the values
        // already in ctx->poc.
        if (ctx->active_sps->pic_order_cnt_type != 0) {
            decode_poc(ctx);
        }
        pic->top_poc = ctx->poc.toppoc;
        pic->bottom_poc = ctx->poc.bottompoc;
        pic->frame_poc = ctx->poc.framepoc;
        pic->poc = ctx->poc.framepoc;
        store_picture_in_dpb(ctx, pic);
        ctx->PreviousFrameNum = unused;
        unused = (unused + 1) % maxFrameNum;
    }
    hdr.delta_pic_order_cnt[0] = savedDelta0;
    hdr.delta_pic_order_cnt[1] = savedDelta1;
    hdr.frame_num = currFrameNum;
}
