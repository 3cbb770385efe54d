// The call session's mid-call operations: the re-offers of hold, unhold, the video
// changes, the refreshes and the move into the media tunnel; the service's answers
// that close them; their failures, the one resend after a pending request, and the
// loss and recovery of the connection to the service.
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"
#include "platform/pellumar/TransportAddress.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/http/protocol/HTTPLogMask.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"
#include "provider/sdp/SDPOfferAnswerManager.h"

namespace vantorkit {
namespace {

// The media framework's UDP transport and IPv4 network values.
constexpr std::int32_t kMediaTransportUdp = 1;
constexpr std::int32_t kMediaNetworkIPv4 = 1;
// Resends allowed per mid-call operation after the service asked to retry later.
constexpr std::uint8_t kMaxRetryAfterCount = 1;
// The cellular video setting that drops video when the call comes back on a cellular network.
constexpr std::uint32_t kNoVideoOnCellular = 2;
constexpr char kRetryAfterTimerName[] = "HTTPCallSession RetryAfter Timer";

// Offer request types of a multi-stream call, by the video mode a MAIN_VIDEO_SET applies.
std::int32_t VideoModeRequestType(etVideoMode eMode)
{
    switch (eMode) {
    case eVIDEO_MODE_DISABLE:
        return 3;
    case eVIDEO_MODE_SEND_RECEIVE:
        return 9;
    case eVIDEO_MODE_RECEIVE_ONLY:
        return 10;
    case eVIDEO_MODE_SEND_ONLY:
        return 11;
    case eVIDEO_MODE_INACTIVE:
        return 8;
    // A mode outside the five above gives 0, the same number MultiStreamRequestType returns for a
    // call that is not multi-stream.
    default:
        return 0;
    }
}

// These four numbers and those of VideoModeRequestType do not overlap (1, 2, 4 and 5 here, 3 and 8
// to 11 there), so a non-zero request type stands for one kind of change. Keep new values
// distinct.
constexpr std::int32_t kHoldRequestType = 1;
constexpr std::int32_t kUnholdRequestType = 2;
constexpr std::int32_t kRefreshRequestType = 4;
constexpr std::int32_t kReceivePreferencesRequestType = 5;

}  // namespace

// ---- Starting an operation ----

std::uint32_t CHTTPCallSession::SetMidCallOperation(etProviderCallOperation eOperation)
{
    // Each start routine builds and sends its own re-offer and returns STARTED, NOT_STARTED or
    // FAILED. Once STARTED, the operation stays recorded until ReanswerAccepted or
    // FailMidCallOperation closes it.
    VT_LOG_DEBUG << Prefix("SetMidCallOperation") << "MidCall operation = " << static_cast<std::uint32_t>(eOperation);
    // Recorded before the start routine runs, so code called from that routine can already see
    // which operation is in progress.
    m_eMidCallOperation = eOperation;
    // An operation without a case below keeps this value and so returns FAILED with no failure
    // reason set here, while NONE also sets the internal error.
    std::uint32_t unResult = eMID_CALL_OPERATION_FAILED;
    switch (eOperation) {
    case ePROVIDER_CALL_OPERATION_HOLD:
        unResult = StartHoldOperation();
        break;
    case ePROVIDER_CALL_OPERATION_UNHOLD:
        unResult = StartUnholdOperation();
        break;
    case ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET:
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES:
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE:
        unResult = StartVideoOperation(eOperation);
        break;
    case ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED:
    case ePROVIDER_CALL_OPERATION_REFRESH_HELD:
        unResult = StartRefreshOperation(eOperation);
        break;
    case ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL:
        unResult = StartTunnelOperation();
        break;
    case ePROVIDER_CALL_OPERATION_NONE:
        SetFailureReason(eCALL_ERROR_INTERNAL);
        break;
    default:
        break;
    }
    // ReanswerAccepted and FailMidCallOperation choose their branch by this field. If it stayed
    // set after a start that did not succeed, a later answer or failure would be handled as
    // belonging to an operation that never got under way.
    if (unResult != eMID_CALL_OPERATION_STARTED) {
        m_eMidCallOperation = ePROVIDER_CALL_OPERATION_NONE;
    }
    m_eMidCallOperationResult = unResult;
    return unResult;
}

// Builds the offer and hands it to the connection, but changes no call state and tells no
// listener; each caller turns the two failure results into its own reports. NOT_BUILT covers a
// session without media as well as a failed build. SENT therefore implies that m_pMedia is set,
// which is why callers use it unchecked afterwards.
CHTTPCallSession::etReOfferSent CHTTPCallSession::SendReOffer(etCallAction eAction, std::int32_t nRequestType,
                                                              const char* sTransmitFailure)
{
    const auto pOffer = m_pMedia ? BuildSDPOfferCallAction(eAction, nRequestType) : nullptr;
    if (!pOffer) {
        VT_LOG_ERROR << Prefix("SetMidCallOperation") << "Offer generation failed.";
        return eREOFFER_NOT_BUILT;
    }
    // A missing connection counts as a failed send, not as a failed build, so callers that report
    // the two differently give it the network error.
    if (m_pConnection == nullptr || !m_pConnection->SendMediaOffer(m_Details.m_sCallID, pOffer)) {
        VT_LOG_ERROR << Prefix("SetMidCallOperation") << sTransmitFailure;
        return eREOFFER_NOT_SENT;
    }
    return eREOFFER_SENT;
}

// The number is passed through for a multi-stream call and replaced by 0 for any other. A hold,
// for example, is sent with 1 on the former and 0 on the latter.
std::int32_t CHTTPCallSession::MultiStreamRequestType(std::int32_t nRequestType) const
{
    return IsMultiVideoStreamCall() ? nRequestType : 0;
}

// Ends the media, sends the hold offer and moves the call to HOLDING; the call becomes HELD when
// ReanswerAccepted handles the answer. An offer that cannot be built or sent is reported to
// listeners here and gives NOT_STARTED.
std::uint32_t CHTTPCallSession::StartHoldOperation()
{
    if (m_pContentSharing) {
        m_pContentSharing->OnCallHolding();
    }
    // An automatic hold stops the media before anything is sent.
    bool bHalted = false;
    // With the flag at 0 the media ends before the offer goes out, and bHalted keeps the later
    // check from ending it a second time. With the flag at 1 this step is skipped and the media
    // ends after the offer was sent. If this early End fails, the later check tries again.
    if (m_bKeepMediaOnHold == 0 && m_pMedia) {
        bHalted = m_pMedia->End(true);
    }
    switch (SendReOffer(eCALL_ACTION_HOLD, MultiStreamRequestType(kHoldRequestType),
                        "Could not transmit HOLD operation")) {
    case eREOFFER_NOT_BUILT:
        // HOLDING is reported first so that listeners see the hold begin before they hear that it
        // failed. The success path's UpdateCallStateAndCapabilities is not called here.
        ReportStateChanged(ePROVIDER_CALL_STATE_HOLDING);
        ReportHoldFailed(CallFailure(eCALL_ERROR_INTERNAL));
        return eMID_CALL_OPERATION_NOT_STARTED;
    case eREOFFER_NOT_SENT:
        ReportStateChanged(ePROVIDER_CALL_STATE_HOLDING);
        ReportHoldFailed(CallFailure(eCALL_ERROR_NETWORK_SEND));
        return eMID_CALL_OPERATION_NOT_STARTED;
    case eREOFFER_SENT:
        break;
    }
    // Reached only once the offer has been sent, so m_pMedia is known to exist. A failure now
    // returns FAILED with a failure reason, rather than the NOT_STARTED of the two cases above.
    if (!bHalted && !m_pMedia->End(true)) {
        VT_LOG_ERROR << Prefix("SetMidCallOperation") << "Could not halt media before HOLD operation";
        SetFailureReason(eCALL_ERROR_INTERNAL);
        return eMID_CALL_OPERATION_FAILED;
    }
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_HOLDING, true);
    ReportStateChanged(m_pCallState->GetState());
    return eMID_CALL_OPERATION_STARTED;
}

