/*
 * Carries one SDK client from construction to its end: it makes or borrows a core facilities hub,
 * lends it the shared components, creates users and takes it all apart again in a fixed order.
 * Public calls change flags and sets under m_Lock and post the longer work to the hub's event
 * loop, where the methods ending in Internal run. A shutdown is a chain: Shutdown,
 * ShutdownInternal, the report of each user, StopProcessingLoop and at last OnShutdownComplete.
 * Events for the host are queued as application callbacks and reach a listener through
 * CallListener, which counts running calls so that RemoveListener can wait for them.
 */
#include "api/tavel/Client_Tavel.h"

#include <openssl/opensslv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <vector>

#include "api/APIUtils.h"
#include "api/CoreFacilities.h"
#include "api/UserConfiguration.h"
#include "api/tavel/ManagerFactory_Tavel.h"
#include "api/tavel/ProviderFactory_Tavel.h"
#include "api/tavel/UserImpl_Tavel.h"
#include "base/Assert.h"
#include "base/ConditionEvent.h"
#include "base/DateTime.h"
#include "base/EventLoop.h"
#include "base/Log.h"
#include "base/OMCollector.h"
#include "base/PowerManagement.h"
#include "base/SuspendableControllerGroup.h"
#include "base/SystemServices.h"
#include "base/dns/DNSResolverFactory.h"
#include "platform/system/DeviceInfo.h"
#include "platform/system/Threads.h"
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "provider/certificate/SelfSignedCertificateManager.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "provider/systemevents/SystemEventsProvider.h"

