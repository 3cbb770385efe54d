// The provider call's events: each brings the cached view of the call up to date
// under the call's lock, then tells the host listeners (queued) and the direct
// listeners (at once) the matching call event. Core thread only.
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Log.h"
#include "provider/interface/common/URI.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {
namespace {

// Turns provider callbacks into changes of m_Details and Notify() calls, whose lambdas copy the
// event's arguments so that queued delivery can outlast the callback. Handlers often hold m_Lock
// while calling helpers that take it again, so the lock must be re-entrant on one thread. Three
// more values link the events: m_ePendingOperation, cleared when its operation succeeds or fails;
// m_eStateBeforeRenegotiation, which lets a failed hold or unhold step back; and the background
// task id, kept while either side holds the call. Where a field is written before Notify(), direct
// listeners already see the new value.
constexpr std::int32_t kJoinPowerRequirementKind = 1;

// Names of the states in the state-change log line.
const char* StateName(std::uint32_t eState)
{
    // The state's number is the index, so the order here must follow the state enums: 4 gives
    // "ESTABLISHED" and 6 gives "HELD". The table has 15 names, so 15 or more yields "UNKNOWN"
    // instead of reading past the end. Both the cached and the provider's states are looked up
    // here.
    static const char* const kNames[] = {"IDLE",    "INITIATING",   "REMOTE ALERTING",   "ALERTING", "ESTABLISHED",
                                         "HOLDING", "HELD",         "UNHOLDING",         "UNKNOWN",  "TRANSFERRING",
                                         "BEING TRANSFERRED", "IGNORED", "FAILED", "ENDING", "ENDED"};
    return eState < std::size(kNames) ? kNames[eState] : "UNKNOWN";
}

// States in which a call keeps its media when the service goes away.
bool IsMediaPreserved(etCallState eState)
{
    // Any state not listed, such as INITIATING or ALERTING, falls to the default, and
    // OnProviderCallServiceUnavailable then ends the call. A new state that carries media has to
    // be added here to survive a loss of service.
    switch (eState) {
    case eCALL_STATE_ESTABLISHED:
    case eCALL_STATE_HOLDING:
    case eCALL_STATE_HELD:
    case eCALL_STATE_UNHOLDING:
    case eCALL_STATE_FAR_END_RENEGOTIATING:
        return true;
    default:
        return false;
    }
}

// The name is joined to its neighbours by literal concatenation, so the argument must be a string
// literal, not a variable.
#define VT_LOG_EVENT(name) VT_LOG_DEBUG << "CCallImpl_Tavel::" name "()"

}  // namespace

// ---- Helpers ----

std::shared_ptr<CProviderCall> CCallImpl::Reporter(const ProviderCallPtr& call) const
{
    return call ? call : m_pProviderCall;
}

// Moves the cached state and remembers the one it replaces, which RestorePreviousState later uses.
// Only one step is kept: after ESTABLISHED, HOLDING, HELD the remembered state is HOLDING, and
// ESTABLISHED is gone.
void CCallImpl::ChangeState(etCallState eState)
{
    CAutoSyncLock lock(m_Lock);
    // Must come before the next assignment, or the old state would be lost and a failed hold would
    // restore the state it was meant to leave.
    m_eStateBeforeRenegotiation = m_Details.m_eState;
    m_Details.m_eState = eState;
}

// Clears the pending operation only if it is the one named. A late hold result that arrives while
// a transfer is pending therefore leaves the transfer pending.
void CCallImpl::EndOperation(etCallOperation eOperation)
{
    CAutoSyncLock lock(m_Lock);
    if (m_ePendingOperation == eOperation) {
        m_ePendingOperation = eCALL_OPERATION_NONE;
    }
}

// Records that the call was answered. The established time is written once, so a call that is
// first established and later joined keeps the time of the first event, and its duration does not
// restart.
void CCallImpl::MarkAnswered()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_Details.m_establishedTime.IsValid()) {
        m_Details.m_establishedTime = CDateTime::Now();
    }
    m_Details.m_bAnswered = true;
}

// Subscribes the call to cellular status changes, which end up in OnCellularCallStatusChange. The
// weak pointer keeps the provider from extending the call's life, while shared_from_this()
// requires that a shared_ptr already owns this object. Without a provider nothing happens.
void CCallImpl::RegisterForCellularCalls()
{
    if (m_pCellularCallStatusProvider) {
        m_pCellularCallStatusProvider->AddListener(
            std::weak_ptr<ICellularCallStatusProviderListener>(shared_from_this()));
    }
}

// Counterpart of RegisterForCellularCalls, run when the call ends or fails. It also uses
// shared_from_this(), so it cannot be moved into the destructor, where no shared owner is left.
void CCallImpl::UnregisterFromCellularCalls()
{
    if (m_pCellularCallStatusProvider) {
        m_pCellularCallStatusProvider->RemoveListener(
            std::weak_ptr<ICellularCallStatusProviderListener>(shared_from_this()));
    }
}

