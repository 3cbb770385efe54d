// The hub every core object receives as a shared pointer at construction: posting
// work to the core thread, application callbacks and completion handlers for the
// host, timers, sessions and sockets, and the components the client shares between
// all its parts. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/PostedCall.h"

namespace vantorkit {

class CBandwidthManager;
class CCredentialProviderWrapper;
class CDynamicProxyExceptionList;
class CEventLoop;
class CHTTPSession;
class COperatingMeasurementsCollector;
class CPowerManagement;
class CProxyInfo;
class CSelfSignedCertificateManager;
class CSocket;
class CTimer;
class CWebsocketSession;
class ICertificateManager;
class ICredentialProvider;
class ISecurityPolicy;

// Category of completion handlers in the application callback queue.
constexpr std::int32_t kCompletionHandlerCategory = 13;
// Category of the core's event reports.
constexpr std::int32_t kCoreEventCategory = 20;

class ICoreFacilitiesListener {
public:
    virtual ~ICoreFacilitiesListener() = default;
    // All three on the core thread.
    virtual void OnProcessingStarted() = 0;
    virtual void OnCallbacksPending() = 0;
    virtual void OnShutdownComplete() = 0;
    // The hub calls its listeners outside its own lock, holding what this answers for
    // the length of the call; an empty answer (a listener being destroyed) skips it.
    // By default a listener outlives its registration and nothing is held.
    virtual std::shared_ptr<const void> KeepAliveForNotification()
    {
        return std::shared_ptr<const void>(std::shared_ptr<const void>(), this);
    }
};

class ICoreEventListener {
public:
    virtual ~ICoreEventListener() = default;
    // On the thread that drains the application callback queue.
    virtual void ReportEvent(const std::string& text) = 0;
};

class ICoreFacilities {
public:
    // Calls for the core thread: a small one is posted without an allocation of its own.
    using Method = CPostedCall;
    // Calls for the application callback queue.
    using Callback = std::function<void()>;
    using ProxyInfoCompletion = std::function<void(const std::vector<CProxyInfo>&)>;

    virtual ~ICoreFacilities() = default;

    virtual void SetCoreEventListener(ICoreEventListener* listener) = 0;
    virtual void RemoveCoreEventListener() = 0;
    virtual bool HasCoreEventListener() = 0;
    // Queued for the core event listener, when there is one (category 20).
    virtual void ReportEvent(const std::string& text) = 0;
    virtual void AddListener(ICoreFacilitiesListener* listener) = 0;
    virtual void RemoveListener(ICoreFacilitiesListener* listener) = 0;

    // A new timer on the core thread's loop: stopped, one-shot, time-out 0.
    virtual std::unique_ptr<CTimer> CreateTimer(const std::string& name) = 0;
    // Type 0 a datagram socket (CCoreFoundationUDPSocket), otherwise a TCP or TLS socket
    // (CNetworkHandler) that validates servers with the certificate manager and presents
    // its client identity. The caller ends it with Destroy.
    virtual CSocket* CreateSocket(std::int32_t type, const std::shared_ptr<ICertificateManager>& identity) = 0;
    // The power management must be set (fatal otherwise).
    virtual std::shared_ptr<CHTTPSession> CreateHTTPSession() = 0;
    virtual std::shared_ptr<CHTTPSession> CreateHTTPSession(const std::string& sessionName) = 0;
    // The platform's WebSocket task unless useWavecrest is set or the platform has
    // none; the Wavecrest session is given voip.
    virtual std::shared_ptr<CWebsocketSession> CreateWebsocketSession(bool voip, bool useWavecrest) = 0;
    // Kept for compatibility; no caller relies on them. Both answer empty.
    virtual std::shared_ptr<void> CreateReservedFactoryA() = 0;
    virtual std::shared_ptr<void> CreateReservedFactoryB() = 0;

