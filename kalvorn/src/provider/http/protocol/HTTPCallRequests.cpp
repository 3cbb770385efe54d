/*
 * Builds the requests that create a call, end a call and terminate a session, and turns each
 * outcome into one callback on the transaction behind it. The base class sends the request and
 * checks the answer, then calls OnSuccessfulResponse() or OnError() here. Both lock the weak
 * transaction pointer first, so a request never prolongs the life of its transaction and an answer
 * that comes too late reaches nobody. What a constructor sets as accept types and body decides
 * which answers the base class lets through as successes.
 */
#include "provider/http/protocol/HTTPCallRequests.h"

#include "base/Log.h"
#include "provider/http/connection/transaction/HTTPEndCallTransaction.h"
#include "provider/http/connection/transaction/HTTPStartCallTransaction.h"
#include "provider/http/connection/transaction/HTTPTerminateSessionTransaction.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"

namespace vantorkit {
namespace {

// Starts with "::" because it is appended to the log name of the request.
constexpr char kTransactionEnded[] = "::OnSuccessfulResponse(): Ignoring response as transaction has ended already.";

}  // namespace

// Without preferences the object is still built, but it has no body and no content type; the
// constructor reports this only through the log.
CHTTPCreateCallRequest::CHTTPCreateCallRequest(HTTPConnectionLockWeakPtr connection,
                                               std::weak_ptr<CHTTPStartCallTransaction> transaction, std::string sURL,
                                               const std::shared_ptr<CHTTPCallPreferences_v1>& pPreferences)
    : CHTTPConnectionRequest(std::move(connection), std::move(sURL)), m_Transaction(std::move(transaction))
{
    SetLogName("CHTTPCreateCallRequest");
    SetAcceptTypes(CHTTPJSONSerializer::GetCallAcceptTypes());
    if (pPreferences) {
        // The document is shared, not serialized here: the base class writes it to JSON at the
        // first GetBody(), so changes made to the preferences before then are still sent.
        SetBodyDocument(pPreferences);
    } else {
        VT_LOG_ERROR << "CHTTPCreateCallRequest::CHTTPCreateCallRequest(): Failed to initialize content due to empty "
                        "call preferences.";
    }
}

void CHTTPCreateCallRequest::OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData)
{
    const auto pTransaction = m_Transaction.lock();
    if (!pTransaction) {
        VT_LOG_WARNING << GetLogName() << kTransactionEnded;
        return;
    }
    const auto pCall = std::dynamic_pointer_cast<CHTTPCall>(pData);
    // The cast yields null for a null answer as well as for another document type, and the short
    // circuit then keeps pData from being dereferenced.
    if (!pCall || pData->GetDataType() != IHTTPChannelData::eDATA_CALL) {
        VT_LOG_ERROR << "CHTTPCreateCallRequest::OnSuccessfulResponse(): Invalid or empty response data.";
        // A 2xx answer without a usable call counts as a failure, so the transaction is not left
        // waiting.
        pTransaction->OnCreateCallFailed(
            std::make_shared<CHTTPError>(CHTTPError::INTERNAL_ERROR, "Invalid or empty response data."));
        return;
    }
    pTransaction->OnCreateCallSuccessful(pCall);
}

void CHTTPCreateCallRequest::OnError(const std::shared_ptr<CHTTPError>& pError)
{
    // Logged before the lock, so the error leaves a trace even when the transaction is gone.
    // pError must not be null.
    LogError(*pError);
    if (const auto pTransaction = m_Transaction.lock()) {
        pTransaction->OnCreateCallFailed(pError);
    }
}

// No accept types are set, so the base class takes only an answer without a Content-Type as
// success; a 2xx answer that has one ends in OnError().
CHTTPEndCallRequest::CHTTPEndCallRequest(HTTPConnectionLockWeakPtr connection,
                                         std::weak_ptr<CHTTPEndCallTransaction> transaction, std::string sURL)
    : CHTTPConnectionRequest(std::move(connection), std::move(sURL)), m_Transaction(std::move(transaction))
{
    SetLogName("CHTTPEndCallRequest");
    const auto pAction = CHTTPCallAction_v1::Create();
    pAction->SetAction(eCALL_ACTION_END);
    SetBodyDocument(pAction);
}

// The document is ignored because success alone completes the transaction.
void CHTTPEndCallRequest::OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>&)
{
    VT_LOG_DEBUG << "CHTTPEndCallRequest::OnSuccessfulResponse()";
    if (const auto pTransaction = m_Transaction.lock()) {
        pTransaction->OnEndCallSuccessful();
    }
}

void CHTTPEndCallRequest::OnError(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_WARNING << "CHTTPEndCallRequest::OnError()";
    if (const auto pTransaction = m_Transaction.lock()) {
        pTransaction->OnEndCallFailed(pError);
    }
}

// Has neither body nor accept types, so, as with ending a call, only an untyped answer succeeds.
CHTTPTerminateSessionRequest::CHTTPTerminateSessionRequest(HTTPConnectionLockWeakPtr connection,
                                                           std::weak_ptr<CHTTPTerminateSessionTransaction> transaction,
                                                           std::string sURL)
    : CHTTPConnectionRequest(std::move(connection), std::move(sURL)), m_Transaction(std::move(transaction))
{
    SetLogName("CHTTPTerminateSessionRequest");
    VT_LOG_DEBUG << "CHTTPTerminateSessionRequest::CHTTPTerminateSessionRequest()";
}

void CHTTPTerminateSessionRequest::OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData)
{
    const auto pTransaction = m_Transaction.lock();
    if (!pTransaction) {
        VT_LOG_WARNING << GetLogName() << kTransactionEnded;
        return;
    }
    VT_LOG_DEBUG << "CHTTPTerminateSessionRequest::OnSuccessfulResponse()";
    // Passes the document on unchecked; it is null when the answer had no JSON content, so the
    // transaction must allow for that.
    pTransaction->OnTerminateSessionSuccessful(pData);
}

void CHTTPTerminateSessionRequest::OnError(const std::shared_ptr<CHTTPError>& pError)
{
    LogError(*pError);
    if (const auto pTransaction = m_Transaction.lock()) {
        pTransaction->OnTerminateSessionFailed(pError);
    }
}

}  // namespace vantorkit
