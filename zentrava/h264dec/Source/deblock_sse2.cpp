// SSE2 forms of the deblocking kernels: boundary strengths of a whole
// macroblock at once and the edge filters, sixteen (luma) or eight (chroma)
// lines at a time.
#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include <cstring>

#include "h264dec/Source/mbcache.h"
#include "h264dec/Source/sse2.h"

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
__m128i SixteenStrengths(uint32_t coefficients, __m128i s0, __m128i s1, __m128i s2, __m128i s3)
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

// The edge-0 strengths of a macroblock moving as one: the left column's
// entries (11, 19, 27, 35) and the row above's (4..7) against entry 12, in
// 32-bit lanes.
void EdgeStrengthsSse2(const NeighbourCaches* cache, uint32_t left, uint32_t above, uint8_t* bS)
{
    const NeighbourCaches& c = *cache;
    auto entry = [&c](uint32_t i) {
        int32_t v;
        std::memcpy(&v, c.mv[i], sizeof(v));
        return v;
    };
    const __m128i own = _mm_set1_epi32(entry(12));
    // Put together in registers: a vector built through the stack from two
    // 8-byte halves stalls the 16-byte load that reads it back.
    const __m128i leftMvs =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(entry(11)), _mm_cvtsi32_si128(entry(19))),
                           _mm_unpacklo_epi32(_mm_cvtsi32_si128(entry(27)), _mm_cvtsi32_si128(entry(35))));
    const __m128i aboveMvs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.mv[4]));
    auto near = [&own](__m128i mvs) {
        const __m128i d = _mm_subs_epi16(mvs, own);
        const __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
        return _mm_cmpeq_epi32(far, _mm_setzero_si128());
    };
    uint32_t abovePictures;
    std::memcpy(&abovePictures, c.refPic + 4, sizeof(abovePictures));
    const uint32_t leftPictures =
        c.refPic[11] | uint32_t{c.refPic[19]} << 8 | uint32_t{c.refPic[27]} << 16 | uint32_t{c.refPic[35]} << 24;
    __m128i pictures = _mm_cmpeq_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(leftPictures)),
                                                         _mm_cvtsi32_si128(static_cast<int32_t>(abovePictures))),
                                      _mm_set1_epi8(static_cast<char>(c.refPic[12])));
    pictures = _mm_unpacklo_epi8(pictures, pictures);
    const __m128i sameLeft = _mm_and_si128(near(leftMvs), _mm_unpacklo_epi16(pictures, pictures));
    const __m128i sameAbove = _mm_and_si128(near(aboveMvs), _mm_unpackhi_epi16(pictures, pictures));
    const __m128i same = _mm_packs_epi16(_mm_packs_epi32(sameLeft, sameAbove), _mm_setzero_si128());
    const __m128i strengths = _mm_max_epu8(_mm_and_si128(ExpandBits(left | above << 4), _mm_set1_epi8(2)),
                                           _mm_andnot_si128(same, _mm_set1_epi8(1)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bS), strengths);
}

void InterStrengthsSse2(const NeighbourCaches* cache, uint32_t vertical, uint32_t horizontal, uint8_t* bS)
{
    const NeighbourCaches& c = *cache;
    // Rows of the vertical segments: q blocks at 12 + 8y + x, p blocks one left.
    const __m128i v = SixteenStrengths(vertical, SameMotion(c, 12, 11), SameMotion(c, 20, 19), SameMotion(c, 28, 27),
                                       SameMotion(c, 36, 35));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bS), Transpose4x4Bytes(v));
    const __m128i h = SixteenStrengths(horizontal, SameMotion(c, 12, 4), SameMotion(c, 20, 12), SameMotion(c, 28, 20),
                                       SameMotion(c, 36, 28));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bS + 16), h);
}

__m128i AbsDiff16(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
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

// |a - b| of unsigned bytes.
inline __m128i AbsDiff8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Lanes where |a - b| < limit, limit 1..255 given as limit - 1.
inline __m128i Below(__m128i a, __m128i b, __m128i limitMinusOne)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(AbsDiff8(a, b), limitMinusOne), _mm_setzero_si128());
}

