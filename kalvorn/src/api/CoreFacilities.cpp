/*
 * Joins the event loop, the queue of callbacks for the application and the components shared by
 * the library, and makes timers, sockets and sessions that refer back to it. Objects come from
 * Create(), since the loop is set up only once a shared owner exists. Core work goes to the loop
 * through PostEventLoopMethod(). Host work goes to the callback manager, whose signal is moved to
 * the loop thread and passed to the listeners; the queue is then drained through
 * ProcessAllCallbacks() or ProcessNextCallback(). Replaceable components are read and written
 * under locks.
 */
#include "api/CoreFacilities.h"

#include "api/internal/CredentialProviderWrapper.h"
#include "base/Assert.h"
#include "base/CoreFoundationEventLoop.h"
#include "base/LocalAddress.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "base/http/DynamicProxyExceptionList.h"
#include "base/http/HttpSession.h"
#include "base/http/platform/CoreFoundationHttpSession.h"
#include "base/http/platform/CoreFoundationWebsocketSession.h"
#include "base/http/platform/SystemProxies.h"
#include "base/http/wavecrest/WavecrestWebsocketSession.h"
#include "base/socket/CoreFoundationUDPSocket.h"
#include "base/socket/NetworkHandler.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "CCoreFacilities";
}  // namespace

std::shared_ptr<CCoreFacilities> CCoreFacilities::Create(
    bool dedicatedLoopThread, std::uint32_t proxyMode,
    const std::shared_ptr<ICredentialProvider>& proxyCredentialProvider)
{
    std::shared_ptr<CCoreFacilities> pCoreFacilities =
        std::make_shared<CCoreFacilities>(dedicatedLoopThread, proxyMode, proxyCredentialProvider);
    VT_ASSERT(pCoreFacilities);
    // This cannot be done in the constructor: the loop needs a weak reference to this object, and
    // none can be had until make_shared has returned.
    pCoreFacilities->Initialize();
    return pCoreFacilities;
}

CCoreFacilities::CCoreFacilities(bool dedicatedLoopThread, std::uint32_t proxyMode,
                                 std::shared_ptr<ICredentialProvider> proxyCredentialProvider)
    : m_unProxyMode(proxyMode),
      m_pProxyCredentialProvider(std::move(proxyCredentialProvider)),
      m_CreatingThreadId(CThread::GetCurrentThreadId()),
      m_bDedicatedLoopThread(dedicatedLoopThread),
      m_pDynamicProxyExceptionList(std::make_shared<CDynamicProxyExceptionList>())
{
    // No shared owner exists yet, so the manager gets a plain pointer. Its signals arrive in
    // OnCallbacksPending().
    m_CallbackManager.SetListener(this);
    VT_LOG_INFO << VT_PREFIX(kClassName, "CCoreFacilities");
}

CCoreFacilities::~CCoreFacilities()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "~CCoreFacilities");
    SetCertificateManager(nullptr);
    // The loop must be stopped before it is released below, because StopProcessingLoop() reaches
    // it through GetEventLoop() and would find nothing after the reset.
    StopProcessingLoop();
    // One reference is this object's own, so a count of two or more means that someone else still
    // holds the bandwidth manager. This is only logged; the manager then lives on with its other
    // owner.
    if (m_pBandwidthManager && m_pBandwidthManager.use_count() >= 2) {
        VT_LOG_INFO << VT_PREFIX(kClassName, "~CCoreFacilities") << "CBandwidthManager use_count["
                    << m_pBandwidthManager.use_count() << "]";
    }
    m_pEventLoop.reset();
}

bool CCoreFacilities::Initialize()
{
    // An object without a shared owner cannot be initialized and gets false. The loop is given a
    // weak reference, since a shared one would make the loop and this object keep each other
    // alive.
    const std::shared_ptr<CCoreFacilities> self = weak_from_this().lock();
    if (!self) {
        return false;
    }
    m_pEventLoop = std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>(self));
    return m_pEventLoop != nullptr;
}

void CCoreFacilities::SetCoreEventListener(ICoreEventListener* listener) { m_pCoreEventListener.store(listener); }

