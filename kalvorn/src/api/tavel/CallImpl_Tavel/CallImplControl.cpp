// The host's control operations on a call: each checks what the call knows under
// its lock, refuses with the operation's failure event or hands the provider
// call's operation to the core thread.
#include "api/APIUtils.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Log.h"

namespace vantorkit {

// The caller chooses the listener method by member pointer, which lets one helper serve hold,
// unhold, join and transfer failures. The lambda holds its own copies of the pointer and the
// failure, so it does not depend on this stack frame. Callers reach this with m_Lock held.
void CCallImpl::ReportOperationFailed(const char* sName, etCallErrorCode eCode,
                                      void (ICallListener::*event)(const std::shared_ptr<ICall>&, CallFailure))
{
    const CallFailure failure(eCode);
    Notify(sName, [event, failure](ICallListener& listener, const std::shared_ptr<ICall>& call) {
        (listener.*event)(call, failure);
    });
}

// Tests and claims the pending operation under one lock, so two threads cannot both claim it. On
// false the failure has already been reported and the caller just returns. On true
// m_ePendingOperation stays set, and until it is cleared further holds, unholds, joins and
// transfers are refused.
bool CCallImpl::BeginOperation(etCallOperation eOperation, const char* sFailure,
                               void (ICallListener::*failed)(const std::shared_ptr<ICall>&, CallFailure))
{
    CAutoSyncLock lock(m_Lock);
    if (m_ePendingOperation != eCALL_OPERATION_NONE) {
        ReportOperationFailed(sFailure, eCALL_ERROR_OPERATION_IN_PROGRESS, failed);
        return false;
    }
    m_ePendingOperation = eOperation;
    return true;
}

void CCallImpl::Accept()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Accept()";
    // Accept, Ignore and Deny claim no pending operation, so they are handed over even while
    // another operation is running. HandOver takes the lock that this needs.
    HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Accept(); });
}

void CCallImpl::Ignore()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Ignore()";
    HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Ignore(); });
}

// Without a reason from the host, the call is denied as busy.
void CCallImpl::Deny() { Deny(eCALL_DENIAL_REASON_BUSY); }

void CCallImpl::Deny(etCallDenialReason eReason)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Deny()";
    HandOver([eReason](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Deny(eReason); });
}

void CCallImpl::Hold()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Hold()";
    CAutoSyncLock lock(m_Lock);
    // BeginOperation is not used here because the remote check must come between the test and the
    // claim. If the claim came first, refusing a remote call would leave a hold pending that was
    // never handed over, and later operations would be refused because of it.
    if (m_ePendingOperation != eCALL_OPERATION_NONE) {
        ReportOperationFailed("OnCallHoldFailed", eCALL_ERROR_OPERATION_IN_PROGRESS, &ICallListener::OnCallHoldFailed);
        return;
    }
    if (m_Details.m_bRemote) {
        ReportOperationFailed("OnCallHoldFailed", eCALL_ERROR_INVALID_STATE, &ICallListener::OnCallHoldFailed);
        return;
    }
    // Claimed before the handover and under the same lock, so no other operation can slip in
    // between. From here GetHoldCapability answers OPERATION_IN_PROGRESS.
    m_ePendingOperation = eCALL_OPERATION_HOLD;
    HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Hold(); });
}

void CCallImpl::Unhold()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Unhold()";
    // Held across the claim and the handover, so the two are one step for other threads.
    // BeginOperation and HandOver take the same lock again on this thread.
    CAutoSyncLock lock(m_Lock);
    if (BeginOperation(eCALL_OPERATION_UNHOLD, "OnCallUnholdFailed", &ICallListener::OnCallUnholdFailed)) {
        HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Unhold(); });
    }
}

void CCallImpl::Join()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Join()";
    CAutoSyncLock lock(m_Lock);
    // Works as Unhold does: a second join while the first is pending ends in OnCallJoinFailed with
    // eCALL_ERROR_OPERATION_IN_PROGRESS, and nothing more is handed over.
    if (BeginOperation(eCALL_OPERATION_JOIN, "OnCallJoinFailed", &ICallListener::OnCallJoinFailed)) {
        HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Join(); });
    }
}

void CCallImpl::SendDigits(const std::vector<etCallDTMFTones>& tones)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::SendDigits()";
    // The tones are copied into the lambda, since it runs later on the core thread, when the
    // host's vector may be gone.
    HandOver([tones](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->SendDigits(tones); });
}

void CCallImpl::AddRemoteAddressDigit(etCallAddressDigit eDigit)
{
    HandOver([eDigit](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->AddRemoteAddressDigit(eDigit);
    });
}

void CCallImpl::UnattendedTransfer(const std::string& sAddress, bool bApplyDialingRules)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::UnattendedTransfer()";
    Transfer(sAddress, bApplyDialingRules, false);
}

void CCallImpl::UnattendedTransferToVoicemail(const std::string& sAddress, bool bApplyDialingRules)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::UnattendedTransferToVoicemail()";
    Transfer(sAddress, bApplyDialingRules, true);
}

