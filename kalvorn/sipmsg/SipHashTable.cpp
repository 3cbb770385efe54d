#include "sipmsg/SipHashTable.h"

#include <cstring>
#include <new>

#include "sipmsg/SipAllocator.h"

namespace com::norvane::sip {
namespace {

std::uint32_t BucketCount(std::uint32_t capacity)
{
    if (capacity < 65) {
        return 16;
    }
    if (capacity <= 256) {
        return 32;
    }
    if (capacity <= 1024) {
        return 64;
    }
    if (capacity <= 4096) {
        return 128;
    }
    return 256;
}

std::size_t AlignUp(std::size_t value)
{
    return (value + alignof(SipHashTable::Entry) - 1) / alignof(SipHashTable::Entry) * alignof(SipHashTable::Entry);
}

}  // namespace

SipHashTable* SipHashTable::Create(std::uint32_t capacity)
{
    if (capacity < 2 || capacity > 65536) {
        return nullptr;
    }
    const std::uint32_t buckets = BucketCount(capacity);
    const std::size_t bucketsAt = AlignUp(sizeof(SipHashTable));
    const std::size_t entriesAt = AlignUp(bucketsAt + buckets * sizeof(std::uint16_t));
    const std::size_t size = entriesAt + capacity * sizeof(Entry);
    auto* block = static_cast<char*>(SipAllocate(size));
    if (!block) {
        return nullptr;
    }
    std::memset(block, 0, size);
    auto* table = new (block) SipHashTable();
    table->mMask = buckets - 1;
    table->mCapacity = capacity;
    table->mBuckets = reinterpret_cast<std::uint16_t*>(block + bucketsAt);
    table->mEntries = reinterpret_cast<Entry*>(block + entriesAt);
    for (std::uint32_t i = 1; i < capacity; ++i) {
        table->mEntries[i].mNext = static_cast<std::uint16_t>(i + 1 < capacity ? i + 1 : 0);
    }
    table->mFreeHead = 1;
    return table;
}

void SipHashTable::Destroy(SipHashTable* table)
{
    SipRelease(table);
}

void SipHashTable::Fill(const SipHashRecord* records, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        Insert(records[i].mName, records[i].mValue);
        if (records[i].mCompactName) {
            Insert(records[i].mCompactName, records[i].mValue);
        }
    }
}

bool SipHashTable::Insert(const char* text, std::uint32_t value)
{
    if (!text || !*text || mCount >= mCapacity || mFreeHead == 0) {
        return false;
    }
    const std::uint16_t index = mFreeHead;
    Entry& entry = mEntries[index];
    mFreeHead = entry.mNext;
    ++mCount;
    const HashKey key = MakeHashKey(text);
    entry = Entry{key.mHash, text, value, 0};

    std::uint16_t& head = mBuckets[key.mHash & mMask];
    std::uint16_t previous = 0;
    std::uint16_t current = head;
    while (current != 0 && mEntries[current].mHash < key.mHash) {
        previous = current;
        current = mEntries[current].mNext;
    }
    if (current != 0 && mEntries[current].mHash == key.mHash && std::strcmp(mEntries[current].mText, text) == 0) {
        entry.mNext = mFreeHead;
        mFreeHead = index;
        --mCount;
        return false;
    }
    entry.mNext = current;
    if (previous != 0) {
        mEntries[previous].mNext = index;
    } else {
        head = index;
    }
    return true;
}

std::uint32_t SipHashTable::Lookup(const HashKey& key) const
{
    if (!key.mText) {
        return 0;
    }
    std::uint16_t current = mBuckets[key.mHash & mMask];
    while (current != 0 && mEntries[current].mHash < key.mHash) {
        current = mEntries[current].mNext;
    }
    if (current != 0 && mEntries[current].mHash == key.mHash && std::strcmp(mEntries[current].mText, key.mText) == 0) {
        return mEntries[current].mValue;
    }
    return 0;
}

}  // namespace com::norvane::sip
