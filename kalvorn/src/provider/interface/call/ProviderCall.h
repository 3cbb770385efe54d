// The provider-level call: what a call provider creates for one call and what the
// call object drives and listens to. The base holds what every provider call
// shares: the details record, the two listener sets, the video, audio and
// content-sharing channels, the receive-video preferences of a multi-stream call
// and the one queued operation; nearly every operation has a body that does
// nothing or answers a neutral value, and the HTTP call session overrides those it
// supports. Core thread only; the base takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "base/Listenable.h"
#include "base/SyncLock.h"
#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaTypes.h"
#include "provider/interface/call/CallDTMFTones.h"
#include "provider/interface/call/CallDetails.h"
#include "provider/interface/call/CallFailure.h"
#include "provider/interface/call/CallTypes.h"
#include "provider/interface/call/ProviderCallListener.h"
#include "provider/interface/call/ProviderCallState.h"

namespace vantorkit {

class CProviderConference;
class ICoreFacilities;

// Operations of a call, as the queued and mid-call operations name them.
enum etProviderCallOperation : std::uint32_t {
    ePROVIDER_CALL_OPERATION_NONE = 0,
    ePROVIDER_CALL_OPERATION_START = 1,
    ePROVIDER_CALL_OPERATION_END = 2,
    ePROVIDER_CALL_OPERATION_ACCEPT = 3,
    ePROVIDER_CALL_OPERATION_IGNORE = 4,
    ePROVIDER_CALL_OPERATION_DENY = 5,
    ePROVIDER_CALL_OPERATION_HOLD = 6,
    ePROVIDER_CALL_OPERATION_UNHOLD = 7,
    ePROVIDER_CALL_OPERATION_SENDDIGITS = 8,
    ePROVIDER_CALL_OPERATION_TRANSFER_UNATTENDED = 9,
    ePROVIDER_CALL_OPERATION_TRANSFER_ATTENDED = 10,
    ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET = 11,
    ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES = 12,
    ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE = 13,
    ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED = 14,
    ePROVIDER_CALL_OPERATION_REFRESH_HELD = 15,
    ePROVIDER_CALL_OPERATION_PRESENTATION_VIDEO_SET = 16,
    ePROVIDER_CALL_OPERATION_SEND_INFO = 17,
    ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL = 18,
    ePROVIDER_CALL_OPERATION_SIGNAL_REOFFER = 19,
};

class CProviderCall : public CListenable<IProviderCallListener>, public CListenable<IProviderActiveTalkerListener> {
public:
    using VideoChannels = std::vector<media::CVideoChannel>;
    using AudioChannels = std::vector<media::CChannel>;
    using BFCPChannels = std::vector<media::CBFCPChannel>;

    // The context is the creator's and is carried, never dereferenced.
    CProviderCall(std::shared_ptr<ICoreFacilities> coreFacilities, std::string sProviderType, void* pContext);
    ~CProviderCall() override;
    CProviderCall(const CProviderCall&) = delete;
    CProviderCall& operator=(const CProviderCall&) = delete;

    // One entry per owner in each set.
    using CListenable<IProviderCallListener>::AddListener;
    using CListenable<IProviderCallListener>::RemoveListener;
    using CListenable<IProviderActiveTalkerListener>::AddListener;
    using CListenable<IProviderActiveTalkerListener>::RemoveListener;

    // ---- Call control: nothing unless the provider supports it ----
    virtual void Start() {}
    virtual void End() {}
    virtual void Accept() {}
    virtual void Ignore() {}
    virtual void Deny(etCallDenialReason) {}
    virtual void Hold() {}
    virtual void Unhold() {}
    virtual void SendDigits(const std::vector<etCallDTMFTones>&) {}
    virtual void AddRemoteAddressDigit(etCallAddressDigit) {}
    virtual void UnattendedTransfer(const std::string&) {}
    virtual void AttendedTransfer(const std::shared_ptr<CProviderCall>&) {}
    virtual void UnattendedTransferToVoicemail(const std::string&) {}
    virtual void Join() {}

