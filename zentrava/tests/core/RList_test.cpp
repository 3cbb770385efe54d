/*
 * Tests linked lists whose elements come from fixed pools, and the block pool that can supply the
 * elements instead. In the first form several lists share one stock of elements and one of list
 * headers, and destructing a list returns what it used. In the second, storage is a chain of
 * blocks that grows by appending pieces, and a list cuts its elements from such a chain. Callers
 * hold pointers to records inside the pool and use them to step on or to remove.
 */
#include "qlMedia/core/RList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LogCapture.h"
#include "qlMedia/core/QlCore.h"

namespace Quellin {
namespace {

std::vector<int> Values(RLIST_PoolHandle pool, RLIST_Handle list)
{
    std::vector<int> values;
    void* record = nullptr;
    // record starts as null, so a head call that writes nothing ends the walk at once.
    // RLIST_GetNext takes the current record and overwrites the same variable, giving null after
    // the last one.
    RLIST_GetHead(pool, list, &record);
    while (record != nullptr) {
        values.push_back(*static_cast<int*>(record));
        RLIST_GetNext(pool, list, record, &record);
    }
    return values;
}

class RListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QlCBaseInit(), 0);
        m_pool = RLIST_PoolListConstruct(4, 2, sizeof(int), nullptr, "lists");
        ASSERT_NE(m_pool, nullptr);
    }
    void TearDown() override { RLIST_PoolListDestruct(m_pool); }

    // Returns the address of the record inside the pool, which later calls take as the position in
    // the list, or null when the insert was refused.
    int* Append(RLIST_Handle list, int value)
    {
        void* record = nullptr;
        if (RLIST_InsertTail(m_pool, list, &record) != 0) {
            return nullptr;
        }
        *static_cast<int*>(record) = value;
        return static_cast<int*>(record);
    }

    RLIST_PoolHandle m_pool = nullptr;
};

TEST_F(RListTest, CountsAndWalksAfterRemovingTheMiddle)
{
    RLIST_Handle list = RLIST_ListConstruct(m_pool);
    ASSERT_NE(list, nullptr);
    int* first = Append(list, 1);
    int* middle = Append(list, 2);
    Append(list, 3);
    std::uint32_t count = 0;
    EXPECT_EQ(RLIST_GetNumOfElements(m_pool, list, &count), 0);
    EXPECT_EQ(count, 3u);
    RLIST_Remove(m_pool, list, middle);
    void* next = nullptr;
    RLIST_GetNext(m_pool, list, first, &next);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*static_cast<int*>(next), 3);
    EXPECT_EQ(Values(m_pool, list), (std::vector<int>{1, 3}));
    EXPECT_EQ(m_pool->elements->used, 2u);
    // A missing output pointer is an error, -3, but a null list counts as an empty one.
    EXPECT_EQ(RLIST_GetNumOfElements(m_pool, list, nullptr), -3);
    EXPECT_EQ(RLIST_GetNumOfElements(m_pool, nullptr, &count), 0);
    EXPECT_EQ(count, 0u);
    RLIST_ListDestruct(m_pool, list);
    EXPECT_EQ(m_pool->elements->used, 0u);
    EXPECT_EQ(m_pool->lists->used, 0u);
}

TEST_F(RListTest, ARemovalWaitsWhileTheReferenceCounterIsSet)
{
    RLIST_Handle list = RLIST_ListConstruct(m_pool);
    int* held = Append(list, 7);
    // RLIST_ElementOf gets from the record to the element that holds it. While refCounter is 1, a
    // removal just sets removalPending and the record stays in the walk. Clearing the counter
    // removes nothing by itself, so RLIST_Remove has to be called again.
    RLIST_ElementOf(held)->refCounter = 1;
    RLIST_Remove(m_pool, list, held);
    EXPECT_EQ(RLIST_ElementOf(held)->removalPending, 1);
    EXPECT_EQ(Values(m_pool, list), std::vector<int>{7});
    RLIST_ElementOf(held)->refCounter = 0;
    RLIST_Remove(m_pool, list, held);
    EXPECT_TRUE(Values(m_pool, list).empty());
    RLIST_ListDestruct(m_pool, list);
}

TEST_F(RListTest, ListsShareThePoolsElementsAndHeaders)
{
    test::LogCapture log;
    RLIST_Handle a = RLIST_ListConstruct(m_pool);
    RLIST_Handle b = RLIST_ListConstruct(m_pool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RLIST_ListConstruct(m_pool), nullptr);  // two lists only
    for (int n = 0; n < 3; ++n) {
        ASSERT_NE(Append(a, n), nullptr);
    }
    // Three in a and one in b use up the pool's four elements, so the next insert into b answers
    // -2. Destructing a gives three back and b can grow again.
    ASSERT_NE(Append(b, 10), nullptr);
    void* record = nullptr;
    EXPECT_EQ(RLIST_InsertTail(m_pool, b, &record), -2);
    EXPECT_EQ(Values(m_pool, a), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Values(m_pool, b), std::vector<int>{10});
    RLIST_ListDestruct(m_pool, a);
    ASSERT_NE(Append(b, 11), nullptr);
    EXPECT_EQ(Values(m_pool, b), (std::vector<int>{10, 11}));
    RLIST_ListDestruct(m_pool, b);

    // A null list leaves the output untouched and says so.
    RLIST_PoolHandle traced = RLIST_PoolListConstruct(1, 1, 8, log.manager(), "traced");
    void* untouched = &log;
    RLIST_GetHead(traced, nullptr, &untouched);
    EXPECT_EQ(untouched, &log);
    char text[128];
    std::snprintf(text, sizeof text,
                  "RLIST ERROR RLIST_GetHead - illegal parameter (hPoolList=0x%p,hList=0x%p,NextElemPtr=0x%p)",
                  static_cast<void*>(traced), static_cast<void*>(nullptr), static_cast<void*>(&untouched));
    EXPECT_TRUE(log.Contains(text));
    RLIST_PoolListDestruct(traced);
}

