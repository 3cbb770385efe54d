#include "provider/http/session/HTTPCallSession.h"

#include <atomic>
#include <sstream>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/PowerManagement.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"

namespace vantorkit {
namespace {

// The first session is number 1.
std::atomic<std::uint32_t> g_unLastSessionId{0};

}  // namespace

CHTTPCallSession::CHTTPCallSession(const CHTTPProviderSettings& connectionSetup,
                                   std::shared_ptr<INetworkConnectivityUtils> networkConnectivityUtils,
                                   std::shared_ptr<CPowerManagement> powerManagement,
                                   const CHTTPIdentitySettings* pConfiguration, CHTTPConnection* pConnection,
                                   std::shared_ptr<ICoreFacilities> coreFacilities, bool bStartHeld,
                                   bool bMediaResourceAvailable, void* pContext, const CProviderCallCreationInfo&)
    : CProviderCall(std::move(coreFacilities), "HTTP", pContext),
      m_fsm(*this),
      m_pConnection(pConnection),
      m_connectionSetup(connectionSetup),
      m_pNetworkConnectivityUtils(std::move(networkConnectivityUtils)),
      m_pPowerManagement(std::move(powerManagement)),
      m_pConfiguration(pConfiguration),
      m_nSessionId(++g_unLastSessionId),
      m_pCallState(std::make_unique<CProviderCallState>(std::to_string(m_nSessionId))),
      // The identity's media-tunnelling flag asks for the connectivity check that decides on the tunnel.
      m_eStunCheckState(pConfiguration != nullptr && pConfiguration->m_ucMediaTunnelingEnabled != 0 ? eSTUN_CHECK_AWAITED
                                                                                                    : eSTUN_CHECK_DONE)
{
    VT_LOG_DEBUG << Prefix("CHTTPCallSession");
    m_Details.m_bStartHeld = bStartHeld;
    m_bMediaResourceAvailable = bMediaResourceAvailable;
    m_bIsWaitingForMediaResourceAvailability = false;
    if (m_pConnection == nullptr) {
        VT_LOG_ERROR << Prefix("CHTTPCallSession") << "Connection not supplied";
        return;
    }
    m_pConnection->AddObserver(this);
    m_bObservingConnection = true;
    if (m_pConnection->IsIdle()) {
        m_fsm.StartConnecting();
        m_pConnection->Connect();
    } else if (m_pConnection->IsConnecting()) {
        m_fsm.StartConnecting();
    } else {
        m_fsm.StartConnected();
    }
}

CHTTPCallSession::~CHTTPCallSession()
{
    VT_LOG_DEBUG << Prefix("~CHTTPCallSession");
    // A session let go of before it ended must not stay behind as an observer of its connection.
    if (m_bObservingConnection) {
        m_pConnection->RemoveObserver(this);
    }
}

std::string CHTTPCallSession::Prefix(const char* sOperation) const
{
    std::ostringstream prefix;
    prefix << "Call[" << m_nSessionId << "]: CHTTPCallSession::" << sOperation << "(): ";
    return prefix.str();
}

template <class Notify>
void CHTTPCallSession::NotifyObservers(Notify&& notify)
{
    const std::shared_ptr<CHTTPCallSession> self = weak_from_this().lock();
    NotifyRegisteredObservers([&](IHTTPCallSessionObserver& observer) { notify(observer, self); });
}

// ---- Provider call ----

void CHTTPCallSession::Start()
{
    VT_LOG_DEBUG << Prefix("Start");
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) { o.OnHTTPRequestToStartSession(self); });
    if (m_Details.m_bStartHeld || !m_bSessionAborted) {
        m_fsm.Start();
        return;
    }
    VT_LOG_ERROR << Prefix("Start") << "Session is aborted due to an internal state error.";
    m_eFailureReason = eCALL_ERROR_INTERNAL;
    m_fsm.CallStartFailed();
}

void CHTTPCallSession::End()
{
    VT_LOG_DEBUG << Prefix("End");
    m_fsm.EndLocal();
}

void CHTTPCallSession::Hold()
{
    VT_LOG_DEBUG << Prefix("Hold");
    const bool bEstablishedAwaitingCheck =
        GetState() == ePROVIDER_CALL_STATE_ESTABLISHED && m_eStunCheckState == eSTUN_CHECK_AWAITED;
    if (m_eMidCallOperation == ePROVIDER_CALL_OPERATION_NONE && !bEstablishedAwaitingCheck) {
        m_fsm.Hold();
        return;
    }
    VT_LOG_ERROR << Prefix("Hold") << "Failed: There is another operation in progress.";
    ReportStateChanged(ePROVIDER_CALL_STATE_HOLDING);
    ReportHoldFailed(CallFailure(eCALL_ERROR_OPERATION_IN_PROGRESS));
}