namespace vantorkit {

namespace {

// The calls of listeners this thread is inside of, innermost first: a chain of the calls'
// own frames, so that nothing of it is destroyed when the thread (the host's, at exit) ends.
struct CListenerCallFrame {
    // Serves for comparison in RemoveListener; the call itself goes through CallListener's own
    // argument.
    IClientListener* listener;
    // Null in the frame of the outermost call, which ends the walk in RemoveListener.
    const CListenerCallFrame* outer;
};
// CallListener puts its frame here for the length of a call and then restores the outer one, so
// the chain always matches the nesting on this thread's stack.
thread_local const CListenerCallFrame* t_pListenerCalls = nullptr;

constexpr char kClassName[] = "CClient";
// The wait, at the end of the shutdown, for the threads of sessions let go to end by
// themselves; those still running then drop what they have left (a closing handshake with a
// service that does not answer) and get the rest of the wait.
constexpr std::chrono::milliseconds kSessionThreadEndWait{1000};
// The limit for both waits together: 1000 ms before the abort leaves 5000 - 1000 = 4000 ms after
// it. It must stay above kSessionThreadEndWait, or the second wait would be zero or negative.
constexpr std::chrono::milliseconds kSessionThreadWait{5000};

// Signature texts of the creation completion handlers, one per place that posts one.
constexpr char kNoCipherSuiteSignature[] = "completionHandler:src/api/tavel/Client_Tavel:347";
constexpr char kNoDataDirectorySignature[] = "completionHandler:src/api/tavel/Client_Tavel:355";
constexpr char kSimultaneousRegistrationSignature[] = "completionHandler:src/api/tavel/Client_Tavel:376";
constexpr char kManualFailbackSignature[] = "completionHandler:src/api/tavel/Client_Tavel:383";
constexpr char kUserCreatedSignature[] = "completionHandler:src/api/tavel/Client_Tavel:738";
constexpr char kUserFailedSignature[] = "completionHandler:src/api/tavel/Client_Tavel:751";

// CreateUser compares a user's signaling environment with this value and, on a match, refuses
// simultaneous registration and a failback policy other than 0.
constexpr std::int32_t kStandardSignalingEnvironment = 1;

// "Vantorkit/605.1.10 (1244; Linux 6_1; model)"; without a model no "; " before ")".
std::string BuildUserAgent()
{
    std::string userAgent = std::string("Vantorkit/") + GetSDKBuildTrain() + " (";
    // Without a build number the bracket opens with the system version, as in "Vantorkit/605.1.10
    // (Linux 6_1; model)".
    if (HasSDKBuildNumber()) {
        userAgent += std::string(GetSDKBuildNumber()) + "; ";
    }
    userAgent += platform::system::GetOSVersionString();
    const std::string model = platform::system::GetDeviceModel();
    if (!model.empty()) {
        userAgent += "; " + model;
    }
    return userAgent + ")";
}

// The network connectivity provider's interface monitoring for the SIP network mode.
etNetworkConnectivityType InterfaceMonitoringMode(std::int32_t networkMode)
{
    // A mode without a case of its own, 0 or a negative one included, ends in the default and
    // monitors no interface, so a new mode needs a case here.
    switch (networkMode) {
    case 1:
    case 2:
        return eCONNECTIVITY_WIFI;
    case 3:
        return eCONNECTIVITY_CELLULAR;
    default:
        return eCONNECTIVITY_NONE;
    }
}

}  // namespace

// One call's answer, shared by the waiting caller and the core thread: an answer
// that comes after the caller stopped waiting lands here, not in the caller.
struct CClient::BackgroundPreparation {
    // Set after the answer is stored, or without one when the client is gone before the posted
    // work runs.
    CConditionEvent answered;
    // Starts as false so that a waiter released without an answer reads a refusal.
    std::atomic<bool> answer{false};
};

// Two steps are needed because AddListener calls shared_from_this(), which does not work inside a
// constructor. A null component is not refused here: the constructor or, for the self-signed
// certificate manager, CreateUser makes a default for those that the client itself can build.
std::shared_ptr<CClient> CClient::Create(const CClientConfiguration& configuration, IClientListener* listener,
                                         const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                         const std::shared_ptr<INetworkConnectivityMonitor>& networkMonitor,
                                         const std::shared_ptr<CPowerManagement>& powerManagement,
                                         const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatus,
                                         const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory,
                                         const std::shared_ptr<IConfigProvider>& configProvider,
                                         const std::shared_ptr<ICertificateManager>& certificateManager,
                                         const std::shared_ptr<ISystemEventsMonitor>& systemEventsMonitor,
                                         const std::shared_ptr<CSelfSignedCertificateManager>& selfSigned)
{
    VT_LOG_INFO << VT_STATIC_PREFIX(kClassName, "Create");
    // The braces fill SuppliedComponents by position, so this order has to follow the order of its
    // fields.
    std::shared_ptr<CClient> client(new CClient(
        configuration, {coreFacilities, networkMonitor, powerManagement, cellularCallStatus, dnsResolverFactory,
                        configProvider, certificateManager, systemEventsMonitor, selfSigned}));
    // Only now is there a shared pointer to hand to the listener.
    client->AddListener(listener);
    return client;
}

// The order of the steps follows what each one takes: the hub comes first, then the security
// policy and certificate manager, then the two event providers, then what is built from those, and
// the factories at the end. Nothing is started here; StartInternal does that later on the event
// loop.
CClient::CClient(const CClientConfiguration& configuration, const SuppliedComponents& supplied)
    : m_pCoreFacilities(supplied.coreFacilities),
      m_pPowerManagement(supplied.powerManagement),
      m_pSelfSignedCertificateManager(supplied.selfSigned),
      m_pCellularCallStatusProvider(supplied.cellularCallStatus),
      m_Configuration(configuration),
      m_pConfigProvider(supplied.configProvider),
      m_pDNSResolverFactory(supplied.dnsResolverFactory)
{
    VT_LOG_INFO << "Vantorkit Version: " << GetSDKVersionString();
    VT_LOG_INFO << "Date / Time Zone: " << GetLocalDateTimeText();
    VT_LOG_INFO << VT_PREFIX(kClassName, "CClient");

    // Paired with SdkShutdown() at the end of the destructor, so it runs once per client.
    SdkStartup();

    if (!m_pCoreFacilities) {
        m_pCoreFacilities = CCoreFacilities::Create(true, m_Configuration.m_unProxyMode,
                                                    m_Configuration.m_pProxyCredentialProvider);
        // Decides who runs the event loop. For an owned hub this client starts and stops the loop
        // and WaitForShutdown waits for its end; a supplied hub's loop is left to whoever supplied
        // it.
        m_bOwnsCoreFacilities = true;
    }
    m_pCoreFacilities->SetProxyFallbackEnabled(m_Configuration.m_bProxyFallbackEnabled);

    m_pSecurityPolicy = SecurityPolicyFactory::CreateSecurityPolicy(m_Configuration.m_SecurityPolicyConfiguration);
    m_pCoreFacilities->SetSecurityPolicy(m_pSecurityPolicy);

    InitializeCertificateManager(supplied.certificateManager);

    // A supplied hub may already have a bandwidth manager; that one is kept rather than replaced.
    if (!m_pCoreFacilities->GetBandwidthManager()) {
        m_pCoreFacilities->SetBandwidthManager(std::make_shared<CBandwidthManager>(m_pCoreFacilities));
    }

    // Made before the connectivity provider, which takes it as an argument on the next line.
    m_pSystemEventsProvider = CSystemEventsProvider::Create(m_pCoreFacilities, supplied.systemEventsMonitor, false);
    m_pNetworkConnectivityProvider =
        CNetworkConnectivityProvider::Create(m_pCoreFacilities, supplied.networkMonitor, m_pSystemEventsProvider);

    if (!m_pPowerManagement) {
        m_pPowerManagement = CreatePowerManagement();
    }
    m_pCoreFacilities->SetPowerManagement(m_pPowerManagement);

    if (!m_pDNSResolverFactory) {
        m_pDNSResolverFactory = std::make_shared<CDNSResolverFactory>();
    }

    // Groups the two providers whose suspend states count together; StartInternal asks for the
    // combined state once both have been started.
    m_pSuspendableControllerGroup = CSuspendableControllerGroup::CreateSuspendableControllerGroup(
        {m_pNetworkConnectivityProvider, m_pSystemEventsProvider});

    if (!m_pCellularCallStatusProvider) {
        m_pCellularCallStatusProvider = std::make_shared<CCellularCallStatusProvider>(
            m_pCoreFacilities, nullptr, m_Configuration.m_bCellularCallDetectionEnabled);
    }

    // Built once so that the measurements collector and the HTTP requests name the client with the
    // same text.
    const std::string userAgent = BuildUserAgent();
    m_pOperatingMeasurementsCollector = std::make_shared<COperatingMeasurementsCollector>(
        m_pCoreFacilities, m_pSystemEventsProvider, m_pPowerManagement, userAgent);
    m_pCoreFacilities->SetOperatingMeasurementsCollector(m_pOperatingMeasurementsCollector);
    // The text HTTP requests carry as "User-Agent".
    m_pCoreFacilities->SetUserAgent(userAgent);

    // The manager factory is handed the provider factory, so this one has to exist first.
    m_pProviderFactory = std::make_shared<CProviderFactory>(m_pCoreFacilities);
    m_pManagerFactory = std::make_shared<CManagerFactory>(m_pProviderFactory, m_pNetworkConnectivityProvider,
                                                          m_pPowerManagement, m_pSystemEventsProvider);
    VT_ASSERT_MSG(m_pProviderFactory, "m_pProviderFactory must not be null");
    VT_ASSERT_MSG(m_pManagerFactory, "m_pManagerFactory must not be null");

    Configure(m_Configuration);
}

// Serves both a client that completed its shutdown and one that was dropped without it. In the
// second case the hub, which may outlive the client when it was supplied, still has to be rid of
// this client's pointers and components.
CClient::~CClient()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "~CClient");
    if (m_pCoreFacilities) {
        m_pCoreFacilities->RemoveListener(this);
        // Without a completed shutdown the engine still knows this client, and the
        // hub still holds what the client lent it (the measurements collector holds
        // the hub in turn).
        if (media::IMediaEngine* engine = m_Configuration.m_MediaConfiguration.GetMediaEngine()) {
            engine->SetMediaEngineListener(nullptr);
        }
        // The collector pointer tells the two cases apart: OnShutdownComplete moves it out and
        // clears the hub itself, so a pointer still set here means that this has not been done.
        if (m_pOperatingMeasurementsCollector) {
            ReleaseCoreFacilitiesComponents();
        }
        m_pCoreFacilities.reset();
    }
    SdkShutdown();
}

