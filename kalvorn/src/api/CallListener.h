// The events of one call. The call object queues each for its host listeners on
// the application callback queue (they run on the host's delegate queue) and
// then tells its direct listeners at once, on the notifying thread, while it
// holds its lock. The first argument is always the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaDetails.h"
#include "platform/pellumar/MediaTypes.h"
#include "provider/interface/call/CallFailure.h"
#include "provider/interface/call/CallTypes.h"

namespace vantorkit {

// A declaration is enough here, because the events only pass the call by shared pointer and never
// look inside it.
class ICall;

// Progress values a provider call reports and the call passes on unchanged.
enum etJoinStatus : std::int32_t {};
// No values are named, but the fixed underlying type lets the enum hold any 32-bit number, so a
// status can be cast in and back out without loss. A listener has to compare such a status by
// number.
enum etTransferStatus : std::int32_t {};

// The interface for both host and direct listeners. Apart from OnCallAttachmentTimerExpired its
// events are pure virtual, so a class that wants only a few derives from IEmptyCallListener
// instead. A direct listener runs inside the call's lock: it should return quickly and not wait
// for a thread that needs the same call. Taking the call service's lock from there would reverse
// the order used by HasAnotherLiveCall, service first and calls second, and two threads could then
// block each other.
class ICallListener {
public:
    using CallPtr = std::shared_ptr<ICall>;
    using VideoResolutionPreferences = std::vector<media::CVideoResolutionPreference>;

    // Virtual so that deleting an implementation through this interface runs the derived
    // destructor.
    virtual ~ICallListener() = default;

