// Resource arrays: fixed tables of equal-size elements in one block of memory, with a vacancy
// bitmap (bit 0 is the most significant bit of byte 0), a chain of vacant elements, a name and a
// recursive mutex. A new or cleared array hands out elements in index order; a freed element
// goes to the end of the chain, so the least recently freed is reused first. Nothing is
// allocated after construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlSync.h"

namespace Quellin {

int BITS_GetBit(const std::uint8_t* bits, std::uint32_t n);
void BITS_SetBit(std::uint8_t* bits, std::uint32_t n, int value);

struct RA_Header {
    void* firstVacant;
    void* lastVacant;
    std::uint32_t numElements;
    unsigned char* elements;  // element 0
    std::uint32_t used;
    std::uint32_t elementSize;  // at least 16, a multiple of 8
    std::uint32_t maxUsed;      // highest number of used elements seen
    void* userValue;
    QlLogSource logSource;
    QlLogSource* logSourcePtr;  // null without a log manager
    char name[32];
    std::uint32_t ownBlock;  // allocated by RA_Construct, freed by RA_Destruct
    void* block;             // that block
    std::uint32_t mutexBuilt;
    QlMutex mutex;
    std::uint8_t* bitmap;
};

using RA_Handle = RA_Header*;

// Bytes a table of numElements elements of elementSize needs, alignment slack included.
std::size_t RA_MemorySize(std::uint32_t elementSize, std::uint32_t numElements);

RA_Handle RA_Construct(std::uint32_t elementSize, std::uint32_t numElements, void* userValue, QlLogMgr* logMgr,
                       const char* name);
RA_Handle RA_ConstructFrom(std::uint32_t elementSize, std::uint32_t numElements, void* memory, void* userValue,
                           QlLogMgr* logMgr, const char* name);
int RA_Clear(RA_Handle ra);
void RA_Destruct(RA_Handle ra);
// 0 with *element; -2 when none is vacant; -3 for a null handle or out pointer.
int RA_Alloc(RA_Handle ra, void** element);
// 0, or -1 (nothing changed) for a null, vacant or foreign element.
int RA_DeAlloc(RA_Handle ra, void* element);
// RA_DeAlloc for a caller that holds the lock (RA_Lock).
int RA_DeAllocNoLock(RA_Handle ra, void* element);
// The index of a used element; -1 when it is vacant or not an element of the array; -12 for a
// null handle.
int RA_GetByPointer(RA_Handle ra, const void* element);
// The index an address would have, vacant or not; -12 for a null handle.
int RA_GetAnyByPointer(RA_Handle ra, const void* element);
// 1 when the element at index is vacant (also for a null handle or an index outside), else 0.
int RA_ElementIsVacant(RA_Handle ra, int index);
// 0 with the first used element at or after start; -1 when there is none.
int RA_GetFirstUsedElement(RA_Handle ra, int start, void** element, int* index);
const char* RA_GetName(RA_Handle ra);
void RA_Lock(RA_Handle ra, const char* caller);
void RA_Unlock(RA_Handle ra, const char* caller);

}  // namespace Quellin