// Uses the supplied manager if there is one, else builds one from the security policy
// configuration and the data directory, and lends it to the hub. The constructor calls it once the
// hub is there, since both the default manager and the last line need the hub.
void CClient::InitializeCertificateManager(const std::shared_ptr<ICertificateManager>& certificateManager)
{
    // The level is tested first because PrintConfiguration writes straight into the line's stream,
    // which would be work for nothing with info logging off.
    if (IsLogLevelEnabled(eLOG_INFO)) {
        CLogLine line(eLOG_INFO);
        line.Stream() << "[SECURITY] INFO CClient::InitializeCertificateManager():\n" << OPENSSL_VERSION_TEXT << ".\n";
        SecurityPolicyFactory::PrintConfiguration(line.Stream(), m_Configuration.m_SecurityPolicyConfiguration);
    }
    m_pCertificateManager = certificateManager;
    if (!m_pCertificateManager) {
        m_pCertificateManager = std::make_shared<CAppCertificateManager>(
            m_pCoreFacilities, m_Configuration.m_SecurityPolicyConfiguration, m_Configuration.m_sDataDirectory);
    }
    m_pCoreFacilities->SetCertificateManager(m_pCertificateManager);
}

// Writes one setting to the log and changes nothing; the configuration was already stored by the
// constructor's initializer list.
void CClient::Configure(const CClientConfiguration& configuration)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "Configure") << " IsAudioDeviceCallControlEnabled:"
                << (configuration.m_bAudioDeviceCallControlEnabled ? 1 : 0);
}

// A null listener is ignored and one added twice is kept once, since m_Listeners is a set. The
// client keeps the bare pointer and does not own the listener, so the host has to call
// RemoveListener before it destroys the object.
void CClient::AddListener(IClientListener* listener)
{
    if (listener == nullptr) {
        return;
    }
    // Taken before the set is changed: if no shared pointer owns the client, this throws and
    // leaves m_Listeners as it was.
    const std::shared_ptr<CClient> self = shared_from_this();
    {
        CAutoSyncLock lock(m_Lock);
        m_Listeners.insert(listener);
    }
    // Possible only with core facilities the caller supplied.
    if (m_pCoreFacilities->HasPendingCallbacks()) {
        listener->NotifyCallbacksPending(self);
    }
}

// Takes the listener out and then waits until the calls that CallListener has running on other
// threads are over. CallListener tests and counts under the same mutex that is held here during
// the erase, so a call is either counted before the erase and waited for, or finds the listener
// gone and does not happen.
void CClient::RemoveListener(IClientListener* listener)
{
    if (listener == nullptr) {
        return;
    }
    // The order is m_ListenerCallsMutex first and m_Lock second, the same as in CallListener
    // through IsListener. Taking them the other way round could deadlock.
    std::unique_lock<std::mutex> calls(m_ListenerCallsMutex);
    {
        CAutoSyncLock lock(m_Lock);
        m_Listeners.erase(listener);
    }
    // Calls this thread is inside of (the host lets go of its listener from one) end after this.
    int own = 0;
    // Waiting for these would never end, because they return only after this method does. Example:
    // the listener is being called on this thread and on another, so its count is 2 and own is 1;
    // the wait ends when the count falls to 1.
    for (const CListenerCallFrame* frame = t_pListenerCalls; frame != nullptr; frame = frame->outer) {
        own += frame->listener == listener ? 1 : 0;
    }
    // No entry means no running call, since CallListener erases the entry when its count reaches
    // 0.
    const auto ended = [&] {
        const auto found = m_ListenerCalls.find(listener);
        return found == m_ListenerCalls.end() || found->second <= own;
    };
    if (!ended()) {
        VT_LOG_DEBUG << VT_PREFIX(kClassName, "RemoveListener") << "waiting for a call of the listener to end";
        // The wait gives up m_ListenerCallsMutex while it sleeps; the other threads need it to
        // count their calls down.
        m_ListenerCallEnded.wait(calls, ended);
    }
}

// Runs one call of host code for a listener that is still registered. The test and the count are
// one step under m_ListenerCallsMutex, but the call itself runs with that mutex free, so the host
// may call RemoveListener from inside it.
void CClient::CallListener(IClientListener* listener, const std::function<void(IClientListener&)>& call)
{
    {
        std::lock_guard<std::mutex> calls(m_ListenerCallsMutex);
        if (!IsListener(listener)) {
            return;
        }
        // The first call creates the entry with 0 and makes it 1; calls on several threads or
        // nested ones add up.
        ++m_ListenerCalls[listener];
    }
    // Lives on this stack frame, which outlasts the call, so the chain needs no allocation and no
    // clean-up.
    const CListenerCallFrame frame{listener, t_pListenerCalls};
    t_pListenerCalls = &frame;
    call(*listener);
    // Back to the outer frame before this one goes out of scope; otherwise the thread would keep a
    // pointer to a dead frame.
    t_pListenerCalls = frame.outer;
    {
        std::lock_guard<std::mutex> calls(m_ListenerCallsMutex);
        // Dropping the entry at 0 keeps the map down to listeners with running calls, and leaves
        // no pointer behind to a listener the host may destroy.
        if (--m_ListenerCalls[listener] == 0) {
            m_ListenerCalls.erase(listener);
        }
    }
    // Wakes every waiter, as several threads may be waiting for different listeners; each tests
    // its own condition again.
    m_ListenerCallEnded.notify_all();
}

void CClient::ProcessAllApplicationCallbacks()
{
    // A callback may let go of the last reference to the client, and the destructor resets
    // m_pCoreFacilities. This copy keeps the hub alive until the call on it returns.
    const std::shared_ptr<ICoreFacilities> coreFacilities = m_pCoreFacilities;
    coreFacilities->ProcessAllCallbacks();
}

void CClient::EndApplicationCallbacks()
{
    // Holds the hub for the length of the call, as in ProcessAllApplicationCallbacks.
    const std::shared_ptr<ICoreFacilities> coreFacilities = m_pCoreFacilities;
    coreFacilities->EndApplicationCallbacks();
}