void CHTTPCallSession::SetMediaResourceAvailability(bool bAvailable)
{
    VT_LOG_DEBUG << Prefix("SetMediaResourceAvailability") << "SetMediaResourceAvailability: bAvailable = "
                 << std::boolalpha << bAvailable << " , m_bMediaResourceAvailable = " << m_bMediaResourceAvailable
                 << " , m_bIsWaitingForMediaResourceAvailability = " << m_bIsWaitingForMediaResourceAvailability;
    m_bMediaResourceAvailable = bAvailable;
    // A session waits for media resources only once its media exists; it then starts the media here.
}

bool CHTTPCallSession::UpdateCallStateAndCapabilities(etProviderCallState eState, bool bReport)
{
    const etProviderCallState eOld = m_pCallState->GetState();
    if (eState == eOld) {
        return false;
    }
    m_pCallState->SetState(eState);
    bool bChanged = false;
    switch (eState) {
    case ePROVIDER_CALL_STATE_HELD:
        bChanged = eOld == ePROVIDER_CALL_STATE_HOLDING;
        break;
    case ePROVIDER_CALL_STATE_FAILED:
        bChanged = eOld > ePROVIDER_CALL_STATE_REMOTE_ALERTING;
        break;
    case ePROVIDER_CALL_STATE_ESTABLISHED:
        bChanged = eOld == ePROVIDER_CALL_STATE_IDLE || eOld == ePROVIDER_CALL_STATE_INITIATING ||
                   eOld == ePROVIDER_CALL_STATE_REMOTE_ALERTING || eOld == ePROVIDER_CALL_STATE_UNHOLDING ||
                   eOld == ePROVIDER_CALL_STATE_RENEGOTIATING;
        break;
    case ePROVIDER_CALL_STATE_ALERTING:
    case ePROVIDER_CALL_STATE_TRANSFERRING:
    case ePROVIDER_CALL_STATE_TRANSFERRED:
        VT_LOG_ERROR << Prefix("UpdateCallStateAndCapabilities") << "invalid state:" << eState;
        break;
    default:
        if (eState > ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING) {
            VT_LOG_ERROR << Prefix("UpdateCallStateAndCapabilities") << "invalid state:" << eState;
        }
        break;
    }
    if (bChanged && bReport) {
        VT_LOG_DEBUG << Prefix("UpdateCallStateAndCapabilities") << "Reporting Capabilities Changed Event: OLD STATE: "
                     << CProviderCallState::GetStateName(eOld)
                     << ". NEW STATE = " << CProviderCallState::GetStateName(eState);
        const ProviderCallPtr self = weak_from_this().lock();
        NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallCapabilitiesChanged(self); });
    }
    return bChanged;
}

// ---- Connection events ----

void CHTTPCallSession::OnConnectionInProgress(CHTTPConnection*) { VT_LOG_DEBUG << Prefix("OnConnectionInProgress"); }

void CHTTPCallSession::OnConnectionEstablished(CHTTPConnection*)
{
    VT_LOG_DEBUG << Prefix("OnConnectionEstablished");
    m_fsm.ConnectionEstablished();
}

void CHTTPCallSession::OnConnectionFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_DEBUG << Prefix("OnConnectionFailed");
    m_fsm.ConnectionFailed(pError ? *pError : CHTTPError());
}

void CHTTPCallSession::OnConnectionSuspended(CHTTPConnection*)
{
    VT_LOG_DEBUG << Prefix("OnConnectionSuspended");
    if (GetState() == ePROVIDER_CALL_STATE_ESTABLISHED && m_eStunCheckState == eSTUN_CHECK_AWAITED) {
        VT_LOG_WARNING << Prefix("OnConnectionSuspended") << "Tunneling is being disabled by connection loss.";
        m_eStunCheckState = eSTUN_CHECK_DONE;
    }
    m_fsm.ConnectionFailed(CHTTPError(static_cast<CHTTPError::etHTTPErrorCategory>(0), "suspended"));
}

void CHTTPCallSession::OnConnectionResumed(CHTTPConnection*)
{
    VT_LOG_DEBUG << Prefix("OnConnectionResumed");
    m_fsm.ConnectionEstablished();
}

void CHTTPCallSession::OnConnectionSuspendFailed(CHTTPConnection*)
{
    VT_LOG_DEBUG << Prefix("OnConnectionSuspendFailed");
}

