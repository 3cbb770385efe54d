// Macroblock reconstruction: dequantisation and inverse transform of the
// residual, added to the prediction straight in the current picture (its
// samples stay unfiltered until the whole picture is deblocked, so intra
// prediction reads its neighbours there too).
#pragma once

#include <cstdint>

struct H264DecContext;

// Coefficients of the current macroblock; raster order inside each block.
// The coefficient blocks are all zero between macroblocks: the readers write
// only the blocks they mark coded, and reconstruction clears each block it
// uses (a slice starts with them cleared, after an error for one).
struct ResidualBuffers {
    int16_t coef[24][16];    // luma by luma4x4BlkIdx, then Cb 0..3, Cr 0..3
    int16_t coef8x8[4][64];  // luma by luma8x8BlkIdx
    int16_t dc[24];          // Intra_16x16 DC (raster of the 4x4 DC matrix), Cb DC, Cr DC
    uint32_t dcFlag;         // the Intra_16x16 DC values go into coefficient 0 of every luma block
    uint32_t codedBlockMask;  // CABAC: bit n when block n needs the inverse transform
    int16_t levels[16];       // levels of the block being read, the first decoded at TotalCoeff - 1
};

// Offset of 4x4 luma block b (luma4x4BlkIdx) in a 16-wide buffer.
inline constexpr uint16_t kLumaBlockOffset[16] = {0,  4,  64,  68,  8,   12,  72,  76,
                                                  128, 132, 192, 196, 136, 140, 200, 204};
// Raster index (4y + x) of 4x4 luma block b (luma4x4BlkIdx).
inline constexpr uint8_t kBlockRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

inline uint8_t Clip1(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Luma residual (Intra_16x16 DC included) and chroma residual with 4x4 transforms.
void Dequant_IDCT_Add_Block(H264DecContext* ctx, uint32_t cbp, const uint16_t* yRow, const uint16_t* const* chromaRows);
// Per 8x8 block: Intra_8x8 prediction (I_NxN with the 8x8 transform), then the
// 8x8 residual (its levels dequantised as they were read).
void Luma_Decode_8x8(H264DecContext* ctx);
// Chroma prediction (I_NxN with the 8x8 transform), then the chroma residual.
void Chroma_Decode(H264DecContext* ctx, const uint16_t* const* chromaRows);
// The chroma residual alone, by CodedBlockPatternChroma.
void ChromaResidual(H264DecContext* ctx, const uint16_t* const* chromaRows);
// Dequantises, transforms and adds 4x4 luma block b when it is coded.
void LumaBlockResidual(H264DecContext* ctx, uint32_t b, const uint16_t* yRow);
// Predicts Cb then Cr; -1 (and 0x1000) when a prediction fails.
int intra_cr_decoding(H264DecContext* ctx);
