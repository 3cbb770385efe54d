// One client session of one user against the call service. The connection
// discovers the service's resources, refreshes the session, keeps the
// notification channel open (and reopens it after a loss with a capped,
// jittered back-off), subscribes to telephony events, activates the calls
// service, runs each call operation as a call transaction, routes telephony
// events to the calls by call id, and terminates the session when its last
// user lets it go gracefully. Its life follows HTTPConnectionSM; it is a plain
// object with a use count, deleted through Destroy on the event loop, and its
// requests, transactions, timers and channel callbacks reach it only through
// its liveness token. Core thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/DeferredDestructor.h"
#include "base/Observable.h"
#include "base/Suspendable.h"
#include "base/SyncLock.h"
#include "base/Timer.h"
#include "base/http/HttpChannel.h"
#include "base/dns/IDNSResolver.h"
#include "base/http/ProxyInfo.h"
#include "provider/http/connection/HTTPCallListener.h"
#include "provider/http/connection/HTTPConnectionLock.h"
#include "provider/http/connection/HTTPConnectionSM.h"
#include "provider/http/connection/HTTPConnectionTiming.h"
#include "provider/http/connection/HTTPNotificationChannel.h"

namespace vantorkit {

class CDNSResolverFactory;
class CHTTPCallAction;
class CHTTPCallPreferences_v1;
class CHTTPConnection;
class CHTTPGetCallsRequest;
class CHTTPTerminateSessionTransaction;
class ICredentialProviderInternal;
class IHTTPCookieStore;
class INetworkConnectivityMonitor;

class IHTTPConnectionObserver {
public:
    virtual ~IHTTPConnectionObserver() = default;

