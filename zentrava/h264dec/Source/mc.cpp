#include "h264dec/Source/mc.h"

#include <cstddef>
#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/sse2.h"

namespace {

template <int W>
void Copy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h)
{
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        std::memcpy(d, s, W);
    }
}

#if defined(__SSE2__)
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

// b (shift -1) or a / c: b averaged with the integer sample at x + shift.
template <int W>
void Horizontal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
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
void Vertical(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
{
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        __m128i v = PackRow<W>([&](int32_t o) { return HalfOf(Tap6x8(s + o, ss)); });
        if (shift >= 0) {
            v = _mm_avg_epu8(v, LoadRow<W>(s + shift * ss));
        }
        StoreRow<W>(d, v);
    }
}

// e, g, p, r: the horizontal half sample of row y + shiftY averaged with the
// vertical half sample of column x + shiftX.
template <int W>
void Diagonal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shiftX, int32_t shiftY)
{
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        const uint8_t* row = s + shiftY * ss;
        const uint8_t* column = s + shiftX;
        const __m128i across = PackRow<W>([&](int32_t o) { return HalfOf(Tap6x8(row + o, 1)); });
        const __m128i down = PackRow<W>([&](int32_t o) { return HalfOf(Tap6x8(column + o, ss)); });
        StoreRow<W>(d, _mm_avg_epu8(across, down));
    }
}

// j, alone (mode 0), averaged with b of row y + shift (mode 1: f, q) or with h
// of column x + shift (mode 2: i, k). The raw horizontal sums of rows y - 2 ..
// y + h + 2 are kept for the vertical pass, eight lanes a row at least.
template <int W>
void CentreKinds(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t mode, int32_t shift)
{
    constexpr int32_t kRow = W < 8 ? 8 : W;
    alignas(16) int16_t raw[21 * kRow];
    const uint8_t* row = s - 2 * ss;
    for (int32_t y = 0; y < h + 5; ++y, row += ss) {
        for (int32_t o = 0; o < kRow; o += 8) {
            _mm_store_si128(reinterpret_cast<__m128i*>(raw + y * kRow + o), Tap6x8(row + o, 1));
        }
    }
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        const int16_t* r = raw + (y + 2) * kRow;
        __m128i v = PackRow<W>([&](int32_t o) { return CentreOf(r + o, kRow); });
        if (mode == 1) {
            const int16_t* b = r + shift * kRow;
            v = _mm_avg_epu8(v, PackRow<W>([&](int32_t o) {
                                 return HalfOf(_mm_load_si128(reinterpret_cast<const __m128i*>(b + o)));
                             }));
        } else if (mode == 2) {
            v = _mm_avg_epu8(v, PackRow<W>([&](int32_t o) { return HalfOf(Tap6x8(s + shift + o, ss)); }));
        }
        StoreRow<W>(d, v);
    }
}

template <int W>
void Bilinear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t xFrac, int32_t yFrac)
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
#else
// The six taps (1, -5, 20, 20, -5, 1) around p[0] and p[step], unrounded.
inline int32_t Tap6(const uint8_t* p, int32_t step)
{
    return p[-2 * step] + p[3 * step] - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

inline int32_t Tap6(const int16_t* p, int32_t step)
{
    return p[-2 * step] + p[3 * step] - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

// A half sample from its raw sum: 0 below 0, 255 from 8160 on.
inline uint8_t Half(int32_t raw)
{
    return Clip1((raw + 16) >> 5);
}

// The centre sample from its two-pass raw sum.
inline uint8_t Centre(int32_t raw)
{
    return Clip1((raw + 512) >> 10);
}

inline uint8_t Average(int32_t a, int32_t b)
{
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// b (shift -1) or a / c: b averaged with the integer sample at x + shift.
template <int W>
void Horizontal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
{
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t b = Half(Tap6(s + x, 1));
            d[x] = shift < 0 ? b : Average(b, s[x + shift]);
        }
    }
}

// h (shift -1) or d / n: h averaged with the integer sample at y + shift.
template <int W>
void Vertical(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
{
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t v = Half(Tap6(s + x, ss));
            d[x] = shift < 0 ? v : Average(v, s[x + shift * ss]);
        }
    }
}

