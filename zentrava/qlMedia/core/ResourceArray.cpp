/*
 * Keeps equal-size elements in one table and tracks each of them twice: the bitmap says whether an
 * index is in use, and the vacant elements themselves form the chain from which RA_Alloc takes the
 * next one. Both must change together, so RA_Alloc and the two release calls update them under the
 * array's mutex, which the caller of RA_DeAllocNoLock already holds. RA_ConstructFrom lays out
 * header, bitmap and elements in a caller's memory; RA_Construct allocates that memory first and
 * marks it as owned. RA_Destruct has to come last, as it takes down the mutex and may free the
 * header itself.
 */
#include "qlMedia/core/ResourceArray.h"

#include <cstring>

#include "qlMedia/core/QlMemory.h"

namespace Quellin {

namespace {

// Leaves room for a VacantElement in every element: its 12 bytes, rounded up to a multiple of 8.
constexpr std::uint32_t kMinElementSize = 16;

// A vacant element holds the next vacant element and its own index in its first 12 bytes.
struct VacantElement {
    // Null in the last vacant element of the chain.
    void* next;
    // Stored here so that RA_Alloc finds the bitmap bit without a division.
    std::uint32_t index;
};

// For example 17 gives 24 / 8 * 8 = 24, and 24 stays 24 because 31 / 8 is 3.
constexpr std::size_t RoundUp8(std::size_t value)
{
    return (value + 7) / 8 * 8;
}

// A request of 10 becomes 16 and one of 20 becomes 24, so every element starts on an 8-byte
// boundary when the first one does.
std::uint32_t ElementSizeOf(std::uint32_t requested)
{
    return static_cast<std::uint32_t>(RoundUp8(requested < kMinElementSize ? kMinElementSize : requested));
}

// Rounds twice, first bits to bytes and then bytes to 8, so that the elements placed behind the
// bitmap stay aligned. 100 elements need 13 bytes and get 16.
std::size_t BitmapBytes(std::uint32_t numElements)
{
    return RoundUp8((static_cast<std::size_t>(numElements) + 7) / 8);
}

// Gives a null handle an empty name instead of dereferencing it.
const char* NameOf(RA_Handle ra)
{
    return ra != nullptr ? ra->name : "";
}

void* ElementAt(RA_Handle ra, std::uint32_t index)
{
    // Widened before the multiplication, since index times elementSize can exceed 32 bits in a
    // large table.
    return ra->elements + static_cast<std::size_t>(index) * ra->elementSize;
}

void LockFor(RA_Handle ra, const char* caller)
{
    // Logged before the wait, so a caller that blocks on the mutex has already left its name in
    // the log.
    QL_LOG_SYNC(ra->logSourcePtr, " RA_LOCK- %s (raH=0x%p,mutex=0x%p)", caller, static_cast<void*>(ra),
                static_cast<void*>(&ra->mutex));
    QlMutexLock(&ra->mutex, nullptr);
}

void UnlockFor(RA_Handle ra, const char* caller)
{
    QlMutexUnlock(&ra->mutex, nullptr);
    QL_LOG_SYNC(ra->logSourcePtr, " RA_UNLOCK- %s (raH=0x%p,mutex=0x%p)", caller, static_cast<void*>(ra),
                static_cast<void*>(&ra->mutex));
}

// The index of an element address: -1 when it lies outside the elements or off an element's
// start (a pointer into the middle of an element is not one of its elements).
int IndexOf(RA_Handle ra, const void* element)
{
    const auto* address = static_cast<const unsigned char*>(element);
    // Tested first because the unsigned offset below would wrap for an address in front of the
    // elements.
    if (address < ra->elements) {
        return -1;
    }
    const std::size_t offset = static_cast<std::size_t>(address - ra->elements);
    if (offset % ra->elementSize != 0 || offset / ra->elementSize >= ra->numElements) {
        return -1;
    }
    return static_cast<int>(offset / ra->elementSize);
}

// Puts an element at the end of the vacant chain; the caller must hold the lock. All checks come
// before the first write, so a refused element leaves the chain, bitmap and count as they were.
// With elements of 24 bytes, a distance of 48 is index 2, while 50 is refused.
int DeAlloc(RA_Handle ra, void* element, const char* name)
{
    // The texts of RA_DeAlloc and RA_DeAllocNoLock differ only in the name.
    const auto* address = static_cast<const unsigned char*>(element);
    const std::ptrdiff_t distance = address - ra->elements;
    if (distance < 0 || static_cast<std::size_t>(distance) % ra->elementSize != 0) {
        QL_LOG_EXCEP(ra->logSourcePtr, "%s (%s): Can't locate element 0x%p", name, ra->name, element);
        return -1;
    }
    const std::size_t index = static_cast<std::size_t>(distance) / ra->elementSize;
    if (index >= ra->numElements) {
        QL_LOG_EXCEP(ra->logSourcePtr, "%s (%s): Out of range. Shouldn't be here. delElem=0x%p, Location=0x%p", name,
                     ra->name, element, static_cast<const void*>(address));
        return -1;
    }
    // Catches an element released twice. Linking it again would cut or loop the chain and let two
    // callers receive the same element.
    if (BITS_GetBit(ra->bitmap, static_cast<std::uint32_t>(index)) == 0) {
        QL_LOG_EXCEP(ra->logSourcePtr, "%s - (raH=0x%p(%s),delElem=0x%p)=%d, allready vacant shuoldnt be here", name,
                     static_cast<void*>(ra), ra->name, element, -1);
        return -1;
    }
    // From here the element's first bytes are chain data, so its former content is lost.
    auto* vacant = static_cast<VacantElement*>(element);
    vacant->next = nullptr;
    vacant->index = static_cast<std::uint32_t>(index);
    // lastVacant is null exactly when the chain is empty; then the element becomes both ends of
    // it.
    if (ra->lastVacant != nullptr) {
        static_cast<VacantElement*>(ra->lastVacant)->next = element;
    } else {
        ra->firstVacant = element;
    }
    ra->lastVacant = element;
    BITS_SetBit(ra->bitmap, static_cast<std::uint32_t>(index), 0);
    --ra->used;
    return 0;
}

}  // namespace

// Bit 10 is in byte 1 under the mask 0x80 >> 2 = 0x20. The caller keeps n inside the bitmap, as no
// length is known here.
int BITS_GetBit(const std::uint8_t* bits, std::uint32_t n)
{
    return (bits[n / 8] & (0x80u >> (n % 8))) != 0 ? 1 : 0;
}

void BITS_SetBit(std::uint8_t* bits, std::uint32_t n, int value)
{
    const auto mask = static_cast<std::uint8_t>(0x80u >> (n % 8));
    bits[n / 8] = static_cast<std::uint8_t>(value != 0 ? bits[n / 8] | mask : bits[n / 8] & ~mask);
}

std::size_t RA_MemorySize(std::uint32_t elementSize, std::uint32_t numElements)
{
    // The final 8 bytes pay for RA_ConstructFrom moving the base up to an 8-byte boundary, which
    // costs at most 7.
    return RoundUp8(sizeof(RA_Header)) + BitmapBytes(numElements) +
           static_cast<std::size_t>(numElements) * ElementSizeOf(elementSize) + 8;
}

// Allocates the block and lets RA_ConstructFrom build the table in it. Element sizes below 16 are
// refused here, whereas RA_ConstructFrom raises them to 16. Any failure returns null with the
// block freed.
RA_Handle RA_Construct(std::uint32_t elementSize, std::uint32_t numElements, void* userValue, QlLogMgr* logMgr,
                       const char* name)
{
    RA_Handle ra = nullptr;
    if (elementSize >= kMinElementSize && numElements > 0) {
        void* memory = nullptr;
        const std::size_t size = RA_MemorySize(elementSize, numElements);
        if (QlMemoryAlloc(nullptr, size, nullptr, &memory) == 0) {
            // The bytes of an element behind its chain data keep this 0x01 pattern, so a new
            // element does not arrive zeroed.
            std::memset(memory, 0x01, size);
            ra = RA_ConstructFrom(elementSize, numElements, memory, userValue, logMgr, name);
            if (ra == nullptr) {
                QlMemoryFree(memory, nullptr);
            } else {
                // Set only after RA_ConstructFrom, which clears the whole header.
                ra->ownBlock = 1;
                // The handle may lie a few bytes above the allocated address because of the
                // alignment, so the address to free is kept separately.
                ra->block = memory;
            }
        }
    }
    if (ra != nullptr) {
        QL_LOG_LEAVE(ra->logSourcePtr, "RA_Construct - (ElementSize=%u,NumOfElements=%u,pLogMgr=0x%p,name=%s)=0x%p",
                     elementSize, numElements, static_cast<void*>(logMgr), name != nullptr ? name : "",
                     static_cast<void*>(ra));
    }
    return ra;
}

// Builds the table in memory that must hold at least RA_MemorySize bytes for the same arguments
// and outlive the handle. The order inside is header, bitmap, elements, each starting at a
// multiple of 8. On failure the memory stays with the caller.
RA_Handle RA_ConstructFrom(std::uint32_t elementSize, std::uint32_t numElements, void* memory, void* userValue,
                           QlLogMgr* logMgr, const char* name)
{
    if (numElements == 0 || memory == nullptr) {
        return nullptr;
    }
    auto* base = reinterpret_cast<unsigned char*>(RoundUp8(reinterpret_cast<std::uintptr_t>(memory)));
    auto* ra = reinterpret_cast<RA_Header*>(base);
    // Also terminates the name, of which at most 31 characters are copied, and leaves the log
    // pointer and the ownership and mutex flags at zero.
    std::memset(ra, 0, sizeof *ra);
    ra->numElements = numElements;
    ra->elementSize = ElementSizeOf(elementSize);
    ra->bitmap = base + RoundUp8(sizeof(RA_Header));
    ra->elements = ra->bitmap + BitmapBytes(numElements);
    ra->userValue = userValue;
    if (name != nullptr) {
        std::strncpy(ra->name, name, sizeof ra->name - 1);
    }
    // A log source that cannot be built is not an error: logSourcePtr stays null and the table
    // works without it.
    if (logMgr != nullptr && QlLogSourceConstruct(logMgr, &ra->logSource, "RA", "ra") == 0) {
        ra->logSourcePtr = &ra->logSource;
    }
    QL_LOG_INFO(ra->logSourcePtr, "RA_ConstructFrom - (ElementSize=%u,NumOfElements=%u,pLogMgr=0x%p,name=%s)",
                elementSize, numElements, static_cast<void*>(logMgr), ra->name);
    // Possible before the mutex exists because RA_Clear does not lock.
    RA_Clear(ra);
    if (QlMutexConstruct(&ra->mutex, nullptr) != 0) {
        // The caller gets no handle to pass to RA_Destruct, so the log source has to be taken down
        // here.
        if (ra->logSourcePtr != nullptr) {
            QlLogSourceDestruct(ra->logSourcePtr);
        }
        return nullptr;
    }
    ra->mutexBuilt = 1;
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_ConstructFrom - (ElementSize=%u,NumOfElements=%u,pLogMgr=0x%p,name=%s)=0x%p",
                 elementSize, numElements, static_cast<void*>(logMgr), ra->name, static_cast<void*>(ra));
    return ra;
}

