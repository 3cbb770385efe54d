// The native call's listener on the host side: each event becomes a message to
// the delegate of its VTCall and completes the request of that kind the VTCall
// keeps pending (cleared before the handler runs, so the handler may ask again;
// join and transfer progress leave it pending). Runs inside the client's drain of
// the callback queue, on the delegate queue, in the order the call raised them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/CallListener.h"
#include "platform/foundation/NSError.h"

class VTAudioDetails;
class VTCall;
class VTVideoDetails;

namespace vantorkit::objc {

// What a request that hands its handler to the native call gives as the context: the
// handler, kept until the native call answers or the VTCall goes.
struct CCallContext {
    std::function<void(std::shared_ptr<VTAudioDetails>)> audioDetails;
    std::function<void(std::vector<std::shared_ptr<VTVideoDetails>>)> videoDetails;
    std::function<void(std::shared_ptr<const platform::foundation::NSError>)> collaboration;
};

// Registers the context; its address is what the native call carries.
void* KeepCallContext(std::unique_ptr<CCallContext> context);
// The context while it is registered, no longer registered; null for any other address.
std::unique_ptr<CCallContext> TakeCallContext(void* context);

class CCallListener : public ICallListener {
public:
    explicit CCallListener(const std::shared_ptr<VTCall>& call) : m_pCall(call) {}

    void OnCallStarted(const CallPtr& call) override;
    void OnCallRemoteAlerting(const CallPtr& call, bool bEarlyMedia) override;
    void OnCallRedirected(const CallPtr& call) override;
    void OnCallQueued(const CallPtr& call) override;
    void OnCallIgnored(const CallPtr& call) override;
    void OnCallEstablishing(const CallPtr& call) override;
    void OnCallEstablished(const CallPtr& call) override;
    void OnCallRemoteAddressChanged(const CallPtr& call, const std::string& sAddress,
                                    const std::string& sDisplayName) override;
    void OnCallHeld(const CallPtr& call) override;
    void OnCallUnheld(const CallPtr& call) override;
    void OnCallHeldRemotely(const CallPtr& call) override;
    void OnCallUnheldRemotely(const CallPtr& call) override;
    void OnCallLongHoldTimeExpired(const CallPtr& call) override;
    void OnCallJoined(const CallPtr& call) override;
    void OnCallJoinProgressUpdate(const CallPtr& call, etJoinStatus eStatus) override;
    void OnCallJoinFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallHoldFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallUnholdFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallAudioMuteStatusChanged(const CallPtr& call, bool bMuted) override;
    void OnCallAudioMuteFailed(const CallPtr& call, bool bRequested, CallFailure failure) override;
    void OnCallSpeakerSilenceStatusChanged(const CallPtr& call, bool bSilenced) override;
    void OnCallSpeakerSilenceFailed(const CallPtr& call, bool bRequested, CallFailure failure) override;
    void OnCallReceiveVideoResolutionPreferencesSet(const CallPtr& call,
                                                    const VideoResolutionPreferences& preferences) override;
    void OnCallSetReceiveVideoResolutionPreferencesFailed(const CallPtr& call,
                                                          const VideoResolutionPreferences& preferences,
                                                          CallFailure failure) override;
    void OnCallVideoResolutionPreferenceSet(const CallPtr& call,
                                            const media::CVideoResolutionPreference& preference) override;
    void OnCallSetVideoResolutionPreferenceFailed(const CallPtr& call,
                                                  const media::CVideoResolutionPreference& preference,
                                                  CallFailure failure) override;
    void OnCallVideoModeSet(const CallPtr& call, etVideoMode eMode) override;
    void OnCallSetVideoModeFailed(const CallPtr& call, etVideoMode eMode, CallFailure failure) override;
    void OnCallVideoChannelsUpdated(const CallPtr& call, const std::vector<media::CVideoChannel>& channels) override;
    void OnCallIncomingVideoAddRequestReceived(const CallPtr& call) override;
    void OnCallIncomingVideoAddRequestAccepted(const CallPtr& call, const media::CVideoChannel& channel) override;
    void OnCallIncomingVideoAddRequestDenied(const CallPtr& call) override;
    void OnCallIncomingVideoAddRequestTimedout(const CallPtr& call) override;
    void OnCallAcceptVideoFailed(const CallPtr& call, etVideoMode eMode, CallFailure failure) override;
    void OnCallDenyVideoFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallRemoteControlAnswer(const CallPtr& call) override;
    void OnCallEnded(const CallPtr& call, etEndCallReason eReason) override;
    void OnCallFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallDenied(const CallPtr& call) override;
    void OnCallDenialFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallTransferProgressUpdate(const CallPtr& call, etTransferStatus eStatus) override;
    void OnCallTransferSuccessful(const CallPtr& call) override;
    void OnCallTransferFailed(const CallPtr& call, CallFailure failure) override;
    void OnCallAudioDetailsAvailable(const CallPtr& call, media::CAudioDetails details, void* pContext) override;
    void OnCallVideoDetailsAvailable(const CallPtr& call, std::vector<media::CVideoDetails> details,
                                     void* pContext) override;
    void OnCallConferenceStatusChanged(const CallPtr& call, bool bConference) override;
    void OnCallServiceAvailable(const CallPtr& call) override;
    void OnCallServiceUnavailable(const CallPtr& call) override;
    void OnCallCapabilitiesChanged(const CallPtr& call) override;
    void OnCallParticipantMatchedContactsChanged(const CallPtr& call) override;
    void OnCallDigitCollectionPlayDialTone(const CallPtr& call) override;
    void OnCallDigitCollectionCompleted(const CallPtr& call) override;
    void OnCallPrecedenceLevelChanged(const CallPtr& call, std::int32_t nPrecedenceLevel) override;
    void OnCallPreempted(const CallPtr& call, std::int32_t nPreemptionReason,
                         bool bCompletionRequiredByClient) override;
    void OnCallExtraPropertiesChanged(const CallPtr& call, const std::map<std::string, std::string>& properties) override;
    void OnCallAllowedVideoDirectionChanged(const CallPtr& call, std::int32_t nAllowedDirection) override;
    void OnCallAudioDirectionChanged(const CallPtr&, media::etMediaDirection) override {}
    void OnCallRecordingStateChanged(const CallPtr& call, etCallRecordingState eState) override;
    void OnCallSecureIndicationChanged(const CallPtr& call, bool bSecure) override;
    void OnCallVerificationStatusChanged(const CallPtr& call, std::int32_t nStatus) override;

private:
    // Clears the pending handler of the kind, then calls it; with a state, only when the
    // pending request asked for it (mute, silence).
    void Complete(std::size_t kind, std::shared_ptr<const platform::foundation::NSError> error,
                  std::optional<bool> state = std::nullopt);
    // Join and transfer: a final report clears the handler first, progress leaves it pending.
    void Report(std::size_t kind, std::int64_t status, std::shared_ptr<const platform::foundation::NSError> error,
                bool final);

    const std::weak_ptr<VTCall> m_pCall;
};

}  // namespace vantorkit::objc