// Starts one background task for the whole time the call is on hold, by either side. The id check
// makes a second hold a no-op: a local hold followed by a remote one still owns a single task.
// Remote calls, and calls without power management, start none.
void CCallImpl::BeginHeldTask(const char* sName)
{
    CAutoSyncLock lock(m_Lock);
    if (!m_Details.m_bRemote && m_unBackgroundTaskLockID == kInvalidBackgroundTaskId && m_pPowerManagement) {
        m_unBackgroundTaskLockID = m_pPowerManagement->StartBackgroundTask(sName);
    }
}

// Ends the held task if there is one. Callers check first that neither side still holds the call,
// because the single task serves both holds.
void CCallImpl::EndHeldTask()
{
    CAutoSyncLock lock(m_Lock);
    if (m_unBackgroundTaskLockID != kInvalidBackgroundTaskId && m_pPowerManagement) {
        m_pPowerManagement->EndBackgroundTask(m_unBackgroundTaskLockID);
    }
    // The id is reset so that the next hold can start a new task; BeginHeldTask does nothing while
    // an id is set.
    m_unBackgroundTaskLockID = kInvalidBackgroundTaskId;
}

// Sends no details of what changed. Listeners are handed the call and have to query it for its
// present capabilities.
void CCallImpl::NotifyCapabilitiesChanged()
{
    Notify("OnCallCapabilitiesChanged",
           [](ICallListener& listener, const std::shared_ptr<ICall>& call) { listener.OnCallCapabilitiesChanged(call); });
}

// Announces the event itself first and the capability change second, so a listener knows the cause
// before it is told to look at the capabilities again.
void CCallImpl::NotifyThenCapabilities(const char* sName, const ListenerEvent& event)
{
    Notify(sName, event);
    NotifyCapabilitiesChanged();
}

// Steps back after a failed hold or unhold by replaying the remembered state as if the provider
// had reported it. Example: ESTABLISHED then HOLDING remembers ESTABLISHED; a hold failure brings
// the call back to ESTABLISHED, and HOLDING becomes the remembered state. A second restore in a
// row would therefore return to HOLDING.
void CCallImpl::RestorePreviousState(const ProviderCallPtr& call)
{
    const std::shared_ptr<CProviderCall> reporter = Reporter(call);
    // In presentation-only mode the cached state is left as it is, and the failure event that
    // follows is still sent.
    if (reporter && reporter->GetDetails().m_bPresentationOnlyMode) {
        return;
    }
    // The cast keeps the number, so the call states and the provider's states must share the same
    // values; OnProviderCallEstablished and OnProviderCallStateChanged rely on this in the other
    // direction.
    OnProviderCallStateChanged(call, static_cast<etProviderCallState>(m_eStateBeforeRenegotiation));
}

// ---- Set-up, answer and remote party ----

void CCallImpl::OnProviderCallStarted(const ProviderCallPtr& call)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallStarted");
    ChangeState(eCALL_STATE_INITIATING);
    // The present time is only the fallback. A valid start time from the provider replaces it
    // below, which matters for a call that began before this object heard of it.
    CDateTime start = CDateTime::Now();
    if (const std::shared_ptr<CProviderCall> reporter = Reporter(call)) {
        m_Details.m_nLineAppearanceId = reporter->GetLineAppearanceId();
        m_Details.m_sLineAppearanceOwnerAddress = reporter->GetLineAppearanceOwnerAddress();
        if (reporter->GetStartTime().IsValid()) {
            start = reporter->GetStartTime();
        }
    }
    m_Details.m_startTime = start;
    Notify("OnCallStarted",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallStarted(self); });
}

void CCallImpl::OnProviderCallRemoteAlerting(const ProviderCallPtr&, bool bEarlyMedia)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallRemoteAlerting");
    ChangeState(eCALL_STATE_REMOTE_ALERTING);
    // Stored before the notification and also passed along with it, so a direct listener gets the
    // same answer from the argument and from the call.
    m_Details.m_bEarlyMedia = bEarlyMedia;
    Notify("OnCallRemoteAlerting", [bEarlyMedia](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallRemoteAlerting(self, bEarlyMedia);
    });
}

void CCallImpl::OnProviderCallRedirected(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallRedirected");
    Notify("OnCallRedirected",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallRedirected(self); });
}

void CCallImpl::OnProviderCallQueued(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallQueued");
    Notify("OnCallQueued",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallQueued(self); });
}

