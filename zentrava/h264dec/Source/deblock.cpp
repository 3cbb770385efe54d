#include "h264dec/Source/deblock.h"

#include <cstdlib>
#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/sse2.h"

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
    const bool border = dir == 0 ? ctx->mbCol[mbAddr] == 0 : ctx->mbRow[mbAddr] == 0;
    if (border) {
        return false;
    }
    const uint32_t neighbour = dir == 0 ? mbAddr - 1 : mbAddr - ctx->geo.PicWidthInMbs;
    return ctx->filterRecords[mbAddr].filterMode != 2 || ctx->mbSliceNum[neighbour] == ctx->mbSliceNum[mbAddr];
}

uint32_t NeighbourOf(const H264DecContext* ctx, uint32_t mbAddr, uint32_t dir)
{
    return dir == 0 ? mbAddr - 1 : mbAddr - ctx->geo.PicWidthInMbs;
}

// True when all sixteen 4x4 blocks of the current macroblock share one
// reference picture and one vector.
bool UniformMotion(const NeighbourCaches& c)
{
    const uint32_t ref0 = c.refPic[12] * 0x01010101u;
    uint32_t mv0;
    std::memcpy(&mv0, c.mv[12], sizeof(mv0));
    const uint64_t mvPair = (uint64_t{mv0} << 32) | mv0;
    for (uint32_t row = 0; row < 4; ++row) {
        const uint32_t i = 12 + 8 * row;
        uint32_t refs;
        uint64_t mvs[2];
        std::memcpy(&refs, c.refPic + i, sizeof(refs));
        std::memcpy(mvs, c.mv[i], sizeof(mvs));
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
        const uint32_t qBit = Dir == 0 ? 4 * k + E : 4 * E + k;
        const uint32_t pBit = Dir == 0 ? 4 * k + pe : 4 * pe + k;
        if (((qMask >> qBit) & 1) | ((pMask >> pBit) & 1)) {
            bS[k] = 2;
            continue;
        }
        if (Uniform) {
            bS[k] = 0;
            continue;
        }
        const uint32_t qi = Dir == 0 ? 12 + 8 * k + E : 12 + 8 * E + k;
        const uint32_t pi = Dir == 0 ? qi - 1 : qi - 8;
        const bool same = c.refPic[qi] == c.refPic[pi] && std::abs(c.mv[qi][0] - c.mv[pi][0]) < 4 &&
                          std::abs(c.mv[qi][1] - c.mv[pi][1]) < 4;
        bS[k] = same ? 0 : 1;
    }
}

template <uint32_t Dir, uint32_t E>
void InnerEdge(const NeighbourCaches& c, uint32_t nz, bool uniform, uint8_t* bS)
{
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
    uint8_t* bS = f.bS + 16 * Dir;
    if (FiltersMbEdge(ctx, mbAddr, Dir)) {
        const MbFilterRecord& neighbour = ctx->filterRecords[NeighbourOf(ctx, mbAddr, Dir)];
        if (intra || IsIntraCode(neighbour.mbType)) {
            std::memset(bS, 4, 4);
        } else {
            InterEdge<Dir, 0, false>(c, f.nonZeroMask, neighbour.nonZeroMask, bS);
        }
    }
    if (intra) {
        std::memset(bS + 4, 3, 12);
        return;
    }
    InnerEdge<Dir, 1>(c, f.nonZeroMask, uniform, bS + 4);
    InnerEdge<Dir, 2>(c, f.nonZeroMask, uniform, bS + 8);
    InnerEdge<Dir, 3>(c, f.nonZeroMask, uniform, bS + 12);
}

}  // namespace

void CalculateDBBSValue_C(H264DecContext* ctx, uint32_t mbAddr)
{
    const bool intra = IsIntraCode(ctx->filterRecords[mbAddr].mbType);
    // Inner edges of a macroblock moving as one piece depend on the coefficients alone.
    const bool uniform = !intra && UniformMotion(ctx->cache);
    DirectionStrengths<0>(ctx, mbAddr, intra, uniform);
    DirectionStrengths<1>(ctx, mbAddr, intra, uniform);
}