void CCoreFacilities::RemoveCoreEventListener() { m_pCoreEventListener.store(nullptr); }

bool CCoreFacilities::HasCoreEventListener() { return m_pCoreEventListener.load() != nullptr; }

void CCoreFacilities::ReportEvent(const std::string& text)
{
    // Read once, so the pointer that was tested is the one that is posted, even if another thread
    // changes the listener meanwhile. The callback holds the bare pointer and its own copy of the
    // text, so the listener must outlive the callbacks already posted for it.
    ICoreEventListener* listener = m_pCoreEventListener.load();
    if (listener == nullptr) {
        return;
    }
    PostApplicationCallback([listener, text] { listener->ReportEvent(text); }, "ICoreEventListener::ReportEvent()",
                            this, listener, kCoreEventCategory);
}

void CCoreFacilities::AddListener(ICoreFacilitiesListener* listener)
{
    CAutoSyncLock lock(m_ListenerLock);
    m_Listeners.AddObserver(listener);
}

void CCoreFacilities::RemoveListener(ICoreFacilitiesListener* listener)
{
    CAutoSyncLock lock(m_ListenerLock);
    m_Listeners.RemoveObserver(listener);
}

void CCoreFacilities::NotifyListeners(ListenerEvent event)
{
    // Keeps this object alive while a listener drops the last other reference.
    const std::shared_ptr<CCoreFacilities> self = weak_from_this().lock();
    // Listeners reach host code: none is called with the listener lock held.
    std::vector<std::pair<ICoreFacilitiesListener*, std::shared_ptr<const void>>> listeners;
    {
        CAutoSyncLock lock(m_ListenerLock);
        m_Listeners.NotifyRegisteredObservers([&listeners](ICoreFacilitiesListener& listener) {
            // A listener that returns null here is left out of the run. For the others the
            // reference is kept in the list, so each stays alive until the whole run is over.
            if (std::shared_ptr<const void> held = listener.KeepAliveForNotification()) {
                listeners.emplace_back(&listener, std::move(held));
            }
        });
    }
    // The run goes over the copy, so a listener added by one of these calls is not told of this
    // event.
    for (const auto& [listener, held] : listeners) {
        // A listener removed by an earlier one of this run is not told.
        bool registered = false;
        {
            // Taken again for each listener and released before the call, which lets the listener
            // add or remove listeners itself.
            CAutoSyncLock lock(m_ListenerLock);
            registered = m_Listeners.IsRegistered(listener);
        }
        if (registered) {
            (listener->*event)();
        }
    }
}

std::unique_ptr<CTimer> CCoreFacilities::CreateTimer(const std::string& name)
{
    // The timer gets a shared reference to this object, so the object must already have a shared
    // owner; shared_from_this() throws without one. The socket and session factories below need
    // the same.
    return std::make_unique<CTimer>(shared_from_this(), name);
}

CSocket* CCoreFacilities::CreateSocket(std::int32_t type, const std::shared_ptr<ICertificateManager>& identity)
{
    // Type 0 is a UDP socket, which has no use for the identity; every other type gives a network
    // handler that receives it. Nothing here keeps the new socket, so the caller has to take it
    // over.
    if (type != 0) {
        return new CNetworkHandler(shared_from_this(), identity, nullptr);
    }
    return new CCoreFoundationUDPSocket(shared_from_this());
}

std::shared_ptr<CHTTPSession> CCoreFacilities::NewHTTPSession()
{
    {
        // The block ends the lock before the session is built, since the session is given this
        // object and may ask it for components that need the same lock. Power management has to be
        // set before the first session is made.
        CAutoSyncLock lock(m_ComponentsLock);
        VT_ASSERT_MSG(m_pPowerManagement != nullptr, "PowerManagement component is required for HTTPSessions");
    }
    return std::make_shared<CCoreFoundationHttpSession>(shared_from_this());
}

std::shared_ptr<CHTTPSession> CCoreFacilities::CreateHTTPSession() { return NewHTTPSession(); }

