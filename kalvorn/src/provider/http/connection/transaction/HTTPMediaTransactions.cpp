/*
 * Runs the media negotiations of an existing call as small state machines driven by notifications
 * and send results. An outgoing offer is announced without SDP, sent in full when the service asks
 * for it, and finished by the service's answer. An incoming offer goes to the listeners, and the
 * answer they supply is sent back. In a slow start the service asks for an offer, returns its
 * answer in a processMediaRequest and gets an acknowledgement. A key-frame request is finished by
 * its send result alone. The two outgoing kinds guard their wait with a response timer, which must
 * be stopped on the paths that finish them.
 */
#include "provider/http/connection/transaction/HTTPMediaTransactions.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"

namespace vantorkit {
namespace {

// Indexed by the numeric action value, so the order must follow the action enumeration: index 5
// gives HOLD, and index 20, the last one, gives INCOMING_OFFER_REQUEST.
constexpr const char* kActionTexts[] = {
    "UNDEFINED",          "UNKNOWN_ACTION",        "ANSWER",
    "RINGING",            "END",                   "HOLD",
    "UNHOLD",             "TRANSFER",              "ADD_PARTICIPANT",
    "ADD_VIDEO",          "REMOVE_VIDEO",          "UPDATE_VIDEO",
    "INITIAL_MEDIA",      "INCOMING_ADD_VIDEO",    "INCOMING_REMOVE_VIDEO",
    "INCOMING_UPDATE_VIDEO", "INCOMING_HOLD",      "INCOMING_UNHOLD",
    "JOIN",               "INCOMING_MEDIA_UPDATE", "INCOMING_OFFER_REQUEST",
};

constexpr char kMissingData[] = "::OnIncomingNotification(): Missing or unexpected message data. Ignore.";
constexpr char kUnexpected[] = "::OnIncomingNotification(): Unexpected notification type. Ignore.";

// A call action with the offer's action and channels and no SDP: the announcement of a change.
std::shared_ptr<CHTTPCallAction_v1> AnnouncementOf(const CHTTPCallAction& offer)
{
    // A new action is built instead of stripping the offer, because the complete offer is still
    // needed when the service asks for it.
    auto pAnnouncement = CHTTPCallAction_v1::Create();
    pAnnouncement->SetAction(offer.GetAction());
    pAnnouncement->SetAudioChannel(offer.GetAudioChannel());
    for (const auto& pChannel : offer.GetVideoChannels()) {
        pAnnouncement->AddVideoChannel(pChannel);
    }
    return pAnnouncement;
}

}  // namespace

std::string MediaTransactionLogName(const char* sClassName, const std::shared_ptr<CHTTPCallAction>& pAction)
{
    // A missing action counts as 0 and is logged as UNDEFINED. A value beyond the table gives
    // empty brackets. For example, action 5 with class name CHTTPOutgoingMediaTransaction gives
    // "CHTTPOutgoingMediaTransaction[HOLD]", while action 21 gives
    // "CHTTPOutgoingMediaTransaction[]".
    const std::uint32_t action = pAction ? static_cast<std::uint32_t>(pAction->GetAction()) : 0u;
    const std::string text = action < std::size(kActionTexts) ? kActionTexts[action] : "";
    return std::string(sClassName) + "[" + text + "]";
}

// ---- Outgoing media offer ----

CHTTPOutgoingMediaTransaction::CHTTPOutgoingMediaTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                                             HTTPCallListenersPtr pListeners,
                                                             std::shared_ptr<CHTTPCallAction> pOffer)
    : CHTTPCallTransaction(std::move(sCallId), eKIND_MEDIA, std::move(connection), std::move(pListeners), true),
      m_pOffer(std::move(pOffer))
{
    // The member is checked, not the parameter, which is empty after the move. Start()
    // dereferences the offer without another check.
    VT_ASSERT_MSG(m_pOffer != nullptr, "pMediaOffer cannot be empty.");
    SetLogName(MediaTransactionLogName("CHTTPOutgoingMediaTransaction", m_pOffer));
    VT_LOG_DEBUG << GetLogName() << "::CHTTPOutgoingMediaTransaction()";
}

