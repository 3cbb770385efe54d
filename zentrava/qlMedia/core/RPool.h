// Block pools: variable-size elements grown as chains of fixed-size blocks drawn from several
// resource arrays. Every block is an element of B + 40 bytes: a header, then B + 8 data bytes (B
// in a marked first block, whose header is 8 bytes longer). An element is its first block, which
// keeps the element's total size and its last block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/ResourceArray.h"

namespace Quellin {

constexpr std::uint32_t kRPoolBlockOverhead = 40;
constexpr std::uint32_t kRPoolFirstBlockMark = 0x80000000u;

struct RPOOL_Block {
    RPOOL_Block* next;
    RPOOL_Block* last;        // in the first block: the element's last block
    std::uint32_t totalSize;  // in the first block: the element's bytes
    std::uint32_t used;       // bytes used in this block; bit 31 marks a first block
    std::uint16_t arrayIndex;
};

struct RPOOL_Pool {
    RA_Handle* arrays;
    std::uint32_t numArrays;
    std::uint32_t random;     // state of the generator that picks each block's array
    std::uint32_t blockSize;  // B
    QlLogSource* logSource;
};

// Takes blocks for size bytes, each filled up to capacity (0: B + 8, or B for the first block
// of a new element when first is set); size 0 gives one empty block. On failure every block
// taken is given back.
int rpool_AllocBlocks(RPOOL_Pool* pool, int first, std::uint32_t size, std::uint32_t capacity,
                      RPOOL_Block** firstBlock, RPOOL_Block** lastBlock);
int RPOOL_AppendBlocks(RPOOL_Pool* pool, RPOOL_Block* element, std::uint32_t unitSize, std::uint32_t count,
                       int* blockAdded);
// Appends size bytes, in one piece within a block when consecutive is 1; *offset := the
// element's size before.
int RPOOL_Append(RPOOL_Pool* pool, RPOOL_Block* element, std::uint32_t size, int consecutive, std::uint32_t* offset);
int RPOOL_Align(RPOOL_Pool* pool, RPOOL_Block* element);
// Aligns, appends size consecutive bytes and returns their address, or null.
void* RPOOL_AlignAppend(RPOOL_Pool* pool, RPOOL_Block* element, std::uint32_t size, std::uint32_t* offset);

}  // namespace Quellin