#if defined(__SSE2__)
namespace {

// Per 32-bit lane i: all ones where the blocks at cache entries q + i and
// p + i share the reference picture and their vectors differ by less than four
// quarter samples in both components.
__m128i SameMotion(const NeighbourCaches& c, uint32_t q, uint32_t p)
{
    const __m128i d = _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.mv[q])),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.mv[p])));
    const __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
    __m128i refs = _mm_cmpeq_epi8(Load4(c.refPic + q), Load4(c.refPic + p));
    refs = _mm_unpacklo_epi8(refs, refs);
    refs = _mm_unpacklo_epi16(refs, refs);
    return _mm_and_si128(_mm_cmpeq_epi32(far, _mm_setzero_si128()), refs);
}

// 0xFF in byte i where bit i of `bits` is set.
__m128i ExpandBits(uint32_t bits)
{
    const __m128i select = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(bits));
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_unpacklo_epi16(v, v);
    v = _mm_unpacklo_epi32(v, v);  // eight copies of the low byte, then of the second
    return _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
}

// Sixteen inter strengths from the segments with coefficients on either side
// and the four SameMotion results of four segments each.
__m128i InterStrengths(uint32_t coefficients, __m128i s0, __m128i s1, __m128i s2, __m128i s3)
{
    const __m128i same = _mm_packs_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    return _mm_max_epu8(_mm_and_si128(ExpandBits(coefficients), _mm_set1_epi8(2)),
                        _mm_andnot_si128(same, _mm_set1_epi8(1)));
}

// Byte 4i + j to 4j + i.
__m128i Transpose4x4Bytes(__m128i x)
{
    x = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
    return _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
}

// Writes the sixteen strengths of a direction; edge 0 only where it is filtered.
void StoreDirection(uint8_t* bS, __m128i strengths, bool edge0)
{
    if (edge0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bS), strengths);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bS + 4), _mm_srli_si128(strengths, 4));
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(strengths, 12));
    std::memcpy(bS + 12, &last, sizeof(last));
}

// The strengths of an inter macroblock, all segments at once. Coefficient
// masks hold bit 4y + x per segment whose q or p block has coefficients
// (vertical segment y of edge x, horizontal segment x of edge y).
void InterMbStrengths(H264DecContext* ctx, uint32_t mbAddr)
{
    MbFilterRecord& f = ctx->filterRecords[mbAddr];
    const NeighbourCaches& c = ctx->cache;
    const uint32_t nz = f.nonZeroMask & 0xFFFF;
    uint32_t vertical = nz | ((nz << 1) & 0xEEEE);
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
            vertical |= (n.nonZeroMask >> 3) & 0x1111;  // its column 3
        } else {
            horizontal |= (n.nonZeroMask >> 12) & 0xF;  // its row 3
        }
    }
    // Rows of the vertical segments: q blocks at 12 + 8y + x, p blocks one left.
    const __m128i v = InterStrengths(vertical, SameMotion(c, 12, 11), SameMotion(c, 20, 19), SameMotion(c, 28, 27),
                                     SameMotion(c, 36, 35));
    StoreDirection(f.bS, Transpose4x4Bytes(v), edge0[0]);
    const __m128i h = InterStrengths(horizontal, SameMotion(c, 12, 4), SameMotion(c, 20, 12), SameMotion(c, 28, 20),
                                     SameMotion(c, 36, 28));
    StoreDirection(f.bS + 16, h, edge0[1]);
    for (uint32_t dir = 0; dir < 2; ++dir) {
        if (intraNeighbour[dir]) {
            std::memset(f.bS + 16 * dir, 4, 4);
        }
    }
}

}  // namespace
#endif

