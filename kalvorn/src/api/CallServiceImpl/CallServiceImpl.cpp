#include "api/CallServiceImpl/CallServiceImpl.h"

#include "base/Log.h"
#include "provider/callmanager/CallManager.h"

namespace vantorkit {

std::shared_ptr<CCallServiceImpl> MakeSharedCallServiceImpl(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::shared_ptr<CCallManager>& callManager,
    const CCallServiceImpl::Identities& identities, const CDialingRulesConfiguration& dialingRules,
    const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
    const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivity,
    const std::shared_ptr<CPowerManagement>& powerManagement, const std::shared_ptr<IConfigProvider>& configProvider,
    const CUserConfiguration& userConfiguration, const CMediaConfiguration& mediaConfiguration,
    const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
    const std::shared_ptr<ICredentialProviderInternal>& credentialProvider)
{
    return std::make_shared<CCallServiceImpl>(coreFacilities, callManager, identities, dialingRules,
                                              cellularCallStatusProvider, networkConnectivity, powerManagement,
                                              configProvider, userConfiguration, mediaConfiguration,
                                              systemEventsProvider, credentialProvider);
}

CCallServiceImpl::CCallServiceImpl(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                   const std::shared_ptr<CCallManager>& callManager, const Identities& identities,
                                   const CDialingRulesConfiguration&,
                                   const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
                                   const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivity,
                                   const std::shared_ptr<CPowerManagement>& powerManagement,
                                   const std::shared_ptr<IConfigProvider>& configProvider,
                                   const CUserConfiguration& userConfiguration,
                                   const CMediaConfiguration& mediaConfiguration,
                                   const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
                                   const std::shared_ptr<ICredentialProviderInternal>& credentialProvider)
    : m_pCoreFacilities(coreFacilities),
      m_pCallManager(callManager),
      m_identities(identities),
      m_pCellularCallStatusProvider(cellularCallStatusProvider),
      m_pNetworkConnectivity(networkConnectivity),
      m_pPowerManagement(powerManagement),
      m_pConfigProvider(configProvider),
      m_userConfiguration(userConfiguration),
      m_mediaConfiguration(mediaConfiguration),
      m_pSystemEventsProvider(systemEventsProvider),
      m_pCredentialProvider(credentialProvider)
{
    VT_LOG_DEBUG << "CCallServiceImpl::CCallServiceImpl()";
}

CCallServiceImpl::~CCallServiceImpl() { VT_LOG_DEBUG << "CCallServiceImpl::~CCallServiceImpl()"; }

bool CCallServiceImpl::IsStarted()
{
    CAutoSyncLock lock(m_lock);
    return m_bStarted;
}

void CCallServiceImpl::Start()
{
    VT_LOG_DEBUG << "CCallServiceImpl::Start()";
    {
        CAutoSyncLock lock(m_lock);
        m_bStarted = true;
    }
    // The call manager counts its users: the first start starts the call providers.
    if (m_pCallManager) {
        m_pCallManager->Start();
    }
}

void CCallServiceImpl::Shutdown(const ShutdownCompletion& completion)
{
    VT_LOG_DEBUG << "CCallServiceImpl::Shutdown()";
    {
        CAutoSyncLock lock(m_lock);
        m_bShutdownRequested = true;
        m_bStarted = false;
        m_shutdownCallback = completion;
    }
    if (m_pCallManager) {
        // Held weakly: a service let go of before the manager answers hears nothing.
        std::weak_ptr<CCallServiceImpl> weakSelf = weak_from_this();
        m_pCallManager->Shutdown([weakSelf = std::move(weakSelf)] {
            if (const std::shared_ptr<CCallServiceImpl> self = weakSelf.lock()) {
                self->OnCallManagerShutdownCompleted();
            }
        });
    } else if (completion) {
        VT_LOG_DEBUG << "CCallServiceImpl::Shutdown(): No Call Manager configured. Report shutdown completed.";
        completion();
    }
}

void CCallServiceImpl::OnCallManagerShutdownCompleted()
{
    ShutdownCompletion callback;
    {
        CAutoSyncLock lock(m_lock);
        if (m_bShutdownRequested) {
            callback = m_shutdownCallback;
        }
    }
    if (callback) {
        callback();
    } else {
        VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerShutdownCompleted(): ShutdownCallback is NULL or Shutdown "
                        "was not called for.";
    }
}

void CCallServiceImpl::Cleanup()
{
    VT_LOG_DEBUG << "CCallServiceImpl::Cleanup()";
    CAutoSyncLock lock(m_lock);
    m_shutdownCallback = nullptr;
}

void CCallServiceImpl::Suspend() { VT_LOG_DEBUG << "CCallServiceImpl::Suspend()"; }

void CCallServiceImpl::Resume() { VT_LOG_DEBUG << "CCallServiceImpl::Resume()"; }

}  // namespace vantorkit