void CCallImpl::OnProviderCallIgnored(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallIgnored");
    m_Details.m_bIgnored = true;
    Notify("OnCallIgnored",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallIgnored(self); });
    // Set after the notification, so a direct listener sees m_bIgnored but not yet this flag.
    // Establishing the call clears m_bIgnored, while this one is left set by that event.
    if (m_Details.m_bRemote) {
        m_Details.m_bIgnoredWhileRemote = true;
    }
}

void CCallImpl::OnProviderCallEstablished(const ProviderCallPtr& call)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallEstablished");
    const std::shared_ptr<CProviderCall> reporter = Reporter(call);
    if (reporter) {
        // Takes the provider's own state instead of assuming ESTABLISHED. It bypasses ChangeState,
        // so the remembered previous state is not touched. Without a reporter the cached state
        // stays as it was.
        m_Details.m_eState = static_cast<etCallState>(reporter->GetState());
    }
    m_Details.m_bIgnored = false;
    RegisterForCellularCalls();
    // A call that is remote is not answered here merely because it was established elsewhere;
    // OnProviderCallJoined marks it as answered once this side joins.
    if (reporter && !reporter->IsRemote()) {
        MarkAnswered();
    }
    Notify("OnCallEstablished",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallEstablished(self); });
}

// Acceptance only closes a pending join. No listener is told and m_Details does not change, and
// any other pending operation stays in place.
void CCallImpl::OnProviderCallAccepted(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallAccepted() : Call Operation" << m_ePendingOperation;
    EndOperation(eCALL_OPERATION_JOIN);
}

void CCallImpl::OnProviderCallRemoteAddressChanged(const ProviderCallPtr&, const std::string& sRemoteAddress,
                                                   const std::string& sRemoteDisplayName, bool)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallRemoteAddressChanged(): " << sRemoteAddress << " - "
                 << sRemoteDisplayName;
    m_Details.m_sRemoteAddress = sRemoteAddress;
    m_Details.m_sRemoteDisplayName = sRemoteDisplayName;
    // An empty address clears m_sRemoteAddress above but keeps the last derived user and host,
    // both here and in the provider call, so only a real address can replace them.
    if (!sRemoteAddress.empty()) {
        m_Details.m_sRemoteUserAndHost = CURI(sRemoteAddress).StripSchemeAndParameters();
        if (m_pProviderCall) {
            m_pProviderCall->SetDerivedRemoteAddress(m_Details.m_sRemoteUserAndHost);
        }
    }
    // The strings are copied into the lambda because queued listeners run after this method has
    // returned, when the provider's references may be gone and m_Details may have moved on.
    Notify("OnCallRemoteAddressChanged",
           [sAddress = m_Details.m_sRemoteAddress, sDisplayName = m_Details.m_sRemoteDisplayName](
               ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallRemoteAddressChanged(self, sAddress, sDisplayName);
           });
}

// ---- Hold ----

void CCallImpl::OnProviderCallHeld(const ProviderCallPtr& call)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallHeld");
    EndOperation(eCALL_OPERATION_HOLD);
    RegisterForCellularCalls();
    const std::shared_ptr<CProviderCall> reporter = Reporter(call);
    // Read before this event records its own previous state.
    if (!(reporter && reporter->IsRemote()) && m_eStateBeforeRenegotiation != eCALL_STATE_HELD) {
        m_Details.m_heldTime = CDateTime::Now();
    }
    ChangeState(eCALL_STATE_HELD);
    BeginHeldTask("CCallImpl::OnProviderCallHeld()");
    Notify("OnCallHeld", [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallHeld(self); });
}

void CCallImpl::OnProviderCallUnheld(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallUnheld");
    EndOperation(eCALL_OPERATION_UNHOLD);
    ChangeState(eCALL_STATE_ESTABLISHED);
    // The background task outlives the local unhold while the far end still holds the call;
    // OnProviderCallUnheldRemotely then ends it.
    if (!m_Details.m_bRemote && !m_Details.m_bHeldRemotely) {
        EndHeldTask();
    }
    Notify("OnCallUnheld",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallUnheld(self); });
}

void CCallImpl::OnProviderCallHeldRemotely(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallHeldRemotely");
    m_Details.m_bHeldRemotely = true;
    // Starts nothing if a local hold already owns the task. The cached state is not changed by a
    // remote hold; only m_bHeldRemotely records it.
    BeginHeldTask("CCallImpl::OnProviderCallHeldRemotely()");
    NotifyThenCapabilities("OnCallHeldRemotely", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallHeldRemotely(self);
    });
}

void CCallImpl::OnProviderCallUnheldRemotely(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallUnheldRemotely");
    m_Details.m_bHeldRemotely = false;
    // Mirror of the test in OnProviderCallUnheld: the task ends only if the call is not held
    // locally either. The provider call is asked directly instead of the cached state. With no
    // provider call the task is ended.
    if (!m_Details.m_bRemote && !(m_pProviderCall && m_pProviderCall->GetState() == ePROVIDER_CALL_STATE_HELD)) {
        EndHeldTask();
    }
    NotifyThenCapabilities("OnCallUnheldRemotely", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallUnheldRemotely(self);
    });
}

