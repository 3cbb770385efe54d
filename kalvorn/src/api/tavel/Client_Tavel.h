// The native client, one per host application. It assembles the process-wide
// components (the core facilities hub, the security policy, the certificate
// manager, the providers of system events, network connectivity, power and
// cellular calls, the measurements collector and the factories), starts the
// core thread, checks and starts user creation, tells its host listeners what
// happens, and shuts everything down again in a chain of steps on the core
// thread, keeping itself alive until the chain has ended.
//
// Threads: Create, Start, CreateUser, Shutdown, PrepareForBackgroundInterval and
// the listener and callback-queue operations are the host's; the ...Internal
// steps, the hub's and the providers' notifications run on the core thread.
// Work queued for later holds the client weakly or by shared pointer, never by a
// plain pointer. The client's lock is never held while it queues an application
// callback or registers with the hub: the hub's listener lock comes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "api/ClientConfiguration.h"
#include "api/ClientListener.h"
#include "api/tavel/UserImplListener.h"
#include "base/ICoreFacilities.h"
#include "base/SyncLock.h"
#include "platform/pellumar/MediaEngine.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {

class CDNSResolverFactory;
class CManagerFactory;
class COperatingMeasurementsCollector;
class CPowerManagement;
class CProviderFactory;
class CSelfSignedCertificateManager;
class CSuspendableControllerGroup;
class CSystemEventsProvider;
class CUserConfiguration;
class ICellularCallStatusProvider;
class ICertificateManager;
class IConfigProvider;
class ISecurityPolicy;
class ISystemEventsMonitor;

