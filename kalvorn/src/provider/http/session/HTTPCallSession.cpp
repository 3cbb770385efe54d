/*
 * Runs one call over an HTTP connection, from creation to the report of its end. Host commands,
 * connection events and service messages store what they bring and are then passed as events to
 * m_fsm, which holds the call's control flow and uses the guards, entry actions and report methods
 * here. Results go out to call listeners and to session observers. Data is stored before the
 * matching event is fired, because the events carry little or nothing themselves. Media and
 * connection can both be absent, so the code checks for them before use.
 */
#include "provider/http/session/HTTPCallSession.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <sstream>
#include <string_view>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/PowerManagement.h"
#include "base/Timer.h"
#include "platform/pellumar/MediaEngine.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/interface/call/CollabDetails.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/sdp/DTMFPlayer.h"
#include "provider/sdp/SDPOfferAnswerManager.h"

namespace vantorkit {
namespace {

// The first session is number 1.
std::atomic<std::uint32_t> g_unLastSessionId{0};

// Call types of the creation info that carry details of their own.
constexpr std::int32_t kMeetMeCall = 1;
constexpr std::int32_t kGuestCall = 2;
// The wait before an offer the service could not take yet is sent again, when it names none.
constexpr std::uint32_t kDefaultRetryAfterMs = 3000;

}  // namespace

// Copies the creation details, then joins the connection at whatever stage it has reached. Members
// are initialised in the order the class declares them, so m_nSessionId must be declared before
// m_pCallState, and m_pConfiguration before m_eStunCheckState, whose initialisers read them. The
// session number comes from an atomic increment, so sessions created on different threads get
// different numbers.
CHTTPCallSession::CHTTPCallSession(const CHTTPProviderSettings& connectionSetup,
                                   std::shared_ptr<INetworkConnectivityUtils> networkConnectivityUtils,
                                   std::shared_ptr<CPowerManagement> powerManagement,
                                   const CHTTPIdentitySettings* pConfiguration, CHTTPConnection* pConnection,
                                   std::shared_ptr<ICoreFacilities> coreFacilities, bool bStartHeld,
                                   bool bMediaResourceAvailable, void* pContext, const CProviderCallCreationInfo& info)
    : CProviderCall(std::move(coreFacilities), "HTTP", pContext),
      m_fsm(*this),
      m_pConnection(pConnection),
      m_connectionSetup(connectionSetup),
      m_pNetworkConnectivityUtils(std::move(networkConnectivityUtils)),
      m_pPowerManagement(std::move(powerManagement)),
      m_pConfiguration(pConfiguration),
      m_nSessionId(++g_unLastSessionId),
      m_pCallState(std::make_unique<CProviderCallState>(std::to_string(m_nSessionId))),
      m_eStunCheckState(IsStunCheckEnabled() ? eSTUN_CHECK_AWAITED : eSTUN_CHECK_DONE)
{
    VT_LOG_DEBUG << Prefix("CHTTPCallSession");
    m_Details.m_bStartHeld = bStartHeld;
    m_bMediaResourceAvailable = bMediaResourceAvailable;
    m_bIsWaitingForMediaResourceAvailability = false;
    AddAudioChannel(media::CChannel(1));
    GetSessionDetails(m_Details);
    // Other call types copy nothing here and leave m_eCallType as it is. A guest call takes its
    // type, portal URL and context id.
    if (info.callType == kMeetMeCall) {
        m_Details.m_bPickupCall = info.pickupCall;
        m_Details.m_bTeamButtonCall = info.teamButtonCall;
        m_Details.m_bCarriedFlag8 = info.carriedFlag3;
        m_Details.m_sConferenceId = info.conferenceId;
        m_Details.m_sConferencePasscode = info.conferencePasscode;
        m_Details.m_sPortalToken = info.portalToken;
        m_Details.m_sMeetingToken = info.carriedText1;
        m_Details.m_sMeetMeUserName = info.meetmeUserName;
        m_Details.m_sPortalURL = info.portalURL;
        m_Details.m_sCarriedText7 = info.carriedText4;
        m_Details.m_eCallType = info.callType;
        m_Details.m_bPresentationOnlyMode = false;
    } else if (info.callType == kGuestCall) {
        m_Details.m_eCallType = info.callType;
        m_Details.m_sPortalURL = info.portalURL;
        m_Details.m_sContextId = info.contextId;
    }
    if (m_pConnection == nullptr) {
        // Without a connection neither start event is fired; the constructor logs the error and
        // finishes normally.
        VT_LOG_ERROR << Prefix("CHTTPCallSession") << "Connection not supplied";
    } else {
        // Registered before the state is examined, so a report raised from inside Connect()
        // reaches this session. m_bObservingConnection being true implies that m_pConnection is
        // not null, and later code relies on that.
        m_pConnection->AddObserver(this);
        m_bObservingConnection = true;
        // An idle connection is opened by this session, one already connecting is just waited for,
        // and every other state is treated as connected.
        if (m_pConnection->IsIdle()) {
            // The machine is told first, so a result delivered during Connect() finds it already
            // in the connecting phase.
            m_fsm.StartConnecting();
            m_pConnection->Connect();
        } else if (m_pConnection->IsConnecting()) {
            m_fsm.StartConnecting();
        } else {
            m_fsm.StartConnected();
        }
    }
    if (m_pConfiguration != nullptr && m_pConfiguration->m_unBFCPFlag == 1) {
        VT_LOG_DEBUG << Prefix("CHTTPCallSession") << "BFCP is enabled";
    }
    // No content-sharing provider exists in this system.
}

// Handles a session that is destroyed without having gone through OnEntryEnded, which otherwise
// has already removed the observer and cleared the flag.
CHTTPCallSession::~CHTTPCallSession()
{
    VT_LOG_DEBUG << Prefix("~CHTTPCallSession");
    // A session let go of before it ended must not stay behind as an observer of its connection.
    if (m_bObservingConnection) {
        m_pConnection->RemoveObserver(this);
    }
    // The engine must no longer call the relay once it is gone.
    if (m_pMedia && m_bAudioChannelRelayRegistered) {
        // The session number is the key under which the engine is asked to release, and it must
        // happen while m_pMedia still exists.
        m_pMedia->EngineSessionRelease(static_cast<std::int32_t>(m_nSessionId));
    }
    m_pMedia.reset();
    m_pCallState.reset();
}

// Builds the common start of the log lines: session 3 in Start gives "Call[3]:
// CHTTPCallSession::Start(): ".
std::string CHTTPCallSession::Prefix(const char* sOperation) const
{
    std::ostringstream prefix;
    prefix << "Call[" << m_nSessionId << "]: CHTTPCallSession::" << sOperation << "(): ";
    return prefix.str();
}

// ---- Provider call ----

void CHTTPCallSession::Start()
{
    VT_LOG_DEBUG << Prefix("Start");
    // Observers hear of the request before the machine acts on it, and they hear of it even when
    // the start is refused below.
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) { o.OnHTTPRequestToStartSession(self); });
    // A session created held goes to the machine even if it is marked aborted; a session not
    // created held must be free of that mark.
    if (m_Details.m_bStartHeld || !m_bSessionAborted) {
        m_fsm.Start();
        return;
    }
    VT_LOG_ERROR << Prefix("Start") << "Session is aborted due to an internal state error.";
    // Stored before the event is fired, since CallStartFailed carries no reason.
    SetFailureReason(eCALL_ERROR_INTERNAL);
    m_fsm.CallStartFailed();
}

