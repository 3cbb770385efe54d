// Macroblock neighbour caches and stores. Before each macroblock the caches are
// loaded with what the neighbouring macroblocks left in their edge stores, in
// the 8 x 6 "scan8" layout: the current macroblock's 4x4 luma blocks occupy
// columns 4..7 of rows 1..4, the row above and the column to the left hold the
// neighbours' edge blocks, and availability is folded into marker values
// (non-zero counts 64, intra modes -1, references 255; 254 is an intra block).
// After the macroblock its right column and bottom row go back into the stores.
#pragma once

#include <cstdint>

struct H264DecContext;

inline constexpr uint32_t kCacheSize = 48;

// Cache index of each 4x4 block: luma by luma4x4BlkIdx 0..15, then Cb 0..3 and
// Cr 0..3 in raster order.
inline constexpr uint8_t kScan8[24] = {12, 13, 20, 21, 14, 15, 22, 23, 28, 29, 36, 37,
                                       30, 31, 38, 39, 9,  10, 17, 18, 33, 34, 41, 42};

enum : uint8_t {
    kNnzUnavailable = 64,
    kRefUnavailable = 255,
    kRefIntra = 254,
};

struct NeighbourCaches {
    uint8_t nnz[kCacheSize];      // TotalCoeff per 4x4 block
    int8_t ipred[kCacheSize];     // Intra4x4PredMode / Intra8x8PredMode
    uint8_t ref[kCacheSize];      // ref_idx_l0
    uint8_t refPic[kCacheSize];   // the picture ref selects (deblocking), markers as in ref
    int16_t mv[kCacheSize][2];    // quarter samples
    uint16_t mvd[kCacheSize][2];  // |mvd| components (CABAC contexts)
};

// What a macroblock leaves for its right and lower neighbours. The seven-entry
// stores hold the right column rows 0..2, the bottom-right block, then the
// bottom row columns 0..2; the non-zero counts add Cb blocks 1, 3, 2 and Cr
// blocks 1, 3, 2. The motion of the bottom row (columns 0..3) and of the right
// column (rows 0..3) is kept per 4x4 block, each in the order the caches take
// it, so that a row goes in with one copy.
struct MbEdgeStore {
    int16_t bottomMv[4][2];
    int16_t rightMv[4][2];
    uint8_t bottomRef[4];
    uint8_t bottomRefPic[4];  // the pictures the references select
    uint8_t rightRef[4];
    uint8_t rightRefPic[4];
    uint8_t nnz[13];
    int8_t ipred[7];
};

// Per macroblock address, read by deblocking and concealment.
struct MbFilterRecord {
    uint8_t filterMode;  // disable_deblocking_filter_idc, 2 for 0 with slice groups
    uint8_t bS[32];      // two directions, four edges, four values
    uint8_t mbType;      // type code; I_NxN is 9 for either transform size
    uint8_t qp;
    uint8_t qpc[2];
    int8_t filterOffsetA;
    int8_t filterOffsetB;
    uint32_t nonZeroMask;  // bit 4y + x per luma 4x4 block with coefficients
};

// The last macroblock decoded in a column (and the previous macroblock of the slice).
struct CabacColumnRecord {
    uint16_t mbType;
    uint8_t skip;
    uint8_t chromaPredMode;
    uint32_t transform8x8;
    uint32_t cbp;
    uint64_t cbf;
};

// Neighbours of the current macroblock and the intra availability masks.
struct MbNeighbours {
    uint8_t availA, availB, availC, availD;  // in the picture and in the same slice
    uint8_t presentAbove, presentLeft;       // in the picture
    int32_t mbAddrA, mbAddrB, mbAddrC, mbAddrD;
    uint16_t blockMaskLeft;  // CABAC: bit b when the left neighbour of 4x4 block b exists
    uint16_t blockMaskUp;
    // 4x4 masks, bit 15 - b for block b; 8x8 masks, bit b8.
    uint16_t intra4TopLeft, intra4Top, intra4Left, intra4TopRight;
    uint8_t intra8TopLeft, intra8Top, intra8Left, intra8TopRight;
};

// Bit of 4x4 block b in the intra availability masks.
inline uint16_t IntraBit(uint32_t b)
{
    return static_cast<uint16_t>(0x8000u >> b);
}

// Neighbour addresses, availability and the CABAC block masks of the current macroblock.
void InitMBNeighbours(H264DecContext* ctx);
// The caches of the current macroblock: its own entries reset, the neighbours' loaded.
void LoadMBCaches(H264DecContext* ctx);
// Both.
void InitMBBuffers(H264DecContext* ctx);
// A P_Skip macroblock's caches: the neighbours' motion alone.
void LoadSkipCaches(H264DecContext* ctx);
// A P_Skip macroblock's stores: no coefficients, DC (or unavailable) intra
// modes, reference index 0 and one vector (x in the low 16 bits), no mvd.
void StoreSkipMacroblock(H264DecContext* ctx, uint32_t packedMv);
void check_nighbour_samples(H264DecContext* ctx);
void update_ipredmode_buffer(H264DecContext* ctx);
void update_motion_buffers(H264DecContext* ctx);
void update_nnz_buffer(H264DecContext* ctx);
void update_deblock_data(H264DecContext* ctx);