// Asks the observers to start the session, then sends the unhold offer and moves the call to
// UNHOLDING. No media is started here: that waits for the answer, in ReanswerAccepted.
std::uint32_t CHTTPCallSession::StartUnholdOperation()
{
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) { o.OnHTTPRequestToStartSession(self); });
    // Shared by the three early exits. Listeners see UNHOLDING and then the failure, the same
    // order that StartHoldOperation uses.
    const auto fail = [&](etCallErrorCode eCode) {
        ReportStateChanged(ePROVIDER_CALL_STATE_UNHOLDING);
        ReportUnholdFailed(CallFailure(eCode));
        return eMID_CALL_OPERATION_NOT_STARTED;
    };
    // Checked after the observers were called, so an abort flagged during those calls stops the
    // unhold before an offer is built.
    if (m_bSessionAborted) {
        VT_LOG_ERROR << Prefix("SetMidCallOperation") << "Unhold failed due to auto-hold failure.";
        return fail(eCALL_ERROR_INTERNAL);
    }
    switch (SendReOffer(eCALL_ACTION_UNHOLD, MultiStreamRequestType(kUnholdRequestType),
                        "Could not transmit UnHOLD operation")) {
    case eREOFFER_NOT_BUILT:
        return fail(eCALL_ERROR_INTERNAL);
    case eREOFFER_NOT_SENT:
        return fail(eCALL_ERROR_NETWORK_SEND);
    case eREOFFER_SENT:
        break;
    }
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_UNHOLDING, true);
    ReportStateChanged(m_pCallState->GetState());
    return eMID_CALL_OPERATION_STARTED;
}

// Serves the start, answer and failure paths of the three video operations. The requested mode or
// preference is read from the session's queued and pending members, so these must still hold the
// failed request's values when this runs. Other operations report nothing.
void CHTTPCallSession::ReportVideoOperationFailed(etProviderCallOperation eOperation, etCallErrorCode eCode)
{
    switch (eOperation) {
    case ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET:
        ReportSetVideoModeFailed(CallFailure(eCode), m_eQueuedVideoMode);
        break;
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES:
        ReportSetReceiveVideoResolutionPreferencesFailed(eCode, m_pendingReceiveVideoPreferences, true);
        break;
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE:
        ReportSetVideoResolutionPreferenceFailed(eCode, m_ePendingVideoResolutionPreference, true);
        break;
    default:
        break;
    }
}