// Marks the client as started, registers it with the hub and queues StartInternal; the components
// are started later, on the event loop. A repeated start, or one after Shutdown, is logged and
// otherwise ignored.
void CClient::Start()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "Start");
    {
        CAutoSyncLock lock(m_Lock);
        // After a shutdown the components are gone; a second start has nothing to do.
        if (m_bShutdownStarted || m_bStarted) {
            VT_LOG_ERROR << VT_PREFIX(kClassName, "Start") << "Client already started or shut down";
            return;
        }
        // Set in the same locked step as the test, so of two threads calling Start one goes on,
        // and a Shutdown that comes in between knows that the loop is being started here.
        m_bStarted = true;
    }
    // Outside the client's lock: the hub calls its listeners with its own lock held.
    m_pCoreFacilities->AddListener(this);
    CAutoSyncLock lock(m_Lock);
    std::shared_ptr<CClient> self = shared_from_this();
    // Queued before the loop is started, so the work is already waiting when an owned loop begins.
    // The captured shared pointer keeps the client alive until it has run.
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self)] { self->StartInternal(); });
    if (m_bOwnsCoreFacilities) {
        m_pCoreFacilities->StartProcessingLoop();
    }
}

// Runs on the event loop and starts the components the constructor made. StopProcessingLoop is its
// counterpart and ends with the certificate manager, which is started first here.
void CClient::StartInternal()
{
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "StartInternal");
    if (m_pCertificateManager) {
        m_pCertificateManager->Start();
    }
    m_pOperatingMeasurementsCollector->Start();
    m_pNetworkConnectivityProvider->Start();
    // Registered as a weak pointer, so this registration does not keep the client alive;
    // StopProcessingLoop takes it back.
    m_pNetworkConnectivityProvider->AddListener(std::weak_ptr<IDefaultNetworkListener>(shared_from_this()));
    m_pSystemEventsProvider->Start();
    // Comes after both providers of the group are started, so the combined state is worked out
    // from running providers.
    m_pSuspendableControllerGroup->UpdateAggregatedSuspendState();
    if (media::IMediaEngine* engine = m_Configuration.m_MediaConfiguration.GetMediaEngine()) {
        // Taken back with nullptr at the start of ShutdownInternal, or in the destructor if no
        // shutdown ran.
        engine->SetMediaEngineListener(this);
    }
}

// False means that a shutdown has begun, and the handler is then not called. A refused
// configuration still returns true: the reason goes to the handler as a posted completion. With
// true and no refusal, the user is pending until it reports through OnUserCreateSuccessful or
// OnUserCreateFailed.
bool CClient::CreateUser(const CUserConfiguration& configuration,
                         const UserCreationCompletionHandler& completionHandler)
{
    std::shared_ptr<CUserFailure> failure;
    const char* signature = nullptr;
    {
        CAutoSyncLock lock(m_Lock);
        // Tested under the lock in which the user is also entered as pending, so ShutdownInternal
        // cannot miss a user that got past this test.
        if (m_bShutdownStarted) {
            return false;
        }
        const CSIPUserConfiguration& sip = configuration.m_SIPUserConfiguration;
        const ISecurityPolicy::CipherSuiteIds cipherSuites = m_pSecurityPolicy->GetCipherSuites();
        // The checks run from the general to the particular and the first that fails decides, so a
        // client without cipher suites and without a data directory reports
        // eALL_CIPHER_SUITES_BLOCKED.
        if (cipherSuites.empty()) {
            VT_LOG_ERROR << VT_PREFIX(kClassName, "CreateUser")
                         << ": Attempt to create user without any supported cipher suite";
            failure = std::make_shared<CUserFailure>(CUserFailure::eALL_CIPHER_SUITES_BLOCKED);
            signature = kNoCipherSuiteSignature;
        } else if (m_Configuration.m_sDataDirectory.empty()) {
            VT_LOG_ERROR << VT_PREFIX(kClassName, "CreateUser")
                         << ": Attempt to create user without a data directory";
            failure = std::make_shared<CUserFailure>(CUserFailure::eINVALID_DATA_DIRECTORY);
            signature = kNoDataDirectorySignature;
        } else if (sip.m_bEnabled && sip.m_ConnectionPolicy.m_nSignalingEnvironment == kStandardSignalingEnvironment) {
            // The first group that breaks a rule ends the search. Example: a group with one server
            // and failback policy 0 passes, then a group with two servers sets the simultaneous
            // registration signature. A group without servers passes both tests.
            for (const CRegistrationGroup& group : sip.m_ConnectionPolicy.m_SignalingServerGroup.m_RegistrationGroups) {
                if (group.m_Servers.size() >= 2) {
                    VT_LOG_ERROR << VT_PREFIX(kClassName, "CreateUser")
                                 << ": Attempt to create user with a STANDARD signaling environment and "
                                    "simultaneous registration";
                    signature = kSimultaneousRegistrationSignature;
                } else if (group.m_Servers.size() == 1 && group.m_Servers.front().GetFailbackPolicy() != 0) {
                    VT_LOG_ERROR << VT_PREFIX(kClassName, "CreateUser")
                                 << ": Attempt to create user with a STANDARD signaling environment and MANUAL "
                                    "failback";
                    signature = kManualFailbackSignature;
                }
                if (signature != nullptr) {
                    failure = std::make_shared<CUserFailure>(CUserFailure::eCONNECTION_POLICY_NOT_SUPPORTED);
                    break;
                }
            }
        }
        if (!failure) {
            // Made when the first user with media tunneling needs it and then kept for later
            // users; a supplied manager is used as it is.
            if (!m_pSelfSignedCertificateManager &&
                configuration.m_HTTPUserConfiguration.m_bMediaTunnelingEnabled) {
                m_pSelfSignedCertificateManager = std::make_shared<CSelfSignedCertificateManager>();
                m_pSelfSignedCertificateManager->Initialize();
            }
            // Runs for every accepted user, also with a null pointer while no user has needed a
            // manager.
            m_pCoreFacilities->SetSelfSignedCertificateManager(m_pSelfSignedCertificateManager);
            // The connectivity provider is shared by the client's users, and this is called again
            // with the preference of each newly accepted one.
            m_pNetworkConnectivityProvider->EnableCellularNetworkInterfaceMonitor(
                InterfaceMonitoringMode(sip.m_nTransportPreference));
            // The pending set holds the user until its creation ends either way, and a shutdown
            // does not go on while the set has entries. The handler travels with the user and
            // comes back in the OnUserCreate calls.
            m_pPendingUsers.insert(CUserImpl::Create(
                this, m_pCoreFacilities, m_pSuspendableControllerGroup, m_pNetworkConnectivityProvider,
                m_pPowerManagement, m_pCertificateManager, m_pSystemEventsProvider, m_pCellularCallStatusProvider,
                m_pDNSResolverFactory, m_pConfigProvider, configuration, m_Configuration, m_pManagerFactory,
                m_pProviderFactory, completionHandler));
        }
    }
    // Posted after m_Lock is released. Without a handler the refusal shows in the log alone.
    if (failure && completionHandler) {
        m_pCoreFacilities->PostCompletionHandler([completionHandler, failure] { completionHandler(nullptr, failure); },
                                                 signature);
    }
    return true;
}