void CalculateDBBSValue(H264DecContext* ctx, uint32_t mbAddr)
{
#if defined(__SSE2__)
    if (IsIntraCode(ctx->filterRecords[mbAddr].mbType)) {
        CalculateDBBSValue_C(ctx, mbAddr);
    } else {
        InterMbStrengths(ctx, mbAddr);
    }
#else
    CalculateDBBSValue_C(ctx, mbAddr);
#endif
    if (ctx->mb.transform8x8) {
        uint8_t* bS = ctx->filterRecords[mbAddr].bS;
        for (uint32_t dir = 0; dir < 2; ++dir) {
            std::memset(bS + 16 * dir + 4, 0, 4);
            std::memset(bS + 16 * dir + 12, 0, 4);
        }
    }
}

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
        const int32_t p0 = s[-a], p1 = s[-2 * a], p2 = s[-3 * a];
        const int32_t q0s = s[0], q1 = s[a], q2 = s[2 * a];
        if (!Filtered(p1, p0, q0s, q1, alpha, beta)) {
            continue;
        }
        const bool ap = std::abs(p2 - p0) < beta;
        const bool aq = std::abs(q2 - q0s) < beta;
        if (strength == 4) {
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
        const int32_t c0 = tc0[strength];
        const int32_t tc = c0 + ap + aq;
        const int32_t delta = Clip3(-tc, tc, (((q0s - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[-a] = Clip1(p0 + delta);
        s[0] = Clip1(q0s - delta);
        if (ap) {
            s[-2 * a] = static_cast<uint8_t>(p1 + Clip3(-c0, c0, (p2 + ((p0 + q0s + 1) >> 1) - (p1 << 1)) >> 1));
        }
        if (aq) {
            s[a] = static_cast<uint8_t>(q1 + Clip3(-c0, c0, (q2 + ((p0 + q0s + 1) >> 1) - (q1 << 1)) >> 1));
        }
    }
}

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
        const int32_t tc = tc0[strength] + 1;
        const int32_t delta = Clip3(-tc, tc, (((q0s - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[-a] = Clip1(p0 + delta);
        s[0] = Clip1(q0s - delta);
    }
}

#if defined(__SSE2__)
namespace {

__m128i AbsDiff16(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// Eight lines of a bS 1..3 edge in 16-bit lanes; x[0..7] hold p3..q3, x[2..5]
// are rewritten; c0 is -1 on lines left alone.
[[gnu::always_inline]] inline void NormalFilter8(__m128i* x, __m128i alpha, __m128i beta, __m128i c0)
{
    __m128i& p1 = x[2];
    __m128i& p0 = x[3];
    __m128i& q0 = x[4];
    __m128i& q1 = x[5];
    const __m128i p2 = x[1];
    const __m128i q2 = x[6];
    const __m128i minusOne = _mm_set1_epi16(-1);
    __m128i mask = _mm_cmplt_epi16(AbsDiff16(p0, q0), alpha);
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(p1, p0), beta));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(q1, q0), beta));
    mask = _mm_and_si128(mask, _mm_cmpgt_epi16(c0, minusOne));
    const __m128i ap = _mm_cmplt_epi16(AbsDiff16(p2, p0), beta);
    const __m128i aq = _mm_cmplt_epi16(AbsDiff16(q2, q0), beta);
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(c0, ap), aq);
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(_mm_setzero_si128(), tc)), tc);
    delta = _mm_and_si128(delta, mask);
    const __m128i negC0 = _mm_sub_epi16(_mm_setzero_si128(), c0);
    const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
    __m128i dp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
    dp = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(dp, negC0), c0), _mm_and_si128(mask, ap));
    __m128i dq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
    dq = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(dq, negC0), c0), _mm_and_si128(mask, aq));
    p0 = _mm_add_epi16(p0, delta);
    q0 = _mm_sub_epi16(q0, delta);
    p1 = _mm_add_epi16(p1, dp);
    q1 = _mm_add_epi16(q1, dq);
}

