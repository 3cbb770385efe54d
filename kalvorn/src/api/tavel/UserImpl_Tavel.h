// The native user, the object behind IUser. Created by the client on the host's
// thread; configured on the core thread in one posted step (signalling engine,
// credential provider wrapper, identity, call manager, call service), then
// started, stopped and shut down. Shutdown removes the identity from the engine,
// then shuts the call service down with a 15 s "Shutdown Pending Timer" so that
// a service that never answers cannot hold it, releases everything and tells the
// client.
//
// Threads: Start, Stop, Shutdown, the getters and the listener lists may be used
// on any thread; everything else runs on the core thread. Posted work and timers
// hold the user weakly: the client (or the host) owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "api/ClientConfiguration.h"
#include "api/User.h"
#include "api/UserConfiguration.h"
#include "api/tavel/UserImplListener.h"
#include "base/AppListenable.h"
#include "base/PowerManagement.h"
#include "base/SyncLock.h"
#include "provider/interface/common/Identity.h"
#include "provider/interface/common/SignalingEngine.h"

namespace vantorkit {

class CCallServiceImpl;
class CCredentialProviderWrapper;
class CDNSResolverFactory;
class CHTTPIdentity;
class CHTTPProvider;
class CManagerFactory;
class CNetworkConnectivityProvider;
class CProviderFactory;
class CSystemEventsProvider;
class CTimer;
class ICellularCallStatusProvider;
class ICertificateManager;
class IConfigProvider;
class ICoreFacilities;
class ISuspendableController;
struct CHTTPIdentitySettings;

class CUserImpl : public IUser,
                  public std::enable_shared_from_this<CUserImpl>,
                  public IEmptySignalingEngineListener,
                  public IIdentityRegistrationListener,
                  public IIdentityConnectionListener {
public:
    static constexpr std::int32_t kRegistrationListenerCategory = 66;
    static constexpr std::int32_t kAdminEventListenerCategory = 63;
    static constexpr std::int32_t kExternalAppInterfaceListenerCategory = 64;
    static constexpr std::int32_t kResourceDiscoveryListenerCategory = 67;
    static constexpr std::uint64_t kShutdownPendingTimeoutMs = 15000;

    // The core facilities, manager factory, certificate manager and suspendable
    // controller are required (fatal otherwise). Returns before the configuration
    // has run; its outcome reaches the listener.
    static std::shared_ptr<CUserImpl> Create(
        IUserImplListener* listener, const std::shared_ptr<ICoreFacilities>& coreFacilities,
        const std::shared_ptr<ISuspendableController>& suspendableController,
        const std::shared_ptr<CNetworkConnectivityProvider>& networkConnectivityProvider,
        const std::shared_ptr<CPowerManagement>& powerManagement,
        const std::shared_ptr<ICertificateManager>& certificateManager,
        const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
        const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
        const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory,
        const std::shared_ptr<IConfigProvider>& configProvider, const CUserConfiguration& userConfiguration,
        const CClientConfiguration& clientConfiguration, const std::shared_ptr<CManagerFactory>& managerFactory,
        const std::shared_ptr<CProviderFactory>& providerFactory,
        const UserCreationCompletionHandler& completionHandler);
    ~CUserImpl() override;
    CUserImpl(const CUserImpl&) = delete;
    CUserImpl& operator=(const CUserImpl&) = delete;

    // IUser.
    void AddRegistrationListener(IUserRegistrationListener* listener) override;
    void RemoveRegistrationListener(IUserRegistrationListener* listener) override;
    void AddAdminEventListener(IUserAdminEventListener* listener) override;
    void RemoveAdminEventListener(IUserAdminEventListener* listener) override;
    void AddExternalAppInterfaceListener(IUserExternalAppInterfaceListener* listener) override;
    void RemoveExternalAppInterfaceListener(IUserExternalAppInterfaceListener* listener) override;
    void AddResourceDiscoveryListener(IUserResourceDiscoveryListener* listener) override;
    void RemoveResourceDiscoveryListener(IUserResourceDiscoveryListener* listener) override;
    const std::string& GetUserId() const override { return m_sUserId; }
    void Start() override;
    void Stop() override;
    std::shared_ptr<ICallService> GetCallService() override;
    std::shared_ptr<ICertificateManager> GetCertificateManager() override;
    std::set<std::string> GetServerSet() override;
    CSignalingServerGroup GetSignalingServerGroup() override;
    std::uint32_t GetContactServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetMessagingServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetCallServiceStatus() override { return m_unCallServiceStatus.load(); }
    std::uint32_t GetCollaborationServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetCallFeatureServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetPresenceServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetPushNotificationServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetCallLogServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetVoiceMessagingServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetMerrowgateServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetSharedControlServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetOtherPhoneServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }
    std::uint32_t GetAgentServiceStatus() override { return eSERVICE_NOT_AVAILABLE; }