// Makes every element vacant and chains them in index order, overwriting the start of each, used
// or not. Pointers handed out earlier become invalid. It takes no lock, so a caller sharing the
// array must hold RA_Lock.
int RA_Clear(RA_Handle ra)
{
    if (ra == nullptr) {
        return -1;
    }
    QL_LOG_INFO(ra->logSourcePtr, "RA_Clear - (raH=0x%p(%s))", static_cast<void*>(ra), ra->name);
    for (std::uint32_t index = 0; index < ra->numElements; ++index) {
        auto* vacant = static_cast<VacantElement*>(ElementAt(ra, index));
        vacant->next = index + 1 < ra->numElements ? ElementAt(ra, index + 1) : nullptr;
        vacant->index = index;
    }
    ra->firstVacant = ElementAt(ra, 0);
    // Cannot wrap, since RA_ConstructFrom refuses a table of 0 elements.
    ra->lastVacant = ElementAt(ra, ra->numElements - 1);
    ra->used = 0;
    ra->maxUsed = 0;
    std::memset(ra->bitmap, 0, BitmapBytes(ra->numElements));
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_Clear - (raH=0x%p(%s))", static_cast<void*>(ra), ra->name);
    return 0;
}

// Nobody may hold the lock or use the array any more when this is called. Memory given to
// RA_ConstructFrom is left to its owner.
void RA_Destruct(RA_Handle ra)
{
    if (ra == nullptr) {
        return;
    }
    QL_LOG_INFO(ra->logSourcePtr, "RA_Destruct - (raH=0x%p(%s))", static_cast<void*>(ra), ra->name);
    if (ra->mutexBuilt != 0) {
        QlMutexDestruct(&ra->mutex, nullptr);
        ra->mutexBuilt = 0;
    }
    if (ra->logSourcePtr != nullptr) {
        QlLogSourceDestruct(ra->logSourcePtr);
        ra->logSourcePtr = nullptr;
    }
    // Must be the last step, because the header read here lies inside that block.
    if (ra->ownBlock != 0) {
        QlMemoryFree(ra->block, nullptr);
    }
}