// Runs an eight-lane filter on both halves of the sixteen lines of rows
// p3..q3 and packs rows first..last back; the filter reads one row more on
// either side.
template <typename Filter>
void Filter16(__m128i* rows, uint32_t first, uint32_t last, Filter filter)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[8];
    __m128i hi[8];
    for (uint32_t r = first - 1; r <= last + 1; ++r) {
        lo[r] = _mm_unpacklo_epi8(rows[r], zero);
        hi[r] = _mm_unpackhi_epi8(rows[r], zero);
    }
    filter(lo, 0);
    filter(hi, 8);
    for (uint32_t r = first; r <= last; ++r) {
        rows[r] = _mm_packus_epi16(lo[r], hi[r]);
    }
}

// Rows p3..q3 of sixteen luma lines: straight from memory for a horizontal
// edge (rows p<depth>..q<depth> only), transposed from the lines for a
// vertical one.
struct LumaEdgeRows {
    __m128i rows[8];

    LumaEdgeRows(const uint8_t* q0, int32_t along, int32_t across, int32_t depth)
    {
        if (along == 1) {
            for (int32_t r = 3 - depth; r < 5 + depth; ++r) {
                rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + (r - 4) * across));
            }
            return;
        }
        const uint8_t* src = q0 - 4;
        __m128i a[8];
        for (int32_t j = 0; j < 8; ++j) {
            a[j] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 2 * j * along)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (2 * j + 1) * along)));
        }
        // b[2g]: columns 0..3 of lines 4g..4g+3; b[2g + 1]: columns 4..7.
        __m128i b[8];
        for (uint32_t g = 0; g < 4; ++g) {
            b[2 * g] = _mm_unpacklo_epi16(a[2 * g], a[2 * g + 1]);
            b[2 * g + 1] = _mm_unpackhi_epi16(a[2 * g], a[2 * g + 1]);
        }
        // c[4h + 2w + m]: columns 4w + 2m, 4w + 2m + 1 of lines 8h..8h+7.
        __m128i c[8];
        for (uint32_t h = 0; h < 2; ++h) {
            for (uint32_t w = 0; w < 2; ++w) {
                c[4 * h + 2 * w] = _mm_unpacklo_epi32(b[4 * h + w], b[4 * h + 2 + w]);
                c[4 * h + 2 * w + 1] = _mm_unpackhi_epi32(b[4 * h + w], b[4 * h + 2 + w]);
            }
        }
        for (uint32_t k = 0; k < 4; ++k) {
            rows[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
            rows[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
        }
    }

    // Writes back rows p<depth-1>..q<depth-1> (all eight of a vertical edge).
    void Store(uint8_t* q0, int32_t along, int32_t across, int32_t depth) const
    {
        if (along == 1) {
            for (int32_t r = 4 - depth; r < 4 + depth; ++r) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + (r - 4) * across), rows[r]);
            }
            return;
        }
        uint8_t* dst = q0 - 4;
        for (int32_t h = 0; h < 2; ++h) {
            // p[j]: columns 2j, 2j + 1 of lines 8h..8h+7.
            __m128i p[4];
            for (uint32_t j = 0; j < 4; ++j) {
                p[j] = h == 0 ? _mm_unpacklo_epi8(rows[2 * j], rows[2 * j + 1])
                              : _mm_unpackhi_epi8(rows[2 * j], rows[2 * j + 1]);
            }
            const __m128i first03 = _mm_unpacklo_epi16(p[0], p[1]);
            const __m128i last03 = _mm_unpackhi_epi16(p[0], p[1]);
            const __m128i first47 = _mm_unpacklo_epi16(p[2], p[3]);
            const __m128i last47 = _mm_unpackhi_epi16(p[2], p[3]);
            const __m128i lines[4] = {_mm_unpacklo_epi32(first03, first47), _mm_unpackhi_epi32(first03, first47),
                                      _mm_unpacklo_epi32(last03, last47), _mm_unpackhi_epi32(last03, last47)};
            for (int32_t k = 0; k < 4; ++k) {
                uint8_t* line = dst + (8 * h + 2 * k) * along;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(line), lines[k]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(line + along), _mm_unpackhi_epi64(lines[k], lines[k]));
            }
        }
    }
};

