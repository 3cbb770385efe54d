// Base of objects that may be let go of from inside their own callbacks: the
// owner calls Destroy, and the object is deleted later on the event-loop thread,
// after the work running now has returned.
#pragma once

#include <memory>

#include "base/SyncLock.h"

namespace vantorkit {

class ICoreFacilities;

class CDeferredDestructor {
public:
    // Any thread. The first call queues the deletion; later calls only warn.
    // The owner must not use the object afterwards, and nothing else deletes it.
    virtual void Destroy();

protected:
    explicit CDeferredDestructor(std::shared_ptr<ICoreFacilities> coreFacilities);
    virtual ~CDeferredDestructor();
    CDeferredDestructor(const CDeferredDestructor&) = delete;
    CDeferredDestructor& operator=(const CDeferredDestructor&) = delete;

    // On the event-loop thread, once the posted deletion has run (or where it is
    // dropped, when the loop has stopped).
    virtual void DeleteThis();

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;

private:
    bool m_bDestroyRequested = false;
    CSyncLock m_Lock;
};

}  // namespace vantorkit