    // Passed on to the identity, when there is one.
    void SetMediaResourceAvailability(bool available) override;
    void AddUserImplListener(IUserImplListener* listener);
    void RemoveUserImplListener(IUserImplListener* listener);

    // From the client: removes the identity, shuts the services down, releases
    // everything, then OnUserShutdown. Only the first call counts.
    void Shutdown(bool graceful);
    // On the core thread, after Shutdown: a graceful end under way waits for the service no
    // more (the identity goes at once, the services' answers are not waited for).
    void CutShutdownShort();

    // The user's parts, for the client and tests; empty before configuration and after cleanup.
    std::shared_ptr<CHTTPProvider> GetSignalingEngine();
    std::shared_ptr<CHTTPIdentity> GetIdentity();
    std::shared_ptr<CCallServiceImpl> GetCallServiceImpl();

    // ISignalingEngineListener, core thread.
    void OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>& engine,
                                          const std::shared_ptr<CIdentity>& identity, bool graceful) override;

    // IIdentityRegistrationListener, core thread: relayed to the registration listeners.
    void OnRegistrationInProgress(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server) override;
    void OnRegistrationSuccessful(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server) override;
    void OnAllRegistrationsSuccessful(const std::shared_ptr<CIdentity>& identity) override;
    void OnRegistrationFailed(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server,
                              const CIdentityRegistrationFailure& failure) override;
    void OnAllRegistrationsFailed(const std::shared_ptr<CIdentity>& identity, bool willRetry) override;
    void OnUnregistrationInProgress(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server) override;
    void OnUnregistrationSuccessful(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server) override;
    void OnUnregistrationFailed(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server,
                                const CIdentityRegistrationFailure& failure) override;
    void OnUnregistrationComplete(const std::shared_ptr<CIdentity>& identity) override;
    void OnRegistrationResponsePayloadReceived(const std::shared_ptr<CIdentity>& identity,
                                               const SIPMessageBodyParts& parts,
                                               const CSignalingServer& server) override;

    // IIdentityConnectionListener, core thread: the network power requirement.
    void OnConnectionInProgress() override;
    void OnAllConnectionsUnavailable() override;

    // The host's view of an identity's failure: a reason above 27 becomes 0.
    static IUserRegistrationListener::RegistrationFailure ConvertFailure(const CIdentityRegistrationFailure& failure);
    // The identity settings the configuration makes of the two configurations.
    static CHTTPIdentitySettings BuildIdentitySettings(
        const CUserConfiguration& userConfiguration, const CClientConfiguration& clientConfiguration,
        const std::shared_ptr<CCredentialProviderWrapper>& credentialProvider);

