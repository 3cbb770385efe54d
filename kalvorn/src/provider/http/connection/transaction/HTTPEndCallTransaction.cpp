/*
 * Ends a call and tells the listeners so exactly once, although several events can each bring the
 * end about. Start() either ends the call directly or sends a request; the request's result, an
 * incoming callEnded and a lost connection then all lead to End(). The m_bEnded flag makes the
 * first of them win, and DropRequest() abandons a request that has been overtaken.
 */
#include "provider/http/connection/transaction/HTTPEndCallTransaction.h"

#include "base/Log.h"
#include "provider/http/protocol/HTTPCallRequests.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"

namespace vantorkit {

CHTTPEndCallTransaction::CHTTPEndCallTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                                 HTTPCallListenersPtr pListeners, bool bClientInitiated)
    : CHTTPCallTransaction(std::move(sCallId), eKIND_END_CALL, std::move(connection), std::move(pListeners),
                           bClientInitiated)
{
    SetLogName("CHTTPEndCallTransaction");
    VT_LOG_DEBUG << "CHTTPEndCallTransaction::CHTTPEndCallTransaction()";
}

CHTTPEndCallTransaction::~CHTTPEndCallTransaction()
{
    VT_LOG_DEBUG << "CHTTPEndCallTransaction::~CHTTPEndCallTransaction()";
}

void CHTTPEndCallTransaction::Start()
{
    VT_LOG_DEBUG << "CHTTPEndCallTransaction::Start()";
    if (!IsClientInitiated()) {
        End();
        return;
    }
    const auto pSelf = std::static_pointer_cast<CHTTPEndCallTransaction>(shared_from_this());
    m_pRequest = std::make_shared<CHTTPEndCallRequest>(GetConnectionLock(), pSelf, GetCallsURL() + "/" + GetCallId());
    // The local copy keeps the request alive during Send(), since an outcome reported while it
    // still runs would clear m_pRequest.
    const auto pRequest = m_pRequest;
    pRequest->Send();
}

void CHTTPEndCallTransaction::DropRequest()
{
    if (m_pRequest) {
        // The member is emptied before Drop(), so anything that re-enters this transaction from
        // there finds no request to drop again.
        const auto pRequest = std::move(m_pRequest);
        m_pRequest.reset();
        pRequest->Drop();
    }
}

void CHTTPEndCallTransaction::OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification)
{
    if (!IsClientInitiated() || pNotification->GetMessageType() != eTELEPHONY_CALL_ENDED) {
        return;
    }
    VT_LOG_DEBUG << "CHTTPEndCallTransaction::OnIncomingNotification(): CallEnded notification arrived before we've "
                    "got HTTP response.";
    DropRequest();
    End();
}

void CHTTPEndCallTransaction::End()
{
    if (!m_bEnded) {
        // Set before the report, so a listener that causes another ending from its callback does
        // not get a second one.
        m_bEnded = true;
        OnCallEnded();
    }
}

void CHTTPEndCallTransaction::OnEndCallSuccessful()
{
    VT_LOG_DEBUG << "CHTTPEndCallTransaction::OnEndCallSuccessful(): callId=" << GetCallId();
    m_pRequest.reset();
    End();
}

void CHTTPEndCallTransaction::OnEndCallFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << "CHTTPEndCallTransaction::OnEndCallFailed(): callId=" << GetCallId() << ". Error: " << *pError;
    // A failed request still ends the call locally. The request has finished, so it is let go
    // without Drop().
    m_pRequest.reset();
    End();
}

void CHTTPEndCallTransaction::OnConnectionLost()
{
    VT_LOG_WARNING << "CHTTPEndCallTransaction::OnConnectionLost()";
    DropRequest();
    End();
}

}  // namespace vantorkit
