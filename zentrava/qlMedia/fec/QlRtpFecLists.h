// Pooled lists of pointers, as the FEC engines keep them: each element's record is one pointer.
#pragma once

#include <cstdint>
#include <cstring>

#include "qlMedia/core/RList.h"

namespace Quellin::fec {

inline int ListAppend(RLIST_PoolHandle pool, RLIST_Handle list, void* value)
{
    void* record = nullptr;
    const int result = RLIST_InsertTail(pool, list, &record);
    if (result == 0) {
        std::memcpy(record, &value, sizeof value);
    }
    return result;
}

template <class T>
T* ListValue(void* record)
{
    T* value = nullptr;
    std::memcpy(&value, record, sizeof value);
    return value;
}

inline void* ListHead(RLIST_PoolHandle pool, RLIST_Handle list)
{
    void* record = nullptr;
    if (list != nullptr) {
        RLIST_GetHead(pool, list, &record);
    }
    return record;
}

inline void* ListNext(RLIST_PoolHandle pool, RLIST_Handle list, void* record)
{
    void* next = nullptr;
    RLIST_GetNext(pool, list, record, &next);
    return next;
}

inline std::uint32_t ListCount(RLIST_PoolHandle pool, RLIST_Handle list)
{
    std::uint32_t count = 0;
    RLIST_GetNumOfElements(pool, list, &count);
    return count;
}

// Removes the first element that holds value; false when none does.
inline bool ListRemoveValue(RLIST_PoolHandle pool, RLIST_Handle list, const void* value)
{
    for (void* record = ListHead(pool, list); record != nullptr; record = ListNext(pool, list, record)) {
        if (ListValue<const void>(record) == value) {
            RLIST_Remove(pool, list, record);
            return true;
        }
    }
    return false;
}

// Removes every element.
inline void ListClear(RLIST_PoolHandle pool, RLIST_Handle list)
{
    while (void* record = ListHead(pool, list)) {
        RLIST_Remove(pool, list, record);
    }
}

}  // namespace Quellin::fec