CHTTPOutgoingMediaTransaction::~CHTTPOutgoingMediaTransaction()
{
    VT_LOG_DEBUG << GetLogName() << "::~CHTTPOutgoingMediaTransaction()";
    StopTimer(m_pResponseTimer);
}

void CHTTPOutgoingMediaTransaction::Start()
{
    VT_LOG_DEBUG << GetLogName() << "::Start()";
    StopTimer(m_pResponseTimer);
    // The timer is started before the announcement goes out, so that a result or notification
    // arriving at once finds a timer to stop. It is not restarted later: one time-out covers the
    // whole exchange from announcement to answer.
    m_pResponseTimer = StartResponseTimer(kTimerName);
    Reply(kProcessMediaRequest, eTELEPHONY_PROCESS_MEDIA_REQUEST, AnnouncementOf(*m_pOffer));
}

void CHTTPOutgoingMediaTransaction::Fail(const std::shared_ptr<CHTTPError>& pError)
{
    // Listeners get one of two failures: before the full offer has gone out the sending failed,
    // afterwards the offer itself did. m_bOfferSent marks the border between them.
    if (m_bOfferSent) {
        OnMediaOfferFailed(pError);
    } else {
        OnSendMediaOfferFailed(pError);
    }
}

void CHTTPOutgoingMediaTransaction::OnIncomingNotification(
    const std::shared_ptr<CHTTPTelephonyNotification>& pNotification)
{
    VT_LOG_DEBUG << GetLogName() << "::OnIncomingNotification()";
    // May be null. A call failure carries an error instead of an action, so each case that needs
    // the action checks it for itself.
    const auto pAction = CallActionOf(pNotification);
    switch (pNotification->GetMessageType()) {
    case eTELEPHONY_CALL_FAILURE: {
        StopTimer(m_pResponseTimer);
        const auto pError = CallFailureErrorOf(pNotification);
        VT_LOG_ERROR << GetLogName() << "::OnIncomingNotification(): Call failure received: " << *pError;
        Fail(pError);
        break;
    }
    case eTELEPHONY_PROCESS_MEDIA_RESPONSE:
        if (!pAction) {
            VT_LOG_WARNING << GetLogName() << kMissingData;
            return;
        }
        // A response without an SDP answer changes nothing: the transaction stays current and its
        // timer keeps running until the answer or another ending comes.
        if (pAction->GetSdpType() == eHTTP_SDP_ANSWER) {
            StopTimer(m_pResponseTimer);
            OnIncomingMediaAnswer(pAction, true);
        }
        break;
    case eTELEPHONY_PROCESS_MEDIA_REQUEST:
        if (!pAction) {
            VT_LOG_WARNING << GetLogName() << kMissingData;
            return;
        }
        // The SDP type tells two meanings of the same message apart. Without SDP, the service is
        // going ahead with the announced change and now gets the full offer, sent as a
        // processMediaResponse. With an SDP offer, the service has started a negotiation of its
        // own, and this one gives way to it.
        if (pAction->GetSdpType() == eHTTP_SDP_NONE) {
            Reply(kProcessMediaResponse, eTELEPHONY_PROCESS_MEDIA_RESPONSE, m_pOffer);
        } else if (pAction->GetSdpType() == eHTTP_SDP_OFFER) {
            VT_LOG_DEBUG << GetLogName()
                         << "::OnIncomingNotification() Incoming SDP-carrying processMediaRequest will cancel this "
                            "transaction";
            StopTimer(m_pResponseTimer);
            // The code below still reads m_Connection after the release, so the transaction has to
            // keep itself alive. The service's offer is handed to the connection only after this
            // transaction has been released and its failure reported, so the two do not compete
            // for the place of the call's current transaction.
            const auto pSelf = shared_from_this();  // released by the report below
            OnSendMediaOfferFailed(std::make_shared<CHTTPError>(CHTTPError::CONFLICT, "Offer from server received."));
            HTTPConnectionLockPtr pLock;
            if (IHTTPConnectionOperations* pConnection = LockConnection(pLock)) {
                pConnection->SetArrivingTelephonyTransaction(pNotification);
            }
        }
        break;
    default:
        VT_LOG_WARNING << GetLogName() << kUnexpected;
        break;
    }
}

