/*
 * Multiplies a matrix of coefficients by columns of bytes in the field of 256 elements, where
 * addition is xor. QlGfBuildTables must succeed once before the tables are used. QlGfDotProduct
 * then checks the counts and passes the columns to one of three kernels, which sum coefficient
 * times input for each output at each byte position. Input columns shorter than the common length
 * count as padded with zeros, and nothing is written past the end of a shorter output column.
 */
#include "qlMedia/fec/QlFecGf.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Quellin {

namespace {

// Tests before subtracting, as the unsigned difference would wrap. A length of 100 leaves 4 bytes
// at position 96 and 0 at 128.
std::size_t Available(std::uint32_t length, std::size_t position)
{
    return length > position ? length - position : 0;
}

// Works one byte position at a time. Coefficients are stored output by output: with 3 inputs,
// output 1 and input 2 use coef[1 * 3 + 2] = coef[5].
void ReferenceKernel(const QlGfTables& t, const QlGfColumns& c)
{
    for (std::size_t p = 0; p < c.length; ++p) {
        std::uint8_t sums[kQlGfMaxOutputs] = {};
        for (unsigned s = 0; s < c.numInputs; ++s) {
            // Skipping equals adding a zero byte, since any coefficient times 0 is 0.
            if (p >= c.inputLengths[s]) {
                continue;
            }
            const std::uint8_t x = c.inputs[s][p];
            for (unsigned d = 0; d < c.numOutputs; ++d) {
                sums[d] ^= QlGfMul(t, c.coef[d * c.numInputs + s], x);
            }
        }
        for (unsigned d = 0; d < c.numOutputs; ++d) {
            if (p < c.outputLengths[d]) {
                c.outputs[d][p] = sums[d];
            }
        }
    }
}

// Splits each byte into its low and high 4 bits and looks both products up, 32 bytes at once;
// their xor is the full product because multiplication distributes over xor. The number of outputs
// is a template argument so that the inner loops have a fixed length to unroll. Runs only on a
// processor with AVX2.
template <unsigned Outputs>
__attribute__((target("avx2"))) void Avx2Kernel(const QlGfTables& t, const QlGfColumns& c)
{
    constexpr std::size_t kWidth = 32;
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    for (std::size_t p = 0; p < c.length; p += kWidth) {
        __m256i sums[Outputs];
#pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
            sums[d] = _mm256_setzero_si256();
        }
        for (unsigned s = 0; s < c.numInputs; ++s) {
            const std::size_t available = Available(c.inputLengths[s], p);
            if (available == 0) {
                continue;
            }
            __m256i x;
            if (available >= kWidth) {
                x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.inputs[s] + p));
            } else {
                // The last bytes go through a zeroed buffer, so the load never reads past the
                // column. At position 64 of a 70-byte input, 6 bytes are copied and 26 stay 0.
                alignas(32) std::uint8_t tail[kWidth] = {};
                std::memcpy(tail, c.inputs[s] + p, available);
                x = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
            }
            const __m256i low = _mm256_and_si256(x, lowMask);
            // The shift works on 64-bit units and pulls in bits of the neighbouring byte; the mask
            // removes them. The byte 0xA7 gives low 7 and high 0xA.
            const __m256i high = _mm256_and_si256(_mm256_srli_epi64(x, 4), lowMask);
    #pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
                const std::uint8_t* table = t.nibble[c.coef[d * c.numInputs + s]];
                // The shuffle looks up within each 128-bit half separately, so both halves need a
                // copy of the 16 entries.
                const __m256i lowTable =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
                // Entry n of the second half is the product with n << 4, so a high part of 0xA
                // yields the product with 0xA0.
                const __m256i highTable =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16)));
                sums[d] = _mm256_xor_si256(sums[d], _mm256_xor_si256(_mm256_shuffle_epi8(lowTable, low),
                                                                     _mm256_shuffle_epi8(highTable, high)));
            }
        }
#pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
            // The smallest of the output's rest, the common length's rest and one vector. With
            // length 70 and an output of 100 bytes, position 64 stores min(36, 6, 32) = 6 bytes.
            const std::size_t room = std::min({Available(c.outputLengths[d], p), c.length - p, kWidth});
            if (room == kWidth) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.outputs[d] + p), sums[d]);
            } else if (room > 0) {
                alignas(32) std::uint8_t tail[kWidth];
                _mm256_store_si256(reinterpret_cast<__m256i*>(tail), sums[d]);
                std::memcpy(c.outputs[d] + p, tail, room);
            }
        }
    }
}

