#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qlMedia/core/QlObjList.h"
#include "qlMedia/core/QlObjPool.h"
#include "qlMedia/core/QlPQueue.h"
#include "qlMedia/core/QlRandom.h"

namespace Quellin {
namespace {

struct Item {
    int value;
    QlObjListElement link;
    std::size_t heapIndex;
};

std::vector<int> Values(QlObjList* list)
{
    std::vector<int> values;
    for (void* item = QlObjListGetNext(list, nullptr, 0); item != nullptr; item = QlObjListGetNext(list, item, 0)) {
        values.push_back(static_cast<Item*>(item)->value);
    }
    return values;
}

TEST(QlObjList, InsertsAtBothEndsAndAroundItems)
{
    Item items[5] = {{0, {}, 0}, {1, {}, 0}, {2, {}, 0}, {3, {}, 0}, {4, {}, 0}};
    QlObjList list{};
    QlObjListConstruct(&items[0], &items[0].link, &list);
    QlObjListInsertBefore(&list, nullptr, &items[1]);  // tail
    QlObjListInsertBefore(&list, nullptr, &items[2]);
    QlObjListInsertAfter(&list, nullptr, &items[0]);  // head
    QlObjListInsertAfter(&list, &items[1], &items[3]);
    QlObjListInsertBefore(&list, &items[0], &items[4]);
    EXPECT_EQ(Values(&list), (std::vector<int>{4, 0, 1, 3, 2}));
    EXPECT_EQ(QlObjListSize(&list), 5u);
    // With the remove flag the next item comes out of the list.
    EXPECT_EQ(QlObjListGetNext(&list, &items[1], 1), &items[3]);
    QlObjListRemoveItem(&list, &items[4]);
    EXPECT_EQ(Values(&list), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(QlObjListGetNext(&list, &items[2], 0), nullptr);
    EXPECT_EQ(QlObjListSize(&list), 3u);
}

void* HeapAlloc(void*, std::size_t size)
{
    return std::malloc(size);
}

void HeapFree(void*, std::size_t, void* pointer)
{
    std::free(pointer);
}

int g_constructed = 0;
int g_destructed = 0;

int CountConstruct(void*, void*)
{
    ++g_constructed;
    return 0;
}

void CountDestruct(void*, void*)
{
    ++g_destructed;
}

const QlObjPoolCallbacks kCallbacks{&CountConstruct, &CountDestruct, nullptr, &HeapAlloc, &HeapFree, nullptr};

TEST(QlObjPool, GrowsByPagesAndGivesAFreePageBackWithAutoReduction)
{
    g_constructed = g_destructed = 0;
    QlObjPool pool{};
    ASSERT_TRUE(QlObjPoolConstruct(&pool, 40, 4, 4, 1, 1, 0, kCallbacks));
    EXPECT_EQ(QlObjListSize(&pool.pages), 1u);
    std::vector<void*> taken;
    for (int n = 0; n < 6; ++n) {
        taken.push_back(QlObjPoolGetItem(&pool));
        ASSERT_NE(taken.back(), nullptr);
    }
    EXPECT_EQ(QlObjListSize(&pool.pages), 2u);
    EXPECT_EQ(g_constructed, 8);
    // The second page empties when its two items come back and goes, as the first keeps the
    // minimum of four.
    for (int n = 5; n >= 0; --n) {
        EXPECT_EQ(QlObjPoolReleaseItem(&pool, taken[static_cast<std::size_t>(n)]), 1);
    }
    EXPECT_EQ(QlObjListSize(&pool.pages), 1u);
    EXPECT_EQ(g_destructed, 4);
    EXPECT_EQ(QlObjPoolDestruct(&pool), 1);
    EXPECT_EQ(g_destructed, 8);
}

TEST(QlObjPool, RefusesForeignItemsAndDestructionWhileItemsAreOut)
{
    QlObjPool a{};
    QlObjPool b{};
    ASSERT_TRUE(QlObjPoolConstruct(&a, 16, 2, 2, 1, 0, 0, kCallbacks));
    ASSERT_TRUE(QlObjPoolConstruct(&b, 16, 2, 2, 1, 0, 0, kCallbacks));
    void* item = QlObjPoolGetItem(&a);
    EXPECT_EQ(QlObjPoolReleaseItem(&b, item), 0);
    EXPECT_EQ(QlObjPoolDestruct(&a), 0);
    EXPECT_EQ(QlObjPoolReleaseItem(&a, item), 1);
    EXPECT_EQ(QlObjPoolDestruct(&a), 1);
    EXPECT_EQ(QlObjPoolDestruct(&b), 1);
}

TEST(QlObjPool, AThresholdKeepsSpareFreePages)
{
    QlObjPool pool{};
    // Minimum 0: every free page could go, but with a threshold of 50% a page goes only while
    // the free items exceed half the other pages' items plus one page.
    ASSERT_TRUE(QlObjPoolConstruct(&pool, 16, 2, 0, 1, 1, 50, kCallbacks));
    std::vector<void*> taken;
    for (int n = 0; n < 6; ++n) {
        taken.push_back(QlObjPoolGetItem(&pool));
    }
    ASSERT_EQ(QlObjListSize(&pool.pages), 3u);
    for (void* item : taken) {
        QlObjPoolReleaseItem(&pool, item);
    }
    EXPECT_EQ(QlObjListSize(&pool.pages), 2u);  // the third page went at 6 > 2 * 2 / 2 + 2
    EXPECT_EQ(QlObjPoolDestruct(&pool), 1);
}

int Smaller(void* a, void* b)
{
    return static_cast<Item*>(a)->value < static_cast<Item*>(b)->value ? 1 : 0;
}

void RecordIndex(void* item, std::size_t index)
{
    static_cast<Item*>(item)->heapIndex = index;
}

TEST(QlPQueue, HandsOutInOrderAndShrinksInDynamicMode)
{
    QlPQueue queue{};
    ASSERT_TRUE(QlPQueueConstruct(&queue, 16, 2, QL_PQUEUE_DYNAMIC, &Smaller, &RecordIndex, &HeapAlloc, &HeapFree,
                                  nullptr));
    std::vector<Item> items(8);
    const int values[8] = {5, 3, 8, 1, 7, 2, 6, 4};
    for (std::size_t n = 0; n < 8; ++n) {
        items[n].value = values[n];
        ASSERT_TRUE(QlPQueueInsert(&queue, &items[n]));
    }
    for (const Item& item : items) {
        EXPECT_EQ(queue.items[item.heapIndex], &item);
    }
    // Removing an item from the middle keeps the heap: the rest still come out in order.
    Item* seven = &items[4];
    EXPECT_EQ(QlPQueueRemove(&queue, seven->heapIndex), seven);
    std::vector<int> order;
    while (void* item = QlPQueueGet(&queue)) {
        order.push_back(static_cast<Item*>(item)->value);
        if (order.size() == 3) {
            EXPECT_EQ(queue.capacity, 8u);  // four left of sixteen: halved
        }
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
    EXPECT_EQ(queue.capacity, 2u);  // never below the minimum
    EXPECT_EQ(QlPQueueGet(&queue), nullptr);
    EXPECT_EQ(QlPQueueRemove(&queue, 0), nullptr);
    QlPQueueDestruct(&queue);
}

TEST(QlRandom, LinearCongruentialSteps)
{
    std::uint32_t state = 0;
    std::uint32_t value = 99;
    EXPECT_EQ(QlRandomGeneratorGetInRange(&state, 10, &value), 0);
    EXPECT_EQ(state, 12345u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(QlRandomGeneratorGetInRange(&state, 10, &value), 0);
    EXPECT_EQ(state, 12345u * 1103515245u + 12345u);
    EXPECT_EQ(value, static_cast<std::uint32_t>(10ull * state / 0xFFFFFFFFu));
    EXPECT_EQ(QlRandomGeneratorGetInRange(&state, 10, nullptr), -3);
}

TEST(QlByteOrder, SwapsToNetworkOrder)
{
    EXPECT_EQ(QlConvertHostToNetwork16(0x1234), 0x3412);
    EXPECT_EQ(QlConvertHostToNetwork32(0x12345678u), 0x78563412u);
}

}  // namespace
}  // namespace Quellin