// Serves both unattended transfers. The refusals are tested in a fixed order: a pending operation,
// then shared control for voicemail, then an address that cannot be dialed. A bad address given
// during a hold is therefore reported as OPERATION_IN_PROGRESS.
void CCallImpl::Transfer(const std::string& sAddress, bool bApplyDialingRules, bool bToVoicemail)
{
    CAutoSyncLock lock(m_Lock);
    // Passing null in place of the dialing rules is how the host's wish not to apply them reaches
    // MakeDialableRemoteAddress.
    const std::string sDialable =
        vantorkit::MakeDialableRemoteAddress(bApplyDialingRules ? m_pDialingRules : nullptr, sAddress);
    if (m_ePendingOperation != eCALL_OPERATION_NONE) {
        ReportOperationFailed("OnCallTransferFailed", eCALL_ERROR_OPERATION_IN_PROGRESS,
                              &ICallListener::OnCallTransferFailed);
        return;
    }
    if (bToVoicemail && m_Details.m_bSharedControl) {
        VT_LOG_ERROR << "CCallImpl_Tavel::UnattendedTransferToVoicemail(): Transfer is allowed only for the active "
                        "call in Shared control mode.";
        ReportOperationFailed("OnCallTransferFailed", eCALL_ERROR_NOT_SUPPORTED, &ICallListener::OnCallTransferFailed);
        return;
    }
    if (sDialable.empty()) {
        // Host input: refused, never taken for a broken invariant.
        VT_LOG_WARNING << "CCallImpl_Tavel::" << (bToVoicemail ? "UnattendedTransferToVoicemail" : "UnattendedTransfer")
                       << "(): no dialable transfer target";
        ReportOperationFailed("OnCallTransferFailed", eCALL_ERROR_INVALID_PARAMETER,
                              &ICallListener::OnCallTransferFailed);
        return;
    }
    // Claimed after the last refusal, so a refused transfer leaves no operation pending.
    m_ePendingOperation = eCALL_OPERATION_TRANSFER;
    if (bToVoicemail) {
        HandOver([sDialable](const std::shared_ptr<CProviderCall>& providerCall) {
            providerCall->UnattendedTransferToVoicemail(sDialable);
        });
    } else {
        HandOver([sDialable](const std::shared_ptr<CProviderCall>& providerCall) {
            providerCall->UnattendedTransfer(sDialable);
        });
    }
}

void CCallImpl::AttendedTransfer(const std::shared_ptr<ICall>& otherCall)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::AttendedTransfer()";
    // The other call's provider call is read through its own lock, before this call's is taken.
    const auto other = std::dynamic_pointer_cast<CCallImpl>(otherCall);
    // The cast gives null for a null pointer and for a call of another class, and the call itself
    // is ruled out too. In these cases the provider call stays null, and the refusal comes further
    // down, after the pending operation and the conference have been checked.
    const std::shared_ptr<CProviderCall> otherProviderCall =
        other && other.get() != this ? other->GetProviderCall() : nullptr;

    CAutoSyncLock lock(m_Lock);
    if (m_ePendingOperation != eCALL_OPERATION_NONE) {
        ReportOperationFailed("OnCallTransferFailed", eCALL_ERROR_OPERATION_IN_PROGRESS,
                              &ICallListener::OnCallTransferFailed);
        return;
    }
    // Tested before the other call, so a conference is refused as not supported whatever the host
    // passes in.
    if (m_Details.m_bConference) {
        VT_LOG_ERROR << "CCallImpl_Tavel::AttendedTransfer(): Transfer is allowed only for p2p calls. ";
        ReportOperationFailed("OnCallTransferFailed", eCALL_ERROR_NOT_SUPPORTED, &ICallListener::OnCallTransferFailed);
        return;
    }
    if (!other || other.get() == this) {
        VT_LOG_WARNING << "CCallImpl_Tavel::AttendedTransfer(): no other call of this client to transfer to";
        ReportOperationFailed("OnCallTransferFailed", eCALL_ERROR_INVALID_PARAMETER,
                              &ICallListener::OnCallTransferFailed);
        return;
    }
    m_ePendingOperation = eCALL_OPERATION_TRANSFER;
    // The lambda shares ownership of the other provider call, which keeps it alive until the
    // transfer runs on the core thread, even if the other call lets go of it first.
    HandOver([otherProviderCall](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->AttendedTransfer(otherProviderCall);
    });
}

void CCallImpl::MuteAudio(bool bMute)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::MuteAudio()";
    // The cached mute flag is not changed here, so IsAudioMuted may still give the old answer
    // right after this returns.
    HandOver([bMute](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->MuteAudio(bMute); });
}

void CCallImpl::SilenceSpeaker(bool bSilence)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::SilenceSpeaker()";
    // The cached presentation-only flag, not the provider call's, which the core thread writes.
    CAutoSyncLock lock(m_Lock);
    // Without a provider call the request goes on to HandOver, which may keep it for later, so the
    // flag alone does not refuse it.
    if (m_pProviderCall && m_Details.m_bPresentationOnlyMode) {
        const CallFailure failure(eCALL_ERROR_NOT_SUPPORTED);
        // This event also carries the setting that was asked for, so its signature does not fit
        // ReportOperationFailed and it is notified directly.
        Notify("OnCallSpeakerSilenceFailed",
               [bSilence, failure](ICallListener& listener, const std::shared_ptr<ICall>& call) {
                   listener.OnCallSpeakerSilenceFailed(call, bSilence, failure);
               });
        return;
    }
    HandOver(
        [bSilence](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->SilenceSpeaker(bSilence); });
}

void CCallImpl::ReadAudioDetailsWithCompletionHandler(void* pContext)
{
    // Just the pointer's value is carried to the core thread and on to the provider call. Nothing
    // here reads or frees what it points to.
    HandOver([pContext](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->ReadAudioDetails(pContext);
    });
}

void CCallImpl::ReadVideoDetailsWithCompletionHandler(void* pContext)
{
    HandOver([pContext](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->ReadVideoDetails(pContext);
    });
}

}  // namespace vantorkit
