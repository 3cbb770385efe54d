#include "h264dec/Source/motion.h"

#include <cstring>

#include "h264dec/Source/cabac.h"
#include "h264dec/Source/context.h"

namespace {

// Largest reference index a frame can use; larger values are refused so that
// they never meet the cache's markers.
const int32_t kMaxRefIdxValue = 31;

int16_t Median(int16_t a, int16_t b, int16_t c)
{
    const int16_t lo = a < b ? a : b;
    const int16_t hi = a < b ? b : a;
    return c < lo ? lo : c > hi ? hi : c;
}

MotionVector At(const H264DecContext* ctx, uint32_t index)
{
    return {ctx->cache.mv[index][0], ctx->cache.mv[index][1]};
}

// The above-right neighbour, or the above-left one when it is not available.
uint32_t NeighbourC(const H264DecContext* ctx, uint32_t index, uint32_t width)
{
    const uint32_t c = index - 8 + width;
    return ctx->cache.ref[c] == kRefUnavailable ? index - 9 : c;
}

// ref_idx_l0 of the partition whose first 4x4 block is at cache index `index`.
int32_t ReadRefIdx(H264DecContext* ctx, uint32_t index)
{
    if (ctx->hdr.num_ref_idx_l0_active < 2 || ctx->mb.ref0) {
        return readRefPictureIdx_Null(ctx);
    }
    if (ctx->active_pps->entropy_coding_mode_flag) {
        return readRefFrame_CABAC(ctx, index);
    }
    return ctx->hdr.num_ref_idx_l0_active == 2 ? readRefPictureIdx_FLC(ctx) : readRefPictureIdx_VLC(ctx);
}

// Stores a 4-byte value into w (1, 2 or 4) consecutive 4-byte entries with as
// few stores as the width allows, so that later wide reads of the row are
// served from whole stores.
inline void FillRow4(void* row, uint32_t value, uint32_t w)
{
    const uint64_t pair = value * 0x100000001ull;
    auto* bytes = static_cast<uint8_t*>(row);
    if (w == 1) {
        std::memcpy(bytes, &value, 4);
        return;
    }
    std::memcpy(bytes, &pair, 8);
    if (w == 4) {
        std::memcpy(bytes + 8, &pair, 8);
    }
}

// The same for w one-byte entries.
inline void FillRow1(uint8_t* row, uint8_t value, uint32_t w)
{
    if (w == 4) {
        const uint32_t quad = value * 0x01010101u;
        std::memcpy(row, &quad, 4);
    } else if (w == 2) {
        const uint16_t pair = static_cast<uint16_t>(value * 0x0101u);
        std::memcpy(row, &pair, 2);
    } else {
        *row = value;
    }
}

}  // namespace

void FillRef(H264DecContext* ctx, uint32_t index, uint32_t w, uint32_t h, int32_t ref)
{
    NeighbourCaches& c = ctx->cache;
    const auto value = static_cast<uint8_t>(ref);
    const uint8_t picture = ctx->refPicIds[value];
    for (uint32_t y = 0; y < h; ++y) {
        FillRow1(c.ref + index + 8 * y, value, w);
        FillRow1(c.refPic + index + 8 * y, picture, w);
    }
}

namespace {

// Reads mvd_l0, adds the predictor and writes vector and |mvd| into the partition.
void ReadMotionVector(H264DecContext* ctx, uint32_t index, uint32_t w, uint32_t h, MotionVector pred)
{
    int64_t mvdX;
    int64_t mvdY;
    if (ctx->active_pps->entropy_coding_mode_flag) {
        int32_t mvd[2];
        readMVD_CABAC(ctx, index, mvd);
        mvdX = mvd[0];
        mvdY = mvd[1];
    } else {
        mvdX = qvn_se_v(&ctx->bs);
        mvdY = qvn_se_v(&ctx->bs);
    }
    const auto mvx = static_cast<uint16_t>(pred.x + mvdX);  // 16-bit wrap
    const auto mvy = static_cast<uint16_t>(pred.y + mvdY);
    const auto absX = static_cast<uint16_t>(mvdX < 0 ? -mvdX : mvdX);
    const auto absY = static_cast<uint16_t>(mvdY < 0 ? -mvdY : mvdY);
    const uint32_t mv = mvx | uint32_t{mvy} << 16;
    const uint32_t mvd = absX | uint32_t{absY} << 16;
    NeighbourCaches& c = ctx->cache;
    for (uint32_t y = 0; y < h; ++y) {
        FillRow4(c.mv[index + 8 * y], mv, w);
        FillRow4(c.mvd[index + 8 * y], mvd, w);
    }
}

// 16x8 and 8x16: both ref_idx first (each written into its partition at once),
// then per partition the predictor, mvd and vector. The second partition starts
// `step` cache entries after the first; each is w x h 4x4 blocks.
void ReadTwoPartitions(H264DecContext* ctx, uint32_t step, uint32_t w, uint32_t h,
                       MotionVector (*predict)(const H264DecContext*, uint32_t, int32_t))
{
    int32_t refs[2];
    for (uint32_t p = 0; p < 2; ++p) {
        refs[p] = ReadRefIdx(ctx, 12 + step * p);
        FillRef(ctx, 12 + step * p, w, h, refs[p]);
    }
    for (uint32_t p = 0; p < 2; ++p) {
        const uint32_t index = 12 + step * p;
        ReadMotionVector(ctx, index, w, h, predict(ctx, index, refs[p]));
    }
}

}  // namespace