void CHTTPCallSession::End()
{
    VT_LOG_DEBUG << Prefix("End");
    m_fsm.EndLocal();
}

void CHTTPCallSession::Hold() { HoldOrUnhold(true); }

void CHTTPCallSession::Unhold() { HoldOrUnhold(false); }

// Shared by Hold and Unhold. A free session passes the request to the machine, and a busy one
// reports failure without involving it.
void CHTTPCallSession::HoldOrUnhold(bool bHold)
{
    const char* sOperation = bHold ? "Hold" : "Unhold";
    VT_LOG_DEBUG << Prefix(sOperation);
    if (!IsAnotherOperationInProgress()) {
        if (bHold) {
            m_fsm.Hold();
        } else {
            m_fsm.Unhold();
        }
        return;
    }
    VT_LOG_ERROR << Prefix(sOperation) << "Failed: There is another operation in progress.";
    const CallFailure failure(eCALL_ERROR_OPERATION_IN_PROGRESS);
    if (bHold) {
        // Listeners hear the transitional state and then the failure, the order they would see for
        // an attempt that had begun. m_pCallState is not touched, so the session's real state
        // stays as it was.
        ReportStateChanged(ePROVIDER_CALL_STATE_HOLDING);
        ReportHoldFailed(failure);
    } else {
        ReportStateChanged(ePROVIDER_CALL_STATE_UNHOLDING);
        ReportUnholdFailed(failure);
    }
}

// Busy means either that a mid-call operation is recorded, or that the call is established while
// its media check is still awaited. An awaited check in another state does not count, so with
// tunneling enabled a call is not busy merely because it was just created.
bool CHTTPCallSession::IsAnotherOperationInProgress() const
{
    const bool bEstablishedAwaitingCheck =
        GetState() == ePROVIDER_CALL_STATE_ESTABLISHED && m_eStunCheckState == eSTUN_CHECK_AWAITED;
    return m_eMidCallOperation != ePROVIDER_CALL_OPERATION_NONE || bEstablishedAwaitingCheck;
}

void CHTTPCallSession::Deny(etCallDenialReason)
{
    // Denial is answered with an invalid-state failure in every call state, and the given reason
    // is not used.
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallDenialFailed(self, CallFailure(eCALL_ERROR_INVALID_STATE));
    });
}

void CHTTPCallSession::UnattendedTransfer(const std::string&)
{
    // The attended and voicemail transfers end here too, so all three kinds give the listener the
    // same "not supported" failure.
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallTransferFailed(self, CallFailure(eCALL_ERROR_NOT_SUPPORTED));
    });
}

void CHTTPCallSession::AttendedTransfer(const std::shared_ptr<CProviderCall>&) { UnattendedTransfer(std::string()); }

void CHTTPCallSession::UnattendedTransferToVoicemail(const std::string& sTarget) { UnattendedTransfer(sTarget); }

void CHTTPCallSession::SendDigits(const std::vector<etCallDTMFTones>& tones)
{
    // Without media the tones are dropped and no listener is told.
    if (!m_pMedia) {
        VT_LOG_DEBUG << Prefix("SendDigits")
                     << "CSDPOfferAnswerManager not created or its CDTMFPlayer not accessible; aborting SendDigits "
                        "command";
        return;
    }
    if (!tones.empty()) {
        constexpr std::string_view kKeys = "0123456789*#ABCD";
        // The tone's number is used as an index into kKeys: 10 logs '*', 11 logs '#', 12 logs 'A',
        // and 16 or above logs '?'. This affects the log alone; the whole list goes to the player
        // unchanged.
        const auto unKey = static_cast<std::size_t>(tones.front());
        const char cKey = unKey < kKeys.size() ? kKeys[unKey] : '?';
        VT_LOG_DEBUG << Prefix("SendDigits") << "Called for DTMF tone command \"" << cKey << '"';
    }
    m_pMedia->GetDTMFPlayer().AddDigits(tones);
}

