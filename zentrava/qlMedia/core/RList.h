// Pooled lists: doubly linked lists whose headers and elements come from two resource arrays
// shared by all lists of a pool. Users see the address of an element's user record; its 24-byte
// header lies in front of it. A list can also live on a block pool, its elements cut from one
// block-pool element. Lists are not locked: the user serialises access to each list.
#pragma once

#include <cstdint>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/RPool.h"
#include "qlMedia/core/ResourceArray.h"

namespace Quellin {

constexpr std::uint32_t kRListElementHeader = 24;

struct RLIST_Element {
    RLIST_Element* next;
    RLIST_Element* previous;
    std::uint16_t removalPending;
    std::uint16_t refCounter;
};
static_assert(sizeof(RLIST_Element) == kRListElementHeader);

struct RLIST_Pool {
    RA_Handle lists;     // list headers, 16 bytes each
    RA_Handle elements;  // user record size + 24 bytes each
    QlLogMgr* logMgr;
    QlLogSource logSource;  // "RLIST"
    QlLogSource* logSourcePtr;
    std::uint32_t elementHeaderSize;
};

// The header of a list of a pool.
struct RLIST_List {
    RLIST_Element* first;
    RLIST_Element* last;
};

// The header of a list on a block pool: the first two fields as for a pooled list.
struct RLIST_BlockList {
    RLIST_Element* first;
    RLIST_Element* last;
    RPOOL_Pool* blockPool;
    RPOOL_Block* page;  // the block-pool element its elements are cut from
    std::uint32_t userRecordSize;
    std::uint32_t elementHeaderSize;
    QlLogSource* logSource;
};

using RLIST_PoolHandle = RLIST_Pool*;
using RLIST_Handle = RLIST_List*;

RLIST_PoolHandle RLIST_PoolListConstruct(std::uint32_t numElements, std::uint32_t numLists,
                                         std::uint32_t userRecordSize, QlLogMgr* logMgr, const char* name);
void RLIST_PoolListDestruct(RLIST_PoolHandle pool);
RLIST_Handle RLIST_ListConstruct(RLIST_PoolHandle pool);
// Frees every element of the list, then its header.
void RLIST_ListDestruct(RLIST_PoolHandle pool, RLIST_Handle list);
// Appends an element; 0 with its user record, -2 when none is left. A null pool takes the
// element from the list's block-pool element (list is then an RLIST_BlockList).
int RLIST_InsertTail(RLIST_PoolHandle pool, RLIST_Handle list, void** record);
// Unlinks and frees the element, or only marks it for removal while its reference counter is
// not 0.
void RLIST_Remove(RLIST_PoolHandle pool, RLIST_Handle list, void* record);
void RLIST_GetHead(RLIST_PoolHandle pool, RLIST_Handle list, void** record);
void RLIST_GetNext(RLIST_PoolHandle pool, RLIST_Handle list, void* record, void** next);
int RLIST_GetNumOfElements(RLIST_PoolHandle pool, RLIST_Handle list, std::uint32_t* count);
// The element header in front of a user record.
RLIST_Element* RLIST_ElementOf(void* record);

}  // namespace Quellin
