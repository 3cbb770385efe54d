// Macroblock layer: one macroblock of an I or P slice from mb_skip_run and
// mb_type to its reconstructed samples, the quantiser state, and the slice
// loop's three steps (start_macroblock, decode_macroblock, exit_macroblock).
#pragma once

#include <cstdint>

struct H264DecContext;

// Macroblock type codes: index of the decoding table.
enum MbTypeCode : uint8_t {
    MB_PSKIP = 0,
    MB_P16x16 = 1,
    MB_P16x8 = 2,
    MB_P8x16 = 3,
    MB_P8x8 = 8,
    MB_I4x4 = 9,
    MB_I16x16 = 10,
    MB_I8x8 = 13,
    MB_IPCM = 14,
};
inline constexpr uint32_t kNumMbTypeCodes = 15;

inline bool IsIntraCode(uint32_t code)
{
    return code == MB_I4x4 || code == MB_I16x16 || code == MB_I8x8 || code == MB_IPCM;
}

// The current macroblock.
struct Macroblock {
    uint16_t sliceNum;
    uint8_t mbType;  // type code
    uint8_t i16mode;
    uint8_t transform8x8;
    uint8_t ref0;  // P_8x8ref0
    uint32_t mbTypeValue;  // mb_type as read (P slices: plus 1)
    uint32_t cbp;          // luma bits 0..3, chroma in cbp >> 4; all bits for I_PCM
    uint64_t cbfBits;      // CABAC coded_block_flag bits
    uint8_t chromaPredMode;
    uint8_t subMbMode[4];
    uint8_t subMbCount[4];
    uint8_t subMbWidth[4];
    uint8_t qp;
    uint8_t qpc[2];
    uint8_t skip;
    int8_t qpDelta;  // mb_qp_delta as read, 0 when the macroblock has none
    uint32_t mbAddr;
    uint32_t mbX, mbY;
    uint32_t blockX, blockY;  // in 4x4 blocks
    uint8_t* lumaDst;         // the macroblock in the current picture
    uint8_t* cbDst;
    uint8_t* crDst;
};

using MbDecodeFunction = void (*)(H264DecContext*);
using MbInterpretFunction = void (*)(H264DecContext*);

// Fills the context's macroblock decoding table and coefficient-token table pointers.
void InitMBFunctions(H264DecContext* ctx);

void start_macroblock(H264DecContext* ctx);
void decode_macroblock(H264DecContext* ctx);
// 1 when the slice (or the picture) has ended; moves to the next macroblock address.
int exit_macroblock(H264DecContext* ctx, int endOfSliceEnable);

void interpret_mb_mode_P(H264DecContext* ctx);
void interpret_mb_mode_I(H264DecContext* ctx);

// QP'c of both chroma components, QP/6 and QP%6, and the dequantisation row pointers for QP_Y = qp.
void set_quant_params(H264DecContext* ctx, uint32_t qp);

void decode_mb_pskip(H264DecContext* ctx);
void decode_mb_P16x16(H264DecContext* ctx);
void decode_mb_P16x8(H264DecContext* ctx);
void decode_mb_P8x16(H264DecContext* ctx);
void decode_mb_P8x8(H264DecContext* ctx);
void decode_mb_I4x4(H264DecContext* ctx);
void decode_mb_I16x16(H264DecContext* ctx);
void decode_mb_I8x8(H264DecContext* ctx);
void decode_mb_IPCM(H264DecContext* ctx);