// Once media exists it is the authority on muting; until then the answer comes from the stored
// call details.
bool CHTTPCallSession::IsAudioMuted() { return m_pMedia ? m_pMedia->IsAudioMuted() : m_Details.m_bAudioMuted; }

bool CHTTPCallSession::IsSpeakerSilenced()
{
    return m_pMedia ? m_pMedia->IsSpeakerSilenced() : m_Details.m_bSpeakerSilenced;
}

// Succeeds only if media exists, the mode differs from the current one and the media accepts the
// change. Each refusal is reported to the listeners with the requested mode and also returned as
// false.
bool CHTTPCallSession::MuteAudio(bool bMute)
{
    VT_LOG_DEBUG << Prefix("MuteAudio") << "Mute mode = " << std::boolalpha << bMute;
    const auto fail = [&](etCallErrorCode eCode) {
        NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
            l.OnProviderCallAudioMuteFailed(self, bMute, CallFailure(eCode));
        });
        return false;
    };
    if (!m_pMedia) {
        VT_LOG_ERROR << Prefix("MuteAudio") << "m_pMedia is NULL. Has the created call been started ?";
        return fail(eCALL_ERROR_INVALID_STATE);
    }
    // Asking for the mode already in force counts as a failure: muting a muted call gives
    // eCALL_ERROR_INVALID_STATE, not a silent success.
    if (m_pMedia->IsAudioMuted() == bMute) {
        return fail(eCALL_ERROR_INVALID_STATE);
    }
    if (!m_pMedia->MuteAudio(bMute)) {
        return fail(eCALL_ERROR_OPERATION_FAILED);
    }
    // The new mute state is announced before the capability change, so a listener that reacts to
    // the second report already knows the first.
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallAudioMuteStatusChanged(self, bMute); });
    VT_LOG_DEBUG << Prefix("MuteAudio") << "Session Capabilities Changed, bMute: " << (bMute ? 1 : 0);
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallCapabilitiesChanged(self); });
    return true;
}

// Follows the same steps as MuteAudio for the speaker, and likewise refuses a mode that is already
// in force.
bool CHTTPCallSession::SilenceSpeaker(bool bSilence)
{
    VT_LOG_DEBUG << Prefix("SilenceSpeaker") << "Silence mode = " << std::boolalpha << bSilence;
    const auto fail = [&](etCallErrorCode eCode) {
        NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
            l.OnProviderCallSpeakerSilenceFailed(self, bSilence, CallFailure(eCode));
        });
        return false;
    };
    if (!m_pMedia) {
        VT_LOG_ERROR << Prefix("SilenceSpeaker") << "m_pMedia is NULL. Has the created call been started ?";
        // Here the caller learns of the missing media from the return value and the log; no
        // listener is called.
        return false;
    }
    if (m_pMedia->IsSpeakerSilenced() == bSilence) {
        return fail(eCALL_ERROR_INVALID_STATE);
    }
    if (!m_pMedia->SilenceSpeaker(bSilence)) {
        return fail(eCALL_ERROR_OPERATION_FAILED);
    }
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallSpeakerSilenceStatusChanged(self, bSilence);
    });
    VT_LOG_DEBUG << Prefix("SilenceSpeaker") << "Session Capabilities Changed, bSilence: " << (bSilence ? 1 : 0);
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallCapabilitiesChanged(self); });
    return true;
}

void CHTTPCallSession::SetMediaResourceAvailability(bool bAvailable)
{
    VT_LOG_DEBUG << Prefix("SetMediaResourceAvailability") << "SetMediaResourceAvailability: bAvailable = "
                 << std::boolalpha << bAvailable << " , m_bMediaResourceAvailable = " << m_bMediaResourceAvailable
                 << " , m_bIsWaitingForMediaResourceAvailability = " << m_bIsWaitingForMediaResourceAvailability;
    // Stored in every case, even if nobody is waiting, so later code sees the latest availability.
    m_bMediaResourceAvailable = bAvailable;
    if (!bAvailable || !m_bIsWaitingForMediaResourceAvailability) {
        return;
    }
    // Cleared before the media is started, so a second "available" report cannot start it again.
    SetWaitingForMediaResourceAvailability(false);
    // Missing media is handled like a failed start: the call is reported as failed, and observers
    // do not hear that media started.
    if (!m_pMedia || !m_pMedia->Start()) {
        VT_LOG_ERROR << Prefix("SetMediaResourceAvailability") << "SetMediaResourceAvailability: failed to start media.";
        ReportCallFailure(CallFailure(eCALL_ERROR_MEDIA_NOT_STARTED));
        return;
    }
    m_bMediaStarted = 1;
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) { o.OnHTTPSessionMediaStarted(self); });
}

void CHTTPCallSession::ProcessNumberOfVideoParticipantsChange(std::uint32_t unCount)
{
    VT_LOG_DEBUG << Prefix("ProcessNumberOfVideoParticipantsChange") << "Number of video participants = " << unCount;
    // Kept even when no media exists yet.
    m_nNumberOfVideoParticipants = unCount;
    // The order of the conditions matters. The media receives the new count in a held call too;
    // the state test afterwards holds back just the refresh. A refresh follows only if the media
    // returned true for the new count.
    if (m_pMedia && m_pMedia->SetNumberOfVideoParticipants(unCount) && GetState() != ePROVIDER_CALL_STATE_HELD) {
        VT_LOG_DEBUG << Prefix("ProcessNumberOfVideoParticipantsChange") << "Kicking a re-INVITE in call state "
                     << GetState();
        m_fsm.Refresh();
    }
}

