#include "h264dec/Source/mbcache.h"

#include <cstring>

#include "h264dec/Source/context.h"

namespace {

// Cache indexes of the seven edge-store entries: right column rows 0..2,
// bottom-right, bottom row columns 0..2.
const uint8_t kEdgeIndex[7] = {15, 23, 31, 39, 36, 37, 38};
// ... and of the chroma entries: Cb blocks 1, 3, 2, Cr blocks 1, 3, 2.
const uint8_t kChromaEdgeIndex[6] = {10, 18, 17, 34, 42, 41};

// Where the neighbours' edges land in the caches.
const uint8_t kAboveRow[4] = {4, 5, 6, 7};
const uint8_t kLeftColumn[4] = {11, 19, 27, 35};
// The chroma neighbours: Cb, then Cr.
const uint8_t kAboveChroma[4] = {1, 2, 25, 26};
const uint8_t kLeftChroma[4] = {8, 16, 32, 40};
// Store entries of the bottom row columns 0..3 and of the right column rows 0..3.
const uint8_t kBottomRowEntry[4] = {4, 5, 6, 3};
const uint8_t kRightColumnEntry[4] = {0, 1, 2, 3};

bool SameSlice(const H264DecContext* ctx, int32_t addr)
{
    return ctx->mbSliceNum[addr] == ctx->mb.sliceNum;
}

bool Intra(const H264DecContext* ctx, int32_t addr)
{
    const uint8_t type = ctx->filterRecords[addr].mbType;
    return type == MB_I4x4 || type == MB_I16x16 || type == MB_IPCM;
}

void CopyMv(int16_t* dst, const int16_t* src)
{
    std::memcpy(dst, src, 2 * sizeof(int16_t));
}

// The above neighbour's bottom row: motion always, the rest (non-zero counts,
// intra modes, |mvd|) when Full.
template <bool Full>
void LoadAbove(H264DecContext* ctx, const MbEdgeStore& s, uint32_t mbX)
{
    NeighbourCaches& c = ctx->cache;
    std::memcpy(c.mv[kAboveRow[0]], s.bottomMv, sizeof(s.bottomMv));
    std::memcpy(c.ref + kAboveRow[0], s.bottomRef, sizeof(s.bottomRef));
    std::memcpy(c.refPic + kAboveRow[0], s.bottomRefPic, sizeof(s.bottomRefPic));
    if constexpr (Full) {
        for (uint32_t i = 0; i < 4; ++i) {
            c.nnz[kAboveRow[i]] = s.nnz[kBottomRowEntry[i]];
            c.ipred[kAboveRow[i]] = s.ipred[kBottomRowEntry[i]];
        }
        std::memcpy(c.mvd[kAboveRow[0]], ctx->mvdRow[mbX], sizeof(ctx->mvdRow[0]));
        c.nnz[1] = s.nnz[9];  // Cb block 2
        c.nnz[2] = s.nnz[8];  // Cb block 3
        c.nnz[25] = s.nnz[12];
        c.nnz[26] = s.nnz[11];
    }
}

// The left neighbour's right column, as LoadAbove.
template <bool Full>
void LoadLeft(H264DecContext* ctx, const MbEdgeStore& s)
{
    NeighbourCaches& c = ctx->cache;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t index = kLeftColumn[i];
        if constexpr (Full) {
            c.nnz[index] = s.nnz[kRightColumnEntry[i]];
            c.ipred[index] = s.ipred[kRightColumnEntry[i]];
            std::memcpy(c.mvd[index], ctx->mvdColumn[i], sizeof(ctx->mvdColumn[0]));
        }
        c.ref[index] = s.rightRef[i];
        c.refPic[index] = s.rightRefPic[i];
        CopyMv(c.mv[index], s.rightMv[i]);
    }
    if constexpr (Full) {
        c.nnz[8] = s.nnz[7];  // Cb block 1
        c.nnz[16] = s.nnz[8];  // Cb block 3
        c.nnz[32] = s.nnz[10];
        c.nnz[40] = s.nnz[11];
    }
}

