// SSE2 forms of the interpolation kernels and of weighted prediction.
#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include "h264dec/Source/mc_sse2.h"
#include "h264dec/Source/mc_table.h"

namespace {

// Weights and offsets lie in -128..127 (the slice header refuses others) and
// logWD in 0..7, so every step stays within 16 bits.
void Weight(uint8_t* p, int32_t stride, int32_t w, int32_t h, int32_t weight, int32_t offset, uint32_t logWD)
{
    // With logWD 0 there is nothing to round, and the shift count logWD - 1 would be negative.
    const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(weight));
    const __m128i rounds = _mm_set1_epi16(static_cast<int16_t>(round));
    const __m128i offsets = _mm_set1_epi16(static_cast<int16_t>(offset));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(logWD));
    for (int32_t y = 0; y < h; ++y, p += stride) {
        // Widths 2 and 4 take one pass and 16 takes two; a wider step would skip samples.
        for (int32_t x = 0; x < w; x += 8) {
            __m128i samples = w == 2 ? _mm_cvtsi32_si128(p[x] | p[x + 1] << 8)
                              : w == 4 ? Load4(p + x)
                                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x));
            samples = _mm_unpacklo_epi8(samples, _mm_setzero_si128());
            // Sample 100 with weight 48, logWD 5 and offset 3: 4800 + 16 = 4816, shifted to 150,
            // then 153.
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(samples, weights), rounds);
            // The shift is arithmetic because a negative weight makes the product negative; the
            // pack then clips such results to 0.
            v = _mm_adds_epi16(_mm_sra_epi16(v, shift), offsets);
            v = _mm_packus_epi16(v, v);
            if (w == 2) {
                const int32_t pair = _mm_cvtsi128_si32(v);
                // Prediction is weighted in place, so just the block's own two bytes may be
                // written.
                p[x] = static_cast<uint8_t>(pair);
                p[x + 1] = static_cast<uint8_t>(pair >> 8);
            } else if (w == 4) {
                Store4(p + x, v);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(p + x), v);
            }
        }
    }
}

}  // namespace

void InitMcSse2(DspFunctions* dsp)
{
    McTable<mc_sse2::Sse2Kernels>::Fill(dsp);
    // One function serves every block width, choosing its load and store from w.
    dsp->weight = Weight;
}
#endif
