// Ends the client session of a connection that shuts down gracefully: sends the
// terminate-session request and reports the outcome to the connection within
// 5000 ms.
#pragma once

#include <memory>

#include "base/Timer.h"
#include "provider/http/connection/HTTPConnectionLock.h"

namespace vantorkit {

class CHTTPError;
class CHTTPResources;
class CHTTPTerminateSessionRequest;
class IHTTPChannelData;

class CHTTPTerminateSessionTransaction final : public std::enable_shared_from_this<CHTTPTerminateSessionTransaction> {
public:
    static constexpr std::uint64_t kResponseTimeoutMs = 5000;
    static constexpr char kTimerName[] = "HTTPTerminateSessionTransaction Response Timeout Timer";

    explicit CHTTPTerminateSessionTransaction(HTTPConnectionLockWeakPtr connection);
    ~CHTTPTerminateSessionTransaction();
    CHTTPTerminateSessionTransaction(const CHTTPTerminateSessionTransaction&) = delete;
    CHTTPTerminateSessionTransaction& operator=(const CHTTPTerminateSessionTransaction&) = delete;

    void Start();
    // From the terminate-session request.
    void OnTerminateSessionSuccessful(const std::shared_ptr<IHTTPChannelData>& pData);
    void OnTerminateSessionFailed(const std::shared_ptr<CHTTPError>& pError);

private:
    void OnResponseTimeout();

    HTTPConnectionLockWeakPtr m_Connection;
    std::shared_ptr<CHTTPTerminateSessionRequest> m_pRequest;
    std::shared_ptr<CHTTPResources> m_pResources;
    std::shared_ptr<CTimer> m_pResponseTimer;
};

}  // namespace vantorkit
