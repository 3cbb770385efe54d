// The host's object for one call, one per native call: each request becomes one
// operation of the native call; native values become host values; at most one
// request of each kind is pending, a second one is refused at once with error 3
// ("The operation is already in progress."). The call's events reach its delegate,
// and complete the pending requests, on the client's delegate queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

class VTAudioDetails;
class VTCall;
class VTCapability;
class VTUserToUserInformation;
class VTVideoChannel;
class VTVideoDetails;

enum VTCallState : std::int64_t {
    VTCallStateIdle = 0,
    VTCallStateInitiating = 1,
    VTCallStateAlerting = 2,
    VTCallStateRemoteAlerting = 3,
    VTCallStateEstablished = 4,
    VTCallStateHolding = 5,
    VTCallStateHeld = 6,
    VTCallStateUnholding = 7,
    VTCallStateVideoUpdating = 8,
    VTCallStateTransferring = 9,
    VTCallStateTransferred = 10,
    VTCallStateIgnored = 11,
    VTCallStateFailed = 12,
    VTCallStateEnding = 13,
    VTCallStateEnded = 14,
    VTCallStateRenegotiating = 15,
    VTCallStateFarEndRenegotiating = 16,
};

// 0 none, 1 send and receive, 2 receive only, 3 send only, 4 inactive, 5 disabled.
enum VTVideoMode : std::int64_t {
    VTVideoModeNone = 0,
    VTVideoModeSendReceive = 1,
    VTVideoModeReceiveOnly = 2,
    VTVideoModeSendOnly = 3,
    VTVideoModeInactive = 4,
    VTVideoModeDisabled = 5,
};

// The keys sendDigit sends: the digits, then star, pound and A to D. Any other value is
// not sent (and is logged).
enum VTDTMFKey : std::int64_t {
    VTDTMFKeyZero = 0,
    VTDTMFKeyOne = 1,
    VTDTMFKeyTwo = 2,
    VTDTMFKeyThree = 3,
    VTDTMFKeyFour = 4,
    VTDTMFKeyFive = 5,
    VTDTMFKeySix = 6,
    VTDTMFKeySeven = 7,
    VTDTMFKeyEight = 8,
    VTDTMFKeyNine = 9,
    VTDTMFKeyStar = 10,
    VTDTMFKeyPound = 11,
    VTDTMFKeyA = 12,
    VTDTMFKeyB = 13,
    VTDTMFKeyC = 14,
    VTDTMFKeyD = 15,
};

// Why a call ended (callDidEnd_reason): this side ended it, or the far end (or the service).
enum VTCallEndReason : std::int64_t {
    VTCallEndReasonLocal = 0,
    VTCallEndReasonRemote = 1,
};

// The final report of a join (status 3) and of a transfer (status 6).
inline constexpr std::int64_t VTCallJoinStatusCompleted = 3;
inline constexpr std::int64_t VTCallTransferStatusCompleted = 6;

using VTCompletionHandler = std::function<void(std::shared_ptr<const platform::foundation::NSError> error)>;
// Join and transfer: progress reports, then the final status with the error when it failed.
using VTCallStatusHandler =
    std::function<void(std::int64_t status, std::shared_ptr<const platform::foundation::NSError> error)>;
using VTAudioDetailsCompletionHandler = std::function<void(std::shared_ptr<VTAudioDetails> details)>;
using VTVideoDetailsCompletionHandler = std::function<void(std::vector<std::shared_ptr<VTVideoDetails>> details)>;

// Implemented by the host: fill the slots it wants; an empty slot receives nothing
// (and no value object is made for it). The first argument is always the call.
struct VTCallDelegate : platform::foundation::NSObject {
    using Call = std::shared_ptr<VTCall>;
    using Error = std::shared_ptr<const platform::foundation::NSError>;

