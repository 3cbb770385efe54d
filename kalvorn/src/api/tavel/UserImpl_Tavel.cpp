/*
 * Runs one user's life from configuration through start, stop and shutdown, largely as steps
 * posted to the event loop. Create posts ConfigServices, which obtains the engine, the identity
 * and the call service and reports the outcome to the client's listeners. Stop unregisters the
 * identity and Shutdown removes it; both routes meet in ShutdownAllServices and end in
 * ServicesShutdownCompletedInternal, where flags guarded by m_Lock decide between notifying,
 * restarting and cleaning up. The identity's registration reports are relayed to the host's
 * listeners, with the user in place of the identity.
 */
#include "api/tavel/UserImpl_Tavel.h"

#include <mutex>
#include <sstream>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/internal/CredentialProviderWrapper.h"
#include "api/tavel/ManagerFactory_Tavel.h"
#include "api/tavel/ProviderFactory_Tavel.h"
#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Suspendable.h"
#include "base/Timer.h"
#include "base/security/CertificateManager.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/HTTPProvider.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {

namespace {

constexpr char kShutdownPendingTimerName[] = "Shutdown Pending Timer";
// The value 4 is itself already out of range: BuildIdentitySettings replaces 4 and above with 1.
constexpr std::int32_t kMaxVoIPCallingPreference = 4;
constexpr std::uint16_t kDefaultLowestBFCPPort = 5204;
constexpr std::uint16_t kDefaultHighestBFCPPort = 5224;
constexpr std::uint16_t kHighestAllowedBFCPPort = 65502;
// The highest reason that ConvertFailure copies to the host's failure.
constexpr std::uint32_t kHighestHostFailureReason = 27;

// The process-wide user counter: the first user is "1".
std::string TakeUserId()
{
    // Guards the counter, so that two threads creating users at once cannot draw the same id.
    static std::mutex mutex;
    static std::uint32_t next = 1;
    std::lock_guard<std::mutex> lock(mutex);
    // Ids are not handed back: if user "1" is destroyed, the next one created is still "2".
    return std::to_string(next++);
}

// Port 0 is refused, and so is everything from 65503 up.
bool IsAllowedBFCPPort(std::uint16_t port) { return port >= 1 && port <= kHighestAllowedBFCPPort; }

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// Checks the required parts, builds the user and posts the rest of the work. Configuration cannot
// happen in the constructor, because it calls shared_from_this, which needs a shared pointer that
// already owns the object. The outcome therefore comes through the listener and the completion
// handler, and the returned user has no call service until ConfigServices has run.
std::shared_ptr<CUserImpl> CUserImpl::Create(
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
    const std::shared_ptr<CProviderFactory>& providerFactory, const UserCreationCompletionHandler& completionHandler)
{
    VT_LOG_INFO << "CUserImpl::Create()";
    const std::shared_ptr<ICoreFacilities>& pCoreFacilities = coreFacilities;
    VT_ASSERT_MSG(pCoreFacilities, "pCoreFacilities must not be null");
    const std::shared_ptr<CManagerFactory>& pManagerFactory = managerFactory;
    VT_ASSERT_MSG(pManagerFactory, "pManagerFactory must not be null");
    const std::shared_ptr<ICertificateManager>& pCertificateManager = certificateManager;
    VT_ASSERT_MSG(pCertificateManager, "pCertificateManager must not be null");
    const std::shared_ptr<ISuspendableController>& pSuspendableController = suspendableController;
    VT_ASSERT_MSG(pSuspendableController, "pSuspendableController must not be null");

    std::shared_ptr<CUserImpl> user(new CUserImpl(
        listener,
        {coreFacilities, suspendableController, networkConnectivityProvider, powerManagement, certificateManager,
         systemEventsProvider, cellularCallStatusProvider, dnsResolverFactory, configProvider},
        clientConfiguration));
    // Held weakly: the client keeps the user and the factories while the creation
    // is pending, and a step that never runs then holds nothing.
    std::weak_ptr<CUserImpl> weakUser = user;
    std::weak_ptr<CManagerFactory> weakManagerFactory = managerFactory;
    std::weak_ptr<CProviderFactory> weakProviderFactory = providerFactory;
    // The configuration and the handler are copied into the step, because the references given to
    // Create need not outlive that call.
    coreFacilities->PostEventLoopMethod([weakUser = std::move(weakUser), userConfiguration,
                                         weakManagerFactory = std::move(weakManagerFactory),
                                         weakProviderFactory = std::move(weakProviderFactory), completionHandler] {
        const std::shared_ptr<CUserImpl> self = weakUser.lock();
        const std::shared_ptr<CManagerFactory> managers = weakManagerFactory.lock();
        const std::shared_ptr<CProviderFactory> providers = weakProviderFactory.lock();
        // The locked pointers keep all three objects alive for the whole of ConfigServices. If one
        // of them has already gone, the step ends without configuring the user.
        if (self && managers && providers) {
            self->ConfigServices(userConfiguration, managers, providers, completionHandler);
        }
    });
    return user;
}

CUserImpl::CUserImpl(IUserImplListener* listener, const Components& components,
                     const CClientConfiguration& clientConfiguration)
    : m_pCoreFacilities(components.coreFacilities),
      m_sUserId(TakeUserId()),
      m_RegistrationListeners(components.coreFacilities, kRegistrationListenerCategory),
      m_AdminEventListeners(components.coreFacilities, kAdminEventListenerCategory),
      m_ExternalAppInterfaceListeners(components.coreFacilities, kExternalAppInterfaceListenerCategory),
      m_ResourceDiscoveryListeners(components.coreFacilities, kResourceDiscoveryListenerCategory),
      m_pSuspendableController(components.suspendableController),
      m_pNetworkConnectivityProvider(components.networkConnectivityProvider),
      m_pPowerManagement(components.powerManagement),
      m_pCertificateManager(components.certificateManager),
      m_pSystemEventsProvider(components.systemEventsProvider),
      m_pDNSResolverFactory(components.dnsResolverFactory),
      m_pConfigProvider(components.configProvider),
      m_pCellularCallStatusProvider(components.cellularCallStatusProvider),
      m_ClientConfiguration(clientConfiguration)
{
    // A null must stay out of the set, since NotifyUserImplListeners dereferences its entries.
    if (listener != nullptr) {
        m_UserImplListeners.insert(listener);
    }
}

CUserImpl::~CUserImpl() { VT_LOG_INFO << "CUserImpl::~CUserImpl()"; }

std::string CUserImpl::AddressText() const
{
    std::ostringstream text;
    text << " this UserImpl = " << static_cast<const void*>(this);
    return text.str();
}

// Queues a member method on the event loop. The step carries a weak reference, so it does not
// prolong the user's life and does nothing if the user has gone. Start and Stop call this while
// holding m_Lock, so the queued method has to take the lock itself for whatever state it reads.
void CUserImpl::Post(void (CUserImpl::*method)())
{
    std::weak_ptr<CUserImpl> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), method] {
        if (const std::shared_ptr<CUserImpl> self = weakSelf.lock()) {
            ((*self).*method)();
        }
    });
}

