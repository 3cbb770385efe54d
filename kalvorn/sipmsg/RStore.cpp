#include "sipmsg/RStore.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "sipmsg/SipAllocator.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

std::size_t ObjectSpan(std::size_t objectSize)
{
    return (objectSize + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment;
}

}  // namespace

RStoreBase::RStoreBase(std::uint32_t arenaSize, std::uint8_t vectorIncrement)
{
    mMaxLength = arenaSize;
    mVectorIncrement = vectorIncrement;
}

RStoreBase::~RStoreBase()
{
    FreeStore();
}

void RStoreBase::FreeStore()
{
    Free();
    std::fill(std::begin(mFreeArrays), std::end(mFreeArrays), nullptr);
}

std::int32_t RStoreBase::ArrayCapacity(int arrayClass)
{
    // 4, 8, ... 16384, then the most a list counts.
    return arrayClass < kArrayClasses - 1 ? std::int32_t{4} << arrayClass : std::numeric_limits<std::int16_t>::max();
}

void** RStoreBase::TakeArray(int arrayClass)
{
    if (arrayClass < 0 || arrayClass >= kArrayClasses) {
        return nullptr;
    }
    const auto bytes = static_cast<std::uint32_t>(ArrayCapacity(arrayClass) * sizeof(void*));
    void** array = mFreeArrays[arrayClass];
    if (!array) {
        return static_cast<void**>(Allocate(bytes, true, true));
    }
    mFreeArrays[arrayClass] = static_cast<void**>(array[0]);
    std::memset(array, 0, bytes);
    return array;
}

void RStoreBase::GiveBackArray(void** array, int arrayClass)
{
    if (!array || arrayClass < 0 || arrayClass >= kArrayClasses) {
        return;
    }
    array[0] = mFreeArrays[arrayClass];
    mFreeArrays[arrayClass] = array;
}

const char* RStoreBase::StoreString(TextRef text)
{
    if (text.IsNull()) {
        return nullptr;
    }
    const Builder* last = Last();
    if (last->mBuffer && text.data >= last->mBuffer && text.data + text.length <= last->mBuffer + last->mLength) {
        return text.data;
    }
    return CopyString(text.data, text.length);
}

bool RStoreBase::Contains(const char* data, std::uint32_t length) const
{
    for (const Builder* block = this; block; block = block->mNext) {
        if (block->mBuffer && data >= block->mBuffer && length <= block->mLength &&
            data <= block->mBuffer + (block->mLength - length)) {
            return true;
        }
    }
    return false;
}

bool RefCount::Dec()
{
    if (mRefCount == 0) {
        SipLibraryLogText(0, "RefCount::Dec", "Already Zero");
        return false;
    }
    return --mRefCount == 0;
}

void* RStore::Create(std::size_t objectSize, std::uint32_t arenaSize, std::uint32_t slotCount)
{
    const std::size_t head = ObjectSpan(objectSize) + static_cast<std::size_t>(slotCount) * sizeof(RStoreVector);
    if (objectSize > std::numeric_limits<std::uint32_t>::max() || head > std::numeric_limits<std::size_t>::max() - arenaSize) {
        return nullptr;
    }
    void* block = SipAllocate(head + arenaSize);
    if (block) {
        std::memset(block, 0, head);
    }
    return block;
}

RStore* RStore::New(std::uint32_t arenaSize, std::uint32_t slotCount, std::uint8_t vectorIncrement)
{
    void* block = Create(sizeof(RStore), arenaSize, slotCount);
    return block ? new (block) RStore(sizeof(RStore), slotCount, arenaSize, vectorIncrement) : nullptr;
}

RStore::RStore(std::size_t objectSize, std::uint32_t slotCount, std::uint32_t arenaSize, std::uint8_t vectorIncrement)
    : RStoreBase(arenaSize, vectorIncrement)
{
    mRefCount = 1;
    char* block = reinterpret_cast<char*>(this);
    mSlots = reinterpret_cast<RStoreVector*>(block + ObjectSpan(objectSize));
    mSlotCount = slotCount;
    mBuffer = reinterpret_cast<char*>(mSlots + slotCount);
    mFixed = 1;
    mOwnsBuffer = 0;
}

void RStore::Release()
{
    FreeStore();
    if (!Dec()) {
        return;
    }
    // The block starts at the most derived object.
    void* block = dynamic_cast<void*>(static_cast<RStoreBase*>(this));
    static_cast<RStoreBase*>(this)->~RStoreBase();
    SipRelease(block);
}

void* RStore::NewInSlot(std::uint32_t index, std::int32_t itemSize)
{
    if (index >= mSlotCount) {
        return nullptr;
    }
    if (mUsedSlots < static_cast<std::int32_t>(index) + 1) {
        mUsedSlots = static_cast<std::int32_t>(index) + 1;
    }
    return mSlots[index].NewItem(this, itemSize);
}

bool RStore::RemoveFromSlot(std::uint32_t index, int itemIndex)
{
    return index < mSlotCount && mSlots[index].RemoveAt(itemIndex);
}

}  // namespace com::norvane::sip