void CHTTPOutgoingMediaTransaction::OnSendNotificationSuccessful(const std::string& sOperation)
{
    VT_LOG_DEBUG << GetLogName() << "::OnSendNotificationSuccessful()" << sOperation;
    // The announcement's success is passed over, since the offer proper travels under the
    // processMediaResponse name. The flag is set before the report, so that a failure from here on
    // counts as a failed offer.
    if (sOperation == kProcessMediaResponse) {
        m_bOfferSent = true;
        OnSendMediaOfferSuccessful();
    }
}

void CHTTPOutgoingMediaTransaction::OnSendNotificationFailed(const std::string& sOperation,
                                                             const std::shared_ptr<CHTTPError>&)
{
    VT_LOG_DEBUG << GetLogName() << "::OnSendNotificationFailed()" << sOperation;
    // The announcement comes before the offer, so its failure is reported directly as a failure to
    // send, without consulting m_bOfferSent.
    if (sOperation == kProcessMediaRequest) {
        StopTimer(m_pResponseTimer);
        OnSendMediaOfferFailed(
            std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR, "Failed to send notification to server."));
    }
}

void CHTTPOutgoingMediaTransaction::OnConnectionLost()
{
    VT_LOG_WARNING << GetLogName() << "::OnConnectionLost()";
    StopTimer(m_pResponseTimer);
    // The report made by Fail() also releases the transaction, so the base version is not called.
    // The flag picks both the report and its text: after the offer was sent, the listeners hear
    // that the answer was being awaited.
    Fail(std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR, m_bOfferSent
                                                                        ? "Connection was lost while waiting for answer."
                                                                        : "Connection was lost during offer."));
}

void CHTTPOutgoingMediaTransaction::OnResponseTimeout()
{
    VT_LOG_ERROR << GetLogName() << "::OnResponseTimeout()";
    StopTimer(m_pResponseTimer);
    // The timer spans both phases, so Fail() decides whether the listeners see an unsent offer or
    // an unanswered one.
    Fail(std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR, "Server response timeout timer expired."));
}

// ---- Incoming media offer ----

CHTTPIncomingMediaTransaction::CHTTPIncomingMediaTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                                             HTTPCallListenersPtr pListeners,
                                                             std::shared_ptr<CHTTPCallAction> pOffer)
    : CHTTPCallTransaction(std::move(sCallId), eKIND_MEDIA, std::move(connection), std::move(pListeners), false),
      m_pOffer(std::move(pOffer))
{
    VT_ASSERT_MSG(m_pOffer != nullptr, "pMediaOffer cannot be empty.");
    SetLogName(MediaTransactionLogName("CHTTPIncomingMediaTransaction", m_pOffer));
    VT_LOG_DEBUG << GetLogName() << "::CHTTPIncomingMediaTransaction()";
}

CHTTPIncomingMediaTransaction::~CHTTPIncomingMediaTransaction()
{
    VT_LOG_DEBUG << GetLogName() << "::~CHTTPIncomingMediaTransaction()";
}

void CHTTPIncomingMediaTransaction::Start()
{
    VT_LOG_DEBUG << GetLogName() << "::Start()";
    // Nothing is sent yet. The transaction stays current until the client supplies its answer
    // through SendMediaAnswer().
    OnIncomingMediaOffer(m_pOffer);
}

void CHTTPIncomingMediaTransaction::SendMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer)
{
    VT_LOG_DEBUG << GetLogName() << "::SendMediaAnswer()";
    Reply(kProcessMediaResponse, eTELEPHONY_PROCESS_MEDIA_RESPONSE, pAnswer);
}

void CHTTPIncomingMediaTransaction::OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>&)
{
    // The offer was already given at construction, so this exchange expects no further
    // notification; one that arrives leaves its state as it is.
    VT_LOG_WARNING << GetLogName() << kUnexpected;
}

