// CAVLC residual decoding: every residual block of the current macroblock, read
// with one leading-zero count and one table lookup per code, placed into the
// coefficient buffers through the zig-zag scans (the four interleaved parts of
// an 8x8 block into the 8x8 buffer), with the DC blocks transformed and scaled.
#pragma once

#include <cstdint>

struct H264DecContext;

enum CavlcBlockKind : uint32_t {
    kCavlcLuma4x4 = 0,
    kCavlcIntra16x16DC = 1,
    kCavlcIntra16x16AC = 2,
    kCavlcChromaDC = 3,
    kCavlcChromaAC = 4,
};

// Reads all residual blocks of the macroblock; intra selects the intra chroma DC rows.
void Get_CAVLC_Coeffs(H264DecContext* ctx, int intra);

// One residual_block_cavlc. `block` is the coefficient block (0..23; chroma DC: the
// component 0 or 1), `nnzBlock` the block whose non-zero count entry gives nC and
// is written. `dcRow` and `qpPer` dequantise a chroma DC block (its row's entry
// 0) or the levels of a part of an 8x8 block (its LevelScale8x8 row) as they
// are read. Returns TotalCoeff; errors go to the error word.
uint32_t decode_4x4_CAVLC(H264DecContext* ctx, CavlcBlockKind kind, uint32_t block, const uint16_t* dcRow,
                          uint32_t qpPer, uint32_t first, uint32_t maxNumCoeff, uint32_t nnzBlock, uint32_t t8x8);

// coded_block_pattern (me(v)); 0x80 in the error word for a codeNum above 47.
uint32_t read_cbp_CAVLC(H264DecContext* ctx, int intra);
