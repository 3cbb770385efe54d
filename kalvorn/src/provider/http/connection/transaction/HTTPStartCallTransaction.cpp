/*
 * Carries one outgoing call from the create-call request to its establishment or failure, driven
 * by callbacks. Start() sends the request, and its answer supplies the call id and starts the
 * response timer. Service notifications then ask for the client's offer, deliver the SDP answer
 * and report ringing, establishment or failure. A refused request, a failure notification, a lost
 * connection and an expired timer each end in OnCallStartFailed(). The handlers share m_pRequest,
 * which is set only while the request is open, and m_pResponseTimer.
 */
#include "provider/http/connection/transaction/HTTPStartCallTransaction.h"

#include "base/Log.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPCallRequests.h"
#include "provider/http/protocol/HTTPJSONKeys.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"

namespace vantorkit {
namespace {

// Shared by the cases that need a call action. Only the process-media case appends " Ignore.",
// because the others still report to the call with a null action.
constexpr char kMissingData[] = "CHTTPStartCallTransaction::OnIncomingNotification(): Missing or unexpected message data.";

}  // namespace

// The call id starts out empty because the service assigns it; OnCreateCallSuccessful() fills it
// in.
CHTTPStartCallTransaction::CHTTPStartCallTransaction(std::uint64_t ullPendingId, HTTPConnectionLockWeakPtr connection,
                                                     HTTPCallListenersPtr pListeners,
                                                     std::shared_ptr<CHTTPCallPreferences_v1> pPreferences)
    : CHTTPCallTransaction(std::string(), eKIND_START_CALL, std::move(connection), std::move(pListeners), true),
      m_ullPendingId(ullPendingId),
      m_pPreferences(std::move(pPreferences))
{
    SetLogName("CHTTPStartCallTransaction");
    VT_LOG_DEBUG << "CHTTPStartCallTransaction::CHTTPStartCallTransaction()";
}

CHTTPStartCallTransaction::~CHTTPStartCallTransaction()
{
    VT_LOG_DEBUG << "CHTTPStartCallTransaction::~CHTTPStartCallTransaction()";
    StopTimer(m_pResponseTimer);
}

// Needs an owning shared_ptr, since shared_from_this() throws without one; it cannot be called
// from the constructor.
void CHTTPStartCallTransaction::Start()
{
    VT_LOG_DEBUG << "CHTTPStartCallTransaction::Start()";
    const auto pSelf = std::static_pointer_cast<CHTTPStartCallTransaction>(shared_from_this());
    m_pRequest = std::make_shared<CHTTPCreateCallRequest>(GetConnectionLock(), pSelf, GetCallsURL(), m_pPreferences);
    // The local copy keeps the request alive through Send(): both create-call callbacks reset
    // m_pRequest, which could otherwise destroy the request while it is still running.
    const auto pRequest = m_pRequest;
    pRequest->Send();
}

// Empties the member before calling Drop(), so a nested call finds no request and does nothing.
// Does nothing as well once the create-call answer has arrived.
void CHTTPStartCallTransaction::DropRequest()
{
    if (m_pRequest) {
        const auto pRequest = std::move(m_pRequest);
        m_pRequest.reset();
        pRequest->Drop();
    }
}

// pCall must be given, as it is dereferenced at once. The call id is stored and the timer is
// running before OnCallStarted() reports the call, so whatever reacts to that report finds both in
// place.
void CHTTPStartCallTransaction::OnCreateCallSuccessful(const std::shared_ptr<CHTTPCall>& pCall)
{
    // An absent id and an id sent as empty text both become "", so the single empty() check below
    // covers the two cases.
    SetCallId(pCall->GetCallId().ValueOr(""));
    VT_LOG_DEBUG << "CHTTPStartCallTransaction::OnCreateCallSuccessful(): callId=" << GetCallId();
    m_pRequest.reset();
    // Nothing of the service could be matched to a call without its id: no entry is made.
    if (GetCallId().empty()) {
        VT_LOG_ERROR << "CHTTPStartCallTransaction::OnCreateCallSuccessful(): The answer names no callId.";
        OnCallStartFailed(
            std::make_shared<CHTTPError>(CHTTPError::INVALID_RESPONSE, "Create call response has no callId."));
        return;
    }
    StopTimer(m_pResponseTimer);
    m_pResponseTimer = StartResponseTimer(kTimerName);
    OnCallStarted(pCall);
}

// No timer needs stopping here, because it is started only after a successful answer.
void CHTTPStartCallTransaction::OnCreateCallFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << "CHTTPStartCallTransaction::OnCreateCallFailed(): " << *pError;
    m_pRequest.reset();
    OnCallStartFailed(pError);
}

