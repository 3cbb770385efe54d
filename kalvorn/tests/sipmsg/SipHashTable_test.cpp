#include "sipmsg/SipHashTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace com::norvane::sip {
namespace {

struct TableDelete {
    void operator()(SipHashTable* table) const { SipHashTable::Destroy(table); }
};
using TablePtr = std::unique_ptr<SipHashTable, TableDelete>;

TEST(SipHashTable, BucketsFollowTheCapacity)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{2, 15}, {64, 15}, {65, 31}, {106, 31}, {256, 31},
                                                             {257, 63}, {1024, 63}, {4096, 127}, {4097, 255}};
    for (const auto& [capacity, mask] : cases) {
        TablePtr table(SipHashTable::Create(capacity));
        ASSERT_NE(table, nullptr) << capacity;
        EXPECT_EQ(table->mMask, mask) << capacity;
    }
    EXPECT_EQ(SipHashTable::Create(1), nullptr);
    EXPECT_EQ(SipHashTable::Create(65537), nullptr);
}

TEST(SipHashTable, CapacityOf106HoldsTexts105)
{
    TablePtr table(SipHashTable::Create(106));
    std::vector<std::string> names;
    names.reserve(106);
    for (int i = 0; i < 106; ++i) {
        names.push_back("header-" + std::to_string(i));
    }
    for (int i = 0; i < 105; ++i) {
        EXPECT_TRUE(table->Insert(names[i].c_str(), static_cast<std::uint32_t>(i + 1)));
    }
    EXPECT_FALSE(table->Insert(names[105].c_str(), 106));
    EXPECT_EQ(table->mCount, 105u);
    for (int i = 0; i < 105; ++i) {
        EXPECT_EQ(table->Lookup(MakeHashKey(names[i].c_str())), static_cast<std::uint32_t>(i + 1)) << names[i];
    }
    EXPECT_EQ(table->Lookup(MakeHashKey(names[105].c_str())), 0u);
}

TEST(SipHashTable, RefusesDuplicatesAndEmptyTexts)
{
    TablePtr table(SipHashTable::Create(16));
    EXPECT_TRUE(table->Insert("via", 6));
    EXPECT_FALSE(table->Insert("via", 7));
    EXPECT_FALSE(table->Insert("", 1));
    EXPECT_FALSE(table->Insert(nullptr, 1));
    EXPECT_EQ(table->mCount, 1u);
    EXPECT_EQ(table->Lookup(MakeHashKey("via")), 6u);
    // The refused entry went back to the free list: the table still takes 14 more.
    for (int i = 0; i < 14; ++i) {
        static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"};
        EXPECT_TRUE(table->Insert(names[i], 1));
    }
    EXPECT_FALSE(table->Insert("o", 1));
}

TEST(SipHashTable, FillEntersNamesAndCompactNames)
{
    const SipHashRecord records[] = {{"from", "f", 1}, {"cseq", nullptr, 4}, {"content-length", "l", 17}};
    TablePtr table(SipHashTable::Create(106));
    table->Fill(records, 3);
    EXPECT_EQ(table->mCount, 5u);
    EXPECT_EQ(table->Lookup(MakeHashKey("f")), 1u);
    EXPECT_EQ(table->Lookup(MakeHashKey("l")), 17u);
    EXPECT_EQ(table->Lookup(MakeHashKey("cseq")), 4u);
    EXPECT_EQ(table->Lookup(MakeHashKey("From")), 0u);  // keys are lower-case texts
    EXPECT_EQ(table->Lookup(HashKey{}), 0u);
}

TEST(SipHashTable, ChainsStaySortedByHash)
{
    TablePtr table(SipHashTable::Create(64));  // 16 buckets: many texts share a chain
    std::vector<std::string> names;
    names.reserve(63);  // the table refers to the texts, which must not move
    for (int i = 0; i < 63; ++i) {
        names.push_back("n" + std::to_string(i * 7919));
        ASSERT_TRUE(table->Insert(names.back().c_str(), static_cast<std::uint32_t>(i + 1)));
    }
    for (std::uint32_t bucket = 0; bucket <= table->mMask; ++bucket) {
        std::uint32_t previous = 0;
        for (std::uint16_t entry = table->mBuckets[bucket]; entry != 0; entry = table->mEntries[entry].mNext) {
            EXPECT_LE(previous, table->mEntries[entry].mHash);
            EXPECT_EQ(table->mEntries[entry].mHash & table->mMask, bucket);
            previous = table->mEntries[entry].mHash;
        }
    }
    for (int i = 0; i < 63; ++i) {
        EXPECT_EQ(table->Lookup(MakeHashKey(names[i].c_str())), static_cast<std::uint32_t>(i + 1));
    }
}

}  // namespace
}  // namespace com::norvane::sip
