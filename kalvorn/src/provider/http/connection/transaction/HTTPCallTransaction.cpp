/*
 * Provides the plumbing that the call operations share: reaching the connection, sending telephony
 * notifications, timing a response and reporting outcomes. Outgoing data runs from Reply() through
 * CreateTelephonyNotification() and SendNotification() to the connection. Results and events come
 * back through virtual hooks, which derived transactions override and answer by calling the
 * protected reports here. A report that changes the connection's bookkeeping first copies the
 * listener pointer to a local, then updates the connection if it can still be locked, and notifies
 * last. The order matters because the update can let go of the last reference to the transaction.
 */
#include "provider/http/connection/transaction/HTTPCallTransaction.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"
#include "provider/http/protocol/HTTPResources.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"

namespace vantorkit {

const char CHTTPCallTransaction::kCreateMediaResponse[] = "createMediaResponse";
const char CHTTPCallTransaction::kProcessMediaRequest[] = "processMediaRequest";
const char CHTTPCallTransaction::kProcessMediaResponse[] = "processMediaResponse";
const char CHTTPCallTransaction::kKeyFrameRequest[] = "keyFrameRequest";
const char CHTTPCallTransaction::kCreateMediaOfferResponse[] = "createMediaOfferResponse";

CHTTPCallTransaction::CHTTPCallTransaction(std::string sCallId, etKind eKind, HTTPConnectionLockWeakPtr connection,
                                           HTTPCallListenersPtr pListeners, bool bClientInitiated)
    : m_sCallId(std::move(sCallId)),
      m_eKind(eKind),
      m_Connection(std::move(connection)),
      m_bClientInitiated(bClientInitiated),
      m_pListeners(std::move(pListeners))
{
    // The resources are fetched once, here. If the connection cannot be locked at this moment,
    // m_pResources stays empty for the life of the transaction and GetCallsURL() returns an empty
    // string.
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(pLock)) {
        m_pResources = pConnection->GetResources();
    }
}

CHTTPCallTransaction::~CHTTPCallTransaction() = default;

IHTTPConnectionOperations* CHTTPCallTransaction::LockConnection(HTTPConnectionLockPtr& pLock) const
{
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // namespace function.
    return vantorkit::LockConnection(m_Connection, pLock);
}

std::string CHTTPCallTransaction::GetCallsURL() const
{
    return m_pResources ? m_pResources->GetCallsURL() : std::string();
}

void CHTTPCallTransaction::OnConnectionLost()
{
    VT_LOG_WARNING << m_sLogName << "::OnConnectionLost()";
    ReleaseTransaction();
}

std::shared_ptr<CHTTPTelephonyNotification_v1> CHTTPCallTransaction::CreateTelephonyNotification() const
{
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(pLock);
    return pConnection != nullptr ? pConnection->CreateTelephonyNotification() : nullptr;
}

bool CHTTPCallTransaction::SendNotification(const std::string& sOperation,
                                            const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) const
{
    VT_ASSERT_MSG(pNotification != nullptr, "pNotification cannot be empty.");
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(pLock);
    if (pConnection == nullptr) {
        return false;
    }
    // m_sCallId is read at send time, so a transaction that learns its id late must call
    // SetCallId() before it sends.
    return pConnection->SendNotification(pConnection->BuildNotifyRequest(pNotification, sOperation, m_sCallId));
}

bool CHTTPCallTransaction::Reply(const std::string& sOperation, std::uint32_t unMessageType,
                                 const std::shared_ptr<IHTTPChannelData>& pData) const
{
    const auto pNotification = CreateTelephonyNotification();
    if (!pNotification) {
        VT_LOG_WARNING << m_sLogName << "::Reply(): Connection has gone. Nothing sent for " << sOperation;
        return false;
    }
    pNotification->SetCallId(m_sCallId);
    pNotification->SetMessageType(static_cast<etTelephonyMessageType>(unMessageType));
    // The media type describes the data, so the two are set together or, as for a key-frame
    // request, both left out.
    if (pData) {
        pNotification->SetMessageDataType(pData->GetMediaType());
        pNotification->SetMessageData(pData);
    }
    return SendNotification(sOperation, pNotification);
}