// ---- Configuration ----

CHTTPIdentitySettings CUserImpl::BuildIdentitySettings(
    const CUserConfiguration& userConfiguration, const CClientConfiguration& clientConfiguration,
    const std::shared_ptr<CCredentialProviderWrapper>& credentialProvider)
{
    // Works from its arguments alone, turning the nested user and client configurations into the
    // flat settings that CreateIdentity takes. Switches become 1 or 0.
    const CHTTPUserConfiguration& http = userConfiguration.m_HTTPUserConfiguration;
    const CBFCPConfiguration& bfcp = userConfiguration.m_BFCPConfiguration;
    const CConferenceConfiguration& conference = userConfiguration.m_ConferenceConfiguration;
    CHTTPIdentitySettings settings;
    settings.m_sUserId = http.m_sHTTPUserId;
    settings.m_pCredentialProvider = credentialProvider;
    settings.m_MediaConfiguration = clientConfiguration.m_MediaConfiguration;
    // Values from 4 up fall back to 1 and smaller ones pass unchanged: 3 stays 3, while 4 and 9
    // become 1.
    settings.m_nVoIPCallingPreference =
        http.m_nTransportPreference >= kMaxVoIPCallingPreference ? 1 : http.m_nTransportPreference;
    settings.m_unVideoEnabledPreference = static_cast<std::uint32_t>(userConfiguration.m_VideoUserConfiguration.m_nValue);
    // The range is taken whole or replaced whole: with 6000 and 65510 the upper port fails the
    // test, so both are dropped and the result is 5204 to 5224.
    if (IsAllowedBFCPPort(bfcp.m_usMinPort) && IsAllowedBFCPPort(bfcp.m_usMaxPort)) {
        settings.m_usLowestPort = bfcp.m_usMinPort;
        settings.m_usHighestPort = bfcp.m_usMaxPort;
    } else {
        settings.m_usLowestPort = kDefaultLowestBFCPPort;
        settings.m_usHighestPort = kDefaultHighestBFCPPort;
    }
    settings.m_unBFCPFlag = bfcp.m_bEnabled ? 1 : 0;
    settings.m_unBFCPValue = static_cast<std::uint32_t>(bfcp.m_nValue);
    settings.m_ucConferenceFlag = conference.m_bFlag1 ? 1 : 0;
    // The option needs all three flags. With only the first one set, the conference flag is 1 and
    // this stays 0.
    settings.m_ucConferenceOption = (conference.m_bFlag1 && conference.m_bFlag2 && conference.m_bFlag3) ? 1 : 0;
    settings.m_ucBandwidthRegulationEnabled = userConfiguration.m_bBandwidthRegulationEnabled ? 1 : 0;
    settings.m_ucWebCollaborationFlag = userConfiguration.m_ZWBConfiguration.m_bEnabled ? 1 : 0;
    // Worked out from this user's own suites, whereas the shared engine got its mode from the user
    // whose request created it. The two can therefore differ.
    settings.m_unMediaEncryptionMode = static_cast<std::uint32_t>(GetMediaEncryptionMode(http.m_MediaCryptoSuites));
    settings.m_ucMediaTunnelingEnabled = http.m_bMediaTunnelingEnabled ? 1 : 0;
    settings.m_unMediaAddressMode = static_cast<std::uint32_t>(http.m_nMediaAddressMode);
    settings.m_ucMediaTunnelingEnforced = http.m_bMediaTunnelingEnforced ? 1 : 0;
    settings.m_ucSRTCPEnabled = http.m_bSRTCPEnabled ? 1 : 0;
    settings.m_CryptoSuites = http.m_MediaCryptoSuites;
    return settings;
}

// The step posted by Create. It stores the configuration, lets ConfigureUser build the parts and
// then gives each listener the outcome together with the completion handler, which this method
// does not run itself.
void CUserImpl::ConfigServices(const CUserConfiguration& userConfiguration,
                               const std::shared_ptr<CManagerFactory>& managerFactory,
                               const std::shared_ptr<CProviderFactory>& providerFactory,
                               const UserCreationCompletionHandler& completionHandler)
{
    VT_LOG_INFO << "CUserImpl::ConfigServices(): This UserImpl = '" << static_cast<const void*>(this)
                << "' HTTP enabled : '" << TrueFalse(userConfiguration.m_HTTPUserConfiguration.m_bEnabled)
                << "' HTTP User ID : '" << userConfiguration.m_HTTPUserConfiguration.m_sHTTPUserId << "'";
    // Has to be stored first, because ConfigureUser reads the configuration from the member.
    m_UserConfiguration = userConfiguration;
    // Kept so that CleanupInternal can release this user's managers later. The factory's maps in
    // turn hold the user as a key, so the two keep each other alive until that cleanup.
    m_pManagerFactory = managerFactory;

    std::shared_ptr<CUserFailure> failure;
    const std::shared_ptr<CUserImpl> self = shared_from_this();
    if (ConfigureUser(managerFactory, providerFactory, failure)) {
        NotifyUserImplListeners([&](IUserImplListener& listener) {
            listener.OnUserCreateSuccessful(self, completionHandler);
        });
    } else {
        m_unCallServiceStatus = eSERVICE_NOT_AVAILABLE;
        // Cleanup comes before the notice, so a listener told of the failure gets a user that has
        // already let go of its parts.
        CleanupInternal();
        NotifyUserImplListeners([&](IUserImplListener& listener) {
            // Relies on ConfigureUser having set the failure on each path that returns false; it
            // is dereferenced unchecked.
            listener.OnUserCreateFailed(self, failure->m_eReason, completionHandler);
        });
    }
    CAutoSyncLock lock(m_Lock);
    if (m_UserImplListeners.empty()) {
        VT_LOG_INFO << "CUserImpl::ConfigServices(), all the user listeners are already removed. this UserImpl = "
                    << static_cast<const void*>(this);
    }
}