// Returns without waiting for the end, which the host learns from OnClientShutdown or, with an
// owned hub, from WaitForShutdown. Later calls do nothing, even with another value of graceful; a
// graceful shutdown under way is hurried by CutShutdownShort.
void CClient::Shutdown(bool graceful)
{
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "Shutdown") << " graceful = " << (graceful ? "yes" : "no");
    bool startLoop = false;
    {
        CAutoSyncLock lock(m_Lock);
        if (m_bShutdownStarted) {
            return;
        }
        m_bShutdownStarted = true;
        // Keeps the client alive if the host drops its own pointer during the shutdown.
        // OnShutdownComplete moves it out again, which breaks the cycle of the client holding
        // itself.
        m_pShutdownSelfReference = shared_from_this();
        // A client that was never started still runs its shutdown on the core thread.
        startLoop = !m_bStarted;
        m_bStarted = true;
    }
    if (startLoop) {
        // Start() would have done this. An owned hub reports the end of its loop to its listeners,
        // so without it OnShutdownComplete would not be reached.
        m_pCoreFacilities->AddListener(this);
    }
    std::shared_ptr<CClient> self = shared_from_this();
    // Queued before an unstarted loop begins, for the same reason as in Start().
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), graceful] { self->ShutdownInternal(graceful); });
    if (startLoop && m_bOwnsCoreFacilities) {
        m_pCoreFacilities->StartProcessingLoop();
    }
}

// Turns a shutdown under way into one that is not graceful. It does nothing before Shutdown() or
// when called a second time.
void CClient::CutShutdownShort()
{
    {
        CAutoSyncLock lock(m_Lock);
        if (!m_bShutdownStarted || m_bShutdownCut) {
            return;
        }
        m_bShutdownCut = true;
    }
    VT_LOG_INFO << VT_PREFIX(kClassName, "CutShutdownShort");
    std::shared_ptr<CClient> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self)] { self->CutShutdownShortInternal(); });
}

void CClient::CutShutdownShortInternal()
{
    std::set<std::shared_ptr<CUserImpl>> users;
    {
        CAutoSyncLock lock(m_Lock);
        // Users whose creation completes from now on are shut down at once as well.
        m_bGracefulShutdown = false;
        // A copy, so the users can be called without m_Lock; its shared pointers keep them alive
        // if they leave m_pUsers meanwhile.
        users = m_pUsers;
    }
    for (const std::shared_ptr<CUserImpl>& user : users) {
        user->CutShutdownShort();
    }
}

// Returns whether the owned hub's loop ended within the limit. Shutdown() has to be called first,
// since this method starts nothing itself.
bool CClient::WaitForShutdown(std::chrono::milliseconds limit)
{
    // With a supplied hub there is no loop of this client's to wait for. True then comes at once
    // and says nothing about the shutdown, whose end the host learns from OnClientShutdown.
    if (!m_bOwnsCoreFacilities) {
        return true;
    }
    // The cast holds because an owned hub was made by CCoreFacilities::Create in the constructor.
    // The copy also keeps the hub alive during the wait.
    const auto hub = std::static_pointer_cast<CCoreFacilities>(m_pCoreFacilities);
    return hub->WaitForProcessingLoopEnd(limit);
}

// Runs on the event loop. Without users it goes straight to the end of the chain; otherwise it
// asks the created users to shut down, and the last one to report moves the chain on through
// ContinueShutdownWhenAllUsersAreGone.
void CClient::ShutdownInternal(bool graceful)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "ShutdownInternal") << " graceful = " << (graceful ? "yes" : "no");
    if (media::IMediaEngine* engine = m_Configuration.m_MediaConfiguration.GetMediaEngine()) {
        engine->SetMediaEngineListener(nullptr);
    }
    bool allUsersGone = false;
    std::set<std::shared_ptr<CUserImpl>> users;
    {
        CAutoSyncLock lock(m_Lock);
        m_bGracefulShutdown = graceful;
        // The test, the waiting flag and the copy belong to one locked step.
        // OnUserCreateSuccessful moves a user between the sets under the same lock, so a user is
        // either in the copy or finds the flag set. Example: with one created and one pending
        // user, the first is shut down below and the second when its creation succeeds.
        allUsersGone = m_pUsers.empty() && m_pPendingUsers.empty();
        if (!allUsersGone) {
            // The users report their shutdown one by one; the last one continues the chain.
            // A user still pending is shut down when its creation completes.
            m_bWaitingForAllUsersToShutDown = true;
            users = m_pUsers;
        }
    }
    // The waiting flag stays false on this path, so ContinueShutdownWhenAllUsersAreGone cannot run
    // the end of the chain a second time.
    if (allUsersGone) {
        OnAllUsersShutDown();
        return;
    }
    for (const std::shared_ptr<CUserImpl>& user : users) {
        user->Shutdown(graceful);
    }
}