std::shared_ptr<CTimer> CHTTPCallTransaction::StartResponseTimer(const std::string& sName)
{
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(pLock);
    if (pConnection == nullptr || !pConnection->GetCoreFacilities()) {
        return nullptr;
    }
    std::shared_ptr<CTimer> pTimer = pConnection->GetCoreFacilities()->CreateTimer(sName);
    // The callback holds the transaction weakly. Derived transactions keep the timer in a member,
    // so a strong reference could keep both alive through each other. Once locked, pSelf keeps the
    // transaction alive while OnResponseTimeout() runs, even if that releases it. weak_from_this()
    // needs an existing shared owner, so this must not be called from a constructor.
    const std::weak_ptr<CHTTPCallTransaction> weakSelf = weak_from_this();
    pTimer->Configure(
        [weakSelf] {
            if (const auto pSelf = weakSelf.lock()) {
                pSelf->OnResponseTimeout();
            }
        },
        pConnection->GetCallResponseTimeout(), false);
    pTimer->Start();
    return pTimer;
}

void CHTTPCallTransaction::LogReport(const char* sOperation, const std::shared_ptr<CHTTPError>& pError) const
{
    if (pError) {
        VT_LOG_DEBUG << m_sLogName << "::" << sOperation << "(): " << *pError;
    } else {
        VT_LOG_DEBUG << m_sLogName << "::" << sOperation << "(): ";
    }
}

void CHTTPCallTransaction::ReleaseTransaction()
{
    // This object may be destroyed in here if the connection held the last reference to it. Code
    // that goes on using members after the release must hold a copy of them or a shared pointer to
    // the transaction.
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(pLock)) {
        pConnection->ResetCallTransaction(m_sCallId);
    }
}

void CHTTPCallTransaction::OnCallStarted(const std::shared_ptr<CHTTPCall>& pCall)
{
    VT_LOG_DEBUG << m_sLogName << "::OnCallStarted()";
    const auto pListeners = m_pListeners;
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(pLock)) {
        // m_sCallId must be set by now, because the call entry is filed under it, while the
        // pending entry is looked up by GetPendingId().
        pConnection->AddCallEntry(m_sCallId, pListeners, shared_from_this());
        pConnection->RemovePendingTransaction(GetPendingId());
        if (const auto pEarly = pConnection->FindArrivingTelephonyRequest(m_sCallId)) {
            VT_LOG_DEBUG << m_sLogName << "::OnCallStarted(): Found pending createMediaRequest for this call.";
            // Taken off the connection before it is handled, so that it is not found a second
            // time. The derived OnIncomingNotification() handles it before the listeners hear that
            // the call has started.
            pConnection->RemoveArrivingTelephonyRequest(m_sCallId);
            OnIncomingNotification(pEarly);
        }
    }
    pListeners->Notify(&IHTTPCallListener::OnCallStarted, pCall);
}

void CHTTPCallTransaction::OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError)
{
    LogReport("OnCallStartFailed", pError);
    const auto pListeners = m_pListeners;
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(pLock)) {
        // The id tells which entry to undo: a start that fails while m_sCallId is still empty is
        // known by its pending id, and one with an id by its call entry.
        if (!m_sCallId.empty()) {
            pConnection->RemoveCallEntry(m_sCallId);
        } else {
            pConnection->RemovePendingTransaction(GetPendingId());
        }
    }
    pListeners->Notify(&IHTTPCallListener::OnCallStartFailed, pError);
}

void CHTTPCallTransaction::OnCallRinging(const std::shared_ptr<CHTTPCallAction>& pData)
{
    const auto pListeners = m_pListeners;
    pListeners->Notify(&IHTTPCallListener::OnCallRinging, pData);
}

void CHTTPCallTransaction::OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& pData)
{
    const auto pListeners = m_pListeners;
    // Released before the listeners are told, so that this transaction is no longer current if a
    // listener begins the next operation on the call from its callback.
    ReleaseTransaction();
    pListeners->Notify(&IHTTPCallListener::OnCallEstablished, pData);
}

