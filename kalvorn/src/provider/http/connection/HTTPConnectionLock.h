// The connection's liveness token and the operations that its requests and call
// transactions use. Requests and transactions keep the token weakly: an expired
// token, or one whose connection was cleared, is a released connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantorkit {

class CHTTPCallListeners;
class CHTTPCallTransaction;
class CHTTPCalls;
class CHTTPConnectionRequest;
class CHTTPError;
class CHTTPResources;
class CHTTPTask;
class CHTTPNotificationNotify;
class CHTTPTelephonyNotification;
class CHTTPTelephonyNotification_v1;
class CProxyInfo;
class ICoreFacilities;
class IHTTPChannelData;

// What the requests and the call transactions of a client session ask of their
// connection. CHTTPConnection implements it; tests stand in for it.
class IHTTPConnectionOperations {
public:
    virtual ~IHTTPConnectionOperations() = default;

    // Sends the request through the connection's HTTP session; the task handle of the exchange.
    virtual std::shared_ptr<CHTTPTask> Send(const std::shared_ptr<CHTTPConnectionRequest>& pRequest) = 0;
    // The proxy through which a request was answered.
    virtual void SetProxyInfo(const CProxyInfo& proxyInfo) = 0;

    virtual void OnResourceDiscoverySuccessful(const std::shared_ptr<CHTTPResources>& pResources) = 0;
    virtual void OnResourceDiscoveryFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnCallsServiceActivationSuccessful() = 0;
    virtual void OnCallsServiceActivationFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnGetCallsSuccessful(const std::shared_ptr<CHTTPCalls>& pCalls) = 0;
    virtual void OnGetCallsFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnSessionRefreshSuccessful() = 0;
    virtual void OnSessionRefreshFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnTerminateSessionSuccessful(const std::shared_ptr<IHTTPChannelData>& pData) = 0;
    virtual void OnTerminateSessionFailed(const std::shared_ptr<CHTTPError>& pError) = 0;

    // Call bookkeeping of the transactions; each takes the connection's lock.
    // An entry already present under the call id is kept.
    virtual void AddCallEntry(const std::string& sCallId, const std::shared_ptr<CHTTPCallListeners>& pListeners,
                              const std::shared_ptr<CHTTPCallTransaction>& pTransaction) = 0;
    virtual void RemoveCallEntry(const std::string& sCallId) = 0;
    // Drops the current transaction of the call, if it has an entry.
    virtual void ResetCallTransaction(const std::string& sCallId) = 0;
    virtual void RemovePendingTransaction(std::uint64_t ullPendingId) = 0;
    // A createMediaRequest kept while the call's create-call request was unanswered.
    virtual std::shared_ptr<CHTTPTelephonyNotification> FindArrivingTelephonyRequest(const std::string& sCallId) = 0;
    virtual void RemoveArrivingTelephonyRequest(const std::string& sCallId) = 0;
    // Starts the server-side transaction a telephony request asks for (an incoming offer).
    virtual void SetArrivingTelephonyTransaction(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) = 0;

    // Telephony answers: an empty contents document to fill, the "notify" carrying it, and its sending.
    virtual std::shared_ptr<CHTTPTelephonyNotification_v1> CreateTelephonyNotification() = 0;
    virtual std::shared_ptr<CHTTPNotificationNotify> BuildNotifyRequest(
        const std::shared_ptr<CHTTPTelephonyNotification>& pContents, const std::string& sOperation,
        const std::string& sCallId) = 0;
    // False unless connected.
    virtual bool SendNotification(const std::shared_ptr<CHTTPNotificationNotify>& pNotify) = 0;

    virtual std::shared_ptr<ICoreFacilities> GetCoreFacilities() const = 0;
    // Milliseconds a call operation waits for the service.
    virtual std::uint32_t GetCallResponseTimeout() const = 0;
    // The resources of the last discovery; may be empty.
    virtual std::shared_ptr<CHTTPResources> GetResources() const = 0;
};

class CHTTPConnectionLock {
public:
    explicit CHTTPConnectionLock(IHTTPConnectionOperations* pConnection) : m_pConnection(pConnection) {}

    // Null once the connection has let go of the token.
    IHTTPConnectionOperations* GetConnection() const { return m_pConnection; }
    void Clear() { m_pConnection = nullptr; }

private:
    IHTTPConnectionOperations* m_pConnection;
};

using HTTPConnectionLockPtr = std::shared_ptr<CHTTPConnectionLock>;
using HTTPConnectionLockWeakPtr = std::weak_ptr<CHTTPConnectionLock>;

// The connection behind a weak token, or null when it has been released. The
// caller keeps the returned token for as long as it uses the connection.
inline IHTTPConnectionOperations* LockConnection(const HTTPConnectionLockWeakPtr& weakLock,
                                                 HTTPConnectionLockPtr& pLock)
{
    pLock = weakLock.lock();
    return pLock ? pLock->GetConnection() : nullptr;
}

}  // namespace vantorkit