// e, g, p, r: the horizontal half sample of row y + shiftY averaged with the
// vertical half sample of column x + shiftX.
template <int W>
void Diagonal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shiftX, int32_t shiftY)
{
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        const uint8_t* row = s + shiftY * ss;
        const uint8_t* column = s + shiftX;
        for (int32_t x = 0; x < W; ++x) {
            d[x] = Average(Half(Tap6(row + x, 1)), Half(Tap6(column + x, ss)));
        }
    }
}

// j, alone (mode 0), averaged with b of row y + shift (mode 1: f, q) or with h
// of column x + shift (mode 2: i, k). The raw horizontal sums of rows y - 2 ..
// y + h + 2 are kept for the vertical pass.
template <int W>
void CentreKinds(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t mode, int32_t shift)
{
    int16_t raw[21 * W];
    const uint8_t* row = s - 2 * ss;
    for (int32_t y = 0; y < h + 5; ++y, row += ss) {
        for (int32_t x = 0; x < W; ++x) {
            raw[y * W + x] = static_cast<int16_t>(Tap6(row + x, 1));
        }
    }
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        const int16_t* r = raw + (y + 2) * W;
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t j = Centre(Tap6(r + x, W));
            if (mode == 0) {
                d[x] = j;
            } else if (mode == 1) {
                d[x] = Average(j, Half(r[shift * W + x]));
            } else {
                d[x] = Average(j, Half(Tap6(s + x + shift, ss)));
            }
        }
    }
}

template <int W>
void Bilinear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t xFrac, int32_t yFrac)
{
    const int32_t a = (8 - xFrac) * (8 - yFrac);
    const int32_t b = xFrac * (8 - yFrac);
    const int32_t c = (8 - xFrac) * yFrac;
    const int32_t e = xFrac * yFrac;
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        const uint8_t* t = s + ss;
        for (int32_t x = 0; x < W; ++x) {
            d[x] = static_cast<uint8_t>((a * s[x] + b * s[x + 1] + c * t[x] + e * t[x + 1] + 32) >> 6);
        }
    }
}

#endif

// The luma blocks are 4, 8 or 16 wide, the chroma ones 2, 4 or 8.
#define BY_WIDTH(width, function, ...)          \
    switch (width) {                            \
    case 16: function<16>(__VA_ARGS__); break;  \
    case 8: function<8>(__VA_ARGS__); break;    \
    default: function<4>(__VA_ARGS__); break;   \
    }

#define BY_CHROMA_WIDTH(width, function, ...)   \
    switch (width) {                            \
    case 8: function<8>(__VA_ARGS__); break;    \
    case 4: function<4>(__VA_ARGS__); break;    \
    default: function<2>(__VA_ARGS__); break;   \
    }

// Explicit weighted prediction of a block, in place.
void Weight(uint8_t* p, int32_t stride, int32_t w, int32_t h, int32_t weight, int32_t offset, uint32_t logWD)
{
    const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
#if defined(__SSE2__)
    // Weights and offsets lie in -128..127 (the slice header refuses others)
    // and logWD in 0..7, so every step stays within 16 bits.
    if (w >= 4) {
        const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(weight));
        const __m128i rounds = _mm_set1_epi16(static_cast<int16_t>(round));
        const __m128i offsets = _mm_set1_epi16(static_cast<int16_t>(offset));
        const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(logWD));
        for (int32_t y = 0; y < h; ++y, p += stride) {
            for (int32_t x = 0; x < w; x += 8) {
                __m128i samples = w == 4 ? Load4(p + x) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x));
                samples = _mm_unpacklo_epi8(samples, _mm_setzero_si128());
                __m128i v = _mm_add_epi16(_mm_mullo_epi16(samples, weights), rounds);
                v = _mm_adds_epi16(_mm_sra_epi16(v, shift), offsets);
                v = _mm_packus_epi16(v, v);
                if (w == 4) {
                    Store4(p + x, v);
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + x), v);
                }
            }
        }
        return;
    }