// floor((a + b) / 2) of unsigned bytes.
inline __m128i FloorAverage(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// p0 and q0 of sixteen lines moved by delta = Clip3(-tc, tc, (4 (q0 - p0) +
// (p1 - q1) + 4) >> 3) where mask is set, in 8-bit lanes: delta is floor((a +
// c) / 2) with a = q0 - p0 and c = floor((p1 - q1) / 4) + 1; a and a + c are
// taken with signed saturation, which keeps every delta beyond the clip range
// beyond it (|c| <= 64 and tc <= 27).
inline void MoveP0Q0(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc, __m128i mask, __m128i& newP0,
                     __m128i& newQ0)
{
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    // c + 128 = floor(floor((p1 - q1 + 256) / 2) / 2) + 65.
    const __m128i halfB = _mm_avg_epu8(p1, _mm_xor_si128(q1, _mm_set1_epi8(-1)));
    const __m128i c = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(halfB, 1), _mm_set1_epi8(0x7F)), _mm_set1_epi8(65));
    const __m128i a = _mm_subs_epi8(_mm_xor_si128(q0, bias), _mm_xor_si128(p0, bias));
    const __m128i e = _mm_adds_epi8(a, _mm_xor_si128(c, bias));
    // floor(e / 2) + 128 by the rounding-up average with 127.
    __m128i delta = _mm_avg_epu8(_mm_xor_si128(e, bias), _mm_set1_epi8(127));
    delta = _mm_min_epu8(_mm_max_epu8(delta, _mm_subs_epu8(bias, tc)), _mm_adds_epu8(bias, tc));
    delta = _mm_or_si128(_mm_and_si128(mask, delta), _mm_andnot_si128(mask, bias));
    const __m128i up = _mm_subs_epu8(delta, bias);
    const __m128i down = _mm_subs_epu8(bias, delta);
    newP0 = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
    newQ0 = _mm_adds_epu8(_mm_subs_epu8(q0, up), down);
}

// A luma edge whose four strengths are all below 4, sixteen lines in 8-bit
// lanes (MoveP0Q0). p1' = Clip3(p1 - tC0, p1 + tC0, floor((p2 + ((p0 + q0 + 1)
// >> 1)) / 2)), q1' alike.
void LumaNormal(uint8_t* q0p, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS, const uint8_t* tc0,
                int32_t across)
{
    if (alpha == 0 || beta == 0) {
        return;  // no step is below a zero threshold
    }
    LumaEdgeRows edge(q0p, along, across, 2);
    __m128i* rows = edge.rows;
    const __m128i p2 = rows[1], p1 = rows[2], p0 = rows[3], q0 = rows[4], q1 = rows[5], q2 = rows[6];
    const __m128i betaM1 = _mm_set1_epi8(static_cast<char>(beta - 1));
    // tC0 of each line's segment; lines of strength 0 are left alone.
    auto segment = [&](uint32_t k) { return bS[k] == 0 ? 0 : tc0[bS[k]] * 0x01010101; };
    const __m128i c0 = _mm_setr_epi32(static_cast<int32_t>(segment(0)), static_cast<int32_t>(segment(1)),
                                      static_cast<int32_t>(segment(2)), static_cast<int32_t>(segment(3)));
    const __m128i strength = _mm_setr_epi32(bS[0] * 0x01010101, bS[1] * 0x01010101, bS[2] * 0x01010101,
                                            bS[3] * 0x01010101);
    __m128i mask = _mm_and_si128(Below(p0, q0, _mm_set1_epi8(static_cast<char>(alpha - 1))),
                                 _mm_and_si128(Below(p1, p0, betaM1), Below(q1, q0, betaM1)));
    mask = _mm_andnot_si128(_mm_cmpeq_epi8(strength, _mm_setzero_si128()), mask);
    const __m128i ap = Below(p2, p0, betaM1);
    const __m128i aq = Below(q2, q0, betaM1);
    const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(c0, ap), aq);
    MoveP0Q0(p1, p0, q0, q1, tc, mask, rows[3], rows[4]);
    const __m128i centre = _mm_avg_epu8(p0, q0);
    auto outer = [&](__m128i x1, __m128i x2, __m128i use) {
        const __m128i target = FloorAverage(x2, centre);
        const __m128i moved = _mm_min_epu8(_mm_max_epu8(target, _mm_subs_epu8(x1, c0)), _mm_adds_epu8(x1, c0));
        const __m128i select = _mm_and_si128(mask, use);
        return _mm_or_si128(_mm_and_si128(select, moved), _mm_andnot_si128(select, x1));
    };
    rows[2] = outer(p1, p2, ap);
    rows[5] = outer(q1, q2, aq);
    edge.Store(q0p, along, across, 2);
}