// Begins the shutdown of one user and leaves the sets alone; the user goes from them in
// RemoveUserInternal, after it has reported through OnUserShutdown. Pending users are accepted
// too.
void CClient::RemoveUser(const std::shared_ptr<IUser>& user, bool graceful)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "RemoveUser");
    // Gives null for a null user or for another kind of IUser, and both then end in the
    // unknown-user branch.
    const std::shared_ptr<CUserImpl> userImpl = std::dynamic_pointer_cast<CUserImpl>(user);
    bool known = false;
    if (userImpl) {
        CAutoSyncLock lock(m_Lock);
        known = m_pUsers.count(userImpl) != 0 || m_pPendingUsers.count(userImpl) != 0;
    }
    if (!known) {
        VT_LOG_ERROR << VT_PREFIX(kClassName, "RemoveUser") << "Not a user of this client";
        return;
    }
    userImpl->Shutdown(graceful);
}

// Moves the user from pending to created, then queues the handler's answer and the listeners'
// event. During a shutdown it also passes the user on to be shut down.
void CClient::OnUserCreateSuccessful(const std::shared_ptr<CUserImpl>& user,
                                     const UserCreationCompletionHandler& completionHandler)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "OnUserCreateSuccessful");
    bool shutDownNow = false;
    bool graceful = true;
    {
        CAutoSyncLock lock(m_Lock);
        // Both sets change under one lock, so nobody can see the user in neither set and take the
        // client for empty.
        m_pUsers.insert(user);
        m_pPendingUsers.erase(user);
        // Created after ShutdownInternal ran: nothing else would shut it down.
        shutDownNow = m_bWaitingForAllUsersToShutDown;
        graceful = m_bGracefulShutdown;
    }
    if (completionHandler) {
        std::shared_ptr<IUser> created = user;
        m_pCoreFacilities->PostCompletionHandler(
            [completionHandler, created = std::move(created)] { completionHandler(created, nullptr); },
            kUserCreatedSignature);
    }
    NotifyListeners([user](IClientListener& listener, const std::shared_ptr<CClient>& client) {
        listener.OnClientUserCreated(client, user);
    }, "OnClientUserCreated");
    // After the two posts above, so word of the creation is queued ahead of that of the removal.
    if (shutDownNow) {
        user->Shutdown(graceful);
    }
}

// Passes the reason on to the handler in a CUserFailure. Listeners get no event for a failed
// creation.
void CClient::OnUserCreateFailed(const std::shared_ptr<CUserImpl>& user, std::uint32_t reason,
                                 const UserCreationCompletionHandler& completionHandler)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "OnUserCreateFailed");
    {
        CAutoSyncLock lock(m_Lock);
        m_pPendingUsers.erase(user);
    }
    if (completionHandler) {
        auto failure = std::make_shared<CUserFailure>(reason);
        m_pCoreFacilities->PostCompletionHandler(
            [completionHandler, failure = std::move(failure)] { completionHandler(nullptr, failure); },
            kUserFailedSignature);
    }
    // The last pending user of a shutdown may be this one.
    ContinueShutdownWhenAllUsersAreGone();
}

void CClient::OnUserShutdown(const std::shared_ptr<CUserImpl>& user)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "OnUserShutdown");
    std::shared_ptr<CClient> self = shared_from_this();
    // The removal is left to the event loop instead of being done inside the user's own call; the
    // captured pointer keeps the user alive until then.
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), user] { self->RemoveUserInternal(user); });
}

// Takes a user that has shut down out of its set, tells the listeners if it had been created, and
// then sees whether a shutdown of the client can go on.
void CClient::RemoveUserInternal(const std::shared_ptr<CUserImpl>& user)
{
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "RemoveUserInternal");
    bool removed = false;
    {
        CAutoSyncLock lock(m_Lock);
        if (m_pUsers.count(user) != 0) {
            m_pUsers.erase(user);
            removed = true;
        } else if (!m_pPendingUsers.empty()) {
            // A user that shuts down while still pending leaves without OnClientUserRemoved, as
            // the listeners were not told of its creation either.
            const std::size_t nErased = m_pPendingUsers.erase(user);
            VT_ASSERT_MSG(nErased, "User is neither in created nor in pending queue.");
        } else {
            VT_LOG_ERROR << VT_PREFIX(kClassName, "RemoveUserInternal") << "Failed to erase user with user id "
                         << user->GetUserId() << " from m_pPendingUsers. m_pPendingUsers is empty.";
        }
    }
    if (removed) {
        // Outside the client's lock: the user calls the client with its own lock free.
        user->RemoveUserImplListener(this);
        NotifyListeners([user](IClientListener& listener, const std::shared_ptr<CClient>& client) {
            listener.OnClientUserRemoved(client, user);
        }, "OnClientUserRemoved");
    }
    // Called whichever branch was taken; the method tests for itself whether anything is left to
    // wait for.
    ContinueShutdownWhenAllUsersAreGone();
}

// The single gate between the users' reports and the end of the shutdown. Example with two users:
// the first report leaves one in m_pUsers and returns, the second empties it and goes on.
void CClient::ContinueShutdownWhenAllUsersAreGone()
{
    {
        CAutoSyncLock lock(m_Lock);
        if (!m_bWaitingForAllUsersToShutDown || m_bAllUsersShutDown || !m_pUsers.empty() ||
            !m_pPendingUsers.empty()) {
            return;
        }
        // Set in the same locked step as the test, so a later report cannot start the end of the
        // chain again.
        m_bAllUsersShutDown = true;
    }
    OnAllUsersShutDown();  // releases the common managers with the rest
}

void CClient::OnAllUsersShutDown()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "OnAllUsersShutDown");
    StopProcessingLoop();
}