// A block pool of two arrays of blocks with B = 64.
class RPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QlCBaseInit(), 0);
        // Two arrays of three blocks make six. In the first block of a chain the data starts at
        // byte 40 and takes 64; in the later ones it starts at byte 32 and takes 72, so both end
        // at byte 104.
        m_arrays[0] = RA_Construct(kB + kRPoolBlockOverhead, 3, nullptr, nullptr, "blocks0");
        m_arrays[1] = RA_Construct(kB + kRPoolBlockOverhead, 3, nullptr, nullptr, "blocks1");
        m_pool = RPOOL_Pool{m_arrays, 2, 1, kB, nullptr};
        RPOOL_Block* last = nullptr;
        ASSERT_EQ(rpool_AllocBlocks(&m_pool, 1, 0, 0, &m_element, &last), 0);
        // The first block keeps a pointer to the last one of its chain; the fixture fills it in
        // before any append.
        m_element->last = last;
    }
    void TearDown() override
    {
        RA_Destruct(m_arrays[0]);
        RA_Destruct(m_arrays[1]);
    }

    std::uint32_t UsedBlocks() const { return m_arrays[0]->used + m_arrays[1]->used; }

    static constexpr std::uint32_t kB = 64;
    RA_Handle m_arrays[2] = {};
    RPOOL_Pool m_pool{};
    RPOOL_Block* m_element = nullptr;
};

TEST_F(RPoolTest, ConsecutiveAppendsStayWithinABlockAndAreAligned)
{
    std::uint32_t offset = 99;
    void* a = RPOOL_AlignAppend(&m_pool, m_element, 20, &offset);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(static_cast<unsigned char*>(a), reinterpret_cast<unsigned char*>(m_element) + 40);
    std::memset(a, 0xA1, 20);
    // 20 used: aligned to 24 before the next 24 bytes.
    void* b = RPOOL_AlignAppend(&m_pool, m_element, 24, &offset);
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(static_cast<unsigned char*>(b), static_cast<unsigned char*>(a) + 24);
    EXPECT_EQ(m_element->totalSize, 48u);
    EXPECT_EQ(UsedBlocks(), 1u);
    // 48 of 64 used: 24 more do not fit and go whole into a new block, after its 32-byte header.
    void* c = RPOOL_AlignAppend(&m_pool, m_element, 24, &offset);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(UsedBlocks(), 2u);
    // Offsets count positions in the element, not in memory: 24 + 24 gives 48, and the 16 bytes
    // left over in the first block are skipped without being counted.
    EXPECT_EQ(offset, 48u);
    EXPECT_EQ(static_cast<unsigned char*>(c), reinterpret_cast<unsigned char*>(m_element->next) + 32);
    EXPECT_EQ(m_element->last, m_element->next);
    std::memset(c, 0xC3, 24);
    EXPECT_EQ(static_cast<unsigned char*>(a)[19], 0xA1);
    // An aligned piece may not exceed B = 64, so 65 is refused with -3 although a later block has
    // 72 bytes for data.
    EXPECT_EQ(RPOOL_Append(&m_pool, m_element, kB + 1, 1, &offset), -3);
}

TEST_F(RPoolTest, ByteAppendsSpanBlocksUntilTheArraysRunOut)
{
    std::uint32_t offset = 0;
    // 64 in the marked first block, then 72 per block.
    EXPECT_EQ(RPOOL_Append(&m_pool, m_element, 64 + 72 + 10, 0, &offset), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(UsedBlocks(), 3u);
    EXPECT_EQ(m_element->totalSize, 146u);
    // Six blocks in all: 62 more fill the third, the fourth to sixth take 72 each; then there is
    // no block left.
    EXPECT_EQ(RPOOL_Append(&m_pool, m_element, 62 + 3 * 72, 0, &offset), 0);
    EXPECT_EQ(offset, 146u);
    EXPECT_EQ(UsedBlocks(), 6u);
    EXPECT_EQ(RPOOL_Append(&m_pool, m_element, 100, 0, &offset), -2);
    EXPECT_EQ(UsedBlocks(), 6u);  // nothing kept of the failed append
    EXPECT_EQ(m_element->totalSize, 424u);
    EXPECT_EQ(RPOOL_Append(nullptr, m_element, 1, 0, &offset), -1);
}

TEST_F(RPoolTest, AListOnABlockPoolCutsItsElementsFromTheBlocks)
{
    // This list carries its pool and its chain itself, so the calls get null for the pool; the
    // cast lets it pass through the ordinary list handle.
    RLIST_BlockList list{nullptr, nullptr, &m_pool, m_element, sizeof(int), kRListElementHeader, nullptr};
    auto* handle = reinterpret_cast<RLIST_Handle>(&list);
    for (int n = 0; n < 5; ++n) {
        void* record = nullptr;
        ASSERT_EQ(RLIST_InsertTail(nullptr, handle, &record), 0);
        *static_cast<int*>(record) = n;
    }
    std::uint32_t count = 0;
    RLIST_GetNumOfElements(nullptr, handle, &count);
    EXPECT_EQ(count, 5u);
    // Without a chain to append to, the insert answers -2, the same status as an exhausted pool.
    RLIST_BlockList empty{nullptr, nullptr, &m_pool, nullptr, sizeof(int), kRListElementHeader, nullptr};
    void* record = nullptr;
    EXPECT_EQ(RLIST_InsertTail(nullptr, reinterpret_cast<RLIST_Handle>(&empty), &record), -2);
}

}  // namespace
}  // namespace Quellin