// Stores the new state, then decides whether the move also changes what the host may do with the
// call. The return value tells of that capability change, not of the state change: HOLDING to HELD
// returns true, while ESTABLISHED to HELD stores the state and returns false. With bReport false
// the listeners are not called, but the result is the same.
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
        // Compares enum positions, so it depends on the states that follow REMOTE_ALERTING being
        // numbered above it. A failure at or before that point gives no capability change.
        bChanged = eOld > ePROVIDER_CALL_STATE_REMOTE_ALERTING;
        break;
    case ePROVIDER_CALL_STATE_ESTABLISHED:
        // FAR_END_RENEGOTIATING is not in this list, so returning from the other side's
        // renegotiation is no capability change.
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
        // Another comparison by position: it expects FAR_END_RENEGOTIATING to have the highest
        // number of the states accepted here.
        if (eState > ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING) {
            VT_LOG_ERROR << Prefix("UpdateCallStateAndCapabilities") << "invalid state:" << eState;
        }
        break;
    }
    if (bChanged && bReport) {
        VT_LOG_DEBUG << Prefix("UpdateCallStateAndCapabilities") << "Reporting Capabilities Changed Event: OLD STATE: "
                     << CProviderCallState::GetStateName(eOld)
                     << ". NEW STATE = " << CProviderCallState::GetStateName(eState);
        NotifyCallListeners(
            [](IProviderCallListener& l, const auto& self) { l.OnProviderCallCapabilitiesChanged(self); });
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
    // Takes the place of a null error, so the machine can be given a reference in both cases.
    const CHTTPError none;
    m_fsm.ConnectionFailed(pError ? static_cast<const CHTTPError&>(*pError) : none);
}

// Settles the media check or tunnel, stops the timers tied to tunneling, and then tells the
// machine that the connection has failed.
void CHTTPCallSession::OnConnectionSuspended(CHTTPConnection*)
{
    constexpr const char* kOperation = "OnConnectionSuspended";
    VT_LOG_DEBUG << Prefix(kOperation);
    if (GetState() == ePROVIDER_CALL_STATE_ESTABLISHED && m_eStunCheckState == eSTUN_CHECK_AWAITED) {
        VT_LOG_WARNING << Prefix(kOperation) << "Tunneling is being disabled by connection loss.";
        // An established call would otherwise keep counting as busy in
        // IsAnotherOperationInProgress, because the awaited check is given up here.
        m_eStunCheckState = eSTUN_CHECK_DONE;
    } else if (m_eStunCheckState == eSTUN_CHECK_TUNNELLED) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Releasing tunneled media.";
        if (m_pMedia) {
            m_pMedia->End(false);
            m_pMedia->ResetMediaTunnel();
        }
    }
    // Both timers are stopped before the event is fired, so neither can go off for a connection
    // that is already gone.
    StopTimer(m_pTunnelDisconnectTimer, kOperation, "Stopping Tunnel Disconnect Timer");
    StopTimer(m_pEnforceMediaTunnelingTimer, kOperation, "Stopping Enforce Media Tunneling Timer");
    // The machine sees a suspension as an ordinary connection failure; the text "suspended" is
    // what marks it. OnConnectionResumed answers it with ConnectionEstablished.
    m_fsm.ConnectionFailed(CHTTPError(static_cast<CHTTPError::etHTTPErrorCategory>(0), "suspended"));
}

// Takes the owning pointer by reference because it also destroys the timer. A null pointer or a
// timer that is not running is left alone.
void CHTTPCallSession::StopTimer(std::unique_ptr<CTimer>& pTimer, const char* sOperation, const char* sText)
{
    if (pTimer && pTimer->IsRunning()) {
        VT_LOG_DEBUG << Prefix(sOperation) << sText;
        pTimer->Stop();
        pTimer.reset();
    }
}

void CHTTPCallSession::OnConnectionResumed(CHTTPConnection*)
{
    VT_LOG_DEBUG << Prefix("OnConnectionResumed");
    // The same event as for a first connection, so it is the machine's current state that tells a
    // resume from an initial connect.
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
        // Pointer and flag are cleared together. The destructor and OnEntryEnded look at the flag
        // alone before they use the pointer, so changing one without the other would break them.
        m_pConnection = nullptr;
        m_bObservingConnection = false;
        // Only this side lets a connection go: the end that follows is this side's.
        m_bConnectionLetGo = true;
    }
}

// ---- The call's events from the service ----

void CHTTPCallSession::OnCallStarted(const std::shared_ptr<CHTTPCall>& pCall)
{
    VT_LOG_DEBUG << Prefix("OnCallStarted");
    // A missing call or a call without an id leaves the id empty. It is set before the event so
    // that the machine's response can already use it.
    m_Details.m_sCallID = pCall ? pCall->GetCallId().ValueOr(std::string()) : std::string();
    m_fsm.CallStarted();
}

void CHTTPCallSession::OnCallRinging(const std::shared_ptr<CHTTPCallAction>& pData)
{
    VT_LOG_DEBUG << Prefix("OnCallRinging");
    // The event has no arguments, so the action is left in this member for the machine's handlers
    // to pick up. The later events that carry an action do the same.
    m_pIncomingCallAction = pData;
    m_fsm.CallRinging();
}

void CHTTPCallSession::OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& pData)
{
    VT_LOG_DEBUG << Prefix("OnCallEstablished");
    m_pIncomingCallAction = pData;
    if (m_pConnection != nullptr) {
        m_sLocalIPAddress = m_pConnection->GetLocalIPAddress();
    }
    // Runs before the event, so listeners hear of a changed remote party or conference before the
    // machine handles the establishment.
    UpdateCallDetails(pData);
    m_fsm.CallEstablished();
}

void CHTTPCallSession::OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>& pAction)
{
    VT_LOG_DEBUG << Prefix("OnCallDetailsChanged");
    // Changes details and may notify listeners, but fires no event and leaves
    // m_pIncomingCallAction alone, so a pending offer or answer is not overwritten.
    UpdateCallDetails(pAction);
}