// Shuts the components down while the hub is still there, then ends the loop or, with a supplied
// hub, goes on directly. The components stay in their members until OnShutdownComplete moves them
// out.
void CClient::StopProcessingLoop()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "StopProcessingLoop");
    {
        CAutoSyncLock lock(m_Lock);
        VT_ASSERT_MSG(m_pUsers.empty() && m_pPendingUsers.empty(),
                      "Some users are still not removed from internal queues");
        // The common managers go first, while the providers they were built with are still
        // running.
        if (m_pManagerFactory) {
            m_pManagerFactory->ReleaseCommonManagers();
        }
        // The group lets go of the two providers before they are shut down, so their shutdown does
        // not reach it as a change of state.
        m_pSuspendableControllerGroup->UnsubscribeAll();
        m_pNetworkConnectivityProvider->Shutdown();
        m_pNetworkConnectivityProvider->RemoveListener(std::weak_ptr<IDefaultNetworkListener>(shared_from_this()));
        m_pSystemEventsProvider->Shutdown();
        m_pOperatingMeasurementsCollector->Stop();
        if (m_pCertificateManager) {
            m_pCertificateManager->Shutdown();
        }
    }
    // Outside the locked block, because OnShutdownComplete takes m_Lock itself. A supplied hub's
    // loop keeps running, so there is no loop end to wait for and the last step is called
    // directly.
    if (m_bOwnsCoreFacilities) {
        VT_LOG_DEBUG << VT_PREFIX(kClassName, "StopProcessingLoop") << " Calling m_pCoreFacilities->StopProcessingLoop()";
        // The core facilities call OnShutdownComplete once the loop has ended.
        m_pCoreFacilities->StopProcessingLoop();
    } else {
        VT_LOG_DEBUG << VT_PREFIX(kClassName, "StopProcessingLoop") << " Calling OnShutdownComplete";
        OnShutdownComplete();
    }
}

// Takes back what the client lent the hub. A supplied hub can outlive the client and would
// otherwise keep these components. OnShutdownComplete calls it, or the destructor if the shutdown
// did not get that far.
void CClient::ReleaseCoreFacilitiesComponents()
{
    m_pCoreFacilities->SetBandwidthManager(nullptr);
    m_pCoreFacilities->SetCertificateManager(nullptr);
    m_pCoreFacilities->SetOperatingMeasurementsCollector(nullptr);
    m_pCoreFacilities->SetPowerManagement(nullptr);
}

// The last step: empties the component members, waits a limited time for session threads, queues
// OnClientShutdown and leaves the hub. The members moved out here are null afterwards, so code
// that uses them must not run later.
void CClient::OnShutdownComplete()
{
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "OnShutdownComplete");
    // Unlike shared_from_this(), this gives null instead of throwing when the last owner is
    // already gone. The pointer also keeps the client alive to the end of the method.
    const std::shared_ptr<CClient> self = weak_from_this().lock();
    if (!self) {
        return;
    }
    // Moved out under the lock, released outside it once the hub has let go too, and before
    // the wait for the sessions' threads below: some of them keep sessions.
    std::shared_ptr<CClient> selfReference;
    {
        // Empty holders in a scope of their own: they let go at its closing brace, in reverse
        // order of declaration, with m_Lock free and before the waits below.
        std::shared_ptr<ICellularCallStatusProvider> cellularCallStatusProvider;
        std::shared_ptr<CNetworkConnectivityProvider> networkConnectivityProvider;
        std::shared_ptr<CSystemEventsProvider> systemEventsProvider;
        std::shared_ptr<CSuspendableControllerGroup> suspendableControllerGroup;
        std::shared_ptr<CManagerFactory> managerFactory;
        std::shared_ptr<CProviderFactory> providerFactory;
        std::shared_ptr<ICertificateManager> certificateManager;
        std::shared_ptr<COperatingMeasurementsCollector> collector;
        std::shared_ptr<CPowerManagement> powerManagement;
        {
            CAutoSyncLock lock(m_Lock);
            selfReference = std::move(m_pShutdownSelfReference);
            cellularCallStatusProvider = std::move(m_pCellularCallStatusProvider);
            networkConnectivityProvider = std::move(m_pNetworkConnectivityProvider);
            systemEventsProvider = std::move(m_pSystemEventsProvider);
            suspendableControllerGroup = std::move(m_pSuspendableControllerGroup);
            managerFactory = std::move(m_pManagerFactory);
            providerFactory = std::move(m_pProviderFactory);
            certificateManager = std::move(m_pCertificateManager);
            collector = std::move(m_pOperatingMeasurementsCollector);
            powerManagement = std::move(m_pPowerManagement);
            m_Configuration.m_MediaConfiguration = CMediaConfiguration();
        }
        // Has to come before the closing brace, so that the hub's references are gone when the
        // holders drop theirs.
        ReleaseCoreFacilitiesComponents();
    }
    // Every session is gone with its owner by now: their threads end on their own, or drop
    // what they have left. None may run past the client.
    bool sessionThreadsEnded = platform::system::JoinSessionThreads(kSessionThreadEndWait);
    // The abort is for threads that outlasted the first 1000 ms; together the two waits block this
    // thread for at most about 5000 ms.
    if (!sessionThreadsEnded) {
        platform::system::AbortSessionThreads();
        sessionThreadsEnded = platform::system::JoinSessionThreads(kSessionThreadWait - kSessionThreadEndWait);
    }
    // Threads that still run are logged and nothing more: the host is told of the shutdown all the
    // same.
    if (!sessionThreadsEnded) {
        VT_LOG_ERROR << VT_PREFIX(kClassName, "OnShutdownComplete") << " "
                     << platform::system::RunningSessionThreadCount()
                     << " session thread(s) still running after the client shut down";
    }
    // Posted while the client is still registered with the hub, so OnCallbacksPending can still
    // tell the host that a callback is waiting.
    NotifyListeners([](IClientListener& listener, const std::shared_ptr<CClient>& client) {
        listener.OnClientShutdown(client);
    }, "OnClientShutdown");
    m_pCoreFacilities->RemoveListener(this);
}

