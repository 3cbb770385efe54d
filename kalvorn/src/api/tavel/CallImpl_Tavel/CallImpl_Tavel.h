// The call object behind ICall. The call service makes it before any provider
// call exists; until the service attaches one (SetProviderCall, on the core
// thread) the operations that need it are queued and run, in the order asked,
// when it comes. Each host operation is checked against the call's cached
// details under the call's lock and leaves as a function posted to the core
// thread; the host thread never calls the provider call. Provider-call events
// arrive on the core thread and become ICallListener events: queued for the host
// listeners on the application callback queue, then told at once to the direct
// listeners.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/Call.h"
#include "api/CallConfigurationCapabilities.h"
#include "base/AppListenable.h"
#include "base/Listenable.h"
#include "base/PowerManagement.h"
#include "base/SyncLock.h"
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"
#include "provider/interface/call/CallDetails.h"
#include "provider/interface/call/ProviderCall.h"
#include "provider/interface/call/ProviderCallListener.h"
#include "provider/interface/common/MediaConfiguration.h"

namespace vantorkit {

class CDialingRulesImpl;
class CSystemEventsProvider;
class ICoreFacilities;
class INetworkConnectivityUtils;
struct CVideoModeFacts;

// What the call service hands each new call.
struct CCallImplParameters {
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<CCallConfigurationCapabilities> m_pConfigurationCapabilities;
    // Only for calls of the default service, and only when the user has rules.
    std::shared_ptr<CDialingRulesImpl> m_pDialingRules;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<ICellularCallStatusProvider> m_pCellularCallStatusProvider;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityUtils;
    CMediaConfiguration m_MediaConfiguration;
    // The user's domain: the remote number is derived against it.
    std::string m_sDomain;
    bool m_bApplyDialingRules = true;
};

class CCallImpl : public ICallInternal,
                  public IEmptyProviderCallListener,
                  public ICellularCallStatusProviderListener,
                  public std::enable_shared_from_this<CCallImpl>,
                  public CAppListenable<ICallListener>,
                  public CListenable<ICallListener> {
public:
    // Callback kind of the call's records in the application callback queue.
    static constexpr std::int32_t kCallbackKind = 4;
    // The settings' video preferences that restrict video; any other value does not.
    static constexpr std::int32_t kVideoPreferenceNoMedia = 0;
    static constexpr std::int32_t kVideoPreferenceWiFiOnly = 2;

    // Own it by a shared pointer at once: the call hands out references to itself.
    CCallImpl(const CCallImplParameters& parameters, bool bExactDomainMatch);
    // An incoming call announced by a push message: starts with the pushed details.
    CCallImpl(const CCallImplParameters& parameters, bool bExactDomainMatch, const CCallDetails& pushDetails);
    ~CCallImpl() override;
    CCallImpl(const CCallImpl&) = delete;
    CCallImpl& operator=(const CCallImpl&) = delete;

    // ---- ICall ----
    void AddListener(ICallListener* listener) override;
    void RemoveListener(ICallListener* listener) override;
    void Start() override;
    void End() override;
    void Accept() override;
    void Ignore() override;
    CCapability GetDenyCapability() override;
    void Deny() override;
    void Deny(etCallDenialReason eReason) override;
    CCapability GetHoldCapability() override;
    CCapability GetTransferToVoicemailCapability() override;
    void Hold() override;
    CCapability GetUnholdCapability() override;
    void Unhold() override;
    CCapability GetSendDigitCapability() override;
    void SendDigits(const std::vector<etCallDTMFTones>& tones) override;
    CCapability GetTransferCapability() override;
    CCapability GetTransferToCallCapability(const std::shared_ptr<ICall>& otherCall) override;
    void UnattendedTransfer(const std::string& sAddress, bool bApplyDialingRules) override;
    void AttendedTransfer(const std::shared_ptr<ICall>& otherCall) override;
    void UnattendedTransferToVoicemail(const std::string& sAddress, bool bApplyDialingRules) override;
    etCallState GetState() override;
    std::string GetRemoteAddress() override;
    std::string GetRemoteDisplayName() override;
    std::string GetLineAppearanceOwnerAddress() override;
    std::string GetLineAppearanceOwnerDisplayName() override;
    std::int32_t GetLineAppearanceId() override;
    std::int32_t GetLineAppearanceRingType() override;
    std::int32_t GetAbbreviatedDelayedRingCycles() override;
    std::string GetRemoteNumber() override;
    std::string GetANI() override;
    std::string GetLocalDialedNumber() override;
    std::string GetUserToUserInformation() override;
    std::string GetVectorDirectoryNumberName() override;
    std::string GetRemoteDialedNumber() override;
    std::string GetCallerInformation() override;
    void ReadAudioDetailsWithCompletionHandler(void* pContext) override;
    void ReadVideoDetailsWithCompletionHandler(void* pContext) override;
    bool IsConference() override;
    bool IsIncoming() override;
    bool CanAutoAnswer() override;
    bool IsAutoAnswerEnabled() override;
    bool IsServiceObserving() override;
    bool IsRonaOrRoofRedirection() override;
    bool IsIgnored() override;
    bool IsRemote() override;
    bool IsServiceAvailable() override;
    bool IsHeldRemotely() override;
    bool IsMissed() override;
    bool IsCallerIdentityPrivate() override;
    bool IsSharedControlMode() override;
    bool IsOtherPhoneMode() override;
    bool IsAnswered() override;
    std::int32_t GetIncomingVideoStatus() override;
    std::int32_t GetAlertType() override;
    std::int32_t GetAlertDelay() override;
    std::int32_t GetPrecedenceLevel() override;
    std::int32_t GetPreemptionReason() override;
    void SetRemoteAddress(const std::string& sAddress) override;
    void AddRemoteAddressDigit(etCallAddressDigit eDigit) override;
    void SetSubject(const std::string& sSubject) override;
    std::string GetSubject() override;
    std::map<std::string, std::string> GetExtraProperties() override;
    CCapability GetUpdateVideoModeCapability() override;
    CMaxSupportedVideoResolutionsCapability GetMultiVideoChannelsCapability() override;
    void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override;
    void SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference) override;
    void SetVideoMode(etVideoMode eMode) override;
    etVideoMode GetVideoMode() override;
    void AcceptVideo(etVideoMode eMode) override;
    void DenyVideoWithCompletionHandler() override;
    std::vector<media::CVideoChannel> GetVideoChannels() override;
    bool GetVideoActive() override;
    std::int32_t GetAllowedVideoDirection() override;
    CCapability JoinCapability() override;
    void Join() override;
    bool IsAudioMuted() override;
    CCapability GetMuteCapability() override;
    CCapability GetUnmuteCapability() override;
    void MuteAudio(bool bMute) override;
    bool IsSpeakerSilenced() override;
    CCapability GetSilenceSpeakerCapability() override;
    CCapability GetUnsilenceSpeakerCapability() override;
    void SilenceSpeaker(bool bSilence) override;
    std::uint32_t GetCallId() override;
    std::string GetServiceCallId() override;
    std::string GetGlobalSessionId() override;
    std::string GetDialogId() override;
    std::string GetCallLocalReferenceId() override;
    bool IsPickupCall() override;
    bool IsTeamButtonCall() override;
    void* GetUserData() override;
    void SetUserData(void* pUserData) override;
    CCapability AddCollaborationCapability() override;
    void AddCollaborationWithCompletionHandler(void* pContext) override;
    CDateTime GetEstablishedDate() override;
    CDateTime GetHeldDate() override;
    CDateTime GetStartDate() override;
    bool IsPresentationOnlyMode() override;
    etCallType GetCallType() override;
    bool IsAcdCall() override;
    std::int32_t GetSupervisorCallType() override;