// A luma edge whose four strengths are 4.
void LumaStrong(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across)
{
    LumaEdgeRows edge(q0, along, across, 3);
    const __m128i alphas = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betas = _mm_set1_epi16(static_cast<int16_t>(beta));
    Filter16(edge.rows, 1, 6, [&](__m128i* x, uint32_t) { StrongFilter8(x, alphas, betas); });
    edge.Store(q0, along, across, 3);
}

// Rows p1..q1 of both chroma planes' edge, one byte lane a line: lanes 0..7
// the eight lines of Cb, lanes 8..15 those of Cr.
struct ChromaEdgeRows {
    __m128i p1, p0, q0, q1;

    ChromaEdgeRows(const uint8_t* cb, const uint8_t* cr, int32_t along, int32_t across)
    {
        if (along == 1) {
            auto row = [&](int32_t k) {
                return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + k * across)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + k * across)));
            };
            p1 = row(-2);
            p0 = row(-1);
            q0 = row(0);
            q1 = row(1);
            return;
        }
        // quads[g]: p1, p0, q0, q1 of four lines, a 32-bit lane each (Cb lines
        // 0..3 and 4..7, then Cr's).
        __m128i quads[4];
        for (int32_t g = 0; g < 4; ++g) {
            const uint8_t* first = (g < 2 ? cb : cr) - 2 + 4 * (g & 1) * along;
            const __m128i upper = _mm_unpacklo_epi8(Load4(first), Load4(first + along));
            const __m128i lower = _mm_unpacklo_epi8(Load4(first + 2 * along), Load4(first + 3 * along));
            quads[g] = _mm_unpacklo_epi16(upper, lower);
        }
        const __m128i cbPs = _mm_unpacklo_epi32(quads[0], quads[1]);  // p1 of Cb's lines, then p0
        const __m128i cbQs = _mm_unpackhi_epi32(quads[0], quads[1]);  // q0, then q1
        const __m128i crPs = _mm_unpacklo_epi32(quads[2], quads[3]);
        const __m128i crQs = _mm_unpackhi_epi32(quads[2], quads[3]);
        p1 = _mm_unpacklo_epi64(cbPs, crPs);
        p0 = _mm_unpackhi_epi64(cbPs, crPs);
        q0 = _mm_unpacklo_epi64(cbQs, crQs);
        q1 = _mm_unpackhi_epi64(cbQs, crQs);
    }

    // Lanes where the edge's sample steps allow filtering; a plane with a zero
    // alpha or beta has none.
    __m128i Mask(const EdgeLimits* limits) const
    {
        auto half = [](int32_t value) {
            return static_cast<int64_t>(uint64_t{static_cast<uint8_t>(value - 1)} * 0x0101010101010101u);
        };
        const __m128i alpha = _mm_set_epi64x(half(limits[1].alpha), half(limits[0].alpha));
        const __m128i beta = _mm_set_epi64x(half(limits[1].beta), half(limits[0].beta));
        const int64_t on[2] = {limits[0].alpha != 0 && limits[0].beta != 0 ? -1 : 0,
                               limits[1].alpha != 0 && limits[1].beta != 0 ? -1 : 0};
        const __m128i planes = _mm_set_epi64x(on[1], on[0]);
        return _mm_and_si128(_mm_and_si128(Below(p0, q0, alpha), planes),
                             _mm_and_si128(Below(p1, p0, beta), Below(q1, q0, beta)));
    }

    // Writes back p0 and q0.
    void Store(uint8_t* cb, uint8_t* cr, int32_t along, int32_t across) const
    {
        if (along == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb - across), p0);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr - across), _mm_unpackhi_epi64(p0, p0));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), q0);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(q0, q0));
            return;
        }
        // Word i: p0 and q0 of line i.
        StoreLines(cb - 1, along, _mm_unpacklo_epi8(p0, q0));
        StoreLines(cr - 1, along, _mm_unpackhi_epi8(p0, q0));
    }

    static void StoreLines(uint8_t* p, int32_t along, __m128i pairs)
    {
        Store16(p, _mm_extract_epi16(pairs, 0));
        Store16(p + along, _mm_extract_epi16(pairs, 1));
        Store16(p + 2 * along, _mm_extract_epi16(pairs, 2));
        Store16(p + 3 * along, _mm_extract_epi16(pairs, 3));
        Store16(p + 4 * along, _mm_extract_epi16(pairs, 4));
        Store16(p + 5 * along, _mm_extract_epi16(pairs, 5));
        Store16(p + 6 * along, _mm_extract_epi16(pairs, 6));
        Store16(p + 7 * along, _mm_extract_epi16(pairs, 7));
    }

    static void Store16(uint8_t* p, int32_t v)
    {
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, sizeof(w));
    }
};

