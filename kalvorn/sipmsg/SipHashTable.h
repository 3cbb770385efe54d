// SipHashTable: a chained hash table from texts to values for large
// vocabularies (the header names). One block from the allocation hooks holds
// the fields, the buckets and the entries. Texts are not copied: the table
// refers to the caller's constant texts. Chains are ordered by ascending hash;
// entry 0 is never used, so a table of capacity n holds n - 1 texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sipmsg/HashKey.h"

namespace com::norvane::sip {

struct SipHashRecord {
    const char* mName;
    const char* mCompactName;  // may be null
    std::uint32_t mValue;
};

class SipHashTable {
public:
    struct Entry {
        std::uint32_t mHash;
        const char* mText;
        std::uint32_t mValue;
        std::uint16_t mNext;  // next entry of the chain (or of the free list), 0 at the end
    };

    // Null when the allocation fails or the capacity is outside 2..65536.
    static SipHashTable* Create(std::uint32_t capacity);
    static void Destroy(SipHashTable* table);

    // Each record's name and compact name, both with the record's value.
    void Fill(const SipHashRecord* records, std::size_t count);
    // False for a null or empty text, a full table or a text already present.
    bool Insert(const char* text, std::uint32_t value);
    // The value of the key's entry, or 0.
    std::uint32_t Lookup(const HashKey& key) const;

    std::uint32_t mMask = 0;
    std::uint32_t mCapacity = 0;
    std::uint32_t mCount = 0;
    Entry* mEntries = nullptr;
    std::uint16_t mFreeHead = 0;
    std::uint16_t* mBuckets = nullptr;

private:
    SipHashTable() = default;
};

}  // namespace com::norvane::sip
