// Dequantisation: the LevelScale tables of the active parameter sets (flat,
// default or transmitted scaling lists with the fall-back rules) and the
// per-macroblock QP state that selects their rows.
#pragma once

#include <cstdint>

struct H264DecContext;

inline constexpr uint32_t kMaxQp = 51;

// Scaling lists in the order of the standard's list index.
enum ScalingListIndex : uint32_t {
    kListIntraY = 0,
    kListIntraCb = 1,
    kListIntraCr = 2,
    kListInterY = 3,
    kListInterCb = 4,
    kListInterCr = 5,
    kListIntraY8x8 = 6,
    kListInterY8x8 = 7,
    kNumScalingLists = 8,
};

struct DequantTables {
    uint16_t levelScale4x4[6][6][16];  // list 0..5, qP % 6, raster position
    uint16_t levelScale8x8[2][6][64];  // lists 6 and 7
    const uint8_t* lists[kNumScalingLists];  // resolved weights, raster order
};

// Quantiser state of the current macroblock.
struct QuantParams {
    uint8_t qpY;      // QP_Y carried from macroblock to macroblock
    uint8_t qpc[2];   // QP'c of Cb and Cr for qpY
    uint8_t qpPer[3];  // QP / 6 of Y, Cb, Cr
    uint8_t qpRem[3];
    const uint16_t* intraY;
    const uint16_t* interY;
    const uint16_t* intraY8x8;
    const uint16_t* interY8x8;
    const uint16_t* intraC[2];
    const uint16_t* interC[2];
};

// An 8x8 block's level dequantised as it is read, from its 16-bit value: ((c x
// LevelScale8x8) << qP / 6) + 32) >> 6, kept as 16 bits.
inline int16_t DequantLevel8x8(int16_t level, uint32_t scale, uint32_t qpPer)
{
    return static_cast<int16_t>((((int64_t{level} * scale) << qpPer) + 32) >> 6);
}

// Builds the LevelScale tables from the active SPS and PPS (once per slice).
void CalculateQuantParam(H264DecContext* ctx);