#endif
    for (int32_t y = 0; y < h; ++y, p += stride) {
        for (int32_t x = 0; x < w; ++x) {
            p[x] = Clip1(((p[x] * weight + round) >> logWD) + offset);
        }
    }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

void get_ful_pel_sub_image(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                           int32_t, int32_t w, int32_t h)
{
    BY_WIDTH(w, Copy, src + y * ss + x, ss, dst, ds, h);
}

void get_hor_sub_image_fir(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                           int32_t, int32_t w, int32_t h)
{
    BY_WIDTH(w, Horizontal, src + y * ss + x, ss, dst, ds, h, -1);
}

void get_ver_sub_image_fir(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                           int32_t, int32_t w, int32_t h)
{
    BY_WIDTH(w, Vertical, src + y * ss + x, ss, dst, ds, h, -1);
}

void get_dig_sub_image_fir(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                           int32_t, int32_t w, int32_t h)
{
    BY_WIDTH(w, CentreKinds, src + y * ss + x, ss, dst, ds, h, 0, 0);
}

void get_lin_sub_image_bilinear_01(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                   int32_t shiftX, int32_t, int32_t w, int32_t h)
{
    BY_WIDTH(w, Horizontal, src + y * ss + x, ss, dst, ds, h, shiftX);
}

void get_lin_sub_image_bilinear_02(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                   int32_t, int32_t shiftY, int32_t w, int32_t h)
{
    BY_WIDTH(w, Vertical, src + y * ss + x, ss, dst, ds, h, shiftY);
}

void get_lin_sub_image_bilinear_12(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                   int32_t shiftX, int32_t shiftY, int32_t w, int32_t h)
{
    BY_WIDTH(w, Diagonal, src + y * ss + x, ss, dst, ds, h, shiftX, shiftY);
}

void get_lin_sub_image_bilinear_13(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                   int32_t, int32_t shiftY, int32_t w, int32_t h)
{
    BY_WIDTH(w, CentreKinds, src + y * ss + x, ss, dst, ds, h, 1, shiftY);
}

void get_lin_sub_image_bilinear_23(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                                   int32_t shiftX, int32_t, int32_t w, int32_t h)
{
    BY_WIDTH(w, CentreKinds, src + y * ss + x, ss, dst, ds, h, 2, shiftX);
}

void get_ful_pel_sub_image1(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y, int32_t,
                            int32_t, int32_t w, int32_t h)
{
    BY_CHROMA_WIDTH(w, Copy, src + y * ss + x, ss, dst, ds, h);
}

void get_ver_sub_image_chroma(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                              int32_t, int32_t yFrac, int32_t w, int32_t h)
{
    BY_CHROMA_WIDTH(w, Bilinear, src + y * ss + x, ss, dst, ds, h, 0, yFrac);
}

void get_hor_sub_image_chroma(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                              int32_t xFrac, int32_t, int32_t w, int32_t h)
{
    BY_CHROMA_WIDTH(w, Bilinear, src + y * ss + x, ss, dst, ds, h, xFrac, 0);
}

void get_dig_sub_image_chroma(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                              int32_t xFrac, int32_t yFrac, int32_t w, int32_t h)
{
    BY_CHROMA_WIDTH(w, Bilinear, src + y * ss + x, ss, dst, ds, h, xFrac, yFrac);
}

void InitMcFunctions(H264DecContext* ctx)
{
    McFunction* luma = ctx->lumaMc;
    luma[0] = get_ful_pel_sub_image;
    luma[2] = get_hor_sub_image_fir;
    luma[8] = get_ver_sub_image_fir;
    luma[10] = get_dig_sub_image_fir;
    luma[1] = luma[3] = get_lin_sub_image_bilinear_01;
    luma[4] = luma[12] = get_lin_sub_image_bilinear_02;
    luma[5] = luma[7] = luma[13] = luma[15] = get_lin_sub_image_bilinear_12;
    luma[6] = luma[14] = get_lin_sub_image_bilinear_13;
    luma[9] = luma[11] = get_lin_sub_image_bilinear_23;
    McFunction* chroma = ctx->chromaMc;
    chroma[0] = get_ful_pel_sub_image1;
    chroma[1] = get_ver_sub_image_chroma;
    chroma[2] = get_hor_sub_image_chroma;
    chroma[3] = get_dig_sub_image_chroma;
}

