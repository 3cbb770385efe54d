// The getters of a call: each answers from the call's cached details under its lock.
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Log.h"

namespace vantorkit {
namespace {

// Works on its own copy, so the caller's string stays as it is. A plus sign is removed wherever it
// stands, not just at the front: "+4930" and "4930" both give "4930", which lets GetRemoteNumber
// compare numbers written either way.
std::string WithoutPlus(std::string text)
{
    std::erase(text, '+');
    return text;
}

}  // namespace

// The one-line getters name a field of CCallDetails by member pointer and leave the reading to
// ReadDetail. A new getter for a plain field should take the same path rather than touch m_Details
// directly.
std::string CCallImpl::GetRemoteAddress() { return ReadDetail(&CCallDetails::m_sRemoteAddress); }
std::string CCallImpl::GetRemoteDisplayName() { return ReadDetail(&CCallDetails::m_sRemoteDisplayName); }
std::string CCallImpl::GetLineAppearanceOwnerAddress()
{
    return ReadDetail(&CCallDetails::m_sLineAppearanceOwnerAddress);
}
std::string CCallImpl::GetLineAppearanceOwnerDisplayName()
{
    return ReadDetail(&CCallDetails::m_sLineAppearanceOwnerDisplayName);
}
std::int32_t CCallImpl::GetLineAppearanceId() { return ReadDetail(&CCallDetails::m_nLineAppearanceId); }
std::int32_t CCallImpl::GetAbbreviatedDelayedRingCycles()
{
    return ReadDetail(&CCallDetails::m_nAbbreviatedDelayedRingCycles);
}
std::string CCallImpl::GetANI() { return ReadDetail(&CCallDetails::m_sANI); }
std::string CCallImpl::GetLocalDialedNumber() { return ReadDetail(&CCallDetails::m_sLocalDialedNumber); }
bool CCallImpl::IsConference() { return ReadDetail(&CCallDetails::m_bConference); }
bool CCallImpl::IsIncoming() { return ReadDetail(&CCallDetails::m_bIncoming); }
bool CCallImpl::IsIgnored() { return ReadDetail(&CCallDetails::m_bIgnored); }
bool CCallImpl::IsRemote() { return ReadDetail(&CCallDetails::m_bRemote); }
bool CCallImpl::IsServiceAvailable() { return ReadDetail(&CCallDetails::m_bServiceAvailable); }
bool CCallImpl::IsHeldRemotely() { return ReadDetail(&CCallDetails::m_bHeldRemotely); }
bool CCallImpl::IsMissed() { return ReadDetail(&CCallDetails::m_bMissed); }
bool CCallImpl::IsCallerIdentityPrivate() { return ReadDetail(&CCallDetails::m_bCallerIdentityPrivate); }
bool CCallImpl::IsSharedControlMode() { return ReadDetail(&CCallDetails::m_bSharedControl); }
bool CCallImpl::IsOtherPhoneMode() { return ReadDetail(&CCallDetails::m_bOtherPhoneMode); }
bool CCallImpl::IsAnswered() { return ReadDetail(&CCallDetails::m_bAnswered); }
// The alert type, precedence level and preemption reason leave as plain 32-bit integers, although
// their fields carry the prefix of enumerated values. Callers compare them as numbers.
std::int32_t CCallImpl::GetAlertType() { return ReadDetail(&CCallDetails::m_eAlertType); }
std::int32_t CCallImpl::GetAlertDelay() { return ReadDetail(&CCallDetails::m_nAlertDelay); }
std::int32_t CCallImpl::GetPrecedenceLevel() { return ReadDetail(&CCallDetails::m_ePrecedenceLevel); }
std::int32_t CCallImpl::GetPreemptionReason() { return ReadDetail(&CCallDetails::m_ePreemptionReason); }
std::string CCallImpl::GetSubject() { return ReadDetail(&CCallDetails::m_sSubject); }
// Returned by value, so the host gets a map of its own. Changes it makes there do not reach the
// call, and later changes to the call's properties do not show in a map already handed out.
std::map<std::string, std::string> CCallImpl::GetExtraProperties()
{
    return ReadDetail(&CCallDetails::m_extraProperties);
}
etVideoMode CCallImpl::GetVideoMode() { return ReadDetail(&CCallDetails::m_eVideoMode); }
bool CCallImpl::IsSpeakerSilenced() { return ReadDetail(&CCallDetails::m_bSpeakerSilenced); }
std::string CCallImpl::GetServiceCallId() { return ReadDetail(&CCallDetails::m_sCallID); }
std::string CCallImpl::GetGlobalSessionId() { return ReadDetail(&CCallDetails::m_sGlobalSessionId); }
std::string CCallImpl::GetDialogId() { return ReadDetail(&CCallDetails::m_sDialogId); }
bool CCallImpl::IsPickupCall() { return ReadDetail(&CCallDetails::m_bPickupCall); }
bool CCallImpl::IsTeamButtonCall() { return ReadDetail(&CCallDetails::m_bTeamButtonCall); }
CDateTime CCallImpl::GetEstablishedDate() { return ReadDetail(&CCallDetails::m_establishedTime); }
CDateTime CCallImpl::GetHeldDate() { return ReadDetail(&CCallDetails::m_heldTime); }
CDateTime CCallImpl::GetStartDate() { return ReadDetail(&CCallDetails::m_startTime); }
// Reads the flag that SetPresentationOnlyMode writes. The same cached flag steers the capability
// checks, SilenceSpeaker and the cellular check in Start.
bool CCallImpl::IsPresentationOnlyMode() { return ReadDetail(&CCallDetails::m_bPresentationOnlyMode); }

// Takes the lock and leaves the reading to GetStateInternal, which takes none. GetCallId and
// IsAudioMuted are split in the same way.
etCallState CCallImpl::GetState()
{
    CAutoSyncLock lock(m_Lock);
    return GetStateInternal();
}

std::uint32_t CCallImpl::GetCallId()
{
    CAutoSyncLock lock(m_Lock);
    return GetCallIdInternal();
}

bool CCallImpl::IsAudioMuted()
{
    CAutoSyncLock lock(m_Lock);
    return IsAudioMutedInternal();
}

// The Internal getters read m_Details with no lock of their own, so the caller must already hold
// m_Lock. Calling one without it could read a field while another thread writes it.
etCallState CCallImpl::GetStateInternal() { return m_Details.m_eState; }

std::uint32_t CCallImpl::GetCallIdInternal() { return m_Details.m_unCallId; }

bool CCallImpl::IsAudioMutedInternal() { return m_Details.m_bAudioMuted; }

// Picks between the cached remote number and the alternate one that a team button call may carry.
// Both are read under one lock, so the comparison and the returned number belong to the same set
// of details.
std::string CCallImpl::GetRemoteNumber()
{
    CAutoSyncLock lock(m_Lock);
    // The alternate number wins when it is not empty and the remote number is either missing or
    // the one it stands for. With match number "+4930", remote number "4930" and alternate "30",
    // the plus is ignored, the two are equal and "30" is returned. With remote number "4931" the
    // match fails and "4931" is returned.
    if (m_Details.m_bTeamButtonCall && !m_Details.m_sAlternateRemoteNumber.empty() &&
        (m_Details.m_sRemoteNumber.empty() ||
         WithoutPlus(m_Details.m_sAlternateMatchNumber) == WithoutPlus(m_Details.m_sRemoteNumber))) {
        return m_Details.m_sAlternateRemoteNumber;
    }
    return m_Details.m_sRemoteNumber;
}

etCallType CCallImpl::GetCallType()
{
    CAutoSyncLock lock(m_Lock);
    // The type is cached as a number and cast without a range check, so a value outside the
    // enumeration passes through unchanged.
    return static_cast<etCallType>(m_Details.m_eCallType);
}

std::string CCallImpl::GetCallLocalReferenceId()
{
    // The request is logged as not supported and the answer is an empty string, so the host must
    // be ready for a reference that is empty.
    LogNotSupported("GetCallLocalReferenceId");
    return {};
}

void* CCallImpl::GetUserData()
{
    CAutoSyncLock lock(m_Lock);
    return m_pUserData;
}

// Stores the address and nothing else: the object is not copied, and the former one is not freed
// here. The host must keep the object alive for as long as it means to use what GetUserData
// returns.
void CCallImpl::SetUserData(void* pUserData)
{
    CAutoSyncLock lock(m_Lock);
    m_pUserData = pUserData;
}

// Changes the cached flag and hands nothing to the provider call. The checks that read the cache
// see the new value as soon as the lock is free.
void CCallImpl::SetPresentationOnlyMode(bool bPresentationOnlyMode)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::SetPresentationOnlyMode()";
    CAutoSyncLock lock(m_Lock);
    m_Details.m_bPresentationOnlyMode = bPresentationOnlyMode;
}

