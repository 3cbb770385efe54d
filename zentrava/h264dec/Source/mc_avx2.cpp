// AVX2 forms of the luma interpolation kernels for 16-wide blocks: a row of
// sixteen samples in one register of 16-bit lanes (the SSE2 forms take two);
// narrower blocks keep the SSE2 forms.
#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "h264dec/Source/mc_sse2.h"
#include "h264dec/Source/mc_table.h"

#define H264_AVX2 __attribute__((target("avx2")))

namespace {

using mc_sse2::Sse2Kernels;

// Sixteen samples widened to 16 bits.
H264_AVX2 inline __m256i Load16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// outer + 5 (4 centre - near): the 6-tap sum (1, -5, 20, 20, -5, 1) from its
// pair sums, in 16-bit lanes (-2550 .. 10710).
H264_AVX2 inline __m256i Tap6(__m256i outer, __m256i near, __m256i centre)
{
    const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(centre, 2), near);
    return _mm256_add_epi16(outer, _mm256_add_epi16(t, _mm256_slli_epi16(t, 2)));
}

// The unrounded sums around p[0] and p[step] of sixteen consecutive positions.
H264_AVX2 inline __m256i Tap6x16(const uint8_t* p, ptrdiff_t step)
{
    return Tap6(_mm256_add_epi16(Load16(p - 2 * step), Load16(p + 3 * step)),
                _mm256_add_epi16(Load16(p - step), Load16(p + 2 * step)),
                _mm256_add_epi16(Load16(p), Load16(p + step)));
}

// (raw + 16) >> 5, before the clip of the pack.
H264_AVX2 inline __m256i HalfOf(__m256i raw)
{
    return _mm256_srai_epi16(_mm256_add_epi16(raw, _mm256_set1_epi16(16)), 5);
}

// Sixteen 16-bit lanes as bytes, clipped to 0..255.
H264_AVX2 inline __m128i Pack(__m256i v)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

H264_AVX2 inline __m128i LoadBytes(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

H264_AVX2 inline void Store(uint8_t* d, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// The vertical half samples (h) of sixteen columns, row after row, from a
// window of six rows that moves down a row at a time; combine(v, y) gives
// what is stored from the packed half samples of row y.
template <typename Combine>
H264_AVX2 inline void VerticalRows(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, Combine combine)
{
    __m256i r0 = Load16(s - 2 * ss), r1 = Load16(s - ss), r2 = Load16(s), r3 = Load16(s + ss);
    __m256i r4 = Load16(s + 2 * ss);
    const uint8_t* next = s + 3 * ss;
    for (int32_t y = 0; y < h; ++y, next += ss, d += ds) {
        const __m256i r5 = Load16(next);
        const __m256i v = HalfOf(Tap6(_mm256_add_epi16(r0, r5), _mm256_add_epi16(r1, r4), _mm256_add_epi16(r2, r3)));
        Store(d, combine(Pack(v), y));
        r0 = r1;
        r1 = r2;
        r2 = r3;
        r3 = r4;
        r4 = r5;
    }
}

// The centre samples (j) of one row from six rows of raw horizontal sums,
// `step` lanes apart: the vertical taps in 32-bit lanes, rounded and shifted by
// 10. The in-lane unpacks and the in-lane pack keep the columns in order.
H264_AVX2 inline __m256i LoadRaw(const int16_t* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

H264_AVX2 inline __m128i CentreRow(const int16_t* r, ptrdiff_t step)
{
    const __m256i r0 = LoadRaw(r - 2 * step), r1 = LoadRaw(r - step), r2 = LoadRaw(r), r3 = LoadRaw(r + step);
    const __m256i r4 = LoadRaw(r + 2 * step), r5 = LoadRaw(r + 3 * step);
    const __m256i one = _mm256_set1_epi16(1), minusFive = _mm256_set1_epi16(-5), twenty = _mm256_set1_epi16(20);
    const __m256i round = _mm256_set1_epi32(512);
    const __m256i lo =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r5), one),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(r1, r4), minusFive)),
                         _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r2, r3), twenty), round));
    const __m256i hi =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r0, r5), one),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(r1, r4), minusFive)),
                         _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r2, r3), twenty), round));
    return Pack(_mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10)));
}