// Eight lines of a bS 4 edge in 16-bit lanes; x[0..7] hold p3..q3, x[1..6] are rewritten.
void StrongFilter8(__m128i* x, __m128i alpha, __m128i beta)
{
    const __m128i p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    __m128i mask = _mm_cmplt_epi16(AbsDiff16(p0, q0), alpha);
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(p1, p0), beta));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(q1, q0), beta));
    const __m128i small =
        _mm_cmplt_epi16(AbsDiff16(p0, q0), _mm_add_epi16(_mm_srai_epi16(alpha, 2), _mm_set1_epi16(2)));
    const __m128i sp = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(AbsDiff16(p2, p0), beta), small), mask);
    const __m128i sq = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(AbsDiff16(q2, q0), beta), small), mask);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(p1, p0), q0);  // p1 + p0 + q0
    const __m128i sumQ = _mm_add_epi16(_mm_add_epi16(p0, q0), q1);  // p0 + q0 + q1
    // Strong: p0 = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, p1 = (p2 + p1 + p0 + q0 + 2) >> 2,
    // p2 = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3; weak: p0 = (2p1 + p0 + q1 + 2) >> 2.
    const __m128i sp0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(sum, 1)), _mm_add_epi16(q1, four)), 3);
    const __m128i sp1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, sum), two), 2);
    const __m128i sp2 = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), _mm_add_epi16(p2, sum)), four), 3);
    const __m128i wp0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    const __m128i sq0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(sumQ, 1)), _mm_add_epi16(p1, four)), 3);
    const __m128i sq1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, sumQ), two), 2);
    const __m128i sq2 = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), _mm_add_epi16(q2, sumQ)), four), 3);
    const __m128i wq0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    auto select = [](__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); };
    x[3] = select(sp, sp0, select(mask, wp0, p0));
    x[2] = select(sp, sp1, p1);
    x[1] = select(sp, sp2, p2);
    x[4] = select(sq, sq0, select(mask, wq0, q0));
    x[5] = select(sq, sq1, q1);
    x[6] = select(sq, sq2, q2);
}

}  // namespace

// A luma edge whose four strengths are all below 4.
void LoopFilterLumaNormal(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS,
                          const uint8_t* tc0, int32_t across)
{
    // tC0 of each line's strength, -1 where it is 0.
    const __m128i limits = _mm_setr_epi16(bS[0] == 0 ? -1 : tc0[bS[0]], bS[1] == 0 ? -1 : tc0[bS[1]],
                                          bS[2] == 0 ? -1 : tc0[bS[2]], bS[3] == 0 ? -1 : tc0[bS[3]], 0, 0, 0, 0);
    const __m128i pairs = _mm_unpacklo_epi16(limits, limits);
    const __m128i c0[2] = {_mm_unpacklo_epi32(pairs, pairs), _mm_unpackhi_epi32(pairs, pairs)};
    LumaEdgeRows edge(q0, along, across, 2);
    const __m128i alphas = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betas = _mm_set1_epi16(static_cast<int16_t>(beta));
    Filter16(edge.rows, 2, 5, [&](__m128i* x, uint32_t line) {
        if ((bS[line / 4] | bS[line / 4 + 1]) != 0) {
            NormalFilter8(x, alphas, betas, c0[line / 8]);
        }
    });
    edge.Store(q0, along, across, 2);
}

