// SSSE3 forms of the interpolation kernels: products of sample pairs with
// byte weights (pmaddubsw) for the chroma bilinear filter.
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

// ((8 - x)(8 - y) A + x (8 - y) B + (8 - x) y C + x y D + 32) >> 6: the first
// weight pair on a row's pairs, the second on the next row's; sums stay below
// 64 x 255 + 32.
template <int W>
H264_SSSE3 void Bilinear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t xFrac,
                         int32_t yFrac)
{
    const int32_t a = (8 - xFrac) * (8 - yFrac);
    const int32_t b = xFrac * (8 - yFrac);
    const int32_t c = (8 - xFrac) * yFrac;
    const int32_t e = xFrac * yFrac;
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(a | b << 8));
    const __m128i bottom = _mm_set1_epi16(static_cast<int16_t>(c | e << 8));
    const __m128i round = _mm_set1_epi16(32);
    __m128i upper = Pairs(s);
    for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
        const __m128i lower = Pairs(s + ss);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(upper, top), _mm_maddubs_epi16(lower, bottom)),
                                          round);
        const __m128i v = _mm_srli_epi16(sum, 6);
        const __m128i packed = _mm_packus_epi16(v, v);
        if constexpr (W == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
        } else {
            const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
            std::memcpy(d, &word, W);
        }
        upper = lower;
    }
}

H264_SSSE3 void ChromaBilinear(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, int32_t x, int32_t y,
                               int32_t xFrac, int32_t yFrac, int32_t w, int32_t h)
{
    const uint8_t* s = src + y * ss + x;
    switch (w) {
    case 8: Bilinear<8>(s, ss, dst, ds, h, xFrac, yFrac); break;
    case 4: Bilinear<4>(s, ss, dst, ds, h, xFrac, yFrac); break;
    default: Bilinear<2>(s, ss, dst, ds, h, xFrac, yFrac); break;
    }
}

}  // namespace

void InitMcSsse3(DspFunctions* dsp)
{
    dsp->chromaMc[1] = dsp->chromaMc[2] = dsp->chromaMc[3] = ChromaBilinear;
}
#endif