MotionVector mv_predict(const H264DecContext* ctx, uint32_t index, int32_t refIdx, uint32_t width)
{
    const NeighbourCaches& c = ctx->cache;
    const uint32_t a = index - 1;
    const uint32_t b = index - 8;
    const uint32_t cIndex = NeighbourC(ctx, index, width);
    const int32_t refA = c.ref[a];
    const int32_t refB = c.ref[b];
    const int32_t refC = c.ref[cIndex];
    const int32_t matches = (refA == refIdx) + (refB == refIdx) + (refC == refIdx);
    if (matches == 1) {
        return At(ctx, refA == refIdx ? a : refB == refIdx ? b : cIndex);
    }
    if (matches == 0 && refA != kRefUnavailable && refB == kRefUnavailable && refC == kRefUnavailable) {
        return At(ctx, a);
    }
    return {Median(c.mv[a][0], c.mv[b][0], c.mv[cIndex][0]), Median(c.mv[a][1], c.mv[b][1], c.mv[cIndex][1])};
}

MotionVector mv_predict_16x8(const H264DecContext* ctx, uint32_t index, int32_t refIdx)
{
    const uint32_t neighbour = index == 12 ? index - 8 : index - 1;  // upper: B, lower: A
    if (ctx->cache.ref[neighbour] == refIdx) {
        return At(ctx, neighbour);
    }
    return mv_predict(ctx, index, refIdx, 4);
}

MotionVector mv_predict_8x16(const H264DecContext* ctx, uint32_t index, int32_t refIdx)
{
    const uint32_t neighbour = index == 12 ? index - 1 : NeighbourC(ctx, index, 2);  // left: A, right: C
    if (ctx->cache.ref[neighbour] == refIdx) {
        return At(ctx, neighbour);
    }
    return mv_predict(ctx, index, refIdx, 2);
}

MotionVector mv_predict_skip(const H264DecContext* ctx)
{
    const NeighbourCaches& c = ctx->cache;
    const bool zeroA = c.ref[11] == 0 && c.mv[11][0] == 0 && c.mv[11][1] == 0;
    const bool zeroB = c.ref[4] == 0 && c.mv[4][0] == 0 && c.mv[4][1] == 0;
    if (c.ref[11] == kRefUnavailable || c.ref[4] == kRefUnavailable || zeroA || zeroB) {
        return {0, 0};
    }
    return mv_predict(ctx, 12, 0, 4);
}

int32_t readRefPictureIdx_VLC(H264DecContext* ctx)
{
    const uint32_t value = bs_read_ue(&ctx->bs);
    if (value > static_cast<uint32_t>(kMaxRefIdxValue)) {
        ctx->errorFlags |= ERR_MB_SYNTAX;
        return 0;
    }
    return static_cast<int32_t>(value);
}

int32_t readRefPictureIdx_FLC(H264DecContext* ctx)
{
    return 1 - static_cast<int32_t>(qvn_u_v(&ctx->bs));
}

int32_t readRefPictureIdx_Null(H264DecContext*)
{
    return 0;
}

void ReadMotionVectors_16x16(H264DecContext* ctx)
{
    const int32_t ref = ReadRefIdx(ctx, 12);
    FillRef(ctx, 12, 4, 4, ref);
    ReadMotionVector(ctx, 12, 4, 4, mv_predict(ctx, 12, ref, 4));
}

void ReadMotionVectors_16x8(H264DecContext* ctx)
{
    ReadTwoPartitions(ctx, 16, 4, 2, mv_predict_16x8);
}

void ReadMotionVectors_8x16(H264DecContext* ctx)
{
    ReadTwoPartitions(ctx, 2, 2, 4, mv_predict_8x16);
}

void ReadMotionVectors_8x8(H264DecContext* ctx)
{
    Macroblock& mb = ctx->mb;
    // Each ref_idx is written into its partition as it is read (the context of
    // the next one looks at it); partitions not yet predicted hold 255 while
    // the earlier ones are predicted.
    FillRef(ctx, 12, 4, 4, kRefUnavailable);
    int32_t refs[4];
    for (uint32_t p = 0; p < 4; ++p) {
        refs[p] = ReadRefIdx(ctx, kScan8[4 * p]);
        FillRef(ctx, kScan8[4 * p], 2, 2, refs[p]);
    }
    FillRef(ctx, 12, 4, 4, kRefUnavailable);
    for (uint32_t p = 0; p < 4; ++p) {
        FillRef(ctx, kScan8[4 * p], 2, 2, refs[p]);
        const uint32_t width = mb.subMbWidth[p];
        const uint32_t w = mb.subMbMode[p] == 6 || mb.subMbMode[p] == 7 ? 1 : 2;  // 4x8, 4x4
        const uint32_t h = mb.subMbMode[p] == 5 || mb.subMbMode[p] == 7 ? 1 : 2;  // 8x4, 4x4
        for (uint32_t k = 0; k < mb.subMbCount[p]; ++k) {
            const uint32_t index = kScan8[4 * p + k * width];
            ReadMotionVector(ctx, index, w, h, mv_predict(ctx, index, refs[p], w));
        }
    }
}
