// One host wrapper per native object: the native object keeps a weak reference to
// its wrapper under one process-wide key, so a lookup answers the wrapper while it
// lives and makes a new one after it has gone. The native object never keeps its
// wrapper alive.
#pragma once

#include <functional>
#include <memory>

#include "api/AssociatedObjectContainer.h"
#include "platform/foundation/NSObject.h"

namespace vantorkit::objc {

// Null for a null native object. The creation runs under the container's lock.
std::shared_ptr<platform::foundation::NSObject> VTWrapperForNativeObject(
    CAssociatedObjectContainer* native, const std::function<std::shared_ptr<platform::foundation::NSObject>()>& create);

template <class Wrapper>
std::shared_ptr<Wrapper> VTWrapperForNativeObject(CAssociatedObjectContainer* native,
                                                  const std::function<std::shared_ptr<Wrapper>()>& create)
{
    return std::dynamic_pointer_cast<Wrapper>(VTWrapperForNativeObject(
        native, std::function<std::shared_ptr<platform::foundation::NSObject>()>([&create] { return create(); })));
}

}  // namespace vantorkit::objc