    // As in the events below, the call comes as a reference to a shared pointer. A listener that
    // needs the call after returning copies the pointer, which also keeps the call alive; storing
    // the reference would not.
    virtual void OnCallStarted(const CallPtr& call) = 0;
    virtual void OnCallRemoteAlerting(const CallPtr& call, bool bEarlyMedia) = 0;
    virtual void OnCallRedirected(const CallPtr& call) = 0;
    virtual void OnCallQueued(const CallPtr& call) = 0;
    virtual void OnCallIgnored(const CallPtr& call) = 0;
    virtual void OnCallEstablishing(const CallPtr& call) = 0;
    virtual void OnCallEstablished(const CallPtr& call) = 0;
    // Both strings are references as well, so they are copied if they must outlast the event.
    virtual void OnCallRemoteAddressChanged(const CallPtr& call, const std::string& sAddress,
                                            const std::string& sDisplayName) = 0;
    virtual void OnCallHeld(const CallPtr& call) = 0;
    virtual void OnCallUnheld(const CallPtr& call) = 0;
    virtual void OnCallHeldRemotely(const CallPtr& call) = 0;
    virtual void OnCallUnheldRemotely(const CallPtr& call) = 0;
    virtual void OnCallLongHoldTimeExpired(const CallPtr& call) = 0;
    virtual void OnCallJoined(const CallPtr& call) = 0;
    virtual void OnCallJoinProgressUpdate(const CallPtr& call, etJoinStatus eStatus) = 0;
    // The failure events carry a CallFailure where the matching success event carries none, so the
    // two outcomes need separate handlers.
    virtual void OnCallJoinFailed(const CallPtr& call, CallFailure failure) = 0;
    virtual void OnCallHoldFailed(const CallPtr& call, CallFailure failure) = 0;
    virtual void OnCallUnholdFailed(const CallPtr& call, CallFailure failure) = 0;
    virtual void OnCallAudioMuteStatusChanged(const CallPtr& call, bool bMuted) = 0;
    // bRequested is the state that was asked for, not the one in force: a failed unmute arrives
    // with false, while the call may still be muted. Only the status event above should drive a
    // mute display.
    virtual void OnCallAudioMuteFailed(const CallPtr& call, bool bRequested, CallFailure failure) = 0;
    virtual void OnCallSpeakerSilenceStatusChanged(const CallPtr& call, bool bSilenced) = 0;
    // bRequested reads as in OnCallAudioMuteFailed: the wanted silence state, which was not
    // reached.
    virtual void OnCallSpeakerSilenceFailed(const CallPtr& call, bool bRequested, CallFailure failure) = 0;
    virtual void OnCallReceiveVideoResolutionPreferencesSet(const CallPtr& call,
                                                            const VideoResolutionPreferences& preferences) = 0;
    // The preferences come back with the failure, so a listener can tell which request failed
    // without remembering it.
    virtual void OnCallSetReceiveVideoResolutionPreferencesFailed(const CallPtr& call,
                                                                  const VideoResolutionPreferences& preferences,
                                                                  CallFailure failure) = 0;
    // Takes a single preference, while the two receive events above take a list. The names are
    // close, so marking an implementation with override lets the compiler catch a mix-up.
    virtual void OnCallVideoResolutionPreferenceSet(const CallPtr& call,
                                                    const media::CVideoResolutionPreference& preference) = 0;
    virtual void OnCallSetVideoResolutionPreferenceFailed(const CallPtr& call,
                                                          const media::CVideoResolutionPreference& preference,
                                                          CallFailure failure) = 0;
    virtual void OnCallVideoModeSet(const CallPtr& call, etVideoMode eMode) = 0;
    virtual void OnCallSetVideoModeFailed(const CallPtr& call, etVideoMode eMode, CallFailure failure) = 0;
    // The vector may hold no channels, so a listener tests for that before it takes the first
    // element. It is a reference, and is copied if the channels are needed later.
    virtual void OnCallVideoChannelsUpdated(const CallPtr& call, const std::vector<media::CVideoChannel>& channels) = 0;
    virtual void OnCallIncomingVideoAddRequestReceived(const CallPtr& call) = 0;
    // Of the events about an incoming request to add video, this alone brings a channel; receipt,
    // denial and timeout name just the call.
    virtual void OnCallIncomingVideoAddRequestAccepted(const CallPtr& call, const media::CVideoChannel& channel) = 0;
    virtual void OnCallIncomingVideoAddRequestDenied(const CallPtr& call) = 0;
    virtual void OnCallIncomingVideoAddRequestTimedout(const CallPtr& call) = 0;
    // The mode is passed along with the failure, which OnCallDenyVideoFailed has no need for,
    // since a denial selects no mode.
    virtual void OnCallAcceptVideoFailed(const CallPtr& call, etVideoMode eMode, CallFailure failure) = 0;
    virtual void OnCallDenyVideoFailed(const CallPtr& call, CallFailure failure) = 0;
    virtual void OnCallRemoteControlAnswer(const CallPtr& call) = 0;
    // The end of a call brings an etEndCallReason, whereas OnCallFailed brings a CallFailure. The
    // two are different types, and a number from one must not be read as the other.
    virtual void OnCallEnded(const CallPtr& call, etEndCallReason eReason) = 0;
    virtual void OnCallFailed(const CallPtr& call, CallFailure failure) = 0;
    virtual void OnCallDenied(const CallPtr& call) = 0;
    virtual void OnCallDenialFailed(const CallPtr& call, CallFailure failure) = 0;
    virtual void OnCallTransferProgressUpdate(const CallPtr& call, etTransferStatus eStatus) = 0;
    virtual void OnCallTransferSuccessful(const CallPtr& call) = 0;
    virtual void OnCallTransferFailed(const CallPtr& call, CallFailure failure) = 0;
    // The context is the asker's, handed back unchanged.
    virtual void OnCallAudioDetailsAvailable(const CallPtr& call, media::CAudioDetails details, void* pContext) = 0;
    // The vector comes by value, so each listener has its own copy to change, keep or move from.
    // The context is an untyped pointer: the receiver must cast it back to exactly the type the
    // asker passed in, and the event does not keep the object behind it alive, so the asker must
    // do so until the answer has come.
    virtual void OnCallVideoDetailsAvailable(const CallPtr& call, std::vector<media::CVideoDetails> details,
                                             void* pContext) = 0;
    virtual void OnCallConferenceStatusChanged(const CallPtr& call, bool bConference) = 0;
    virtual void OnCallServiceAvailable(const CallPtr& call) = 0;
    virtual void OnCallServiceUnavailable(const CallPtr& call) = 0;
    // Says that something changed but not what, so the listener asks the call again. A host
    // listener runs later from a queue, and may then read a state newer than the one that raised
    // the event.
    virtual void OnCallCapabilitiesChanged(const CallPtr& call) = 0;
    // Never told by the call object, like OnCallEstablishing, OnCallLongHoldTimeExpired and
    // the precedence, preemption, allowed-direction, secure-indication and verification events.
    virtual void OnCallParticipantMatchedContactsChanged(const CallPtr& call) = 0;
    virtual void OnCallDigitCollectionPlayDialTone(const CallPtr& call) = 0;
    virtual void OnCallDigitCollectionCompleted(const CallPtr& call) = 0;
    virtual void OnCallPrecedenceLevelChanged(const CallPtr& call, std::int32_t nPrecedenceLevel) = 0;
    virtual void OnCallPreempted(const CallPtr& call, std::int32_t nPreemptionReason,
                                 bool bCompletionRequiredByClient) = 0;
    // The map is const, so a lookup goes through find or at; operator[] would not compile because
    // it may insert. A missing key is a case to handle, as nothing here fixes which keys are
    // present.
    virtual void OnCallExtraPropertiesChanged(const CallPtr& call,
                                              const std::map<std::string, std::string>& properties) = 0;
    // A plain integer, unlike the etMediaDirection of the audio event that follows; the type gives
    // no ground for treating the two numberings as equal.
    virtual void OnCallAllowedVideoDirectionChanged(const CallPtr& call, std::int32_t nAllowedDirection) = 0;
    virtual void OnCallAudioDirectionChanged(const CallPtr& call, media::etMediaDirection eDirection) = 0;
    virtual void OnCallRecordingStateChanged(const CallPtr& call, etCallRecordingState eState) = 0;
    virtual void OnCallSecureIndicationChanged(const CallPtr& call, bool bSecure) = 0;
    virtual void OnCallVerificationStatusChanged(const CallPtr& call, std::int32_t nStatus) = 0;
    // A call made from a push message got no provider call in time (no call of this system
    // arms the timer); told to its direct listeners, which alone need to hear it.
    virtual void OnCallAttachmentTimerExpired(const CallPtr&) {}
};

// Every event ignored unless overridden.
class IEmptyCallListener : public ICallListener {
public:
    // These bodies make the class concrete. A new pure virtual event in ICallListener needs an
    // empty body here too, otherwise each derived class that does not override it becomes abstract
    // and can't be created. The override keyword turns a changed signature into a compile error,
    // and the unnamed parameters avoid warnings about unused arguments.
    void OnCallStarted(const CallPtr&) override {}
    void OnCallRemoteAlerting(const CallPtr&, bool) override {}
    void OnCallRedirected(const CallPtr&) override {}
    void OnCallQueued(const CallPtr&) override {}
    void OnCallIgnored(const CallPtr&) override {}
    void OnCallEstablishing(const CallPtr&) override {}
    void OnCallEstablished(const CallPtr&) override {}
    void OnCallRemoteAddressChanged(const CallPtr&, const std::string&, const std::string&) override {}
    void OnCallHeld(const CallPtr&) override {}
    void OnCallUnheld(const CallPtr&) override {}
    void OnCallHeldRemotely(const CallPtr&) override {}
    void OnCallUnheldRemotely(const CallPtr&) override {}
    void OnCallLongHoldTimeExpired(const CallPtr&) override {}
    void OnCallJoined(const CallPtr&) override {}
    void OnCallJoinProgressUpdate(const CallPtr&, etJoinStatus) override {}
    void OnCallJoinFailed(const CallPtr&, CallFailure) override {}
    void OnCallHoldFailed(const CallPtr&, CallFailure) override {}
    void OnCallUnholdFailed(const CallPtr&, CallFailure) override {}
    void OnCallAudioMuteStatusChanged(const CallPtr&, bool) override {}
    void OnCallAudioMuteFailed(const CallPtr&, bool, CallFailure) override {}
    void OnCallSpeakerSilenceStatusChanged(const CallPtr&, bool) override {}
    void OnCallSpeakerSilenceFailed(const CallPtr&, bool, CallFailure) override {}
    // CallPtr and VideoResolutionPreferences are aliases inherited from ICallListener, so a change
    // of type there reaches these signatures as well.
    void OnCallReceiveVideoResolutionPreferencesSet(const CallPtr&, const VideoResolutionPreferences&) override {}
    void OnCallSetReceiveVideoResolutionPreferencesFailed(const CallPtr&, const VideoResolutionPreferences&,
                                                          CallFailure) override
    {
    }
    void OnCallVideoResolutionPreferenceSet(const CallPtr&, const media::CVideoResolutionPreference&) override {}
    void OnCallSetVideoResolutionPreferenceFailed(const CallPtr&, const media::CVideoResolutionPreference&,
                                                  CallFailure) override
    {
    }
    void OnCallVideoModeSet(const CallPtr&, etVideoMode) override {}
    void OnCallSetVideoModeFailed(const CallPtr&, etVideoMode, CallFailure) override {}
    void OnCallVideoChannelsUpdated(const CallPtr&, const std::vector<media::CVideoChannel>&) override {}
    void OnCallIncomingVideoAddRequestReceived(const CallPtr&) override {}
    void OnCallIncomingVideoAddRequestAccepted(const CallPtr&, const media::CVideoChannel&) override {}
    void OnCallIncomingVideoAddRequestDenied(const CallPtr&) override {}
    void OnCallIncomingVideoAddRequestTimedout(const CallPtr&) override {}
    void OnCallAcceptVideoFailed(const CallPtr&, etVideoMode, CallFailure) override {}
    void OnCallDenyVideoFailed(const CallPtr&, CallFailure) override {}
    void OnCallRemoteControlAnswer(const CallPtr&) override {}
    // Nothing is done here, so an override need not call the base version.
    void OnCallEnded(const CallPtr&, etEndCallReason) override {}
    void OnCallFailed(const CallPtr&, CallFailure) override {}
    void OnCallDenied(const CallPtr&) override {}
    void OnCallDenialFailed(const CallPtr&, CallFailure) override {}
    void OnCallTransferProgressUpdate(const CallPtr&, etTransferStatus) override {}
    void OnCallTransferSuccessful(const CallPtr&) override {}
    void OnCallTransferFailed(const CallPtr&, CallFailure) override {}
    void OnCallAudioDetailsAvailable(const CallPtr&, media::CAudioDetails, void*) override {}
    // Even when ignored, the vector is taken by value, so the notifier still pays for building the
    // argument.
    void OnCallVideoDetailsAvailable(const CallPtr&, std::vector<media::CVideoDetails>, void*) override {}
    void OnCallConferenceStatusChanged(const CallPtr&, bool) override {}
    void OnCallServiceAvailable(const CallPtr&) override {}
    void OnCallServiceUnavailable(const CallPtr&) override {}
    void OnCallCapabilitiesChanged(const CallPtr&) override {}
    // Needed although the call object never raises this event: it is pure virtual in the
    // interface, and leaving it out would make the class abstract.
    void OnCallParticipantMatchedContactsChanged(const CallPtr&) override {}
    void OnCallDigitCollectionPlayDialTone(const CallPtr&) override {}
    void OnCallDigitCollectionCompleted(const CallPtr&) override {}
    void OnCallPrecedenceLevelChanged(const CallPtr&, std::int32_t) override {}
    void OnCallPreempted(const CallPtr&, std::int32_t, bool) override {}
    void OnCallExtraPropertiesChanged(const CallPtr&, const std::map<std::string, std::string>&) override {}
    void OnCallAllowedVideoDirectionChanged(const CallPtr&, std::int32_t) override {}
    void OnCallAudioDirectionChanged(const CallPtr&, media::etMediaDirection) override {}
    void OnCallRecordingStateChanged(const CallPtr&, etCallRecordingState) override {}
    void OnCallSecureIndicationChanged(const CallPtr&, bool) override {}
    // OnCallAttachmentTimerExpired has no entry in this class, because the interface already gives
    // it an empty body.
    void OnCallVerificationStatusChanged(const CallPtr&, std::int32_t) override {}
};

}  // namespace vantorkit