std::shared_ptr<CHTTPSession> CCoreFacilities::CreateHTTPSession(const std::string& sessionName)
{
    std::shared_ptr<CHTTPSession> session = NewHTTPSession();
    session->SetSessionName(sessionName);
    return session;
}

std::shared_ptr<CWebsocketSession> CCoreFacilities::CreateWebsocketSession(bool voip, bool useWavecrest)
{
    // The platform's session is used where it is supported, unless the caller asks for the other
    // one. The voip flag reaches only the Wavecrest session.
    if (IsPlatformWebsocketSupported() && !useWavecrest) {
        return std::make_shared<CCoreFoundationWebsocketSession>(shared_from_this());
    }
    return std::make_shared<CWavecrestWebsocketSession>(shared_from_this(), voip);
}

std::shared_ptr<void> CCoreFacilities::CreateReservedFactoryA() { return nullptr; }

std::shared_ptr<void> CCoreFacilities::CreateReservedFactoryB() { return nullptr; }

std::shared_ptr<CEventLoop> CCoreFacilities::GetEventLoop() { return m_pEventLoop; }

void CCoreFacilities::PostEventLoopMethod(Method method)
{
    // The local reference keeps the loop alive while the method is handed over. Without a loop the
    // method is dropped, and the error in the log is the only sign of it.
    if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->PostMethod(std::move(method));
        return;
    }
    VT_LOG_ERROR << "PostEventLoopMethod" << "Unable to call EventLoop PostMethod, EventLoop not available";
}

bool CCoreFacilities::IsEventLoopThread()
{
    const CThread::ThreadId current = CThread::GetCurrentThreadId();
    // With no dedicated thread asked for and none running, the loop is taken to run on the thread
    // that created this object. Once the loop thread runs, only that thread counts, even if it was
    // not asked for at creation.
    if (!m_bDedicatedLoopThread && !m_EventLoopThread.IsRunning()) {
        return pthread_equal(current, m_CreatingThreadId) != 0;
    }
    return pthread_equal(current, m_EventLoopThread.GetThreadId()) != 0;
}

bool CCoreFacilities::PostApplicationCallback(Callback callback, const char* name, const void* sender,
                                              const void* target, std::int32_t category)
{
    return m_CallbackManager.PostMethod(std::move(callback), name, sender, target, category);
}

bool CCoreFacilities::PostCompletionHandler(Callback handler, const char* name)
{
    // If the queue refuses the handler, it is dropped and false is the caller's only notice, so a
    // caller that must answer somebody has to check the result.
    if (m_CallbackManager.PostMethod(std::move(handler), name, nullptr, nullptr, kCompletionHandlerCategory)) {
        return true;
    }
    VT_LOG_ERROR << "Unable to PostCompletionHandler()";
    return false;
}

void CCoreFacilities::EndApplicationCallbacks() { m_CallbackManager.End(); }

void CCoreFacilities::RemovePostedApplicationCallbacks(const void* sender, const void* target, std::int32_t category)
{
    m_CallbackManager.RemovePostedMethods(sender, target, category);
}

bool CCoreFacilities::HasPendingCallbacks() { return m_CallbackManager.HasPendingCallbacks(); }

void CCoreFacilities::ProcessAllCallbacks() { m_CallbackManager.ProcessAll(); }

bool CCoreFacilities::ProcessNextCallback() { return m_CallbackManager.ProcessNext(); }

void CCoreFacilities::StartProcessingLoop()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "StartProcessingLoop");
    // Set before the thread starts, so that a stop coming from another thread right afterwards
    // already goes to the thread and not to the loop directly.
    m_bStartedProcessingLoopThread.store(true);
    m_EventLoopThread.Start(kEventLoopThreadName, GetEventLoop());
}

void CCoreFacilities::StopProcessingLoop()
{
    const bool started = m_bStartedProcessingLoopThread.load();
    VT_LOG_INFO << VT_PREFIX(kClassName, "StopProcessingLoop") << "bStartedProcessingLoopThread["
                << (started ? "true" : "false") << "]";
    // A loop with a thread of its own is stopped through that thread; otherwise the loop is told
    // directly. The flag is not cleared, so the destructor takes the same branch again after an
    // earlier stop, and the thread's Stop() has to bear a second call.
    if (started) {
        m_EventLoopThread.Stop();
    } else if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->Stop();
    }
}