// Builds the parts in the order they depend on each other: engine, identity, call manager, call
// service. On failure it returns false with the failure filled in, and the caller does the
// cleanup.
bool CUserImpl::ConfigureUser(const std::shared_ptr<CManagerFactory>& managerFactory,
                              const std::shared_ptr<CProviderFactory>& providerFactory,
                              std::shared_ptr<CUserFailure>& failure)
{
    VT_LOG_INFO << "CUserImpl::ConfigureUser()";
    const CHTTPUserConfiguration& http = m_UserConfiguration.m_HTTPUserConfiguration;
    // Only HTTP users exist: any other configuration has no user id to offer.
    if (!http.m_bEnabled) {
        VT_LOG_ERROR << "CUserImpl::ConfigureUser(): HTTP user configuration is not enabled";
        failure = std::make_shared<CUserFailure>(CUserFailure::eINVALID_HTTP_USER_ID);
        return false;
    }
    m_unCallServiceStatus = eSERVICE_BEING_CONFIGURED;

    const std::shared_ptr<CUserImpl> self = shared_from_this();
    if (!m_pSignalingEngine) {
        // Must come before GetCallManager below: the provider factory makes an HTTP call provider
        // only once its engine exists.
        m_pSignalingEngine = providerFactory->GetHTTPProvider(self, m_UserConfiguration, m_ClientConfiguration,
                                                              m_pNetworkConnectivityProvider, m_pPowerManagement,
                                                              m_pDNSResolverFactory);
        // Both subscriptions are handed over as weak pointers and are undone with equal ones, here
        // on failure or later in OnSignalingEngineIdentityRemoved.
        m_pSignalingEngine->AddListener(std::weak_ptr<ISignalingEngineListener>(self));
        m_pSuspendableController->SubscribeSuspendable(std::weak_ptr<ISuspendable>(m_pSignalingEngine));
    }

    // Declared outside the block because the call service is given it too. It stays null when the
    // host supplied no provider or the identity already existed.
    std::shared_ptr<CCredentialProviderWrapper> credentialProvider;
    if (!m_pIdentity) {
        // Without the host's provider there is nothing to wrap; the engine refuses the identity.
        if (http.m_pCredentialProvider) {
            credentialProvider =
                std::make_shared<CCredentialProviderWrapper>(m_pCoreFacilities, http.m_pCredentialProvider, "HTTP");
        }
        // Starts as success, so that an engine which refuses the identity without giving a reason
        // ends in the fatal branch below.
        std::uint32_t reason = eSIGNALING_ENGINE_SUCCESS;
        m_pIdentity = m_pSignalingEngine->CreateIdentity(
            BuildIdentitySettings(m_UserConfiguration, m_ClientConfiguration, credentialProvider), &reason);
        if (!m_pIdentity) {
            // Takes back the listener, the suspend subscription and the engine obtained above. The
            // engine is shared between users and may live on, so this user has to detach itself.
            m_pSignalingEngine->RemoveListener(std::weak_ptr<ISignalingEngineListener>(self));
            m_pSuspendableController->UnsubscribeSuspendable(std::weak_ptr<ISuspendable>(m_pSignalingEngine));
            m_pSignalingEngine.reset();
            VT_LOG_ERROR << "Failed to create HTTP identity for user: "
                         << GetSignalingEngineErrorText(static_cast<std::int32_t>(reason));
            std::uint32_t code = CUserFailure::eCLIENT_SHUT_DOWN;
            // Translates the engine's reason into the host's: a duplicate id becomes
            // eHTTP_USER_EXISTS (9), an invalid id eINVALID_HTTP_USER_ID (10), an invalid
            // credential provider eNO_HTTP_CREDENTIAL_PROVIDER (11) and a shut-down engine
            // eCLIENT_SHUT_DOWN (0).
            switch (reason) {
            case eSIGNALING_ENGINE_DUPLICATE_USER_ID:
                code = CUserFailure::eHTTP_USER_EXISTS;
                break;
            case eSIGNALING_ENGINE_INVALID_USER_ID:
                code = CUserFailure::eINVALID_HTTP_USER_ID;
                break;
            case eSIGNALING_ENGINE_SHUT_DOWN:
                code = CUserFailure::eCLIENT_SHUT_DOWN;
                break;
            case eSIGNALING_ENGINE_INVALID_CREDENTIAL_PROVIDER:
                code = CUserFailure::eNO_HTTP_CREDENTIAL_PROVIDER;
                break;
            // A missing identity contradicts a success result, so this is treated as a programming
            // error.
            case eSIGNALING_ENGINE_SUCCESS:
                VT_FATAL("Should not be called");
                break;
            // A reason newly added to the engine needs its own case above, or it ends here.
            default:
                VT_FATAL("Unhandled switch case");
                break;
            }
            failure = std::make_shared<CUserFailure>(code);
            return false;
        }
    }
    // Registered as a plain pointer, unlike the engine's weak one, so it must be removed before
    // the user goes; OnSignalingEngineIdentityRemoved does that.
    m_pIdentity->AddRegistrationListener(this);
    m_unCallServiceStatus = eSERVICE_ENABLED;

    const std::shared_ptr<CCallManager> callManager =
        managerFactory->GetCallManager(self, m_UserConfiguration, m_ClientConfiguration);
    std::shared_ptr<CCallServiceImpl> callService = MakeSharedCallServiceImpl(
        m_pCoreFacilities, callManager, {m_pIdentity}, m_UserConfiguration.m_DialingRulesConfiguration,
        m_pCellularCallStatusProvider, m_pNetworkConnectivityProvider, m_pPowerManagement, m_pConfigProvider,
        m_UserConfiguration, m_ClientConfiguration.m_MediaConfiguration, m_pSystemEventsProvider,
        credentialProvider);
    {
        // The service is built without the lock and published under it, since GetCallServiceImpl
        // reads the same member under the lock.
        CAutoSyncLock lock(m_Lock);
        m_pCallService = callService;
    }
    // Matched by the unsubscription in CleanupInternal, which needs the suspendable controller to
    // be still set.
    m_pSuspendableController->SubscribeSuspendable(std::weak_ptr<ISuspendable>(callService));
    return true;
}

// ---- Start and stop ----

void CUserImpl::Start()
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_INFO << "CUserImpl::Start()" << AddressText();
    // Shutdown is final: its flag is not cleared again in this code, so a user that was shut down
    // cannot be started.
    if (m_bShutDown) {
        VT_LOG_WARNING << "CUserImpl::Start()User shut down, ignoring start request";
        return;
    }
    // A start during a stop is only noted. ServicesShutdownCompletedInternal calls Start again
    // when the unregistration is complete, so the sequence Start, Stop, Start ends with the user
    // started.
    if (m_bStopInProgress) {
        m_bStartPending = true;
        VT_LOG_WARNING << "CUserImpl::Start()Stop user in progress; doing nothing.";
        return;
    }
    if (m_bStarted) {
        VT_LOG_WARNING << "CUserImpl::Start()Already started; doing nothing.";
        return;
    }
    // Set before the posted step runs, so that a second Start in the meantime finds the user
    // started and queues nothing.
    m_bStarted = true;
    Post(&CUserImpl::StartInternal);
}

