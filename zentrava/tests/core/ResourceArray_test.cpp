/*
 * Tests a pool that hands out fixed-size elements of one array, along with helpers that read and
 * write single bits in a byte array. Vacant elements form a queue: an allocation takes from the
 * front and a free appends at the back, and the tests watch that order through IndexOfAlloc, which
 * turns an allocation into its index. Several refused calls are checked not only by return code
 * but also by the state they leave behind or by the exact log text. The last test runs six threads
 * on one array and then counts its elements.
 */
#include "qlMedia/core/ResourceArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "qlMedia/core/QlCore.h"

namespace Quellin {
namespace {

// The text of %p depends on the C library, so the expected strings use the same conversion as a
// way to stay comparable with the log. They put 0x in front themselves, although glibc's %p
// already prints one.
std::string Pointer(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// The element stays allocated, so n calls use up n elements. Any failure of RA_Alloc becomes -1,
// which does not tell exhaustion from a bad handle.
int IndexOfAlloc(RA_Handle ra)
{
    void* element = nullptr;
    if (RA_Alloc(ra, &element) != 0) {
        return -1;
    }
    return RA_GetAnyByPointer(ra, element);
}

TEST(BITS, BitZeroIsTheMostSignificantBitOfByteZero)
{
    std::uint8_t bits[2] = {0, 0};
    // Bit 9 lies in byte 9 / 8 = 1, at offset 9 % 8 = 1 from the top, so its mask is 0x80 >> 1 =
    // 0x40.
    BITS_SetBit(bits, 9, 1);
    EXPECT_EQ(bits[1], 0x40);
    BITS_SetBit(bits, 0, 1);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(BITS_GetBit(bits, 9), 1);
    EXPECT_EQ(BITS_GetBit(bits, 8), 0);
    BITS_SetBit(bits, 9, 0);
    EXPECT_EQ(bits[1], 0x00);
}

TEST(RA, RefusesSmallElementsAndRoundsSizesUp)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    EXPECT_EQ(RA_Construct(12, 10, nullptr, nullptr, "small"), nullptr);
    EXPECT_EQ(RA_Construct(16, 0, nullptr, nullptr, "none"), nullptr);
    RA_Handle ra = RA_Construct(17, 3, nullptr, nullptr, "rounded");
    ASSERT_NE(ra, nullptr);
    // 17 is rounded up to the next multiple of 8, which is 24. The 12 above is refused, not
    // rounded up to the 16 that other tests use.
    EXPECT_EQ(ra->elementSize, 24u);
    EXPECT_STREQ(RA_GetName(ra), "rounded");
    EXPECT_STREQ(RA_GetName(nullptr), "");
    RA_Destruct(ra);
}

TEST(RA, HandsOutInIndexOrderUntilExhausted)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    RA_Handle ra = RA_Construct(16, 10, nullptr, nullptr, "ten");
    ASSERT_NE(ra, nullptr);
    for (int expected = 0; expected < 10; ++expected) {
        EXPECT_EQ(IndexOfAlloc(ra), expected);
    }
    void* element = nullptr;
    // -2 means the array is full, -3 a null handle or a null output pointer. None of these calls
    // changes the counts checked below.
    EXPECT_EQ(RA_Alloc(ra, &element), -2);
    EXPECT_EQ(RA_Alloc(nullptr, &element), -3);
    EXPECT_EQ(RA_Alloc(ra, nullptr), -3);
    EXPECT_EQ(ra->used, 10u);
    EXPECT_EQ(ra->maxUsed, 10u);
    RA_Destruct(ra);
}

TEST(RA, FreedElementsAreReusedLeastRecentlyFreedFirst)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    RA_Handle ra = RA_Construct(16, 10, nullptr, nullptr, "reuse");
    std::vector<void*> elements(10);
    for (void*& element : elements) {
        ASSERT_EQ(RA_Alloc(ra, &element), 0);
    }
    EXPECT_EQ(RA_DeAlloc(ra, elements[3]), 0);
    EXPECT_EQ(RA_DeAlloc(ra, elements[5]), 0);
    // Only 3 and 5 are vacant now, so getting 3 first shows a queue; a stack would give 5.
    EXPECT_EQ(IndexOfAlloc(ra), 3);
    EXPECT_EQ(IndexOfAlloc(ra), 5);
    // The number in use went 10, 8, 10, and the high-water mark does not fall with the frees.
    EXPECT_EQ(ra->maxUsed, 10u);
    RA_Destruct(ra);
}

