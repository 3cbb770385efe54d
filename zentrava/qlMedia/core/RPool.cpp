/*
 * Builds elements of growing size out of chains of fixed-size blocks, taken from one or more
 * resource arrays. An element is named by its first block, which also keeps the chain's last block
 * and the total size. Appends go through RPOOL_Append to RPOOL_AppendBlocks, which fills the last
 * block and asks rpool_AllocBlocks for more when needed. Offsets count used bytes along the chain,
 * so RPOOL_AlignAppend turns one into an address by summing the used bytes of each block. No lock
 * is taken here for an element, so its user must serialise changes to it.
 */
#include "qlMedia/core/RPool.h"

#include <cstring>

#include "qlMedia/core/QlRandom.h"

namespace Quellin {

namespace {

// An unmarked block has a 32-byte header and blockSize + 8 data bytes, a marked one 40 and
// blockSize. Both come to blockSize + 40, so one array element size serves either kind.
constexpr std::uint32_t kHeader = 32;
constexpr std::uint32_t kFirstHeader = 40;

bool IsMarked(const RPOOL_Block* block)
{
    // The mark shares a field with the byte count, so the count must be read through UsedOf and
    // written through SetUsed.
    return (block->used & kRPoolFirstBlockMark) != 0;
}

std::uint32_t UsedOf(const RPOOL_Block* block)
{
    return block->used & ~kRPoolFirstBlockMark;
}

void SetUsed(RPOOL_Block* block, std::uint32_t used)
{
    // Keeps the mark as it was. Losing it would change the block's capacity and move the start of
    // its data by 8 bytes.
    block->used = (block->used & kRPoolFirstBlockMark) | used;
}

std::uint32_t CapacityOf(const RPOOL_Pool* pool, const RPOOL_Block* block)
{
    return IsMarked(block) ? pool->blockSize : pool->blockSize + 8;
}

unsigned char* DataOf(RPOOL_Block* block)
{
    return reinterpret_cast<unsigned char*>(block) + (IsMarked(block) ? kFirstHeader : kHeader);
}

const char* ArrayName(const RPOOL_Pool* pool, const RPOOL_Block* element)
{
    // Used for log text only; an index outside the arrays gives an empty name instead of a read
    // past the table.
    return element->arrayIndex < pool->numArrays ? RA_GetName(pool->arrays[element->arrayIndex]) : "";
}

// Each block returns to the array it came from, since the blocks of one chain can be spread over
// several arrays. The link is read before the block is given up.
void GiveBack(RPOOL_Pool* pool, RPOOL_Block* block)
{
    while (block != nullptr) {
        RPOOL_Block* next = block->next;
        RA_DeAlloc(pool->arrays[block->arrayIndex], block);
        block = next;
    }
}

// One block from an array chosen at random, trying the others in turn when it is full.
int TakeBlock(RPOOL_Pool* pool, RPOOL_Block** block)
{
    // Also keeps the modulo below from dividing by zero.
    if (pool->numArrays == 0) {
        return -2;
    }
    std::uint32_t start = 0;
    QlRandomGeneratorGetInRange(&pool->random, pool->numArrays, &start);
    int status = -2;
    for (std::uint32_t tried = 0; tried < pool->numArrays; ++tried) {
        // Wraps around so that each array is tried once: with 3 arrays and a start of 2 the order
        // is 2, 0, 1. If all fail, the status of the last attempt is returned.
        const std::uint32_t index = (start + tried) % pool->numArrays;
        void* element = nullptr;
        status = RA_Alloc(pool->arrays[index], &element);
        if (status == 0) {
            // Clears the header as well, so a new block starts unmarked, unlinked and with nothing
            // used. The array index must therefore be stored after this.
            std::memset(element, 0, pool->blockSize + kRPoolBlockOverhead);
            *block = static_cast<RPOOL_Block*>(element);
            (*block)->arrayIndex = static_cast<std::uint16_t>(index);
            return 0;
        }
    }
    return status;
}

}  // namespace

// Builds a chain with size bytes marked as used. With first set, the head is marked as an
// element's first block. A nonzero capacity limits how much of each block is filled, and 0 means
// all of it. The caller keeps the last pointer and total size, which stay 0 here. Output pointers
// are written only on success.
int rpool_AllocBlocks(RPOOL_Pool* pool, int first, std::uint32_t size, std::uint32_t capacity,
                      RPOOL_Block** firstBlock, RPOOL_Block** lastBlock)
{
    if (pool == nullptr || firstBlock == nullptr || lastBlock == nullptr) {
        return -1;
    }
    RPOOL_Block* head = nullptr;
    RPOOL_Block* tail = nullptr;
    std::uint32_t remaining = size;
    // The body runs at least once, so a size of 0 still gives one empty block.
    do {
        RPOOL_Block* block = nullptr;
        const int status = TakeBlock(pool, &block);
        if (status != 0) {
            // All or nothing: blocks taken so far go back before the error is returned.
            GiveBack(pool, head);
            return status;
        }
        const bool marked = first != 0 && head == nullptr;
        if (marked) {
            block->used = kRPoolFirstBlockMark;
        }
        std::uint32_t room = capacity != 0 ? capacity : (marked ? pool->blockSize : pool->blockSize + 8);
        // A requested capacity larger than the block is cut to what the block really holds.
        if (room > CapacityOf(pool, block)) {
            room = CapacityOf(pool, block);
        }
        const std::uint32_t fill = remaining < room ? remaining : room;
        SetUsed(block, fill);
        remaining -= fill;
        if (tail != nullptr) {
            tail->next = block;
        } else {
            head = block;
        }
        tail = block;
        // A block without room would leave the remaining size unchanged, and the loop would go on
        // taking blocks.
        if (room == 0) {
            break;
        }
    } while (remaining > 0);
    *firstBlock = head;
    *lastBlock = tail;
    return 0;
}

// Appends count units of unitSize bytes without splitting a unit between blocks. Units that fit go
// into the last block and the rest into new ones. With blockSize 100, an unmarked last block with
// 90 bytes used, and 5 units of 8: room is (108 - 90) / 8 = 2, so 16 bytes go there and 24 into a
// new block. The 2 bytes left over are not counted as used and do not appear in offsets.
int RPOOL_AppendBlocks(RPOOL_Pool* pool, RPOOL_Block* element, std::uint32_t unitSize, std::uint32_t count,
                       int* blockAdded)
{
    if (pool == nullptr || element == nullptr || unitSize == 0) {
        return -1;
    }
    QL_LOG_ENTER(pool->logSource, "RPOOL_AppendBlocks - (pool=0x%p,element=0x%p,size=%d,count=%u,newBlockAllocated=0x%p) (%s)",
                 static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(unitSize), count,
                 static_cast<void*>(blockAdded), ArrayName(pool, element));
    if (blockAdded != nullptr) {
        *blockAdded = 0;
    }
    // A null last pointer is taken to mean that the first block is the whole chain.
    RPOOL_Block* last = element->last != nullptr ? element->last : element;
    const std::uint32_t room = (CapacityOf(pool, last) - UsedOf(last)) / unitSize;
    RPOOL_Block* added = nullptr;
    RPOOL_Block* addedLast = nullptr;
    if (count > room) {
        // Rounded down to whole units: 108 / 8 * 8 = 104, so a new block is not filled with part
        // of a unit.
        const std::uint32_t capacity = (pool->blockSize + 8) / unitSize * unitSize;
        // Comes before any change to the element, so a failed allocation leaves it as it was.
        const int status = rpool_AllocBlocks(pool, 0, (count - room) * unitSize, capacity, &added, &addedLast);
        if (status != 0) {
            QL_LOG_ERROR(pool->logSource,
                         "RPOOL_AppendBlocks (1) - (pool=0x%p,element=0x%p,size=%d,count=%u,newBlockAllocated=0x%p)=%d (%s)",
                         static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(unitSize), count,
                         static_cast<void*>(blockAdded), status, ArrayName(pool, element));
            return status;
        }
        if (blockAdded != nullptr) {
            *blockAdded = 1;
        }
    }
    SetUsed(last, UsedOf(last) + (count < room ? count : room) * unitSize);
    if (added != nullptr) {
        last->next = added;
        element->last = addedLast;
    } else {
        element->last = last;
    }
    element->totalSize += count * unitSize;
    QL_LOG_LEAVE(pool->logSource, "RPOOL_AppendBlocks - (pool=0x%p,element=0x%p,size=%d,count=%u,*newBlockAllocated=%d)=%d (%s)",
                 static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(unitSize), count,
                 blockAdded != nullptr ? *blockAdded : 0, 0, ArrayName(pool, element));
    return 0;
}

int RPOOL_Append(RPOOL_Pool* pool, RPOOL_Block* element, std::uint32_t size, int consecutive, std::uint32_t* offset)
{
    if (pool == nullptr || element == nullptr) {
        return -1;
    }
    QL_LOG_ENTER(pool->logSource, "RPOOL_Append - (pool=0x%p,element=0x%p,size=%d,consecutiveMemory=%d,AllocationOffset=0x%p (%s)",
                 static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size), consecutive,
                 static_cast<void*>(offset), ArrayName(pool, element));
    // The old total is where the new bytes begin. It is written before the append is tried, so the
    // caller must check the status before using it.
    if (offset != nullptr) {
        *offset = element->totalSize;
    }
    if (size == 0) {
        return 0;
    }
    int blockAdded = 0;
    int status = 0;
    // Only the value 1 asks for one unbroken piece, passed on as a single unit of the full size.
    // Other values pass single-byte units, which may be spread over blocks: with 8 bytes left, 16
    // bytes split into 8 and 8.
    if (consecutive == 1) {
        // The limit is blockSize although unmarked blocks hold 8 bytes more.
        if (size > pool->blockSize) {
            QL_LOG_ERROR(pool->logSource,
                         "RPOOL_Append - (pool=0x%p,element=0x%p,size=%d,consecutiveMemory=%d,AllocationOffset=0x%p)=%d. max consecutive mem is %d",
                         static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size), consecutive,
                         static_cast<void*>(offset), -3, static_cast<int>(pool->blockSize));
            return -3;
        }
        status = RPOOL_AppendBlocks(pool, element, size, 1, &blockAdded);
    } else {
        status = RPOOL_AppendBlocks(pool, element, 1, size, &blockAdded);
    }
    if (status != 0) {
        QL_LOG_ERROR(pool->logSource, "RPOOL_Append - (pool=0x%p,element=0x%p,size=%d,consecutiveMemory=%d,AllocationOffset=0x%p) (%s)=%d",
                     static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size), consecutive,
                     static_cast<void*>(offset), ArrayName(pool, element), status);
        return status;
    }
    if (blockAdded != 0) {
        QL_LOG_DEBUG(pool->logSource,
                     "RPOOL_Append - (pool=0x%p,element=0x%p,size=%d,consecutiveMemory=%d,*AllocationOffset=0x%p) new block appended (%s)",
                     static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size), consecutive,
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset != nullptr ? *offset : 0)),
                     ArrayName(pool, element));
    }
    QL_LOG_LEAVE(pool->logSource, "RPOOL_Append - (pool=0x%p,element=0x%p,size=%d,consecutiveMemory=%d,*AllocationOffset=0x%p)=%d (%s)",
                 static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size), consecutive,
                 reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset != nullptr ? *offset : 0)), 0,
                 ArrayName(pool, element));
    return 0;
}