// Starts the services first and registers the identity afterwards, so the call service is running
// before registration is requested.
void CUserImpl::StartInternal()
{
    VT_LOG_INFO << "CUserImpl::StartInternal()" << AddressText();
    std::shared_ptr<CHTTPIdentity> identity;
    {
        CAutoSyncLock lock(m_Lock);
        if (m_bServicesShutdownInProgress) {
            VT_LOG_ERROR << "CUserImpl::StartInternal() Shutdown is still in progress. Try again later";
            return;
        }
        // Called with m_Lock held, as StartAllServices reads and sets m_bServicesStarted without
        // locking.
        StartAllServices();
        identity = m_pIdentity;
    }
    // Register is called on a local copy after the lock is released, so whatever it sets off does
    // not run under m_Lock. A user without an identity only gets its services started.
    if (identity) {
        identity->Register();
    }
}

// Expects the caller to hold m_Lock. The flag makes repeated calls harmless until
// ShutdownAllServices clears it.
void CUserImpl::StartAllServices()
{
    VT_LOG_DEBUG << "CUserImpl::StartAllServices()" << AddressText();
    if (m_bServicesStarted) {
        VT_LOG_DEBUG << "CUserImpl::StartAllServices() - services started already";
        return;
    }
    // Set even when there is no call service; ShutdownAllServices then counts zero services and
    // completes at once.
    m_bServicesStarted = true;
    if (m_pCallService) {
        m_pCallService->Start();
    }
}

// Reverses Start's flag and queues the unregistration. The stop is not over when this returns:
// m_bStopInProgress stays set until a later report clears it, and meanwhile Start only records its
// request.
void CUserImpl::Stop()
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_INFO << "CUserImpl::Stop()" << AddressText();
    if (m_bShutDown) {
        VT_LOG_WARNING << "CUserImpl::Stop()User shut down, ignoring stop request";
        return;
    }
    // The latest request wins: Start, Stop, Start, Stop leaves no pending start behind, so the
    // user stays stopped.
    m_bStartPending = false;
    if (m_bStarted) {
        m_bStarted = false;
        m_bStopInProgress = true;
        Post(&CUserImpl::StopInternal);
    } else {
        VT_LOG_WARNING << "CUserImpl::Stop()Not started; doing nothing.";
    }
}

void CUserImpl::StopInternal()
{
    VT_LOG_DEBUG << "CUserImpl::StopInternal()" << AddressText();
    Unregister();
}

// With an identity, the stop goes on when the identity reports to OnUnregistrationComplete.
// Without one there is no report to wait for, and the services are shut down directly.
void CUserImpl::Unregister()
{
    VT_LOG_INFO << "CUserImpl::Unregister()";
    std::shared_ptr<CHTTPIdentity> identity;
    {
        CAutoSyncLock lock(m_Lock);
        // Holds at most the current identity: leftovers of an earlier stop are dropped before it
        // is inserted.
        m_IdentitiesBeingUnregistered.clear();
        identity = m_pIdentity;
        if (identity) {
            m_IdentitiesBeingUnregistered.insert(identity);
        } else {
            m_bUnregistrationComplete = false;
        }
    }
    if (identity) {
        identity->Unregister();
    } else {
        ShutdownAllServices();
    }
}

// Second half of Stop: marks the unregistration as done and moves on to the services.
void CUserImpl::OnUnregistrationComplete(const std::shared_ptr<CIdentity>&)
{
    VT_LOG_DEBUG << "CUserImpl::OnUnregistrationComplete()";
    {
        CAutoSyncLock lock(m_Lock);
        // The identity was removed while its unregistration was still recorded. The removal route
        // calls ShutdownAllServices itself, so this report has nothing to add.
        if (!m_pIdentity && !m_IdentitiesBeingUnregistered.empty()) {
            return;
        }
        // Must be set before the call below, because ShutdownAllServices can reach
        // ServicesShutdownCompletedInternal directly, and that method reads the flag.
        m_bUnregistrationComplete = true;
    }
    ShutdownAllServices();
}

// ---- Services shutdown handshake ----

void CUserImpl::ShutdownAllServices()
{
    VT_LOG_INFO << "CUserImpl::ShutdownAllServices()" << AddressText();
    std::shared_ptr<CCallServiceImpl> callService;
    {
        CAutoSyncLock lock(m_Lock);
        // Stop and Shutdown can both arrive here. The second request joins the round already
        // running, whose final step looks at the flags of both.
        if (m_bServicesShutdownInProgress) {
            VT_LOG_DEBUG << "CUserImpl::ShutdownAllServices() - services shutdown is in progress. Do nothing.";
            return;
        }
        if (!m_bServicesStarted) {
            VT_LOG_DEBUG << "CUserImpl::ShutdownAllServices() - services have not started or have been shutdown "
                            "already. Go to completed.";
            // Set although nothing will be shut down, because ServicesShutdownCompletedInternal
            // ignores calls while no shutdown is in progress.
            m_bServicesShutdownInProgress = true;
        } else {
            m_bServicesStarted = false;
            m_bServicesShutdownInProgress = true;
            // Opens a new round of counting: with a call service present, 1 is sent and 0
            // received, and the round is over when the two are equal.
            m_unShutdownSentCount = GetNumberOfConfiguredServices();
            m_unShutdownReceivedCount = 0;
            if (m_unShutdownSentCount == 0) {
                VT_LOG_DEBUG << "CUserImpl::ShutdownAllServices() - no services have been configured. Go to "
                                "completed.";
            } else {
                // Bounds the wait, so that a service which does not answer cannot hold up the
                // shutdown for good.
                CreateAndStartShutdownTimer();
                m_bCallServiceCallbackRequested = false;
                if (m_pCallService) {
                    // Set before Shutdown is called, since the callback asserts this flag and
                    // might come back before that call returns.
                    m_bCallServiceCallbackRequested = true;
                    callService = m_pCallService;
                }
            }
        }
    }
    // Made outside the lock, because the answer takes m_Lock in OnCallServiceShutdownCallback. The
    // callback holds the user weakly, so an answer after the user's end is dropped.
    if (callService) {
        std::weak_ptr<CUserImpl> weakSelf = weak_from_this();
        callService->Shutdown([weakSelf = std::move(weakSelf)] {
            if (const std::shared_ptr<CUserImpl> self = weakSelf.lock()) {
                self->OnCallServiceShutdownCallback();
            }
        });
    } else {
        // Nobody has to answer, so the final step runs now instead of being posted.
        ServicesShutdownCompletedInternal();
    }
}

// Gives 1 or 0, as the call service is the only service counted. Reads the member without locking,
// so the caller must hold m_Lock.
std::uint32_t CUserImpl::GetNumberOfConfiguredServices()
{
    const std::uint32_t count = m_pCallService ? 1 : 0;
    VT_LOG_DEBUG << "CUserImpl::GetNumberOfConfiguredServices() # services = " << count;
    return count;
}