    virtual void OnConnectionInProgress(CHTTPConnection* pConnection) = 0;
    virtual void OnConnectionEstablished(CHTTPConnection* pConnection) = 0;
    virtual void OnConnectionFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnConnectionSuspended(CHTTPConnection* pConnection) = 0;
    virtual void OnConnectionResumed(CHTTPConnection* pConnection) = 0;
    virtual void OnConnectionSuspendFailed(CHTTPConnection* pConnection) = 0;
    virtual void OnConnectionResumeFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnConnectionDestroyed(CHTTPConnection* pConnection) = 0;
    // The terminate-session request was answered, successfully or not.
    virtual void ReleaseConnection(CHTTPConnection* pConnection) = 0;
    // The notification channel will be tried again after the delay.
    virtual void OnConnectionRecoveryScheduled(CHTTPConnection* /*pConnection*/, std::uint64_t /*ullDelayMs*/) {}
};

class CHTTPConnection final : public CDeferredDestructor,
                              public ISuspendable,
                              public IHTTPNotificationChannelListener,
                              public CObservable<IHTTPConnectionObserver>,
                              public IHTTPConnectionOperations,
                              public IHTTPConnectionStateActions,
                              public IDNSResolverObserver {
public:
    static constexpr std::uint32_t kDefaultRequestTimeoutMs = 30000;
    static constexpr std::uint32_t kDefaultCallResponseTimeoutMs = 33000;
    static constexpr std::uint32_t kProxyLookupTimeoutMs = 10000;
    // A refresh goes out only when this long has passed since the last success.
    static constexpr std::uint64_t kMinSecondsBetweenRefreshes = 31;
    static constexpr char kRefreshTimerName[] = "HTTP Session Refresh Timer";
    static constexpr char kRecoveryTimerName[] = "HTTPNotificationChannelRecovery timer";

    // Time-outs in seconds; 0 keeps the default. Null core facilities are fatal.
    CHTTPConnection(std::shared_ptr<ICoreFacilities> coreFacilities,
                    std::shared_ptr<ICredentialProviderInternal> credentialProvider,
                    std::shared_ptr<CDNSResolverFactory> dnsResolverFactory,
                    std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor, std::string sServerURL,
                    std::string sUserId, std::string sDiscoveryName, std::string sToken,
                    std::uint32_t unRequestTimeoutSeconds, std::uint32_t unCallResponseTimeoutSeconds,
                    std::uint32_t unMediaAddressMode);

    // ---- Life ----
    void Connect();
    void Disconnect();
    void Suspend() override;
    void Resume() override;
    void GracefulShutdown();
    // Tells the observers, cleans up, and deletes the connection later on the loop.
    void Destroy() override;

    bool IsIdle() const { return m_Context.GetStateId() == HTTPConnectionSM::eIDLE; }
    bool IsConnecting() const { return m_Context.GetStateId() == HTTPConnectionSM::eCONNECTING; }
    bool IsConnected() const { return m_Context.GetStateId() == HTTPConnectionSM::eCONNECTED; }
    bool IsSuspended() const { return m_Context.GetStateId() == HTTPConnectionSM::eSUSPENDED; }
    bool IsReleased() const { return m_Context.GetStateId() == HTTPConnectionSM::eRELEASED; }
    int GetStateId() const { return m_Context.GetStateId(); }
    std::string GetLocalIPAddress() const { return m_sLocalIPAddress; }
    const CProxyInfo& GetProxyInfo() const { return m_ProxyInfo; }

    const std::string& GetUserId() const { return m_sUserId; }
    const std::string& GetToken() const { return m_sToken; }
    const std::string& GetServerURL() const { return m_sServerURL; }
    std::uint32_t GetUseCount() const { return m_unUseCount; }
    void SetUseCount(std::uint32_t unCount) { m_unUseCount = unCount; }
    // Takes effect from the next recovery delay on.
    void SetRecoveryBackOff(const CRecoveryBackOff& backOff) { m_RecoveryBackOff = backOff; }
    const CRecoveryBackOff& GetRecoveryBackOff() const { return m_RecoveryBackOff; }
    const HTTPConnectionLockPtr& GetLock() const { return m_pLock; }

    // ---- Call operations of the call sessions ----
    bool StartCall(const std::shared_ptr<CHTTPCallPreferences_v1>& pPreferences,
                   const std::shared_ptr<IHTTPCallListener>& pCallListener);
    bool SendMediaOffer(const std::string& sCallId, const std::shared_ptr<CHTTPCallAction>& pOffer);
    bool SendMediaAnswer(const std::string& sCallId, const std::shared_ptr<CHTTPCallAction>& pAnswer);
    bool SendMediaReOffer(const std::string& sCallId, const std::shared_ptr<CHTTPCallAction>& pOffer);
    bool SendOutgoingKeyFrameRequest(const std::string& sCallId);
    bool EndCall(const std::string& sCallId);
    bool IsTransactionInProgress(const std::string& sCallId);

    // ---- IHTTPConnectionOperations: requests and transactions ----
    std::shared_ptr<CHTTPTask> Send(const std::shared_ptr<CHTTPConnectionRequest>& pRequest) override;
    void SetProxyInfo(const CProxyInfo& proxyInfo) override;
    // The proxy's host looked up: the report of the current lookup sets the resolved address.
    void ARecsAvail(const IDNSResolver* resolver, int error, std::vector<std::string> addresses) override;
    // The address of the proxy in use (TLS, the proxy's port); the default until resolved.
    const CTransportAddress& GetResolvedProxyAddress() const { return m_ResolvedProxyAddress; }
    void OnResourceDiscoverySuccessful(const std::shared_ptr<CHTTPResources>& pResources) override;
    void OnResourceDiscoveryFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnCallsServiceActivationSuccessful() override;
    void OnCallsServiceActivationFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnGetCallsSuccessful(const std::shared_ptr<CHTTPCalls>& pCalls) override;
    void OnGetCallsFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnSessionRefreshSuccessful() override;
    void OnSessionRefreshFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnTerminateSessionSuccessful(const std::shared_ptr<IHTTPChannelData>& pData) override;
    void OnTerminateSessionFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void AddCallEntry(const std::string& sCallId, const std::shared_ptr<CHTTPCallListeners>& pListeners,
                      const std::shared_ptr<CHTTPCallTransaction>& pTransaction) override;
    void RemoveCallEntry(const std::string& sCallId) override;
    void ResetCallTransaction(const std::string& sCallId) override;
    void RemovePendingTransaction(std::uint64_t ullPendingId) override;
    std::shared_ptr<CHTTPTelephonyNotification> FindArrivingTelephonyRequest(const std::string& sCallId) override;
    void RemoveArrivingTelephonyRequest(const std::string& sCallId) override;
    void SetArrivingTelephonyTransaction(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override;
    std::shared_ptr<CHTTPTelephonyNotification_v1> CreateTelephonyNotification() override;
    std::shared_ptr<CHTTPNotificationNotify> BuildNotifyRequest(const std::shared_ptr<CHTTPTelephonyNotification>& pContents,
                                                                const std::string& sOperation,
                                                                const std::string& sCallId) override;
    bool SendNotification(const std::shared_ptr<CHTTPNotificationNotify>& pNotify) override;
    std::shared_ptr<ICoreFacilities> GetCoreFacilities() const override { return m_pCoreFacilities; }
    std::uint32_t GetCallResponseTimeout() const override { return m_unCallResponseTimeoutMs; }
    std::shared_ptr<CHTTPResources> GetResources() const override { return m_pResources; }

    // ---- IHTTPConnectionStateActions ----
    void OnEntryConnecting() override;
    void OnEntryConnected() override;
    void OnEntrySuspended() override;
    void OnEntryResuming() override;
    void OnEntryDisconnected() override;
    void OnEntryReleased() override;
    void SendTerminateSessionRequest() override;
    void ReleaseUse() override;

    // ---- IHTTPNotificationChannelListener ----
    void OnNotificationChannelConnected() override;
    void OnNotificationChannelClosed() override;
    void OnNotificationChannelReconnected() override;
    void OnNotificationChannelError(const CChannelError& error) override;
    void OnNotificationChannelDiscoveryReceived(const std::shared_ptr<CHTTPNotificationDiscovery>& p) override;
    void OnNotificationChannelNotificationReceived(const std::shared_ptr<CHTTPNotificationNotification>& p) override;
    void OnNotificationChannelNotifiedReceived(const std::shared_ptr<CHTTPNotificationNotified>& p) override;
    void OnNotificationChannelSubscribedReceived(const std::shared_ptr<CHTTPNotificationSubscribed>& p) override;
    void OnNotificationChannelErrorReceived(const std::shared_ptr<CHTTPNotificationError>& p) override;
    void OnNotificationFailed(const std::string& sRequestId, const std::shared_ptr<CHTTPError>& pError);
    void OnSubscriptionFailed(const std::string& sRequestId, const std::shared_ptr<CHTTPError>& pError);

private:
    struct CallEntry {
        std::shared_ptr<CHTTPCallListeners> listeners;
        std::shared_ptr<CHTTPCallTransaction> transaction;
    };
    using HttpChannel = CHTTPChannel<CHTTPResponse, CHTTPRequest, 0>;

    ~CHTTPConnection() override;

    // "CHTTPConnection[<state>]::<operation>()"
    std::string Prefix(const char* sOperation) const;
    void Fire(const char* sEvent, void (CHTTPConnectionContext::*event)());
    template <typename Notify>
    void NotifyObservers(Notify&& notify);
    std::uint64_t NowMs() const;
    void KeepLastError(const std::shared_ptr<CHTTPError>& pError);

    void SendResourcesDiscoveryRequest();
    void OpenNotificationChannel();
    void CloseNotificationChannel();
    void Resynchronise();
    void StartSessionRefreshTimer();
    void OnSessionRefreshTimeout();
    void SendRefreshRequest();
    void OnSessionExpired();
    // The channel failed, or a step that brings it up did: released while CONNECTING,
    // recovering from CONNECTED or RESUMING (the back-off starts afresh when asked), and
    // while DISCONNECTED the attempt in hand failed, so the next one is scheduled.
    void OnChannelFailed(bool bRestartBackOff);
    void StartNotificationChannelRecoveryTimer();
    bool IsRecoveryScheduled() const;
    void StopRecoveryTimer();
    void StopRefreshTimer();
    void CancelProxyResolution();
    // Every call's current transaction hears that the connection is lost (the entries stay).
    void TellTransactionsConnectionLost();
    void StartTransaction(const std::string& sCallId, const std::shared_ptr<CHTTPCallTransaction>& pTransaction);
    void Cleanup();
    std::shared_ptr<CTimer> MakeTimer(const char* sName, std::uint64_t ullTimeoutMs, void (CHTTPConnection::*action)());
    // Runs the call on the connection behind the token while it is alive.
    static void WithConnection(const HTTPConnectionLockWeakPtr& weakLock, const std::function<void(CHTTPConnection&)>& call);

    // Configuration.
    const std::string m_sUserId;
    const std::string m_sDiscoveryName;
    const std::string m_sServerURL;
    const std::string m_sToken;
    std::uint32_t m_unRequestTimeoutMs = kDefaultRequestTimeoutMs;
    std::uint32_t m_unCallResponseTimeoutMs = kDefaultCallResponseTimeoutMs;
    const std::uint32_t m_unMediaAddressMode;

    std::shared_ptr<ICredentialProviderInternal> m_pCredentialProvider;
    std::shared_ptr<CDNSResolverFactory> m_pDNSResolverFactory;
    std::shared_ptr<INetworkConnectivityMonitor> m_pNetworkConnectivityMonitor;

    HTTPConnectionLockPtr m_pLock;
    std::shared_ptr<HttpChannel> m_pHttpChannel;
    std::shared_ptr<CHTTPNotificationChannel> m_pNotificationChannel;
    std::shared_ptr<IHTTPCookieStore> m_pCookieStore;
    CProxyInfo m_ProxyInfo;
    std::shared_ptr<IDNSResolver> m_pProxyResolver;
    CTransportAddress m_ResolvedProxyAddress;

    std::shared_ptr<CHTTPResources> m_pResources;
    std::shared_ptr<CHTTPNotificationService> m_pTelephonyService;
    std::shared_ptr<CHTTPError> m_pLastError;

    std::shared_ptr<CTimer> m_pRefreshTimer;
    std::shared_ptr<CTimer> m_pRecoveryTimer;

    std::shared_ptr<CHTTPGetCallsRequest> m_pGetCallsRequest;

    CRecoveryBackOff m_RecoveryBackOff;
    std::uint32_t m_unRecoveryAttempts = 0;
    std::uint64_t m_ullSubscribeCounter = 0;
    std::uint64_t m_ullNotifyCounter = 0;
    std::uint32_t m_unUseCount = 1;

    CHTTPConnectionContext m_Context;
    mutable CSyncLock m_Lock;
    std::map<std::string, CallEntry> m_Calls;
    std::map<std::uint64_t, std::shared_ptr<CHTTPCallTransaction>> m_PendingStartCalls;
    std::map<std::string, std::shared_ptr<CHTTPTelephonyNotification>> m_ArrivingRequests;
    std::shared_ptr<CHTTPTerminateSessionTransaction> m_pTerminateTransaction;
    // Loop clock (ms) of the last successful refresh; the construction time at first.
    std::uint64_t m_ullLastRefreshMs = 0;
    std::string m_sLocalIPAddress;
};

}  // namespace vantorkit