// Pads the last block so that the next append starts at a multiple of 8 from the block's data.
// Both header sizes are multiples of 8, so the data start keeps the alignment of the block itself.
int RPOOL_Align(RPOOL_Pool* pool, RPOOL_Block* element)
{
    if (pool == nullptr || element == nullptr) {
        return -1;
    }
    RPOOL_Block* last = element->last;
    if (last == nullptr) {
        return -1;
    }
    QL_LOG_ENTER(pool->logSource, "RPOOL_Align - (pool=0x%p,element=0x%p) (%s)", static_cast<void*>(pool),
                 static_cast<void*>(element), ArrayName(pool, element));
    const std::uint32_t used = UsedOf(last);
    const std::uint32_t room = CapacityOf(pool, last) - used;
    // 13 used bytes need 3 more, 16 need none. The outer modulo turns the 8 of the second case
    // into 0.
    std::uint32_t pad = (8 - used % 8) % 8;
    // Padding stops at the end of the block, so it does not call for a new one. With 106 of 108
    // bytes used it is 2, not 6, and the next append begins a new block.
    pad = pad < room ? pad : room;
    int status = 0;
    if (pad > 0) {
        std::uint32_t offset = 0;
        status = RPOOL_Append(pool, element, pad, 1, &offset);
        if (status != 0) {
            QL_LOG_ERROR(pool->logSource, "RPOOL_Align - (pool=0x%p,element=0x%p)=%d (%s), failed to append",
                         static_cast<void*>(pool), static_cast<void*>(element), status, ArrayName(pool, element));
        }
    }
    QL_LOG_LEAVE(pool->logSource, "RPOOL_Align - (pool=0x%p,element=0x%p) (%s)=%d", static_cast<void*>(pool),
                 static_cast<void*>(element), ArrayName(pool, element), status);
    return status;
}

