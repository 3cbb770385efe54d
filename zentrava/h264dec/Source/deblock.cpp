#include "h264dec/Source/deblock.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "h264dec/Source/context.h"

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
// reference index and one vector.
bool UniformMotion(const NeighbourCaches& c)
{
    const uint32_t ref0 = c.ref[12] * 0x01010101u;
    uint32_t mv0;
    std::memcpy(&mv0, c.mv[12], sizeof(mv0));
    const uint64_t mvPair = (uint64_t{mv0} << 32) | mv0;
    for (uint32_t row = 0; row < 4; ++row) {
        const uint32_t i = 12 + 8 * row;
        uint32_t refs;
        uint64_t mvs[2];
        std::memcpy(&refs, c.ref + i, sizeof(refs));
        std::memcpy(mvs, c.mv[i], sizeof(mvs));
        if ((refs ^ ref0) | ((mvs[0] ^ mvPair) | (mvs[1] ^ mvPair))) {
            return false;
        }
    }
    return true;
}

// Strengths of inter edge E of direction Dir from the coefficient masks of
// the q and p macroblocks and, where neither side has coefficients, from the
// reference indices and vectors (Uniform: the same on both sides).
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
        const bool same = c.ref[qi] == c.ref[pi] && std::abs(c.mv[qi][0] - c.mv[pi][0]) < 4 &&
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

void CalculateDBBSValue(H264DecContext* ctx, uint32_t mbAddr)
{
    CalculateDBBSValue_C(ctx, mbAddr);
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
void NormalFilter8(__m128i* x, __m128i alpha, __m128i beta, __m128i c0)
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
// p3..q3 and packs rows first..last back.
template <typename Filter>
void Filter16(__m128i* rows, uint32_t first, uint32_t last, Filter filter)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[8];
    __m128i hi[8];
    for (uint32_t r = 0; r < 8; ++r) {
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
// edge, transposed from the lines for a vertical one.
struct LumaEdgeRows {
    __m128i rows[8];

    LumaEdgeRows(const uint8_t* q0, int32_t along, int32_t across)
    {
        if (along == 1) {
            for (int32_t r = 0; r < 8; ++r) {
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
    alignas(16) int16_t c0[16];
    for (uint32_t line = 0; line < 16; ++line) {
        const uint8_t strength = bS[line >> 2];
        c0[line] = static_cast<int16_t>(strength == 0 ? -1 : tc0[strength]);
    }
    LumaEdgeRows edge(q0, along, across);
    const __m128i alphas = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betas = _mm_set1_epi16(static_cast<int16_t>(beta));
    Filter16(edge.rows, 2, 5, [&](__m128i* x, uint32_t line) {
        NormalFilter8(x, alphas, betas, _mm_load_si128(reinterpret_cast<const __m128i*>(c0 + line)));
    });
    edge.Store(q0, along, across, 2);
}

// A luma edge whose four strengths are 4.
void LoopFilterLumaStrong(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    LumaEdgeRows edge(q0, along, across);
    const __m128i alphas = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betas = _mm_set1_epi16(static_cast<int16_t>(beta));
    Filter16(edge.rows, 1, 6, [&](__m128i* x, uint32_t) { StrongFilter8(x, alphas, betas); });
    edge.Store(q0, along, across, 3);
}

// A chroma edge whose strengths are all below 4: eight lines in 16-bit lanes.
void LoopFilterChromaNormal(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS,
                            const uint8_t* tc0, int32_t across)
{
    alignas(16) int16_t tcs[8];
    for (uint32_t line = 0; line < 8; ++line) {
        const uint8_t strength = bS[line >> 1];
        tcs[line] = static_cast<int16_t>(strength == 0 ? 0 : tc0[strength] + 1);
    }
    alignas(16) uint8_t samples[4][16] = {};
    if (along == 1) {
        for (int32_t r = 0; r < 4; ++r) {
            std::memcpy(samples[r], q0 + (r - 2) * across, 8);
        }
    } else {
        for (int32_t line = 0; line < 8; ++line) {
            const uint8_t* s = q0 + line * along;
            for (int32_t r = 0; r < 4; ++r) {
                samples[r][line] = s[(r - 2) * across];
            }
        }
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i p1 = _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(samples[0])), zero);
    __m128i p0 = _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(samples[1])), zero);
    __m128i q0s = _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(samples[2])), zero);
    const __m128i q1 = _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(samples[3])), zero);
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(beta));
    __m128i mask = _mm_cmplt_epi16(AbsDiff16(p0, q0s), a);
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(p1, p0), b));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff16(q1, q0s), b));
    // A zero limit (bS 0) leaves the line alone.
    const __m128i tc = _mm_load_si128(reinterpret_cast<const __m128i*>(tcs));
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0s, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(zero, tc)), tc);
    delta = _mm_and_si128(delta, mask);
    p0 = _mm_add_epi16(p0, delta);
    q0s = _mm_sub_epi16(q0s, delta);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples[1]), _mm_packus_epi16(p0, p0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples[2]), _mm_packus_epi16(q0s, q0s));
    if (along == 1) {
        std::memcpy(q0 - across, samples[1], 8);
        std::memcpy(q0, samples[2], 8);
        return;
    }
    for (int32_t line = 0; line < 8; ++line) {
        uint8_t* s = q0 + line * along;
        s[-across] = samples[1][line];
        s[0] = samples[2][line];
    }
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
#endif