// The four strengths of an edge, each for two lines, for both planes' lanes.
inline __m128i LineStrengths(const uint8_t* bS)
{
    const __m128i four = _mm_unpacklo_epi8(Load4(bS), Load4(bS));
    return _mm_unpacklo_epi64(four, four);
}

// tC = tC0 + 1 of each line's segment in both planes' rows of tC0 (bS 4 lanes get tC0 of 0).
inline __m128i ChromaTc(const EdgeLimits* limits, const uint8_t* bS)
{
    auto word = [bS](const uint8_t* tc0) {
        auto entry = [tc0, bS](int32_t k) { return uint32_t{bS[k] < 4 ? tc0[bS[k]] : uint8_t{0}}; };
        return static_cast<int32_t>((entry(0) | entry(1) << 8 | entry(2) << 16 | entry(3) << 24) + 0x01010101u);
    };
    const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(word(limits[0].tc0)),
                                            _mm_cvtsi32_si128(word(limits[1].tc0)));
    return _mm_unpacklo_epi8(both, both);
}

// p0 = (2p1 + p0 + q1 + 2) >> 2 = (p1 + floor((p0 + q1) / 2) + 1) >> 1, q0 alike.
inline void StrongP0Q0(const ChromaEdgeRows& e, __m128i& p0, __m128i& q0)
{
    p0 = _mm_avg_epu8(e.p1, FloorAverage(e.p0, e.q1));
    q0 = _mm_avg_epu8(e.q1, FloorAverage(e.q0, e.p1));
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Both planes' edge whose strengths are all below 4, in 8-bit lanes (MoveP0Q0).
void ChromaNormal(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along, const uint8_t* bS,
                  int32_t across)
{
    ChromaEdgeRows edge(cb, cr, along, across);
    const __m128i strength = LineStrengths(bS);
    const __m128i mask = _mm_andnot_si128(_mm_cmpeq_epi8(strength, _mm_setzero_si128()), edge.Mask(limits));
    MoveP0Q0(edge.p1, edge.p0, edge.q0, edge.q1, ChromaTc(limits, bS), mask, edge.p0, edge.q0);
    edge.Store(cb, cr, along, across);
}

// Both planes' edge whose four strengths are 4.
void ChromaStrong(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along, int32_t across)
{
    ChromaEdgeRows edge(cb, cr, along, across);
    const __m128i mask = edge.Mask(limits);
    __m128i p0, q0;
    StrongP0Q0(edge, p0, q0);
    edge.p0 = Select(mask, p0, edge.p0);
    edge.q0 = Select(mask, q0, edge.q0);
    edge.Store(cb, cr, along, across);
}

// Both planes' edge of strengths 0 .. 4: the strong filter on the lines of
// strength 4, the normal one on the others.
void ChromaMixed(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along, const uint8_t* bS,
                 int32_t across)
{
    ChromaEdgeRows edge(cb, cr, along, across);
    const __m128i strength = LineStrengths(bS);
    const __m128i mask = _mm_andnot_si128(_mm_cmpeq_epi8(strength, _mm_setzero_si128()), edge.Mask(limits));
    const __m128i strong = _mm_cmpeq_epi8(strength, _mm_set1_epi8(4));
    __m128i normalP0, normalQ0, strongP0, strongQ0;
    MoveP0Q0(edge.p1, edge.p0, edge.q0, edge.q1, ChromaTc(limits, bS), _mm_andnot_si128(strong, mask), normalP0,
             normalQ0);
    StrongP0Q0(edge, strongP0, strongQ0);
    const __m128i useStrong = _mm_and_si128(strong, mask);
    edge.p0 = Select(useStrong, strongP0, normalP0);
    edge.q0 = Select(useStrong, strongQ0, normalQ0);
    edge.Store(cb, cr, along, across);
}

}  // namespace

void InitDeblockSse2(DspFunctions* dsp)
{
    dsp->lumaNormal = LumaNormal;
    dsp->lumaStrong = LumaStrong;
    dsp->chromaNormal = ChromaNormal;
    dsp->chromaStrong = ChromaStrong;
    dsp->chromaMixed = ChromaMixed;
    dsp->interStrengths = InterStrengthsSse2;
    dsp->edgeStrengths = EdgeStrengthsSse2;
}
#endif
