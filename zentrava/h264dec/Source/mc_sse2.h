// The SSE2 interpolation kernel set (see mc_table.h), shared by the files
// of vector kernels: the SSE2 table, and the AVX2 one for the block widths
// it leaves to these.
#pragma once

#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include <cstddef>
#include <cstring>

#include "h264dec/Source/sse2.h"

namespace mc_sse2 {

// Eight samples widened to 16 bits.
inline __m128i Load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The unrounded 6-tap sums (1, -5, 20, 20, -5, 1) around p[0] and p[step] of
// eight consecutive positions, in 16-bit lanes (-2550 .. 10710).
inline __m128i Tap6x8(const uint8_t* p, ptrdiff_t step)
{
    const __m128i outer = _mm_add_epi16(Load8(p - 2 * step), Load8(p + 3 * step));
    const __m128i near = _mm_add_epi16(Load8(p - step), Load8(p + 2 * step));
    const __m128i centre = _mm_add_epi16(Load8(p), Load8(p + step));
    // outer - 5 near + 20 centre = outer + 5 (4 centre - near)
    return _mm_add_epi16(outer, _mm_mullo_epi16(_mm_sub_epi16(_mm_slli_epi16(centre, 2), near), _mm_set1_epi16(5)));
}

// (raw + 16) >> 5, before the clip of the final pack.
inline __m128i HalfOf(__m128i raw)
{
    return _mm_srai_epi16(_mm_add_epi16(raw, _mm_set1_epi16(16)), 5);
}

// The same taps down six rows of 16-bit raw sums, rounded and shifted by 10 (eight lanes).
inline __m128i CentreOf(const int16_t* r, ptrdiff_t step)
{
    auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i r0 = load(r - 2 * step), r1 = load(r - step), r2 = load(r), r3 = load(r + step);
    const __m128i r4 = load(r + 2 * step), r5 = load(r + 3 * step);
    const __m128i one = _mm_set1_epi16(1), minusFive = _mm_set1_epi16(-5), twenty = _mm_set1_epi16(20);
    const __m128i round = _mm_set1_epi32(512);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r5), one),
                                                   _mm_madd_epi16(_mm_unpacklo_epi16(r1, r4), minusFive)),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r2, r3), twenty), round));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r0, r5), one),
                                                   _mm_madd_epi16(_mm_unpackhi_epi16(r1, r4), minusFive)),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r2, r3), twenty), round));
    return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
}

// A row of W results as bytes, clipped to 0..255: half(0) gives lanes 0..7, half(8) lanes 8..15.
template <int W, typename Half8>
inline __m128i PackRow(Half8 half)
{
    if constexpr (W == 16) {
        return _mm_packus_epi16(half(0), half(8));
    } else {
        const __m128i v = half(0);
        return _mm_packus_epi16(v, v);
    }
}

