// Message stores: one heap block holding an object, a table of header slots
// and a fixed arena, released as one block.
//
//   [object (RStore or a class derived from it)][slot table][arena]
//
// The arena is the store's Builder: fixed, so an allocation that does not fit
// returns null. Objects carved from it are never destroyed one by one and own
// no heap memory: they keep TextRefs and arrays carved from the same store.
// Constructors of classes derived from RStore must initialise all their own
// fields; RStore::Create zeroes only what the language lets it keep (the slot table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sipmsg/Builder.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/SipBase.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class RStoreBase : public Builder {
public:
    RStoreBase(std::uint32_t arenaSize, std::uint8_t vectorIncrement);
    virtual ~RStoreBase();  // FreeStore

    // Builder::Free, and forgets the arrays given back (they may lie in freed blocks).
    void FreeStore();

    // The text itself when it already lies in the used part of the last block,
    // otherwise a NUL-terminated copy of its `length` bytes; null for null or when full.
    const char* StoreString(TextRef text);
    // Whether the bytes lie inside the used part of one block of the chain.
    bool Contains(const char* data, std::uint32_t length) const;

    // Item arrays of the store's lists, by capacity class: a list that outgrows its
    // array gives it back here for the next list of that class, so a list that grows
    // to N items leaves O(N) bytes behind in the arena, not O(N^2).
    static constexpr int kArrayClasses = 14;
    static std::int32_t ArrayCapacity(int arrayClass);
    void** TakeArray(int arrayClass);
    void GiveBackArray(void** array, int arrayClass);

private:
    void** mFreeArrays[kArrayClasses] = {};
};

// A scratch store with N inline bytes that continues in heap blocks.
template <std::uint32_t N>
class TStore : public RStoreBase {
public:
    TStore() : RStoreBase(N, 0) { mBuffer = mInline; }

private:
    alignas(kArenaAlignment) char mInline[N];
};

class RefCount {
public:
    // Drops one reference; true when it was the last. At zero it logs and stays.
    bool Dec();

    std::uint64_t mRefCount = 0;
};

class RStore : public RStoreBase, public VBase, public RefCount {
public:
    // The block for an object of `objectSize` bytes, `slotCount` slots and the
    // arena; object and slot table zeroed. Null when it cannot be allocated.
    static void* Create(std::size_t objectSize, std::uint32_t arenaSize, std::uint32_t slotCount);
    // Create and construct a plain store.
    static RStore* New(std::uint32_t arenaSize, std::uint32_t slotCount, std::uint8_t vectorIncrement);

    // Constructs the store in a block from Create; objectSize is the size of the
    // most derived class, so the store finds its slot table and arena.
    RStore(std::size_t objectSize, std::uint32_t slotCount, std::uint32_t arenaSize, std::uint8_t vectorIncrement);

    // Frees the arena's continuation blocks and drops a reference; the last one
    // releases the whole block.
    void Release();

    RStoreVector* Slot(std::uint32_t index) { return index < mSlotCount ? &mSlots[index] : nullptr; }
    void* NewInSlot(std::uint32_t index, std::int32_t itemSize);
    bool RemoveFromSlot(std::uint32_t index, int itemIndex);

    std::uint32_t mSlotCount = 0;
    std::int32_t mUsedSlots = 0;
    RStoreVector* mSlots = nullptr;
};

// Releases a store (for owners such as std::unique_ptr).
struct RStoreRelease {
    void operator()(RStore* store) const
    {
        if (store) {
            store->Release();
        }
    }
};

}  // namespace com::norvane::sip