private:
    struct Components {
        std::shared_ptr<ICoreFacilities> coreFacilities;
        std::shared_ptr<ISuspendableController> suspendableController;
        std::shared_ptr<CNetworkConnectivityProvider> networkConnectivityProvider;
        std::shared_ptr<CPowerManagement> powerManagement;
        std::shared_ptr<ICertificateManager> certificateManager;
        std::shared_ptr<CSystemEventsProvider> systemEventsProvider;
        std::shared_ptr<ICellularCallStatusProvider> cellularCallStatusProvider;
        std::shared_ptr<CDNSResolverFactory> dnsResolverFactory;
        std::shared_ptr<IConfigProvider> configProvider;
    };

    CUserImpl(IUserImplListener* listener, const Components& components,
              const CClientConfiguration& clientConfiguration);

    // Posts the call, bound weakly to the user, to the core thread.
    void Post(void (CUserImpl::*method)());

    void ConfigServices(const CUserConfiguration& userConfiguration,
                        const std::shared_ptr<CManagerFactory>& managerFactory,
                        const std::shared_ptr<CProviderFactory>& providerFactory,
                        const UserCreationCompletionHandler& completionHandler);
    bool ConfigureUser(const std::shared_ptr<CManagerFactory>& managerFactory,
                       const std::shared_ptr<CProviderFactory>& providerFactory,
                       std::shared_ptr<CUserFailure>& failure);

    void StartInternal();
    void StartAllServices();
    void StopInternal();
    void Unregister();
    void ShutdownAllServices();
    std::uint32_t GetNumberOfConfiguredServices();
    void CreateAndStartShutdownTimer();
    void PendingShutdownTimerExpired();
    // The services' shutdown answers are waited for no more: the shutdown goes on.
    void StopWaitingForServices(bool timedOut);
    void StopAndDestroyShutdownTimer();
    void OnCallServiceShutdownCallback();
    void OnServiceShutdownCompleted();
    void ServicesShutdownCompletedInternal();
    void CleanupInternal();
    void NotifyUserShutdown();
    // After the identity is gone (reported removed, or its removal refused).
    void FinishIdentityRemoval();
    // Calls each user-impl listener registered now that is still registered when its turn comes.
    void NotifyUserImplListeners(const std::function<void(IUserImplListener&)>& notify);
    void NotifyRegistrationListeners(std::function<void(IUserRegistrationListener&, const std::shared_ptr<IUser>&)> call,
                                     const char* name);
    std::string AddressText() const;

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    const std::string m_sUserId;
    std::shared_ptr<CManagerFactory> m_pManagerFactory;
    CUserConfiguration m_UserConfiguration;
    CSyncLock m_Lock;
    CAppListenable<IUserRegistrationListener> m_RegistrationListeners;
    CAppListenable<IUserAdminEventListener> m_AdminEventListeners;
    CAppListenable<IUserExternalAppInterfaceListener> m_ExternalAppInterfaceListeners;
    CAppListenable<IUserResourceDiscoveryListener> m_ResourceDiscoveryListeners;
    std::set<IUserImplListener*> m_UserImplListeners;
    std::shared_ptr<CHTTPProvider> m_pSignalingEngine;
    std::shared_ptr<CHTTPIdentity> m_pIdentity;
    std::shared_ptr<CCallServiceImpl> m_pCallService;
    std::shared_ptr<ISuspendableController> m_pSuspendableController;
    std::shared_ptr<CNetworkConnectivityProvider> m_pNetworkConnectivityProvider;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<ICertificateManager> m_pCertificateManager;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
    std::shared_ptr<CDNSResolverFactory> m_pDNSResolverFactory;
    std::shared_ptr<IConfigProvider> m_pConfigProvider;
    std::shared_ptr<ICellularCallStatusProvider> m_pCellularCallStatusProvider;
    PowerRequirementId m_ullNetworkPowerRequirementId = kInvalidPowerRequirementId;
    CClientConfiguration m_ClientConfiguration;
    bool m_bStarted = false;
    bool m_bStopInProgress = false;
    bool m_bStartPending = false;
    bool m_bServicesStarted = false;
    bool m_bShutDown = false;
    bool m_bServicesShutdownInProgress = false;
    std::uint32_t m_unShutdownSentCount = 0;
    std::uint32_t m_unShutdownReceivedCount = 0;
    bool m_bUnregistrationComplete = false;
    std::set<std::shared_ptr<CIdentity>> m_IdentitiesAwaitingRemoval;
    std::unique_ptr<CTimer> m_pShutdownPendingTimer;
    bool m_bCallServiceCallbackRequested = false;
    std::set<std::shared_ptr<CIdentity>> m_IdentitiesBeingUnregistered;
    std::atomic<std::uint32_t> m_unCallServiceStatus{eSERVICE_NOT_AVAILABLE};
};

}  // namespace vantorkit