void CCallImpl::OnProviderCallHoldFailed(const ProviderCallPtr& call, CallFailure failure)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallHoldFailed");
    EndOperation(eCALL_OPERATION_HOLD);
    // Runs before the notification, so a direct listener that reacts to the failure already finds
    // the call back in its earlier state and with no hold pending.
    RestorePreviousState(call);
    Notify("OnCallHoldFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallHoldFailed(self, failure);
    });
}

void CCallImpl::OnProviderCallUnholdFailed(const ProviderCallPtr& call, CallFailure failure)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallUnholdFailed");
    EndOperation(eCALL_OPERATION_UNHOLD);
    // After a failed unhold the step usually goes from UNHOLDING back to HELD. The background task
    // is not touched, as the call is still on hold.
    RestorePreviousState(call);
    Notify("OnCallUnholdFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallUnholdFailed(self, failure);
    });
}

// ---- Join ----

void CCallImpl::OnProviderCallJoined(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallJoined");
    // From here on the call counts as local, so later holds may start the background task that
    // BeginHeldTask refuses to remote calls.
    m_Details.m_bRemote = false;
    // One network power requirement is taken per call: a repeated join finds the id set and adds
    // none. OnProviderCallEnded hands the id back.
    if (m_unPowerRequirementID == kInvalidPowerRequirementId && m_pPowerManagement) {
        m_unPowerRequirementID =
            m_pPowerManagement->AddNetworkPowerRequirement(kJoinPowerRequirementKind, "CCallImpl::OnProviderCallJoined");
    }
    // Needed because OnProviderCallEstablished skips this step for remote calls. An established
    // time that is already valid is kept.
    MarkAnswered();
    EndOperation(eCALL_OPERATION_JOIN);
    Notify("OnCallJoined",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallJoined(self); });
}

void CCallImpl::OnProviderCallJoinProgressUpdate(const ProviderCallPtr&, std::int32_t nProgress)
{
    VT_LOG_EVENT("OnProviderCallJoinProgressUpdate");
    Notify("OnCallJoinProgressUpdate", [nProgress](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        // The number is cast without translation, so the provider's progress values must match
        // those of etJoinStatus.
        listener.OnCallJoinProgressUpdate(self, static_cast<etJoinStatus>(nProgress));
    });
}

void CCallImpl::OnProviderCallJoinFailed(const ProviderCallPtr&, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallJoinFailed");
    // EndOperation takes and releases the lock by itself, so listeners are told with no lock held
    // by this method, and can start another join because nothing is pending any more.
    EndOperation(eCALL_OPERATION_JOIN);
    Notify("OnCallJoinFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallJoinFailed(self, failure);
    });
}

// ---- Audio ----

void CCallImpl::OnProviderCallAudioMuteStatusChanged(const ProviderCallPtr&, bool bMuted)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallAudioMuteStatusChanged");
    m_Details.m_bAudioMuted = bMuted;
    Notify("OnCallAudioMuteStatusChanged", [bMuted](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallAudioMuteStatusChanged(self, bMuted);
    });
}

// A failed request leaves m_bAudioMuted at the last confirmed status; listeners get the value that
// was asked for together with the reason. The speaker silence failure works the same way.
void CCallImpl::OnProviderCallAudioMuteFailed(const ProviderCallPtr&, bool bRequested, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallAudioMuteFailed");
    Notify("OnCallAudioMuteFailed",
           [bRequested, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallAudioMuteFailed(self, bRequested, failure);
           });
}

void CCallImpl::OnProviderCallSpeakerSilenceStatusChanged(const ProviderCallPtr&, bool bSilenced)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallSpeakerSilenceStatusChanged");
    m_Details.m_bSpeakerSilenced = bSilenced;
    Notify("OnCallSpeakerSilenceStatusChanged", [bSilenced](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallSpeakerSilenceStatusChanged(self, bSilenced);
    });
}

void CCallImpl::OnProviderCallSpeakerSilenceFailed(const ProviderCallPtr&, bool bRequested, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallSpeakerSilenceFailed");
    Notify("OnCallSpeakerSilenceFailed",
           [bRequested, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallSpeakerSilenceFailed(self, bRequested, failure);
           });
}

void CCallImpl::OnProviderCallAudioDetailsAvailable(const ProviderCallPtr&, const media::CAudioDetails& details,
                                                    void* pContext)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallAudioDetailsAvailable");
    m_Details.m_audioDetails = details;
    // The context pointer is passed through as it came and is not owned here. Queued listeners
    // receive it after this method returns, so whatever it points to has to live until then.
    Notify("OnCallAudioDetailsAvailable", [details, pContext](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallAudioDetailsAvailable(self, details, pContext);
    });
}