void CHTTPCallSession::OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer)
{
    VT_LOG_DEBUG << Prefix("OnIncomingMediaOffer");
    m_pIncomingCallAction = pOffer;
    m_fsm.IncomingMediaOffer();
}

void CHTTPCallSession::OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer)
{
    VT_LOG_DEBUG << Prefix("OnIncomingMediaAnswer");
    m_pIncomingCallAction = pAnswer;
    // The answer can carry new participant or conference details as well as media, and these are
    // published before negotiation continues.
    UpdateCallDetails(pAnswer);
    m_fsm.IncomingMediaAnswer();
}

void CHTTPCallSession::OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_WARNING << Prefix("OnSendMediaOfferFailed");
    OnMediaOfferFailed(pError);
}

// Chooses the machine's event from the error's category, so that a passing refusal leads to a
// retry and not to a failed operation.
void CHTTPCallSession::OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError)
{
    const std::shared_ptr<CHTTPError> pKnown = pError ? pError : std::make_shared<CHTTPError>();
    const CHTTPError& error = *pKnown;
    VT_LOG_WARNING << Prefix("OnMediaOfferFailed") << error;
    const std::uint32_t unCategory = error.GetCategory();
    // A conflict abandons the local negotiation. While a tunnel is being started it matches none
    // of the special cases and ends in SendMediaOfferFailed.
    if (unCategory == CHTTPError::CONFLICT && m_eMidCallOperation != ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL) {
        m_fsm.AbortLocalNegotiation();
    } else if (unCategory == CHTTPError::CALL_MEDIA_PRESERVED) {
        VT_LOG_WARNING << Prefix("OnMediaOfferFailed") << "Call media is preserved by server. Report connection loss.";
        // The service kept the call's media, so this is handled as a lost connection and not as a
        // failed offer.
        m_fsm.ConnectionFailed(error);
    } else if (unCategory == CHTTPError::REQUEST_PENDING || unCategory == CHTTPError::SERVER_NOT_READY) {
        // Uses the delay named by the service in milliseconds, or 3000 if it names none.
        m_fsm.ReceivedRequestPendingResponse(error.GetRetryAfter().ValueOr(kDefaultRetryAfterMs));
    } else {
        m_fsm.SendMediaOfferFailed();
    }
}

void CHTTPCallSession::OnSendMediaAnswerSuccessful()
{
    VT_LOG_DEBUG << Prefix("OnSendMediaAnswerSuccessful");
    m_fsm.SendMediaAnswerSuccessful();
}

void CHTTPCallSession::OnIncomingVideoKeyFrameRequest()
{
    VT_LOG_DEBUG << Prefix("OnIncomingVideoKeyFrameRequest");
    // Handled directly without the machine; a request that arrives before media exists is ignored.
    if (m_pMedia) {
        m_pMedia->SendVideoKeyFrame();
    }
}

void CHTTPCallSession::OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& pAction)
{
    VT_LOG_DEBUG << Prefix("OnIncomingMediaOfferRequest");
    m_pIncomingCallAction = pAction;
    m_fsm.IncomingMediaOfferRequest();
}

// Merges an action into the stored details in two phases. First the values are copied and the
// change flags set, then the listeners are told, so a listener that reads the session sees the
// whole update. Values the action leaves out keep their old contents, and a null action changes
// nothing.
void CHTTPCallSession::UpdateCallDetails(const std::shared_ptr<CHTTPCallAction>& pAction)
{
    if (!pAction) {
        return;
    }
    m_bRemotePartyChanged = 0;
    m_bConferenceChanged = 0;
    m_bWebCollaborationUrlChanged = 0;
    // Both old values are taken before the merge, since the comparison further down needs them.
    const std::string sOldAddress = GetRemoteAddress();
    const std::string sOldDisplayName = GetRemoteDisplayName();
    const auto participants = pAction->GetParticipants();
    // The first participant alone is taken as the remote party; further ones are not looked at.
    if (!participants.empty() && participants.front()) {
        const auto& pFirst = participants.front();
        if (const auto address = pFirst->GetRemoteAddress()) {
            m_Details.m_sRemoteAddress = *address;
        }
        if (const auto name = pFirst->GetRemoteDisplayName()) {
            m_Details.m_sRemoteDisplayName = *name;
        }
    }
    // An emptied value is stored but does not count as a change by itself. With address "100"
    // before, "200" is reported, while "" is not unless the display name changed too.
    m_bRemotePartyChanged =
        (!m_Details.m_sRemoteAddress.empty() && m_Details.m_sRemoteAddress != sOldAddress) ||
        (!m_Details.m_sRemoteDisplayName.empty() && m_Details.m_sRemoteDisplayName != sOldDisplayName);
    const auto pConference = pAction->GetConferenceData();
    if (pConference && pConference->IsSet()) {
        const auto conference = pConference->GetConference();
        // The flag counts as changed only if the action names it and it differs from the stored
        // one, so repeated details do not repeat the report.
        if (conference && *conference != m_Details.m_bConference) {
            m_bConferenceChanged = 1;
            m_Details.m_bConference = *conference;
        }
        // Meeting values are read when the action says nothing about conference status or when the
        // call is now a conference. An explicit false skips them, so the stored ones remain.
        if (!conference || m_Details.m_bConference) {
            if (const auto value = pConference->GetMeetingId()) {
                m_Details.m_sConferenceId = *value;
            }
            if (const auto value = pConference->GetMeetingPasscode()) {
                m_Details.m_sConferencePasscode = *value;
            }
            if (const auto value = pConference->GetMeetingToken()) {
                m_Details.m_sMeetingToken = *value;
            }
            if (const auto value = pConference->GetTdlpUrl()) {
                m_Details.m_sTdlpURL = *value;
            }
            if (const auto value = pConference->GetWebCollaborationUrl()) {
                // Must be compared before the next line overwrites the old URL.
                m_bWebCollaborationUrlChanged = *value != m_sZWBUrl ? 1 : 0;
                m_sZWBUrl = *value;
            }
            // The first session id that is not empty is kept for the life of the session; later
            // ones are ignored.
            if (const auto value = pConference->GetGsid(); value && m_sGlobalSessionId.empty()) {
                m_sGlobalSessionId = *value;
            }
        }
    }
    if (m_bRemotePartyChanged != 0) {
        // The flag is cleared and the texts are copied before listeners run, so a listener that
        // triggers another update neither repeats this report nor alters the values being
        // delivered. The two blocks below follow the same pattern.
        m_bRemotePartyChanged = 0;
        const std::string sAddress = m_Details.m_sRemoteAddress;
        const std::string sName = m_Details.m_sRemoteDisplayName;
        NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
            l.OnProviderCallRemoteAddressChanged(self, sAddress, sName, false);
        });
    }
    if (m_bConferenceChanged != 0) {
        m_bConferenceChanged = 0;
        const bool bConference = m_Details.m_bConference;
        NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
            l.OnProviderCallConferenceStatusChanged(self, bConference, false);
        });
    }
    if (m_bWebCollaborationUrlChanged != 0) {
        m_bWebCollaborationUrlChanged = 0;
        // Built after all the values are merged, so a URL and a session id from the same action
        // are joined: URL "U" and id "7" give "U&gsid=7". An empty URL produces details without
        // one.
        const BaseCollabDetails details =
            m_sZWBUrl.empty() ? BaseCollabDetails(0)
                              : BaseCollabDetails(0, m_sZWBUrl + "&gsid=" + m_sGlobalSessionId, "", "", "", "", "");
        NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
            l.OnProviderCallCollaborationDetailsChanged(self, details, false);
        });
    }
}

