/*
 * Smooths block edges of a decoded picture in two stages that share the per-macroblock filter
 * records. While the neighbour caches still hold a macroblock, its edge strengths (0 to 4) are
 * derived from intra coding, coefficients, reference pictures and vectors, and stored in its
 * record. Later one pass over the picture turns quantisers and slice offsets into thresholds and
 * filters the samples in place through the kernels in the DSP table. The second stage needs the
 * records, slice numbers and concealment marks of the whole picture, and its address order matters
 * because edges reuse samples already filtered.
 */
#include "h264dec/Source/deblock.h"

#include <cstdlib>
#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/dsp.h"

namespace {

int32_t Clip3(int32_t lo, int32_t hi, int32_t v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The filter touches a line only where the step across the edge is below
// alpha and the steps on either side below beta.
bool Filtered(int32_t p1, int32_t p0, int32_t q0, int32_t q1, int32_t alpha, int32_t beta)
{
    return std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
}

// Edge 0 of direction dir (0 vertical, 1 horizontal) is left alone at the
// picture's border and, in filter mode 2, towards another slice.
bool FiltersMbEdge(const H264DecContext* ctx, uint32_t mbAddr, uint32_t dir)
{
    // The border test comes first because the neighbour address is an unsigned subtraction: for
    // macroblock 0 it would wrap and index far outside mbSliceNum.
    const bool border = dir == 0 ? ctx->mbCol[mbAddr] == 0 : ctx->mbRow[mbAddr] == 0;
    if (border) {
        return false;
    }
    const uint32_t neighbour = dir == 0 ? mbAddr - 1 : mbAddr - ctx->geo.PicWidthInMbs;
    // Only the current macroblock's mode decides, whatever mode the neighbour's slice uses. Mode 1
    // is not tested here; DeblockingFilter skips such macroblocks before it filters.
    return ctx->filterRecords[mbAddr].filterMode != 2 || ctx->mbSliceNum[neighbour] == ctx->mbSliceNum[mbAddr];
}

// Valid only after FiltersMbEdge has returned true for the same direction; at the left or top
// border the result is the wrong macroblock or a wrapped address.
uint32_t NeighbourOf(const H264DecContext* ctx, uint32_t mbAddr, uint32_t dir)
{
    return dir == 0 ? mbAddr - 1 : mbAddr - ctx->geo.PicWidthInMbs;
}

// True when all sixteen 4x4 blocks of the current macroblock share one
// reference picture and one vector.
bool UniformMotion(const NeighbourCaches& c)
{
    // The cache rows are 8 entries apart and the current macroblock starts at index 12, so its
    // rows start at 12, 20, 28 and 36. Multiplying by 0x01010101 repeats the first block's
    // reference byte four times, so a whole row compares as one word.
    const uint32_t ref0 = c.refPic[12] * 0x01010101u;
    uint32_t mv0;
    std::memcpy(&mv0, c.mv[12], sizeof(mv0));
    // A vector is two 16-bit components, 4 bytes in all, so two copies fill 64 bits and two such
    // words cover the four vectors of a row.
    const uint64_t mvPair = (uint64_t{mv0} << 32) | mv0;
    for (uint32_t row = 0; row < 4; ++row) {
        const uint32_t i = 12 + 8 * row;
        uint32_t refs;
        uint64_t mvs[2];
        std::memcpy(&refs, c.refPic + i, sizeof(refs));
        std::memcpy(mvs, c.mv[i], sizeof(mvs));
        // XOR leaves a set bit wherever a reference or vector differs from the first block's, so
        // one test covers the row. Equality is exact here, stricter than the under-4 tolerance of
        // the strength rules.
        if ((refs ^ ref0) | ((mvs[0] ^ mvPair) | (mvs[1] ^ mvPair))) {
            return false;
        }
    }
    return true;
}

// Strengths of inter edge E of direction Dir from the coefficient masks of
// the q and p macroblocks and, where neither side has coefficients, from the
// reference pictures and vectors (Uniform: the same on both sides).
template <uint32_t Dir, uint32_t E, bool Uniform>
void InterEdge(const NeighbourCaches& c, uint32_t qMask, uint32_t pMask, uint8_t* bS)
{
    for (uint32_t k = 0; k < 4; ++k) {
        // q: the block at the segment; p: the one across the edge (raster 4y + x).
        constexpr uint32_t pe = (E + 3) & 3;
        // For edge 0 the p column or row is 3, read from the neighbour's mask; for edges 1 to 3 it
        // is the one before, and the caller passes the macroblock's own mask twice. Example: Dir
        // 0, E 1, k 2 tests bits 9 and 8; with E 0 it tests bit 8 of q and bit 11 of the left
        // neighbour.
        const uint32_t qBit = Dir == 0 ? 4 * k + E : 4 * E + k;
        const uint32_t pBit = Dir == 0 ? 4 * k + pe : 4 * pe + k;
        if (((qMask >> qBit) & 1) | ((pMask >> pBit) & 1)) {
            bS[k] = 2;
            continue;
        }
        // Equal motion on both sides can only give 0 once coefficients are ruled out, so the cache
        // is not read.
        if (Uniform) {
            bS[k] = 0;
            continue;
        }
        // In the cache the left neighbour's column sits at one index less and the row above at
        // eight less, so edge 0 needs no special case. Example: Dir 0, E 0, k 1 compares entry 20
        // with entry 19.
        const uint32_t qi = Dir == 0 ? 12 + 8 * k + E : 12 + 8 * E + k;
        const uint32_t pi = Dir == 0 ? qi - 1 : qi - 8;
        // Vectors are in quarter samples, so a difference of 4 in either component is one whole
        // luma sample and already gives strength 1; a difference of 3 gives 0.
        const bool same = c.refPic[qi] == c.refPic[pi] && std::abs(c.mv[qi][0] - c.mv[pi][0]) < 4 &&
                          std::abs(c.mv[qi][1] - c.mv[pi][1]) < 4;
        bS[k] = same ? 0 : 1;
    }
}

template <uint32_t Dir, uint32_t E>
void InnerEdge(const NeighbourCaches& c, uint32_t nz, bool uniform, uint8_t* bS)
{
    // Both masks passed on are the macroblock's own, since both sides of an inner edge lie inside
    // it. The uniform case with an empty mask skips the segment loop; the results would be 0
    // anyway.
    if (!uniform) {
        InterEdge<Dir, E, false>(c, nz, nz, bS);
    } else if (nz == 0) {
        std::memset(bS, 0, 4);
    } else {
        InterEdge<Dir, E, true>(c, nz, nz, bS);
    }
}

template <uint32_t Dir>
void DirectionStrengths(H264DecContext* ctx, uint32_t mbAddr, bool intra, bool uniform)
{
    MbFilterRecord& f = ctx->filterRecords[mbAddr];
    const NeighbourCaches& c = ctx->cache;
    // A record holds 32 strengths: 16 for vertical edges, then 16 for horizontal ones, each as
    // four edges of four segments.
    uint8_t* bS = f.bS + 16 * Dir;
    // When edge 0 is not to be filtered, its four bytes keep whatever they held before. That is
    // harmless only because DeblockMacroblock repeats the test and clears them in its own copy.
    if (FiltersMbEdge(ctx, mbAddr, Dir)) {
        const MbFilterRecord& neighbour = ctx->filterRecords[NeighbourOf(ctx, mbAddr, Dir)];
        // An intra macroblock on either side gives the whole edge strength 4, and the motion
        // entries of the cache are not consulted.
        if (intra || IsIntraCode(neighbour.mbType)) {
            std::memset(bS, 4, 4);
        } else {
            InterEdge<Dir, 0, false>(c, f.nonZeroMask, neighbour.nonZeroMask, bS);
        }
    }
    // Inner edges of an intra macroblock get 3, never 4, so the strong filter stays limited to
    // macroblock edges.
    if (intra) {
        std::memset(bS + 4, 3, 12);
        return;
    }
    InnerEdge<Dir, 1>(c, f.nonZeroMask, uniform, bS + 4);
    InnerEdge<Dir, 2>(c, f.nonZeroMask, uniform, bS + 8);
    InnerEdge<Dir, 3>(c, f.nonZeroMask, uniform, bS + 12);
}

}  // namespace

// The record's mbType and nonZeroMask must be set, and the records of the left and above
// neighbours complete, before this runs. The transform size is not considered here;
// CalculateDBBSValue clears the edges it rules out afterwards.
void CalculateDBBSValue_C(H264DecContext* ctx, uint32_t mbAddr)
{
    const bool intra = IsIntraCode(ctx->filterRecords[mbAddr].mbType);
    // Inner edges of a macroblock moving as one piece depend on the coefficients alone.
    const bool uniform = !intra && UniformMotion(ctx->cache);
    DirectionStrengths<0>(ctx, mbAddr, intra, uniform);
    DirectionStrengths<1>(ctx, mbAddr, intra, uniform);
}

// Filters 16 lines across one edge. q0 is the first sample after the edge, `across` steps through
// the edge and `along` from line to line, so one routine serves vertical edges (across 1) and
// horizontal ones (across = stride). Each strength covers four lines. Up to four samples on each
// side are read and at most three changed.
void LoopFilterLuma(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS, const uint8_t* tc0,
                    int32_t across)
{
    const int32_t a = across;
    for (int32_t line = 0; line < 16; ++line) {
        const int32_t strength = bS[line >> 2];
        if (strength == 0) {
            line |= 3;
            continue;
        }
        uint8_t* s = q0 + line * along;
        // The samples are copied before anything is written, so both sides are computed from
        // unfiltered values. Reading them back from s after the first store would change the
        // result.
        const int32_t p0 = s[-a], p1 = s[-2 * a], p2 = s[-3 * a];
        const int32_t q0s = s[0], q1 = s[a], q2 = s[2 * a];
        if (!Filtered(p1, p0, q0s, q1, alpha, beta)) {
            continue;
        }
        // ap and aq tell whether a side is smooth up to its third sample. They choose the long or
        // short strong filter per side and, at lower strengths, widen the clipping range and allow
        // the second sample to change.
        const bool ap = std::abs(p2 - p0) < beta;
        const bool aq = std::abs(q2 - q0s) < beta;
        if (strength == 4) {
            // The long filter also needs a small step across the edge: with alpha 40 it must be
            // below 12. A larger step is more likely picture content, and then only the sample
            // next to the edge changes on each side.
            const bool small = std::abs(p0 - q0s) < ((alpha >> 2) + 2);
            if (ap && small) {
                const int32_t p3 = s[-4 * a];
                s[-a] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0s + q1 + 4) >> 3);
                s[-2 * a] = static_cast<uint8_t>((p2 + p1 + p0 + q0s + 2) >> 2);
                s[-3 * a] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0s + 4) >> 3);
            } else {
                s[-a] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            }
            if (aq && small) {
                const int32_t q3 = s[3 * a];
                s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0s + 2 * q1 + q2 + 4) >> 3);
                s[a] = static_cast<uint8_t>((p0 + q0s + q1 + q2 + 2) >> 2);
                s[2 * a] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0s + p0 + 4) >> 3);
            } else {
                s[0] = static_cast<uint8_t>((2 * q1 + q0s + p1 + 2) >> 2);
            }
            continue;
        }
        // Only strengths 1 to 3 get here, so tc0 is never read at index 0 or 4.
        const int32_t c0 = tc0[strength];
        const int32_t tc = c0 + ap + aq;
        // Example: p1 60, p0 62, q0 70, q1 72 gives (32 - 12 + 4) >> 3 = 3. With c0 1 and both
        // sides smooth tc is 3, so p0 becomes 65 and q0 67; with neither side smooth tc is 1 and
        // they become 63 and 69.
        const int32_t delta = Clip3(-tc, tc, (((q0s - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[-a] = Clip1(p0 + delta);
        s[0] = Clip1(q0s - delta);
        if (ap) {
            // No Clip1 is needed: the unclipped result is the mean of p2 and the rounded average
            // of p0 and q0, and limiting the change to c0 keeps it between that mean and p1, hence
            // within a byte.
            s[-2 * a] = static_cast<uint8_t>(p1 + Clip3(-c0, c0, (p2 + ((p0 + q0s + 1) >> 1) - (p1 << 1)) >> 1));
        }
        if (aq) {
            s[a] = static_cast<uint8_t>(q1 + Clip3(-c0, c0, (q2 + ((p0 + q0s + 1) >> 1) - (q1 << 1)) >> 1));
        }
    }
}

// The chroma counterpart works on 8 lines, two per strength, reads two samples on each side and
// changes only the one next to the edge. Strength 4 therefore has a single form, with no
// smoothness test.
void LoopFilterChroma(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS, const uint8_t* tc0,
                      int32_t across)
{
    const int32_t a = across;
    for (int32_t line = 0; line < 8; ++line) {
        const int32_t strength = bS[line >> 1];
        if (strength == 0) {
            line |= 1;
            continue;
        }
        uint8_t* s = q0 + line * along;
        const int32_t p0 = s[-a], p1 = s[-2 * a];
        const int32_t q0s = s[0], q1 = s[a];
        if (!Filtered(p1, p0, q0s, q1, alpha, beta)) {
            continue;
        }
        if (strength == 4) {
            s[-a] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            s[0] = static_cast<uint8_t>((2 * q1 + q0s + p1 + 2) >> 2);
            continue;
        }
        // With no smoothness flags to add, the range is always one more than the table value, so
        // even a table entry of 0 permits a change of 1.
        const int32_t tc = tc0[strength] + 1;
        const int32_t delta = Clip3(-tc, tc, (((q0s - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[-a] = Clip1(p0 + delta);
        s[0] = Clip1(q0s - delta);
    }
}

namespace {

void LumaStrongLines(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    const uint8_t bS[4] = {4, 4, 4, 4};
    // The clipping row is only there to fill the parameter: at strength 4 LoopFilterLuma moves on
    // before it reads tc0.
    LoopFilterLuma(q0, alpha, beta, along, bS, CLIP_TAB[0], across);
}

// Cb and Cr share the strengths but have their own limits, as their quantisers can differ. If one
// plane has a zero threshold, its lines all fail the step test and stay unchanged.
void ChromaPlanes(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along, const uint8_t* bS,
                  int32_t across)
{
    LoopFilterChroma(cb, limits[0].alpha, limits[0].beta, along, bS, limits[0].tc0, across);
    LoopFilterChroma(cr, limits[1].alpha, limits[1].beta, along, bS, limits[1].tc0, across);
}

void ChromaStrongPlanes(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along, int32_t across)
{
    const uint8_t bS[4] = {4, 4, 4, 4};
    ChromaPlanes(cb, cr, limits, along, bS, across);
}

// Computes all 32 strengths from masks in which the p and q coefficients are already merged, so
// one bit per segment is enough. Edge 0 is computed even where it is not filtered or borders an
// intra macroblock; the caller then discards those four values.
void InterStrengths(const NeighbourCaches* c, uint32_t vertical, uint32_t horizontal, uint8_t* bS)
{
    for (uint32_t dir = 0; dir < 2; ++dir) {
        for (uint32_t e = 0; e < 4; ++e) {
            for (uint32_t k = 0; k < 4; ++k) {
                const bool coefficients = dir == 0 ? (vertical >> (4 * k + e)) & 1 : (horizontal >> (4 * e + k)) & 1;
                const uint32_t q = dir == 0 ? 12 + 8 * k + e : 12 + 8 * e + k;
                const uint32_t p = dir == 0 ? q - 1 : q - 8;
                const bool same = c->refPic[q] == c->refPic[p] && std::abs(c->mv[q][0] - c->mv[p][0]) < 4 &&
                                  std::abs(c->mv[q][1] - c->mv[p][1]) < 4;
                bS[16 * dir + 4 * e + k] = coefficients ? 2 : same ? 0 : 1;
            }
        }
    }
}

// Edge 0 of both directions for a macroblock with one motion, so cache entry 12 stands for all its
// blocks. Entries 11, 19, 27 and 35 are the left neighbour's column and 4 to 7 the row above. Bit
// k of `left` or `above` marks coefficients in the neighbour's block at segment k.
void EdgeStrengths(const NeighbourCaches* c, uint32_t left, uint32_t above, uint8_t* bS)
{
    for (uint32_t dir = 0; dir < 2; ++dir) {
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t p = dir == 0 ? 11 + 8 * k : 4 + k;
            const bool coefficients = (((dir == 0 ? left : above) >> k) & 1) != 0;
            const bool same = c->refPic[12] == c->refPic[p] && std::abs(c->mv[12][0] - c->mv[p][0]) < 4 &&
                              std::abs(c->mv[12][1] - c->mv[p][1]) < 4;
            bS[4 * dir + k] = coefficients ? 2 : same ? 0 : 1;
        }
    }
}

}  // namespace

void InitDeblockC(DspFunctions* dsp)
{
    dsp->lumaNormal = LoopFilterLuma;
    dsp->lumaStrong = LumaStrongLines;
    // The C routines decide segment by segment, so the same function serves normal and mixed
    // edges. A replacement kernel for the normal entry only has to handle strengths 0 to 3.
    dsp->lumaMixed = LoopFilterLuma;
    dsp->chromaNormal = ChromaPlanes;
    dsp->chromaStrong = ChromaStrongPlanes;
    dsp->chromaMixed = ChromaPlanes;
    dsp->interStrengths = InterStrengths;
    dsp->edgeStrengths = EdgeStrengths;
}

namespace {

// A macroblock without coefficients whose sixteen blocks move as one (P_Skip,
// P_L0_16x16 without luma residual): inner edges 0, edge 0 segment by segment.
void StillInnerStrengths(H264DecContext* ctx, uint32_t mbAddr, MbFilterRecord& f)
{
    uint32_t coefficients[2] = {0, 0};
    bool edge0[2];
    bool intraNeighbour[2] = {false, false};
    for (uint32_t dir = 0; dir < 2; ++dir) {
        edge0[dir] = FiltersMbEdge(ctx, mbAddr, dir);
        if (edge0[dir]) {
            const MbFilterRecord& n = ctx->filterRecords[NeighbourOf(ctx, mbAddr, dir)];
            intraNeighbour[dir] = IsIntraCode(n.mbType);
            // The neighbour's blocks across the edge: its column 3 (left) or row 3 (above).
            const uint32_t nz = n.nonZeroMask;
            // Gathers bits 3, 7, 11 and 15 into bits 0 to 3. Example: a mask of 0x0080, the block
            // in row 1 of column 3, becomes 2, which is segment 1.
            coefficients[dir] = dir == 0 ? ((nz >> 3) & 1) | ((nz >> 6) & 2) | ((nz >> 9) & 4) | ((nz >> 12) & 8)
                                         : (nz >> 12) & 15;
        }
    }
    uint8_t strengths[8];
    ctx->dsp.edgeStrengths(&ctx->cache, coefficients[0], coefficients[1], strengths);
    for (uint32_t dir = 0; dir < 2; ++dir) {
        uint8_t* bS = f.bS + 16 * dir;
        // The computed strengths ignore intra coding, so this test must come before the copy. An
        // edge that is not filtered matches neither branch and keeps its old bytes, which
        // DeblockMacroblock disregards.
        if (intraNeighbour[dir]) {
            std::memset(bS, 4, 4);
        } else if (edge0[dir]) {
            std::memcpy(bS, strengths + 4 * dir, 4);
        }
        std::memset(bS + 4, 0, 12);
    }
}

}  // namespace

// Must run while ctx->cache and ctx->mb still describe mbAddr, after its record has its type and
// mask and after the left and above neighbours are done. Takes one of three paths: fixed intra
// strengths, a short path for one motion without coefficients, or the general kernel.
void CalculateDBBSValue(H264DecContext* ctx, uint32_t mbAddr)
{
    MbFilterRecord& f = ctx->filterRecords[mbAddr];
    if (IsIntraCode(f.mbType)) {
        CalculateDBBSValue_C(ctx, mbAddr);
    } else if ((f.mbType == MB_PSKIP || f.mbType == MB_P16x16) && (f.nonZeroMask & 0xFFFF) == 0) {
        StillInnerStrengths(ctx, mbAddr, f);
    } else {
        // Coefficient masks: bit 4y + x per segment whose q or p block has
        // coefficients (vertical segment y of edge x, horizontal segment x of edge y).
        const uint32_t nz = f.nonZeroMask & 0xFFFF;
        // Each block marks the edge at its own left side and, shifted by one, the edge at its
        // right. 0xEEEE drops column 3 bits that would slip into column 0 of the next row.
        // Example: mask 0x0001 gives 0x0003, edges 0 and 1 of segment 0, while 0x0008 stays
        // 0x0008.
        uint32_t vertical = nz | ((nz << 1) & 0xEEEE);
        // The same downwards: a shift of 4 marks the edge below each block, and the mask drops
        // what row 3 pushes past bit 15.
        uint32_t horizontal = nz | ((nz << 4) & 0xFFF0);
        bool edge0[2];
        bool intraNeighbour[2] = {false, false};
        for (uint32_t dir = 0; dir < 2; ++dir) {
            edge0[dir] = FiltersMbEdge(ctx, mbAddr, dir);
            if (!edge0[dir]) {
                continue;
            }
            const MbFilterRecord& n = ctx->filterRecords[NeighbourOf(ctx, mbAddr, dir)];
            intraNeighbour[dir] = IsIntraCode(n.mbType);
            if (dir == 0) {
                // Moves the neighbour's bits 3, 7, 11 and 15 to 0, 4, 8 and 12, the edge 0
                // position of each row.
                vertical |= (n.nonZeroMask >> 3) & 0x1111;  // its column 3
            } else {
                horizontal |= (n.nonZeroMask >> 12) & 0xF;  // its row 3
            }
        }
        uint8_t strengths[32];
        ctx->dsp.interStrengths(&ctx->cache, vertical, horizontal, strengths);
        for (uint32_t dir = 0; dir < 2; ++dir) {
            uint8_t* bS = f.bS + 16 * dir;
            if (intraNeighbour[dir]) {
                std::memset(bS, 4, 4);
            } else if (edge0[dir]) {
                std::memcpy(bS, strengths + 16 * dir, 4);
            }
            std::memcpy(bS + 4, strengths + 16 * dir + 4, 12);
        }
    }
    // With the 8x8 transform, edges 1 and 3 lie inside transform blocks and must not be filtered.
    // This comes last so that it overrides the strengths of whichever path ran.
    if (ctx->mb.transform8x8) {
        uint8_t* bS = f.bS;
        for (uint32_t dir = 0; dir < 2; ++dir) {
            std::memset(bS + 16 * dir + 4, 0, 4);
            std::memset(bS + 16 * dir + 12, 0, 4);
        }
    }
}

namespace {

// The limits of every quantiser under one pair of slice filter offsets; any
// byte indexes it, as the indexes are clipped.
struct LimitsTable {
    int32_t offsetA = 0;
    int32_t offsetB = 0;
    EdgeLimits byQp[256];

    explicit LimitsTable(const MbFilterRecord& f) { Fill(f); }

    void Fill(const MbFilterRecord& f)
    {
        offsetA = f.filterOffsetA;
        offsetB = f.filterOffsetB;
        for (int32_t qp = 0; qp < 256; ++qp) {
            // Alpha and the clipping row follow offset A, beta follows offset B. Example: qp 30
            // with offset A 6 reads index 36, and qp 50 with the same offset is held at 51.
            const int32_t indexA = Clip3(0, 51, qp + offsetA);
            const int32_t indexB = Clip3(0, 51, qp + offsetB);
            byQp[qp] = {ALPHA_TABLE[indexA], BETA_TABLE[indexB], CLIP_TAB[indexA]};
        }
    }

    // Refills the table for the offsets of f's slice.
    void Follow(const MbFilterRecord& f)
    {
        // A refill computes 256 entries, so it is done only when the offsets really change,
        // typically at a slice boundary.
        if (f.filterOffsetA != offsetA || f.filterOffsetB != offsetB) {
            Fill(f);
        }
    }
};

// The whole-edge filters of luma and of both chroma planes.
struct EdgeFilters {
    EdgeFilter normal;
    StrongEdgeFilter strong;
    EdgeFilter mixed;
    ChromaEdgeFilter chromaNormal;
    ChromaStrongEdgeFilter chromaStrong;
    ChromaEdgeFilter chromaMixed;
};

// The four strengths of an edge read as one word.
constexpr uint32_t kAllStrong = 0x04040404u;

inline void FilterEdge(const EdgeFilters& filters, uint8_t* q0, const EdgeLimits& l, int32_t along,
                       const uint8_t* bS, uint32_t strengths, int32_t across)
{
    if (l.alpha == 0 || l.beta == 0) {
        return;  // no step is below a zero threshold
    }
    // Strengths run from 0 to 4 and only 4 has bit 2 set, so this mask tells whether any segment
    // is strong. The test gives the same answer in either byte order.
    if ((strengths & kAllStrong) == 0) {
        filters.normal(q0, l.alpha, l.beta, along, bS, l.tc0, across);
    } else if (strengths == kAllStrong) {
        filters.strong(q0, l.alpha, l.beta, along, across);
    } else {
        filters.mixed(q0, l.alpha, l.beta, along, bS, l.tc0, across);
    }
}

inline void FilterChromaEdge(const EdgeFilters& filters, uint8_t* cb, uint8_t* cr, const EdgeLimits (&l)[2],
                             int32_t along, const uint8_t* bS, uint32_t strengths, int32_t across)
{
    // The chroma kernels take both planes at once, so the edge can be skipped only when neither
    // plane can change.
    if ((l[0].alpha == 0 || l[0].beta == 0) && (l[1].alpha == 0 || l[1].beta == 0)) {
        return;
    }
    if ((strengths & kAllStrong) == 0) {
        filters.chromaNormal(cb, cr, l, along, bS, across);
    } else if (strengths == kAllStrong) {
        filters.chromaStrong(cb, cr, l, along, across);
    } else {
        filters.chromaMixed(cb, cr, l, along, bS, across);
    }
}

// Planes of one macroblock with their strides.
struct MbSamples {
    uint8_t* luma;
    uint8_t* chroma[2];
    int32_t lumaStride;
    int32_t chromaStride;
};

// The edges of direction Dir in order, luma then chroma: edge 0 (against
// neighbour n, unless its strengths were cleared) with the averaged
// quantisers, inner edges with the macroblock's own.
template <uint32_t Dir>
void FilterDirection(const EdgeFilters& filters, const MbFilterRecord& f, const MbFilterRecord& n,
                     const uint32_t (&strengths)[4], const MbSamples& mb, const LimitsTable& limits)
{
    // Vertical edges step along rows, horizontal ones along columns.
    const int32_t along = Dir == 0 ? mb.lumaStride : 1;
    const int32_t across = Dir == 0 ? 1 : mb.lumaStride;
    const int32_t alongC = Dir == 0 ? mb.chromaStride : 1;
    const int32_t acrossC = Dir == 0 ? 1 : mb.chromaStride;
    const uint8_t* bS = f.bS + 16 * Dir;
    if (strengths[0] != 0) {
        // The average rounds up: 30 and 33 give 32. The limits come from the current macroblock's
        // slice offsets, even when the neighbour belongs to another slice.
        FilterEdge(filters, mb.luma, limits.byQp[(n.qp + f.qp + 1) >> 1], along, bS, strengths[0], across);
        // Each plane averages the two stored chroma quantisers; the averaged luma value is not
        // used for chroma.
        const EdgeLimits chroma[2] = {limits.byQp[(n.qpc[0] + f.qpc[0] + 1) >> 1],
                                      limits.byQp[(n.qpc[1] + f.qpc[1] + 1) >> 1]};
        FilterChromaEdge(filters, mb.chroma[0], mb.chroma[1], chroma, alongC, bS, strengths[0], acrossC);
    }
    if ((strengths[1] | strengths[2] | strengths[3]) == 0) {
        return;
    }
    // Edges go outwards from edge 0 because neighbouring edges are only four samples apart: each
    // reads samples the previous one may have changed, so another order gives another picture.
    for (uint32_t e = 1; e < 4; ++e) {
        if (strengths[e] != 0) {
            FilterEdge(filters, mb.luma + static_cast<int32_t>(4 * e) * across, limits.byQp[f.qp], along,
                       bS + 4 * e, strengths[e], across);
        }
    }
    // A chroma block is 8 samples wide and high, so its only inner edge, at sample 4, corresponds
    // to luma edge 2 and takes that edge's strengths.
    if (strengths[2] != 0) {
        const EdgeLimits chroma[2] = {limits.byQp[f.qpc[0]], limits.byQp[f.qpc[1]]};
        FilterChromaEdge(filters, mb.chroma[0] + 4 * acrossC, mb.chroma[1] + 4 * acrossC, chroma, alongC, bS + 8,
                         strengths[2], acrossC);
    }
}

void DeblockMacroblock(H264DecContext* ctx, StorablePicture* pic, uint32_t mbAddr, const EdgeFilters& filters,
                       const LimitsTable& limits)
{
    const MbFilterRecord& f = ctx->filterRecords[mbAddr];
    uint32_t strengths[2][4];
    // Works on a copy, four strengths to a word, so edge 0 can be cleared below without altering
    // the record.
    std::memcpy(strengths, f.bS, sizeof(strengths));
    for (uint32_t dir = 0; dir < 2; ++dir) {
        if (!FiltersMbEdge(ctx, mbAddr, dir)) {
            strengths[dir][0] = 0;
        }
    }
    // Tested again after the clearing: DeblockingFilter's check sees the stored bytes, which may
    // hold leftovers in an edge 0 that is not filtered.
    if ((strengths[0][0] | strengths[0][1] | strengths[0][2] | strengths[0][3] | strengths[1][0] | strengths[1][1] |
         strengths[1][2] | strengths[1][3]) == 0) {
        return;
    }
    const PictureGeometry& geo = ctx->geo;
    const uint32_t mbX = ctx->mbCol[mbAddr];
    const uint32_t mbY = ctx->mbRow[mbAddr];
    const int32_t ls = geo.lumaStride;
    const int32_t cs = geo.chromaStride;
    const MbSamples mb = {pic->imgY + 16 * mbY * ls + 16 * mbX,
                          {pic->imgU + 8 * mbY * cs + 8 * mbX, pic->imgV + 8 * mbY * cs + 8 * mbX},
                          ls,
                          cs};
    // A cleared edge 0 never reads its neighbour; the macroblock stands in.
    const MbFilterRecord& left = strengths[0][0] != 0 ? ctx->filterRecords[NeighbourOf(ctx, mbAddr, 0)] : f;
    // All vertical edges are finished before the horizontal ones, which read their results;
    // swapping the two calls changes the output.
    FilterDirection<0>(filters, f, left, strengths[0], mb, limits);
    const MbFilterRecord& top = strengths[1][0] != 0 ? ctx->filterRecords[NeighbourOf(ctx, mbAddr, 1)] : f;
    FilterDirection<1>(filters, f, top, strengths[1], mb, limits);
}

}  // namespace

// Call once per picture, after the strengths of its macroblocks are stored and its samples
// reconstructed. Filtering is in place and in address order, so a macroblock meets left and above
// neighbours that have already been filtered, and edge 0 changes up to three luma samples inside
// them.
void DeblockingFilter(H264DecContext* ctx, StorablePicture* pic)
{
    const uint32_t count = ctx->geo.PicSizeInMbs;
    // Filled from the first record so that the table is valid before Follow makes its first
    // comparison.
    LimitsTable limits(ctx->filterRecords[0]);
    const DspFunctions& dsp = ctx->dsp;
    const EdgeFilters filters = {dsp.lumaNormal,   dsp.lumaStrong,   dsp.lumaMixed,
                                 dsp.chromaNormal, dsp.chromaStrong, dsp.chromaMixed};
    for (uint32_t addr = 0; addr < count; ++addr) {
        const MbFilterRecord& f = ctx->filterRecords[addr];
        uint64_t words[4];
        std::memcpy(words, f.bS, sizeof(words));
        // All strengths 0 (a still macroblock among still ones) filter nothing.
        if (f.filterMode == 1 || ctx->concealedMbs[addr] || (words[0] | words[1] | words[2] | words[3]) == 0) {
            continue;
        }
        limits.Follow(f);
        DeblockMacroblock(ctx, pic, addr, filters, limits);
    }
}
