// GF(2^8) over the primitive polynomial x^8 + x^6 + x^5 + x^4 + 1 (0x171) with alpha = 2, and the
// column kernel of the Reed-Solomon code: out[d] = sum over s of coef[d][s] * in[s], byte by
// byte, over columns of different lengths (a column reads as 0 past its end; an output is
// written only within its length). The kernel runs as a table-driven reference, with AVX2
// nibble tables, or with AVX-512 and GFNI affine transforms, whichever the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quellin {

constexpr unsigned kQlGfPolynomial = 0x171;
constexpr std::size_t kQlGfMaxOutputs = 8;
constexpr std::size_t kQlGfMaxInputs = 255;

struct QlGfTables {
    std::uint8_t exp[510];  // alpha^i for i in 0..509, so that exp[log a + log b] needs no modulo
    std::int16_t log[256];  // log[0] = -1
    // Per constant c: c * n for n = 0..15, then c * (n << 4).
    std::uint8_t nibble[256][32];
    // Per constant c: the 8x8 bit matrix of x -> c * x for the affine instruction.
    std::uint64_t affine[256];
};

// Builds the tables; false when 0x171 did not generate all 255 non-zero elements.
bool QlGfBuildTables(QlGfTables* tables);

inline std::uint8_t QlGfMul(const QlGfTables& t, std::uint8_t a, std::uint8_t b)
{
    return a == 0 || b == 0 ? 0 : t.exp[t.log[a] + t.log[b]];
}

std::uint8_t QlGfInverse(const QlGfTables& t, std::uint8_t a);
// alpha^e for any e >= 0.
inline std::uint8_t QlGfPow(const QlGfTables& t, unsigned e)
{
    return t.exp[e % 255];
}

struct QlGfColumns {
    std::size_t length;  // positions 0 .. length - 1 are computed
    unsigned numInputs;
    unsigned numOutputs;  // 1 to 8
    const std::uint8_t* coef;  // numOutputs rows of numInputs
    const std::uint8_t* const* inputs;
    const std::uint32_t* inputLengths;
    std::uint8_t* const* outputs;
    const std::uint32_t* outputLengths;
};

enum class QlGfKernel {
    Reference,
    Avx2,
    Gfni512,
};

// The fastest kernel this processor runs.
QlGfKernel QlGfBestKernel();
bool QlGfKernelSupported(QlGfKernel kernel);
void QlGfDotProduct(const QlGfTables& tables, const QlGfColumns& columns, QlGfKernel kernel);

}  // namespace Quellin
