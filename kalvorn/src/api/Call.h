// One call as the host sees it: operations checked against what the call knows
// and handed to the provider-level call on the core thread, getters of the call's
// cached details, and the call's two listener lists. Host threads call every
// operation; ICallInternal adds what the call service and the core use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/AssociatedObjectContainer.h"
#include "api/CallCreationInfo.h"
#include "api/CallListener.h"
#include "base/DateTime.h"
#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaTypes.h"
#include "provider/interface/call/CallDTMFTones.h"
#include "provider/interface/call/CallFailure.h"
#include "provider/interface/call/CallTypes.h"
#include "provider/interface/common/Capability.h"

namespace vantorkit {

class CProviderConference;

// The host operation in progress; while one is, another of these kinds is refused.
enum etCallOperation : std::uint32_t {
    eCALL_OPERATION_NONE = 0,
    eCALL_OPERATION_HOLD = 1,
    eCALL_OPERATION_UNHOLD = 2,
    eCALL_OPERATION_JOIN = 3,
    eCALL_OPERATION_TRANSFER = 4,
    eCALL_OPERATION_VIDEO_MODE = 5,
};

// Whether a multi-stream video call may be made, and at which resolutions.
struct CMaxSupportedVideoResolutionsCapability {
    bool m_bAllowed = false;
    std::uint32_t m_unDenialReason = 4;
    std::vector<media::etVideoResolution> m_resolutions;
};

class ICall : public CAssociatedObjectContainer {
public:
    using VideoResolutionPreferences = std::vector<media::CVideoResolutionPreference>;

    ~ICall() override = default;

    // A null listener is ignored.
    virtual void AddListener(ICallListener* listener) = 0;
    virtual void RemoveListener(ICallListener* listener) = 0;

    // ---- Control ----
    virtual void Start() = 0;
    virtual void End() = 0;
    virtual void Accept() = 0;
    virtual void Ignore() = 0;
    virtual CCapability GetDenyCapability() = 0;
    // With reason 486.
    virtual void Deny() = 0;
    virtual void Deny(etCallDenialReason eReason) = 0;
    virtual CCapability GetHoldCapability() = 0;
    virtual CCapability GetTransferToVoicemailCapability() = 0;
    virtual void Hold() = 0;
    virtual CCapability GetUnholdCapability() = 0;
    virtual void Unhold() = 0;
    virtual CCapability GetSendDigitCapability() = 0;
    virtual void SendDigits(const std::vector<etCallDTMFTones>& tones) = 0;
    virtual CCapability GetTransferCapability() = 0;
    virtual CCapability GetTransferToCallCapability(const std::shared_ptr<ICall>& otherCall) = 0;
    virtual void UnattendedTransfer(const std::string& sAddress, bool bApplyDialingRules) = 0;
    virtual void AttendedTransfer(const std::shared_ptr<ICall>& otherCall) = 0;
    virtual void UnattendedTransferToVoicemail(const std::string& sAddress, bool bApplyDialingRules) = 0;

    // ---- Details ----
    virtual etCallState GetState() = 0;
    virtual std::string GetRemoteAddress() = 0;
    virtual std::string GetRemoteDisplayName() = 0;
    virtual std::string GetLineAppearanceOwnerAddress() = 0;
    virtual std::string GetLineAppearanceOwnerDisplayName() = 0;
    virtual std::int32_t GetLineAppearanceId() = 0;
    virtual std::int32_t GetLineAppearanceRingType() = 0;
    virtual std::int32_t GetAbbreviatedDelayedRingCycles() = 0;
    virtual std::string GetRemoteNumber() = 0;
    virtual std::string GetANI() = 0;
    virtual std::string GetLocalDialedNumber() = 0;
    virtual std::string GetUserToUserInformation() = 0;
    virtual std::string GetVectorDirectoryNumberName() = 0;
    virtual std::string GetRemoteDialedNumber() = 0;
    virtual std::string GetCallerInformation() = 0;
    // The answer comes as OnCallAudioDetailsAvailable or OnCallVideoDetailsAvailable with the context.
    virtual void ReadAudioDetailsWithCompletionHandler(void* pContext) = 0;
    virtual void ReadVideoDetailsWithCompletionHandler(void* pContext) = 0;
    virtual bool IsConference() = 0;
    virtual bool IsIncoming() = 0;
    virtual bool CanAutoAnswer() = 0;
    virtual bool IsAutoAnswerEnabled() = 0;
    virtual bool IsServiceObserving() = 0;
    virtual bool IsRonaOrRoofRedirection() = 0;
    virtual bool IsIgnored() = 0;
    virtual bool IsRemote() = 0;
    virtual bool IsServiceAvailable() = 0;
    virtual bool IsHeldRemotely() = 0;
    virtual bool IsMissed() = 0;
    virtual bool IsCallerIdentityPrivate() = 0;
    virtual bool IsSharedControlMode() = 0;
    virtual bool IsOtherPhoneMode() = 0;
    virtual bool IsAnswered() = 0;
    virtual std::int32_t GetIncomingVideoStatus() = 0;
    virtual std::int32_t GetAlertType() = 0;
    virtual std::int32_t GetAlertDelay() = 0;
    virtual std::int32_t GetPrecedenceLevel() = 0;
    virtual std::int32_t GetPreemptionReason() = 0;
    virtual void SetRemoteAddress(const std::string& sAddress) = 0;
    virtual void AddRemoteAddressDigit(etCallAddressDigit eDigit) = 0;
    virtual void SetSubject(const std::string& sSubject) = 0;
    virtual std::string GetSubject() = 0;
    virtual std::map<std::string, std::string> GetExtraProperties() = 0;

