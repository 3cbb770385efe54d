/*
 * Runs doubly linked lists whose elements carry their links in a header in front of the user
 * record. Callers hold record addresses, and the functions step back to the header to follow or
 * change links. A pool supplies list headers and elements from two resource arrays; with a null
 * pool the list is taken as a block-pool list, whose elements are cut from its page. Both header
 * kinds start with the same two fields, so linking, removal and walking share one code path. The
 * pool must outlive its lists.
 */
#include "qlMedia/core/RList.h"

#include <cstring>

#include "qlMedia/core/QlMemory.h"

namespace Quellin {

namespace {

// Null stays null, which is how an empty list and the end of a list reach the caller as a null
// record.
void* RecordOf(RLIST_Element* element)
{
    return element != nullptr ? reinterpret_cast<unsigned char*>(element) + kRListElementHeader : nullptr;
}

// A null pool means that the list is an RLIST_BlockList, which carries its own log source. Passing
// a pooled list without its pool would read past its 16-byte header.
QlLogSource* SourceOf(RLIST_PoolHandle pool, RLIST_Handle list)
{
    if (pool != nullptr) {
        return pool->logSourcePtr;
    }
    return list != nullptr ? reinterpret_cast<RLIST_BlockList*>(list)->logSource : nullptr;
}

// An element cut from the block-pool element of a list that lives on a block pool.
RLIST_Element* AllocateNewElementFromRPool(RLIST_BlockList* list)
{
    if (list->page == nullptr) {
        QL_LOG_EXCEP(list->logSource, "AllocateNewElementFromRPool: pList 0x%p holds a NULL page",
                     static_cast<void*>(list));
        return nullptr;
    }
    std::uint32_t offset = 0;
    // Header and record are asked for as one piece, so their sum must fit the largest consecutive
    // piece of the block pool. The offset is not kept, since the list works with addresses.
    return static_cast<RLIST_Element*>(
        RPOOL_AlignAppend(list->blockPool, list->page, list->userRecordSize + list->elementHeaderSize, &offset));
}

}  // namespace

RLIST_Element* RLIST_ElementOf(void* record)
{
    // The exact reverse of RecordOf. It holds only for a non-null address that a list handed out.
    return reinterpret_cast<RLIST_Element*>(static_cast<unsigned char*>(record) - kRListElementHeader);
}

// Builds both arrays up front: numElements is the total shared by all lists, not a limit for each
// one. A failure at either array tears down what exists and returns null. With 40-byte records
// each element takes 40 + 24 = 64 bytes.
RLIST_PoolHandle RLIST_PoolListConstruct(std::uint32_t numElements, std::uint32_t numLists,
                                         std::uint32_t userRecordSize, QlLogMgr* logMgr, const char* name)
{
    const char* shownName = name != nullptr ? name : "";
    void* memory = nullptr;
    if (QlMemoryAlloc(nullptr, sizeof(RLIST_Pool), nullptr, &memory) != 0) {
        return nullptr;
    }
    auto* pool = static_cast<RLIST_Pool*>(memory);
    // Zeroed first, so that RLIST_PoolListDestruct can be called on a half-built pool and finds
    // null for the parts not made yet.
    std::memset(pool, 0, sizeof *pool);
    pool->logMgr = logMgr;
    pool->elementHeaderSize = kRListElementHeader;
    // The pointer is set only when the source was really constructed. Otherwise it stays null, and
    // the destructor knows that there is nothing to take down.
    if (logMgr != nullptr && QlLogSourceConstruct(logMgr, &pool->logSource, "RLIST", shownName) == 0) {
        pool->logSourcePtr = &pool->logSource;
    }
    QL_LOG_INFO(pool->logSourcePtr,
                "RLIST_PoolListConstruct - (TotalNumberOfUserElements=%u,TotalNumberOfLists=%u,UserDataRecSize=%u,name=%s)",
                numElements, numLists, userRecordSize, shownName);
    pool->lists = RA_Construct(sizeof(RLIST_List), numLists, nullptr, logMgr, name);
    if (pool->lists == nullptr) {
        QL_LOG_ERROR(pool->logSourcePtr,
                     "RLIST_PoolListConstruct - (TotalNumberOfUserElements=%u,TotalNumberOfLists=%u,UserDataRecSize=%u,name=%s)=NULL, no memory for list header",
                     numElements, numLists, userRecordSize, shownName);
        RLIST_PoolListDestruct(pool);
        return nullptr;
    }
    pool->elements = RA_Construct(userRecordSize + kRListElementHeader, numElements, nullptr, logMgr, name);
    if (pool->elements == nullptr) {
        QL_LOG_ERROR(pool->logSourcePtr,
                     "RLIST_PoolListConstruct - (TotalNumberOfUserElements=%u,TotalNumberOfLists=%u,UserDataRecSize=%u,name=%s)=NULL, no memory for elements",
                     numElements, numLists, userRecordSize, shownName);
        RLIST_PoolListDestruct(pool);
        return nullptr;
    }
    QL_LOG_INFO(pool->logSourcePtr,
                "RLIST_PoolListConstruct - (TotalNumberOfUserElements=%u,TotalNumberOfLists=%u,UserDataRecSize=%u,name=%s)=0x%p",
                numElements, numLists, userRecordSize, shownName, static_cast<void*>(pool));
    QL_LOG_LEAVE(pool->logSourcePtr,
                 "RLIST_PoolListConstruct - (TotalNumberOfUserElements=%u,TotalNumberOfLists=%u,UserDataRecSize=%u,name=%s)=0x%p",
                 numElements, numLists, userRecordSize, shownName, static_cast<void*>(pool));
    return pool;
}

// Takes the memory of all lists and elements with it, so list handles and records of this pool are
// invalid afterwards.
void RLIST_PoolListDestruct(RLIST_PoolHandle pool)
{
    if (pool == nullptr) {
        return;
    }
    QL_LOG_INFO(pool->logSourcePtr, "RLIST_PoolListDestruct - (pListPool=0x%p)", static_cast<void*>(pool));
    RA_Destruct(pool->elements);
    RA_Destruct(pool->lists);
    // The log source is embedded in the pool and must be taken down before the pool's memory goes.
    if (pool->logSourcePtr != nullptr) {
        QlLogSourceDestruct(pool->logSourcePtr);
    }
    QlMemoryFree(pool, nullptr);
}

RLIST_Handle RLIST_ListConstruct(RLIST_PoolHandle pool)
{
    if (pool == nullptr) {
        return nullptr;
    }
    QL_LOG_INFO(pool->logSourcePtr, "RLIST_ListConstruct - (pListPool=0x%p)", static_cast<void*>(pool));
    void* header = nullptr;
    if (RA_Alloc(pool->lists, &header) != 0) {
        QL_LOG_ERROR(pool->logSourcePtr, "RLIST_ListConstruct - out of resources (pListPool=0x%p)",
                     static_cast<void*>(pool));
        return nullptr;
    }
    auto* list = static_cast<RLIST_List*>(header);
    // Two null ends are the empty list that RLIST_InsertTail and RLIST_GetHead rely on; the header
    // is set here whatever it held before.
    list->first = nullptr;
    list->last = nullptr;
    QL_LOG_LEAVE(pool->logSourcePtr, "RLIST_ListConstruct - (pListPool=0x%p)=0x%p", static_cast<void*>(pool),
                 static_cast<void*>(list));
    return list;
}

// Returns without action for a null pool, so it serves pooled lists only. Reference counters are
// not looked at: elements still referenced or waiting for removal go back too.
void RLIST_ListDestruct(RLIST_PoolHandle pool, RLIST_Handle list)
{
    if (pool == nullptr || list == nullptr) {
        return;
    }
    QL_LOG_INFO(pool->logSourcePtr, "RLIST_ListDestruct - (pListPool=0x%p,hList=0x%p)", static_cast<void*>(pool),
                static_cast<void*>(list));
    // One hold of the array's lock covers the whole walk, which is why the loop uses the variant
    // of the free call that does not lock.
    RA_Lock(pool->elements, "RLIST_ListDestruct");
    RLIST_Element* element = list->first;
    while (element != nullptr) {
        // Read before the free, since the element belongs to the array again afterwards.
        RLIST_Element* next = element->next;
        RA_DeAllocNoLock(pool->elements, element);
        element = next;
    }
    RA_Unlock(pool->elements, "RLIST_ListDestruct");
    list->first = nullptr;
    list->last = nullptr;
    RA_DeAlloc(pool->lists, list);
    QL_LOG_LEAVE(pool->logSourcePtr, "RLIST_ListDestruct - (pListPool=0x%p,hList=0x%p)", static_cast<void*>(pool),
                 static_cast<void*>(list));
}

int RLIST_InsertTail(RLIST_PoolHandle pool, RLIST_Handle list, void** record)
{
    QlLogSource* source = SourceOf(pool, list);
    QL_LOG_ENTER(source, "RLIST_InsertTail - (hPoolList=0x%p,hList=0x%p,ElementPtr=0x%p)", static_cast<void*>(pool),
                 static_cast<void*>(list), static_cast<void*>(record));
    if (list == nullptr || record == nullptr) {
        // A bad argument gives -3, apart from the -2 for an exhausted supply. In both cases the
        // list and the caller's record pointer are unchanged.
        return -3;
    }
    RLIST_Element* element = nullptr;
    if (pool != nullptr) {
        void* taken = nullptr;
        if (RA_Alloc(pool->elements, &taken) == 0) {
            element = static_cast<RLIST_Element*>(taken);
        }
    } else {
        // The cast is valid only because a null pool promises a block-pool list.
        element = AllocateNewElementFromRPool(reinterpret_cast<RLIST_BlockList*>(list));
    }
    if (element == nullptr) {
        QL_LOG_ERROR(source, "RLIST_InsertTail - (hPoolList=0x%p)=%d", static_cast<void*>(pool), -2);
        return -2;
    }
    // Every header field is set, because an element freed by an earlier removal may come back with
    // old contents. The user record is not cleared here.
    element->removalPending = 0;
    element->refCounter = 0;
    element->next = nullptr;
    // Taken before the list's last pointer moves. For a list A, B and a new C, C points back to B,
    // B points on to C, and C becomes last; in an empty list C becomes first as well.
    element->previous = list->last;
    if (list->last != nullptr) {
        list->last->next = element;
    } else {
        list->first = element;
    }
    list->last = element;
    *record = RecordOf(element);
    QL_LOG_LEAVE(source, "RLIST_InsertTail - (hPoolList=0x%p,hList=0x%p,*ElementPtr=0x%p, NewElem->NextElem=0x%p)",
                 static_cast<void*>(pool), static_cast<void*>(list), *record, static_cast<void*>(element->next));
    return 0;
}

void RLIST_Remove(RLIST_PoolHandle pool, RLIST_Handle list, void* record)
{
    QlLogSource* source = SourceOf(pool, list);
    QL_LOG_ENTER(source, "RLIST_Remove - (hPoolList=0x%p,hList=0x%p,ElemPtr=0x%p)", static_cast<void*>(pool),
                 static_cast<void*>(list), record);
    if (list == nullptr || record == nullptr) {
        return;
    }
    RLIST_Element* element = RLIST_ElementOf(record);
    // A referenced element stays linked: walks still return it and RLIST_GetNumOfElements still
    // counts it.
    if (element->refCounter != 0) {
        element->removalPending = 1;
        QL_LOG_LEAVE(source, "RLIST_Remove - (hPoolList=0x%p,hList=0x%p,ElemPtr=0x%p): postpone: refCounter=%d",
                     static_cast<void*>(pool), static_cast<void*>(list), record, element->refCounter);
        return;
    }
    // A missing neighbour means that the element is an end of the list, so the list's own pointer
    // moves instead. Removing the sole element sets both ends to null.
    if (element->previous != nullptr) {
        element->previous->next = element->next;
    } else {
        list->first = element->next;
    }
    if (element->next != nullptr) {
        element->next->previous = element->previous;
    } else {
        list->last = element->previous;
    }
    // Once removed, the element no longer leads onward. A caller that removes while walking must
    // fetch the next record first.
    element->next = nullptr;
    element->previous = nullptr;
    // An element of a block-pool list is only unlinked; its bytes remain part of the page.
    if (pool != nullptr) {
        RA_DeAlloc(pool->elements, element);
    }
    QL_LOG_LEAVE(source, "RLIST_Remove - (hPoolList=0x%p,hList=0x%p,ElemPtr=0x%p)", static_cast<void*>(pool),
                 static_cast<void*>(list), record);
}

void RLIST_GetHead(RLIST_PoolHandle pool, RLIST_Handle list, void** record)
{
    QlLogSource* source = SourceOf(pool, list);
    QL_LOG_ENTER(source, "RLIST_GetHead - (hPoolList=0x%p,hList=0x%p,NextElemPtr=0x%p)", static_cast<void*>(pool),
                 static_cast<void*>(list), static_cast<void*>(record));
    if (list == nullptr || record == nullptr) {
        QL_LOG_ERROR(source, "RLIST_GetHead - illegal parameter (hPoolList=0x%p,hList=0x%p,NextElemPtr=0x%p)",
                     static_cast<void*>(pool), static_cast<void*>(list), static_cast<void*>(record));
        // The caller's pointer is not written on this path, so it should be initialised before the
        // call.
        return;
    }
    *record = RecordOf(list->first);
    QL_LOG_LEAVE(source, "RLIST_GetHead - (hPoolList=0x%p,hList=0x%p,*NextElemPtr=0x%p)", static_cast<void*>(pool),
                 static_cast<void*>(list), *record);
}

// The step needs only the record, since pool and list serve the log lines. A null record gives
// null, and next may point to the variable that record was read from, because record is passed by
// value.
void RLIST_GetNext(RLIST_PoolHandle pool, RLIST_Handle list, void* record, void** next)
{
    QlLogSource* source = SourceOf(pool, list);
    QL_LOG_ENTER(source, "RLIST_GetNext - (hPoolList=0x%p,hList=0x%p,ElemPtr=0x%p,NextElemPtr=0x%p)",
                 static_cast<void*>(pool), static_cast<void*>(list), record, static_cast<void*>(next));
    if (next == nullptr) {
        return;
    }
    *next = record != nullptr ? RecordOf(RLIST_ElementOf(record)->next) : nullptr;
    QL_LOG_LEAVE(source, "RLIST_GetNext - (hPoolList=0x%p,hList=0x%p,ElemPtr=0x%p,*NextElemPtr=0x%p)",
                 static_cast<void*>(pool), static_cast<void*>(list), record, *next);
}

// Walks the whole list, so the cost grows with its length. A null list counts as empty and
// succeeds with 0.
int RLIST_GetNumOfElements(RLIST_PoolHandle pool, RLIST_Handle list, std::uint32_t* count)
{
    if (count == nullptr) {
        return -3;
    }
    *count = 0;
    if (list == nullptr) {
        return 0;
    }
    // Starts as null so that the loop ends at once if no head is delivered.
    void* record = nullptr;
    RLIST_GetHead(pool, list, &record);
    while (record != nullptr) {
        ++*count;
        RLIST_GetNext(pool, list, record, &record);
    }
    return 0;
}

}  // namespace Quellin