bool CCoreFacilities::WaitForProcessingLoopEnd(std::chrono::milliseconds limit)
{
    // Without a started loop thread there is nothing to wait for, and the answer is true at once.
    // With one, false means that the limit ran out first.
    return !m_bStartedProcessingLoopThread.load() || m_EventLoopThread.WaitForEnd(limit);
}

std::shared_ptr<ICertificateManager> CCoreFacilities::GetCertificateManager()
{
    return ReadComponent(m_CertificateManagerLock, m_pCertificateManager);
}

// Null lets go of the manager, which is how the destructor and OnShutdownComplete() use it. It has
// a lock of its own, apart from the other components.
void CCoreFacilities::SetCertificateManager(const std::shared_ptr<ICertificateManager>& manager)
{
    WriteComponent(m_CertificateManagerLock, m_pCertificateManager, manager);
}

std::shared_ptr<CSelfSignedCertificateManager> CCoreFacilities::GetSelfSignedCertificateManager()
{
    return ReadComponent(m_ComponentsLock, m_pSelfSignedCertificateManager);
}

void CCoreFacilities::SetSelfSignedCertificateManager(const std::shared_ptr<CSelfSignedCertificateManager>& manager)
{
    WriteComponent(m_ComponentsLock, m_pSelfSignedCertificateManager, manager);
}

std::shared_ptr<CBandwidthManager> CCoreFacilities::GetBandwidthManager()
{
    return ReadComponent(m_ComponentsLock, m_pBandwidthManager);
}

void CCoreFacilities::SetBandwidthManager(const std::shared_ptr<CBandwidthManager>& manager)
{
    WriteComponent(m_ComponentsLock, m_pBandwidthManager, manager);
}

std::shared_ptr<COperatingMeasurementsCollector> CCoreFacilities::GetOperatingMeasurementsCollector()
{
    return ReadComponent(m_ComponentsLock, m_pOperatingMeasurementsCollector);
}

void CCoreFacilities::SetOperatingMeasurementsCollector(
    const std::shared_ptr<COperatingMeasurementsCollector>& collector)
{
    WriteComponent(m_ComponentsLock, m_pOperatingMeasurementsCollector, collector);
    // The loop and the callback manager are each handed the collector too, so a new one, or null,
    // has to be set through this method to reach all three places. Without a loop, only the other
    // two get it.
    if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->SetOperatingMeasurementsCollector(collector);
    }
    m_CallbackManager.SetOperatingMeasurementsCollector(collector);
}

std::shared_ptr<CPowerManagement> CCoreFacilities::GetPowerManagement()
{
    return ReadComponent(m_ComponentsLock, m_pPowerManagement);
}

void CCoreFacilities::SetPowerManagement(const std::shared_ptr<CPowerManagement>& powerManagement)
{
    WriteComponent(m_ComponentsLock, m_pPowerManagement, powerManagement);
}

std::string CCoreFacilities::ResolveLocalIP(const std::string& serverURL, bool allowIPv6, bool preferRemoteIPv6)
{
    // The namespace is needed because the members of the same name hide the free function. This
    // form also hands over this object, which the one with a port does not.
    return vantorkit::ResolveLocalIP(serverURL, allowIPv6, preferRemoteIPv6, this);
}

std::string CCoreFacilities::ResolveLocalIP(const std::string& remoteAddress, std::uint16_t port)
{
    return vantorkit::ResolveLocalIP(remoteAddress, port);
}

void CCoreFacilities::SetSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy)
{
    WriteComponent(m_ComponentsLock, m_pSecurityPolicy, policy);
}

std::shared_ptr<ISecurityPolicy> CCoreFacilities::GetSecurityPolicy()
{
    return ReadComponent(m_ComponentsLock, m_pSecurityPolicy);
}