// Handles the three video operations with one offer. Only MAIN_VIDEO_SET can change the call
// action; the two preference operations keep UPDATE_VIDEO.
std::uint32_t CHTTPCallSession::StartVideoOperation(etProviderCallOperation eOperation)
{
    constexpr const char* kOperation = "SetMidCallOperation";
    etCallAction eAction = eCALL_ACTION_UPDATE_VIDEO;
    std::int32_t nRequestType = 0;
    if (eOperation == ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET) {
        ProcessSetVideoMode(m_eQueuedVideoMode);
        // Read after ProcessSetVideoMode, so the choice between adding and updating video depends
        // on the mode that call leaves in m_Details.
        const etVideoMode eNow = m_Details.m_eVideoMode;
        // Disabling is tested first and wins whatever the present mode is. On a multi-stream call,
        // a present mode of DISABLE with SEND_RECEIVE queued gives ADD_VIDEO with type 9,
        // SEND_RECEIVE with RECEIVE_ONLY queued stays UPDATE_VIDEO with type 10, and a queued
        // DISABLE gives REMOVE_VIDEO with type 3.
        if (m_eQueuedVideoMode == eVIDEO_MODE_DISABLE) {
            eAction = eCALL_ACTION_REMOVE_VIDEO;
        } else if (eNow == eVIDEO_MODE_NONE || eNow == eVIDEO_MODE_DISABLE) {
            eAction = eCALL_ACTION_ADD_VIDEO;
        }
        nRequestType = MultiStreamRequestType(VideoModeRequestType(m_eQueuedVideoMode));
    } else if (eOperation == ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES) {
        if (IsMultiVideoStreamCall()) {
            nRequestType = kReceivePreferencesRequestType;
        } else {
            // This is logged but does not stop the operation: the offer still goes out, with
            // request type 0.
            VT_LOG_DEBUG << Prefix(kOperation) << "SetReceiveVideoResolutionPreferences used on non-MSS call";
        }
    }
    // Taken before the offer is built, so it tells whether video was streaming ahead of this
    // change. It is compared with the pending session once the offer has been sent.
    const bool bHadVideo = m_pMedia && m_pMedia->GetActiveSession().HasStreamableVideoConnection();
    switch (SendReOffer(eAction, nRequestType, "Could not transmit video update operation")) {
    case eREOFFER_NOT_BUILT:
        ReportVideoOperationFailed(eOperation, eCALL_ERROR_INTERNAL);
        return eMID_CALL_OPERATION_NOT_STARTED;
    case eREOFFER_NOT_SENT:
        // An unsent video offer sets a failure reason and returns FAILED, whereas an unsent hold
        // or unhold returns NOT_STARTED.
        SetFailureReason(eCALL_ERROR_NETWORK_SEND);
        ReportVideoOperationFailed(eOperation, eCALL_ERROR_NETWORK_SEND);
        return eMID_CALL_OPERATION_FAILED;
    case eREOFFER_SENT:
        break;
    }
    // An offer that stops the video restarts the media at once, without it.
    if (bHadVideo && !m_pMedia->GetPendingSession().HasStreamableVideoConnection()) {
        // bHadVideo can only be true when m_pMedia is set, so no further check is needed. The
        // restart does not wait for the answer; ReanswerAccepted starts the media again when that
        // arrives.
        if (m_bMediaResourceAvailable) {
            m_bMediaStarted = m_pMedia->Start() ? 1 : 0;
            VT_LOG_DEBUG << Prefix(kOperation) << "m_pMedia->Start() returned " << (m_bMediaStarted != 0);
            if (m_bMediaStarted == 0) {
                SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
                return eMID_CALL_OPERATION_FAILED;
            }
        } else {
            // Marked as started although Start has not been called. The waiting flag set below
            // records that the start is still owed once resources become available.
            m_bMediaStarted = 1;
            VT_LOG_WARNING << Prefix(kOperation)
                           << "SetMidCallOperation: Media resources are still not available for joining session, will "
                              "start media once resources are available. Current video operation = VIDEO_STOP.";
            SetWaitingForMediaResourceAvailability(true);
        }
    }
    // Unlike hold and unhold, this sets the state directly: capabilities are not updated and no
    // state change is reported from here.
    if (m_pCallState->GetState() != ePROVIDER_CALL_STATE_VIDEO_UPDATING) {
        m_pCallState->SetState(ePROVIDER_CALL_STATE_VIDEO_UPDATING);
    }
    return eMID_CALL_OPERATION_STARTED;
}