void CHTTPCallTransaction::OnSendMediaOfferSuccessful()
{
    const auto pListeners = m_pListeners;
    pListeners->Notify(&IHTTPCallListener::OnSendMediaOfferSuccessful);
}

void CHTTPCallTransaction::OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError)
{
    LogReport("OnSendMediaOfferFailed", pError);
    const auto pListeners = m_pListeners;
    ReleaseTransaction();
    pListeners->Notify(&IHTTPCallListener::OnSendMediaOfferFailed, pError);
}

void CHTTPCallTransaction::OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer, bool bFinal)
{
    const auto pListeners = m_pListeners;
    // An answer that is not final keeps the transaction current because it still has a message to
    // send, such as the acknowledgement in a slow start.
    if (bFinal) {
        ReleaseTransaction();
    }
    pListeners->Notify(&IHTTPCallListener::OnIncomingMediaAnswer, pAnswer);
}

void CHTTPCallTransaction::OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError)
{
    LogReport("OnMediaOfferFailed", pError);
    const auto pListeners = m_pListeners;
    ReleaseTransaction();
    pListeners->Notify(&IHTTPCallListener::OnMediaOfferFailed, pError);
}

void CHTTPCallTransaction::OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer)
{
    const auto pListeners = m_pListeners;
    pListeners->Notify(&IHTTPCallListener::OnIncomingMediaOffer, pOffer);
}

void CHTTPCallTransaction::OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& pAction)
{
    const auto pListeners = m_pListeners;
    pListeners->Notify(&IHTTPCallListener::OnIncomingMediaOfferRequest, pAction);
}

void CHTTPCallTransaction::OnSendMediaAnswerSuccessful(bool bFinal)
{
    const auto pListeners = m_pListeners;
    if (bFinal) {
        ReleaseTransaction();
    }
    pListeners->Notify(&IHTTPCallListener::OnSendMediaAnswerSuccessful);
}

void CHTTPCallTransaction::OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>& pError)
{
    LogReport("OnSendMediaAnswerFailed", pError);
    const auto pListeners = m_pListeners;
    ReleaseTransaction();
    pListeners->Notify(&IHTTPCallListener::OnSendMediaAnswerFailed, pError);
}

void CHTTPCallTransaction::OnCallEnded()
{
    const auto pListeners = m_pListeners;
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(pLock)) {
        // The whole call entry goes here, not just the current transaction as in
        // ReleaseTransaction().
        pConnection->RemoveCallEntry(m_sCallId);
    }
    pListeners->NotifyEndRemote();
}

void StopTimer(std::shared_ptr<CTimer>& pTimer)
{
    // An empty pointer is accepted and the caller's pointer is left empty, so a second call does
    // nothing. Destructors rely on this after an earlier path has already stopped the timer.
    if (pTimer) {
        if (pTimer->IsRunning()) {
            pTimer->Stop();
        }
        pTimer.reset();
    }
}

std::shared_ptr<CHTTPCallAction> CallActionOf(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification)
{
    if (!pNotification) {
        return nullptr;
    }
    const auto pData = pNotification->GetMessageData();
    // The type tag and the cast must both agree, so data of another kind yields null, which
    // callers have to check for.
    if (!pData || pData->GetDataType() != IHTTPChannelData::eDATA_CALL_ACTION) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<CHTTPCallAction>(pData);
}

std::shared_ptr<CHTTPError> CallFailureErrorOf(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification)
{
    const auto pData = pNotification ? pNotification->GetMessageData() : nullptr;
    if (pData && pData->GetDataType() == IHTTPChannelData::eDATA_ERROR) {
        if (const auto pError = std::dynamic_pointer_cast<CHTTPChannelError>(pData)) {
            // The aliasing constructor returns a pointer to the error that shares ownership of the
            // data document, so the error outlives the notification that brought it.
            return std::shared_ptr<CHTTPError>(pData, pError.get());
        }
    }
    // Callers dereference the result without a check, so a missing notification, missing data or
    // data of another type still has to yield an error object.
    return std::make_shared<CHTTPError>(CHTTPError::FromHTTPStatus(500));
}

}  // namespace vantorkit