// W bytes; for W below 8 the load reads eight (the planes' margins hold them).
template <int W>
inline __m128i LoadRow(const uint8_t* p)
{
    if constexpr (W == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <int W>
inline void StoreRow(uint8_t* d, __m128i v)
{
    if constexpr (W == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    } else if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    } else {
        const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(d, &word, W);
    }
}

// The vertical half samples (h) of an eight-column strip (the first Cols
// stored), row after row, from a window of six rows widened to 16 bits that
// moves down a row at a time: each source row is loaded once. combine(v, rows)
// gives what is stored, from v (the packed half samples) and the window
// (rows[2] is row y, rows[3] row y + 1).
template <int Cols, typename Combine>
inline void VerticalStrip(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, Combine combine)
{
    __m128i rows[6] = {Load8(s - 2 * ss), Load8(s - ss), Load8(s), Load8(s + ss), Load8(s + 2 * ss), {}};
    const uint8_t* next = s + 3 * ss;
    for (int32_t y = 0; y < h; ++y, next += ss, d += ds) {
        rows[5] = Load8(next);
        const __m128i outer = _mm_add_epi16(rows[0], rows[5]);
        const __m128i near = _mm_add_epi16(rows[1], rows[4]);
        const __m128i centre = _mm_add_epi16(rows[2], rows[3]);
        const __m128i raw =
            _mm_add_epi16(outer, _mm_mullo_epi16(_mm_sub_epi16(_mm_slli_epi16(centre, 2), near), _mm_set1_epi16(5)));
        const __m128i half = HalfOf(raw);
        StoreRow<Cols>(d, combine(_mm_packus_epi16(half, half), rows));
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = rows[3];
        rows[3] = rows[4];
        rows[4] = rows[5];
    }
}

struct Sse2Kernels {
    template <int W>
    static void Copy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h)
    {
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            StoreRow<W>(d, LoadRow<W>(s));
        }
    }

    // b (shift -1) or a / c: b averaged with the integer sample at x + shift.
    template <int W>
    static void Horizontal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
    {
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            __m128i v = PackRow<W>([&](int32_t o) { return HalfOf(Tap6x8(s + o, 1)); });
            if (shift >= 0) {
                v = _mm_avg_epu8(v, LoadRow<W>(s + shift));
            }
            StoreRow<W>(d, v);
        }
    }

    // h (shift -1) or d / n: h averaged with the integer sample at y + shift.
    template <int W>
    static void Vertical(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
    {
        for (int32_t o = 0; o < W; o += 8) {
            VerticalStrip<W < 8 ? W : 8>(s + o, ss, d + o, ds, h, [shift](__m128i v, const __m128i (&rows)[6]) {
                return shift < 0 ? v : _mm_avg_epu8(v, _mm_packus_epi16(rows[2 + shift], rows[2 + shift]));
            });
        }
    }

    // e, g, p, r: the horizontal half sample of row y + shiftY averaged with the
    // vertical half sample of column x + shiftX.
    template <int W>
    static void Diagonal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shiftX,
                         int32_t shiftY)
    {
        for (int32_t o = 0; o < W; o += 8) {
            const uint8_t* row = s + shiftY * ss + o;
            VerticalStrip<W < 8 ? W : 8>(s + shiftX + o, ss, d + o, ds, h, [&row, ss](__m128i v, const __m128i(&)[6]) {
                const __m128i across = HalfOf(Tap6x8(row, 1));
                row += ss;
                return _mm_avg_epu8(v, _mm_packus_epi16(across, across));
            });
        }
    }

    // j, alone (mode 0), averaged with b of row y + shift (mode 1: f, q) or with h
    // of column x + shift (mode 2: i, k). The raw horizontal sums of rows y - 2 ..
    // y + h + 2 are kept for the vertical pass, eight lanes a row at least; the
    // results go out in strips of eight columns.
    template <int W>
    static void CentreKinds(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t mode,
                            int32_t shift)
    {
        constexpr int32_t kRow = W < 8 ? 8 : W;
        constexpr int kCols = W < 8 ? W : 8;
        alignas(16) int16_t raw[21 * kRow];
        const uint8_t* row = s - 2 * ss;
        for (int32_t y = 0; y < h + 5; ++y, row += ss) {
            for (int32_t o = 0; o < kRow; o += 8) {
                _mm_store_si128(reinterpret_cast<__m128i*>(raw + y * kRow + o), Tap6x8(row + o, 1));
            }
        }
        for (int32_t o = 0; o < kRow; o += 8) {
            const int16_t* r = raw + 2 * kRow + o;
            if (mode == 2) {
                VerticalStrip<kCols>(s + shift + o, ss, d + o, ds, h, [&r](__m128i v, const __m128i(&)[6]) {
                    const __m128i j = CentreOf(r, kRow);
                    r += kRow;
                    return _mm_avg_epu8(_mm_packus_epi16(j, j), v);
                });
                continue;
            }
            uint8_t* out = d + o;
            for (int32_t y = 0; y < h; ++y, r += kRow, out += ds) {
                const __m128i j = CentreOf(r, kRow);
                __m128i v = _mm_packus_epi16(j, j);
                if (mode == 1) {
                    const __m128i b = HalfOf(_mm_load_si128(reinterpret_cast<const __m128i*>(r + shift * kRow)));
                    v = _mm_avg_epu8(v, _mm_packus_epi16(b, b));
                }
                StoreRow<kCols>(out, v);
            }
        }
    }

    template <int W>
    static void Bilinear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t xFrac, int32_t yFrac)
    {
        const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - xFrac) * (8 - yFrac)));
        const __m128i b = _mm_set1_epi16(static_cast<int16_t>(xFrac * (8 - yFrac)));
        const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - xFrac) * yFrac));
        const __m128i e = _mm_set1_epi16(static_cast<int16_t>(xFrac * yFrac));
        const __m128i round = _mm_set1_epi16(32);
        __m128i top = Load8(s);
        __m128i topRight = Load8(s + 1);
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            const __m128i bottom = Load8(s + ss);
            const __m128i bottomRight = Load8(s + ss + 1);
            // At most 64 x 255 + 32: the sum stays within 16 unsigned bits.
            const __m128i sum =
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, top), _mm_mullo_epi16(b, topRight)),
                              _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, bottom), _mm_mullo_epi16(e, bottomRight)),
                                            round));
            const __m128i v = _mm_srli_epi16(sum, 6);
            StoreRow<W>(d, _mm_packus_epi16(v, v));
            top = bottom;
            topRight = bottomRight;
        }
    }
};

}  // namespace mc_sse2
#endif