// Renegotiates the call without changing what the user asked for, so a failure is returned to the
// caller and not reported to listeners here. A refresh of a held call is always sent with request
// type 0; one of an established call uses type 4 if it is multi-stream.
std::uint32_t CHTTPCallSession::StartRefreshOperation(etProviderCallOperation eOperation)
{
    std::int32_t nRequestType = 0;
    if (eOperation == ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED) {
        // All the conditions must hold: the setting is 2, the present network is cellular and the
        // call has video channels. The channels are disabled before SendReOffer builds the offer,
        // because a later change would miss the refresh.
        if (m_pConfiguration != nullptr && m_pConfiguration->m_unCellularVideoSetting == kNoVideoOnCellular &&
            m_pNetworkConnectivityUtils &&
            m_pNetworkConnectivityUtils->GetNetworkConnectivityType() == eCONNECTIVITY_CELLULAR &&
            !GetVideoChannels().empty()) {
            VT_LOG_DEBUG << Prefix("SetMidCallOperation")
                         << ": REFRESH_ESTABLISHED: Removing video as call is restoring into cellular network";
            DisableEnabledVideoChannels();
        }
        nRequestType = MultiStreamRequestType(kRefreshRequestType);
    }
    switch (SendReOffer(eCALL_ACTION_UNKNOWN_ACTION, nRequestType, "Could not transmit video refresh operation")) {
    case eREOFFER_NOT_BUILT:
        return eMID_CALL_OPERATION_NOT_STARTED;
    case eREOFFER_NOT_SENT:
        return eMID_CALL_OPERATION_FAILED;
    case eREOFFER_SENT:
        break;
    }
    if (m_pCallState->GetState() != ePROVIDER_CALL_STATE_RENEGOTIATING) {
        m_pCallState->SetState(ePROVIDER_CALL_STATE_RENEGOTIATING);
    }
    return eMID_CALL_OPERATION_STARTED;
}

// The order matters: the old media is ended, content sharing is stopped and the media is switched
// to the tunnel before the offer is built, so that the offer is made from the tunneled media. When
// a later step fails, the ended media is not started again here.
std::uint32_t CHTTPCallSession::StartTunnelOperation()
{
    // A session without media fails here as well, so the steps below can use m_pMedia without a
    // check.
    if (!m_pMedia || !m_pMedia->End(false)) {
        VT_LOG_ERROR << Prefix("SetMidCallOperation") << "Could not kill media session";
        SetFailureReason(eCALL_ERROR_INTERNAL);
        return eMID_CALL_OPERATION_FAILED;
    }
    if (m_pContentSharing) {
        m_pContentSharing->StopContentSharing();
    }
    m_pMedia->MakeMediaTunneled(m_pCoreFacilities->GetSelfSignedCertificateManager(), IsWebCollaborationSignalled());
    switch (SendReOffer(eCALL_ACTION_UNKNOWN_ACTION, 0, "Could not transmit begin tunnel operation")) {
    case eREOFFER_NOT_BUILT:
        return eMID_CALL_OPERATION_NOT_STARTED;
    case eREOFFER_NOT_SENT:
        SetFailureReason(eCALL_ERROR_NETWORK_SEND);
        return eMID_CALL_OPERATION_FAILED;
    case eREOFFER_SENT:
        break;
    }
    // Set only after the offer was sent. RefreshTunnelProxy tests this state before it replaces
    // the proxy during a refresh.
    m_eStunCheckState = eSTUN_CHECK_TUNNELLED;
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_RENEGOTIATING, true);
    return eMID_CALL_OPERATION_STARTED;
}

// ---- The answer that closes an operation ----

bool CHTTPCallSession::StartMediaAfterAnswer(const char* sOperationName, bool bRestart)
{
    constexpr const char* kOperation = "ReanswerAccepted";
    // Missing media resources count as success: the start is put off, the media is marked as
    // started, and the caller completes its operation. False is returned only when Start or
    // Restart itself fails, and the failure reason is then already set.
    if (!m_bMediaResourceAvailable) {
        m_bMediaStarted = 1;
        VT_LOG_WARNING << Prefix(kOperation)
                       << "ReanswerAccepted: Media resources are still not available for joining session, will start "
                          "media once resources are available. Current mid call operation = "
                       << sOperationName;
        SetWaitingForMediaResourceAvailability(true);
        return true;
    }
    m_bMediaStarted = (bRestart ? m_pMedia->Restart() : m_pMedia->Start()) ? 1 : 0;
    VT_LOG_DEBUG << Prefix(kOperation) << "m_pMedia->Start() returned " << (m_bMediaStarted != 0);
    if (m_bMediaStarted == 0) {
        SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
        return false;
    }
    return true;
}