void ClearEntry(NeighbourCaches& c, uint32_t index)
{
    c.ref[index] = kRefUnavailable;
    c.refPic[index] = kRefUnavailable;
    c.mv[index][0] = c.mv[index][1] = 0;
    c.mvd[index][0] = c.mvd[index][1] = 0;
}

// The neighbour's edge of a missing macroblock.
void MarkUnavailable(NeighbourCaches& c, const uint8_t (&luma)[4], const uint8_t (&chroma)[4])
{
    for (uint32_t i = 0; i < 4; ++i) {
        c.nnz[luma[i]] = kNnzUnavailable;
        c.ipred[luma[i]] = -1;
        ClearEntry(c, luma[i]);
        c.nnz[chroma[i]] = kNnzUnavailable;
    }
}

// One corner block of a diagonal neighbour, column `entry` of its bottom row:
// its reference, its vector and the mvd of its column's row store.
void LoadCorner(H264DecContext* ctx, bool available, int32_t addr, uint32_t index, uint32_t entry, uint32_t column)
{
    NeighbourCaches& c = ctx->cache;
    if (!available) {
        ClearEntry(c, index);
        return;
    }
    const MbEdgeStore& s = ctx->edgeStores[addr];
    c.ref[index] = s.bottomRef[entry];
    CopyMv(c.mv[index], s.bottomMv[entry]);
    c.mvd[index][0] = ctx->mvdRow[column][entry][0];
    c.mvd[index][1] = ctx->mvdRow[column][entry][1];
}

}  // namespace

void InitMBNeighbours(H264DecContext* ctx)
{
    MbNeighbours& nb = ctx->nb;
    const Macroblock& mb = ctx->mb;
    const int32_t addr = static_cast<int32_t>(mb.mbAddr);
    const int32_t width = ctx->geo.PicWidthInMbs;
    const uint32_t mbX = mb.mbX;
    nb.mbAddrB = addr - width;
    nb.mbAddrA = addr - 1;
    nb.mbAddrD = nb.mbAddrB - 1;
    nb.mbAddrC = nb.mbAddrB + 1;
    nb.presentAbove = mb.mbY > 0;
    nb.presentLeft = mbX > 0;
    nb.availA = nb.presentLeft && SameSlice(ctx, nb.mbAddrA);
    nb.availB = nb.presentAbove && SameSlice(ctx, nb.mbAddrB);
    nb.availC = nb.presentAbove && mbX + 1 < static_cast<uint32_t>(width) && SameSlice(ctx, nb.mbAddrC);
    nb.availD = nb.presentAbove && nb.presentLeft && SameSlice(ctx, nb.mbAddrD);
    nb.blockMaskLeft = nb.availA ? 0xFFFF : 0xFAFA;
    nb.blockMaskUp = nb.availB ? 0xFFFF : 0xFFCC;
}

namespace {

// The neighbours' entries of the caches; everything (Full) or their motion alone.
template <bool Full>
void LoadNeighbours(H264DecContext* ctx)
{
    NeighbourCaches& c = ctx->cache;
    const MbNeighbours& nb = ctx->nb;
    const uint32_t mbX = ctx->mb.mbX;
    if (nb.availB) {
        LoadAbove<Full>(ctx, ctx->edgeStores[nb.mbAddrB], mbX);
    } else {
        MarkUnavailable(c, kAboveRow, kAboveChroma);
    }
    if (nb.availA) {
        LoadLeft<Full>(ctx, ctx->edgeStores[nb.mbAddrA]);
    } else {
        MarkUnavailable(c, kLeftColumn, kLeftChroma);
    }
    // Above-left: its bottom-right block; above-right: its bottom-left block.
    LoadCorner(ctx, nb.availD, nb.mbAddrD, 3, 3, mbX - 1);
    LoadCorner(ctx, nb.availC, nb.mbAddrC, 8, 0, mbX + 1);
}

}  // namespace