void CHTTPIncomingMediaTransaction::OnSendNotificationSuccessful(const std::string& sOperation)
{
    VT_LOG_DEBUG << GetLogName() << "::OnSendNotificationSuccessful()" << sOperation;
    if (sOperation == kProcessMediaResponse) {
        // Sending the answer is the last step of this exchange, so the report is final and
        // releases the transaction.
        OnSendMediaAnswerSuccessful(true);
    }
}

void CHTTPIncomingMediaTransaction::OnSendNotificationFailed(const std::string& sOperation,
                                                             const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_DEBUG << GetLogName() << "::OnSendNotificationFailed()" << sOperation;
    if (sOperation == kProcessMediaResponse) {
        OnSendMediaAnswerFailed(pError);
    }
}

// ---- Slow start ----

CHTTPIncomingSlowStartTransaction::CHTTPIncomingSlowStartTransaction(std::string sCallId,
                                                                     HTTPConnectionLockWeakPtr connection,
                                                                     HTTPCallListenersPtr pListeners,
                                                                     std::shared_ptr<CHTTPCallAction> pAction)
    : CHTTPCallTransaction(std::move(sCallId), eKIND_SLOW_START, std::move(connection), std::move(pListeners), false),
      m_pAction(std::move(pAction))
{
    VT_ASSERT_MSG(m_pAction != nullptr, "pAction cannot be empty.");
    SetLogName(MediaTransactionLogName("CHTTPIncomingSlowStartTransaction", m_pAction));
    VT_LOG_DEBUG << GetLogName() << "::CHTTPIncomingSlowStartTransaction()";
}

CHTTPIncomingSlowStartTransaction::~CHTTPIncomingSlowStartTransaction()
{
    VT_LOG_DEBUG << GetLogName() << "::~CHTTPIncomingSlowStartTransaction()";
}

void CHTTPIncomingSlowStartTransaction::Start()
{
    VT_LOG_DEBUG << GetLogName() << "::Start()";
    // The action given here is a request for an offer, so the roles are reversed: the client
    // supplies the offer through SendMediaOffer(), and the service answers it.
    OnIncomingMediaOfferRequest(m_pAction);
}

void CHTTPIncomingSlowStartTransaction::SendMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer)
{
    VT_LOG_DEBUG << GetLogName() << "::SendMediaOffer()";
    Reply(kCreateMediaOfferResponse, eTELEPHONY_CREATE_MEDIA_OFFER_RESPONSE, pOffer);
}

void CHTTPIncomingSlowStartTransaction::OnIncomingNotification(
    const std::shared_ptr<CHTTPTelephonyNotification>& pNotification)
{
    // Despite its name, the processMediaRequest carries the service's answer to the offer sent by
    // SendMediaOffer().
    if (pNotification->GetMessageType() != eTELEPHONY_PROCESS_MEDIA_REQUEST) {
        VT_LOG_WARNING << GetLogName() << kUnexpected;
        return;
    }
    VT_LOG_DEBUG << GetLogName() << "::OnIncomingNotification()";
    const auto pAnswer = CallActionOf(pNotification);
    if (!pAnswer) {
        return;
    }
    m_pAction = pAnswer;
    // Not final, because the acknowledgement below still has to go out; a release here would drop
    // the transaction before its send result comes back.
    OnIncomingMediaAnswer(pAnswer, false);
    auto pAcknowledgement = CHTTPCallAction_v1::Create();
    // The acknowledgement repeats the action of the answer and adds neither channels nor SDP.
    pAcknowledgement->SetAction(pAnswer->GetAction());
    Reply(kProcessMediaResponse, eTELEPHONY_PROCESS_MEDIA_RESPONSE, pAcknowledgement);
}

void CHTTPIncomingSlowStartTransaction::OnSendNotificationSuccessful(const std::string& sOperation)
{
    VT_LOG_DEBUG << GetLogName() << "::OnSendNotificationSuccessful()" << sOperation;
    // Sending the acknowledgement closes the exchange. The offer goes out under another name,
    // createMediaOfferResponse, so its success does not release the transaction too early.
    if (sOperation == kProcessMediaResponse) {
        OnSendMediaAnswerSuccessful(true);
    }
}