// Called with m_Lock held and with no timer present. StopWaitingForServices and
// StopAndDestroyShutdownTimer both empty the member, which lets the next shutdown pass the
// assertion.
void CUserImpl::CreateAndStartShutdownTimer()
{
    VT_LOG_DEBUG << "CUserImpl::CreateAndStartShutdownTimer()";
    VT_ASSERT_MSG(m_pShutdownPendingTimer == nullptr, "Programming error, shutdownPendingTimer already exists.");
    m_pShutdownPendingTimer = m_pCoreFacilities->CreateTimer(kShutdownPendingTimerName);
    // The user owns the timer, so a strong reference in its callback would be a cycle that keeps
    // both alive.
    std::weak_ptr<CUserImpl> weakSelf = weak_from_this();
    m_pShutdownPendingTimer->Configure(
        [weakSelf = std::move(weakSelf)] {
            if (const std::shared_ptr<CUserImpl> self = weakSelf.lock()) {
                self->PendingShutdownTimerExpired();
            }
        },
        kShutdownPendingTimeoutMs, false);
    m_pShutdownPendingTimer->Start();
}

void CUserImpl::PendingShutdownTimerExpired()
{
    VT_LOG_DEBUG << "CUserImpl::PendingShutdownTimerExpired()";
    StopWaitingForServices(true);
}

// Ends the wait for the call service early, either because the timer ran out or because
// CutShutdownShort asked for it. Only the first case is logged as an error.
void CUserImpl::StopWaitingForServices(bool timedOut)
{
    std::unique_ptr<CTimer> timer;
    bool post = false;
    {
        CAutoSyncLock lock(m_Lock);
        // Moving the timer out empties the member under the lock, while the timer itself is
        // destroyed when this method returns, with the lock released.
        timer = std::move(m_pShutdownPendingTimer);
        if (m_bCallServiceCallbackRequested && timedOut) {
            // Stays set: a late answer is counted as late.
            VT_LOG_ERROR << "CUserImpl::PendingShutdownTimerExpired() BUG : Call Service did not report shutdown "
                            "response";
        }
        // If the answer came in first and the round has already ended, there is nothing left to
        // complete.
        if (m_bServicesShutdownInProgress) {
            VT_LOG_DEBUG << "CUserImpl::PendingShutdownTimerExpired() Post ServicesShutdownCompletedInternal";
            post = true;
        }
    }
    if (post) {
        Post(&CUserImpl::ServicesShutdownCompletedInternal);
    }
}

// Runs under the caller's lock. The timer may be missing if StopWaitingForServices took it just
// before the answer arrived.
void CUserImpl::StopAndDestroyShutdownTimer()
{
    VT_LOG_DEBUG << "CUserImpl::StopAndDestroyShutdownTimer()";
    if (m_pShutdownPendingTimer) {
        m_pShutdownPendingTimer->Stop();
        m_pShutdownPendingTimer.reset();
    }
}

// The call service's answer. The flag is cleared here, so a second answer to the same request
// trips the assertion, while one that comes after the timeout still finds the flag set and passes.
void CUserImpl::OnCallServiceShutdownCallback()
{
    VT_LOG_DEBUG << "CUserImpl::OnCallServiceShutdownCallback()";
    {
        CAutoSyncLock lock(m_Lock);
        VT_ASSERT_MSG(m_bCallServiceCallbackRequested, "Call service shutdown callback more than once or unexpectedly");
        m_bCallServiceCallbackRequested = false;
    }
    OnServiceShutdownCompleted();
}

// Counts the answer and, once every request has been answered, stops the timer and queues the
// final step.
void CUserImpl::OnServiceShutdownCompleted()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_bServicesShutdownInProgress) {
        VT_LOG_DEBUG << "CUserImpl::OnServiceShutdownCompleted()" << AddressText()
                     << " - Shutdown is not in progress. This service shutdown report arrives too late and it will "
                        "not trigger further action.";
        return;
    }
    // With one service, the first answer makes it 1 of 1. An answer between the timer's expiry and
    // the step it queued is still counted and queues a second final step, which then finds no
    // shutdown in progress and returns.
    ++m_unShutdownReceivedCount;
    VT_LOG_INFO << "CUserImpl::OnServiceShutdownCompleted()" << AddressText() << " - Shutdown service : #sent = "
                << m_unShutdownSentCount << " and #received = " << m_unShutdownReceivedCount;
    if (m_unShutdownSentCount == m_unShutdownReceivedCount) {
        StopAndDestroyShutdownTimer();
        // Posted, because m_Lock is held here and the final step has to notify and clean up
        // without it.
        Post(&CUserImpl::ServicesShutdownCompletedInternal);
    }
}

// Last step of a services round, for Stop and Shutdown alike. It reads the flags to see what the
// round was for: an unregistration is reported, a pending start is carried out, and a shut-down
// user is cleaned up.
void CUserImpl::ServicesShutdownCompletedInternal()
{
    // Decided under the lock, acted on after it: the notifications queue
    // application callbacks, which may call into the client under its lock.
    bool unregistered = false;
    bool restart = false;
    bool cleanup = false;
    {
        CAutoSyncLock lock(m_Lock);
        VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal()" << AddressText();
        // Makes the step harmless when it was queued twice, by the timer and by a late answer.
        if (!m_bServicesShutdownInProgress) {
            VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal() Shutdown is not in progress. Ignore this "
                            "request.";
            return;
        }
        // Cleared before a restart is considered, since StartInternal refuses to run while it is
        // set.
        m_bServicesShutdownInProgress = false;
        // Set only when the identity reported a completed unregistration. A round begun by
        // removing the identity skips this part and sends no unregistration notice.
        if (m_bUnregistrationComplete) {
            VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal() "
                            "NOTIFY_REGISTRATION_LISTENERS(OnUserUnregistrationComplete) ";
            m_bUnregistrationComplete = false;
            unregistered = true;
            m_bStopInProgress = false;
            if (m_bStartPending) {
                m_bStartPending = false;
                VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal() Start was requested while were "
                                "unregistering.";
                // Shutdown overrides a start that was noted earlier: the request is dropped and
                // the user goes on to cleanup.
                if (!m_bShutDown) {
                    VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal()Start user.";
                    restart = true;
                }
            }
        }
        if (!restart && m_bShutDown) {
            // Happens when a stop finishes while Shutdown still waits for the engine. The removal
            // report later calls ShutdownAllServices again; by then the services are stopped, so
            // it comes straight back here and finds the set empty.
            if (m_IdentitiesAwaitingRemoval.empty()) {
                VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal() Shutting down user - release user "
                                "specific resource.";
                cleanup = true;
            } else {
                VT_LOG_DEBUG << "CUserImpl::ServicesShutdownCompletedInternal() Shutting down user - waiting for "
                                "identity removal completed.";
            }
        }
    }
    // Sent before Start is called, so the notice about the old registration is issued ahead of
    // those about the new one.
    if (unregistered) {
        NotifyRegistrationListeners(
            [](IUserRegistrationListener& listener, const std::shared_ptr<IUser>& user) {
                listener.OnUserUnregistrationComplete(user);
            },
            "OnUserUnregistrationComplete");
    }
    if (restart) {
        Start();
    } else if (cleanup) {
        // The listeners hear of the shutdown only after the user has released its parts and its
        // managers.
        CleanupInternal();
        NotifyUserShutdown();
    }
}

