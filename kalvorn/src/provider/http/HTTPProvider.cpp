#include "provider/http/HTTPProvider.h"

#include "api/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/http/HTTPIdentity.h"

namespace vantorkit {

CHTTPProvider::CHTTPProvider(const CHTTPProviderSettings& settings,
                             const std::shared_ptr<ICoreFacilities>& coreFacilities,
                             const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivityMonitor,
                             const std::shared_ptr<CPowerManagement>& powerManagement,
                             const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory)
    : CSignalingEngine(coreFacilities),
      m_Settings(settings),
      m_pNetworkConnectivityMonitor(networkConnectivityMonitor),
      m_pPowerManagement(powerManagement),
      m_pDNSResolverFactory(dnsResolverFactory)
{
    VT_LOG_DEBUG << "CHTTPProvider::CHTTPProvider()";
}

CHTTPProvider::~CHTTPProvider() { VT_LOG_DEBUG << "CHTTPProvider::~CHTTPProvider()"; }

void CHTTPProvider::Suspend() { VT_LOG_DEBUG << "CHTTPProvider::Suspend()"; }

void CHTTPProvider::Resume() { VT_LOG_DEBUG << "CHTTPProvider::Resume()"; }

bool CHTTPProvider::Shutdown(bool graceful)
{
    CAutoSyncLock lock(m_Lock);
    if (m_bShutDown) {
        return false;
    }
    m_bShutDown = true;
    m_RegisteredUserIds.clear();
    m_Identities.clear();
    std::shared_ptr<CSignalingEngine> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), graceful] {
        static_cast<CHTTPProvider&>(*self).ShutdownInternal(graceful);
    });
    return true;
}

void CHTTPProvider::ShutdownInternal(bool)
{
    // The identities have no connections of their own yet: shutting down ends here.
    VT_LOG_DEBUG << "CHTTPProvider::ShutdownInternal()";
}

std::shared_ptr<CHTTPIdentity> CHTTPProvider::CreateIdentity(const CHTTPIdentitySettings& settings,
                                                             std::uint32_t* reason)
{
    CAutoSyncLock lock(m_Lock);
    std::uint32_t result = eSIGNALING_ENGINE_SUCCESS;
    if (settings.m_sUserId.empty()) {
        result = eSIGNALING_ENGINE_INVALID_USER_ID;
    } else if (!settings.m_pCredentialProvider) {
        result = eSIGNALING_ENGINE_INVALID_CREDENTIAL_PROVIDER;
    } else if (m_RegisteredUserIds.count(settings.m_sUserId) != 0) {
        result = eSIGNALING_ENGINE_DUPLICATE_USER_ID;
    } else if (m_bShutDown) {
        result = eSIGNALING_ENGINE_SHUT_DOWN;
    }
    if (reason != nullptr) {
        *reason = result;
    }
    if (result != eSIGNALING_ENGINE_SUCCESS) {
        VT_LOG_ERROR << "CHTTPProvider::CreateIdentity(): " << GetSignalingEngineErrorText(static_cast<std::int32_t>(result));
        return nullptr;
    }
    auto identity = std::make_shared<CHTTPIdentity>(settings, m_pCoreFacilities);
    m_RegisteredUserIds.insert(settings.m_sUserId);
    m_Identities.insert(identity);
    std::weak_ptr<CSignalingEngine> weakSelf = weak_from_this();
    std::weak_ptr<CIdentity> weakIdentity = identity;
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), weakIdentity = std::move(weakIdentity)] {
        const std::shared_ptr<CSignalingEngine> self = weakSelf.lock();
        const std::shared_ptr<CIdentity> created = weakIdentity.lock();
        if (self && created) {
            static_cast<CHTTPProvider&>(*self).NotifyListeners(
                [&](ISignalingEngineListener& listener) { listener.OnSignalingEngineIdentityCreated(self, created); });
        }
    });
    return identity;
}

bool CHTTPProvider::RemoveIdentity(const std::shared_ptr<CIdentity>& identity, bool graceful)
{
    CAutoSyncLock lock(m_Lock);
    if (m_bShutDown) {
        VT_LOG_ERROR << "CHTTPProvider::RemoveIdentity(): Received request to remove identity but the engine "
                        "has been shut down.";
        return false;
    }
    if (!identity || m_Identities.count(identity) == 0) {
        VT_LOG_ERROR << "CHTTPProvider::RemoveIdentity(): Received request to remove identity that is not registered "
                        "with this signaling engine";
        return false;
    }
    if (!graceful) {
        m_RegisteredUserIds.erase(identity->GetUserId());
    }
    std::shared_ptr<CSignalingEngine> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), identity, graceful] {
        static_cast<CHTTPProvider&>(*self).RemoveIdentityInternal(identity, graceful);
    });
    return true;
}

void CHTTPProvider::RemoveIdentityInternal(const std::shared_ptr<CIdentity>& identity, bool graceful)
{
    VT_LOG_DEBUG << "CHTTPProvider::RemoveIdentityInternal()";
    {
        CAutoSyncLock lock(m_Lock);
        m_Identities.erase(identity);
        m_RegisteredUserIds.erase(identity->GetUserId());
    }
    const std::shared_ptr<CSignalingEngine> self = shared_from_this();
    NotifyListeners([&](ISignalingEngineListener& listener) {
        listener.OnSignalingEngineIdentityRemoved(self, identity, graceful);
    });
}

void CHTTPProvider::AddListener(const std::weak_ptr<ISignalingEngineListener>& listener)
{
    CAutoSyncLock lock(m_Lock);
    CSignalingEngine::AddListener(listener);
}

void CHTTPProvider::RemoveListener(const std::weak_ptr<ISignalingEngineListener>& listener)
{
    CAutoSyncLock lock(m_Lock);
    CSignalingEngine::RemoveListener(listener);
}

void CHTTPProvider::NotifyListeners(const std::function<void(ISignalingEngineListener&)>& notify)
{
    ListenerSet snapshot;
    {
        CAutoSyncLock lock(m_Lock);
        snapshot = m_Listeners;
    }
    for (const std::weak_ptr<ISignalingEngineListener>& entry : snapshot) {
        std::shared_ptr<ISignalingEngineListener> listener;
        {
            CAutoSyncLock lock(m_Lock);
            if (m_Listeners.count(entry) != 0) {
                listener = entry.lock();
            }
        }
        if (listener) {
            notify(*listener);
        }
    }
}

}  // namespace vantorkit
