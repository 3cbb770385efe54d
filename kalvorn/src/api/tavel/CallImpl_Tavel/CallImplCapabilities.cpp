// Whether the host may ask a call for an operation now: each getter runs its checks
// in order over the call's cached state and the first that applies decides.
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"

namespace vantorkit {
namespace {

// Compared with the cached call type, which is kept as a number, to refuse transfers of such a
// call.
constexpr std::int32_t kMeetMeCallType = 1;

// An allowed capability carries eDENIAL_REASON_NONE, so its reason can be read without first
// testing whether it is allowed.
CCapability Allowed() { return CCapability(true, eDENIAL_REASON_NONE); }
CCapability Denied(etCapabilityDenialReason eReason) { return CCapability(false, eReason); }

}  // namespace

// An empty result means that no operation is pending and the caller goes on with its next check.
// With a hold pending, asking for hold gives OPERATION_IN_PROGRESS, while asking for unhold gives
// OTHER_OPERATION_IN_PROGRESS. It takes no lock, so the caller must hold m_Lock.
std::optional<CCapability> CCallImpl::PendingOperationRefusal(etCallOperation eOperation) const
{
    if (m_ePendingOperation == eCALL_OPERATION_NONE) {
        return std::nullopt;
    }
    return Denied(m_ePendingOperation == eOperation ? eDENIAL_REASON_OPERATION_IN_PROGRESS
                                                    : eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS);
}

// While the far end renegotiates, the call counts as being in the state it had before. A call that
// was established stays established for this test, but not held. The caller must hold m_Lock.
bool CCallImpl::IsInState(etCallState eState) const
{
    return m_Details.m_eState == eState ||
           (m_Details.m_eState == eCALL_STATE_FAR_END_RENEGOTIATING && m_eStateBeforeRenegotiation == eState);
}

// False without a provider call, even when the mode is set. It takes the lock itself, and
// GetUnholdCapability calls it with the lock already held, so m_Lock must allow the same thread to
// enter again.
bool CCallImpl::IsPresentationOnlyProviderCall()
{
    CAutoSyncLock lock(m_Lock);
    return m_pProviderCall && m_Details.m_bPresentationOnlyMode;
}

// The last checks shared by hold and unhold, with the state that each needs passed in. The caller
// holds m_Lock and has already checked the service and the pending operation. The order fixes the
// reason reported: a remote call in the wrong state is refused as remote.
CCapability CCallImpl::HoldStateCapability(etCallState eState) const
{
    if (!m_pProviderCall) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    // An internal operation is kept apart from m_ePendingOperation, so PendingOperationRefusal
    // does not see it and it needs its own check.
    if (m_Details.m_bInternalOperationInProgress) {
        return Denied(eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS);
    }
    if (m_Details.m_bRemote) {
        return Denied(eDENIAL_REASON_CALL_IS_REMOTE);
    }
    return IsInState(eState) ? Allowed() : Denied(eDENIAL_REASON_INVALID_STATE);
}

// Reads no state: denying is offered at any time.
CCapability CCallImpl::GetDenyCapability() { return Allowed(); }

CCapability CCallImpl::GetHoldCapability()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_Details.m_bServiceAvailable) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    // The refusal is tested before the call's state, so the host learns that an operation is
    // running rather than that the state is wrong.
    if (const auto refusal = PendingOperationRefusal(eCALL_OPERATION_HOLD)) {
        return *refusal;
    }
    return HoldStateCapability(eCALL_STATE_ESTABLISHED);
}

CCapability CCallImpl::GetUnholdCapability()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_Details.m_bServiceAvailable) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    // Tested ahead of the pending operation, so that a call that cannot be resumed at all is not
    // reported as merely busy.
    if (IsPresentationOnlyProviderCall()) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    if (const auto refusal = PendingOperationRefusal(eCALL_OPERATION_UNHOLD)) {
        return *refusal;
    }
    // A cellular call blocks taking the call back but is not asked about for hold, so the call can
    // still be put on hold during one. Without a status provider the check is skipped.
    if (m_pCellularCallStatusProvider && m_pCellularCallStatusProvider->HasCellularCall()) {
        return Denied(eDENIAL_REASON_CELLULAR_CALL_IN_PROGRESS);
    }
    return HoldStateCapability(eCALL_STATE_HELD);
}

CCapability CCallImpl::TransferCapability(bool bToVoicemail)
{
    CAutoSyncLock lock(m_Lock);
    if (!m_Details.m_bServiceAvailable) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    // The meet-me type rules out both kinds of transfer, while shared control rules out just the
    // one to voicemail. Transfer refuses the same shared control case when the operation itself is
    // called.
    if (m_Details.m_eCallType == kMeetMeCallType || (bToVoicemail && m_Details.m_bSharedControl)) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    if (const auto refusal = PendingOperationRefusal(eCALL_OPERATION_TRANSFER)) {
        return *refusal;
    }
    if (!m_pProviderCall) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    if (m_Details.m_bRemote) {
        return Denied(eDENIAL_REASON_CALL_IS_REMOTE);
    }
    // The state is compared directly, not through IsInState. A call under far end renegotiation is
    // therefore denied a transfer, even where hold or unhold would be offered.
    const etCallState eState = m_Details.m_eState;
    return eState == eCALL_STATE_ESTABLISHED || eState == eCALL_STATE_HELD ? Allowed()
                                                                           : Denied(eDENIAL_REASON_INVALID_STATE);
}