// Queues an event for the listeners instead of calling them here, so it can be used from library
// threads; the host's code runs when the application callbacks are processed.
void CClient::NotifyListeners(Notification notification, const char* name)
{
    // A queued event does not keep the client alive through this pointer; if the client is gone at
    // delivery, the event is dropped.
    std::weak_ptr<CClient> weakSelf = weak_from_this();
    auto deliver = [weakSelf = std::move(weakSelf), notification = std::move(notification)] {
        const std::shared_ptr<CClient> self = weakSelf.lock();
        if (!self) {
            return;
        }
        // Copied at delivery, not when the event was posted, so a listener added in between is
        // told as well. The copy also lets a listener add or remove others during the run.
        std::set<IClientListener*> listeners;
        {
            CAutoSyncLock lock(self->m_Lock);
            listeners = self->m_Listeners;
        }
        for (IClientListener* listener : listeners) {
            // A listener removed by an earlier one of this run is not told.
            self->CallListener(listener, [&](IClientListener& current) { notification(current, self); });
        }
    };
    m_pCoreFacilities->PostApplicationCallback(std::move(deliver), name, this, this, kClientNotificationCategory);
}

// Tells the listeners directly and not through NotifyListeners: this is the word that the queue
// has something in it, so it cannot wait in that queue itself.
void CClient::OnCallbacksPending()
{
    const std::shared_ptr<CClient> self = weak_from_this().lock();
    if (!self) {
        return;
    }
    std::set<IClientListener*> listeners;
    {
        CAutoSyncLock lock(m_Lock);
        listeners = m_Listeners;
    }
    // Host code runs with none of the library's locks held.
    for (IClientListener* listener : listeners) {
        // Goes through CallListener so that RemoveListener waits for these calls too.
        CallListener(listener, [&](IClientListener& current) { current.NotifyCallbacksPending(self); });
    }
}

// The answer can be out of date as soon as m_Lock is free, unless the caller holds
// m_ListenerCallsMutex as CallListener does; RemoveListener erases under that mutex.
bool CClient::IsListener(IClientListener* listener)
{
    CAutoSyncLock lock(m_Lock);
    return m_Listeners.count(listener) != 0;
}

// The pointer shares ownership of the client without showing its type; it is null when the client
// is already on its way out.
std::shared_ptr<const void> CClient::KeepAliveForNotification()
{
    return weak_from_this().lock();
}

// The value is copied into the event, so listeners hear the state as it was at this call, even if
// it has changed again by the time of delivery.
void CClient::OnProcessBoundToCellular(bool bound)
{
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "OnProcessBoundToCellular")
                 << " , bIsProcessBoundToCellular = " << (bound ? 1 : 0);
    NotifyListeners([bound](IClientListener& listener, const std::shared_ptr<CClient>& client) {
        listener.OnProcessBoundToCellular(client, bound);
    }, "OnProcessBoundToCellular");
}

// Moves the work to the event loop: the engine's callbacks are processed there and not on the
// thread that reported them.
void CClient::OnMediaEngineCallbacksPending()
{
    std::shared_ptr<media::IMediaEngine> engine;
    {
        CAutoSyncLock lock(m_Lock);
        // Retained under the lock because OnShutdownComplete replaces the media configuration
        // under the same lock. Without an engine there is nothing to post.
        engine = media::RetainMediaEngine(m_Configuration.m_MediaConfiguration.GetMediaEngine());
    }
    if (!engine) {
        return;
    }
    std::weak_ptr<CClient> weakSelf = weak_from_this();
    // The work owns the engine but holds the client weakly: the engine is there when it runs, and
    // nothing is processed for a client that is gone.
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), engine = std::move(engine)] {
        if (const std::shared_ptr<CClient> self = weakSelf.lock()) {
            self->NotifyCallbacksPending(engine);
        }
    });
}

void CClient::NotifyCallbacksPending(const std::shared_ptr<media::IMediaEngine>& engine)
{
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "NotifyCallbacksPending");
    engine->ProcessPendingCallbacks();
}

// The same request with the default limit on the wait.
bool CClient::PrepareForBackgroundInterval(std::uint32_t intervalMs)
{
    return PrepareForBackgroundInterval(intervalMs, kBackgroundPreparationWaitMs);
}

// Asks the event loop to prepare for a pause and blocks the caller for the answer. False can mean
// that the loop is not running, that it refused, that the client was gone or that the wait ran
// out.
bool CClient::PrepareForBackgroundInterval(std::uint32_t intervalMs, std::uint32_t waitMs)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "PrepareForBackgroundInterval");
    const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities->GetEventLoop();
    // Tested first, since without a running loop nobody would answer and the caller would sit out
    // the whole wait.
    if (!loop || !loop->IsRunning()) {
        VT_LOG_ERROR << VT_PREFIX(kClassName, "PrepareForBackgroundInterval")
                     << "Unable to access EventLoop to post PrepareForBackgroundIntervalInternal()";
        return false;
    }
    // Shared with the posted work, because that may run after this method has timed out and
    // returned.
    auto preparation = std::make_shared<BackgroundPreparation>();
    std::weak_ptr<CClient> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), preparation, intervalMs] {
        if (const std::shared_ptr<CClient> self = weakSelf.lock()) {
            self->PrepareForBackgroundIntervalInternal(intervalMs, *preparation);
        } else {
            // Frees the waiter at once instead of letting it run into its limit; the answer is
            // still false.
            preparation->answered.Set();
        }
    });
    // A wait of 0 would wait without limit.
    if (preparation->answered.Wait(std::max<std::uint32_t>(waitMs, 1)) == CConditionEvent::eSIGNALLED) {
        return preparation->answer.load();
    }
    VT_LOG_ERROR << "Wait for PrepareForBackgroundIntervalInternal() response failed";
    return false;
}

// Runs on the event loop. Every path reaches the two lines at the end, so the waiter is released
// even when there is no loop to ask.
void CClient::PrepareForBackgroundIntervalInternal(std::uint32_t intervalMs, BackgroundPreparation& preparation)
{
    bool answer = false;
    if (const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities->GetEventLoop()) {
        answer = loop->PrepareForSuspendInterval(intervalMs);
    } else {
        VT_LOG_ERROR << VT_PREFIX(kClassName, "PrepareForBackgroundIntervalInternal")
                     << "Unable to access EventLoop to run PrepareForSuspendInterval()";
    }
    // Stored before the event is set, so a caller woken by it reads the final answer.
    preparation.answer.store(answer);
    preparation.answered.Set();
}

}  // namespace vantorkit
