#include "sipmsg/RStoreVector.h"

#include <cstring>

#include "sipmsg/RStore.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {

void* RStoreVector::Item(int index) const
{
    if (index < 0 || index >= mCount) {
        return nullptr;
    }
    return mCapacity == 1 ? mItems : static_cast<void**>(mItems)[index];
}

void* RStoreVector::NewItem(RStoreBase* store, std::int32_t size)
{
    if (!store) {
        return nullptr;
    }
    void* item = store->Allocate(size < 1 ? 24u : static_cast<std::uint32_t>(size), true, true);
    if (!item) {
        SipLibraryLogText(0, "Out of memory for RStoreVector", "Allocation failed");
        return nullptr;
    }
    return Add(store, item);
}

namespace {

// The capacity class of an array capacity; past the last class when it is none.
int ArrayClassOf(int capacity)
{
    for (int arrayClass = 0; arrayClass < RStoreBase::kArrayClasses; ++arrayClass) {
        if (RStoreBase::ArrayCapacity(arrayClass) == capacity) {
            return arrayClass;
        }
    }
    return RStoreBase::kArrayClasses;
}

}  // namespace

void* RStoreVector::Add(RStoreBase* store, void* item)
{
    if (!item) {
        return nullptr;
    }
    if (mCount == 0) {
        mItems = item;
        mCount = 1;
        mCapacity = 1;
        return item;
    }
    if (mCount < mCapacity && mCapacity != 1) {
        static_cast<void**>(mItems)[mCount++] = item;
        return item;
    }
    // Arrays grow geometrically through the store's capacity classes; the outgrown
    // one goes back to the store.
    if (!store) {
        return nullptr;
    }
    const int from = mCapacity == 1 ? -1 : ArrayClassOf(mCapacity);
    const int to = from + 1;
    auto** array = store->TakeArray(to);
    if (!array) {
        return nullptr;
    }
    if (mCapacity == 1) {
        array[0] = mItems;
    } else {
        std::memcpy(array, mItems, static_cast<std::size_t>(mCount) * sizeof(void*));
        store->GiveBackArray(static_cast<void**>(mItems), from);
    }
    array[mCount++] = item;
    mItems = array;
    mCapacity = static_cast<std::int16_t>(RStoreBase::ArrayCapacity(to));
    return item;
}

bool RStoreVector::RemoveAt(int index)
{
    if (index < 0) {
        mItems = nullptr;
        mCount = 0;
        return true;
    }
    if (index >= mCount) {
        return false;
    }
    if (mCapacity == 1) {
        mItems = nullptr;
        mCount = 0;
        return true;
    }
    auto** array = static_cast<void**>(mItems);
    std::memmove(array + index, array + index + 1, static_cast<std::size_t>(mCount - index - 1) * sizeof(void*));
    array[--mCount] = nullptr;
    return true;
}

bool RStoreVector::CopyTo(RStoreBase* store)
{
    if (!store) {
        SipLibraryLogText(0, "RStoreVector::CopyTo", "aStore is NULL");
        return false;
    }
    if (mCount == 0) {
        return true;
    }
    // Items are not copied into another store; the vector is left empty
    // rather than holding null items.
    const char* text = mCount == 1 ? "Failed to copy 1 item" : "Failed to copy items";
    mItems = nullptr;
    mCount = 0;
    mCapacity = 0;
    SipLibraryLogText(0, "RStoreVector::CopyTo", text);
    return false;
}

}  // namespace com::norvane::sip
