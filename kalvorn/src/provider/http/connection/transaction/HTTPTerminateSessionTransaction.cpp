/*
 * Sends the terminate-session request once and passes its outcome to the connection. Start() sends
 * the request and then arms a 5000 ms timer; success, failure and time-out each report through the
 * connection's operations if it can still be locked. The connection is held weakly, so the
 * transaction does not keep it alive. The transaction must be owned by a shared_ptr, because its
 * handlers hold on to themselves while they report.
 */
#include "provider/http/connection/transaction/HTTPTerminateSessionTransaction.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/http/connection/transaction/HTTPCallTransaction.h"
#include "provider/http/protocol/HTTPCallRequests.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/HTTPResources.h"

namespace vantorkit {

// Fetches the resources once, here. If the connection is already gone, m_pResources stays null and
// Start() uses an empty URL.
CHTTPTerminateSessionTransaction::CHTTPTerminateSessionTransaction(HTTPConnectionLockWeakPtr connection)
    : m_Connection(std::move(connection))
{
    VT_LOG_DEBUG << "CHTTPTerminateSessionTransaction::CHTTPTerminateSessionTransaction()";
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(m_Connection, pLock)) {
        m_pResources = pConnection->GetResources();
    }
}

CHTTPTerminateSessionTransaction::~CHTTPTerminateSessionTransaction()
{
    StopTimer(m_pResponseTimer);
}

void CHTTPTerminateSessionTransaction::Start()
{
    VT_LOG_DEBUG << "CHTTPTerminateSessionTransaction::Start()";
    const std::string sURL = m_pResources ? m_pResources->GetSessionManagementURL() : std::string();
    // The request gets only a weak reference back, so the transaction and the request it owns do
    // not keep each other alive.
    m_pRequest = std::make_shared<CHTTPTerminateSessionRequest>(m_Connection, weak_from_this(), sURL);
    const auto pRequest = m_pRequest;
    pRequest->Send();

    StopTimer(m_pResponseTimer);
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(m_Connection, pLock);
    // Without a connection or its core facilities no timer can be created, and the outcome then
    // comes from the request alone.
    if (pConnection == nullptr || !pConnection->GetCoreFacilities()) {
        return;
    }
    m_pResponseTimer = pConnection->GetCoreFacilities()->CreateTimer(kTimerName);
    // The callback holds the transaction weakly, so a pending timer does not prolong its life; if
    // it fires after the transaction is gone, it does nothing.
    const std::weak_ptr<CHTTPTerminateSessionTransaction> weakSelf = weak_from_this();
    m_pResponseTimer->Configure(
        [weakSelf] {
            if (const auto pSelf = weakSelf.lock()) {
                pSelf->OnResponseTimeout();
            }
        },
        kResponseTimeoutMs, false);
    m_pResponseTimer->Start();
}

void CHTTPTerminateSessionTransaction::OnTerminateSessionSuccessful(const std::shared_ptr<IHTTPChannelData>& pData)
{
    VT_LOG_DEBUG << "CHTTPTerminateSessionTransaction::OnTerminateSessionSuccessful()";
    const auto pSelf = shared_from_this();  // the connection may let go of it while it reports
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(m_Connection, pLock)) {
        pConnection->OnTerminateSessionSuccessful(pData);
    }
    // Touches a member after the report, which is why pSelf above is needed.
    StopTimer(m_pResponseTimer);
}

void CHTTPTerminateSessionTransaction::OnTerminateSessionFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_DEBUG << "CHTTPTerminateSessionTransaction::OnTerminateSessionFailed()";
    // Needed for the same reason as in the success handler: the timer is stopped after the
    // connection has been told.
    const auto pSelf = shared_from_this();
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(m_Connection, pLock)) {
        pConnection->OnTerminateSessionFailed(pError);
    }
    StopTimer(m_pResponseTimer);
}

// Reports through the same callback as a failed request; only the error code TIMEOUT tells them
// apart. For example, a request still unanswered 5000 ms after the timer starts reaches the
// connection as OnTerminateSessionFailed().
void CHTTPTerminateSessionTransaction::OnResponseTimeout()
{
    VT_LOG_ERROR << "CHTTPTerminateSessionTransaction::OnResponseTimeout()";
    const auto pSelf = shared_from_this();
    StopTimer(m_pResponseTimer);
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(m_Connection, pLock)) {
        pConnection->OnTerminateSessionFailed(
            std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, "Response timeout timer expired."));
    }
}

}  // namespace vantorkit
