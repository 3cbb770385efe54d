// SSSE3 forms of the interpolation kernels: products of sample pairs with
// byte weights (pmaddubsw) for the chroma bilinear filter, both planes in one call.
#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#define H264_SSSE3 __attribute__((target("ssse3")))

namespace {

// Each sample of a row with its right neighbour, pairs in byte order, for
// the first eight positions (nine samples read).
H264_SSSE3 inline __m128i Pairs(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
}

// Weighted sums of a row's pairs (first weight pair) and the next row's
// (second pair), ((8 - x)(8 - y) A + x (8 - y) B + (8 - x) y C + x y D + 32)
// >> 6 in 16-bit lanes, packed to bytes; sums stay below 64 x 255 + 32.
H264_SSSE3 inline __m128i Weigh(__m128i upper, __m128i lower, __m128i top, __m128i bottom)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(upper, top), _mm_maddubs_epi16(lower, bottom)),
                                      _mm_set1_epi16(32));
    const __m128i v = _mm_srli_epi16(sum, 6);
    return _mm_packus_epi16(v, v);
}

template <int W>
H264_SSSE3 inline void StoreLow(uint8_t* d, __m128i v)
{
    if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    } else {
        const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(d, &word, W);
    }
}

// Both planes: eight wide, one register a plane; four or two wide, the
// planes' pairs side by side in one register (Cb low, Cr high).
template <int W>
H264_SSSE3 void Bilinear(const uint8_t* cb, const uint8_t* cr, uint8_t* dCb, uint8_t* dCr, int32_t ss, int32_t ds,
                         int32_t h, int32_t xFrac, int32_t yFrac)
{
    const int32_t a = (8 - xFrac) * (8 - yFrac);
    const int32_t b = xFrac * (8 - yFrac);
    const int32_t c = (8 - xFrac) * yFrac;
    const int32_t e = xFrac * yFrac;
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(a | b << 8));
    const __m128i bottom = _mm_set1_epi16(static_cast<int16_t>(c | e << 8));
    if constexpr (W == 8) {
        __m128i upperCb = Pairs(cb);
        __m128i upperCr = Pairs(cr);
        for (int32_t y = 0; y < h; ++y, cb += ss, cr += ss, dCb += ds, dCr += ds) {
            const __m128i lowerCb = Pairs(cb + ss);
            const __m128i lowerCr = Pairs(cr + ss);
            StoreLow<8>(dCb, Weigh(upperCb, lowerCb, top, bottom));
            StoreLow<8>(dCr, Weigh(upperCr, lowerCr, top, bottom));
            upperCb = lowerCb;
            upperCr = lowerCr;
        }
    } else {
        __m128i upper = _mm_unpacklo_epi64(Pairs(cb), Pairs(cr));
        for (int32_t y = 0; y < h; ++y, cb += ss, cr += ss, dCb += ds, dCr += ds) {
            const __m128i lower = _mm_unpacklo_epi64(Pairs(cb + ss), Pairs(cr + ss));
            const __m128i v = Weigh(upper, lower, top, bottom);  // Cb in bytes 0..3, Cr in bytes 4..7
            StoreLow<W>(dCb, v);
            StoreLow<W>(dCr, _mm_srli_si128(v, 4));
            upper = lower;
        }
    }
}

H264_SSSE3 void ChromaBilinear(const uint8_t* cb, const uint8_t* cr, uint8_t* dCb, uint8_t* dCr, int32_t ss, int32_t ds,
                               int32_t x, int32_t y, int32_t xFrac, int32_t yFrac, int32_t w, int32_t h)
{
    const int32_t at = y * ss + x;
    switch (w) {
    case 8: Bilinear<8>(cb + at, cr + at, dCb, dCr, ss, ds, h, xFrac, yFrac); break;
    case 4: Bilinear<4>(cb + at, cr + at, dCb, dCr, ss, ds, h, xFrac, yFrac); break;
    default: Bilinear<2>(cb + at, cr + at, dCb, dCr, ss, ds, h, xFrac, yFrac); break;
    }
}

}  // namespace

void InitMcSsse3(DspFunctions* dsp)
{
    dsp->chromaMc[1] = dsp->chromaMc[2] = dsp->chromaMc[3] = ChromaBilinear;
}
#endif
