// QlObjPool: items of one size kept on pages. Free items wait on a free list; a page whose items
// are all free can be given back (automatically, with auto-reduction) as long as the pool keeps
// its minimum number of items. No lock: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/core/QlObjList.h"

namespace Quellin {

struct QlObjPool;

struct QlObjPoolPage {
    QlObjListElement link;  // in the pool's page list
    QlObjPool* pool;
    std::uint32_t freeCount;
};

// In front of every item.
struct QlObjPoolItemHeader {
    QlObjListElement link;  // in the free list while free
    QlObjPoolPage* page;
};

struct QlObjPoolCallbacks {
    int (*itemConstruct)(void* context, void* item);  // non-zero: the item is unusable
    void (*itemDestruct)(void* context, void* item);
    void* itemContext;
    void* (*pageAlloc)(void* context, std::size_t size);
    void (*pageFree)(void* context, std::size_t size, void* page);
    void* pageContext;
};

struct QlObjPool {
    QlObjList pages;
    QlObjList freeItems;  // of item headers
    QlObjPoolCallbacks callbacks;
    std::uint32_t itemsPerPage;
    std::size_t itemSize;
    std::uint32_t minimumItems;
    std::uint32_t pageOwnership;
    std::uint32_t autoReduction;
    std::uint32_t reductionThreshold;  // percent; 0: none
};

// Builds the pool with pages for its minimum number of items; false when they cannot be had.
bool QlObjPoolConstruct(QlObjPool* pool, std::size_t itemSize, std::uint32_t itemsPerPage,
                        std::uint32_t minimumItems, std::uint32_t pageOwnership, std::uint32_t autoReduction,
                        std::uint32_t reductionThreshold, const QlObjPoolCallbacks& callbacks);
// A free item, adding a page when none is left; null when no page can be had.
void* QlObjPoolGetItem(QlObjPool* pool);
// 1 when the item went back on the free list; 0 when its page belongs to another pool.
int QlObjPoolReleaseItem(QlObjPool* pool, void* item);
// 1 when the page was given back; 0 when the pool would keep too few items.
int QlObjPoolRemovePage(QlObjPoolPage* page);
// 1 when every item was free and the pool is gone; 0 (nothing changed) otherwise.
int QlObjPoolDestruct(QlObjPool* pool);

}  // namespace Quellin