    // The core thread's loop; empty when there is none.
    virtual std::shared_ptr<CEventLoop> GetEventLoop() = 0;
    // Runs the call on the core thread, in posting order.
    virtual void PostEventLoopMethod(Method method) = 0;
    virtual bool IsEventLoopThread() = 0;

    // The application callback queue. Sender, target and category are the keys of
    // RemovePostedApplicationCallbacks; name is a constant text for log lines.
    virtual bool PostApplicationCallback(Callback callback, const char* name, const void* sender,
                                         const void* target, std::int32_t category) = 0;
    virtual bool PostCompletionHandler(Callback handler, const char* name) = 0;
    virtual void EndApplicationCallbacks() = 0;
    virtual void RemovePostedApplicationCallbacks(const void* sender, const void* target,
                                                  std::int32_t category) = 0;
    virtual bool HasPendingCallbacks() = 0;
    virtual void ProcessAllCallbacks() = 0;
    virtual bool ProcessNextCallback() = 0;

    virtual void StartProcessingLoop() = 0;
    virtual void StopProcessingLoop() = 0;

    virtual std::shared_ptr<ICertificateManager> GetCertificateManager() = 0;
    virtual void SetCertificateManager(const std::shared_ptr<ICertificateManager>& manager) = 0;
    virtual std::shared_ptr<CSelfSignedCertificateManager> GetSelfSignedCertificateManager() = 0;
    virtual void SetSelfSignedCertificateManager(const std::shared_ptr<CSelfSignedCertificateManager>& manager) = 0;
    virtual std::shared_ptr<CBandwidthManager> GetBandwidthManager() = 0;
    virtual void SetBandwidthManager(const std::shared_ptr<CBandwidthManager>& manager) = 0;
    virtual std::shared_ptr<COperatingMeasurementsCollector> GetOperatingMeasurementsCollector() = 0;
    // Registers the event loop and the callback queue with the collector.
    virtual void SetOperatingMeasurementsCollector(const std::shared_ptr<COperatingMeasurementsCollector>& collector) = 0;
    virtual std::shared_ptr<CPowerManagement> GetPowerManagement() = 0;
    virtual void SetPowerManagement(const std::shared_ptr<CPowerManagement>& powerManagement) = 0;

    // The local address that reaches the server; blocks on DNS and socket calls.
    virtual std::string ResolveLocalIP(const std::string& serverURL, bool allowIPv6, bool preferRemoteIPv6) = 0;
    virtual std::string ResolveLocalIP(const std::string& remoteAddress, std::uint16_t port) = 0;

    virtual void SetSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy) = 0;
    virtual std::shared_ptr<ISecurityPolicy> GetSecurityPolicy() = 0;
    virtual void LogEventLoopActiveCallbacks() = 0;
    // Kept for compatibility; they do nothing and answer false.
    virtual void ReservedOperation() = 0;
    virtual bool ReservedTest() = 0;

    // Non-zero asks sessions to use proxies.
    virtual std::uint32_t GetProxyMode() = 0;
    // A new wrapper named "Proxy" around the proxy credential provider; none without one.
    virtual std::shared_ptr<CCredentialProviderWrapper> CreateProxyCredentialProviderWrapper() = 0;
    // The same wrapper as the credential provider a session asks for the proxy.
    virtual std::shared_ptr<ICredentialProvider> CreateProxyCredentialProvider() = 0;
    // Calls the completion once with the system's proxies for the URL.
    virtual void GetProxyInfoForURL(const std::string& url, ProxyInfoCompletion completion) = 0;
    virtual bool IsProxyFallbackEnabled() = 0;
    virtual void SetProxyFallbackEnabled(bool enabled) = 0;
    virtual std::shared_ptr<CDynamicProxyExceptionList> GetDynamicProxyExceptionList() = 0;
    virtual void SetUserAgent(const std::string& userAgent) = 0;
    virtual std::string GetUserAgent() = 0;
};

}  // namespace vantorkit