void CHTTPIncomingSlowStartTransaction::OnSendNotificationFailed(const std::string& sOperation,
                                                                 const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_DEBUG << GetLogName() << "::OnSendNotificationFailed()" << sOperation;
    if (sOperation == kProcessMediaResponse) {
        OnSendMediaAnswerFailed(pError);
    }
}

// ---- Outgoing key-frame request ----

CHTTPOutgoingKeyFrameRequestTransaction::CHTTPOutgoingKeyFrameRequestTransaction(std::string sCallId,
                                                                                 HTTPConnectionLockWeakPtr connection,
                                                                                 HTTPCallListenersPtr pListeners)
    : CHTTPCallTransaction(std::move(sCallId), eKIND_MEDIA, std::move(connection), std::move(pListeners), true)
{
    // The kind passed to the base is eKIND_MEDIA, so GetKind() alone does not tell this request
    // from a media offer.
    SetLogName("CHTTPOutgoingKeyFrameRequestTransaction");
    VT_LOG_DEBUG << "CHTTPOutgoingKeyFrameRequestTransaction::CHTTPOutgoingKeyFrameRequestTransaction()";
}

CHTTPOutgoingKeyFrameRequestTransaction::~CHTTPOutgoingKeyFrameRequestTransaction()
{
    VT_LOG_DEBUG << "CHTTPOutgoingKeyFrameRequestTransaction::~CHTTPOutgoingKeyFrameRequestTransaction()";
    StopTimer(m_pResponseTimer);
}

void CHTTPOutgoingKeyFrameRequestTransaction::Start()
{
    VT_LOG_DEBUG << "CHTTPOutgoingKeyFrameRequestTransaction::Start()";
    StopTimer(m_pResponseTimer);
    // The timer waits for the result of the send, not for an answer from the service, and is
    // started first so that a quick result can stop it.
    m_pResponseTimer = StartResponseTimer(kTimerName);
    Reply(kKeyFrameRequest, eTELEPHONY_VIDEO_KEY_FRAME_REQUEST, nullptr);
}

void CHTTPOutgoingKeyFrameRequestTransaction::OnSendResult(const char* sOutcome, const std::string& sOperation)
{
    VT_LOG_DEBUG << "CHTTPOutgoingKeyFrameRequestTransaction::" << sOutcome << "()operation:" << sOperation;
    // The result of another operation must not finish this request, so it is logged and the timer
    // keeps running.
    if (sOperation != kKeyFrameRequest) {
        VT_LOG_ERROR << "CHTTPOutgoingKeyFrameRequestTransaction::" << sOutcome
                     << "()operation: invalid response for operation:" << sOperation;
        return;
    }
    // Success and failure end alike: the listeners get no report of a key-frame request, and the
    // transaction just makes room for the next one.
    StopTimer(m_pResponseTimer);
    ReleaseTransaction();
}

void CHTTPOutgoingKeyFrameRequestTransaction::OnSendNotificationSuccessful(const std::string& sOperation)
{
    OnSendResult("OnSendNotificationSuccessful", sOperation);
}

void CHTTPOutgoingKeyFrameRequestTransaction::OnSendNotificationFailed(const std::string& sOperation,
                                                                       const std::shared_ptr<CHTTPError>&)
{
    OnSendResult("OnSendNotificationFailed", sOperation);
}

// The key-frame request is released on a lost connection as every other
// transaction is; kept current, it would refuse every later media change of the call.
void CHTTPOutgoingKeyFrameRequestTransaction::OnConnectionLost()
{
    VT_LOG_WARNING << "CHTTPOutgoingKeyFrameRequestTransaction::OnConnectionLost()";
    StopTimer(m_pResponseTimer);
    ReleaseTransaction();
}

void CHTTPOutgoingKeyFrameRequestTransaction::OnResponseTimeout()
{
    VT_LOG_ERROR << "CHTTPOutgoingKeyFrameRequestTransaction::OnResponseTimeout()";
    // No send result came within the time-out. Releasing here keeps an unanswered request from
    // staying the call's current transaction.
    StopTimer(m_pResponseTimer);
    ReleaseTransaction();
}

}  // namespace vantorkit