// ---- Shutdown ----

void CUserImpl::Shutdown(bool graceful)
{
    std::shared_ptr<CHTTPProvider> engine;
    std::shared_ptr<CHTTPIdentity> identity;
    {
        CAutoSyncLock lock(m_Lock);
        // Only the first call has an effect; a later one with another graceful value does not
        // change the removal under way.
        if (m_bShutDown) {
            VT_LOG_DEBUG << "CUserImpl::Shutdown() - User has been shut down already. Return.";
            return;
        }
        VT_LOG_DEBUG << "CUserImpl::Shutdown() - User being shut down now.";
        m_bShutDown = true;
        m_IdentitiesAwaitingRemoval.clear();
        // Both are set only after a successful configuration. The local copies are for the engine
        // call, which is made after the lock is released.
        if (m_pSignalingEngine && m_pIdentity) {
            engine = m_pSignalingEngine;
            identity = m_pIdentity;
            // While the set is not empty, ServicesShutdownCompletedInternal holds back the
            // cleanup.
            m_IdentitiesAwaitingRemoval.insert(identity);
        }
    }
    // With no identity there is no removal to wait for, so the services come next.
    if (!engine) {
        Post(&CUserImpl::ShutdownAllServices);
        return;
    }
    // If the engine accepts, the shutdown continues in OnSignalingEngineIdentityRemoved. The
    // graceful flag matters to the engine only; the steps in this class are the same for both
    // values.
    if (!engine->RemoveIdentity(identity, graceful)) {
        // No removal report will come: go on as if the identity had been removed.
        VT_LOG_ERROR << "CUserImpl::Shutdown() Identity removal refused; releasing the identity now.";
        std::weak_ptr<CUserImpl> weakSelf = weak_from_this();
        m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), engine, identity] {
            if (const std::shared_ptr<CUserImpl> self = weakSelf.lock()) {
                self->OnSignalingEngineIdentityRemoved(engine, identity, false);
            }
        });
    }
}

// Speeds up a shutdown that is already under way, and does nothing if Shutdown was not called.
// Either wait may be cut short: the engine's removal of the identity and the call service's
// answer.
void CUserImpl::CutShutdownShort()
{
    std::shared_ptr<CHTTPProvider> engine;
    std::shared_ptr<CHTTPIdentity> identity;
    bool servicesAwaited = false;
    {
        CAutoSyncLock lock(m_Lock);
        if (!m_bShutDown) {
            return;
        }
        VT_LOG_INFO << "CUserImpl::CutShutdownShort()" << AddressText();
        // Asks the engine only while the removal is still awaited.
        if (m_pSignalingEngine && m_pIdentity && m_IdentitiesAwaitingRemoval.count(m_pIdentity) != 0) {
            engine = m_pSignalingEngine;
            identity = m_pIdentity;
        }
        // A timer exists only during the wait for the call service, so it serves as the sign that
        // an answer is due.
        servicesAwaited = m_pShutdownPendingTimer != nullptr;
    }
    if (engine) {
        engine->CutIdentityRemovalShort(identity);
    }
    if (servicesAwaited) {
        // Passing false leaves out the timeout error, since the wait was ended on purpose.
        StopWaitingForServices(false);
    }
}

// Continues Shutdown once the identity is gone: the user lets go of identity and engine, detaches
// its listeners and moves on to FinishIdentityRemoval.
void CUserImpl::OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>& engine,
                                                 const std::shared_ptr<CIdentity>& identity, bool)
{
    VT_LOG_DEBUG << "CUserImpl::OnSignalingEngineIdentityRemoved()";
    std::shared_ptr<CHTTPProvider> ownEngine;
    {
        CAutoSyncLock lock(m_Lock);
        // The engine serves several users, so a report may concern another user's identity. A
        // repeated report for this one is ignored too, because m_pIdentity is empty after the
        // first.
        if (!identity || identity != m_pIdentity) {
            return;
        }
        // Taken out under the lock, so GetIdentity and GetSignalingEngine answer null from here
        // on, while the local copy is still there for detaching.
        ownEngine = m_pSignalingEngine;
        m_IdentitiesAwaitingRemoval.erase(identity);
        m_pIdentity.reset();
        m_pSignalingEngine.reset();
    }
    const std::shared_ptr<CUserImpl> self = shared_from_this();
    if (ownEngine) {
        ownEngine->RemoveListener(std::weak_ptr<ISignalingEngineListener>(self));
        if (m_pSuspendableController) {
            m_pSuspendableController->UnsubscribeSuspendable(std::weak_ptr<ISuspendable>(ownEngine));
        }
    } else if (engine) {
        engine->RemoveListener(std::weak_ptr<ISignalingEngineListener>(self));
    }
    // The identity holds a plain pointer to this user and may outlive it in other hands, so the
    // pointer is removed explicitly.
    identity->RemoveRegistrationListener(this);
    FinishIdentityRemoval();
}

// Gives back the network power requirement, if one is held, and starts the services shutdown.
void CUserImpl::FinishIdentityRemoval()
{
    {
        CAutoSyncLock lock(m_Lock);
        if (!m_IdentitiesAwaitingRemoval.empty()) {
            return;
        }
        if (m_ullNetworkPowerRequirementId != kInvalidPowerRequirementId) {
            if (m_pPowerManagement) {
                m_pPowerManagement->RemoveNetworkPowerRequirement(m_ullNetworkPowerRequirementId);
            } else {
                VT_LOG_ERROR << "CUserImpl::OnSignalingEngineIdentityRemoved() - m_pPowerManagement already reset. "
                                "Cannot RemoveNetworkPowerRequirement.";
            }
        }
        m_ullNetworkPowerRequirementId = kInvalidPowerRequirementId;
        // With the pointer gone, a late OnConnectionInProgress cannot add a requirement that
        // nobody would remove.
        m_pPowerManagement.reset();
    }
    ShutdownAllServices();
}

// The listeners get a shared pointer to the user, so it stays alive throughout the round even if
// one of them drops its own reference.
void CUserImpl::NotifyUserShutdown()
{
    VT_LOG_DEBUG << "CUserImpl::NotifyUserShutdown()";
    const std::shared_ptr<CUserImpl> self = shared_from_this();
    NotifyUserImplListeners([&](IUserImplListener& listener) { listener.OnUserShutdown(self); });
}