// The direction is only forwarded and not stored in m_Details, so the listener's argument is the
// one place where this event shows it.
void CCallImpl::OnProviderCallAudioDirectionChanged(const ProviderCallPtr&, media::etMediaDirection eDirection)
{
    VT_LOG_EVENT("OnProviderCallAudioDirectionChanged");
    Notify("OnCallAudioDirectionChanged", [eDirection](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallAudioDirectionChanged(self, eDirection);
    });
}

// ---- Video ----

void CCallImpl::OnProviderCallReceiveVideoResolutionPreferencesSet(const ProviderCallPtr&,
                                                                   const VideoResolutionPreferences& preferences)
{
    VT_LOG_EVENT("OnProviderCallReceiveVideoResolutionPreferencesSet");
    Notify("OnCallReceiveVideoResolutionPreferencesSet",
           [preferences](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallReceiveVideoResolutionPreferencesSet(self, preferences);
           });
}

void CCallImpl::OnProviderCallSetReceiveVideoResolutionPreferencesFailed(const ProviderCallPtr&,
                                                                         const VideoResolutionPreferences& preferences,
                                                                         CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallSetReceiveVideoResolutionPreferencesFailed");
    Notify("OnCallSetReceiveVideoResolutionPreferencesFailed",
           [preferences, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallSetReceiveVideoResolutionPreferencesFailed(self, preferences, failure);
           });
}

void CCallImpl::OnProviderCallVideoResolutionPreferenceSet(const ProviderCallPtr&,
                                                           const media::CVideoResolutionPreference& preference)
{
    VT_LOG_EVENT("OnProviderCallVideoResolutionPreferenceSet");
    Notify("OnCallVideoResolutionPreferenceSet",
           [preference](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallVideoResolutionPreferenceSet(self, preference);
           });
}

void CCallImpl::OnProviderCallSetVideoResolutionPreferenceFailed(const ProviderCallPtr&,
                                                                 const media::CVideoResolutionPreference& preference,
                                                                 CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallSetVideoResolutionPreferenceFailed");
    Notify("OnCallSetVideoResolutionPreferenceFailed",
           [preference, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallSetVideoResolutionPreferenceFailed(self, preference, failure);
           });
}

// Closes a pending video mode change, whether it worked or failed, and reports new capabilities
// only if one was really pending. A mode set that this side did not ask for therefore brings no
// extra capability event.
void CCallImpl::EndVideoModeOperation()
{
    bool bEnded = false;
    {
        CAutoSyncLock lock(m_Lock);
        // Read before EndOperation, which clears the value. The inner scope releases this lock
        // before the notification.
        bEnded = m_ePendingOperation == eCALL_OPERATION_VIDEO_MODE;
        EndOperation(eCALL_OPERATION_VIDEO_MODE);
    }
    if (bEnded) {
        NotifyCapabilitiesChanged();
    }
}

void CCallImpl::OnProviderCallVideoModeSet(const ProviderCallPtr&, etVideoMode eMode)
{
    VT_LOG_EVENT("OnProviderCallVideoModeSet");
    {
        CAutoSyncLock lock(m_Lock);
        m_Details.m_eVideoMode = eMode;
    }
    Notify("OnCallVideoModeSet", [eMode](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallVideoModeSet(self, eMode);
    });
    // Comes after the mode event, so a direct listener hearing the new mode still finds the
    // operation pending; the capability event that follows tells it that the operation is over.
    EndVideoModeOperation();
}

void CCallImpl::OnProviderCallSetVideoModeFailed(const ProviderCallPtr&, etVideoMode eMode, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallSetVideoModeFailed");
    Notify("OnCallSetVideoModeFailed", [eMode, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallSetVideoModeFailed(self, eMode, failure);
    });
    EndVideoModeOperation();
}

void CCallImpl::OnProviderCallVideoChannelsUpdated(const ProviderCallPtr& call,
                                                   const std::vector<media::CVideoChannel>& channels)
{
    VT_LOG_EVENT("OnProviderCallVideoChannelsUpdated");
    {
        // Session details and channels are refreshed under one lock so that they belong together.
        // The scope ends before the notification, and the lock is taken again afterwards for the
        // flag. Without a reporter the old values stay.
        CAutoSyncLock lock(m_Lock);
        if (const std::shared_ptr<CProviderCall> reporter = Reporter(call)) {
            reporter->GetSessionDetails(m_Details);
            m_VideoChannels = reporter->GetVideoChannels();
        }
    }
    Notify("OnCallVideoChannelsUpdated", [channels](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallVideoChannelsUpdated(self, channels);
    });
    CAutoSyncLock lock(m_Lock);
    if (m_pProviderCall && !m_VideoChannels.empty()) {
        // Records that the call has had video at some time. An update with an empty channel list
        // does not clear it.
        m_bHadVideoChannels = true;
    }
}