    // ---- Video ----
    virtual CCapability GetUpdateVideoModeCapability() = 0;
    virtual CMaxSupportedVideoResolutionsCapability GetMultiVideoChannelsCapability() = 0;
    virtual void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) = 0;
    virtual void SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference) = 0;
    virtual void SetVideoMode(etVideoMode eMode) = 0;
    virtual etVideoMode GetVideoMode() = 0;
    virtual void AcceptVideo(etVideoMode eMode) = 0;
    virtual void DenyVideoWithCompletionHandler() = 0;
    virtual std::vector<media::CVideoChannel> GetVideoChannels() = 0;
    virtual bool GetVideoActive() = 0;
    virtual std::int32_t GetAllowedVideoDirection() = 0;

    // ---- Join, mute, speaker ----
    virtual CCapability JoinCapability() = 0;
    virtual void Join() = 0;
    virtual bool IsAudioMuted() = 0;
    virtual CCapability GetMuteCapability() = 0;
    virtual CCapability GetUnmuteCapability() = 0;
    virtual void MuteAudio(bool bMute) = 0;
    virtual bool IsSpeakerSilenced() = 0;
    virtual CCapability GetSilenceSpeakerCapability() = 0;
    virtual CCapability GetUnsilenceSpeakerCapability() = 0;
    virtual void SilenceSpeaker(bool bSilence) = 0;

    // ---- Identifiers, dates and the rest ----
    // The call's local number: a process-wide count from 1.
    virtual std::uint32_t GetCallId() = 0;
    // The call service's identifier of the call.
    virtual std::string GetServiceCallId() = 0;
    virtual std::string GetGlobalSessionId() = 0;
    virtual std::string GetDialogId() = 0;
    virtual std::string GetCallLocalReferenceId() = 0;
    virtual bool IsPickupCall() = 0;
    virtual bool IsTeamButtonCall() = 0;
    // An opaque value of the host's; nothing else reads it.
    virtual void* GetUserData() = 0;
    virtual void SetUserData(void* pUserData) = 0;
    virtual CCapability AddCollaborationCapability() = 0;
    virtual void AddCollaborationWithCompletionHandler(void* pContext) = 0;
    virtual CDateTime GetEstablishedDate() = 0;
    virtual CDateTime GetHeldDate() = 0;
    virtual CDateTime GetStartDate() = 0;
    virtual bool IsPresentationOnlyMode() = 0;
    virtual etCallType GetCallType() = 0;
    virtual bool IsAcdCall() = 0;
    virtual std::int32_t GetSupervisorCallType() = 0;
};

// What the call service and the core use of a call besides ICall.
class ICallInternal : public ICall {
public:
    // Listeners told at once, under the call's lock, after the host listeners' record is queued.
    virtual void AddInternalListener(const std::weak_ptr<ICallListener>& listener) = 0;
    virtual void RemoveInternalListener(const std::weak_ptr<ICallListener>& listener) = 0;
    // The conference of the call's provider call; nothing in this system.
    virtual void SetProviderConference(const std::shared_ptr<CProviderConference>& conference) = 0;
    // Sets the state Failed and tells OnCallFailed.
    virtual void ReportCallFailure(CallFailure failure) = 0;
    virtual bool HasProviderCall() = 0;
    virtual void OnEmptyDialogSessionReported() = 0;
    // Logs the new visibility.
    virtual void OnApplicationVisibilityChanged(bool bVisible) = 0;
    // The three read without the lock, for callers that hold it.
    virtual etCallState GetStateInternal() = 0;
    virtual std::uint32_t GetCallIdInternal() = 0;
    virtual bool IsAudioMutedInternal() = 0;
};

}  // namespace vantorkit