// Sets one bit for each byte to touch: 6 gives 0x3F. 64 and more are handled apart, because
// shifting a 64-bit value by 64 is undefined.
__attribute__((target("avx512f,avx512bw,gfni"))) inline __mmask64 MaskOf(std::size_t available)
{
    return available >= 64 ? ~__mmask64{0} : (__mmask64{1} << available) - 1;
}

// Multiplying by a constant is linear in the bits of the other factor, so each coefficient becomes
// an 8 by 8 bit matrix that one instruction applies to 64 bytes. The matrices carry the polynomial
// of the tables, whereas the GFNI multiply instruction has its own fixed one.
template <unsigned Outputs>
__attribute__((target("avx512f,avx512bw,gfni"))) void Gfni512Kernel(const QlGfTables& t, const QlGfColumns& c)
{
    constexpr std::size_t kWidth = 64;
    // The matrices of this product side by side, input by input.
    std::uint64_t matrices[Outputs * kQlGfMaxInputs];
    // Reordered so that the inner loop reads neighbouring entries: with 8 outputs, input 2 uses
    // entries 16 to 23. The array size relies on QlGfDotProduct limiting numInputs.
    for (unsigned s = 0; s < c.numInputs; ++s) {
#pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
            matrices[s * Outputs + d] = t.affine[c.coef[d * c.numInputs + s]];
        }
    }
    // Two vectors a step: each matrix serves both.
    for (std::size_t p = 0; p < c.length; p += 2 * kWidth) {
        __m512i sums[Outputs][2];
#pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
            sums[d][0] = _mm512_setzero_si512();
            sums[d][1] = _mm512_setzero_si512();
        }
        for (unsigned s = 0; s < c.numInputs; ++s) {
            const std::size_t available = Available(c.inputLengths[s], p);
            if (available == 0) {
                continue;
            }
            // Masked: bytes past the column read as 0 and are never touched.
            __m512i x0;
            __m512i x1;
            if (available >= 2 * kWidth) {
                x0 = _mm512_loadu_si512(c.inputs[s] + p);
                x1 = _mm512_loadu_si512(c.inputs[s] + p + kWidth);
            } else {
                x0 = _mm512_maskz_loadu_epi8(MaskOf(available), c.inputs[s] + p);
                // The test also keeps available - kWidth from wrapping. With 70 bytes left, x0 is
                // full and x1 takes 6; with 40, x1 is all zeros.
                x1 = available > kWidth ? _mm512_maskz_loadu_epi8(MaskOf(available - kWidth), c.inputs[s] + p + kWidth)
                                        : _mm512_setzero_si512();
            }
    #pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
                const __m512i matrix = _mm512_set1_epi64(static_cast<long long>(matrices[s * Outputs + d]));
                sums[d][0] = _mm512_xor_si512(sums[d][0], _mm512_gf2p8affine_epi64_epi8(x0, matrix, 0));
                sums[d][1] = _mm512_xor_si512(sums[d][1], _mm512_gf2p8affine_epi64_epi8(x1, matrix, 0));
            }
        }
#pragma GCC unroll 8
        for (unsigned d = 0; d < Outputs; ++d) {
            const std::size_t room = std::min(Available(c.outputLengths[d], p), c.length - p);
            if (room >= 2 * kWidth) {
                _mm512_storeu_si512(c.outputs[d] + p, sums[d][0]);
                _mm512_storeu_si512(c.outputs[d] + p + kWidth, sums[d][1]);
                continue;
            }
            if (room > 0) {
                _mm512_mask_storeu_epi8(c.outputs[d] + p, MaskOf(room), sums[d][0]);
            }
            // With room for 100 bytes the first store writes 64 and this one 36.
            if (room > kWidth) {
                _mm512_mask_storeu_epi8(c.outputs[d] + p + kWidth, MaskOf(room - kWidth), sums[d][1]);
            }
        }
    }
}

using KernelFunction = void (*)(const QlGfTables&, const QlGfColumns&);


// Entry n - 1 serves n outputs. A kQlGfMaxOutputs above 8 would need more entries in both tables,
// as slots not listed are null.
const KernelFunction kAvx2[kQlGfMaxOutputs] = {&Avx2Kernel<1>, &Avx2Kernel<2>, &Avx2Kernel<3>, &Avx2Kernel<4>,
                                               &Avx2Kernel<5>, &Avx2Kernel<6>, &Avx2Kernel<7>, &Avx2Kernel<8>};
const KernelFunction kGfni512[kQlGfMaxOutputs] = {&Gfni512Kernel<1>, &Gfni512Kernel<2>, &Gfni512Kernel<3>,
                                                  &Gfni512Kernel<4>, &Gfni512Kernel<5>, &Gfni512Kernel<6>,
                                                  &Gfni512Kernel<7>, &Gfni512Kernel<8>};