// A luma edge whose four strengths are 4.
void LoopFilterLumaStrong(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    LumaEdgeRows edge(q0, along, across, 3);
    const __m128i alphas = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betas = _mm_set1_epi16(static_cast<int16_t>(beta));
    Filter16(edge.rows, 1, 6, [&](__m128i* x, uint32_t) { StrongFilter8(x, alphas, betas); });
    edge.Store(q0, along, across, 3);
}

namespace {

// Rows p1..q1 of the eight lines of a chroma edge in 16-bit lanes, one lane a line.
struct ChromaEdgeRows {
    __m128i p1, p0, q0, q1;

    ChromaEdgeRows(const uint8_t* q0s, int32_t along, int32_t across)
    {
        const __m128i zero = _mm_setzero_si128();
        if (along == 1) {
            p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0s - 2 * across)), zero);
            p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0s - across)), zero);
            q0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0s)), zero);
            q1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0s + across)), zero);
            return;
        }
        // pairs[j]: the four columns of lines 2j and 2j + 1, interleaved.
        __m128i pairs[4];
        for (int32_t j = 0; j < 4; ++j) {
            pairs[j] = _mm_unpacklo_epi8(Load4(q0s - 2 + 2 * j * along), Load4(q0s - 2 + (2 * j + 1) * along));
        }
        const __m128i top = _mm_unpacklo_epi16(pairs[0], pairs[1]);     // columns of lines 0..3
        const __m128i bottom = _mm_unpacklo_epi16(pairs[2], pairs[3]);  // columns of lines 4..7
        const __m128i ps = _mm_unpacklo_epi32(top, bottom);             // p1 of lines 0..7, then p0
        const __m128i qs = _mm_unpackhi_epi32(top, bottom);             // q0, then q1
        p1 = _mm_unpacklo_epi8(ps, zero);
        p0 = _mm_unpackhi_epi8(ps, zero);
        q0 = _mm_unpacklo_epi8(qs, zero);
        q1 = _mm_unpackhi_epi8(qs, zero);
    }

    // Lanes where the edge's sample steps allow filtering.
    __m128i Mask(int32_t alpha, int32_t beta) const
    {
        const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha));
        const __m128i b = _mm_set1_epi16(static_cast<int16_t>(beta));
        __m128i mask = _mm_cmplt_epi16(AbsDiff16(p0, q0), a);
        mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(p1, p0), b));
        return _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(q1, q0), b));
    }

    // Writes back p0 and q0.
    void Store(uint8_t* q0s, int32_t along, int32_t across) const
    {
        const __m128i packed = _mm_packus_epi16(p0, q0);
        if (along == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q0s - across), packed);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q0s), _mm_srli_si128(packed, 8));
            return;
        }
        // Word i: p0 and q0 of line i.
        const __m128i pairs = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
        Store16(q0s - 1, _mm_extract_epi16(pairs, 0));
        Store16(q0s - 1 + along, _mm_extract_epi16(pairs, 1));
        Store16(q0s - 1 + 2 * along, _mm_extract_epi16(pairs, 2));
        Store16(q0s - 1 + 3 * along, _mm_extract_epi16(pairs, 3));
        Store16(q0s - 1 + 4 * along, _mm_extract_epi16(pairs, 4));
        Store16(q0s - 1 + 5 * along, _mm_extract_epi16(pairs, 5));
        Store16(q0s - 1 + 6 * along, _mm_extract_epi16(pairs, 6));
        Store16(q0s - 1 + 7 * along, _mm_extract_epi16(pairs, 7));
    }

    static void Store16(uint8_t* p, int32_t v)
    {
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, sizeof(w));
    }
};

}  // namespace

