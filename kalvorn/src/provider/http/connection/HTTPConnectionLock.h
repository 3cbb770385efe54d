// The connection's liveness token and the operations that its requests and call
// transactions use. Requests and transactions keep the token weakly: an expired
// token, or one whose connection was cleared, is a released connection.
#pragma once

#include <memory>

namespace vantorkit {

class CHTTPCalls;
class CHTTPConnectionRequest;
class CHTTPError;
class CHTTPResources;
class CHTTPTask;
class CProxyInfo;

// What the requests of a client session ask of their connection. CHTTPConnection
// implements it; tests stand in for it.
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