    // ---- ICallInternal ----
    void AddInternalListener(const std::weak_ptr<ICallListener>& listener) override;
    void RemoveInternalListener(const std::weak_ptr<ICallListener>& listener) override;
    void SetProviderConference(const std::shared_ptr<CProviderConference>& conference) override;
    void ReportCallFailure(CallFailure failure) override;
    bool HasProviderCall() override;
    void OnEmptyDialogSessionReported() override;
    void OnApplicationVisibilityChanged(bool bVisible) override;
    etCallState GetStateInternal() override;
    std::uint32_t GetCallIdInternal() override;
    bool IsAudioMutedInternal() override;

    // ---- For the call service, on the core thread ----
    // Attaches the provider call, or detaches the current one when empty. The first
    // attachment takes the provider call's state and posts the queued operations.
    void SetProviderCall(const std::shared_ptr<CProviderCall>& providerCall);
    void ReplaceProviderCall(const std::shared_ptr<CProviderCall>& providerCall);
    void RestoreProviderCall(const std::shared_ptr<CProviderCall>& providerCall);
    // With releaseAfterReading the call keeps no reference to it (it stays its listener).
    void SetIncomingProviderCall(const std::shared_ptr<CProviderCall>& providerCall, bool bReleaseAfterReading);
    // Refreshes the cached details; tells OnCallRemoteAddressChanged when the address
    // changed other than in its scheme.
    void ReadDetailsFromProviderCall();
    std::shared_ptr<CProviderCall> GetProviderCall();
    // A copy of the cached details.
    CCallDetails GetDetails();
    void LogCallInfo();
    void PrepareContactListener();
    void PrepareForDelayedAttachment();
    void SetCallLocalReferenceId(const std::string& sReferenceId);
    void SetPresentationOnlyMode(bool bPresentationOnlyMode);
    // Held, or renegotiated by the far end from held.
    bool IsHeld();
    bool IsIdle();