    // ---- Details ----
    virtual std::string GetRemoteAddress() { return m_Details.m_sRemoteAddress; }
    virtual std::string GetPostDialSequence() { return m_Details.m_sPostDialSequence; }
    virtual std::string GetRemoteDisplayName() { return m_Details.m_sRemoteDisplayName; }
    // Fills the record from the call; the fields that belong to the record's owner keep their values.
    virtual void GetSessionDetails(CCallDetails& details);
    // Report the media statistics to the listeners with the asker's context; the base reports empty ones.
    virtual void ReadAudioDetails(void* pContext);
    virtual void ReadVideoDetails(void* pContext);
    virtual bool IsIncoming() { return m_Details.m_bIncoming; }
    virtual void SetIncoming(bool bIncoming) { m_Details.m_bIncoming = bIncoming; }
    virtual bool IsAutoAnswer() { return m_Details.m_bAutoAnswer; }
    virtual bool IsRemote() { return m_Details.m_bRemote; }
    virtual bool IsServiceAvailable() { return m_Details.m_bServiceAvailable; }
    virtual bool IsCallerIdentityPrivate() { return m_Details.m_bCallerIdentityPrivate; }
    virtual std::int32_t GetIncomingVideoStatus() { return 0; }
    virtual std::int32_t GetAbbreviatedDelayedRingCycles() { return m_Details.m_nAbbreviatedDelayedRingCycles; }
    // Splits a post-dial sequence off the user part of an outgoing call's address.
    virtual void SetRemoteAddress(const std::string& sAddress);
    virtual void SetDomain(const std::string& sDomain) { m_sDomain = sDomain; }
    // The three identifiers ignore an empty value.
    virtual void SetCallId(const std::string& sCallId);
    virtual void SetGlobalSessionId(const std::string& sGlobalSessionId);
    virtual void SetDialogId(const std::string& sDialogId);
    // Ignores an empty value.
    virtual void SetDerivedRemoteAddress(const std::string& sAddress);
    virtual void SetLocalDialedNumber(const std::string& sNumber) { m_Details.m_sLocalDialedNumber = sNumber; }
    virtual void SetSubject(const std::string& sSubject) { m_Details.m_sSubject = sSubject; }
    virtual std::string GetSubject() { return m_Details.m_sSubject; }
    virtual etProviderCallState GetState() const { return ePROVIDER_CALL_STATE_IDLE; }
    virtual std::pair<std::int32_t, std::string> GetAuxiliaryInfo()
    {
        return {m_Details.m_nAuxiliaryKind, m_Details.m_sAuxiliaryValue};
    }
    virtual etProviderCallState GetPreviousState() const { return ePROVIDER_CALL_STATE_IDLE; }
    virtual std::int32_t GetLineAppearanceId() { return m_Details.m_nLineAppearanceId; }
    virtual std::string GetLineAppearanceOwnerAddress() { return m_Details.m_sLineAppearanceOwnerAddress; }
    virtual std::string GetLineAppearanceOwnerDisplayName() { return m_Details.m_sLineAppearanceOwnerDisplayName; }
    virtual void SetVideoCapable(bool bCapable) { m_Details.m_bVideoCapable = bCapable; }
    virtual bool IsVideoCapable() { return m_Details.m_bVideoCapable; }
    virtual CDateTime GetStartTime() { return m_Details.m_startTime; }
    virtual void SetMultiVideoStreamSupportVersion(std::int32_t nVersion)
    {
        m_Details.m_nMultiVideoStreamSupportVersion = nVersion;
    }
    virtual std::int32_t GetCallType() { return m_Details.m_eCallType; }
    // Two flags the call answers for a provider-conference request; false in the base.
    virtual bool GetConferenceCreationFlag1() { return false; }
    virtual bool GetConferenceCreationFlag2() { return false; }

    // ---- Video ----
    virtual void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences&) {}
    virtual void SetVideoResolutionPreference(const media::CVideoResolutionPreference&) {}
    virtual void SetVideoMode(etVideoMode) {}
    virtual void SetPresentationVideoMode(etVideoMode) {}
    virtual void AcceptVideo(etVideoMode) {}
    virtual void DenyVideo() {}
    virtual VideoChannels GetVideoChannels() { return m_videoChannels; }
    virtual std::shared_ptr<CProviderConference> GetProviderConference() { return nullptr; }
    // Logs its name only.
    virtual void ProcessMidCallVideoResolutionPreference(const media::CVideoResolutionPreference& preference);
    virtual void ProcessNumberOfVideoParticipantsChange(std::uint32_t) {}