// Takes the head of the vacant chain in constant time. The element still carries its chain data in
// the first 12 bytes, so the caller has to initialise it.
int RA_Alloc(RA_Handle ra, void** element)
{
    if (ra == nullptr || element == nullptr) {
        return -3;
    }
    QL_LOG_ENTER(ra->logSourcePtr, "RA_Alloc - (raH=0x%p(%s),ElementPtr=0x%p)", static_cast<void*>(ra), ra->name,
                 static_cast<void*>(element));
    LockFor(ra, "RA_Alloc");
    if (ra->firstVacant == nullptr) {
        UnlockFor(ra, "RA_Alloc");
        QL_LOG_ERROR(ra->logSourcePtr, "RA_Alloc - (raH=0x%p(%s),ElementPtr=0x%p)=%d: No more elements are available",
                     static_cast<void*>(ra), ra->name, static_cast<void*>(element), -2);
        return -2;
    }
    auto* taken = static_cast<VacantElement*>(ra->firstVacant);
    const std::uint32_t index = taken->index;
    ra->firstVacant = taken->next;
    // Both ends must become null together. Otherwise the next release would link its element
    // behind one already in use, and firstVacant would stay null.
    if (ra->firstVacant == nullptr) {
        ra->lastVacant = nullptr;
    }
    BITS_SetBit(ra->bitmap, index, 1);
    if (++ra->used > ra->maxUsed) {
        ra->maxUsed = ra->used;
    }
    *element = taken;
    UnlockFor(ra, "RA_Alloc");
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_Alloc - (raH=0x%p(%s),*ElementPtr=0x%p)=%d", static_cast<void*>(ra), ra->name,
                 *element, 0);
    return 0;
}