// Applies the user's video preference to an incoming request. "No media" refuses always, "WiFi
// only" refuses while WiFi is not in use, and every other value allows it. The WiFi check is made
// only for the second preference.
bool CCallImpl::IsIncomingVideoForbidden()
{
    const std::int32_t nPreference = VideoPreference();
    if (nPreference == kVideoPreferenceNoMedia) {
        VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallIncomingVideoAddRequestReceived(): Video user preference set "
                        "to \"no media\", denying incoming video request";
        return true;
    }
    if (nPreference == kVideoPreferenceWiFiOnly && !IsVideoOnWiFi()) {
        VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallIncomingVideoAddRequestReceived(): Video user preference set "
                        "to \"WiFi only\" and WiFi is not available, denying incoming video request";
        return true;
    }
    return false;
}

void CCallImpl::OnProviderCallIncomingVideoAddRequestReceived(const ProviderCallPtr&)
{
    VT_LOG_EVENT("OnProviderCallIncomingVideoAddRequestReceived");
    // A forbidden request is denied at once and listeners are not told that it arrived, so the
    // host never prompts the user for video that the preference rules out.
    if (IsIncomingVideoForbidden()) {
        DenyVideoWithCompletionHandler();
        return;
    }
    Notify("OnCallIncomingVideoAddRequestReceived", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallIncomingVideoAddRequestReceived(self);
    });
}

void CCallImpl::OnProviderCallIncomingVideoAddRequestAccepted(const ProviderCallPtr&,
                                                              const media::CVideoChannel& channel)
{
    VT_LOG_EVENT("OnProviderCallIncomingVideoAddRequestAccepted");
    Notify("OnCallIncomingVideoAddRequestAccepted",
           [channel](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               listener.OnCallIncomingVideoAddRequestAccepted(self, channel);
           });
}

void CCallImpl::OnProviderCallIncomingVideoAddRequestDenied(const ProviderCallPtr&)
{
    VT_LOG_EVENT("OnProviderCallIncomingVideoAddRequestDenied");
    Notify("OnCallIncomingVideoAddRequestDenied", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallIncomingVideoAddRequestDenied(self);
    });
}

void CCallImpl::OnProviderCallIncomingVideoAddRequestTimedout(const ProviderCallPtr&)
{
    VT_LOG_EVENT("OnProviderCallIncomingVideoAddRequestTimedout");
    Notify("OnCallIncomingVideoAddRequestTimedout", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallIncomingVideoAddRequestTimedout(self);
    });
}

void CCallImpl::OnProviderCallAcceptVideoFailed(const ProviderCallPtr&, etVideoMode eMode, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallAcceptVideoFailed");
    Notify("OnCallAcceptVideoFailed", [eMode, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallAcceptVideoFailed(self, eMode, failure);
    });
}

void CCallImpl::OnProviderCallDenyVideoFailed(const ProviderCallPtr&, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallDenyVideoFailed");
    Notify("OnCallDenyVideoFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallDenyVideoFailed(self, failure);
    });
}

void CCallImpl::OnProviderCallVideoDetailsAvailable(const ProviderCallPtr&,
                                                    const std::vector<media::CVideoDetails>& details, void* pContext)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallVideoDetailsAvailable");
    // The caller may pass the cached vector itself; comparing addresses avoids copying it onto
    // itself. The lambda still takes its own copy for the queued listeners.
    if (&details != &m_Details.m_videoDetails) {
        m_Details.m_videoDetails = details;
    }
    Notify("OnCallVideoDetailsAvailable", [details, pContext](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallVideoDetailsAvailable(self, details, pContext);
    });
}

void CCallImpl::OnProviderCallRemoteControlAnswer(const ProviderCallPtr&)
{
    VT_LOG_EVENT("OnProviderCallRemoteControlAnswer");
    Notify("OnCallRemoteControlAnswer", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallRemoteControlAnswer(self);
    });
}

// ---- End, failure and denial ----

