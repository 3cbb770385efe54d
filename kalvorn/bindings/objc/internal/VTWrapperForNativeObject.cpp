/*
 * The lookup runs as one callback on the native object's associated entry, which owns a heap cell
 * holding the weak reference. The cell is made once and reused for later wrappers.
 */
#include "bindings/objc/internal/VTWrapperForNativeObject.h"

namespace vantorkit::objc {

namespace {
// The key: the address of a static whose value is its own address.
const void* const kWrapperKey = &kWrapperKey;

using WrapperCell = std::weak_ptr<platform::foundation::NSObject>;
}  // namespace

std::shared_ptr<platform::foundation::NSObject> VTWrapperForNativeObject(
    CAssociatedObjectContainer* native, const std::function<std::shared_ptr<platform::foundation::NSObject>()>& create)
{
    if (native == nullptr) {
        return nullptr;
    }
    using Result = std::shared_ptr<platform::foundation::NSObject>;
    return native->GetOrCreateAssociatedObject<Result>(kWrapperKey, [&create](CAssociatedObject& entry) -> Result {
        auto* cell = static_cast<WrapperCell*>(entry.GetObject());
        if (cell == nullptr) {
            cell = new WrapperCell();
            entry.Set(cell, [](void* object) { delete static_cast<WrapperCell*>(object); });
        }
        if (Result wrapper = cell->lock()) {
            return wrapper;
        }
        // An empty or failing creation leaves the cell empty, so the next lookup tries again. The
        // cell is only weak: the returned pointer must be kept by the caller.
        Result wrapper = create ? create() : nullptr;
        *cell = wrapper;
        return wrapper;
    });
}

}  // namespace vantorkit::objc
