// The call service of one user: made, started, shut down and cleaned up by the
// user object. Start and the shutdown completion run on the core thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "api/CallService.h"
#include "api/ClientConfiguration.h"
#include "api/UserConfiguration.h"
#include "base/Suspendable.h"
#include "base/SyncLock.h"

namespace vantorkit {

class CCallManager;
class CIdentity;
class CPowerManagement;
class CSystemEventsProvider;
class ICellularCallStatusProvider;
class IConfigProvider;
class ICoreFacilities;
class ICredentialProviderInternal;
class INetworkConnectivityMonitor;

class CCallServiceImpl : public ICallService,
                         public ISuspendable,
                         public std::enable_shared_from_this<CCallServiceImpl> {
public:
    using Identities = std::vector<std::shared_ptr<CIdentity>>;
    using ShutdownCompletion = std::function<void()>;

    CCallServiceImpl(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                     const std::shared_ptr<CCallManager>& callManager, const Identities& identities,
                     const CDialingRulesConfiguration& dialingRules,
                     const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
                     const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivity,
                     const std::shared_ptr<CPowerManagement>& powerManagement,
                     const std::shared_ptr<IConfigProvider>& configProvider,
                     const CUserConfiguration& userConfiguration, const CMediaConfiguration& mediaConfiguration,
                     const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
                     const std::shared_ptr<ICredentialProviderInternal>& credentialProvider);
    ~CCallServiceImpl() override;
    CCallServiceImpl(const CCallServiceImpl&) = delete;
    CCallServiceImpl& operator=(const CCallServiceImpl&) = delete;

    bool IsStarted() override;
    void Start();
    // The completion runs when the call manager has shut down (on the core thread),
    // or before this returns when there is no call manager. It stays stored until Cleanup.
    void Shutdown(const ShutdownCompletion& completion);
    // Drops the calls and the stored completion; called before the user lets go.
    void Cleanup();

    void Suspend() override;
    void Resume() override;

    const std::shared_ptr<CCallManager>& GetCallManager() const { return m_pCallManager; }
    const std::shared_ptr<ICredentialProviderInternal>& GetCredentialProvider() const { return m_pCredentialProvider; }

private:
    void OnCallManagerShutdownCompleted();

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<CCallManager> m_pCallManager;
    Identities m_identities;
    std::shared_ptr<ICellularCallStatusProvider> m_pCellularCallStatusProvider;
    CSyncLock m_lock;
    std::shared_ptr<INetworkConnectivityMonitor> m_pNetworkConnectivity;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<IConfigProvider> m_pConfigProvider;
    CUserConfiguration m_userConfiguration;
    CMediaConfiguration m_mediaConfiguration;
    bool m_bShutdownRequested = false;
    bool m_bStarted = false;
    ShutdownCompletion m_shutdownCallback;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
    std::shared_ptr<ICredentialProviderInternal> m_pCredentialProvider;
};

// The user's call service, shared.
std::shared_ptr<CCallServiceImpl> MakeSharedCallServiceImpl(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::shared_ptr<CCallManager>& callManager,
    const CCallServiceImpl::Identities& identities, const CDialingRulesConfiguration& dialingRules,
    const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
    const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivity,
    const std::shared_ptr<CPowerManagement>& powerManagement, const std::shared_ptr<IConfigProvider>& configProvider,
    const CUserConfiguration& userConfiguration, const CMediaConfiguration& mediaConfiguration,
    const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
    const std::shared_ptr<ICredentialProviderInternal>& credentialProvider);

}  // namespace vantorkit