// Gives the address of a new unbroken, aligned piece, or null on failure. The offset is written
// only on success. A size of 0 appends nothing, so no block holds the offset and the address is
// null although the offset is set.
void* RPOOL_AlignAppend(RPOOL_Pool* pool, RPOOL_Block* element, std::uint32_t size, std::uint32_t* offset)
{
    if (pool == nullptr || element == nullptr) {
        return nullptr;
    }
    std::uint32_t where = 0;
    QL_LOG_ENTER(pool->logSource, "RPOOL_AlignAppend - (pool=0x%p,element=0x%p,size=%d,AllocationOffset=0x%p)",
                 static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size),
                 static_cast<void*>(offset));
    const char* failure = nullptr;
    // The order matters: alignment has to pad the last block before the append reads the total
    // size as its offset. Padding already added stays when the append then fails.
    if (element->last == nullptr) {
        failure = ", curElem=NULL";
    } else if (RPOOL_Align(pool, element) != 0) {
        failure = ", error in RPOOL_Align()";
    } else if (RPOOL_Append(pool, element, size, 1, &where) != 0) {
        failure = ", error in RPOOL_Append()";
    }
    if (failure != nullptr) {
        QL_LOG_ERROR(pool->logSource, "RPOOL_AlignAppend - (pool=0x%p,element=0x%p,size=%d,*AllocationOffset=%d)=0x%p%s",
                     static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size),
                     static_cast<int>(where), nullptr, failure);
        return nullptr;
    }
    if (offset != nullptr) {
        *offset = where;
    }
    // The block that holds the offset: the one where the running sum of used bytes passes it.
    std::uint32_t before = 0;
    void* address = nullptr;
    // With 96 bytes used in the first block and 40 in the second, offset 100 is byte 4 of the
    // second block's data. The piece was appended as one unit, so it lies wholly in the block
    // found.
    for (RPOOL_Block* block = element; block != nullptr; block = block->next) {
        const std::uint32_t used = UsedOf(block);
        if (where < before + used) {
            address = DataOf(block) + (where - before);
            break;
        }
        before += used;
    }
    QL_LOG_LEAVE(pool->logSource, "RPOOL_AlignAppend - (pool=0x%p,element=0x%p,size=%d,*AllocationOffset=%d)=0x%p",
                 static_cast<void*>(pool), static_cast<void*>(element), static_cast<int>(size),
                 static_cast<int>(where), address);
    return address;
}

}  // namespace Quellin
