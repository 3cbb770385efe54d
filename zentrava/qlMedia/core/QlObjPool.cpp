/*
 * Hands out fixed-size items cut from pages that the caller's callbacks allocate. A page is a page
 * header followed by equal slots, each an item header and the caller's bytes, and the free list
 * links those headers. Getting an item takes the head of the free list or adds a page first;
 * releasing puts it back at the head, so the item released last is reused first. With page
 * ownership on, each page also counts its free items, which lets an entirely free page be
 * returned.
 */
#include "qlMedia/core/QlObjPool.h"

namespace Quellin {

namespace {

std::size_t ItemStride(const QlObjPool* pool)
{
    // Rounded up to a multiple of 8 so that each following header stays 8-byte aligned. With
    // 8-byte pointers the header takes 32 bytes, so a 20-byte item gives 59 / 8 * 8 = 56.
    return (sizeof(QlObjPoolItemHeader) + pool->itemSize + 7) / 8 * 8;
}

std::size_t PageSize(const QlObjPool* pool)
{
    // Must match the layout used by HeaderAt. The same size is passed to pageAlloc and pageFree,
    // so itemSize and itemsPerPage must not change while pages exist.
    return (sizeof(QlObjPoolPage) + 7) / 8 * 8 + ItemStride(pool) * pool->itemsPerPage;
}

QlObjPoolItemHeader* HeaderAt(QlObjPoolPage* page, std::uint32_t index)
{
    auto* first = reinterpret_cast<unsigned char*>(page) + (sizeof(QlObjPoolPage) + 7) / 8 * 8;
    return reinterpret_cast<QlObjPoolItemHeader*>(first + ItemStride(page->pool) * index);
}

void* ItemOf(QlObjPoolItemHeader* header)
{
    return header + 1;
}

QlObjPoolItemHeader* HeaderOf(void* item)
{
    // Works only for a pointer that came from ItemOf; the header is found by position alone.
    return static_cast<QlObjPoolItemHeader*>(item) - 1;
}

// Takes the free items of an unlinked page off the free list, destructs them and frees the page.
void FreePage(QlObjPool* pool, QlObjPoolPage* page)
{
    // All of the page's items must be on the free list, because each is unlinked from it without a
    // check.
    for (std::uint32_t index = 0; index < pool->itemsPerPage; ++index) {
        QlObjPoolItemHeader* header = HeaderAt(page, index);
        QlObjListRemoveItem(&pool->freeItems, header);
        if (pool->callbacks.itemDestruct != nullptr) {
            pool->callbacks.itemDestruct(pool->callbacks.itemContext, ItemOf(header));
        }
    }
    pool->callbacks.pageFree(pool->callbacks.pageContext, PageSize(pool), page);
}

bool AddPage(QlObjPool* pool)
{
    auto* page = static_cast<QlObjPoolPage*>(pool->callbacks.pageAlloc(pool->callbacks.pageContext, PageSize(pool)));
    if (page == nullptr) {
        return false;
    }
    // HeaderAt reads the stride through page->pool, so the pool is set before the first slot is
    // located.
    page->pool = pool;
    page->freeCount = 0;
    for (std::uint32_t index = 0; index < pool->itemsPerPage; ++index) {
        QlObjPoolItemHeader* header = HeaderAt(page, index);
        header->page = page;
        if (pool->callbacks.itemConstruct != nullptr &&
            pool->callbacks.itemConstruct(pool->callbacks.itemContext, ItemOf(header)) != 0) {
            // Items built before the failing one are undone in reverse order; the failing item
            // itself is not destructed. The page has not joined the page list yet, so only the
            // free list needs cleaning.
            for (std::uint32_t made = index; made-- > 0;) {
                QlObjPoolItemHeader* undone = HeaderAt(page, made);
                QlObjListRemoveItem(&pool->freeItems, undone);
                if (pool->callbacks.itemDestruct != nullptr) {
                    pool->callbacks.itemDestruct(pool->callbacks.itemContext, ItemOf(undone));
                }
            }
            pool->callbacks.pageFree(pool->callbacks.pageContext, PageSize(pool), page);
            return false;
        }
        QlObjListInsertBefore(&pool->freeItems, nullptr, header);
        ++page->freeCount;
    }
    QlObjListInsertBefore(&pool->pages, nullptr, page);
    return true;
}

}  // namespace

bool QlObjPoolConstruct(QlObjPool* pool, std::size_t itemSize, std::uint32_t itemsPerPage,
                        std::uint32_t minimumItems, std::uint32_t pageOwnership, std::uint32_t autoReduction,
                        std::uint32_t reductionThreshold, const QlObjPoolCallbacks& callbacks)
{
    if (pool == nullptr || itemsPerPage == 0 || callbacks.pageAlloc == nullptr || callbacks.pageFree == nullptr) {
        return false;
    }
    *pool = QlObjPool{};
    pool->callbacks = callbacks;
    pool->itemsPerPage = itemsPerPage;
    pool->itemSize = itemSize;
    pool->minimumItems = minimumItems;
    pool->pageOwnership = pageOwnership;
    pool->autoReduction = autoReduction;
    pool->reductionThreshold = reductionThreshold;
    // The probes serve only to measure where the link lies. The free list holds item headers, not
    // the caller's items.
    QlObjPoolPage pageProbe{};
    QlObjListConstruct(&pageProbe, &pageProbe.link, &pool->pages);
    QlObjPoolItemHeader headerProbe{};
    QlObjListConstruct(&headerProbe, &headerProbe.link, &pool->freeItems);
    // Whole pages are added, so the pool may start with more than the minimum: 25 items at 10 per
    // page make 3 pages and 30 items.
    while (QlObjListSize(&pool->freeItems) < minimumItems) {
        if (!AddPage(pool)) {
            // Nothing has been handed out yet, so the free count matches the pages and the
            // destruct gives back those already made.
            QlObjPoolDestruct(pool);
            return false;
        }
    }
    return true;
}

void* QlObjPoolGetItem(QlObjPool* pool)
{
    if (QlObjListSize(&pool->freeItems) == 0 && !AddPage(pool)) {
        return nullptr;
    }
    auto* header = static_cast<QlObjPoolItemHeader*>(QlObjListGetNext(&pool->freeItems, nullptr, 1));
    --header->page->freeCount;
    return ItemOf(header);
}

int QlObjPoolReleaseItem(QlObjPool* pool, void* item)
{
    QlObjPoolItemHeader* header = HeaderOf(item);
    QlObjPoolPage* page = header->page;
    if (pool->pageOwnership != 0 && page->pool != pool) {
        return 0;
    }
    // Without page ownership the release ends after this step: no page count and no automatic
    // reduction.
    QlObjListInsertAfter(&pool->freeItems, nullptr, header);
    if (pool->pageOwnership == 0) {
        return 1;
    }
    ++page->freeCount;
    if (pool->autoReduction != 0 && page->freeCount == pool->itemsPerPage) {
        // Items that would remain on the other pages. With 6 pages of 50 and a threshold of 30
        // percent, spare is 250 and keep is 2 * 30 + 50 * 30 / 100 + 50 = 125, so the page goes
        // only when more than 125 items are free. Splitting the percentage avoids multiplying the
        // full spare by the threshold.
        const std::uint64_t spare = (QlObjListSize(&pool->pages) - 1) * pool->itemsPerPage;
        const std::uint64_t threshold = pool->reductionThreshold;
        const std::uint64_t keep = spare / 100 * threshold + spare % 100 * threshold / 100 + pool->itemsPerPage;
        if (threshold == 0 || QlObjListSize(&pool->freeItems) > keep) {
            // The result is ignored: a page refused because of the minimum simply stays. If it
            // goes, the released item's memory goes with it.
            QlObjPoolRemovePage(page);
        }
    }
    return 1;
}

int QlObjPoolRemovePage(QlObjPoolPage* page)
{
    QlObjPool* pool = page->pool;
    // At 10 items per page and a minimum of 15, the third page may go (20 remain) but the second
    // may not (10 remain). The caller must make sure that the page's items are all free.
    if ((QlObjListSize(&pool->pages) - 1) * pool->itemsPerPage < pool->minimumItems) {
        return 0;
    }
    QlObjListRemoveItem(&pool->pages, page);
    FreePage(pool, page);
    return 1;
}

int QlObjPoolDestruct(QlObjPool* pool)
{
    // An item still handed out makes the two numbers differ, and the pool is left as it was.
    if (QlObjListSize(&pool->freeItems) != QlObjListSize(&pool->pages) * pool->itemsPerPage) {
        return 0;
    }
    while (auto* page = static_cast<QlObjPoolPage*>(QlObjListGetNext(&pool->pages, nullptr, 1))) {
        FreePage(pool, page);
    }
    return 1;
}

}  // namespace Quellin