// Feeds the service's answer to the media and settles the pending operation by what comes back. A
// null session means the answer was refused: hold, unhold and the video changes then fall back to
// a held or established call, while a refresh or the tunnel ends in FAILED.
std::uint32_t CHTTPCallSession::ReanswerAccepted()
{
    constexpr const char* kOperation = "ReanswerAccepted";
    const etProviderCallOperation eOperation = m_eMidCallOperation;
    VT_LOG_DEBUG << Prefix(kOperation) << "MidCall operation = " << static_cast<std::uint32_t>(eOperation);
    // Each branch must set another outcome to succeed. A break without one, as after a failed
    // media start, leaves the call with FAILED.
    std::uint32_t unOutcome = eMID_CALL_OUTCOME_FAILED;
    media::CMediaSession* pSession = nullptr;
    // Lists the operations that have a case in the switch below. Anything else, or a session
    // without media, is sent to the default branch through the START value, so the answer is not
    // parsed and the outcome is FAILED. An operation added to the switch has to be added here too.
    const bool bHandled = eOperation == ePROVIDER_CALL_OPERATION_NONE || eOperation == ePROVIDER_CALL_OPERATION_HOLD ||
                          eOperation == ePROVIDER_CALL_OPERATION_UNHOLD ||
                          eOperation == ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET ||
                          eOperation == ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES ||
                          eOperation == ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE ||
                          eOperation == ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED ||
                          eOperation == ePROVIDER_CALL_OPERATION_REFRESH_HELD ||
                          eOperation == ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL;
    if (bHandled && m_pMedia) {
        const std::string sAnswer = IncomingSdp();
        // SDP can carry SRTP keys, so the answer goes through MaskSrtpKeys before it reaches the
        // log.
        VT_LOG_DEBUG << Prefix(kOperation) << "sdpAnswerString log start\n"
                     << MaskSrtpKeys(sAnswer) << "\n sdpAnswerString log end";
        CHTTPConnectionMessage message(m_Details.m_sCallID, sAnswer);
        pSession = m_pMedia->AcceptAnswer(&message);
    }
    const auto refused = [&] { VT_LOG_ERROR << Prefix(kOperation) << "m_pMedia->ProcessAnswer failed"; };
    const auto backToEstablished = [&] {
        UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, true);
        ReportStateChanged(m_pCallState->GetState());
    };
    switch (bHandled && m_pMedia ? eOperation : ePROVIDER_CALL_OPERATION_START) {
    case ePROVIDER_CALL_OPERATION_NONE: {
        // With no operation recorded, the saved state decides where the call returns to. A refused
        // answer leads to HELD if that was saved and to ESTABLISHED otherwise. An accepted one
        // needs either of the two to be the saved state, or the outcome stays FAILED.
        const etProviderCallState eSaved = m_pCallState->GetSavedState();
        if (pSession == nullptr) {
            refused();
            const bool bHeld = eSaved == ePROVIDER_CALL_STATE_HELD;
            UpdateCallStateAndCapabilities(bHeld ? ePROVIDER_CALL_STATE_HELD : ePROVIDER_CALL_STATE_ESTABLISHED, true);
            unOutcome = bHeld ? eMID_CALL_OUTCOME_HELD : eMID_CALL_OUTCOME_ESTABLISHED;
            ReportStateChanged(m_pCallState->GetState());
        } else if (StartMediaAfterAnswer("MODIFY_VIDEO", false)) {
            if (eSaved == ePROVIDER_CALL_STATE_ESTABLISHED) {
                UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, true);
                unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
            } else if (eSaved == ePROVIDER_CALL_STATE_HELD) {
                UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_HELD, true);
                unOutcome = eMID_CALL_OUTCOME_HELD;
            }
            ReportStateChanged(m_pCallState->GetState());
        }
        break;
    }
    case ePROVIDER_CALL_OPERATION_HOLD:
        // A refused answer does not undo the hold, because StartHoldOperation has already ended
        // the media. The flag set here makes the next hold end its media after sending the offer,
        // not before.
        if (pSession == nullptr) {
            m_bKeepMediaOnHold = 1;
            VT_LOG_WARNING << Prefix(kOperation) << "m_pMedia->ProcessAnswer failed for hold response.";
        }
        UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_HELD, true);
        ReportStateChanged(m_pCallState->GetState());
        NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallHeld(self); });
        unOutcome = eMID_CALL_OUTCOME_HELD;
        break;
    case ePROVIDER_CALL_OPERATION_UNHOLD:
        if (pSession == nullptr) {
            refused();
            // The call is put back to HELD before the failure is reported, so listeners that look
            // at the state on that report find it settled.
            UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_HELD, true);
            ReportStateChanged(m_pCallState->GetState());
            ReportUnholdFailed(CallFailure(eCALL_ERROR_REMOTE_MEDIA_NOT_PROCESSED));
            unOutcome = eMID_CALL_OUTCOME_HELD;
        } else if (StartMediaAfterAnswer("UNHOLD", false)) {
            // Content sharing resumes only after the media start succeeded. If the start fails,
            // neither this nor the unheld notification happens and the outcome stays FAILED.
            if (m_pContentSharing) {
                m_pContentSharing->OnCallResumed();
            }
            backToEstablished();
            NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallUnheld(self); });
            unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
        }
        break;
    case ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET:
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES:
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE:
        if (pSession == nullptr) {
            refused();
            // A refused video change does not cost the call: it returns to ESTABLISHED first, and
            // then the failed request is reported.
            backToEstablished();
            ReportVideoOperationFailed(eOperation, eCALL_ERROR_REMOTE_MEDIA_NOT_PROCESSED);
            unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
        } else if (StartMediaAfterAnswer("MODIFY_VIDEO", false)) {
            backToEstablished();
            if (eOperation == ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET) {
                ReportVideoModeSet(m_eQueuedVideoMode);
            } else if (eOperation == ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES) {
                ReportReceiveVideoResolutionPreferencesSet(m_pendingReceiveVideoPreferences);
            } else {
                ReportVideoResolutionPreferenceSet(m_ePendingVideoResolutionPreference);
            }
            unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
        }
        break;
    case ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED:
    case ePROVIDER_CALL_OPERATION_REFRESH_HELD: {
        const bool bHeld = eOperation == ePROVIDER_CALL_OPERATION_REFRESH_HELD;
        if (pSession == nullptr) {
            refused();
            break;
        }
        // Done before the media starts, so that media on a changed proxy begins with the new
        // tunnel address.
        RefreshTunnelProxy(*pSession, false);
        // Only a refresh of an established call uses up the restart request. A refresh of a held
        // call leaves the flag set and uses a plain start.
        const bool bRestart = !bHeld && m_bMediaRestartRequired != 0;
        if (bRestart) {
            m_bMediaRestartRequired = 0;
        }
        if (!StartMediaAfterAnswer(bHeld ? "REFRESH_HELD" : "REFRESH_ESTABLISHED", bRestart)) {
            break;
        }
        if (!bHeld) {
            UpdateEngineSession();
        }
        UpdateCallStateAndCapabilities(bHeld ? ePROVIDER_CALL_STATE_HELD : ePROVIDER_CALL_STATE_ESTABLISHED, false);
        // Undoes the unavailable report of a lost connection. Listeners hear of the recovery here,
        // after the refresh was answered and the media start went through, and not as soon as the
        // connection is back.
        ReportServiceAvailable();
        unOutcome = bHeld ? eMID_CALL_OUTCOME_HELD : eMID_CALL_OUTCOME_ESTABLISHED;
        break;
    }
    case ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL: {
        if (pSession == nullptr) {
            refused();
            break;
        }
        const media::CAudioConnection* pAudio = pSession->GetAudioConnection();
        // RTCP multiplexing carries RTP and RTCP on one port, and the tunnel is not started
        // without it. An answer with no audio connection is treated the same way.
        if (pAudio == nullptr || pAudio->GetRtcpMux() == 0) {
            VT_LOG_ERROR << Prefix(kOperation) << "RTCP Multiplexing disabled by far side";
            SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
            break;
        }
        m_Details.m_nMultiVideoStreamSupportVersion =
            ToMultiVideoStreamSupportVersion(pSession->GetMultipleVideoStreamSupportVersion());
        RefreshTunnelProxy(*pSession, true);
        if (!StartMediaAfterAnswer("BEGIN_TUNNEL", false)) {
            break;
        }
        UpdateEngineSession();
        UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, true);
        unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
        break;
    }
    default:
        break;
    }
    // Every branch ends here, the failed ones included, so the session is free for the next
    // operation once the answer has been handled.
    m_eMidCallOperation = ePROVIDER_CALL_OPERATION_NONE;
    m_eMidCallOutcome = unOutcome;
    return unOutcome;
}

