#include "provider/http/HTTPProvider.h"

#include "api/ICoreFacilities.h"
#include "base/Log.h"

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
    std::shared_ptr<CSignalingEngine> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), graceful] {
        static_cast<CHTTPProvider&>(*self).ShutdownInternal(graceful);
    });
    return true;
}

void CHTTPProvider::ShutdownInternal(bool)
{
    // No identities can have been created yet: shutting down ends here.
    VT_LOG_DEBUG << "CHTTPProvider::ShutdownInternal()";
}

bool CHTTPProvider::RemoveIdentity(const std::shared_ptr<CIdentity>&, bool)
{
    CAutoSyncLock lock(m_Lock);
    if (m_bShutDown) {
        VT_LOG_ERROR << "CHTTPProvider::RemoveIdentity(): Received request to remove identity but the engine is "
                        "has been shut down.";
        return false;
    }
    VT_LOG_ERROR << "CHTTPProvider::RemoveIdentity(): Received request to remove identity that is not registered "
                    "with this signaling engine";
    return false;
}

}  // namespace vantorkit