class CClient : private ICoreFacilitiesListener,
                private media::IMediaEngineListener,
                private IUserImplListener,
                public IDefaultNetworkListener,
                public std::enable_shared_from_this<CClient> {
public:
    // Category of the client's notifications in the application callback queue.
    static constexpr std::int32_t kClientNotificationCategory = 10;
    static constexpr std::uint32_t kBackgroundPreparationWaitMs = 2000;

    // Every component may be empty, and the host passes them all empty: the client
    // then makes its own. The listener, when given, is registered at once.
    static std::shared_ptr<CClient> Create(const CClientConfiguration& configuration, IClientListener* listener,
                                           const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                           const std::shared_ptr<INetworkConnectivityMonitor>& networkMonitor,
                                           const std::shared_ptr<CPowerManagement>& powerManagement,
                                           const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatus,
                                           const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory,
                                           const std::shared_ptr<IConfigProvider>& configProvider,
                                           const std::shared_ptr<ICertificateManager>& certificateManager,
                                           const std::shared_ptr<ISystemEventsMonitor>& systemEventsMonitor,
                                           const std::shared_ptr<CSelfSignedCertificateManager>& selfSigned);
    ~CClient() override;
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    // Logs the configuration's audio-device call-control flag; changes nothing.
    void Configure(const CClientConfiguration& configuration);

    // Once. Starts the providers on the core thread, and the core thread itself
    // when the client made the core facilities.
    void Start();

    // Checks the configuration and starts the creation; the outcome reaches the
    // handler (when set) through the application callback queue. Refused once
    // shutdown has started: false, and the handler is never called.
    bool CreateUser(const CUserConfiguration& configuration, const UserCreationCompletionHandler& completionHandler);

    // Shuts the user down; OnClientUserRemoved follows. A user that is not one
    // of this client's is refused with an error line.
    void RemoveUser(const std::shared_ptr<IUser>& user, bool graceful);

    // Once it returns, the listener is not called again: a call in progress on another
    // thread is waited for.
    void RemoveListener(IClientListener* listener);
    // Whether the listener is registered (given to Create and not removed since).
    bool IsListener(IClientListener* listener);
    // On the host's delegate queue: runs every queued callback until the queue is empty.
    void ProcessAllApplicationCallbacks();
    // Drops the queued callbacks; the queue takes nothing more.
    void EndApplicationCallbacks();

    // Only the first call counts. The listeners hear OnClientShutdown when done;
    // the caller may let go of the client at once.
    void Shutdown(bool graceful);
    // After Shutdown: a graceful shutdown still under way waits for the service no more.
    // Every user ends at once, as in a shutdown that is not graceful: what it still waited
    // for from the service (an end-call, the session's termination) is given up.
    void CutShutdownShort();
    // After Shutdown: waits within the limit until the client's core thread has ended, so
    // that nothing of the client runs any more (true at once for a client that runs on a
    // hub it was given); false at the limit, or on the core thread itself.
    bool WaitForShutdown(std::chrono::milliseconds limit);

    // Has the core thread's loop bring its timers forward; false before Start, after
    // shutdown, or when the loop does not answer within the wait.
    bool PrepareForBackgroundInterval(std::uint32_t intervalMs);
    bool PrepareForBackgroundInterval(std::uint32_t intervalMs, std::uint32_t waitMs);

    // From the network connectivity provider, on the core thread.
    void OnProcessBoundToCellular(bool bound) override;

private:
    using Notification = std::function<void(IClientListener&, const std::shared_ptr<CClient>&)>;
    struct BackgroundPreparation;
    // What the caller of Create handed in; empty ones the client makes.
    struct SuppliedComponents {
        std::shared_ptr<ICoreFacilities> coreFacilities;
        std::shared_ptr<INetworkConnectivityMonitor> networkMonitor;
        std::shared_ptr<CPowerManagement> powerManagement;
        std::shared_ptr<ICellularCallStatusProvider> cellularCallStatus;
        std::shared_ptr<CDNSResolverFactory> dnsResolverFactory;
        std::shared_ptr<IConfigProvider> configProvider;
        std::shared_ptr<ICertificateManager> certificateManager;
        std::shared_ptr<ISystemEventsMonitor> systemEventsMonitor;
        std::shared_ptr<CSelfSignedCertificateManager> selfSigned;
    };

    CClient(const CClientConfiguration& configuration, const SuppliedComponents& supplied);

    void InitializeCertificateManager(const std::shared_ptr<ICertificateManager>& certificateManager);
    void AddListener(IClientListener* listener);

    // ICoreFacilitiesListener, on the core thread.
    void OnProcessingStarted() override {}
    void OnCallbacksPending() override;
    std::shared_ptr<const void> KeepAliveForNotification() override;
    // Calls the listener unless it has been removed, counted so that RemoveListener can wait.
    void CallListener(IClientListener* listener, const std::function<void(IClientListener&)>& call);
    void OnShutdownComplete() override;

    // IMediaEngineListener, any thread.
    void OnMediaEngineCallbacksPending() override;
    void NotifyCallbacksPending(const std::shared_ptr<media::IMediaEngine>& engine);

    // IUserImplListener, on the core thread.
    void OnUserShutdown(const std::shared_ptr<CUserImpl>& user) override;
    void OnUserCreateSuccessful(const std::shared_ptr<CUserImpl>& user,
                                const UserCreationCompletionHandler& completionHandler) override;
    void OnUserCreateFailed(const std::shared_ptr<CUserImpl>& user, std::uint32_t reason,
                            const UserCreationCompletionHandler& completionHandler) override;
    void RemoveUserInternal(const std::shared_ptr<CUserImpl>& user);
    // During shutdown, once both user sets are empty: the chain goes on.
    void ContinueShutdownWhenAllUsersAreGone();

    void StartInternal();
    void ShutdownInternal(bool graceful);
    void CutShutdownShortInternal();
    void OnAllUsersShutDown();
    void StopProcessingLoop();
    void PrepareForBackgroundIntervalInternal(std::uint32_t intervalMs, BackgroundPreparation& preparation);

    // One application callback that tells the listeners registered when it runs.
    void NotifyListeners(Notification notification, const char* name);
    // Gives the hub back the components the client lent it.
    void ReleaseCoreFacilitiesComponents();

    std::set<IClientListener*> m_Listeners;
    // Calls of listeners in progress. Taken before m_Lock.
    std::mutex m_ListenerCallsMutex;
    std::condition_variable m_ListenerCallEnded;
    std::map<IClientListener*, int> m_ListenerCalls;
    std::set<std::shared_ptr<CUserImpl>> m_pUsers;
    std::set<std::shared_ptr<CUserImpl>> m_pPendingUsers;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    bool m_bOwnsCoreFacilities = false;
    CSyncLock m_Lock;
    bool m_bStarted = false;
    bool m_bShutdownStarted = false;
    bool m_bWaitingForAllUsersToShutDown = false;
    bool m_bAllUsersShutDown = false;
    bool m_bGracefulShutdown = true;
    bool m_bShutdownCut = false;
    std::shared_ptr<CNetworkConnectivityProvider> m_pNetworkConnectivityProvider;
    std::shared_ptr<CSuspendableControllerGroup> m_pSuspendableControllerGroup;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<ICertificateManager> m_pCertificateManager;
    std::shared_ptr<CSelfSignedCertificateManager> m_pSelfSignedCertificateManager;
    std::shared_ptr<ICellularCallStatusProvider> m_pCellularCallStatusProvider;
    std::shared_ptr<CProviderFactory> m_pProviderFactory;
    std::shared_ptr<CManagerFactory> m_pManagerFactory;
    CClientConfiguration m_Configuration;
    std::shared_ptr<IConfigProvider> m_pConfigProvider;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
    std::shared_ptr<CDNSResolverFactory> m_pDNSResolverFactory;
    std::shared_ptr<COperatingMeasurementsCollector> m_pOperatingMeasurementsCollector;
    std::shared_ptr<ISecurityPolicy> m_pSecurityPolicy;
    std::shared_ptr<CClient> m_pShutdownSelfReference;
};

}  // namespace vantorkit