void get_block_luma(H264DecContext* ctx, const StorablePicture* ref, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint8_t* dst)
{
    const PictureGeometry& geo = ctx->geo;
    const int32_t xFrac = x & 3;
    const int32_t yFrac = y & 3;
    const int32_t xInt = Clamp(x >> 2, -18, geo.width + 1);
    const int32_t yInt = Clamp(y >> 2, -18, geo.height + 1);
    ctx->lumaMc[4 * yFrac + xFrac](ref->imgY, dst, geo.lumaStride, 16, xInt, yInt, xFrac == 3, yFrac == 3, width,
                                   height);
}

void get_block_chroma(H264DecContext* ctx, const uint8_t* plane, uint8_t* dst, int32_t x, int32_t y, int32_t width,
                      int32_t height)
{
    const PictureGeometry& geo = ctx->geo;
    const int32_t xFrac = x & 7;
    const int32_t yFrac = y & 7;
    const int32_t xInt = Clamp(x >> 3, -10, geo.widthCr - 1);
    const int32_t yInt = Clamp(y >> 3, -10, geo.heightCr - 1);
    ctx->chromaMc[2 * (xFrac != 0) + (yFrac != 0)](plane, dst, geo.chromaStride, 8, xInt, yInt, xFrac, yFrac, width,
                                                   height);
}

void perform_mc(H264DecContext* ctx, uint32_t blockX, uint32_t blockY, uint32_t width, uint32_t height,
                uint32_t firstBlock)
{
    const uint32_t index = kScan8[firstBlock];
    // Indices run up to num_ref_idx_l0_active - 1, which may exceed
    // num_ref_frames when a picture is listed twice (with other weights).
    int32_t ref = static_cast<int8_t>(ctx->cache.ref[index]);
    const StorablePicture* pic = nullptr;
    if (ref >= 0 && static_cast<uint32_t>(ref) < ctx->listXsize && static_cast<uint32_t>(ref) < kMaxRefIdx) {
        pic = ctx->RefPicList0[ref];
    }
    if (pic == nullptr) {
        // An index out of range or without a picture: predict from index 0,
        // never from a picture that is absent.
        ctx->errorFlags |= ERR_DPB;
        ref = 0;
        pic = ctx->RefPicList0[0];
        if (pic == nullptr) {
            return;
        }
    }
    const Macroblock& mb = ctx->mb;
    const int32_t x = 16 * static_cast<int32_t>(mb.blockX + blockX) + ctx->cache.mv[index][0];
    const int32_t y = 16 * static_cast<int32_t>(mb.blockY + blockY) + ctx->cache.mv[index][1];
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    const SliceHeaderState& hdr = ctx->hdr;
    uint8_t* luma = ctx->rec.y + 64 * blockY + 4 * blockX;
    get_block_luma(ctx, pic, x, y, w, h, luma);
    const bool weighted = hdr.apply_weights != 0;
    if (weighted) {
        const int32_t weight = hdr.wp_weight[ref][0];
        const int32_t offset = hdr.wp_offset[ref][0];
        if (weight != (1 << hdr.luma_log2_weight_denom) || offset != 0) {
            Weight(luma, 16, w, h, weight, offset, hdr.luma_log2_weight_denom);
        }
    }
    const uint8_t* planes[2] = {pic->imgU, pic->imgV};
    for (uint32_t comp = 0; comp < 2; ++comp) {
        uint8_t* chroma = ctx->rec.c[comp] + 16 * blockY + 2 * blockX;
        get_block_chroma(ctx, planes[comp], chroma, x, y, w / 2, h / 2);
        if (weighted) {
            const int32_t weight = hdr.wp_weight[ref][1 + comp];
            const int32_t offset = hdr.wp_offset[ref][1 + comp];
            if (weight != (1 << hdr.chroma_log2_weight_denom) || offset != 0) {
                Weight(chroma, 8, w / 2, h / 2, weight, offset, hdr.chroma_log2_weight_denom);
            }
        }
    }
}