    // ---- Provider-call events, on the core thread ----
    void OnProviderCallStarted(const ProviderCallPtr& call) override;
    void OnProviderCallRemoteAlerting(const ProviderCallPtr& call, bool bEarlyMedia) override;
    void OnProviderCallRedirected(const ProviderCallPtr& call) override;
    void OnProviderCallQueued(const ProviderCallPtr& call) override;
    void OnProviderCallIgnored(const ProviderCallPtr& call) override;
    void OnProviderCallEstablished(const ProviderCallPtr& call) override;
    void OnProviderCallAccepted(const ProviderCallPtr& call) override;
    void OnProviderCallRemoteAddressChanged(const ProviderCallPtr& call, const std::string& sRemoteAddress,
                                            const std::string& sRemoteDisplayName, bool bValue) override;
    void OnProviderCallHeld(const ProviderCallPtr& call) override;
    void OnProviderCallUnheld(const ProviderCallPtr& call) override;
    void OnProviderCallHeldRemotely(const ProviderCallPtr& call) override;
    void OnProviderCallUnheldRemotely(const ProviderCallPtr& call) override;
    void OnProviderCallJoined(const ProviderCallPtr& call) override;
    void OnProviderCallJoinProgressUpdate(const ProviderCallPtr& call, std::int32_t nProgress) override;
    void OnProviderCallJoinFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallHoldFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallUnholdFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallAudioMuteStatusChanged(const ProviderCallPtr& call, bool bMuted) override;
    void OnProviderCallAudioMuteFailed(const ProviderCallPtr& call, bool bRequested, CallFailure failure) override;
    void OnProviderCallSpeakerSilenceStatusChanged(const ProviderCallPtr& call, bool bSilenced) override;
    void OnProviderCallSpeakerSilenceFailed(const ProviderCallPtr& call, bool bRequested,
                                            CallFailure failure) override;
    void OnProviderCallReceiveVideoResolutionPreferencesSet(const ProviderCallPtr& call,
                                                            const VideoResolutionPreferences& preferences) override;
    void OnProviderCallSetReceiveVideoResolutionPreferencesFailed(const ProviderCallPtr& call,
                                                                  const VideoResolutionPreferences& preferences,
                                                                  CallFailure failure) override;
    void OnProviderCallVideoResolutionPreferenceSet(const ProviderCallPtr& call,
                                                    const media::CVideoResolutionPreference& preference) override;
    void OnProviderCallSetVideoResolutionPreferenceFailed(const ProviderCallPtr& call,
                                                          const media::CVideoResolutionPreference& preference,
                                                          CallFailure failure) override;
    void OnProviderCallVideoModeSet(const ProviderCallPtr& call, etVideoMode eMode) override;
    void OnProviderCallSetVideoModeFailed(const ProviderCallPtr& call, etVideoMode eMode, CallFailure failure) override;
    void OnProviderCallVideoChannelsUpdated(const ProviderCallPtr& call,
                                            const std::vector<media::CVideoChannel>& channels) override;
    void OnProviderCallIncomingVideoAddRequestReceived(const ProviderCallPtr& call) override;
    void OnProviderCallIncomingVideoAddRequestAccepted(const ProviderCallPtr& call,
                                                       const media::CVideoChannel& channel) override;
    void OnProviderCallIncomingVideoAddRequestDenied(const ProviderCallPtr& call) override;
    void OnProviderCallIncomingVideoAddRequestTimedout(const ProviderCallPtr& call) override;
    void OnProviderCallAcceptVideoFailed(const ProviderCallPtr& call, etVideoMode eMode, CallFailure failure) override;
    void OnProviderCallDenyVideoFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallRemoteControlAnswer(const ProviderCallPtr& call) override;
    void OnProviderCallEnded(const ProviderCallPtr& call, etEndCallReason eReason,
                             const std::shared_ptr<CBackgroundTaskAutoLock>& backgroundTask) override;
    void OnProviderCallFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallDenied(const ProviderCallPtr& call) override;
    void OnProviderCallDenialFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallTransferProgressUpdate(const ProviderCallPtr& call, std::int32_t nProgress) override;
    void OnProviderCallTransferSuccessful(const ProviderCallPtr& call) override;
    void OnProviderCallTransferFailed(const ProviderCallPtr& call, CallFailure failure) override;
    void OnProviderCallAudioDetailsAvailable(const ProviderCallPtr& call, const media::CAudioDetails& details,
                                             void* pContext) override;
    void OnProviderCallVideoDetailsAvailable(const ProviderCallPtr& call,
                                             const std::vector<media::CVideoDetails>& details,
                                             void* pContext) override;
    void OnProviderCallStateChanged(const ProviderCallPtr& call, etProviderCallState eState) override;
    void OnProviderCallConferenceStatusChanged(const ProviderCallPtr& call, bool bConference,
                                               bool bSecondStatus) override;
    void OnProviderCallServiceAvailable(const ProviderCallPtr& call) override;
    void OnProviderCallServiceUnavailable(const ProviderCallPtr& call) override;
    void OnProviderCallCapabilitiesChanged(const ProviderCallPtr& call) override;
    void OnProviderCallDigitCollectionPlayDialTone(const ProviderCallPtr& call) override;
    void OnProviderCallDigitCollectionCompleted(const ProviderCallPtr& call) override;
    void OnProviderCallExtraPropertiesChanged(const ProviderCallPtr& call,
                                              const std::map<std::string, std::string>& properties) override;
    void OnProviderCallInternalOperationStarted(const ProviderCallPtr& call) override;
    void OnProviderCallInternalOperationCompleted(const ProviderCallPtr& call) override;
    void OnProviderCallAudioDirectionChanged(const ProviderCallPtr& call, media::etMediaDirection eDirection) override;
    void OnProviderCallRecordingStateChanged(const ProviderCallPtr& call, etCallRecordingState eState) override;

