// SSE2 forms of the residual kernels: dequantisation, the 4x4 inverse
// transform and the addition of residuals to the prediction.
#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include <cstdint>

#include "h264dec/Source/sse2.h"
#include "h264dec/Source/transform.h"

namespace {

// LevelScale stays below 2^15 (weights up to 255 times at most 25), so the
// products fit 32 bits; from qP / 6 = 4 on only their low 16 bits matter.
void Dequant4x4(int16_t* block, const uint16_t* row, uint32_t qpPer)
{
    for (int half = 0; half < 16; half += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + half));
        const __m128i scale = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + half));
        const __m128i low = _mm_mullo_epi16(c, scale);
        __m128i v;
        if (qpPer >= 4) {
            v = _mm_sll_epi16(low, _mm_cvtsi32_si128(static_cast<int>(qpPer - 4)));
        } else {
            const __m128i high = _mm_mulhi_epi16(c, scale);
            const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(4 - qpPer));
            const __m128i round = _mm_set1_epi32(1 << (3 - qpPer));
            // Rounded and shifted, then narrowed to their low 16 bits as the scalar cast does.
            const __m128i p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), round), shift);
            const __m128i p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), round), shift);
            v = _mm_packs_epi32(WrapTo16(p0), WrapTo16(p1));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + half), v);
    }
}

// Four rows of four 16-bit values in the low halves, transposed in place.
inline void Transpose4x4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    const __m128i a = _mm_unpacklo_epi16(x0, x1);
    const __m128i b = _mm_unpacklo_epi16(x2, x3);
    const __m128i lo = _mm_unpacklo_epi32(a, b);
    const __m128i hi = _mm_unpackhi_epi32(a, b);
    x0 = lo;
    x1 = _mm_unpackhi_epi64(lo, lo);
    x2 = hi;
    x3 = _mm_unpackhi_epi64(hi, hi);
}

// Butterfly4 across lanes: x[j] holds element j of each lane's four.
template <typename Add, typename Sub, typename Half>
inline void Butterfly4Lanes(__m128i* x, Add add, Sub sub, Half half)
{
    const __m128i e = add(x[0], x[2]);
    const __m128i f = sub(x[0], x[2]);
    const __m128i g = sub(half(x[1]), x[3]);
    const __m128i h = add(x[1], half(x[3]));
    x[0] = add(e, h);
    x[1] = add(f, g);
    x[2] = sub(f, g);
    x[3] = sub(e, h);
}

// One row of 4 or 8 samples plus 16-bit residuals: the saturating add and the
// unsigned pack give Clip1 of the exact sum, since samples are 0..255.
inline void AddRow(uint8_t* dst, __m128i residual, uint32_t size)
{
    __m128i samples = size == 4 ? Load4(dst) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
    samples = _mm_adds_epi16(_mm_unpacklo_epi8(samples, _mm_setzero_si128()), residual);
    samples = _mm_packus_epi16(samples, samples);
    if (size == 4) {
        Store4(dst, samples);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), samples);
    }
}

// The row pass in 16-bit lanes wraps exactly as the narrowing of the 32-bit
// results does; the column pass runs in 32-bit lanes.
void IdctAdd4x4(uint8_t* dst, int32_t stride, int16_t* block)
{
    auto load = [&](int row) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 4 * row)); };
    __m128i x[4] = {load(0), load(1), load(2), load(3)};
    Transpose4x4(x[0], x[1], x[2], x[3]);
    Butterfly4Lanes(
        x, [](__m128i a, __m128i b) { return _mm_add_epi16(a, b); },
        [](__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }, [](__m128i a) { return _mm_srai_epi16(a, 1); });
    Transpose4x4(x[0], x[1], x[2], x[3]);
    for (__m128i& v : x) {
        v = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    }
    Butterfly4Lanes(
        x, [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); },
        [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }, [](__m128i a) { return _mm_srai_epi32(a, 1); });
    const __m128i round = _mm_set1_epi32(32);
    for (int32_t row = 0; row < 4; ++row) {
        const __m128i v = WrapTo16(_mm_srai_epi32(_mm_add_epi32(x[row], round), 6));
        AddRow(dst + row * stride, _mm_packs_epi32(v, v), 4);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8), _mm_setzero_si128());
}

void IdctAdd8x8(uint8_t* dst, int32_t stride, int16_t* block)
{
    idct_8x8(block);
    for (int32_t y = 0; y < 8; ++y) {
        AddRow(dst + y * stride, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * y)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y), _mm_setzero_si128());
    }
}

void DcAdd4x4(uint8_t* dst, int32_t stride, int32_t dc)
{
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>((dc + 32) >> 6));
    for (int32_t y = 0; y < 4; ++y) {
        AddRow(dst + y * stride, v, 4);
    }
}

}  // namespace

void InitReconSse2(DspFunctions* dsp)
{
    dsp->dequant4x4 = Dequant4x4;
    dsp->idct4x4Add = IdctAdd4x4;
    dsp->dcAdd4x4 = DcAdd4x4;
    dsp->idct8x8Add = IdctAdd8x8;
}
#endif