TEST(RA, StaleAndForeignElementsAreRefusedAndChangeNothing)
{
    test::LogCapture log;
    RA_Handle ra = RA_Construct(16, 4, nullptr, log.manager(), "stale");
    RA_Handle other = RA_Construct(16, 4, nullptr, nullptr, "other");
    void* element = nullptr;
    void* foreign = nullptr;
    ASSERT_EQ(RA_Alloc(ra, &element), 0);
    ASSERT_EQ(RA_Alloc(other, &foreign), 0);
    EXPECT_EQ(RA_DeAlloc(ra, element), 0);
    // Emptied so that the message found below can come only from the second free of the same
    // element.
    log.clear();
    EXPECT_EQ(RA_DeAlloc(ra, element), -1);
    EXPECT_EQ(ra->used, 0u);
    const std::string handle = Pointer(ra);
    // The spelling is part of the logged text and is matched as it stands, so changing it here
    // alone breaks the test.
    EXPECT_TRUE(log.Contains("RA EXCEP RA_DeAlloc - (raH=0x" + handle + "(stale),delElem=0x" + Pointer(element) +
                             ")=-1, allready vacant shuoldnt be here"));
    EXPECT_EQ(RA_DeAlloc(ra, foreign), -1);
    EXPECT_EQ(RA_DeAlloc(ra, static_cast<unsigned char*>(element) + 8), -1);  // inside an element
    EXPECT_EQ(RA_DeAllocNoLock(ra, element), -1);
    EXPECT_TRUE(log.Contains("RA EXCEP RA_DeAllocNoLock - (raH=0x" + handle + "(stale),delElem=0x" +
                             Pointer(element) + ")=-1, allready vacant shuoldnt be here"));
    EXPECT_EQ(RA_DeAlloc(nullptr, element), -1);
    // The chain is intact: four elements can still be had, in order 1, 2, 3, then the freed 0.
    EXPECT_EQ(IndexOfAlloc(ra), 1);
    EXPECT_EQ(IndexOfAlloc(ra), 2);
    EXPECT_EQ(IndexOfAlloc(ra), 3);
    EXPECT_EQ(IndexOfAlloc(ra), 0);
    // A fifth success would mean that one of the refused frees had put an element on the chain a
    // second time.
    EXPECT_EQ(IndexOfAlloc(ra), -1);
    RA_Destruct(other);
    RA_Destruct(ra);
}