    // ---- Cellular calls ----
    // Tells the listeners that the capabilities may have changed.
    void OnCellularCallStatusChange(bool bStatus) override;
    void OnIncomingCellularCall() override {}
    void OnActiveCellularCall() override {}
    void OnDisconnectedCellularCall() override {}

private:
    // The direct listeners' weak-pointer forms, reached through AddInternalListener.
    using CListenable<ICallListener>::AddListener;
    using CListenable<ICallListener>::RemoveListener;

    using PendingOperation = std::function<void(const std::shared_ptr<CProviderCall>&)>;
    using ListenerEvent = std::function<void(ICallListener&, const std::shared_ptr<ICall>&)>;

    // A copy of one field of the details, read under the lock.
    template <class T>
    T ReadDetail(T CCallDetails::*field)
    {
        CAutoSyncLock lock(m_Lock);
        return m_Details.*field;
    }
    // Queues the event for the host listeners under the name, then tells the direct
    // listeners; the event's values are bound by value.
    void Notify(const char* sName, const ListenerEvent& event);
    // Posts the operation with the attached provider call, queues it while the first
    // attachment is awaited, and drops it once the call is detached.
    void HandOver(PendingOperation operation);
    // A refused operation: its failure event with the code, to both listener lists.
    void ReportOperationFailed(const char* sName, etCallErrorCode eCode,
                               void (ICallListener::*event)(const std::shared_ptr<ICall>&, CallFailure));
    // Records the operation as pending; refuses it with code 1 while another is.
    bool BeginOperation(etCallOperation eOperation, const char* sFailure,
                        void (ICallListener::*failed)(const std::shared_ptr<ICall>&, CallFailure));
    // The unattended transfers; an empty dialable target is refused with 14.
    void Transfer(const std::string& sAddress, bool bApplyDialingRules, bool bToVoicemail);
    // The remote number of an address: the address without scheme and parameters when
    // it is a number of the user's domain, its user part otherwise.
    std::string RemoteNumberOf(const std::string& sAddress) const;
    // "CCallImpl_Tavel[<n>]::<method>(): This method is not supported." at level 0.
    void LogNotSupported(const char* sMethod);
    // The capability checks; the caller holds m_Lock.
    // Reason 10 when the pending operation is the one asked about, 11 for another one.
    std::optional<CCapability> PendingOperationRefusal(etCallOperation eOperation) const;
    // Far-end renegotiation that began in the given state counts as that state.
    bool IsInState(etCallState eState) const;
    // The last checks of hold and unhold: attached, no internal operation, local, in the state.
    CCapability HoldStateCapability(etCallState eState) const;
    CCapability TransferCapability(bool bToVoicemail);
    // An attached provider call in presentation-only mode; takes m_Lock.
    bool IsPresentationOnlyProviderCall();
    // The mute (audio) or silence (speaker) check towards the target value.
    CCapability MuteOrSilenceCapability(bool bTarget, bool bSpeaker);