// The tunnel's proxy, first set up after the tunnel answer ("initial"), then replaced when a
// refresh finds the connection on another proxy.
void CHTTPCallSession::RefreshTunnelProxy(media::CMediaSession& session, bool bInitial)
{
    constexpr const char* kOperation = "ReanswerAccepted";
    // Without a connection, or with proxy mode 0, there is no proxy to hand to the tunnel and the
    // session stays as it is.
    if (m_pConnection == nullptr || m_pCoreFacilities->GetProxyMode() == 0) {
        return;
    }
    const CProxyInfo& current = m_pConnection->GetProxyInfo();
    if (bInitial) {
        if (current.GetHost().empty()) {
            return;
        }
    } else {
        // A refresh replaces the proxy only if the call is tunnelled, an earlier proxy was stored,
        // and the connection now reports a different host and port. The stored value is thus both
        // the record of the first setup and the basis of this comparison.
        if (m_eStunCheckState != eSTUN_CHECK_TUNNELLED || m_tunnelProxyInfo.GetHost().empty() ||
            m_tunnelProxyInfo.GetHostPort() == current.GetHostPort()) {
            return;
        }
        VT_LOG_DEBUG << Prefix(kOperation)
                     << "Proxy info changed after reconnect. Previous proxy: " << m_tunnelProxyInfo.GetHostPort();
    }
    // Only the address of the session is kept here, so the session must stay alive for as long as
    // this pointer is used.
    m_pTunnelMediaSession = &session;
    m_tunnelProxyInfo = current;
    const CTransportAddress& resolved = m_pConnection->GetResolvedProxyAddress();
    std::string sAddress = resolved.ToString();
    // The all-zero address means the proxy name has not been resolved. The tunnel then gets the
    // configured host and port instead of an address it could not connect to.
    if (resolved.GetHost() == "0.0.0.0") {
        VT_LOG_WARNING << Prefix(kOperation)
                       << (bInitial ? "Proxy host has not been resolved. Using unresolved one: "
                                    : "New proxy host has not been resolved. Using unresolved one: ")
                       << m_tunnelProxyInfo.GetHostPort();
        sAddress = m_tunnelProxyInfo.GetHostPort();
    }
    VT_LOG_DEBUG << Prefix(kOperation)
                 << (bInitial ? "Setting proxy info to media tunnel session: "
                              : "Setting new proxy info to media tunnel session: ")
                 << sAddress;
    session.SetTunnelAddress(sAddress);
    // Credentials are touched only when a proxy is replaced; the first setup leaves those of the
    // session as they are.
    if (!bInitial) {
        session.SetProxyUserName(std::string());
        session.SetProxyPassword(std::string());
    }
}