struct Avx2Kernels {
    template <int W>
    static void Copy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h)
    {
        Sse2Kernels::Copy<W>(s, ss, d, ds, h);
    }

    template <int W>
    H264_AVX2 static void Horizontal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
    {
        if constexpr (W != 16) {
            Sse2Kernels::Horizontal<W>(s, ss, d, ds, h, shift);
        } else {
            for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
                __m128i v = Pack(HalfOf(Tap6x16(s, 1)));
                if (shift >= 0) {
                    v = _mm_avg_epu8(v, LoadBytes(s + shift));
                }
                Store(d, v);
            }
        }
    }

    template <int W>
    H264_AVX2 static void Vertical(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
    {
        if constexpr (W != 16) {
            Sse2Kernels::Vertical<W>(s, ss, d, ds, h, shift);
        } else if (shift < 0) {
            VerticalRows(s, ss, d, ds, h, [](__m128i v, int32_t) H264_AVX2 { return v; });
        } else {
            const uint8_t* integer = s + shift * ss;
            VerticalRows(s, ss, d, ds, h, [integer, ss](__m128i v, int32_t y) H264_AVX2 {
                return _mm_avg_epu8(v, LoadBytes(integer + y * ss));
            });
        }
    }

    template <int W>
    H264_AVX2 static void Diagonal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shiftX,
                                   int32_t shiftY)
    {
        if constexpr (W != 16) {
            Sse2Kernels::Diagonal<W>(s, ss, d, ds, h, shiftX, shiftY);
        } else {
            const uint8_t* row = s + shiftY * ss;
            VerticalRows(s + shiftX, ss, d, ds, h, [row, ss](__m128i v, int32_t y) H264_AVX2 {
                return _mm_avg_epu8(v, Pack(HalfOf(Tap6x16(row + y * ss, 1))));
            });
        }
    }

    template <int W>
    H264_AVX2 static void CentreKinds(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t mode,
                                      int32_t shift)
    {
        if constexpr (W != 16) {
            Sse2Kernels::CentreKinds<W>(s, ss, d, ds, h, mode, shift);
        } else {
            alignas(32) int16_t raw[21 * 16];
            const uint8_t* row = s - 2 * ss;
            for (int32_t y = 0; y < h + 5; ++y, row += ss) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(raw + 16 * y), Tap6x16(row, 1));
            }
            const int16_t* r = raw + 2 * 16;
            if (mode == 2) {
                VerticalRows(s + shift, ss, d, ds, h,
                             [r](__m128i v, int32_t y) H264_AVX2 { return _mm_avg_epu8(CentreRow(r + 16 * y, 16), v); });
                return;
            }
            for (int32_t y = 0; y < h; ++y, r += 16, d += ds) {
                __m128i v = CentreRow(r, 16);
                if (mode == 1) {
                    const __m256i b = LoadRaw(r + shift * 16);
                    v = _mm_avg_epu8(v, Pack(HalfOf(b)));
                }
                Store(d, v);
            }
        }
    }

    template <int W>
    static void Bilinear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t xFrac, int32_t yFrac)
    {
        Sse2Kernels::Bilinear<W>(s, ss, d, ds, h, xFrac, yFrac);
    }
};

}  // namespace

void InitMcAvx2(DspFunctions* dsp)
{
    // The chroma kernels stay those of the levels below.
    ChromaMcFunction chroma[kNumChromaMc];
    for (uint32_t k = 0; k < kNumChromaMc; ++k) {
        chroma[k] = dsp->chromaMc[k];
    }
    McTable<Avx2Kernels>::Fill(dsp);
    for (uint32_t k = 0; k < kNumChromaMc; ++k) {
        dsp->chromaMc[k] = chroma[k];
    }
}
#endif
