// The reference count behind every object of the library, and the base that implements the
// AddRef and Release of an object's qlVideo interfaces on that one count.
#pragma once

#include <cstdint>

#include "qlMedia/common/qlAtomic.h"

namespace Quellin {

// Starts with one reference, owned by the creator. The Release that takes the count to 0 calls
// Destroy, which deletes the object; a pooled object overrides Destroy to go back to its pool.
class CReferenceCountedObject {
public:
    CReferenceCountedObject() = default;
    virtual ~CReferenceCountedObject() = default;
    CReferenceCountedObject(const CReferenceCountedObject&) = delete;
    CReferenceCountedObject& operator=(const CReferenceCountedObject&) = delete;

    // Both return the new count.
    virtual std::int32_t AddRef();
    virtual std::int32_t Release();
    virtual void Destroy();

protected:
    AtomicCounter refCount{1};
};

// An object implementing the given qlVideo interfaces: their AddRef and Release, whichever
// base they are called through, act on the one count.
template <class... Interfaces>
class TReferenceCounted : public Interfaces..., public CReferenceCountedObject {
public:
    std::int32_t AddRef() override { return CReferenceCountedObject::AddRef(); }
    std::int32_t Release() override { return CReferenceCountedObject::Release(); }
};

}  // namespace Quellin
