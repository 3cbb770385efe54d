#include "api/AssociatedObjectContainer.h"

namespace vantorkit {

CAssociatedObject::~CAssociatedObject()
{
    if (m_pObject != nullptr && m_Release) {
        m_Release(m_pObject);
    }
}

void CAssociatedObject::Set(void* object, ReleaseFunction release)
{
    if (object != m_pObject && m_pObject != nullptr && m_Release) {
        m_Release(m_pObject);
    }
    m_pObject = object;
    m_Release = std::move(release);
}

}  // namespace vantorkit
