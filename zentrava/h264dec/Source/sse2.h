// Small SSE2 pieces shared by the decoder's vector paths.
#pragma once

#include "h264dec/Source/dsp.h"

#if H264_SIMD
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Four bytes into the low lane, the rest zero.
inline __m128i Load4(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return _mm_cvtsi32_si128(v);
}

// The low four bytes.
inline void Store4(void* p, __m128i v)
{
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, sizeof(w));
}

// 32-bit lanes cut to their low 16 bits and sign-extended again, as a cast to
// int16_t does; a signed pack of the result then never saturates.
inline __m128i WrapTo16(__m128i v)
{
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}
#endif
