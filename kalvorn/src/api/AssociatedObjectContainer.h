// Objects of the host layer attached to a native object under a key, so that a
// native object has at most one host wrapper at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "base/Assert.h"
#include "base/SyncLock.h"

namespace vantorkit {

// One entry: an untyped object and the function that releases it.
class CAssociatedObject {
public:
    using ReleaseFunction = std::function<void(void*)>;

    CAssociatedObject() = default;
    ~CAssociatedObject();
    CAssociatedObject(const CAssociatedObject&) = delete;
    CAssociatedObject& operator=(const CAssociatedObject&) = delete;

    // The current object is released first unless it is the new one.
    void Set(void* object, ReleaseFunction release);
    void* GetObject() const { return m_pObject; }

private:
    void* m_pObject = nullptr;
    ReleaseFunction m_Release;
};

class CAssociatedObjectContainer {
public:
    template <class Result>
    using Accessor = std::function<Result(CAssociatedObject&)>;

    // Runs the accessor on the key's entry (created empty when missing) under the
    // container's lock and answers what it answers. A null accessor is fatal.
    template <class Result>
    Result GetOrCreateAssociatedObject(const void* key, const Accessor<Result>& accessor)
    {
        VT_ASSERT(accessor);
        CAutoSyncLock lock(m_Lock);
        std::unique_ptr<CAssociatedObject>& entry = m_Entries[key];
        if (!entry) {
            entry = std::make_unique<CAssociatedObject>();
        }
        return accessor(*entry);
    }

protected:
    CAssociatedObjectContainer() = default;
    virtual ~CAssociatedObjectContainer() = default;

private:
    std::map<const void*, std::unique_ptr<CAssociatedObject>> m_Entries;
    CSyncLock m_Lock;
};

}  // namespace vantorkit