void LoadMBCaches(H264DecContext* ctx)
{
    NeighbourCaches& c = ctx->cache;
    // The macroblock's own 4x4 blocks: four rows of four entries.
    for (uint32_t row = 0; row < 4; ++row) {
        const uint32_t index = 12 + 8 * row;
        std::memset(c.ref + index, kRefIntra, 4);
        std::memset(c.refPic + index, kRefIntra, 4);
        std::memset(c.mv[index], 0, 4 * sizeof(c.mv[0]));
        std::memset(c.mvd[index], 0, 4 * sizeof(c.mvd[0]));
    }
    LoadNeighbours<true>(ctx);
    // Above-right of the right column's lower blocks: never decoded yet.
    ClearEntry(c, 16);
    ClearEntry(c, 24);
    ClearEntry(c, 32);
}

void InitMBBuffers(H264DecContext* ctx)
{
    InitMBNeighbours(ctx);
    LoadMBCaches(ctx);
}

void LoadSkipCaches(H264DecContext* ctx)
{
    LoadNeighbours<false>(ctx);
}

void StoreSkipMacroblock(H264DecContext* ctx, uint32_t packedMv)
{
    MbEdgeStore& s = ctx->edgeStores[ctx->mb.mbAddr];
    std::memset(s.nnz, 0, sizeof(s.nnz));
    std::memset(s.ipred, ctx->active_pps->constrained_intra_pred_flag ? -1 : 2, sizeof(s.ipred));
    const uint64_t mvPair = packedMv * 0x100000001ull;
    std::memcpy(s.bottomMv[0], &mvPair, sizeof(mvPair));
    std::memcpy(s.bottomMv[2], &mvPair, sizeof(mvPair));
    std::memcpy(s.rightMv[0], &mvPair, sizeof(mvPair));
    std::memcpy(s.rightMv[2], &mvPair, sizeof(mvPair));
    std::memset(s.bottomRef, 0, sizeof(s.bottomRef));
    std::memset(s.rightRef, 0, sizeof(s.rightRef));
    std::memset(s.bottomRefPic, ctx->refPicIds[0], sizeof(s.bottomRefPic));
    std::memset(s.rightRefPic, ctx->refPicIds[0], sizeof(s.rightRefPic));
    std::memset(ctx->mvdRow[ctx->mb.mbX], 0, sizeof(ctx->mvdRow[0]));
    std::memset(ctx->mvdColumn, 0, sizeof(ctx->mvdColumn));
}

void check_nighbour_samples(H264DecContext* ctx)
{
    MbNeighbours& nb = ctx->nb;
    const bool constrained = ctx->active_pps->constrained_intra_pred_flag != 0;
    auto contributes = [&](bool available, int32_t addr) { return available && (!constrained || Intra(ctx, addr)); };
    nb.intra4TopLeft = 0xFFFF;
    nb.intra4Top = 0xFFFF;
    nb.intra4Left = 0xFFFF;
    nb.intra4TopRight = 0xEEEA;  // the above-right of blocks 3, 7, 11, 13 and 15 is decoded later
    nb.intra8TopLeft = 15;
    nb.intra8Top = 15;
    nb.intra8Left = 15;
    nb.intra8TopRight = 7;
    if (!contributes(nb.availB, nb.mbAddrB)) {
        nb.intra4TopLeft &= static_cast<uint16_t>(~(IntraBit(1) | IntraBit(4) | IntraBit(5)));
        nb.intra4Top &= static_cast<uint16_t>(~(IntraBit(0) | IntraBit(1) | IntraBit(4) | IntraBit(5)));
        nb.intra4TopRight &= static_cast<uint16_t>(~(IntraBit(0) | IntraBit(1) | IntraBit(4)));
        nb.intra8TopLeft &= ~2;
        nb.intra8Top &= ~3;
        nb.intra8TopRight &= ~1;
    }
    if (!contributes(nb.availA, nb.mbAddrA)) {
        nb.intra4TopLeft &= static_cast<uint16_t>(~(IntraBit(2) | IntraBit(8) | IntraBit(10)));
        nb.intra4Left &= static_cast<uint16_t>(~(IntraBit(0) | IntraBit(2) | IntraBit(8) | IntraBit(10)));
        nb.intra8TopLeft &= ~4;
        nb.intra8Left &= ~5;
    }
    if (!contributes(nb.availD, nb.mbAddrD)) {
        nb.intra4TopLeft &= static_cast<uint16_t>(~IntraBit(0));
        nb.intra8TopLeft &= ~1;
    }
    if (!contributes(nb.availC, nb.mbAddrC)) {
        nb.intra4TopRight &= static_cast<uint16_t>(~IntraBit(5));
        nb.intra8TopRight &= ~2;
    }
}

