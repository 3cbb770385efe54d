// The one implementation of ICoreFacilities. It owns the event-loop thread, the
// loop (on the platform's run loop) and the application callback queue; when a
// post finds the queue empty, it moves that notice to the core thread and tells
// its listeners there. The client creates it, fills in the shared components,
// registers as its listener and starts and stops its processing loop.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/CallbackManager.h"
#include "base/EventLoop.h"
#include "base/EventLoopThread.h"
#include "base/ICoreFacilities.h"
#include "base/Observable.h"
#include "base/SyncLock.h"
#include "base/Thread.h"

namespace vantorkit {

class ICredentialProvider;

class CCoreFacilities : public ICoreFacilities,
                        public ICallbackManagerListener,
                        public IEventLoopListener,
                        public std::enable_shared_from_this<CCoreFacilities> {
public:
    static constexpr char kEventLoopThreadName[] = "Norvane Vantor Event Loop";

    // dedicatedLoopThread: the loop runs on the hub's own thread (StartProcessingLoop).
    static std::shared_ptr<CCoreFacilities> Create(bool dedicatedLoopThread, std::uint32_t proxyMode,
                                                   const std::shared_ptr<ICredentialProvider>& proxyCredentialProvider);

    // Use Create; Initialize needs the object owned by a shared pointer.
    CCoreFacilities(bool dedicatedLoopThread, std::uint32_t proxyMode,
                    std::shared_ptr<ICredentialProvider> proxyCredentialProvider);
    ~CCoreFacilities() override;
    CCoreFacilities(const CCoreFacilities&) = delete;
    CCoreFacilities& operator=(const CCoreFacilities&) = delete;

    void SetCoreEventListener(ICoreEventListener* listener) override;
    void RemoveCoreEventListener() override;
    bool HasCoreEventListener() override;
    void ReportEvent(const std::string& text) override;
    void AddListener(ICoreFacilitiesListener* listener) override;
    void RemoveListener(ICoreFacilitiesListener* listener) override;

    std::unique_ptr<CTimer> CreateTimer(const std::string& name) override;
    CSocket* CreateSocket(std::int32_t type, const std::shared_ptr<ICertificateManager>& identity) override;
    std::shared_ptr<CHTTPSession> CreateHTTPSession() override;
    std::shared_ptr<CHTTPSession> CreateHTTPSession(const std::string& sessionName) override;
    std::shared_ptr<CWebsocketSession> CreateWebsocketSession(bool voip, bool useWavecrest) override;
    std::shared_ptr<void> CreateReservedFactoryA() override;
    std::shared_ptr<void> CreateReservedFactoryB() override;

    std::shared_ptr<CEventLoop> GetEventLoop() override;
    void PostEventLoopMethod(Method method) override;
    // Before a dedicated loop thread runs, the thread that created the hub counts.
    bool IsEventLoopThread() override;

    bool PostApplicationCallback(Callback callback, const char* name, const void* sender, const void* target,
                                 std::int32_t category) override;
    bool PostCompletionHandler(Callback handler, const char* name) override;
    void EndApplicationCallbacks() override;
    void RemovePostedApplicationCallbacks(const void* sender, const void* target, std::int32_t category) override;
    bool HasPendingCallbacks() override;
    void ProcessAllCallbacks() override;
    bool ProcessNextCallback() override;

    void StartProcessingLoop() override;
    void StopProcessingLoop() override;
    // After StopProcessingLoop: waits within the limit until the loop's thread has ended
    // (true at once when the hub never started one); false at the limit or on that thread.
    bool WaitForProcessingLoopEnd(std::chrono::milliseconds limit);

    std::shared_ptr<ICertificateManager> GetCertificateManager() override;
    void SetCertificateManager(const std::shared_ptr<ICertificateManager>& manager) override;
    std::shared_ptr<CSelfSignedCertificateManager> GetSelfSignedCertificateManager() override;
    void SetSelfSignedCertificateManager(const std::shared_ptr<CSelfSignedCertificateManager>& manager) override;
    std::shared_ptr<CBandwidthManager> GetBandwidthManager() override;
    void SetBandwidthManager(const std::shared_ptr<CBandwidthManager>& manager) override;
    std::shared_ptr<COperatingMeasurementsCollector> GetOperatingMeasurementsCollector() override;
    void SetOperatingMeasurementsCollector(const std::shared_ptr<COperatingMeasurementsCollector>& collector) override;
    std::shared_ptr<CPowerManagement> GetPowerManagement() override;
    void SetPowerManagement(const std::shared_ptr<CPowerManagement>& powerManagement) override;

    std::string ResolveLocalIP(const std::string& serverURL, bool allowIPv6, bool preferRemoteIPv6) override;
    std::string ResolveLocalIP(const std::string& remoteAddress, std::uint16_t port) override;

    void SetSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy) override;
    std::shared_ptr<ISecurityPolicy> GetSecurityPolicy() override;
    void LogEventLoopActiveCallbacks() override;
    void ReservedOperation() override;
    bool ReservedTest() override;