bool CCallImpl::IsHeld()
{
    CAutoSyncLock lock(m_Lock);
    // A held call that the far end starts to renegotiate changes its state but still counts as
    // held, because the state before the renegotiation is remembered. Without the second half,
    // such a call would seem resumed for the time of the renegotiation.
    return m_Details.m_eState == eCALL_STATE_HELD ||
           (m_Details.m_eState == eCALL_STATE_FAR_END_RENEGOTIATING && m_eStateBeforeRenegotiation == eCALL_STATE_HELD);
}

bool CCallImpl::IsIdle()
{
    CAutoSyncLock lock(m_Lock);
    return m_Details.m_eState == eCALL_STATE_IDLE;
}

// ---- Answers that are the same for every call of this system ----

std::int32_t CCallImpl::GetLineAppearanceRingType() { return 0; }
// These answers are constants and read nothing of the call, so they need no lock.
std::string CCallImpl::GetUserToUserInformation() { return {}; }
std::string CCallImpl::GetVectorDirectoryNumberName() { return {}; }
std::string CCallImpl::GetRemoteDialedNumber() { return {}; }
std::string CCallImpl::GetCallerInformation() { return {}; }
bool CCallImpl::IsAutoAnswerEnabled() { return false; }
bool CCallImpl::IsServiceObserving() { return false; }
bool CCallImpl::IsRonaOrRoofRedirection() { return false; }
bool CCallImpl::IsAcdCall() { return false; }
// The answer is -1 here, not the 0 that GetLineAppearanceRingType gives, so a caller must not test
// both for zero.
std::int32_t CCallImpl::GetSupervisorCallType() { return -1; }

}  // namespace vantorkit