int RA_DeAlloc(RA_Handle ra, void* element)
{
    if (ra == nullptr || element == nullptr) {
        return -1;
    }
    QL_LOG_ENTER(ra->logSourcePtr, "RA_DeAlloc - (raH=0x%p(%s),delElem=0x%p)", static_cast<void*>(ra), ra->name,
                 element);
    LockFor(ra, "RA_DeAlloc");
    const int result = DeAlloc(ra, element, "RA_DeAlloc");
    UnlockFor(ra, "RA_DeAlloc");
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_DeAlloc - (raH=0x%p(%s),delElem=0x%p)=%d", static_cast<void*>(ra), ra->name,
                 element, result);
    return result;
}

// The mutex must stay held across the call, for instance to release several elements as one step.
int RA_DeAllocNoLock(RA_Handle ra, void* element)
{
    if (ra == nullptr || element == nullptr) {
        return -1;
    }
    QL_LOG_ENTER(ra->logSourcePtr, "RA_DeAllocNoLock - (raH=0x%p(%s),delElem=0x%p)", static_cast<void*>(ra),
                 ra->name, element);
    const int result = DeAlloc(ra, element, "RA_DeAllocNoLock");
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_DeAllocNoLock - (raH=0x%p(%s),delElem=0x%p)=%d", static_cast<void*>(ra),
                 ra->name, element, result);
    return result;
}