    std::function<void(Call call)> callDidStart;
    std::function<void(Call call, bool earlyMedia)> callDidBeginRemoteAlerting_withEarlyMedia;
    std::function<void(Call call)> callDidRedirect;
    std::function<void(Call call)> callDidQueue;
    std::function<void(Call call)> callWasIgnored;
    std::function<void(Call call)> callDidBeginEstablishing;
    std::function<void(Call call)> callDidEstablish;
    std::function<void(Call call, std::string remoteAddress, std::string displayName)>
        call_didChangeRemoteAddress_displayName;
    std::function<void(Call call)> callDidHold;
    std::function<void(Call call)> callDidUnhold;
    std::function<void(Call call)> callDidRemoteHold;
    std::function<void(Call call)> callDidRemoteUnhold;
    std::function<void(Call call)> callLongHoldTimeDidExpire;
    std::function<void(Call call)> callDidJoin;
    // The reason is a VTCallEndReason.
    std::function<void(Call call, std::int64_t reason)> callDidEnd_reason;
    std::function<void(Call call, Error error)> call_didFailWithError;
    std::function<void(Call call)> callDidDeny;
    std::function<void(Call call, bool muted)> call_didMuteAudio;
    std::function<void(Call call, bool silenced)> call_didSilenceSpeaker;
    std::function<void(Call call, std::vector<std::shared_ptr<VTVideoChannel>> channels)>
        call_didUpdateVideoChannels;
    std::function<void(Call call)> callDidReceiveVideoAddRequest;
    std::function<void(Call call, std::shared_ptr<VTVideoChannel> channel)> call_didAcceptVideoAddRequest;
    std::function<void(Call call)> callDidDenyVideoAddRequest;
    std::function<void(Call call)> callDidTimeoutVideoAddRequest;
    std::function<void(Call call)> callDidRemoteControlAnswer;
    std::function<void(Call call, bool conference)> call_didChangeConferenceStatus;
    std::function<void(Call call)> callServiceDidBecomeAvailable;
    std::function<void(Call call)> callServiceDidBecomeUnavailable;
    std::function<void(Call call)> callDidChangeCapabilities;
    std::function<void(Call call)> callParticipantMatchedContactsChanged;
    std::function<void(Call call)> callDidRequestDialToneForDigitCollection;
    std::function<void(Call call)> callDidCompleteDigitCollection;
    std::function<void(Call call, std::int64_t level)> call_didChangePrecedenceLevel;
    std::function<void(Call call, std::int64_t reason, bool completionRequiredByClient)>
        call_didPreempt_isPreemptionCompletionRequiredByClient;
    std::function<void(Call call, std::int64_t direction)> call_didChangeAllowedVideoDirection;
    std::function<void(Call call, std::map<std::string, std::string> properties)> call_didChangeExtraProperties;
    std::function<void(Call call, std::int64_t state)> call_didChangeRecordingState;
    std::function<void(Call call, bool secure)> call_didChangeSecureIndication;
    std::function<void(Call call, std::int64_t status)> call_didChangeVerificationStatus;
};

class VTCall : public platform::foundation::NSObject {
public:
    using Date = std::optional<std::chrono::system_clock::time_point>;

    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // Refused: null.
    static std::shared_ptr<VTCall> init();
    ~VTCall() override;