void DeblockMB(H264DecContext* ctx, StorablePicture* pic, uint32_t mbAddr)
{
    const PictureGeometry& geo = ctx->geo;
    const MbFilterRecord& f = ctx->filterRecords[mbAddr];
    const uint32_t mbX = ctx->mbCol[mbAddr];
    const uint32_t mbY = ctx->mbRow[mbAddr];
    const int32_t ls = geo.lumaStride;
    const int32_t cs = geo.chromaStride;
    uint8_t* y = pic->imgY + 16 * mbY * ls + 16 * mbX;
    uint8_t* chroma[2] = {pic->imgU + 8 * mbY * cs + 8 * mbX, pic->imgV + 8 * mbY * cs + 8 * mbX};
    for (uint32_t dir = 0; dir < 2; ++dir) {
        const bool edge0 = FiltersMbEdge(ctx, mbAddr, dir);
        const MbFilterRecord* n = edge0 ? &ctx->filterRecords[NeighbourOf(ctx, mbAddr, dir)] : nullptr;
        // Vertical edges step along rows, horizontal ones along columns.
        const int32_t along = dir == 0 ? ls : 1;
        const int32_t across = dir == 0 ? 1 : ls;
        const int32_t alongC = dir == 0 ? cs : 1;
        const int32_t acrossC = dir == 0 ? 1 : cs;
        for (uint32_t e = edge0 ? 0 : 1; e < 4; ++e) {
            const uint8_t* bS = f.bS + 16 * dir + 4 * e;
            if ((bS[0] | bS[1] | bS[2] | bS[3]) == 0) {
                continue;
            }
            const int32_t qp = e == 0 ? (n->qp + f.qp + 1) >> 1 : f.qp;
            const int32_t indexA = Clip3(0, 51, qp + f.filterOffsetA);
            const int32_t indexB = Clip3(0, 51, qp + f.filterOffsetB);
            const int32_t offset = static_cast<int32_t>(4 * e) * across;
            const bool normal = (bS[0] | bS[1] | bS[2] | bS[3]) < 4;
            if (normal) {
                LoopFilterLumaNormal(y + offset, ALPHA_TABLE[indexA], BETA_TABLE[indexB], along, bS, CLIP_TAB[indexA],
                                     across);
            } else if ((bS[0] & bS[1] & bS[2] & bS[3]) == 4) {
                LoopFilterLumaStrong(y + offset, ALPHA_TABLE[indexA], BETA_TABLE[indexB], along, across);
            } else {
                LoopFilterLuma(y + offset, ALPHA_TABLE[indexA], BETA_TABLE[indexB], along, bS, CLIP_TAB[indexA],
                               across);
            }
            if (e == 1 || e == 3) {
                continue;
            }
            for (uint32_t comp = 0; comp < 2; ++comp) {
                const int32_t qpc = e == 0 ? (n->qpc[comp] + f.qpc[comp] + 1) >> 1 : f.qpc[comp];
                const int32_t indexAc = Clip3(0, 51, qpc + f.filterOffsetA);
                const int32_t indexBc = Clip3(0, 51, qpc + f.filterOffsetB);
                (normal ? LoopFilterChromaNormal : LoopFilterChroma)(
                    chroma[comp] + static_cast<int32_t>(2 * e) * acrossC, ALPHA_TABLE[indexAc], BETA_TABLE[indexBc],
                    alongC, bS, CLIP_TAB[indexAc], acrossC);
            }
        }
    }
}

void DeblockingFilter(H264DecContext* ctx, StorablePicture* pic)
{
    const uint32_t count = ctx->geo.PicSizeInMbs;
    for (uint32_t addr = 0; addr < count; ++addr) {
        if (ctx->filterRecords[addr].filterMode == 1 || ctx->concealedMbs[addr]) {
            continue;
        }
        DeblockMB(ctx, pic, addr);
    }
}