// A chroma edge whose strengths are all below 4: eight lines in 16-bit lanes.
void LoopFilterChromaNormal(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS,
                            const uint8_t* tc0, int32_t across)
{
    // Limits of the four line pairs; zero (bS 0) leaves a line alone.
    const __m128i limits = _mm_setr_epi16(bS[0] == 0 ? 0 : tc0[bS[0]] + 1, bS[1] == 0 ? 0 : tc0[bS[1]] + 1,
                                          bS[2] == 0 ? 0 : tc0[bS[2]] + 1, bS[3] == 0 ? 0 : tc0[bS[3]] + 1, 0, 0, 0, 0);
    const __m128i tc = _mm_unpacklo_epi16(limits, limits);
    ChromaEdgeRows edge(q0, along, across);
    const __m128i zero = _mm_setzero_si128();
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(edge.q0, edge.p0), 2), _mm_sub_epi16(edge.p1, edge.q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(zero, tc)), tc);
    delta = _mm_and_si128(delta, edge.Mask(alpha, beta));
    edge.p0 = _mm_add_epi16(edge.p0, delta);
    edge.q0 = _mm_sub_epi16(edge.q0, delta);
    edge.Store(q0, along, across);
}

// A chroma edge whose four strengths are 4.
void LoopFilterChromaStrong(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    ChromaEdgeRows edge(q0, along, across);
    const __m128i mask = edge.Mask(alpha, beta);
    const __m128i two = _mm_set1_epi16(2);
    // p0 = (2p1 + p0 + q1 + 2) >> 2, q0 = (2q1 + q0 + p1 + 2) >> 2.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(edge.p1, edge.q1), two);
    const __m128i p0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, edge.p1), edge.p0), 2);
    const __m128i q0s = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, edge.q1), edge.q0), 2);
    edge.p0 = _mm_or_si128(_mm_and_si128(mask, p0), _mm_andnot_si128(mask, edge.p0));
    edge.q0 = _mm_or_si128(_mm_and_si128(mask, q0s), _mm_andnot_si128(mask, edge.q0));
    edge.Store(q0, along, across);
}
#else
void LoopFilterLumaNormal(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS,
                          const uint8_t* tc0, int32_t across)
{
    LoopFilterLuma(q0, alpha, beta, along, bS, tc0, across);
}

void LoopFilterLumaStrong(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    const uint8_t bS[4] = {4, 4, 4, 4};
    LoopFilterLuma(q0, alpha, beta, along, bS, CLIP_TAB[0], across);
}

void LoopFilterChromaNormal(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS,
                            const uint8_t* tc0, int32_t across)
{
    LoopFilterChroma(q0, alpha, beta, along, bS, tc0, across);
}

void LoopFilterChromaStrong(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    const uint8_t bS[4] = {4, 4, 4, 4};
    LoopFilterChroma(q0, alpha, beta, along, bS, CLIP_TAB[0], across);
}
#endif

namespace {

// Thresholds of one edge by its averaged quantiser.
struct EdgeLimits {
    int32_t alpha;
    int32_t beta;
    const uint8_t* tc0;
};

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
            const int32_t indexA = Clip3(0, 51, qp + offsetA);
            const int32_t indexB = Clip3(0, 51, qp + offsetB);
            byQp[qp] = {ALPHA_TABLE[indexA], BETA_TABLE[indexB], CLIP_TAB[indexA]};
        }
    }

    // Refills the table for the offsets of f's slice.
    void Follow(const MbFilterRecord& f)
    {
        if (f.filterOffsetA != offsetA || f.filterOffsetB != offsetB) {
            Fill(f);
        }
    }
};

// The whole-edge filters of one colour component.
struct EdgeFilters {
    void (*normal)(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*, int32_t);
    void (*strong)(uint8_t*, int32_t, int32_t, int32_t, int32_t);
    void (*mixed)(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*, int32_t);
};

constexpr EdgeFilters kLumaFilters = {LoopFilterLumaNormal, LoopFilterLumaStrong, LoopFilterLuma};
constexpr EdgeFilters kChromaFilters = {LoopFilterChromaNormal, LoopFilterChromaStrong, LoopFilterChroma};

// The four strengths of an edge read as one word.
constexpr uint32_t kAllStrong = 0x04040404u;