// Shift-and-xor multiplication that needs no tables, so it can fill them. For 3 times 5, bits 0
// and 2 of b are set, giving 3 ^ 12 = 15.
std::uint8_t SlowMul(std::uint8_t a, std::uint8_t b)
{
    unsigned product = 0;
    unsigned x = a;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1u) {
            product ^= x;
        }
        x <<= 1;
        // Bit 8 has left the byte; the xor with the polynomial clears it and folds the rest back
        // in.
        if (x & 0x100u) {
            x ^= kQlGfPolynomial;
        }
    }
    return static_cast<std::uint8_t>(product);
}

}  // namespace

// Fills all tables from kQlGfPolynomial. When it returns false, the nibble and affine tables have
// not been written and the structure must not be used.
bool QlGfBuildTables(QlGfTables* t)
{
    // -1 means not reached yet. Entry 0 keeps it for good, because zero is no power of 2.
    std::fill(std::begin(t->log), std::end(t->log), std::int16_t{-1});
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        if (t->log[x] != -1) {
            return false;  // a power came round early: the polynomial is not primitive
        }
        t->exp[i] = static_cast<std::uint8_t>(x);
        // The second copy saves a modulo when logarithms are added: the largest sum, 254 + 254 =
        // 508, is still inside.
        t->exp[i + 255] = static_cast<std::uint8_t>(x);
        t->log[x] = static_cast<std::int16_t>(i);
        x <<= 1;
        if (x & 0x100u) {
            x ^= kQlGfPolynomial;
        }
    }
    for (unsigned c = 0; c < 256; ++c) {
        for (unsigned n = 0; n < 16; ++n) {
            t->nibble[c][n] = SlowMul(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(n));
            t->nibble[c][16 + n] = SlowMul(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(n << 4));
        }
        // Row of output bit i sits in byte 7 - i; its bit k says whether input bit k feeds it.
        std::uint64_t matrix = 0;
        for (unsigned k = 0; k < 8; ++k) {
            // The product with a single bit k is column k of the matrix. For c = 1 this yields the
            // identity, 0x0102040810204080.
            const std::uint8_t column = SlowMul(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(1u << k));
            for (unsigned i = 0; i < 8; ++i) {
                if ((column >> i) & 1u) {
                    matrix |= std::uint64_t{1} << (8 * (7 - i) + k);
                }
            }
        }
        t->affine[c] = matrix;
    }
    return true;
}

// Uses that the 255th power of 2 is 1, so the exponents of a and its inverse add up to 255. For a
// = 1 the logarithm is 0, and the modulo turns 255 into exponent 0. Zero has no inverse and gives
// 0.
std::uint8_t QlGfInverse(const QlGfTables& t, std::uint8_t a)
{
    return a == 0 ? 0 : t.exp[(255 - t.log[a]) % 255];
}

bool QlGfKernelSupported(QlGfKernel kernel)
{
    switch (kernel) {
    case QlGfKernel::Reference:
        return true;
    case QlGfKernel::Avx2:
        return __builtin_cpu_supports("avx2") != 0;
    case QlGfKernel::Gfni512:
        // Gfni512Kernel is compiled for all three extensions, so each has to be present.
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("gfni") != 0;
    }
    return false;
}

QlGfKernel QlGfBestKernel()
{
    // Determined once, on the first call, trying the widest kernel first.
    static const QlGfKernel best = QlGfKernelSupported(QlGfKernel::Gfni512) ? QlGfKernel::Gfni512
                                   : QlGfKernelSupported(QlGfKernel::Avx2)  ? QlGfKernel::Avx2
                                                                            : QlGfKernel::Reference;
    return best;
}

// Counts out of range or a zero length return without touching the outputs; zero inputs are
// allowed and clear them. The kernel is not checked against the processor, so pass one that
// QlGfKernelSupported accepts or take QlGfBestKernel.
void QlGfDotProduct(const QlGfTables& tables, const QlGfColumns& columns, QlGfKernel kernel)
{
    if (columns.numOutputs == 0 || columns.numOutputs > kQlGfMaxOutputs || columns.numInputs > kQlGfMaxInputs ||
        columns.length == 0) {
        return;
    }
    switch (kernel) {
    case QlGfKernel::Gfni512:
        kGfni512[columns.numOutputs - 1](tables, columns);
        return;
    case QlGfKernel::Avx2:
        kAvx2[columns.numOutputs - 1](tables, columns);
        return;
    case QlGfKernel::Reference:
        break;
    }
    ReferenceKernel(tables, columns);
}

}  // namespace Quellin