// ---- Failures, retries and cancellation ----

std::uint32_t CHTTPCallSession::FailMidCallOperation(bool bReport)
{
    // Gives up the pending operation and puts the call where it can go on. An unhold or held
    // refresh returns to HELD, a hold goes by RecoverFromFailedHold, the tunnel fails the call,
    // and the rest return to ESTABLISHED. With bReport false, listeners hear nothing of the failed
    // operation from here.
    constexpr const char* kOperation = "FailMidCallOperation";
    std::uint32_t unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
    switch (m_eMidCallOperation) {
    case ePROVIDER_CALL_OPERATION_NONE:
        // Nothing was pending, so the call state and the stored outcome are both left alone.
        return eMID_CALL_OUTCOME_ESTABLISHED;
    case ePROVIDER_CALL_OPERATION_HOLD:
        if (bReport) {
            ReportHoldFailed(CallFailure(eCALL_ERROR_NETWORK));
        }
        unOutcome = RecoverFromFailedHold();
        break;
    case ePROVIDER_CALL_OPERATION_UNHOLD:
        if (bReport) {
            ReportUnholdFailed(CallFailure(eCALL_ERROR_NETWORK));
        }
        unOutcome = eMID_CALL_OUTCOME_HELD;
        break;
    case ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET:
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES:
    case ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE:
        if (bReport) {
            ReportVideoOperationFailed(m_eMidCallOperation, eCALL_ERROR_NETWORK);
        }
        break;
    case ePROVIDER_CALL_OPERATION_REFRESH_HELD:
        unOutcome = eMID_CALL_OUTCOME_HELD;
        break;
    case ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL:
        VT_LOG_ERROR << Prefix(kOperation) << "Unable to renegotiate tunneled media. Failing the call.";
        // StartTunnelOperation ended the earlier media and moved it to the tunnel, so there is no
        // former media to fall back on as there is after a failed video change.
        SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
        unOutcome = eMID_CALL_OUTCOME_FAILED;
        break;
    default:
        break;
    }
    if (bReport) {
        VT_LOG_ERROR << Prefix(kOperation) << "Offer sending failed.";
    }
    // The call state the operation showed (holding, renegotiating...) goes back with the call.
    if (unOutcome != eMID_CALL_OUTCOME_FAILED) {
        m_pCallState->SetState(unOutcome == eMID_CALL_OUTCOME_HELD ? ePROVIDER_CALL_STATE_HELD
                                                                    : ePROVIDER_CALL_STATE_ESTABLISHED);
    }
    m_eMidCallOperation = ePROVIDER_CALL_OPERATION_NONE;
    m_eMidCallOutcome = unOutcome;
    return unOutcome;
}

// A hold that stopped the media first leaves the call held; otherwise media the hold
// halted runs again.
std::uint32_t CHTTPCallSession::RecoverFromFailedHold()
{
    constexpr const char* kOperation = "FailMidCallOperation";
    std::uint32_t unOutcome = eMID_CALL_OUTCOME_ESTABLISHED;
    // At 0 the media was ended before the offer was sent, so the call is treated as held even
    // though the hold failed. Otherwise the call goes back to ESTABLISHED, and media is restarted
    // only if it exists and GetMidCallState is false.
    if (m_bKeepMediaOnHold == 0) {
        unOutcome = eMID_CALL_OUTCOME_HELD;
    } else if (m_pMedia && !m_pMedia->GetMidCallState()) {
        // The channels are restored before Start, so that the media comes back with the call's
        // video channels and not just with what the hold left.
        m_pMedia->RestoreVideoChannels(GetVideoChannels());
        if (m_bMediaResourceAvailable) {
            m_bMediaStarted = m_pMedia->Start() ? 1 : 0;
            VT_LOG_DEBUG << Prefix(kOperation) << "m_pMedia->Start() returned " << (m_bMediaStarted != 0);
            if (m_bMediaStarted == 0) {
                VT_LOG_ERROR << Prefix(kOperation) << "Unable to re-start media. Ending the call.";
                SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
                unOutcome = eMID_CALL_OUTCOME_FAILED;
            }
        } else {
            m_bMediaStarted = 1;
            VT_LOG_WARNING << Prefix(kOperation)
                           << "FailMidCallOperation: Media resources are still not available for joining session, "
                              "will start media once resources are available.";
            SetWaitingForMediaResourceAvailability(true);
        }
    }
    // Reset on every path. After a failed hold that ended its media early, the next one ends it
    // after the offer is sent, unless the flag is cleared again.
    m_bKeepMediaOnHold = 1;
    return unOutcome;
}