void CHTTPCallSession::OnCallEnded()
{
    VT_LOG_DEBUG << Prefix("OnCallEnded");
    m_fsm.EndRemote();
}

void CHTTPCallSession::OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_DEBUG << Prefix("OnCallStartFailed");
    // By reference: a copy would keep only the base of a service's error document (its code
    // and its retry delay would be lost).
    const CHTTPError none;
    // Stored before the event, which does not carry the error itself.
    SetFailureReasonFromError(pError ? static_cast<const CHTTPError&>(*pError) : none);
    m_fsm.CallStartFailed();
}

// Fires no event, because it is the answer, delivered to OnIncomingMediaAnswer, that moves the
// negotiation on.
void CHTTPCallSession::OnSendMediaOfferSuccessful() { VT_LOG_DEBUG << Prefix("OnSendMediaOfferSuccessful"); }

void CHTTPCallSession::OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>&)
{
    VT_LOG_DEBUG << Prefix("OnSendMediaAnswerFailed");
}

// ---- The media engine's reports ----

void CHTTPCallSession::OnTunnelDisconnect(std::int32_t nChannelId, media::CChannel::etTunnelDisconnectReason eReason)
{
    VT_LOG_DEBUG << Prefix("OnTunnelDisconnect") << "(video stream), nChannelId = " << nChannelId
                 << ", eReason = " << eReason;
}

// ---- State-machine guards and actions ----

void CHTTPCallSession::UnexpectedStimulus(const char* sEvent)
{
    // Names the state last recorded by LogState.
    VT_LOG_WARNING << Prefix("UnexpectedStimulus") << "Unexpected event " << sEvent << " in state " << m_sState;
}

void CHTTPCallSession::LogState(const char* sState)
{
    VT_LOG_DEBUG << "CHTTPCallSessionState::" << sState << "::Entry()";
    // Keeps the name for later warnings. An entry action that left out this call would make
    // UnexpectedStimulus name the previous state.
    m_sState = sState;
}

// Translates a protocol error category into the failure code the host understands. A category
// without a case becomes eCALL_ERROR_NETWORK, so a new category needs its own case if the host is
// to tell it apart.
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

CallFailure CHTTPCallSession::FailureOf(const CHTTPError& error)
{
    CallFailure failure(FailureReasonOf(error.GetCategory()));
    // The service's own code where its error document has one, else the HTTP status (0 for a
    // transport's failure, whose text tells what happened).
    const std::uint32_t unCode = error.GetErrorCode() != 0 ? error.GetErrorCode() : error.GetProtocolErrorCode();
    // Clamped before the signed conversion: a code of 3000000000 becomes 2147483647 and not a
    // negative number.
    failure.m_nProtocolErrorCode =
        static_cast<std::int32_t>(std::min<std::uint32_t>(unCode, std::numeric_limits<std::int32_t>::max()));
    failure.m_sProtocolErrorText = error.GetErrorMessage();
    // The service names its delay in milliseconds; the host hears whole seconds, rounded up.
    if (const COptional<std::uint32_t> retryAfter = error.GetRetryAfter(); retryAfter && retryAfter.ValueOr(0) > 0) {
        // A delay of 2500 gives 2 + 1 = 3 seconds, and 2000 gives exactly 2. With a missing or
        // zero delay the field keeps its initial value.
        failure.m_unSecondsUntilRetry = retryAfter.ValueOr(0) / 1000 + (retryAfter.ValueOr(0) % 1000 != 0 ? 1 : 0);
    }
    return failure;
}

etCallErrorCode CHTTPCallSession::SetFailureReasonFromError(const CHTTPError& error)
{
    // Kept in m_Failure for a later report, since the events that follow a failure do not carry
    // it.
    m_Failure = FailureOf(error);
    return m_Failure.m_eError;
}

void CHTTPCallSession::ReportCallInitiating()
{
    // False suppresses the capability report, so listeners get the state change alone. The state
    // is stored first and then read back for the report.
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_INITIATING, false);
    ReportStateChanged(m_pCallState->GetState());
}