void CCallImpl::OnProviderCallEnded(const ProviderCallPtr& call, etEndCallReason eReason,
                                    const std::shared_ptr<CBackgroundTaskAutoLock>& backgroundTask)
{
    // The registrations go first: no further provider or cellular event reaches an ended call.
    const std::shared_ptr<CProviderCall> own = GetProviderCall();
    // The listener is removed only when the event names this call's own provider call and the call
    // is not remote. An event without a provider call, or from another one, leaves the
    // registration in place.
    if (call && call == own && !IsRemote()) {
        own->RemoveListener(std::weak_ptr<IProviderCallListener>(shared_from_this()));
    }
    UnregisterFromCellularCalls();

    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallEnded(): endReason = " << static_cast<std::int32_t>(eReason);
    // Gives back both holds a call can have: the network power requirement from joining and the
    // background task from being on hold.
    if (m_pPowerManagement) {
        m_pPowerManagement->Release(m_unPowerRequirementID, m_unBackgroundTaskLockID);
    }
    if (m_Details.m_sRemoteNumber.empty() && !m_Details.m_sSecondaryRemoteNumber.empty()) {
        m_Details.m_sRemoteAddress = m_Details.m_sSecondaryRemoteNumber;
    }
    m_Details.m_endTime = CDateTime::Now();
    // Written directly, so the remembered previous state is not updated. It also precedes the
    // notification, so direct listeners already see an ended call with its end time.
    m_Details.m_eState = eCALL_STATE_ENDED;
    // The posted record holds the background task until every host listener has heard the end.
    Notify("OnCallEnded",
           [eReason, backgroundTask](ICallListener& listener, const std::shared_ptr<ICall>& self) {
               (void)backgroundTask;
               listener.OnCallEnded(self, eReason);
           });
}

// Reports the failure and stops cellular updates, but does not move the cached state; that is left
// to OnProviderCallStateChanged, which also decides whether the call was missed.
void CCallImpl::OnProviderCallFailed(const ProviderCallPtr&, CallFailure failure)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallFailed");
    UnregisterFromCellularCalls();
    Notify("OnCallFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallFailed(self, failure);
    });
}

void CCallImpl::OnProviderCallDenied(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallDenied");
    Notify("OnCallDenied",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallDenied(self); });
}

void CCallImpl::OnProviderCallDenialFailed(const ProviderCallPtr&, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallDenialFailed");
    Notify("OnCallDenialFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallDenialFailed(self, failure);
    });
}

// ---- Transfer ----

void CCallImpl::OnProviderCallTransferProgressUpdate(const ProviderCallPtr&, std::int32_t nProgress)
{
    VT_LOG_EVENT("OnProviderCallTransferProgressUpdate");
    Notify("OnCallTransferProgressUpdate", [nProgress](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallTransferProgressUpdate(self, static_cast<etTransferStatus>(nProgress));
    });
}

void CCallImpl::OnProviderCallTransferSuccessful(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallTransferSuccessful");
    // Cleared before the notification, so a direct listener can already begin a new operation. A
    // failed transfer follows the same order.
    EndOperation(eCALL_OPERATION_TRANSFER);
    Notify("OnCallTransferSuccessful",
           [](ICallListener& listener, const std::shared_ptr<ICall>& self) { listener.OnCallTransferSuccessful(self); });
}

void CCallImpl::OnProviderCallTransferFailed(const ProviderCallPtr&, CallFailure failure)
{
    VT_LOG_EVENT("OnProviderCallTransferFailed");
    EndOperation(eCALL_OPERATION_TRANSFER);
    Notify("OnCallTransferFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallTransferFailed(self, failure);
    });
}

// ---- State, conference, service and capabilities ----

void CCallImpl::OnProviderCallStateChanged(const ProviderCallPtr&, etProviderCallState eState)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallStateChanged() Current state = " << StateName(m_Details.m_eState)
                 << ", New state = " << StateName(eState);
    const auto eNewState = static_cast<etCallState>(eState);
    // A call that goes from ALERTING straight to FAILED or ENDED was missed; one that passed
    // through ESTABLISHED was not. The test needs the old state, so it must stay ahead of
    // ChangeState. OnProviderCallEnded sets ENDED without this test, so the mark depends on the
    // state change arriving first.
    if ((eNewState == eCALL_STATE_FAILED || eNewState == eCALL_STATE_ENDED) &&
        m_Details.m_eState == eCALL_STATE_ALERTING) {
        m_Details.m_bMissed = true;
    }
    // Looks for video before the state moves on, so a call that ends with channels still open is
    // remembered as having had them.
    if (m_pProviderCall && !m_pProviderCall->GetProviderType().empty() &&
        !m_pProviderCall->GetVideoChannels().empty()) {
        m_bHadVideoChannels = true;
    }
    ChangeState(eNewState);
}

void CCallImpl::OnProviderCallConferenceStatusChanged(const ProviderCallPtr&, bool bConference, bool bSecondStatus)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallConferenceStatusChanged");
    Notify("OnCallConferenceStatusChanged", [bConference](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallConferenceStatusChanged(self, bConference);
    });
    // Stored after both lists were told: a direct listener still reads the old value.
    m_Details.m_bConference = bConference;
    // The second status is only cached; the listener event carries just the first one.
    m_Details.m_bConferenceSecondFlag = bSecondStatus;
}