    // ---- Media ----
    virtual void SetMediaResourceAvailability(bool) {}
    // Logs "wait: <true|false>".
    virtual void SetWaitingForMediaResourceAvailability(bool bWait);
    virtual bool IsAudioMuted() { return m_Details.m_bAudioMuted; }
    virtual bool MuteAudio(bool) { return false; }
    virtual bool IsSpeakerSilenced() { return m_Details.m_bSpeakerSilenced; }
    virtual bool SilenceSpeaker(bool) { return true; }

    // ---- Reports of the base to every listener (the call argument is the given one) ----
    virtual void NotifyCallStarted(const ProviderCallPtr& call);
    virtual void NotifyCallEstablished(const ProviderCallPtr& call);
    virtual void NotifyCallFailed(const ProviderCallPtr& call, CallFailure failure);
    // With an empty background task.
    virtual void NotifyCallEnded(const ProviderCallPtr& call, etEndCallReason eReason);
    virtual void NotifyCallStateChanged(const ProviderCallPtr& call, etProviderCallState eState);
    virtual void NotifyConferenceStatusChanged(const ProviderCallPtr& call, bool bConference, bool bSecondStatus);

    // The abort mark: the HTTP call session tests it when it starts the call and a mid-call operation.
    virtual void SetSessionAborted() { m_bSessionAborted = true; }
    virtual void ClearSessionAborted() { m_bSessionAborted = false; }
    bool IsSessionAborted() const { return m_bSessionAborted; }

    // ---- Not virtual ----
    const std::string& GetCallId() const { return m_Details.m_sCallID; }
    const CCallDetails& GetDetails() const { return m_Details; }
    void* GetContext() const { return m_pContext; }
    const std::string& GetProviderType() const { return m_sProviderType; }
    etProviderCallOperation GetMidCallOperation() const { return m_eMidCallOperation; }
    etProviderCallOperation GetQueuedOperation() const { return m_eQueuedOperation; }
    void SetExactDomainMatch(bool bExact) { m_bExactDomainMatch = bExact; }

    // The entry with the id, or null (logged).
    media::CVideoChannel* GetVideoChannelById(std::int32_t nChannelId);
    void SetVideoChannels(const VideoChannels& channels);
    // Appends unless an entry has the id; true either way.
    bool AddVideoChannel(const media::CVideoChannel& channel);
    // Overwrites the entry with the id; false when there is none.
    bool UpdateVideoChannel(const media::CVideoChannel& channel);
    // The three are true for an empty list.
    bool AreAllVideoChannelsDisabled() const;
    bool AreAllVideoChannelsDisabledLocally() const;
    bool AreAllVideoChannelsDisabledRemotely() const;
    // Disables every enabled channel as not wanted here.
    void DisableEnabledVideoChannels();
    void ResetNegotiatedVideoDirections();
    // At least two main video channels.
    bool IsMultiVideoStreamCall() const;
    // A channel the far end's offer disables is disabled here as disabled remotely.
    void SyncLocalVideoChannelStatusBasedOnIncomingSDPOffer(const media::CVideoChannel& offered);
    // A channel disabled remotely that the far end's offer enables is enabled again.
    void EnableLocalVideoChannelsBasedOnIncomingSDPOffer(const media::CVideoChannel& offered);

    AudioChannels GetAudioChannels() const { return m_audioChannels; }
    BFCPChannels GetBFCPChannels() const { return m_bfcpChannels; }
    // Append unless an entry has the id; false when one had.
    bool AddAudioChannel(const media::CChannel& channel);
    bool AddBFCPChannel(const media::CBFCPChannel& channel);
    bool UpdateAudioChannel(const media::CChannel& channel);