    std::uint32_t GetProxyMode() override;
    std::shared_ptr<CCredentialProviderWrapper> CreateProxyCredentialProviderWrapper() override;
    std::shared_ptr<ICredentialProvider> CreateProxyCredentialProvider() override;
    void GetProxyInfoForURL(const std::string& url, ProxyInfoCompletion completion) override;
    bool IsProxyFallbackEnabled() override;
    void SetProxyFallbackEnabled(bool enabled) override;
    std::shared_ptr<CDynamicProxyExceptionList> GetDynamicProxyExceptionList() override;
    void SetUserAgent(const std::string& userAgent) override;
    std::string GetUserAgent() override;

    // Creates the event loop; false when the object is not owned by a shared pointer.
    virtual bool Initialize();
    // From the callback queue, on the posting thread: moved to the core thread, where
    // every listener is told.
    void OnCallbacksPending() override;
    // From the event loop, on the core thread.
    void OnProcessingStarted() override;
    void OnShutdownComplete() override;

private:
    using ListenerEvent = void (ICoreFacilitiesListener::*)();
    struct ListenerSet : CObservable<ICoreFacilitiesListener> {
        using CObservable::NotifyRegisteredObservers;
    };

    // The listeners still registered when their turn comes, each held alive by what it
    // answers and called without the listener lock.
    void NotifyListeners(ListenerEvent event);
    std::shared_ptr<CHTTPSession> NewHTTPSession();
    // A holder read or replaced under its lock; a replaced value is released after it.
    template <class T>
    static std::shared_ptr<T> ReadComponent(CSyncLock& lock, const std::shared_ptr<T>& holder)
    {
        CAutoSyncLock locked(lock);
        return holder;
    }
    template <class T>
    static void WriteComponent(CSyncLock& lock, std::shared_ptr<T>& holder, const std::shared_ptr<T>& value)
    {
        std::shared_ptr<T> previous;
        CAutoSyncLock locked(lock);
        previous = std::exchange(holder, value);
    }

    const std::uint32_t m_unProxyMode;
    const std::shared_ptr<ICredentialProvider> m_pProxyCredentialProvider;
    std::atomic<ICoreEventListener*> m_pCoreEventListener{nullptr};
    ListenerSet m_Listeners;
    CEventLoopThread m_EventLoopThread;
    const CThread::ThreadId m_CreatingThreadId;
    std::shared_ptr<CEventLoop> m_pEventLoop;
    CWatchDogThread m_WatchDogThread;
    CCallbackManager m_CallbackManager;
    std::atomic<bool> m_bStartedProcessingLoopThread{false};
    const bool m_bDedicatedLoopThread;
    std::atomic<bool> m_bProxyFallbackEnabled{false};
    CSyncLock m_ListenerLock;
    std::shared_ptr<ICertificateManager> m_pCertificateManager;
    CSyncLock m_CertificateManagerLock;
    // The holders below are written while the client is built and read afterwards
    // from any thread; the lock makes a late write safe.
    CSyncLock m_ComponentsLock;
    std::shared_ptr<CSelfSignedCertificateManager> m_pSelfSignedCertificateManager;
    std::shared_ptr<CBandwidthManager> m_pBandwidthManager;
    std::shared_ptr<COperatingMeasurementsCollector> m_pOperatingMeasurementsCollector;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<ISecurityPolicy> m_pSecurityPolicy;
    const std::shared_ptr<CDynamicProxyExceptionList> m_pDynamicProxyExceptionList;
    std::string m_sUserAgent;
};

}  // namespace vantorkit