void CHTTPCallSession::ReportCallStarted()
{
    // Call listeners hear of the start before the session observers do.
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallStarted(self); });
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) { o.OnHTTPCallSessionStarted(self); });
}

void CHTTPCallSession::ReportRemoteAlerting()
{
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_REMOTE_ALERTING, false);
    ReportStateChanged(m_pCallState->GetState());
    // Copied before the loop, so each listener gets the same value even if one of them changes the
    // details.
    const bool bEarlyMedia = m_Details.m_bEarlyMedia;
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallRemoteAlerting(self, bEarlyMedia); });
}

// Ends the media whether or not the service can be reached. The result is what the connection
// returned for the end request; false also covers the case where no connected connection exists
// and no request was made.
bool CHTTPCallSession::EndLocalYBQCall()
{
    VT_LOG_DEBUG << Prefix("EndLocalYBQCall");
    ClearProxyCredentialRequest();
    EndMedia();
    // ReportCallEnded reads this later to choose between a local and a remote end reason.
    m_bEndedRemotely = false;
    if (m_pConnection != nullptr && m_pConnection->IsConnected()) {
        return m_pConnection->EndCall(GetCallId());
    }
    return false;
}

void CHTTPCallSession::EndRemoteYBQCall()
{
    VT_LOG_DEBUG << Prefix("EndRemoteYBQCall");
    EndMedia();
    // An end that follows the loss of the connection object counts as local, because
    // OnConnectionDestroyed has set m_bConnectionLetGo; otherwise it was the other side's.
    m_bEndedRemotely = !m_bConnectionLetGo;
}

// Tells listeners without storing anything. Callers that mean a real change update m_pCallState
// first, while HoldOrUnhold uses it for a passing state.
void CHTTPCallSession::ReportStateChanged(etProviderCallState eState)
{
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallStateChanged(self, eState); });
}

void CHTTPCallSession::ReportHoldFailed(CallFailure failure)
{
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) { l.OnProviderCallHoldFailed(self, failure); });
}

void CHTTPCallSession::ReportUnholdFailed(CallFailure failure)
{
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallUnholdFailed(self, failure); });
}

// Marks the call failed, tells the listeners, and schedules the end of a call that had been
// answered. For an unanswered call no end is scheduled here.
void CHTTPCallSession::ReportCallFailure(CallFailure failure)
{
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_FAILED, true);
    ReportStateChanged(m_pCallState->GetState());
    // The check is closed so that the failed call is no longer treated as waiting for its result.
    m_eStunCheckState = eSTUN_CHECK_DONE;
    ClearProxyCredentialRequest();
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) { l.OnProviderCallFailed(self, failure); });
    if (m_Details.m_bAnswered) {
        // Held weakly: the session may be let go of before the end runs.
        std::weak_ptr<CHTTPCallSession> weakSelf = weak_from_this();
        // Posted and not called directly, because this method may itself be running inside a
        // machine event or with listeners still being notified.
        m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
            if (const auto session = weakSelf.lock()) {
                session->m_fsm.EndLocal();
            }
        });
    }
}

void CHTTPCallSession::ReportInternalOperationStarted()
{
    NotifyCallListeners(
        [](IProviderCallListener& l, const auto& self) { l.OnProviderCallInternalOperationStarted(self); });
}

void CHTTPCallSession::ReportInternalOperationCompleted()
{
    NotifyCallListeners(
        [](IProviderCallListener& l, const auto& self) { l.OnProviderCallInternalOperationCompleted(self); });
}

// ---- Entry actions ----

// Each step in turn; the last two may fire events into the machine, which is in
// Established by now.
void CHTTPCallSession::OnEntryEstablished()
{
    LogState("Established");
    // The internal operation is announced just when a check result is still to come; with
    // tunneling disabled the check is done from the start and nothing is reported.
    if (m_eStunCheckState == eSTUN_CHECK_AWAITED) {
        ReportInternalOperationStarted();
    }
    if (m_pConnection != nullptr) {
        m_sLocalIPAddress = m_pConnection->GetLocalIPAddress();
    }
    ReportVideoUpdates();
    ReportAudioUpdates();
    ManageBFCPNegotiation();
    // A check failure that came too early for the machine is replayed here, ahead of the queued
    // operation.
    TriggerPendingStunCheckFailure();
    StartQueuedOperationAfterAnswer();
}

void CHTTPCallSession::StartQueuedOperationAfterAnswer()
{
    if (m_bRunQueuedOperationOnEntry != 0) {
        // Cleared first: the operation may bring the call back into this state.
        m_bRunQueuedOperationOnEntry = 0;
        StartQueuedOperationIfAny();
    }
}

void CHTTPCallSession::OnEntryFarEndRenegotiating()
{
    // Must come before the update below, otherwise the saved state would be the renegotiating one
    // and the state to return to would be lost.
    m_pCallState->SaveState();
    VT_LOG_DEBUG << Prefix("OnEntryFarEndRenegotiating") << " marked state:" << m_pCallState->GetSavedStateName();
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING, false);
}

// Detaches the session from the connection and the video engine, and then reports the end. The
// report stays last because its receivers may let go of the session.
void CHTTPCallSession::OnEntryEnded()
{
    if (m_bObservingConnection) {
        m_pConnection->RemoveObserver(this);
        // Tells the destructor that the observer is already removed.
        m_bObservingConnection = false;
    }
    // The media object cleans up its own channels when it exists; otherwise the session removes
    // those in its own list.
    if (m_pMedia) {
        m_pMedia->UnregisterKeyFrameRequestListener();
        m_pMedia->DeleteVideoChannels();
    } else {
        DeleteVideoChannels();
    }
    ReportCallEnded();
}

