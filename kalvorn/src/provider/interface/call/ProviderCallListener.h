// The events of a provider call, reported synchronously on the core thread. The
// first argument is the reporting call (empty in the reports of the base class,
// which holds no shared reference to itself).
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
#include "provider/interface/call/ProviderCallState.h"

namespace vantorkit {

// Forward declarations are enough for these five because the events take them by reference or
// through shared_ptr. A listener that looks inside one must include its full definition itself.
class BaseCollabDetails;
class CBackgroundTaskAutoLock;
class CConferenceDetails;
class CProviderCall;
class IProviderContentSharing;

using ProviderCallPtr = std::shared_ptr<CProviderCall>;
using VideoResolutionPreferences = std::vector<media::CVideoResolutionPreference>;

// The events are pure virtual, so a class derived straight from this interface must define the
// whole set before it can be instantiated. When an event is added here, give
// IEmptyProviderCallListener an empty override too; otherwise its subclasses turn abstract and
// stop compiling.
class IProviderCallListener {
public:
    // Virtual so that a listener deleted through a pointer to this interface runs its own
    // destructor.
    virtual ~IProviderCallListener() = default;

    // The pointer arrives by const reference. Copy the shared_ptr to keep the call after
    // returning, and test it before dereferencing, since a report from the base class brings an
    // empty one.
    virtual void OnProviderCallStarted(const ProviderCallPtr& call) = 0;
    // etProviderCallState has a single remote alerting value, 2, which cannot express early media.
    // A listener that treats the two cases differently has to take the difference from
    // bEarlyMedia.
    virtual void OnProviderCallRemoteAlerting(const ProviderCallPtr& call, bool bEarlyMedia) = 0;
    virtual void OnProviderCallRedirected(const ProviderCallPtr& call) = 0;
    // The state enum has no queued value, so a listener that shows queueing has to remember this
    // event rather than read it back from the state.
    virtual void OnProviderCallQueued(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallIgnored(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallEstablished(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallAccepted(const ProviderCallPtr& call) = 0;
    // Both strings are references into the reporter's data. Copy them if they are needed after the
    // event returns.
    virtual void OnProviderCallRemoteAddressChanged(const ProviderCallPtr& call, const std::string& sRemoteAddress,
                                                    const std::string& sRemoteDisplayName, bool bValue) = 0;
    virtual void OnProviderCallHeld(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallUnheld(const ProviderCallPtr& call) = 0;
    // Remote hold has its own pair of events, while the state enum has one held value, 6, that
    // does not say which side holds. To tell the sides apart, track this pair separately from
    // OnProviderCallHeld and OnProviderCallUnheld.
    virtual void OnProviderCallHeldRemotely(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallUnheldRemotely(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallJoined(const ProviderCallPtr& call) = 0;
    // A plain signed number for which the interface sets no unit or range, so do not scale it as a
    // percentage without checking the provider that reports it.
    virtual void OnProviderCallJoinProgressUpdate(const ProviderCallPtr& call, std::int32_t nProgress) = 0;
    // CallFailure comes by value here and in the other failure events, so it can be stored without
    // concern for the reporter's lifetime.
    virtual void OnProviderCallJoinFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    // A hold has two possible outcomes in this interface, OnProviderCallHeld and this one. A
    // listener that marks a hold as pending must clear the mark in both, or it stays pending after
    // a failure.
    virtual void OnProviderCallHoldFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    virtual void OnProviderCallUnholdFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    virtual void OnProviderCallAudioMuteStatusChanged(const ProviderCallPtr& call, bool bMuted) = 0;
    // One event serves a failed mute and a failed unmute; bRequested carries the value that was
    // asked for, not the current status. With bRequested true, it was the muting that failed.
    virtual void OnProviderCallAudioMuteFailed(const ProviderCallPtr& call, bool bRequested, CallFailure failure) = 0;
    virtual void OnProviderCallSpeakerSilenceStatusChanged(const ProviderCallPtr& call, bool bSilenced) = 0;
    virtual void OnProviderCallSpeakerSilenceFailed(const ProviderCallPtr& call, bool bRequested,
                                                    CallFailure failure) = 0;
    // Carries a whole list of preferences, while OnProviderCallVideoResolutionPreferenceSet
    // further down carries a single one. The two have separate failure events, so handle the pair
    // that matches the request made.
    virtual void OnProviderCallReceiveVideoResolutionPreferencesSet(const ProviderCallPtr& call,
                                                                    const VideoResolutionPreferences& preferences) = 0;
    virtual void OnProviderCallSetReceiveVideoResolutionPreferencesFailed(
        const ProviderCallPtr& call, const VideoResolutionPreferences& preferences, CallFailure failure) = 0;
    virtual void OnProviderCallVideoResolutionPreferenceSet(const ProviderCallPtr& call,
                                                            const media::CVideoResolutionPreference& preference) = 0;
    virtual void OnProviderCallSetVideoResolutionPreferenceFailed(const ProviderCallPtr& call,
                                                                  const media::CVideoResolutionPreference& preference,
                                                                  CallFailure failure) = 0;
    virtual void OnProviderCallVideoModeSet(const ProviderCallPtr& call, etVideoMode eMode) = 0;
    virtual void OnProviderCallSetVideoModeFailed(const ProviderCallPtr& call, etVideoMode eMode,
                                                  CallFailure failure) = 0;
    // The vector is the reporter's and is passed by reference; copy it to compare with a later
    // update. It can be empty, so check before taking the first channel.
    virtual void OnProviderCallVideoChannelsUpdated(const ProviderCallPtr& call,
                                                    const std::vector<media::CVideoChannel>& channels) = 0;
    // Opens an exchange that has separate events for accepted, denied and timed out. A listener
    // that shows a prompt here should take it down in those three, and also be ready for
    // OnProviderCallAcceptVideoFailed and OnProviderCallDenyVideoFailed, which report that the
    // answer itself did not go through.
    virtual void OnProviderCallIncomingVideoAddRequestReceived(const ProviderCallPtr& call) = 0;
    // Unlike the denied and timed-out events, this one hands over the video channel, by reference,
    // so copy it if it is needed later.
    virtual void OnProviderCallIncomingVideoAddRequestAccepted(const ProviderCallPtr& call,
                                                               const media::CVideoChannel& channel) = 0;
    virtual void OnProviderCallIncomingVideoAddRequestDenied(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallIncomingVideoAddRequestTimedout(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallAcceptVideoFailed(const ProviderCallPtr& call, etVideoMode eMode,
                                                 CallFailure failure) = 0;
    virtual void OnProviderCallDenyVideoFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    virtual void OnProviderCallRemoteControlAnswer(const ProviderCallPtr& call) = 0;
    // The HTTP call session passes 0 when its call ended here, 1 when the far end ended it.
    // The background task keeps the application running until the listeners are done; may be empty.
    virtual void OnProviderCallEnded(const ProviderCallPtr& call, etEndCallReason eReason,
                                     const std::shared_ptr<CBackgroundTaskAutoLock>& backgroundTask) = 0;
    // Failure is reported apart from the end of a call: it brings a CallFailure instead of an end
    // reason, and no background task. The state enum separates them as well, with 12 for failed
    // and 14 for ended.
    virtual void OnProviderCallFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    virtual void OnProviderCallDenied(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallDenialFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    virtual void OnProviderCallTransferProgressUpdate(const ProviderCallPtr& call, std::int32_t nProgress) = 0;
    virtual void OnProviderCallTransferSuccessful(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallTransferFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    // The context is the asker's, handed back unchanged.
    virtual void OnProviderCallAudioDetailsAvailable(const ProviderCallPtr& call, const media::CAudioDetails& details,
                                                     void* pContext) = 0;
    // As with the audio details, pContext is an untyped pointer. Cast it back to exactly the type
    // that was passed with the request, because the compiler cannot check it.
    virtual void OnProviderCallVideoDetailsAvailable(const ProviderCallPtr& call,
                                                     const std::vector<media::CVideoDetails>& details,
                                                     void* pContext) = 0;
    // Gives the new state without the one before it. A listener that acts on a transition, such as
    // 6 (held) to 7 (unholding), has to remember the last state it was told.
    virtual void OnProviderCallStateChanged(const ProviderCallPtr& call, etProviderCallState eState) = 0;
    virtual void OnProviderCallConferenceStatusChanged(const ProviderCallPtr& call, bool bConference,
                                                       bool bSecondStatus) = 0;
    // The details come as a reference to a base type. Copying them into a BaseCollabDetails value
    // would cut off whatever a derived type adds.
    virtual void OnProviderCallCollaborationDetailsChanged(const ProviderCallPtr& call,
                                                           const BaseCollabDetails& details, bool bValue) = 0;
    // Copying the shared_ptr keeps the sharing object alive. Release that copy in
    // OnProviderCallContentSharingUnavailable, or the object outlives its availability.
    virtual void OnProviderCallContentSharingAvailable(const ProviderCallPtr& call,
                                                        const std::shared_ptr<IProviderContentSharing>& contentSharing) = 0;
    virtual void OnProviderCallContentSharingUnavailable(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallContentSharingStarted(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallServiceAvailable(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallServiceUnavailable(const ProviderCallPtr& call) = 0;
    // Brings no values, so the listener has to ask the call for its present capabilities. That
    // needs a non-empty call pointer.
    virtual void OnProviderCallCapabilitiesChanged(const ProviderCallPtr& call) = 0;
    // The provider lets go of the call.
    virtual void OnProviderCallBeingDestroyed(const ProviderCallPtr& call) = 0;
    // Both arguments have the same type, so the compiler will not notice a swap. If call B takes
    // the place of call A, the event gets (A, B).
    virtual void OnProviderCallBeingReplaced(const ProviderCallPtr& replacedCall,
                                             const ProviderCallPtr& replacingCall) = 0;
    // The order matches the replacement event: the call that comes back is first and the one now
    // in use second. Undoing the replacement of A by B therefore gets (A, B) again.
    virtual void OnProviderCallBeingRestored(const ProviderCallPtr& callToRestore, const ProviderCallPtr& callInUse) = 0;
    // Two calls of the same type once more, but here the new call comes first and the transferred
    // one second, the reverse of the old-then-new order in OnProviderCallBeingReplaced.
    virtual void OnProviderUpdateStatus(const ProviderCallPtr& newCall, const ProviderCallPtr& transferredCall) = 0;
    virtual void OnProviderCallConferenceRequested(const ProviderCallPtr& call,
                                                   const std::shared_ptr<CConferenceDetails>& details) = 0;
    virtual void OnProviderCallDigitCollectionPlayDialTone(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallDigitCollectionCompleted(const ProviderCallPtr& call) = 0;
    // Start and stop share this event. Check bStarted before attaching anything to the channel.
    virtual void OnProviderCallRemoteVideoChanged(const ProviderCallPtr& call, const media::CVideoChannel& channel,
                                                  bool bStarted) = 0;
    virtual void OnProviderCallVideoSourceChanged(const ProviderCallPtr& call, const media::CVideoChannel& channel,
                                                  std::uint32_t unContributingSource) = 0;
    // The map is const, so operator[] does not compile on it. Use find for a property that may be
    // absent, since at throws on a missing key.
    virtual void OnProviderCallExtraPropertiesChanged(const ProviderCallPtr& call,
                                                      const std::map<std::string, std::string>& properties) = 0;
    // Neither this event nor its completed counterpart identifies the operation. If operations can
    // overlap, a listener showing activity needs a count rather than a flag.
    virtual void OnProviderCallInternalOperationStarted(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallInternalOperationCompleted(const ProviderCallPtr& call) = 0;
    virtual void OnProviderCallAudioDirectionChanged(const ProviderCallPtr& call, media::etMediaDirection eDirection) = 0;
    virtual void OnProviderCallRecordingStateChanged(const ProviderCallPtr& call, etCallRecordingState eState) = 0;
};

// Every event ignored unless overridden.
class IEmptyProviderCallListener : public IProviderCallListener {
public:
    // Parameters stay unnamed because the empty bodies do not use them. In a subclass, mark
    // handlers with override: a handler whose signature differs slightly would otherwise compile
    // as a new function, and the event would end here unnoticed.
    void OnProviderCallStarted(const ProviderCallPtr&) override {}
    void OnProviderCallRemoteAlerting(const ProviderCallPtr&, bool) override {}
    void OnProviderCallRedirected(const ProviderCallPtr&) override {}
    void OnProviderCallQueued(const ProviderCallPtr&) override {}
    void OnProviderCallIgnored(const ProviderCallPtr&) override {}
    void OnProviderCallEstablished(const ProviderCallPtr&) override {}
    void OnProviderCallAccepted(const ProviderCallPtr&) override {}
    void OnProviderCallRemoteAddressChanged(const ProviderCallPtr&, const std::string&, const std::string&,
                                            bool) override
    {
    }
    void OnProviderCallHeld(const ProviderCallPtr&) override {}
    void OnProviderCallUnheld(const ProviderCallPtr&) override {}
    void OnProviderCallHeldRemotely(const ProviderCallPtr&) override {}
    void OnProviderCallUnheldRemotely(const ProviderCallPtr&) override {}
    void OnProviderCallJoined(const ProviderCallPtr&) override {}
    void OnProviderCallJoinProgressUpdate(const ProviderCallPtr&, std::int32_t) override {}
    // Failures are dropped without a log line here and in the other failure events below. A
    // subclass that starts an operation should override the matching one to learn that it did not
    // succeed.
    void OnProviderCallJoinFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallHoldFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallUnholdFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallAudioMuteStatusChanged(const ProviderCallPtr&, bool) override {}
    void OnProviderCallAudioMuteFailed(const ProviderCallPtr&, bool, CallFailure) override {}
    void OnProviderCallSpeakerSilenceStatusChanged(const ProviderCallPtr&, bool) override {}
    void OnProviderCallSpeakerSilenceFailed(const ProviderCallPtr&, bool, CallFailure) override {}
    void OnProviderCallReceiveVideoResolutionPreferencesSet(const ProviderCallPtr&,
                                                            const VideoResolutionPreferences&) override
    {
    }
    void OnProviderCallSetReceiveVideoResolutionPreferencesFailed(const ProviderCallPtr&,
                                                                  const VideoResolutionPreferences&,
                                                                  CallFailure) override
    {
    }
    void OnProviderCallVideoResolutionPreferenceSet(const ProviderCallPtr&,
                                                    const media::CVideoResolutionPreference&) override
    {
    }
    void OnProviderCallSetVideoResolutionPreferenceFailed(const ProviderCallPtr&,
                                                          const media::CVideoResolutionPreference&,
                                                          CallFailure) override
    {
    }
    void OnProviderCallVideoModeSet(const ProviderCallPtr&, etVideoMode) override {}
    void OnProviderCallSetVideoModeFailed(const ProviderCallPtr&, etVideoMode, CallFailure) override {}
    void OnProviderCallVideoChannelsUpdated(const ProviderCallPtr&, const std::vector<media::CVideoChannel>&) override
    {
    }
    void OnProviderCallIncomingVideoAddRequestReceived(const ProviderCallPtr&) override {}
    void OnProviderCallIncomingVideoAddRequestAccepted(const ProviderCallPtr&, const media::CVideoChannel&) override {}
    void OnProviderCallIncomingVideoAddRequestDenied(const ProviderCallPtr&) override {}
    void OnProviderCallIncomingVideoAddRequestTimedout(const ProviderCallPtr&) override {}
    void OnProviderCallAcceptVideoFailed(const ProviderCallPtr&, etVideoMode, CallFailure) override {}
    void OnProviderCallDenyVideoFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallRemoteControlAnswer(const ProviderCallPtr&) override {}
    // The background task is taken by reference and not copied, so ignoring the event does not
    // prolong it. A subclass that finishes its work later must copy the pointer to keep its share.
    void OnProviderCallEnded(const ProviderCallPtr&, etEndCallReason,
                             const std::shared_ptr<CBackgroundTaskAutoLock>&) override
    {
    }
    void OnProviderCallFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallDenied(const ProviderCallPtr&) override {}
    void OnProviderCallDenialFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallTransferProgressUpdate(const ProviderCallPtr&, std::int32_t) override {}
    void OnProviderCallTransferSuccessful(const ProviderCallPtr&) override {}
    void OnProviderCallTransferFailed(const ProviderCallPtr&, CallFailure) override {}
    // The context pointer is dropped unused. An asker that allocates something for it must
    // override this event to get it back and free it.
    void OnProviderCallAudioDetailsAvailable(const ProviderCallPtr&, const media::CAudioDetails&, void*) override {}
    void OnProviderCallVideoDetailsAvailable(const ProviderCallPtr&, const std::vector<media::CVideoDetails>&,
                                             void*) override
    {
    }
    void OnProviderCallStateChanged(const ProviderCallPtr&, etProviderCallState) override {}
    void OnProviderCallConferenceStatusChanged(const ProviderCallPtr&, bool, bool) override {}
    void OnProviderCallCollaborationDetailsChanged(const ProviderCallPtr&, const BaseCollabDetails&, bool) override {}
    void OnProviderCallContentSharingAvailable(const ProviderCallPtr&, const std::shared_ptr<IProviderContentSharing>&) override {}
    void OnProviderCallContentSharingUnavailable(const ProviderCallPtr&) override {}
    void OnProviderCallContentSharingStarted(const ProviderCallPtr&) override {}
    void OnProviderCallServiceAvailable(const ProviderCallPtr&) override {}
    void OnProviderCallServiceUnavailable(const ProviderCallPtr&) override {}
    void OnProviderCallCapabilitiesChanged(const ProviderCallPtr&) override {}
    // A subclass that stores the call's shared_ptr should override this and reset it; a kept copy
    // holds the call in memory after the provider has let go.
    void OnProviderCallBeingDestroyed(const ProviderCallPtr&) override {}
    void OnProviderCallBeingReplaced(const ProviderCallPtr&, const ProviderCallPtr&) override {}
    void OnProviderCallBeingRestored(const ProviderCallPtr&, const ProviderCallPtr&) override {}
    void OnProviderUpdateStatus(const ProviderCallPtr&, const ProviderCallPtr&) override {}
    void OnProviderCallConferenceRequested(const ProviderCallPtr&, const std::shared_ptr<CConferenceDetails>&) override
    {
    }
    void OnProviderCallDigitCollectionPlayDialTone(const ProviderCallPtr&) override {}
    void OnProviderCallDigitCollectionCompleted(const ProviderCallPtr&) override {}
    void OnProviderCallRemoteVideoChanged(const ProviderCallPtr&, const media::CVideoChannel&, bool) override {}
    void OnProviderCallVideoSourceChanged(const ProviderCallPtr&, const media::CVideoChannel&, std::uint32_t) override {}
    void OnProviderCallExtraPropertiesChanged(const ProviderCallPtr&,
                                              const std::map<std::string, std::string>&) override
    {
    }
    void OnProviderCallInternalOperationStarted(const ProviderCallPtr&) override {}
    void OnProviderCallInternalOperationCompleted(const ProviderCallPtr&) override {}
    void OnProviderCallAudioDirectionChanged(const ProviderCallPtr&, media::etMediaDirection) override {}
    void OnProviderCallRecordingStateChanged(const ProviderCallPtr&, etCallRecordingState) override {}
};

// The contributing sources of the call's incoming audio changed.
class IProviderActiveTalkerListener {
public:
    // This interface does not derive from IProviderCallListener, so a class that wants both sets
    // of events must inherit from both.
    virtual ~IProviderActiveTalkerListener() = default;
    // The sources are 32-bit numbers, the width of RTP contributing source identifiers, and not
    // names or addresses. The list can be empty, so test it before reading the first entry.
    virtual void OnProviderCallActiveTalkersChanged(const ProviderCallPtr& call,
                                                    const std::vector<std::uint32_t>& contributingSources) = 0;
};

}  // namespace vantorkit