    void SetPendingVideoPreferences(const VideoResolutionPreferences& preferences);
    void SetPendingVideoPreference(const media::CVideoResolutionPreference& preference);
    // Applies receive preferences to the receive channels of a multi-stream call.
    void ProcessMidCallReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences);
    void SetCurrentReceiveVideoPreferences(const VideoResolutionPreferences& preferences)
    {
        m_currentReceiveVideoPreferences = preferences;
    }
    void SetCurrentVideoResolutionPreference(const media::CVideoResolutionPreference& preference)
    {
        m_eCurrentVideoResolutionPreference = preference;
    }
    bool ReceiveVideoPreferencesDiffer(const VideoResolutionPreferences& preferences) const;
    bool VideoResolutionPreferenceDiffers(const media::CVideoResolutionPreference& preference) const;
    const VideoResolutionPreferences& GetCurrentReceiveVideoPreferences() const
    {
        return m_currentReceiveVideoPreferences;
    }
    const VideoResolutionPreferences& GetPendingReceiveVideoPreferences() const
    {
        return m_pendingReceiveVideoPreferences;
    }

    // Starts the queued operation when there is one.
    void StartQueuedOperationIfAny();
    // Takes the queued operation, leaves none queued and starts it.
    void StartQueuedOperation();

    // Tells the listeners that the provider lets go of the call.
    void NotifyProviderCallBeingDestroyed(const ProviderCallPtr& call);

    bool GetStickyFlag() const { return m_Details.m_bStickyFlag; }
    // The reference a call service carries over from a matching call of its own.
    void SetReference(const std::string& sReference) { m_Details.m_sReference = sReference; }
    // Only ever sets the flag.
    void SetStickyFlag(bool bValue);

    // ---- Helpers ----
    // "0123456789*#ABCD" for tones 0 to 15; no character (0) for any other.
    static char GetDTMFDigitCharacter(std::int32_t nTone);
    // "180p" to "1080p"; "Unknown" otherwise.
    static const char* GetVideoResolutionName(std::int32_t nResolution);
    // "none" to "disable"; "none" otherwise.
    static const char* GetVideoModeName(std::uint32_t unMode);
    // "unknown", "send-only", "receive-only", "send-receive", "inactive"; "unknown" otherwise.
    static const char* GetMediaDirectionName(std::int32_t nDirection);
    // "NONE" to "SIGNAL_REOFFER"; "UNKNOWN" from 20 on.
    static const char* GetOperationName(std::uint32_t unOperation);
    static media::etMediaDirection VideoModeToMediaDirection(std::uint32_t unMode);
    // Sets the requested direction within what the channel's direction type allows.
    static void ApplyVideoDirection(media::CVideoChannel& channel, std::int32_t nDirection);
    // 0 and 1 stay, anything else is -1.
    static std::int32_t ToMultiVideoStreamSupportVersion(std::int32_t nVersion);

protected:
    // Each live listener of a copy of the set that is still registered when its turn
    // comes; an entry whose owner has gone is erased.
    template <class Notify>
    void NotifyListeners(Notify&& notify)
    {
        CListenable<IProviderCallListener>::NotifyLiveListeners(std::forward<Notify>(notify));
    }
    template <class Notify>
    void NotifyActiveTalkerListeners(Notify&& notify)
    {
        CListenable<IProviderActiveTalkerListener>::NotifyLiveListeners(std::forward<Notify>(notify));
    }

    bool m_bSessionAborted = false;
    CCallDetails m_Details;
    // In negotiation order: the main video channel first, then a multi-stream call's receive streams.
    VideoChannels m_videoChannels;
    // As they were before the last change of the receive preferences or of the video mode.
    VideoChannels m_previousVideoChannels;
    VideoResolutionPreferences m_currentReceiveVideoPreferences;
    VideoResolutionPreferences m_pendingReceiveVideoPreferences;
    media::CVideoResolutionPreference m_eCurrentVideoResolutionPreference = media::eVIDEO_RESOLUTION_1080P;
    media::CVideoResolutionPreference m_ePendingVideoResolutionPreference = media::eVIDEO_RESOLUTION_1080P;
    AudioChannels m_audioChannels;
    etVideoMode m_eQueuedVideoMode = eVIDEO_MODE_NONE;
    BFCPChannels m_bfcpChannels;
    void* const m_pContext;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    // For the derived class; the base takes no lock.
    CSyncLock m_lock;
    const std::string m_sProviderType;
    bool m_bIsWaitingForMediaResourceAvailability = false;
    bool m_bMediaResourceAvailable = true;
    bool m_bExactDomainMatch = true;
    etProviderCallOperation m_eQueuedOperation = ePROVIDER_CALL_OPERATION_NONE;
    etProviderCallOperation m_eMidCallOperation = ePROVIDER_CALL_OPERATION_NONE;
    std::string m_sDomain;

private:
    // "CProviderCall::<operation>(): "
    static std::string Prefix(const char* sOperation);
    // Stores a non-empty value and logs it; an empty one is logged and ignored.
    static void SetIdentifier(const char* sOperation, std::string& sField, const std::string& sValue,
                              const char* sEmptyText, const char* sNewText);
    // The title, " {", one line per entry and "}".
    static std::string PreferencesText(const char* sTitle, const VideoResolutionPreferences& preferences);
};

}  // namespace vantorkit