// Releases what ConfigServices set up, after a failed configuration as well as at the end of a
// shutdown. It copes with parts that were not created or have already been released.
void CUserImpl::CleanupInternal()
{
    VT_LOG_DEBUG << "CUserImpl::CleanupInternal() Reset shared pointers";
    std::shared_ptr<CCallServiceImpl> callService;
    std::shared_ptr<CManagerFactory> managerFactory;
    std::shared_ptr<CHTTPProvider> engine;
    {
        CAutoSyncLock lock(m_Lock);
        m_unCallServiceStatus = eSERVICE_NOT_AVAILABLE;
        // The members are emptied under the lock and used through locals afterwards, so getters
        // see null at once and no outside call is made with the lock held.
        engine = std::move(m_pSignalingEngine);
        callService = std::move(m_pCallService);
        managerFactory = std::move(m_pManagerFactory);
    }
    if (callService) {
        callService->Cleanup();
        if (m_pSuspendableController) {
            m_pSuspendableController->UnsubscribeSuspendable(std::weak_ptr<ISuspendable>(callService));
        }
    }
    {
        CAutoSyncLock lock(m_Lock);
        // Reset only after the call service has been unsubscribed through it.
        m_pSuspendableController.reset();
        m_pNetworkConnectivityProvider.reset();
        m_pCertificateManager.reset();
        m_pSystemEventsProvider.reset();
        m_pConfigProvider.reset();
        m_pCellularCallStatusProvider.reset();
    }
    VT_LOG_DEBUG << "CUserImpl::CleanupInternal() ReleaseManagers";
    if (managerFactory) {
        // The factories' maps hold this user by shared pointer as their key. Without this call
        // those entries would keep the user alive after its shutdown.
        managerFactory->ReleaseManagers(shared_from_this());
    }
    m_ClientConfiguration.m_MediaConfiguration = CMediaConfiguration();
}

// ---- Network power requirement ----

void CUserImpl::OnConnectionInProgress()
{
    VT_LOG_DEBUG << "CUserImpl::OnConnectionInProgress()";
    CAutoSyncLock lock(m_Lock);
    // One requirement is enough for all connections: further reports find the id set and add
    // nothing, so a single removal balances it.
    if (m_ullNetworkPowerRequirementId == kInvalidPowerRequirementId && m_pPowerManagement) {
        m_ullNetworkPowerRequirementId =
            m_pPowerManagement->AddNetworkPowerRequirement(0, "CUserImpl::OnConnectionInProgress");
    }
}

void CUserImpl::OnAllConnectionsUnavailable()
{
    VT_LOG_DEBUG << "CUserImpl::OnAllConnectionsUnavailable()";
    CAutoSyncLock lock(m_Lock);
    if (m_ullNetworkPowerRequirementId != kInvalidPowerRequirementId) {
        if (m_pPowerManagement) {
            m_pPowerManagement->RemoveNetworkPowerRequirement(m_ullNetworkPowerRequirementId);
        }
        // The id is forgotten even if power management has already gone, so the next connection
        // attempt starts from a clean state.
        m_ullNetworkPowerRequirementId = kInvalidPowerRequirementId;
    }
}

// ---- Listener lists and relays ----

void CUserImpl::AddUserImplListener(IUserImplListener* listener)
{
    CAutoSyncLock lock(m_Lock);
    // The set stores plain pointers: adding a listener twice has no further effect, and a listener
    // must remove itself before it is destroyed.
    if (listener != nullptr) {
        m_UserImplListeners.insert(listener);
    }
}

void CUserImpl::RemoveUserImplListener(IUserImplListener* listener)
{
    CAutoSyncLock lock(m_Lock);
    m_UserImplListeners.erase(listener);
}

// Calls the given function for each listener registered at the start of the round that is still
// registered when its turn comes.
void CUserImpl::NotifyUserImplListeners(const std::function<void(IUserImplListener&)>& notify)
{
    std::set<IUserImplListener*> snapshot;
    {
        CAutoSyncLock lock(m_Lock);
        // Iterating over a copy lets a listener add or remove entries during its call without
        // invalidating the loop.
        snapshot = m_UserImplListeners;
    }
    // Called outside the user's lock: the client takes its own lock, and holds it
    // when it removes itself from the user.
    for (IUserImplListener* listener : snapshot) {
        bool registered = false;
        {
            CAutoSyncLock lock(m_Lock);
            // Checked again for each entry: if the first listener removes the second one, the
            // second is skipped and its pointer is not used.
            registered = m_UserImplListeners.count(listener) != 0;
        }
        if (registered) {
            notify(*listener);
        }
    }
}

// Common path of the registration relays below. It binds the user to the call and hands both to
// the listener list, with the name of the notification.
void CUserImpl::NotifyRegistrationListeners(
    std::function<void(IUserRegistrationListener&, const std::shared_ptr<IUser>&)> call, const char* name)
{
    // The closure owns the user, so the user still exists whenever the listener list runs it.
    std::shared_ptr<IUser> self = shared_from_this();
    m_RegistrationListeners.NotifyListeners(
        [self = std::move(self), call = std::move(call)](IUserRegistrationListener* listener) {
            call(*listener, self);
        },
        name);
}

// A null listener is ignored, here and in the other add and remove methods that follow.
void CUserImpl::AddRegistrationListener(IUserRegistrationListener* listener)
{
    if (listener != nullptr) {
        m_RegistrationListeners.AddListener(listener);
    }
}

void CUserImpl::RemoveRegistrationListener(IUserRegistrationListener* listener)
{
    if (listener != nullptr) {
        m_RegistrationListeners.RemoveListener(listener);
    }
}

void CUserImpl::AddAdminEventListener(IUserAdminEventListener* listener)
{
    if (listener != nullptr) {
        m_AdminEventListeners.AddListener(listener);
    }
}

void CUserImpl::RemoveAdminEventListener(IUserAdminEventListener* listener)
{
    if (listener != nullptr) {
        m_AdminEventListeners.RemoveListener(listener);
    }
}

void CUserImpl::AddExternalAppInterfaceListener(IUserExternalAppInterfaceListener* listener)
{
    if (listener != nullptr) {
        m_ExternalAppInterfaceListeners.AddListener(listener);
    }
}

void CUserImpl::RemoveExternalAppInterfaceListener(IUserExternalAppInterfaceListener* listener)
{
    if (listener != nullptr) {
        m_ExternalAppInterfaceListeners.RemoveListener(listener);
    }
}

void CUserImpl::AddResourceDiscoveryListener(IUserResourceDiscoveryListener* listener)
{
    if (listener != nullptr) {
        m_ResourceDiscoveryListeners.AddListener(listener);
    }
}

void CUserImpl::RemoveResourceDiscoveryListener(IUserResourceDiscoveryListener* listener)
{
    if (listener != nullptr) {
        m_ResourceDiscoveryListeners.RemoveListener(listener);
    }
}

