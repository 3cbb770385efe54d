#include "qlMedia/common/CReferenceCountedObject.h"

namespace Quellin {

std::int32_t CReferenceCountedObject::AddRef()
{
    return refCount.Increment();
}

std::int32_t CReferenceCountedObject::Release()
{
    const std::int32_t count = refCount.Decrement();
    if (count == 0) {
        Destroy();
    }
    return count;
}

void CReferenceCountedObject::Destroy()
{
    delete this;
}

}  // namespace Quellin
