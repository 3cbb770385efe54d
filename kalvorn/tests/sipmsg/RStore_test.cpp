#include "sipmsg/RStore.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "sipmsg/RStoreVector.h"

namespace com::norvane::sip {
namespace {

using test::AllocationCounter;
using test::NewStore;
using test::SipLogCapture;

TEST(RStore, IsOneBlockReleasedInOneStep)
{
    AllocationCounter counter;
    RStore* store = RStore::New(1024, 88, 4);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->mRefCount, 1u);
    EXPECT_EQ(store->mSlotCount, 88u);
    EXPECT_EQ(reinterpret_cast<char*>(store->mSlots + 88), store->mBuffer);
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(store->NewInSlot(static_cast<std::uint32_t>(i % 4), 40), nullptr);
    }
    ASSERT_NE(store->CopyString("text", 4), nullptr);
    EXPECT_EQ(counter.allocations(), 1);
    store->Release();
    EXPECT_EQ(counter.releases(), 1);
}

TEST(RStore, GrowableArenaContinuationsAreReleasedWithTheStore)
{
    AllocationCounter counter;
    RStore* store = RStore::New(64, 1, 0);
    ASSERT_NE(store, nullptr);
    store->mFixed = 0;  // as a raw body does
    ASSERT_NE(store->Allocate(1000, false, true), nullptr);
    EXPECT_EQ(counter.allocations(), 2);
    store->Release();
    EXPECT_EQ(counter.releases(), 2);
}

TEST(RStore, ExhaustedArenaReturnsNull)
{
    auto store = NewStore(64, 1);
    EXPECT_NE(store->Allocate(40, false, true), nullptr);
    EXPECT_EQ(store->Allocate(40, false, true), nullptr);
    EXPECT_EQ(store->CopyString("0123456789012345678901234567890", 31), nullptr);
    EXPECT_EQ(store->mNext, nullptr);
}

TEST(RStore, StoreStringKeepsTextsAlreadyInTheArena)
{
    auto store = NewStore();
    const char* stored = store->CopyString("alice", 5);
    EXPECT_EQ(store->StoreString(TextRef(stored, 5)), stored);
    EXPECT_EQ(store->StoreString(TextRef(stored + 1, 3)), stored + 1);
    const std::string outside = "bob";
    const char* copy = store->StoreString(TextRef(outside.data(), 3));
    EXPECT_NE(copy, outside.data());
    EXPECT_STREQ(copy, "bob");
    EXPECT_EQ(store->StoreString(TextRef()), nullptr);
}

TEST(RStore, SlotsTrackTheHighestUsedIndex)
{
    auto store = NewStore(1024, 8);
    EXPECT_EQ(store->mUsedSlots, 0);
    EXPECT_NE(store->NewInSlot(3, 16), nullptr);
    EXPECT_EQ(store->mUsedSlots, 4);
    EXPECT_NE(store->NewInSlot(1, 16), nullptr);
    EXPECT_EQ(store->mUsedSlots, 4);
    EXPECT_EQ(store->NewInSlot(8, 16), nullptr);
    EXPECT_FALSE(store->RemoveFromSlot(8, 0));
    EXPECT_TRUE(store->RemoveFromSlot(3, 0));
    EXPECT_EQ(store->Slot(3)->Count(), 0);
}

TEST(RefCount, DecAtZeroLogsAndReleasesNothing)
{
    SipLogCapture log;
    RefCount count;
    EXPECT_FALSE(count.Dec());
    EXPECT_TRUE(log.Has("Already Zero"));
    count.mRefCount = 2;
    EXPECT_FALSE(count.Dec());
    EXPECT_TRUE(count.Dec());
}

// Items are the numbers 1..n; the vector holds pointers to them.
std::vector<int> ItemsOf(const RStoreVector& vector)
{
    std::vector<int> values;
    for (int i = 0; i < vector.Count(); ++i) {
        values.push_back(*vector.ItemAs<int>(i));
    }
    return values;
}

struct RemoveCase {
    const char* name;
    int items;
    int index;
    bool result;
    std::vector<int> left;
};