    std::shared_ptr<VTCallDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VTCallDelegate> delegate);

    // ---- Requests answered by events ----
    void start();
    void end();
    void accept();
    void ignore();
    // One VTDTMFKey; the digits go to the call's media engine.
    void sendDigit(std::int64_t digit);
    // 0 to 12 stay, anything larger is 13.
    void addRemoteAddressDigit(std::uint64_t digit);
    void setRemoteAddress(const std::optional<std::string>& remoteAddress);
    void setSubject(const std::optional<std::string>& subject);
    // No effect.
    void setMediaResourceAvailability(bool) {}

    // ---- Requests with a pending handler of their kind ----
    void holdWithCompletionHandler(VTCompletionHandler handler);
    void unholdWithCompletionHandler(VTCompletionHandler handler);
    void joinWithStatusHandler(VTCallStatusHandler handler);
    void denyWithCompletionHandler(VTCompletionHandler handler);
    // Reason 0 forbidden (403), 1 unavailable (480), 2 busy (486), 3 declined (603); others 480.
    void denyWithReason(std::int64_t reason, VTCompletionHandler handler);
    void transferToRemoteAddress(const std::optional<std::string>& remoteAddress, bool applyingDialingRules,
                                 VTCallStatusHandler handler);
    void transferToRemoteAddress(const std::optional<std::string>& remoteAddress, VTCallStatusHandler handler);
    void transferToCall(const std::shared_ptr<VTCall>& call, VTCallStatusHandler handler);
    void transferToVoicemailForRemoteAddress(const std::optional<std::string>& remoteAddress,
                                             bool applyingDialingRules, VTCallStatusHandler handler);
    void transferToVoicemailForRemoteAddress(const std::optional<std::string>& remoteAddress,
                                             VTCallStatusHandler handler);
    void muteAudio(bool mute, VTCompletionHandler handler);
    void silenceSpeaker(bool silence, VTCompletionHandler handler);
    void setVideoMode(std::int64_t videoMode, VTCompletionHandler handler);
    void acceptVideo(std::int64_t videoMode, VTCompletionHandler handler);
    void denyVideoWithCompletionHandler(VTCompletionHandler handler);
    // The native resolution preferences, in order.
    void setReceiveVideoResolutionPreferences(const std::vector<std::int32_t>& preferences,
                                              VTCompletionHandler handler);
    void setReceiveVideoResolutionPreferencesForMultiVideoStreaming(const std::vector<std::int32_t>& preferences,
                                                                    VTCompletionHandler handler);
    void setVideoResolutionPreferenceForMainVideoStreaming(std::int32_t preference, VTCompletionHandler handler);

    // ---- Requests whose handler travels with the native call; an empty handler asks nothing ----
    void readAudioDetailsWithCompletionHandler(VTAudioDetailsCompletionHandler handler);
    void readVideoDetailsWithCompletionHandler(VTVideoDetailsCompletionHandler handler);
    void addCollaborationWithCompletionHandler(VTCompletionHandler handler);

    // ---- The pending handlers: set while a request of the kind is pending ----
    VTCompletionHandler holdHandler() const;
    void setHoldHandler(VTCompletionHandler handler);
    VTCompletionHandler unholdHandler() const;
    void setUnholdHandler(VTCompletionHandler handler);
    VTCallStatusHandler joinHandler() const;
    void setJoinHandler(VTCallStatusHandler handler);
    VTCompletionHandler denyHandler() const;
    void setDenyHandler(VTCompletionHandler handler);
    VTCallStatusHandler transferHandler() const;
    void setTransferHandler(VTCallStatusHandler handler);
    VTCompletionHandler setVideoModeHandler() const;
    void setSetVideoModeHandler(VTCompletionHandler handler);
    VTCompletionHandler setVideoPreferenceHandler() const;
    void setSetVideoPreferenceHandler(VTCompletionHandler handler);
    VTCompletionHandler setMainVideoPreferenceHandler() const;
    void setSetMainVideoPreferenceHandler(VTCompletionHandler handler);
    VTCompletionHandler acceptVideoHandler() const;
    void setAcceptVideoHandler(VTCompletionHandler handler);
    VTCompletionHandler denyVideoHandler() const;
    void setDenyVideoHandler(VTCompletionHandler handler);
    VTCompletionHandler muteAudioHandler() const;
    void setMuteAudioHandler(VTCompletionHandler handler);
    VTCompletionHandler silenceSpeakerHandler() const;
    void setSilenceSpeakerHandler(VTCompletionHandler handler);

    // ---- Capabilities, each a new object ----
    std::shared_ptr<VTCapability> holdCapability() const;
    std::shared_ptr<VTCapability> unholdCapability() const;
    std::shared_ptr<VTCapability> joinCapability() const;
    std::shared_ptr<VTCapability> transferCapability() const;
    std::shared_ptr<VTCapability> transferToCallCapability(const std::shared_ptr<VTCall>& call) const;
    std::shared_ptr<VTCapability> transferToVoicemailCapability() const;
    std::shared_ptr<VTCapability> sendDigitCapability() const;
    std::shared_ptr<VTCapability> muteCapability() const;
    std::shared_ptr<VTCapability> unmuteCapability() const;
    std::shared_ptr<VTCapability> silenceSpeakerCapability() const;
    std::shared_ptr<VTCapability> unsilenceSpeakerCapability() const;
    std::shared_ptr<VTCapability> updateVideoModeCapability() const;
    std::shared_ptr<VTCapability> addCollaborationCapability() const;
    // Always null.
    std::shared_ptr<VTCapability> multiVideoChannelsCapability() const { return nullptr; }

    // ---- Read from the native call on every access ----
    std::int64_t callId() const;
    std::int64_t callType() const;
    VTCallState state() const;
    std::string remoteAddress() const;
    std::string remoteDisplayName() const;
    std::string remoteNumber() const;
    std::string vectorDirectoryNumberName() const;
    std::string remoteDialedNumber() const;
    std::string lineAppearanceOwnerAddress() const;
    std::string lineAppearanceOwnerDisplayName() const;
    std::string subject() const;
    std::string callerInformation() const;
    std::uint64_t lineAppearanceId() const;
    std::uint64_t abbreviatedDelayedRingCycles() const;
    std::int64_t alertType() const;
    std::int64_t lineAppearanceRingType() const;
    std::int64_t precedenceLevel() const;
    std::int64_t preemptionReason() const;
    std::int64_t supervisorCallType() const;
    // 0 none, 1 pending, 2 accepted or other.
    std::int64_t incomingVideoStatus() const;
    std::int64_t videoMode() const;
    std::int64_t allowedVideoDirection() const;
    bool isPresentationOnlyMode() const;
    bool isPickupCall() const;
    bool isTeamButtonCall() const;
    bool isConference() const;
    bool isIncoming() const;
    bool canAutoAnswer() const;
    bool isAutoAnswerEnabled() const;
    bool isServiceObserving() const;
    bool isRonaOrRoofRedirection() const;
    bool isCallerIdentityPrivate() const;
    bool isRemote() const;
    bool isServiceAvailable() const;
    bool isAnswered() const;
    bool isMissed() const;
    bool isAcdCall() const;
    bool isIgnored() const;
    bool isAudioMuted() const;
    bool isSpeakerSilenced() const;
    bool videoActive() const;
    // Null while the call was not established or held.
    Date establishedDate() const;
    Date heldDate() const;
    // Null when the call carries none.
    std::shared_ptr<VTUserToUserInformation> userToUserInformation() const;
    // Always null.
    std::shared_ptr<platform::foundation::NSObject> remoteParticipant() const { return nullptr; }

    // ---- Stored values nothing sets ----
    std::optional<std::string> callLocalReferenceId() const { return std::nullopt; }
    std::shared_ptr<platform::foundation::NSObject> conference() const { return nullptr; }
    bool isEmergencyCall() const { return false; }
    std::shared_ptr<VTCapability> denialCapability() const { return nullptr; }
    std::shared_ptr<platform::foundation::NSObject> forwardingInformation() const { return nullptr; }
    bool isRecordingActive() const { return false; }
    bool isRecordingPaused() const { return false; }
    bool isSecureCall() const { return false; }
    std::int64_t verificationStatus() const { return 0; }

    // The native extra properties, read once and kept until the call reports new ones.
    std::map<std::string, std::string> extraProperties();
    void setExtraProperties(std::map<std::string, std::string> properties);
    std::vector<std::shared_ptr<VTVideoChannel>> videoChannels() const;
    // Keeps copies of the channels.
    void updateVideoChannels(const std::vector<std::shared_ptr<VTVideoChannel>>& channels);

    // "Call N (State)", the auto-answer flags, the remote party, the supervisor call type.
    std::string description() const override;
    // The name of a host state; "Unknown" outside the table.
    static std::string stringForCallState(std::int64_t state);

private:
    VTCall();

    std::unique_ptr<Impl> m_pImpl;
};
