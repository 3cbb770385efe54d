// shared_from_this for classes that several bases of one object want to offer:
// the one weak self-reference lives in a virtual base.
#pragma once

#include <memory>

namespace vantorkit {

class CVirtualEnableSharedFromThisBase : public std::enable_shared_from_this<CVirtualEnableSharedFromThisBase> {
public:
    virtual ~CVirtualEnableSharedFromThisBase() = default;
};

template <class T>
class CVirtualEnableSharedFromThis : public virtual CVirtualEnableSharedFromThisBase {
public:
    std::shared_ptr<T> shared_from_this()
    {
        return std::dynamic_pointer_cast<T>(CVirtualEnableSharedFromThisBase::shared_from_this());
    }
    // Empty while no shared pointer owns the object (in its constructor and destructor).
    std::weak_ptr<T> weak_from_this()
    {
        return std::dynamic_pointer_cast<T>(CVirtualEnableSharedFromThisBase::weak_from_this().lock());
    }
};

}  // namespace vantorkit