TEST(RA, LookupsByPointerAndIndex)
{
    test::LogCapture log;
    RA_Handle ra = RA_Construct(32, 8, nullptr, log.manager(), "lookup");
    void* elements[3] = {};
    for (void*& element : elements) {
        ASSERT_EQ(RA_Alloc(ra, &element), 0);
    }
    RA_DeAlloc(ra, elements[0]);
    RA_DeAlloc(ra, elements[1]);
    // Now 0 and 1 are vacant and 2 is in use. RA_GetByPointer accepts only elements in use, while
    // RA_GetAnyByPointer gives the index of a vacant one too. Both answer a null array with -12,
    // distinct from the -1 of a failed lookup.
    EXPECT_EQ(RA_GetByPointer(ra, elements[2]), 2);
    EXPECT_EQ(RA_GetByPointer(ra, elements[1]), -1);
    EXPECT_EQ(RA_GetAnyByPointer(ra, elements[1]), 1);
    EXPECT_EQ(RA_GetByPointer(nullptr, elements[1]), -12);
    EXPECT_EQ(RA_GetAnyByPointer(nullptr, elements[1]), -12);
    EXPECT_EQ(RA_ElementIsVacant(ra, 1), 1);
    EXPECT_EQ(RA_ElementIsVacant(ra, 2), 0);
    EXPECT_EQ(RA_ElementIsVacant(nullptr, 2), 1);
    void* found = nullptr;
    int index = -1;
    // The search begins at the given index: from 0 it passes the vacant 0 and 1 and stops at 2;
    // from 3 it finds nothing, returns -1 and logs an error.
    EXPECT_EQ(RA_GetFirstUsedElement(ra, 0, &found, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(found, elements[2]);
    EXPECT_EQ(RA_GetFirstUsedElement(ra, 3, &found, &index), -1);
    EXPECT_TRUE(log.Contains("RA ERROR RA_GetFirstUsedElement - (raH=0x" + Pointer(ra) + "(lookup))=-1"));
    EXPECT_TRUE(log.Contains("RA SYNC  RA_LOCK- RA_GetFirstUsedElement (raH=0x" + Pointer(ra) + ",mutex=0x" +
                             Pointer(&ra->mutex) + ")"));
    EXPECT_EQ(RA_Clear(ra), 0);
    EXPECT_EQ(ra->used, 0u);
    // Before the clear the queue was 3 to 7, then 0 and 1. Getting 0 shows that RA_Clear puts the
    // queue back in index order instead of just appending element 2.
    EXPECT_EQ(IndexOfAlloc(ra), 0);
    EXPECT_EQ(RA_Clear(nullptr), -1);
    RA_Destruct(ra);
}

TEST(RA, ExhaustionIsLoggedWithItsText)
{
    test::LogCapture log;
    RA_Handle ra = RA_Construct(16, 1, nullptr, log.manager(), "one");
    void* element = nullptr;
    ASSERT_EQ(RA_Alloc(ra, &element), 0);
    void* more = nullptr;
    EXPECT_EQ(RA_Alloc(ra, &more), -2);
    // The log names the address of the caller's pointer variable, not of an element, hence &more.
    EXPECT_TRUE(log.Contains("RA ERROR RA_Alloc - (raH=0x" + Pointer(ra) + "(one),ElementPtr=0x" + Pointer(&more) +
                             ")=-2: No more elements are available"));
    RA_Destruct(ra);
}

// Threads take and give back elements of one array at once; every element is held by one
// thread at a time and the counts come out even.
TEST(RA, ConcurrentAllocAndDeAlloc)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    constexpr std::uint32_t kElements = 64;
    RA_Handle ra = RA_Construct(16, kElements, nullptr, nullptr, "stress");
    std::atomic<int> failures{0};
    // 0 marks an element nobody holds, which is why the thread ids start at 1.
    std::vector<std::atomic<int>> owners(kElements);
    auto worker = [&](int id) {
        std::vector<void*> held;
        for (int round = 0; round < 2000; ++round) {
            void* element = nullptr;
            // Six threads holding up to 12 elements each could want 72 of the 64, so an allocation
            // can fail. The thread then gives one back, or does nothing in this round if it holds
            // none.
            if (held.size() < 12 && RA_Alloc(ra, &element) == 0) {
                const int index = RA_GetAnyByPointer(ra, element);
                int expected = 0;
                if (!owners[static_cast<std::size_t>(index)].compare_exchange_strong(expected, id)) {
                    ++failures;
                }
                held.push_back(element);
            } else if (!held.empty()) {
                void* back = held.back();
                held.pop_back();
                // The owner is cleared before the element is freed. In the other order another
                // thread could get the element while it still bears this id, and its exchange
                // would count a false failure.
                owners[static_cast<std::size_t>(RA_GetAnyByPointer(ra, back))] = 0;
                if (RA_DeAlloc(ra, back) != 0) {
                    ++failures;
                }
            }
        }
        for (void* element : held) {
            owners[static_cast<std::size_t>(RA_GetAnyByPointer(ra, element))] = 0;
            RA_DeAlloc(ra, element);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 1; id <= 6; ++id) {
        threads.emplace_back(worker, id);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ra->used, 0u);
    std::set<int> indexes;
    for (std::uint32_t n = 0; n < kElements; ++n) {
        // Drains the array after the run: an index handed out twice would leave the set smaller
        // than 64.
        indexes.insert(IndexOfAlloc(ra));
    }
    EXPECT_EQ(indexes.size(), kElements);
    RA_Destruct(ra);
}

}  // namespace
}  // namespace Quellin