void CHTTPStartCallTransaction::OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification)
{
    VT_LOG_DEBUG << "CHTTPStartCallTransaction::OnIncomingNotification()";
    // Declared outside the condition so that what LockConnection() stores in it lives until the
    // handler returns, not just for the check.
    HTTPConnectionLockPtr pLock;
    if (LockConnection(pLock) == nullptr) {
        VT_LOG_WARNING << "CHTTPStartCallTransaction::OnIncomingNotification(): Connection has gone. Ignore.";
        return;
    }
    const auto pAction = CallActionOf(pNotification);
    switch (pNotification->GetMessageType()) {
    case eTELEPHONY_CALL_ESTABLISHED:
        // The wait ends here even if the action is missing: the call counts as established and the
        // listener gets a null action.
        StopTimer(m_pResponseTimer);
        if (!pAction) {
            VT_LOG_WARNING << kMissingData;
        }
        OnCallEstablished(pAction);
        break;
    case eTELEPHONY_CALL_RINGING:
        // Ringing leaves the timer running, so a call that rings but is never established still
        // times out.
        if (!pAction) {
            VT_LOG_WARNING << kMissingData;
        }
        OnCallRinging(pAction);
        break;
    case eTELEPHONY_CALL_FAILURE:
        StopTimer(m_pResponseTimer);
        // The failure may arrive before the create-call answer; the open request is dropped so
        // that the start is not left with two outcomes in progress.
        DropRequest();
        OnCallStartFailed(CallFailureErrorOf(pNotification));
        break;
    case eTELEPHONY_CREATE_MEDIA_REQUEST:
        AnswerCreateMediaRequest(pNotification);
        break;
    case eTELEPHONY_PROCESS_MEDIA_REQUEST:
        if (!pAction) {
            VT_LOG_WARNING << kMissingData << " Ignore.";
            return;
        }
        // Only an SDP answer is handled. A process-media request with another SDP type is neither
        // passed on nor acknowledged.
        if (pAction->GetSdpType() == eHTTP_SDP_ANSWER) {
            OnIncomingMediaAnswer(pAction, false);
            AcknowledgeAnswer();
        }
        break;
    default:
        VT_LOG_WARNING << "CHTTPStartCallTransaction::OnIncomingNotification(): Unexpected notification type. Ignore.";
        break;
    }
}

// Builds the offer from the preferences given at construction. Without preferences, the action
// still goes out marked as an offer, but with no SDP or channels.
void CHTTPStartCallTransaction::AnswerCreateMediaRequest(const std::shared_ptr<CHTTPTelephonyNotification>& pRequest)
{
    const auto pAction = CHTTPCallAction_v1::Create();
    pAction->SetAction(eCALL_ACTION_INITIAL_MEDIA);
    pAction->SetSdpType(eHTTP_SDP_OFFER);
    if (m_pPreferences) {
        if (const auto offer = m_pPreferences->GetSdpOffer()) {
            pAction->SetSdp(*offer);
        }
        pAction->SetAudioChannel(m_pPreferences->GetAudioChannel());
        for (const auto& pChannel : m_pPreferences->GetVideoChannels()) {
            pAction->AddVideoChannel(pChannel);
        }
    }
    const auto pNotification = CreateTelephonyNotification();
    if (!pNotification) {
        return;
    }
    // The id is taken from the request, not from GetCallId(), which is still empty if the service
    // asks before the create-call answer has been handled.
    pNotification->SetCallId(pRequest->GetCallId());
    pNotification->SetMessageType(eTELEPHONY_CREATE_MEDIA_RESPONSE);
    pNotification->SetMessageDataType(pAction->GetMediaType());
    pNotification->SetMessageData(pAction);
    SendNotification(kCreateMediaResponse, pNotification);
}

// Sent after the answer has been handed to the call. The action names only the initial-media step
// and carries no SDP.
void CHTTPStartCallTransaction::AcknowledgeAnswer()
{
    const auto pAction = CHTTPCallAction_v1::Create();
    pAction->SetAction(eCALL_ACTION_INITIAL_MEDIA);
    Reply(kProcessMediaResponse, eTELEPHONY_PROCESS_MEDIA_RESPONSE, pAction);
}

void CHTTPStartCallTransaction::OnSendNotificationSuccessful(const std::string& sOperation)
{
    VT_LOG_DEBUG << "CHTTPStartCallTransaction::OnSendNotificationSuccessful()" << sOperation;
}

void CHTTPStartCallTransaction::OnSendNotificationFailed(const std::string& sOperation,
                                                         const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << "CHTTPStartCallTransaction::OnSendNotificationFailed()" << sOperation;
    // Only the lost offer ends the start, since the service cannot answer an offer it never
    // received. A failed acknowledgement, sent as kProcessMediaResponse, is just logged.
    if (sOperation == kCreateMediaResponse) {
        StopTimer(m_pResponseTimer);
        OnCallStartFailed(pError);
    }
}

// Can strike before or after the create-call answer, so both the timer and the request are
// released before the failure is reported.
void CHTTPStartCallTransaction::OnConnectionLost()
{
    VT_LOG_WARNING << "CHTTPStartCallTransaction::OnConnectionLost()";
    StopTimer(m_pResponseTimer);
    DropRequest();
    OnCallStartFailed(std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR, "Connection was lost during call setup."));
}

// There is no request to drop: the timer starts only after the create-call answer, and that
// handler has already cleared m_pRequest.
void CHTTPStartCallTransaction::OnResponseTimeout()
{
    VT_LOG_ERROR << "CHTTPStartCallTransaction::OnResponseTimeout()";
    StopTimer(m_pResponseTimer);
    OnCallStartFailed(std::make_shared<CHTTPError>(CHTTPError::TIMEOUT, "Response timeout timer expired."));
}

}  // namespace vantorkit
