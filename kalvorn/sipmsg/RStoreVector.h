// RStoreVector: the compact list of every list inside a store (header slots,
// a body's headers, a multipart body's parts). Removed items stay in the arena.
#pragma once

#include <cstdint>

namespace com::norvane::sip {

class RStoreBase;

struct RStoreVector {
    // Count 0: no item. Capacity 1: mItems is the single item itself.
    // Otherwise mItems is an array of mCapacity item pointers in the store.
    void* mItems = nullptr;
    std::int16_t mCount = 0;
    std::int16_t mCapacity = 0;

    int Count() const { return mCount; }
    void* Item(int index) const;
    template <class T>
    T* ItemAs(int index) const
    {
        return static_cast<T*>(Item(index));
    }

    // `size` zeroed, aligned bytes (24 when size < 1) from the store, added as the last item.
    void* NewItem(RStoreBase* store, std::int32_t size);
    // Appends a non-null item; null when the item is null or the array cannot grow.
    void* Add(RStoreBase* store, void* item);
    // A negative index clears the vector; false only for an index at or above the count.
    bool RemoveAt(int index);
    // Re-homes this vector in another store. Only an empty vector copies: items are not copied.
    bool CopyTo(RStoreBase* store);
};

}  // namespace com::norvane::sip