int RA_GetByPointer(RA_Handle ra, const void* element)
{
    if (ra == nullptr) {
        return -12;
    }
    LockFor(ra, "RA_GetByPointer");
    int index = IndexOf(ra, element);
    // The index test comes first and keeps the bitmap from being read at -1. A null element also
    // ends here, as it lies below the elements.
    if (index < 0 || BITS_GetBit(ra->bitmap, static_cast<std::uint32_t>(index)) == 0) {
        QL_LOG_EXCEP(ra->logSourcePtr, "RA_GetByPointer - (raH=0x%p(%s),ptr=0x%p): Element is vacant. Shouldn't be here",
                     static_cast<void*>(ra), ra->name, element);
        index = -1;
    }
    UnlockFor(ra, "RA_GetByPointer");
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_GetByPointer - (raH=0x%p(%s),ptr=0x%p)=%d", static_cast<void*>(ra), ra->name,
                 element, index);
    return index;
}

// Needs no lock, because the element address and size do not change after construction. The
// division drops the remainder, so with elements of 24 bytes an offset of 50 gives 2, the element
// containing it. The range is not checked.
int RA_GetAnyByPointer(RA_Handle ra, const void* element)
{
    if (ra == nullptr) {
        return -12;
    }
    const auto* address = static_cast<const unsigned char*>(element);
    const int index = static_cast<int>((address - ra->elements) / static_cast<std::ptrdiff_t>(ra->elementSize));
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_GetAnyByPointer - (raH=0x%p(%s),ptr=0x%p)=%d", static_cast<void*>(ra),
                 ra->name, element, index);
    return index;
}

// The answer holds only until the lock is released, unless the caller keeps RA_Lock around the
// call and what follows from it.
int RA_ElementIsVacant(RA_Handle ra, int index)
{
    if (ra == nullptr) {
        return 1;
    }
    QL_LOG_ENTER(ra->logSourcePtr, "RA_ElementIsVacant - (raH=0x%p(%s),Location=%d)", static_cast<void*>(ra),
                 ra->name, index);
    LockFor(ra, "RA_ElementIsVacant");
    const int vacant =
        index < 0 || static_cast<std::uint32_t>(index) >= ra->numElements ||
                BITS_GetBit(ra->bitmap, static_cast<std::uint32_t>(index)) == 0
            ? 1
            : 0;
    UnlockFor(ra, "RA_ElementIsVacant");
    QL_LOG_LEAVE(ra->logSourcePtr, "RA_ElementIsVacant - (raH=0x%p(%s),Location=%d)=%d", static_cast<void*>(ra),
                 ra->name, index, vacant);
    return vacant;
}

// To visit all used elements, start at 0 and pass the last index plus 1 each time. Holding RA_Lock
// around the whole walk keeps others from changing the table between calls. When nothing is found,
// the two out values are not written.
int RA_GetFirstUsedElement(RA_Handle ra, int start, void** element, int* index)
{
    if (ra == nullptr || element == nullptr || index == nullptr) {
        return -1;
    }
    LockFor(ra, "RA_GetFirstUsedElement");
    for (std::uint32_t candidate = start < 0 ? 0 : static_cast<std::uint32_t>(start); candidate < ra->numElements;
         ++candidate) {
        if (BITS_GetBit(ra->bitmap, candidate) != 0) {
            *element = ElementAt(ra, candidate);
            *index = static_cast<int>(candidate);
            UnlockFor(ra, "RA_GetFirstUsedElement");
            QL_LOG_LEAVE(ra->logSourcePtr, "RA_GetFirstUsedElement - (raH=0x%p(%s),*ElemLoc=%d)=0",
                         static_cast<void*>(ra), ra->name, *index);
            return 0;
        }
    }
    UnlockFor(ra, "RA_GetFirstUsedElement");
    QL_LOG_ERROR(ra->logSourcePtr, "RA_GetFirstUsedElement - (raH=0x%p(%s))=%d", static_cast<void*>(ra), ra->name, -1);
    return -1;
}

const char* RA_GetName(RA_Handle ra)
{
    return NameOf(ra);
}

// Lets a caller join several calls into one step; the functions that lock for themselves still
// work inside, as the mutex is recursive.
void RA_Lock(RA_Handle ra, const char* caller)
{
    if (ra != nullptr) {
        LockFor(ra, caller);
    }
}

void RA_Unlock(RA_Handle ra, const char* caller)
{
    if (ra != nullptr) {
        UnlockFor(ra, caller);
    }
}

}  // namespace Quellin