    // Tests set the cached state through it.
    friend struct CCallImplStateProbe;

    // Helpers of the provider-call events; each runs under m_Lock.
    // The reporting provider call, or the attached one when the report names none.
    std::shared_ptr<CProviderCall> Reporter(const ProviderCallPtr& call) const;
    // Records the state it replaces.
    void ChangeState(etCallState eState);
    // Clears the operation in progress when it is the given one.
    void EndOperation(etCallOperation eOperation);
    // Keeps the first established date.
    void MarkAnswered();
    void RegisterForCellularCalls();
    void UnregisterFromCellularCalls();
    // A held call that is not remote keeps one background task until neither hold remains.
    void BeginHeldTask(const char* sName);
    void EndHeldTask();
    // The event, then OnCallCapabilitiesChanged: both lists hear the first before either hears the second.
    void NotifyThenCapabilities(const char* sName, const ListenerEvent& event);
    void NotifyCapabilitiesChanged();
    // A video-mode result: a pending video-mode operation ends, and the capabilities are told.
    void EndVideoModeOperation();
    // Failed hold or unhold: back to the state from before the operation.
    void RestorePreviousState(const ProviderCallPtr& call);
    // The user's video preference forbids the request on this network.
    bool IsIncomingVideoForbidden();

    // Video, under m_Lock: the first step of the video-mode decision table that applies.
    static CCapability VideoModeCapability(const CVideoModeFacts& facts);
    bool IsVideoOnWiFi();
    // The settings' video preference: 0 no video, 2 Wi-Fi only, any other no restriction.
    std::int32_t VideoPreference() const;
    // Why a resolution-preference request is refused (1 or 22), if it is.
    std::optional<etCallErrorCode> PreferenceRefusal() const;
    // The shared-control line of a refused resolution-preference request.
    void LogPreferenceRefusal(const char* sOperation, etCallErrorCode eCode) const;

    friend struct CCallImplProbe;

    void* m_pUserData = nullptr;
    std::shared_ptr<CProviderCall> m_pProviderCall;
    CCallDetails m_Details;
    bool m_bAttachPending = true;
    etCallOperation m_ePendingOperation = eCALL_OPERATION_NONE;
    std::list<PendingOperation> m_PendingOperations;
    // Lock order: the call service's lock may be held when a call's lock is taken,
    // never the other way round. While it holds this lock the call does not enter its
    // call service or another call (it asks its settings' delegate before locking),
    // and its direct listeners, called with it held, must not either.
    CSyncLock m_Lock;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<CCallConfigurationCapabilities> m_pConfigurationCapabilities;
    std::shared_ptr<CDialingRulesImpl> m_pDialingRules;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    PowerRequirementId m_unPowerRequirementID = kInvalidPowerRequirementId;
    BackgroundTaskId m_unBackgroundTaskLockID = kInvalidBackgroundTaskId;
    std::shared_ptr<ICellularCallStatusProvider> m_pCellularCallStatusProvider;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityUtils;
    CMediaConfiguration m_MediaConfiguration;
    bool m_bApplyDialingRules;
    bool m_bExactDomainMatch;
    std::string m_sDomain;
    // The state before the last change the provider-call events recorded: the call's
    // own, so a refresh of the details from the provider call leaves it alone.
    etCallState m_eStateBeforeRenegotiation = eCALL_STATE_IDLE;
    // Set once the provider call has had video channels; never cleared.
    bool m_bHadVideoChannels = false;
    // The provider call's video channels as the core thread last read them, for the host's getters.
    std::vector<media::CVideoChannel> m_VideoChannels;
};

}  // namespace vantorkit