inline void FilterEdge(const EdgeFilters& filters, uint8_t* q0, const EdgeLimits& l, int32_t along,
                       const uint8_t* bS, uint32_t strengths, int32_t across)
{
    if (l.alpha == 0 || l.beta == 0) {
        return;  // no step is below a zero threshold
    }
    if ((strengths & kAllStrong) == 0) {
        filters.normal(q0, l.alpha, l.beta, along, bS, l.tc0, across);
    } else if (strengths == kAllStrong) {
        filters.strong(q0, l.alpha, l.beta, along, across);
    } else {
        filters.mixed(q0, l.alpha, l.beta, along, bS, l.tc0, across);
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
void FilterDirection(const MbFilterRecord& f, const MbFilterRecord& n, const uint32_t (&strengths)[4],
                     const MbSamples& mb, const LimitsTable& limits)
{
    // Vertical edges step along rows, horizontal ones along columns.
    const int32_t along = Dir == 0 ? mb.lumaStride : 1;
    const int32_t across = Dir == 0 ? 1 : mb.lumaStride;
    const int32_t alongC = Dir == 0 ? mb.chromaStride : 1;
    const int32_t acrossC = Dir == 0 ? 1 : mb.chromaStride;
    const uint8_t* bS = f.bS + 16 * Dir;
    if (strengths[0] != 0) {
        FilterEdge(kLumaFilters, mb.luma, limits.byQp[(n.qp + f.qp + 1) >> 1], along, bS, strengths[0], across);
        for (uint32_t comp = 0; comp < 2; ++comp) {
            FilterEdge(kChromaFilters, mb.chroma[comp], limits.byQp[(n.qpc[comp] + f.qpc[comp] + 1) >> 1], alongC,
                       bS, strengths[0], acrossC);
        }
    }
    if ((strengths[1] | strengths[2] | strengths[3]) == 0) {
        return;
    }
    for (uint32_t e = 1; e < 4; ++e) {
        if (strengths[e] != 0) {
            FilterEdge(kLumaFilters, mb.luma + static_cast<int32_t>(4 * e) * across, limits.byQp[f.qp], along,
                       bS + 4 * e, strengths[e], across);
        }
    }
    if (strengths[2] != 0) {
        for (uint32_t comp = 0; comp < 2; ++comp) {
            FilterEdge(kChromaFilters, mb.chroma[comp] + 4 * acrossC, limits.byQp[f.qpc[comp]], alongC, bS + 8,
                       strengths[2], acrossC);
        }
    }
}

void DeblockMacroblock(H264DecContext* ctx, StorablePicture* pic, uint32_t mbAddr, const LimitsTable& limits)
{
    const MbFilterRecord& f = ctx->filterRecords[mbAddr];
    uint32_t strengths[2][4];
    std::memcpy(strengths, f.bS, sizeof(strengths));
    for (uint32_t dir = 0; dir < 2; ++dir) {
        if (!FiltersMbEdge(ctx, mbAddr, dir)) {
            strengths[dir][0] = 0;
        }
    }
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
    FilterDirection<0>(f, left, strengths[0], mb, limits);
    const MbFilterRecord& top = strengths[1][0] != 0 ? ctx->filterRecords[NeighbourOf(ctx, mbAddr, 1)] : f;
    FilterDirection<1>(f, top, strengths[1], mb, limits);
}

}  // namespace

void DeblockingFilter(H264DecContext* ctx, StorablePicture* pic)
{
    const uint32_t count = ctx->geo.PicSizeInMbs;
    LimitsTable limits(ctx->filterRecords[0]);
    for (uint32_t addr = 0; addr < count; ++addr) {
        const MbFilterRecord& f = ctx->filterRecords[addr];
        if (f.filterMode == 1 || ctx->concealedMbs[addr]) {
            continue;
        }
        limits.Follow(f);
        DeblockMacroblock(ctx, pic, addr, limits);
    }
}