CCapability CCallImpl::GetTransferCapability() { return TransferCapability(false); }

CCapability CCallImpl::GetTransferToVoicemailCapability() { return TransferCapability(true); }

CCapability CCallImpl::GetTransferToCallCapability(const std::shared_ptr<ICall>& otherCall)
{
    bool bSharedControl = false;
    CCapability own;
    {
        CAutoSyncLock lock(m_Lock);
        // GetTransferCapability takes the lock again on this thread. Holding it around both reads
        // keeps the capability and the shared control flag from the same moment.
        own = GetTransferCapability();
        bSharedControl = m_Details.m_bSharedControl;
    }
    // The other call is asked after this call's lock is let go: two calls asking each
    // other at once must not wait on each other's lock.
    if (!own.IsAllowed() || bSharedControl || !otherCall) {
        return own;
    }
    // Both calls must allow the transfer, and the other call's reason is passed on as it is: if
    // that call is remote, the host is told CALL_IS_REMOTE.
    return otherCall->GetTransferCapability();
}

CCapability CCallImpl::GetSendDigitCapability()
{
    CAutoSyncLock lock(m_Lock);
    if (m_Details.m_bOtherPhoneMode) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    // Digits are not a pending operation of their own, so whichever operation is running counts as
    // another one.
    if (m_ePendingOperation != eCALL_OPERATION_NONE) {
        return Denied(eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS);
    }
    if (!m_pProviderCall) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    if (m_Details.m_bPresentationOnlyMode) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    if (m_Details.m_bRemote) {
        return Denied(eDENIAL_REASON_CALL_IS_REMOTE);
    }
    // Digits need audio: an established call, or one alerting at the far end with early media. A
    // held call, for example, is refused with CALL_HAS_NO_AUDIO.
    const etCallState eState = m_Details.m_eState;
    return eState == eCALL_STATE_ESTABLISHED || (eState == eCALL_STATE_REMOTE_ALERTING && m_Details.m_bEarlyMedia)
               ? Allowed()
               : Denied(eDENIAL_REASON_CALL_HAS_NO_AUDIO);
}

// Each check takes the lock on its own, as the host's getters do.
CCapability CCallImpl::JoinCapability()
{
    if (!IsServiceAvailable()) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    if (IsPresentationOnlyProviderCall()) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    {
        // PendingOperationRefusal reads the pending operation without locking, so the lock is
        // taken around it.
        CAutoSyncLock lock(m_Lock);
        if (const auto refusal = PendingOperationRefusal(eCALL_OPERATION_JOIN)) {
            return *refusal;
        }
    }
    // The reverse of the other operations: a remote call is the one that can be joined, and a call
    // that is not remote is refused.
    return IsRemote() ? Allowed() : Denied(eDENIAL_REASON_CALL_IS_NOT_REMOTE);
}

// bTarget is the setting the host wants to reach and bSpeaker chooses the speaker over the
// microphone. The getters used here lock one by one, so the call may change between two checks and
// the answer is a hint, not a promise.
CCapability CCallImpl::MuteOrSilenceCapability(bool bTarget, bool bSpeaker)
{
    if (IsOtherPhoneMode()) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    if (IsRemote()) {
        return Denied(eDENIAL_REASON_CALL_IS_REMOTE);
    }
    if (IsPresentationOnlyProviderCall() || (bSpeaker && IsSharedControlMode())) {
        return Denied(eDENIAL_REASON_NOT_SUPPORTED);
    }
    // Refuses a change that would change nothing: on a muted call, mute compares true with true
    // and is denied, while unmute compares true with false and goes on. An ended call is refused
    // either way.
    if ((bSpeaker ? IsSpeakerSilenced() : IsAudioMuted()) == bTarget || GetState() == eCALL_STATE_ENDED) {
        return Denied(eDENIAL_REASON_INVALID_STATE);
    }
    return Allowed();
}

// The four getters differ in the two flags alone: the wanted setting first, then whether it
// concerns the speaker.
CCapability CCallImpl::GetMuteCapability() { return MuteOrSilenceCapability(true, false); }
CCapability CCallImpl::GetUnmuteCapability() { return MuteOrSilenceCapability(false, false); }
CCapability CCallImpl::GetSilenceSpeakerCapability() { return MuteOrSilenceCapability(true, true); }
CCapability CCallImpl::GetUnsilenceSpeakerCapability() { return MuteOrSilenceCapability(false, true); }

}  // namespace vantorkit