void CCallImpl::OnProviderCallServiceAvailable(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallServiceAvailable");
    m_Details.m_bServiceAvailable = true;
    NotifyThenCapabilities("OnCallServiceAvailable", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallServiceAvailable(self);
    });
}

void CCallImpl::OnProviderCallServiceUnavailable(const ProviderCallPtr& call)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallServiceUnavailable");
    m_Details.m_bServiceAvailable = false;
    NotifyThenCapabilities("OnCallServiceUnavailable", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallServiceUnavailable(self);
    });
    const std::shared_ptr<CProviderCall> reporter = Reporter(call);
    // Used for the log alone. With no provider call to ask, IDLE stands in.
    const char* sReportedState = StateName(reporter ? reporter->GetState() : ePROVIDER_CALL_STATE_IDLE);
    // The decision uses the cached state, read after the listeners were told. A call in HELD is
    // kept and the method returns; a call in ALERTING goes on to End().
    if (IsMediaPreserved(m_Details.m_eState)) {
        VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallServiceUnavailable() Call would be media preserved in State = "
                     << sReportedState;
        return;
    }
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallServiceUnavailable() Ending the call in State = " << sReportedState;
    End();
}

void CCallImpl::OnProviderCallCapabilitiesChanged(const ProviderCallPtr& call)
{
    // The level is checked first so that the provider call is not queried just to build a log line
    // that would be dropped.
    if (IsLogLevelEnabled(eLOG_DEBUG)) {
        const std::shared_ptr<CProviderCall> reporter = Reporter(call);
        VT_LOG_DEBUG << "CCallImpl_Tavel::OnProviderCallCapabilitiesChanged()Remote address: "
                     << (reporter ? reporter->GetRemoteAddress() : std::string())
                     << ", State = " << (reporter ? static_cast<std::uint32_t>(reporter->GetState()) : 0U);
    }
    {
        CAutoSyncLock lock(m_Lock);
        // The refresh reads the call's own provider call, not the one passed with the event, which
        // serves only the log. The lock is released before listeners are told, and they are told
        // even if there was nothing to refresh.
        if (m_pProviderCall) {
            m_pProviderCall->GetSessionDetails(m_Details);
        }
    }
    NotifyCapabilitiesChanged();
}

void CCallImpl::OnProviderCallInternalOperationStarted(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallInternalOperationStarted");
    // The flag has no event of its own. Listeners learn of the start, and later of the completion,
    // through the capability change, and must be able to read the flag by then, so it is stored
    // first.
    m_Details.m_bInternalOperationInProgress = true;
    NotifyCapabilitiesChanged();
}

void CCallImpl::OnProviderCallInternalOperationCompleted(const ProviderCallPtr&)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallInternalOperationCompleted");
    m_Details.m_bInternalOperationInProgress = false;
    NotifyCapabilitiesChanged();
}

// The cellular status is logged but not stored. Listeners are only prompted to query the
// capabilities again. The event reaches the call between RegisterForCellularCalls, run when it is
// established or held, and its end or failure.
void CCallImpl::OnCellularCallStatusChange(bool bStatus)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnCellularCallStatusChange()Cellular call status changed, Status = "
                 << (bStatus ? 1 : 0);
    NotifyCapabilitiesChanged();
}

// ---- Digits, properties and recording ----

void CCallImpl::OnProviderCallDigitCollectionPlayDialTone(const ProviderCallPtr&)
{
    Notify("OnCallDigitCollectionPlayDialTone", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallDigitCollectionPlayDialTone(self);
    });
}

void CCallImpl::OnProviderCallDigitCollectionCompleted(const ProviderCallPtr&)
{
    Notify("OnCallDigitCollectionCompleted", [](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallDigitCollectionCompleted(self);
    });
}

void CCallImpl::OnProviderCallExtraPropertiesChanged(const ProviderCallPtr&,
                                                     const std::map<std::string, std::string>& properties)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallExtraPropertiesChanged");
    // Guards against being handed the cached map itself, as with the video details. The new map
    // replaces the old one whole, so a property missing from it is gone from the cache.
    if (&properties != &m_Details.m_extraProperties) {
        m_Details.m_extraProperties = properties;
    }
    Notify("OnCallExtraPropertiesChanged", [properties](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallExtraPropertiesChanged(self, properties);
    });
}

void CCallImpl::OnProviderCallRecordingStateChanged(const ProviderCallPtr&, etCallRecordingState eState)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_EVENT("OnProviderCallRecordingStateChanged");
    // Stored before the notification, so a direct listener that asks the call gets the same
    // recording state as in its argument.
    m_Details.m_eRecordingState = eState;
    Notify("OnCallRecordingStateChanged", [eState](ICallListener& listener, const std::shared_ptr<ICall>& self) {
        listener.OnCallRecordingStateChanged(self, eState);
    });
}

}  // namespace vantorkit
