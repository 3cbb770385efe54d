// The Reed-Solomon erasure code of the FEC engines: a systematic code over GF(2^8) (polynomial
// 0x171, first root alpha^0) used column-wise across the packets of a block. Codeword position i
// is the coefficient of x^i: positions 0 .. r-1 hold the parity symbols (FEC packet order),
// positions r .. r+k-1 the data symbols (media packet order). Only erasures, symbols at known
// positions, are corrected.
#pragma once

#include <cstdint>

namespace Quellin {

constexpr unsigned kQlRSMaxParity = 8;
constexpr unsigned kQlRSMaxErasures = 8;
constexpr unsigned kQlRSMaxSymbols = 160;  // n = r + k for decoding

// The decoder's scratch for one codeword (decode_rs).
struct QlFecRSWork {
    std::uint8_t syndromes[kQlRSMaxParity];
    std::uint8_t locator[kQlRSMaxErasures + 1];
    std::uint8_t evaluator[kQlRSMaxParity];
};

// Build the encoder's and the decoder's own tables (each idempotent).
void QlFecRSEncoderInit();
void QlFecRSDecoderInit();

// Parity columns of data columns: 0; -3 when r is 0, above 8 or odd, or a pointer is null; -14
// when a parity column is shorter than the longest data column. The parity lengths become that
// longest length. The work buffers (a codeword of data and one of parity symbols) may be null.
int QlFecRSEncode(std::uint8_t* dataWork, std::uint8_t* parityWork, unsigned r, std::uint8_t* const* parity,
                  std::uint32_t* parityLengths, unsigned k, const std::uint8_t* const* data,
                  const std::uint32_t* dataLengths);

// Restores the erased data symbols of every position from the other columns; erased parity
// columns are not written. 0; -14 when r + k is 161 or more, there are 9 or more erasures or more
// erasures than parity symbols; -3 for an erasure index outside its columns or named twice. A
// refused call writes nothing.
int QlFecRSDecode(QlFecRSWork* work, std::uint8_t* codeword, std::uint32_t* erasureBuffer, unsigned r,
                  const std::uint8_t* const* parity, const std::uint32_t* parityLengths, unsigned k,
                  std::uint8_t* const* data, const std::uint32_t* dataLengths, unsigned numDataErasures,
                  const std::uint32_t* dataErasures, unsigned numParityErasures, const std::uint32_t* parityErasures);

// Corrects one codeword of n symbols (n - k parity) in place at the erased positions, by the
// syndromes and the Forney formula. 0, or -1 when the erasures cannot be solved.
int decode_rs(QlFecRSWork* work, std::uint8_t* codeword, unsigned n, unsigned k, const std::uint32_t* erasures,
              unsigned numErasures);

// The reference encoder, one codeword at a time through the generator's shift register: parity
// (r symbols) of data (k symbols).
void QlFecRSEncodeCodeword(unsigned r, const std::uint8_t* data, unsigned k, std::uint8_t* parity);

}  // namespace Quellin