// Copies the engine's failure into the host's type. The fatal flag has no counterpart in the copy.
IUserRegistrationListener::RegistrationFailure CUserImpl::ConvertFailure(const CIdentityRegistrationFailure& failure)
{
    IUserRegistrationListener::RegistrationFailure converted;
    converted.m_nProtocolErrorCode = failure.m_nProtocolErrorCode;
    converted.m_sProtocolErrorText = failure.m_sProtocolErrorText;
    converted.m_nProtocolWarningCode = failure.m_nProtocolWarningCode;
    converted.m_sProtocolWarningText = failure.m_sProtocolWarningText;
    converted.m_nSecondsUntilRetry = failure.m_nSecondsUntilRetry;
    // A reason up to 27 is copied. From 28 up the field keeps the value that RegistrationFailure
    // gives it on construction, so the host does not see the unknown number.
    if (failure.m_unReason <= kHighestHostFailureReason) {
        converted.m_unReason = failure.m_unReason;
    }
    return converted;
}

void CUserImpl::OnRegistrationInProgress(const std::shared_ptr<CIdentity>&, const CSignalingServer& server)
{
    VT_LOG_DEBUG << "CUserImpl::OnRegistrationInProgress()" << server.GetHostName();
    // The server is captured by value, since the reference belongs to the caller and the call may
    // be run later.
    NotifyRegistrationListeners([server](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnUserRegistrationInProgress(user, server);
    }, "OnUserRegistrationInProgress");
}

void CUserImpl::OnRegistrationSuccessful(const std::shared_ptr<CIdentity>&, const CSignalingServer& server)
{
    VT_LOG_DEBUG << "CUserImpl::OnRegistrationSuccessful()" << server.GetHostName();
    NotifyRegistrationListeners([server](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnUserRegistrationSuccessful(user, server);
    }, "OnUserRegistrationSuccessful");
}

void CUserImpl::OnAllRegistrationsSuccessful(const std::shared_ptr<CIdentity>&)
{
    VT_LOG_DEBUG << "CUserImpl::OnAllRegistrationsSuccessful()";
    NotifyRegistrationListeners([](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnUserAllRegistrationsSuccessful(user);
    }, "OnUserAllRegistrationsSuccessful");
}

void CUserImpl::OnRegistrationFailed(const std::shared_ptr<CIdentity>&, const CSignalingServer& server,
                                     const CIdentityRegistrationFailure& failure)
{
    VT_LOG_DEBUG << "CUserImpl::OnRegistrationFailed()" << server.GetHostName() << " , isFatal = "
                 << TrueFalse(failure.m_bFatal);
    NotifyRegistrationListeners(
        [server, converted = ConvertFailure(failure)](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
            l.OnUserRegistrationFailed(user, server, converted);
        },
        "OnUserRegistrationFailed");
}

void CUserImpl::OnAllRegistrationsFailed(const std::shared_ptr<CIdentity>&, bool willRetry)
{
    VT_LOG_DEBUG << "CUserImpl::OnAllRegistrationsFailed(), WillRetry = " << TrueFalse(willRetry);
    NotifyRegistrationListeners([willRetry](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnUserAllRegistrationsFailed(user, willRetry);
    }, "OnUserAllRegistrationsFailed");
}

void CUserImpl::OnUnregistrationInProgress(const std::shared_ptr<CIdentity>&, const CSignalingServer& server)
{
    NotifyRegistrationListeners([server](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnUserUnregistrationInProgress(user, server);
    }, "OnUserUnregistrationInProgress");
}

void CUserImpl::OnUnregistrationSuccessful(const std::shared_ptr<CIdentity>&, const CSignalingServer& server)
{
    VT_LOG_DEBUG << "CUserImpl::OnUnregistrationSuccessful()";
    NotifyRegistrationListeners([server](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnUserUnregistrationSuccessful(user, server);
    }, "OnUserUnregistrationSuccessful");
}

void CUserImpl::OnUnregistrationFailed(const std::shared_ptr<CIdentity>&, const CSignalingServer& server,
                                       const CIdentityRegistrationFailure& failure)
{
    VT_LOG_DEBUG << "CUserImpl::OnUnregistrationFailed()";
    {
        CAutoSyncLock lock(m_Lock);
        // The stop has ended without success, so a following Start is carried out and not merely
        // noted as pending.
        m_bStopInProgress = false;
    }
    NotifyRegistrationListeners(
        [server, converted = ConvertFailure(failure)](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
            l.OnUserUnregistrationFailed(user, server, converted);
        },
        "OnUserUnregistrationFailed");
}

void CUserImpl::OnRegistrationResponsePayloadReceived(const std::shared_ptr<CIdentity>&,
                                                      const SIPMessageBodyParts& parts, const CSignalingServer& server)
{
    VT_LOG_DEBUG << "CUserImpl::OnRegistrationResponsePayloadReceived()";
    // The body parts are copied along with the server for the same reason as in the other relays:
    // the closure must not depend on the caller's references.
    NotifyRegistrationListeners([parts, server](IUserRegistrationListener& l, const std::shared_ptr<IUser>& user) {
        l.OnRegistrationResponsePayloadReceived(user, parts, server);
    }, "OnRegistrationResponsePayloadReceived");
}

// ---- Getters ----

void CUserImpl::SetMediaResourceAvailability(bool available)
{
    // GetIdentity takes the lock only to copy the pointer, so the identity is called without it.
    // Before configuration and after removal there is no identity, and the value is dropped.
    if (const std::shared_ptr<CHTTPIdentity> identity = GetIdentity()) {
        identity->SetMediaResourceAvailability(available);
    }
}

std::shared_ptr<ICallService> CUserImpl::GetCallService() { return GetCallServiceImpl(); }

// Null until ConfigureUser has built the service and again after CleanupInternal. A caller that
// keeps the pointer keeps the service object alive beyond that.
std::shared_ptr<CCallServiceImpl> CUserImpl::GetCallServiceImpl()
{
    CAutoSyncLock lock(m_Lock);
    return m_pCallService;
}

// Null once CleanupInternal has run.
std::shared_ptr<ICertificateManager> CUserImpl::GetCertificateManager()
{
    CAutoSyncLock lock(m_Lock);
    return m_pCertificateManager;
}

// Null before configuration, and again as soon as the identity's removal has been reported.
std::shared_ptr<CHTTPProvider> CUserImpl::GetSignalingEngine()
{
    CAutoSyncLock lock(m_Lock);
    return m_pSignalingEngine;
}

std::shared_ptr<CHTTPIdentity> CUserImpl::GetIdentity()
{
    CAutoSyncLock lock(m_Lock);
    return m_pIdentity;
}

std::set<std::string> CUserImpl::GetServerSet()
{
    CAutoSyncLock lock(m_Lock);
    return {};
}

// The group is built from a default-constructed server and does not depend on the user's
// configuration.
CSignalingServerGroup CUserImpl::GetSignalingServerGroup() { return CSignalingServerGroup(CSignalingServer()); }

}  // namespace vantorkit