void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class RStoreVectorRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RStoreVectorRemove, LeavesTheOthersInOrder)
{
    const RemoveCase& c = GetParam();
    auto store = NewStore();
    RStoreVector vector;
    int values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < c.items; ++i) {
        ASSERT_EQ(vector.Add(store.get(), &values[i]), &values[i]);
    }
    EXPECT_EQ(vector.RemoveAt(c.index), c.result);
    EXPECT_EQ(ItemsOf(vector), c.left);
    EXPECT_EQ(vector.Item(vector.Count()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Removals, RStoreVectorRemove,
                         ::testing::Values(RemoveCase{"FirstOfThree", 3, 0, true, {2, 3}},
                                           RemoveCase{"MiddleOfFive", 5, 2, true, {1, 2, 4, 5}},
                                           RemoveCase{"LastOfThree", 3, 2, true, {1, 2}},
                                           RemoveCase{"SingleInline", 1, 0, true, {}},
                                           RemoveCase{"PastTheEnd", 3, 3, false, {1, 2, 3}},
                                           RemoveCase{"NegativeClears", 4, -1, true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RStoreVector, OneItemIsInlineAndTheSecondMakesAnArray)
{
    int a = 1;
    int b = 2;
    for (int increment : {0, 4}) {
        auto store = test::StorePtr(RStore::New(1024, 1, static_cast<std::uint8_t>(increment)));
        RStoreVector vector;
        vector.Add(store.get(), &a);
        EXPECT_EQ(vector.mItems, &a);
        EXPECT_EQ(vector.mCapacity, 1);
        vector.Add(store.get(), &b);
        EXPECT_EQ(vector.mCapacity, 4);
        EXPECT_EQ(ItemsOf(vector), (std::vector<int>{1, 2}));
    }
}

// Arrays double, and an outgrown array serves the next list of its size: a list of N
// items costs the arena O(N) bytes.
TEST(RStoreVector, ArraysDoubleAndOutgrownOnesAreReused)
{
    auto store = test::StorePtr(RStore::New(1 << 20, 1, 4));
    std::vector<int> values(5000);
    RStoreVector grown;
    std::vector<std::int16_t> capacities;
    for (int& value : values) {
        value = static_cast<int>(&value - values.data());
        ASSERT_NE(grown.Add(store.get(), &value), nullptr);
        if (capacities.empty() || capacities.back() != grown.mCapacity) {
            capacities.push_back(grown.mCapacity);
        }
    }
    EXPECT_EQ(capacities, (std::vector<std::int16_t>{1, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192}));
    for (int i = 0; i < grown.Count(); ++i) {
        ASSERT_EQ(*grown.ItemAs<int>(i), i);
    }
    // Items, arrays of every size up to 8192 pointers once, nothing more.
    EXPECT_LT(BuilderLength(*store), 2u * 8192u * sizeof(void*));

    // A second list takes the arrays the first one outgrew.
    RStoreVector second;
    const std::uint32_t before = BuilderLength(*store);
    for (int i = 0; i < 2048; ++i) {
        second.Add(store.get(), &values[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(BuilderLength(*store), before);
    EXPECT_EQ(*second.ItemAs<int>(2047), 2047);
}

TEST(RStoreVector, ExhaustedStoreRefusesNewItems)
{
    SipLogCapture log;
    auto store = NewStore(128, 1);
    RStoreVector vector;
    EXPECT_NE(vector.NewItem(store.get(), 0), nullptr);  // 24 bytes
    EXPECT_NE(vector.NewItem(store.get(), 0), nullptr);  // 24 more and an array of 4 pointers
    EXPECT_EQ(vector.NewItem(store.get(), 64), nullptr);
    EXPECT_TRUE(log.Has("Allocation failed"));
    EXPECT_EQ(vector.Count(), 2);
    EXPECT_EQ(vector.Add(store.get(), nullptr), nullptr);
}

TEST(RStoreVector, CopyToAnotherStoreCopiesOnlyEmptyLists)
{
    SipLogCapture log;
    auto store = NewStore();
    auto other = NewStore();
    int values[3] = {1, 2, 3};
    RStoreVector empty;
    EXPECT_TRUE(empty.CopyTo(other.get()));
    EXPECT_FALSE(empty.CopyTo(nullptr));
    EXPECT_TRUE(log.Has("aStore is NULL"));
    for (int count : {1, 3}) {
        RStoreVector vector;
        for (int i = 0; i < count; ++i) {
            vector.Add(store.get(), &values[i]);
        }
        EXPECT_FALSE(vector.CopyTo(other.get()));
        EXPECT_EQ(vector.Count(), 0);  // never left holding null items
    }
    EXPECT_TRUE(log.Has("Failed to copy 1 item"));
    EXPECT_TRUE(log.Has("Failed to copy items"));
}

}  // namespace
}  // namespace com::norvane::sip