void CHTTPCallSession::DeleteVideoChannels()
{
    // Configuration, engine and video interface can each be missing. A null at one step passes on
    // to the next, and the method then returns without doing anything.
    media::IMediaEngine* pEngine =
        m_pConfiguration != nullptr ? m_pConfiguration->m_MediaConfiguration.GetMediaEngine() : nullptr;
    media::IVideoEngine* pVideo = pEngine != nullptr ? pEngine->GetVideoInterface() : nullptr;
    if (pVideo == nullptr) {
        return;
    }
    for (const media::CVideoChannel& channel : m_videoChannels) {
        // The listener is removed while the channel still exists, so no key frame request can
        // arrive for a deleted one.
        pVideo->UnregisterKeyFrameRequestListener(channel.m_nChannelId);
        pVideo->DeleteVideoChannel(channel.m_nChannelId);
    }
    VT_LOG_DEBUG << Prefix("DeleteVideoChannels") << m_videoChannels.size() << " channels deleted.";
}

void CHTTPCallSession::SetWaitingForMediaResourceAvailability(bool bWait)
{
    VT_LOG_DEBUG << Prefix("SetWaitingForMediaResourceAvailablility") << "bWait: " << std::boolalpha << bWait;
    m_bIsWaitingForMediaResourceAvailability = bWait;
    // Observers are told when waiting begins, not when it stops. The outcome reaches them or the
    // listeners from SetMediaResourceAvailability as started media or as a failure.
    if (bWait) {
        NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) {
            o.OnHTTPSessionWaitingForMediaResourceAvailablility(self);
        });
    }
}

void CHTTPCallSession::ReportCallEnded()
{
    // Observers may let go of the session while they hear of its end.
    const std::shared_ptr<CHTTPCallSession> self = weak_from_this().lock();
    UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ENDED, false);
    ReportStateChanged(m_pCallState->GetState());
    // Moved into a local so that the member no longer holds the task. It then lives until this
    // method returns and the listeners that kept a copy have released it.
    const std::shared_ptr<CBackgroundTaskAutoLock> backgroundTask = std::move(m_pCallEndedBackgroundTask);
    m_pCallEndedBackgroundTask.reset();
    const etEndCallReason eReason = m_bEndedRemotely ? eEND_CALL_REASON_REMOTE : eEND_CALL_REASON_LOCAL;
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& call) { l.OnProviderCallEnded(call, eReason, backgroundTask); });
    // Observers come after the call listeners, since an observer may drop its reference to the
    // session here; the local self keeps the object alive until the method returns.
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& session) { o.OnHTTPCallSessionEnded(session); });
}

// ---- Mid-call operations ----

bool CHTTPCallSession::IsTransactionInProgress()
{
    // Without a connection there can be no transaction, so the answer is false.
    return m_pConnection != nullptr && m_pConnection->IsTransactionInProgress(GetCallId());
}

// ---- The media connectivity check ----

bool CHTTPCallSession::IsStunCheckEnabled() const
{
    // Also called while the constructor is still initialising members, so it must not depend on
    // anything beyond m_pConfiguration. A missing configuration means disabled.
    return m_pConfiguration != nullptr && m_pConfiguration->m_ucMediaTunnelingEnabled != 0;
}

void CHTTPCallSession::SetStunCheckFailedPriorToEstablished()
{
    VT_LOG_WARNING << Prefix("SetStunCheckFailedPriorToEstablished");
    // Just remembered here; TriggerPendingStunCheckFailure acts on it when the call enters
    // Established.
    m_bStunCheckFailedPriorToEstablished = 1;
}

void CHTTPCallSession::TriggerPendingStunCheckFailure()
{
    if (m_bStunCheckFailedPriorToEstablished != 0) {
        VT_LOG_WARNING << Prefix("TriggerPendingStunCheckFailure") << "Begin tunnel.";
        // Cleared before the event is fired. The event may lead back into Established, whose entry
        // action calls this method again, and a flag still set would fire the failure twice.
        m_bStunCheckFailedPriorToEstablished = 0;
        m_fsm.StunCheckFailed();
    }
}

// ---- Video failure reports ----

void CHTTPCallSession::ReportSetVideoModeFailed(CallFailure failure, etVideoMode eMode)
{
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallSetVideoModeFailed(self, eMode, failure); });
}

// Undoes a refused change if asked and then tells the listeners. Pass bRestore as true only if
// m_previousVideoChannels holds the list from before that change, because it replaces the current
// list entirely.
void CHTTPCallSession::ReportSetReceiveVideoResolutionPreferencesFailed(etCallErrorCode eCode,
                                                                        const VideoResolutionPreferences& preferences,
                                                                        bool bRestore)
{
    VT_LOG_DEBUG << Prefix("ReportSetReceiveVideoResolutionPreferencesFailed") << "error = " << eCode;
    if (bRestore) {
        // Restored before the notification, so a listener that queries the session sees the
        // channels that are really in force.
        m_videoChannels = m_previousVideoChannels;
    }
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallSetReceiveVideoResolutionPreferencesFailed(self, preferences, CallFailure(eCode));
    });
}

void CHTTPCallSession::ReportSetVideoResolutionPreferenceFailed(etCallErrorCode eCode,
                                                                const media::CVideoResolutionPreference& preference,
                                                                bool bRestore)
{
    VT_LOG_DEBUG << Prefix("ReportSetVideoResolutionPreferenceFailed") << "error = " << eCode;
    // The same rollback as for the receive preferences, and both use the single saved list, so it
    // can undo one change at a time.
    if (bRestore) {
        m_videoChannels = m_previousVideoChannels;
    }
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallSetVideoResolutionPreferenceFailed(self, preference, CallFailure(eCode));
    });
}

}  // namespace vantorkit