void CHTTPCallSession::OnConnectionResumeFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>&)
{
    VT_LOG_DEBUG << Prefix("OnConnectionResumeFailed");
}

void CHTTPCallSession::OnConnectionDestroyed(CHTTPConnection* pConnection)
{
    VT_LOG_DEBUG << Prefix("OnConnectionDestroyed");
    // The connection is deleted soon after: forget it.
    if (pConnection == m_pConnection) {
        m_pConnection = nullptr;
        m_bObservingConnection = false;
    }
}

// ---- The call's events from the service ----
// A call reaches the service only through StartYBQCall, which cannot build its
// offer yet: the events of a call on the service are logged until it can.

void CHTTPCallSession::OnCallStarted(const std::shared_ptr<CHTTPCall>&) { VT_LOG_DEBUG << Prefix("OnCallStarted"); }
void CHTTPCallSession::OnCallRinging(const std::shared_ptr<CHTTPCallAction>&) { VT_LOG_DEBUG << Prefix("OnCallRinging"); }
void CHTTPCallSession::OnCallEstablished(const std::shared_ptr<CHTTPCallAction>&)
{
    VT_LOG_DEBUG << Prefix("OnCallEstablished");
}
void CHTTPCallSession::OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>&)
{
    VT_LOG_DEBUG << Prefix("OnCallDetailsChanged");
}
void CHTTPCallSession::OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>&)
{
    VT_LOG_DEBUG << Prefix("OnIncomingMediaOffer");
}
void CHTTPCallSession::OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>&)
{
    VT_LOG_DEBUG << Prefix("OnIncomingMediaAnswer");
}
void CHTTPCallSession::OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>&)
{
    VT_LOG_WARNING << Prefix("OnSendMediaOfferFailed");
}
void CHTTPCallSession::OnMediaOfferFailed(const std::shared_ptr<CHTTPError>&)
{
    VT_LOG_WARNING << Prefix("OnMediaOfferFailed");
}
void CHTTPCallSession::OnSendMediaAnswerSuccessful() { VT_LOG_DEBUG << Prefix("OnSendMediaAnswerSuccessful"); }
void CHTTPCallSession::OnIncomingVideoKeyFrameRequest() { VT_LOG_DEBUG << Prefix("OnIncomingVideoKeyFrameRequest"); }
void CHTTPCallSession::OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>&)
{
    VT_LOG_DEBUG << Prefix("OnIncomingMediaOfferRequest");
}

void CHTTPCallSession::OnCallEnded()
{
    VT_LOG_DEBUG << Prefix("OnCallEnded");
    m_fsm.EndRemote();
}

void CHTTPCallSession::OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_DEBUG << Prefix("OnCallStartFailed");
    SetFailureReasonFromError(pError ? *pError : CHTTPError());
    m_fsm.CallStartFailed();
}

void CHTTPCallSession::OnSendMediaOfferSuccessful() { VT_LOG_DEBUG << Prefix("OnSendMediaOfferSuccessful"); }

void CHTTPCallSession::OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>&)
{
    VT_LOG_DEBUG << Prefix("OnSendMediaAnswerFailed");
}

// ---- State-machine guards and actions ----

void CHTTPCallSession::UnexpectedStimulus(const char* sEvent)
{
    VT_LOG_WARNING << Prefix("UnexpectedStimulus") << "Unexpected event " << sEvent << " in state " << m_sState;
}

void CHTTPCallSession::LogState(const char* sState)
{
    VT_LOG_DEBUG << "CHTTPCallSessionState::" << sState << "::Entry()";
    m_sState = sState;
}