void update_ipredmode_buffer(H264DecContext* ctx)
{
    MbEdgeStore& s = ctx->edgeStores[ctx->mb.mbAddr];
    const uint8_t type = ctx->mb.mbType;
    if (type == MB_I4x4 || type == MB_I8x8) {
        for (uint32_t i = 0; i < 7; ++i) {
            s.ipred[i] = ctx->cache.ipred[kEdgeIndex[i]];
        }
        return;
    }
    // Not I_NxN: DC for mode prediction, or unavailable when it is inter and
    // intra prediction is constrained.
    const bool inter = type != MB_I16x16 && type != MB_IPCM;
    const int8_t value = inter && ctx->active_pps->constrained_intra_pred_flag ? -1 : 2;
    std::memset(s.ipred, value, sizeof(s.ipred));
}

void update_motion_buffers(H264DecContext* ctx)
{
    const NeighbourCaches& c = ctx->cache;
    MbEdgeStore& s = ctx->edgeStores[ctx->mb.mbAddr];
    std::memcpy(s.bottomMv, c.mv[36], sizeof(s.bottomMv));
    std::memcpy(s.bottomRef, c.ref + 36, sizeof(s.bottomRef));
    std::memcpy(s.bottomRefPic, c.refPic + 36, sizeof(s.bottomRefPic));
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t index = kLeftColumn[i] + 4;  // the right column
        CopyMv(s.rightMv[i], c.mv[index]);
        s.rightRef[i] = c.ref[index];
        s.rightRefPic[i] = c.refPic[index];
    }
    std::memcpy(ctx->mvdRow[ctx->mb.mbX], c.mvd[36], sizeof(ctx->mvdRow[0]));  // the bottom row
    for (uint32_t i = 0; i < 4; ++i) {
        std::memcpy(ctx->mvdColumn[i], c.mvd[kLeftColumn[i] + 4], sizeof(ctx->mvdColumn[0]));
    }
}

void update_nnz_buffer(H264DecContext* ctx)
{
    const NeighbourCaches& c = ctx->cache;
    MbEdgeStore& s = ctx->edgeStores[ctx->mb.mbAddr];
    for (uint32_t i = 0; i < 7; ++i) {
        s.nnz[i] = c.nnz[kEdgeIndex[i]];
    }
    for (uint32_t i = 0; i < 6; ++i) {
        s.nnz[7 + i] = c.nnz[kChromaEdgeIndex[i]];
    }
}

void update_deblock_data(H264DecContext* ctx)
{
    // Neighbours of the slice are in the caches already; those of other
    // slices were marked unavailable there and count for deblocking alike.
    const MbNeighbours& nb = ctx->nb;
    NeighbourCaches& c = ctx->cache;
    if (nb.presentAbove && !nb.availB) {
        const MbEdgeStore& s = ctx->edgeStores[nb.mbAddrB];
        std::memcpy(c.refPic + kAboveRow[0], s.bottomRefPic, sizeof(s.bottomRefPic));
        std::memcpy(c.mv[kAboveRow[0]], s.bottomMv, sizeof(s.bottomMv));
    }
    if (nb.presentLeft && !nb.availA) {
        const MbEdgeStore& s = ctx->edgeStores[nb.mbAddrA];
        for (uint32_t i = 0; i < 4; ++i) {
            c.refPic[kLeftColumn[i]] = s.rightRefPic[i];
            CopyMv(c.mv[kLeftColumn[i]], s.rightMv[i]);
        }
    }
}