// The operation is queued again, to run after the far end's negotiation.
std::uint32_t CHTTPCallSession::CancelActiveMidCallOperation()
{
    VT_LOG_DEBUG << Prefix("CancelActiveMidCallOperation");
    // Must be copied first, because FailMidCallOperation resets the field to NONE and the
    // operation to repeat would be lost.
    m_eQueuedOperation = m_eMidCallOperation;
    // False keeps the failure from listeners, since the operation is to run again. The assignment
    // also covers the case of no pending operation, where FailMidCallOperation returns an outcome
    // without storing it.
    m_eMidCallOutcome = FailMidCallOperation(false);
    return m_eMidCallOutcome;
}

// Returns false once the resends are used up, which leaves the caller to fail the operation.
// Otherwise it starts a wait whose end is passed to the state machine; nothing is sent from here.
bool CHTTPCallSession::StartRetryAfterTimer(std::uint32_t unDelayMs)
{
    constexpr const char* kOperation = "StartRetryAfterTimer";
    // The count rises in ResendLastMediaOffer, not here. With a limit of 1, the first request to
    // retry finds 0 and starts the timer, the resend raises the count to 1, and a second request
    // finds 1 and is refused.
    if (m_nRetryAfterCount >= kMaxRetryAfterCount) {
        VT_LOG_ERROR << Prefix(kOperation) << "The request has been retried maximum number of times ("
                     << static_cast<int>(kMaxRetryAfterCount) << "). Reporting failure.";
        return false;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << unDelayMs << " milliseconds.";
    m_pRetryAfterTimer = m_pCoreFacilities->CreateTimer(kRetryAfterTimerName);
    // The timer is the session's own: it cannot outlive the session.
    m_pRetryAfterTimer->Configure([this] { m_fsm.RetryAfterTimerExpired(); }, unDelayMs, false);
    m_pRetryAfterTimer->Start();
    return true;
}

// Sends the stored offer again as it is, without building a new one. False means there was no
// connection, no stored offer, or a failed send.
bool CHTTPCallSession::ResendLastMediaOffer()
{
    VT_LOG_DEBUG << Prefix("ResendLastMediaOffer");
    // Counted before the send, so an attempt that fails uses up the allowance too.
    ++m_nRetryAfterCount;
    return m_pConnection != nullptr && m_pLastMediaOffer &&
           m_pConnection->SendMediaOffer(m_Details.m_sCallID, m_pLastMediaOffer);
}

void CHTTPCallSession::StopRetryAfterTimer()
{
    // Resetting the count gives the next operation its own resend. This happens even when no timer
    // exists, so the method can be called at any time.
    m_nRetryAfterCount = 0;
    if (m_pRetryAfterTimer && m_pRetryAfterTimer->IsRunning()) {
        m_pRetryAfterTimer->Stop();
    }
    m_pRetryAfterTimer.reset();
}

// ---- Loss and recovery of the connection ----

void CHTTPCallSession::HandleConnectionLost()
{
    VT_LOG_DEBUG << Prefix("HandleConnectionLost");
    // BFCP channels are removed before listeners are told of the loss. The pending mid-call
    // operation is not touched here.
    if (!m_bfcpChannels.empty()) {
        RemoveBFCPChannel();
    }
    ReportServiceUnavailable();
}

void CHTTPCallSession::ReportServiceUnavailable()
{
    // Guards the change from available to unavailable, so repeated losses give listeners one
    // notification until the service has been reported available again.
    if (!m_Details.m_bServiceAvailable) {
        return;
    }
    VT_LOG_DEBUG << Prefix("ReportServiceUnavailable");
    // Changed before the notification, so a listener that reads the details sees the new value,
    // and a nested call returns at once.
    m_Details.m_bServiceAvailable = false;
    NotifyCallListeners(
        [](IProviderCallListener& l, const auto& self) { l.OnProviderCallServiceUnavailable(self); });
}

void CHTTPCallSession::ReportServiceAvailable()
{
    // Mirrors ReportServiceUnavailable: without an earlier loss, a successful refresh reports
    // nothing.
    if (m_Details.m_bServiceAvailable) {
        return;
    }
    VT_LOG_DEBUG << Prefix("ReportServiceAvailable");
    m_Details.m_bServiceAvailable = true;
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallServiceAvailable(self); });
}

// The refresh that follows carries a changed local address.
bool CHTTPCallSession::HandleConnectionRecovered()
{
    constexpr const char* kOperation = "HandleConnectionRecovered";
    VT_LOG_DEBUG << Prefix(kOperation);
    const std::string sAddress = m_pConnection != nullptr ? m_pConnection->GetLocalIPAddress() : std::string();
    // A missing connection or unknown address counts as no change, so the last known address is
    // kept for the next comparison.
    if (sAddress.empty() || sAddress == m_sLocalIPAddress) {
        return false;
    }
    VT_LOG_WARNING << Prefix(kOperation) << "Local IP address changed from " << m_sLocalIPAddress << " to "
                   << sAddress;
    // Stored whether or not media exists, so the same address is not taken for a change at the
    // next recovery.
    m_sLocalIPAddress = sAddress;
    if (m_pMedia) {
        m_pMedia->UpdateLocalAddress(media::CTransportAddress(sAddress, 0, kMediaTransportUdp, kMediaNetworkIPv4),
                                     kMediaIdentity);
    }
    return false;
}

}  // namespace vantorkit