etCallErrorCode CHTTPCallSession::FailureReasonOf(std::uint32_t unCategory)
{
    switch (unCategory) {
    case CHTTPError::INVALID_PARAM_ERROR:
        return eCALL_ERROR_INVALID_PARAMETER;
    case CHTTPError::TIMEOUT:
        return eCALL_ERROR_TIMEOUT;
    case CHTTPError::AUTHENTICATION_ERROR:
        return eCALL_ERROR_NOT_AUTHORISED;
    case CHTTPError::CERTIFICATE_ERROR:
        return eCALL_ERROR_CERTIFICATE_AUTHENTICATION;
    case CHTTPError::IDENTITY_NO_CERTIFICATE:
        return eCALL_ERROR_NO_CLIENT_CERTIFICATE;
    case CHTTPError::IDENTITY_BAD_CERTIFICATE:
        return eCALL_ERROR_BAD_CLIENT_CERTIFICATE;
    case CHTTPError::IDENTITY_UNSUPPORTED_CERTIFICATE:
        return eCALL_ERROR_UNSUPPORTED_CLIENT_CERTIFICATE;
    case CHTTPError::IDENTITY_REVOKED_CERTIFICATE:
        return eCALL_ERROR_REVOKED_CLIENT_CERTIFICATE;
    case CHTTPError::IDENTITY_EXPIRED_CERTIFICATE:
        return eCALL_ERROR_EXPIRED_CLIENT_CERTIFICATE;
    case CHTTPError::IDENTITY_UNKNOWN_CA:
        return eCALL_ERROR_UNKNOWN_CERTIFICATE_AUTHORITY;
    case CHTTPError::SERVER_ERROR:
        return eCALL_ERROR_REJECTED;
    case CHTTPError::PROXY_CONNECTION_ERROR:
        return eCALL_ERROR_PROXY_CONNECTION;
    case CHTTPError::PROXY_AUTHENTICATION_ERROR:
        return eCALL_ERROR_PROXY_AUTHENTICATION;
    case CHTTPError::USER_NOT_FOUND:
        return eCALL_ERROR_USER_NOT_FOUND;
    case CHTTPError::USER_TEMPORARILY_UNAVAILABLE:
        return eCALL_ERROR_USER_TEMPORARILY_UNAVAILABLE;
    default:
        return eCALL_ERROR_NETWORK;
    }
}

etCallErrorCode CHTTPCallSession::SetFailureReasonFromError(const CHTTPError& error)
{
    m_eFailureReason = FailureReasonOf(error.GetCategory());
    return m_eFailureReason;
}

void CHTTPCallSession::ReportCallInitiating()
{
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_INITIATING, false);
    ReportStateChanged(m_pCallState->GetState());
}

bool CHTTPCallSession::StartYBQCall()
{
    // The call's first offer comes from the media negotiation, which sessions do not run yet.
    VT_LOG_ERROR << Prefix("StartYBQCall") << "Failed to create SDP Offer";
    m_eFailureReason = eCALL_ERROR_MEDIA_NOT_CREATED;
    return false;
}

bool CHTTPCallSession::EndLocalYBQCall()
{
    VT_LOG_DEBUG << Prefix("EndLocalYBQCall");
    m_bEndedRemotely = false;
    if (m_pConnection != nullptr && m_pConnection->IsConnected()) {
        return m_pConnection->EndCall(GetCallId());
    }
    return false;
}

void CHTTPCallSession::ReportStateChanged(etProviderCallState eState)
{
    const ProviderCallPtr self = weak_from_this().lock();
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallStateChanged(self, eState); });
}

void CHTTPCallSession::ReportHoldFailed(CallFailure failure)
{
    const ProviderCallPtr self = weak_from_this().lock();
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallHoldFailed(self, failure); });
}

void CHTTPCallSession::ReportCallFailure(CallFailure failure)
{
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_FAILED, true);
    ReportStateChanged(m_pCallState->GetState());
    m_eStunCheckState = eSTUN_CHECK_DONE;
    const ProviderCallPtr self = weak_from_this().lock();
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallFailed(self, failure); });
    if (m_Details.m_bAnswered) {
        // Held weakly: the session may be let go of before the end runs.
        std::weak_ptr<CHTTPCallSession> weakSelf = weak_from_this();
        m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
            if (const auto session = weakSelf.lock()) {
                session->m_fsm.EndLocal();
            }
        });
    }
}

void CHTTPCallSession::OnEntryEnded()
{
    if (m_bObservingConnection) {
        m_pConnection->RemoveObserver(this);
        m_bObservingConnection = false;
    }
    ReportCallEnded();
}

void CHTTPCallSession::ReportCallEnded()
{
    // Observers may let go of the session while they hear of its end.
    const std::shared_ptr<CHTTPCallSession> self = weak_from_this().lock();
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ENDED, false);
    ReportStateChanged(m_pCallState->GetState());
    const std::shared_ptr<CBackgroundTaskAutoLock> backgroundTask = std::move(m_pCallEndedBackgroundTask);
    m_pCallEndedBackgroundTask.reset();
    const etEndCallReason eReason = m_bEndedRemotely ? eEND_CALL_REASON_REMOTE : eEND_CALL_REASON_LOCAL;
    NotifyListeners(
        [&](IProviderCallListener& listener) { listener.OnProviderCallEnded(self, eReason, backgroundTask); });
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& session) { o.OnHTTPCallSessionEnded(session); });
}

}  // namespace vantorkit