void CCoreFacilities::LogEventLoopActiveCallbacks()
{
    if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->LogActiveCallbacks();
        return;
    }
    VT_LOG_ERROR << "LogEventLoopActiveCallbacks"
                 << "Unable to call EventLoop LogActiveCallbacks, EventLoop not available";
}

void CCoreFacilities::ReservedOperation() {}

bool CCoreFacilities::ReservedTest() { return false; }

std::uint32_t CCoreFacilities::GetProxyMode() { return m_unProxyMode; }

std::shared_ptr<CCredentialProviderWrapper> CCoreFacilities::CreateProxyCredentialProviderWrapper()
{
    // Without a proxy credential provider there is nobody to ask: a session then
    // refuses the proxy's demand instead of wrapping nothing.
    if (!m_pProxyCredentialProvider) {
        VT_LOG_WARNING << VT_PREFIX(kClassName, "CreateProxyCredentialProviderWrapper")
                       << "No proxy credential provider";
        return nullptr;
    }
    return std::make_shared<CCredentialProviderWrapper>(shared_from_this(), m_pProxyCredentialProvider, "Proxy");
}

std::shared_ptr<ICredentialProvider> CCoreFacilities::CreateProxyCredentialProvider()
{
    // The same wrapper under its interface type; the null for a missing proxy credential provider
    // passes through unchanged.
    return CreateProxyCredentialProviderWrapper();
}

void CCoreFacilities::GetProxyInfoForURL(const std::string& url, ProxyInfoCompletion completion)
{
    // With nobody to tell, the proxies are not looked up at all.
    if (!completion) {
        return;
    }
    // The completion is moved into the lambda, so it stays valid even if the answer comes after
    // this call has returned.
    GetSystemProxiesForURL(url, [completion = std::move(completion)](const std::vector<CProxyInfo>& proxies) {
        completion(proxies);
    });
}

bool CCoreFacilities::IsProxyFallbackEnabled() { return m_bProxyFallbackEnabled.load(); }

void CCoreFacilities::SetProxyFallbackEnabled(bool enabled) { m_bProxyFallbackEnabled.store(enabled); }

std::shared_ptr<CDynamicProxyExceptionList> CCoreFacilities::GetDynamicProxyExceptionList()
{
    return m_pDynamicProxyExceptionList;
}

void CCoreFacilities::SetUserAgent(const std::string& userAgent)
{
    // The text can be set on one thread while another reads it, so both sides take the lock and
    // GetUserAgent() returns a copy.
    CAutoSyncLock lock(m_ComponentsLock);
    m_sUserAgent = userAgent;
}

std::string CCoreFacilities::GetUserAgent()
{
    CAutoSyncLock lock(m_ComponentsLock);
    return m_sUserAgent;
}

void CCoreFacilities::OnCallbacksPending()
{
    // Listeners are told on the loop thread. A signal from another thread posts this same method
    // to the loop, where the test passes on the second run and the listeners are reached. If there
    // is no loop, PostEventLoopMethod() logs an error and nobody is told.
    if (!IsEventLoopThread()) {
        // Bound weakly: a hub already being destroyed has nobody left to tell.
        std::weak_ptr<CCoreFacilities> weakSelf = weak_from_this();
        PostEventLoopMethod([weakSelf] {
            if (const std::shared_ptr<CCoreFacilities> self = weakSelf.lock()) {
                self->OnCallbacksPending();
            }
        });
        return;
    }
    NotifyListeners(&ICoreFacilitiesListener::OnCallbacksPending);
}

void CCoreFacilities::OnProcessingStarted()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "OnProcessingStarted");
    NotifyListeners(&ICoreFacilitiesListener::OnProcessingStarted);
}

void CCoreFacilities::OnShutdownComplete()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "OnShutdownComplete");
    // Released before the listeners hear of the shutdown, so they should not count on getting a
    // certificate manager from this object in their handlers.
    SetCertificateManager(nullptr);
    NotifyListeners(&ICoreFacilitiesListener::OnShutdownComplete);
}

}  // namespace vantorkit
