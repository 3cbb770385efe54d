#include "base/DeferredDestructor.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"

namespace vantorkit {

CDeferredDestructor::CDeferredDestructor(std::shared_ptr<ICoreFacilities> coreFacilities)
    : m_pCoreFacilities(std::move(coreFacilities))
{
}

CDeferredDestructor::~CDeferredDestructor() = default;

void CDeferredDestructor::Destroy()
{
    {
        CAutoSyncLock lock(m_Lock);
        if (m_bDestroyRequested) {
            VT_LOG_ERROR << "Warning: Attempting double destroy of object " << static_cast<const void*>(this)
                         << ", ignoring";
            return;
        }
        m_bDestroyRequested = true;
    }
    // The deletion goes with the posted call: after it has run on the loop thread,
    // or where the call is dropped when the loop no longer runs. The object may be
    // gone as soon as the call is posted.
    std::shared_ptr<ICoreFacilities> coreFacilities = m_pCoreFacilities;
    std::shared_ptr<CDeferredDestructor> deletion(this, [](CDeferredDestructor* object) { object->DeleteThis(); });
    coreFacilities->PostEventLoopMethod([deletion = std::move(deletion)] {});
}

void CDeferredDestructor::DeleteThis() { delete this; }

}  // namespace vantorkit
