/*
 * Keeps an identity's registration listeners as bare pointers in a set and calls them one after
 * another under the registry lock. A listener must therefore be removed before it is destroyed.
 */
#include "provider/interface/common/Identity.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"

namespace vantorkit {

CIdentity::CIdentity(std::shared_ptr<ICoreFacilities> coreFacilities) : m_pCoreFacilities(std::move(coreFacilities))
{
    const std::shared_ptr<ICoreFacilities>& pCoreFacilities = m_pCoreFacilities;
    VT_ASSERT_MSG(pCoreFacilities, "Core facilities pointer must not be null");
}

CIdentity::~CIdentity() = default;

void CIdentity::AddRegistrationListener(IIdentityRegistrationListener* listener)
{
    if (listener != nullptr) {
        CAutoSyncLock lock(m_RegistrationListenersLock);
        m_RegistrationListeners.insert(listener);
    }
}

void CIdentity::RemoveRegistrationListener(IIdentityRegistrationListener* listener)
{
    CAutoSyncLock lock(m_RegistrationListenersLock);
    m_RegistrationListeners.erase(listener);
}

void CIdentity::NotifyRegistrationListeners(const std::function<void(IIdentityRegistrationListener&)>& notify)
{
    CAutoSyncLock lock(m_RegistrationListenersLock);
    // The walk runs over a copy, since a listener may change the set from its callback; one added
    // meanwhile is first called at the next event.
    const std::set<IIdentityRegistrationListener*> snapshot = m_RegistrationListeners;
    for (IIdentityRegistrationListener* listener : snapshot) {
        // An earlier listener may have removed this one, whose pointer must then not be used.
        if (m_RegistrationListeners.count(listener) != 0) {
            notify(*listener);
        }
    }
}

}  // namespace vantorkit
