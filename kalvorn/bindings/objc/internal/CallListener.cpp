/*
 * Carries native call events to the host, as messages to the call's delegate and as answers to
 * handlers left by earlier requests. Send passes on simple messages, and Receiver guards those
 * whose arguments take work to build. Complete and Report answer a waiting handler, found by its
 * kind in the call's Impl. Requests for audio and video details go by a context pointer instead,
 * which KeepCallContext registers and TakeCallContext gives back once. An event for a call that no
 * longer exists is dropped, except that the two details events still answer the handler in their
 * context.
 */
#include "bindings/objc/internal/CallListener.h"

#include <mutex>
#include <set>

#include "bindings/objc/VTAudioDetailsImpl.h"
#include "bindings/objc/VTCallImpl.h"
#include "bindings/objc/VTNativeErrors.h"
#include "kalvorn/VTError.h"
#include "bindings/objc/VTVideoChannelImpl.h"
#include "bindings/objc/VTVideoDetailsImpl.h"

namespace vantorkit::objc {
namespace {

using Call = std::shared_ptr<VTCall>;
using Error = std::shared_ptr<const platform::foundation::NSError>;

// The contexts handed to native calls and not answered yet.
struct CContexts {
    // Guards live; both functions that use the set hold it from lookup or insertion to the end.
    std::mutex mutex;
    // The set owns these raw pointers: each comes from a released unique_ptr and leaves in a new
    // one.
    std::set<CCallContext*> live;
};

CContexts& Contexts()
{
    // The language lets one thread run this initialisation while others wait, so every caller gets
    // the same registry.
    static CContexts* contexts = new CContexts();  // never destroyed: used until the process ends
    return *contexts;
}

// Sends the message when the call lives and its delegate has the slot.
template <class... Args, class... Values>
void Send(const std::weak_ptr<VTCall>& weak, std::function<void(Call, Args...)> VTCallDelegate::*slot,
          Values&&... values)
{
    // The strong references to the call and its delegate last until the message returns, so
    // neither is destroyed in the middle, even if the host drops its own.
    const Call call = weak.lock();
    const std::shared_ptr<VTCallDelegate> delegate = call ? call->delegate() : nullptr;
    // An empty slot is a message the host did not ask for. Calling an empty std::function would
    // throw std::bad_function_call.
    if (delegate && (*delegate.*slot)) {
        (*delegate.*slot)(call, std::forward<Values>(values)...);
    }
}

// The delegate when the call lives and its delegate has the slot; the value objects of
// the message are made only then.
template <class Slot>
std::shared_ptr<VTCallDelegate> Receiver(const Call& call, Slot slot)
{
    // A null call gives a null result, so callers may pass the outcome of lock() unchecked. The
    // returned pointer keeps the delegate alive while the arguments are built.
    std::shared_ptr<VTCallDelegate> delegate = call ? call->delegate() : nullptr;
    return delegate && (*delegate.*slot) ? delegate : nullptr;
}

}  // namespace

void* KeepCallContext(std::unique_ptr<CCallContext> context)
{
    CContexts& contexts = Contexts();
    std::lock_guard<std::mutex> lock(contexts.mutex);
    // From here the set owns the context, and the returned pointer is only a token to travel
    // through the native call. The caller must not delete it.
    CCallContext* kept = context.release();
    contexts.live.insert(kept);
    return kept;
}

std::unique_ptr<CCallContext> TakeCallContext(void* context)
{
    CContexts& contexts = Contexts();
    std::lock_guard<std::mutex> lock(contexts.mutex);
    // The pointer is compared by address and not followed, so null, an unknown value or a context
    // already taken simply isn't found. A second answer with the same context therefore gets null.
    const auto found = contexts.live.find(static_cast<CCallContext*>(context));
    if (found == contexts.live.end()) {
        return nullptr;
    }
    // The pointer is read before the erase, which makes the iterator invalid.
    std::unique_ptr<CCallContext> taken(*found);
    contexts.live.erase(found);
    return taken;
}

void CCallListener::Complete(std::size_t kind, Error error, std::optional<bool> state)
{
    const Call call = m_pCall.lock();
    if (!call) {
        return;
    }
    // A null error means success. Only the mute and silence events pass a state, which take uses
    // to pick the request; for the others it stays empty. If no handler comes back, the event ends
    // here.
    if (const VTCompletionHandler handler =
            VTCall::Impl::of(*call).take<VTCompletionHandler>(static_cast<VTCall::Impl::Kind>(kind), state)) {
        handler(std::move(error));
    }
}

void CCallListener::Report(std::size_t kind, std::int64_t status, Error error, bool final)
{
    const Call call = m_pCall.lock();
    if (!call) {
        return;
    }
    const auto which = static_cast<VTCall::Impl::Kind>(kind);
    VTCall::Impl& state = VTCall::Impl::of(*call);
    // Progress reads the handler through pending, and the last report goes through take. Two join
    // updates followed by OnCallJoined thus run pending, pending, take.
    if (const VTCallStatusHandler handler = final ? state.take<VTCallStatusHandler>(which)
                                                          : state.pending<VTCallStatusHandler>(which)) {
        handler(status, std::move(error));
    }
}

// Events of this kind answer no request, so a call without a delegate, or with the slot empty,
// ignores them.
void CCallListener::OnCallStarted(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidStart); }

void CCallListener::OnCallRemoteAlerting(const CallPtr&, bool bEarlyMedia)
{
    Send(m_pCall, &VTCallDelegate::callDidBeginRemoteAlerting_withEarlyMedia, bEarlyMedia);
}

void CCallListener::OnCallRedirected(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidRedirect); }
void CCallListener::OnCallQueued(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidQueue); }
void CCallListener::OnCallIgnored(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callWasIgnored); }
void CCallListener::OnCallEstablishing(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidBeginEstablishing); }
void CCallListener::OnCallEstablished(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidEstablish); }

void CCallListener::OnCallRemoteAddressChanged(const CallPtr&, const std::string& sAddress,
                                               const std::string& sDisplayName)
{
    Send(m_pCall, &VTCallDelegate::call_didChangeRemoteAddress_displayName, sAddress, sDisplayName);
}

void CCallListener::OnCallHeld(const CallPtr&)
{
    // The delegate hears of the hold before the handler of the request does. Complete locks the
    // call anew, so if the call goes away during this message the handler is not run.
    Send(m_pCall, &VTCallDelegate::callDidHold);
    Complete(VTCall::Impl::kHold, nullptr);
}

void CCallListener::OnCallUnheld(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidUnhold);
    Complete(VTCall::Impl::kUnhold, nullptr);
}

// A hold from the remote side leaves a waiting kHold request alone; only OnCallHeld and
// OnCallHoldFailed answer that one.
void CCallListener::OnCallHeldRemotely(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidRemoteHold); }
void CCallListener::OnCallUnheldRemotely(const CallPtr&) { Send(m_pCall, &VTCallDelegate::callDidRemoteUnhold); }

void CCallListener::OnCallLongHoldTimeExpired(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callLongHoldTimeDidExpire);
}

void CCallListener::OnCallJoined(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidJoin);
    Report(VTCall::Impl::kJoin, VTCallJoinStatusCompleted, nullptr, true);
}

void CCallListener::OnCallJoinProgressUpdate(const CallPtr&, etJoinStatus eStatus)
{
    // Not final, so the handler stays in place for the updates and the result to come.
    Report(VTCall::Impl::kJoin, VTCall::Impl::mapJoinStatus(eStatus), nullptr, false);
}

void CCallListener::OnCallJoinFailed(const CallPtr&, CallFailure failure)
{
    // Failure carries the same completed status as success in OnCallJoined. The error, null there
    // and set here, is what tells the two apart.
    Report(VTCall::Impl::kJoin, VTCallJoinStatusCompleted, VTMakeError(failure), true);
}

void CCallListener::OnCallHoldFailed(const CallPtr&, CallFailure failure)
{
    // A failed request is told to its handler alone; the delegate gets no message.
    Complete(VTCall::Impl::kHold, VTMakeError(failure));
}

void CCallListener::OnCallUnholdFailed(const CallPtr&, CallFailure failure)
{
    Complete(VTCall::Impl::kUnhold, VTMakeError(failure));
}

// A mute or silence request is answered by the change, or the failure, of the state it asked for.
void CCallListener::OnCallAudioMuteStatusChanged(const CallPtr&, bool bMuted)
{
    Send(m_pCall, &VTCallDelegate::call_didMuteAudio, bMuted);
    // The new state goes along to find the right request: a change to muted answers a request to
    // mute, while one to unmute goes on waiting.
    Complete(VTCall::Impl::kMuteAudio, nullptr, bMuted);
}

void CCallListener::OnCallAudioMuteFailed(const CallPtr&, bool bMute, CallFailure failure)
{
    // bMute is the state that was asked for, not the one the call is in, so it matches the request
    // in the same way as a success does.
    Complete(VTCall::Impl::kMuteAudio, VTMakeError(failure), bMute);
}

void CCallListener::OnCallSpeakerSilenceStatusChanged(const CallPtr&, bool bSilenced)
{
    Send(m_pCall, &VTCallDelegate::call_didSilenceSpeaker, bSilenced);
    Complete(VTCall::Impl::kSilenceSpeaker, nullptr, bSilenced);
}

void CCallListener::OnCallSpeakerSilenceFailed(const CallPtr&, bool bSilence, CallFailure failure)
{
    Complete(VTCall::Impl::kSilenceSpeaker, VTMakeError(failure), bSilence);
}

void CCallListener::OnCallReceiveVideoResolutionPreferencesSet(const CallPtr&, const VideoResolutionPreferences&)
{
    // The preferences themselves are not passed on; the handler learns only that they were set.
    Complete(VTCall::Impl::kSetVideoPreference, nullptr);
}

void CCallListener::OnCallSetReceiveVideoResolutionPreferencesFailed(const CallPtr&,
                                                                     const VideoResolutionPreferences&,
                                                                     CallFailure failure)
{
    Complete(VTCall::Impl::kSetVideoPreference, VTMakeError(failure));
}

void CCallListener::OnCallVideoResolutionPreferenceSet(const CallPtr&, const media::CVideoResolutionPreference&)
{
    // This event has a kind of its own, so it does not answer a request waiting under
    // kSetVideoPreference.
    Complete(VTCall::Impl::kSetMainVideoPreference, nullptr);
}

void CCallListener::OnCallSetVideoResolutionPreferenceFailed(const CallPtr&,
                                                             const media::CVideoResolutionPreference&,
                                                             CallFailure failure)
{
    Complete(VTCall::Impl::kSetMainVideoPreference, VTMakeError(failure));
}

void CCallListener::OnCallVideoModeSet(const CallPtr&, etVideoMode) { Complete(VTCall::Impl::kSetVideoMode, nullptr); }

void CCallListener::OnCallSetVideoModeFailed(const CallPtr&, etVideoMode, CallFailure failure)
{
    Complete(VTCall::Impl::kSetVideoMode, VTMakeError(failure));
}

void CCallListener::OnCallVideoChannelsUpdated(const CallPtr&, const std::vector<media::CVideoChannel>& channels)
{
    // Locked here and not through Send, because the call has to be updated even when there is no
    // delegate.
    const Call call = m_pCall.lock();
    if (!call) {
        return;
    }
    std::vector<std::shared_ptr<VTVideoChannel>> updated;
    updated.reserve(channels.size());
    for (const media::CVideoChannel& channel : channels) {
        // The address of an element is never null, so each record yields an object, in the
        // engine's order. An empty list gives an empty vector, which is still passed on.
        updated.push_back(VTVideoChannel::Impl::initWithNativeVideoChannel(&channel));
    }
    // Kept whether or not a delegate hears it.
    call->updateVideoChannels(updated);
    if (const auto delegate = Receiver(call, &VTCallDelegate::call_didUpdateVideoChannels)) {
        // The call was given the vector before it is moved away here; moving it earlier would
        // leave the call with nothing. Both sides share the same channel objects.
        delegate->call_didUpdateVideoChannels(call, std::move(updated));
    }
}

void CCallListener::OnCallIncomingVideoAddRequestReceived(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidReceiveVideoAddRequest);
}

void CCallListener::OnCallIncomingVideoAddRequestAccepted(const CallPtr&, const media::CVideoChannel& channel)
{
    // No early return for a dead call: Receiver accepts null, and Complete makes its own check.
    const Call call = m_pCall.lock();
    if (const auto delegate = Receiver(call, &VTCallDelegate::call_didAcceptVideoAddRequest)) {
        delegate->call_didAcceptVideoAddRequest(call, VTVideoChannel::Impl::initWithNativeVideoChannel(&channel));
    }
    // Outside the delegate test, so the accept request is answered even if nobody listens for the
    // message.
    Complete(VTCall::Impl::kAcceptVideo, nullptr);
}

void CCallListener::OnCallIncomingVideoAddRequestDenied(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidDenyVideoAddRequest);
    Complete(VTCall::Impl::kDenyVideo, nullptr);
}

void CCallListener::OnCallIncomingVideoAddRequestTimedout(const CallPtr&)
{
    // A timeout is only announced; it answers neither the accept nor the deny request.
    Send(m_pCall, &VTCallDelegate::callDidTimeoutVideoAddRequest);
}

void CCallListener::OnCallAcceptVideoFailed(const CallPtr&, etVideoMode, CallFailure failure)
{
    Complete(VTCall::Impl::kAcceptVideo, VTMakeError(failure));
}

void CCallListener::OnCallDenyVideoFailed(const CallPtr&, CallFailure failure)
{
    Complete(VTCall::Impl::kDenyVideo, VTMakeError(failure));
}

void CCallListener::OnCallRemoteControlAnswer(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidRemoteControlAnswer);
}

void CCallListener::OnCallEnded(const CallPtr&, etEndCallReason eReason)
{
    // The call is over before the host hears it: what it still asks is refused, and what
    // it asked before hears so after this message.
    if (const Call call = m_pCall.lock()) {
        VTCall::Impl::of(*call).finish(VTErrorCodeInvalidState);
    }
    Send(m_pCall, &VTCallDelegate::callDidEnd_reason, VTCall::Impl::mapCallEndReason(eReason));
}

void CCallListener::OnCallFailed(const CallPtr&, CallFailure failure)
{
    // The same order as in OnCallEnded, with finish before the message. Earlier requests are
    // finished with VTErrorCodeInvalidState, while the delegate gets the error made from the
    // failure itself.
    const Call call = m_pCall.lock();
    if (call) {
        VTCall::Impl::of(*call).finish(VTErrorCodeInvalidState);
    }
    if (const auto delegate = Receiver(call, &VTCallDelegate::call_didFailWithError)) {
        delegate->call_didFailWithError(call, VTMakeError(failure));
    }
}

void CCallListener::OnCallDenied(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidDeny);
    Complete(VTCall::Impl::kDeny, nullptr);
}

void CCallListener::OnCallDenialFailed(const CallPtr&, CallFailure failure)
{
    Complete(VTCall::Impl::kDeny, VTMakeError(failure));
}

void CCallListener::OnCallTransferProgressUpdate(const CallPtr&, etTransferStatus eStatus)
{
    // Transfer news goes only to the handler of the request, as the delegate has no part in these
    // three events.
    Report(VTCall::Impl::kTransfer, VTCall::Impl::mapTransferStatus(eStatus), nullptr, false);
}

void CCallListener::OnCallTransferSuccessful(const CallPtr&)
{
    Report(VTCall::Impl::kTransfer, VTCallTransferStatusCompleted, nullptr, true);
}

void CCallListener::OnCallTransferFailed(const CallPtr&, CallFailure failure)
{
    // As with a join, the status says completed and the error marks the failure.
    Report(VTCall::Impl::kTransfer, VTCallTransferStatusCompleted, VTMakeError(failure), true);
}

void CCallListener::OnCallAudioDetailsAvailable(const CallPtr&, media::CAudioDetails details, void* pContext)
{
    // Taken before the call is looked at, so the context is freed at the end of this method even
    // when the call is gone.
    const std::unique_ptr<CCallContext> context = TakeCallContext(pContext);
    if (const Call call = m_pCall.lock(); call && context) {
        // Clears the call's own note of the context, and only if this event really took it; a
        // repeated answer changes nothing.
        VTCall::Impl::of(*call).forgetContext(pContext);
    }
    // Does not depend on the call: the handler lives in the context and hears the result even
    // after the call has gone.
    if (context && context->audioDetails) {
        context->audioDetails(VTAudioDetails::Impl::initWithNativeDetails(&details));
    }
}

void CCallListener::OnCallVideoDetailsAvailable(const CallPtr&, std::vector<media::CVideoDetails> details,
                                                void* pContext)
{
    const std::unique_ptr<CCallContext> context = TakeCallContext(pContext);
    if (const Call call = m_pCall.lock(); call && context) {
        VTCall::Impl::of(*call).forgetContext(pContext);
    }
    if (context && context->videoDetails) {
        std::vector<std::shared_ptr<VTVideoDetails>> result;
        result.reserve(details.size());
        for (const media::CVideoDetails& record : details) {
            result.push_back(VTVideoDetails::Impl::initWithNativeDetails(&record));
        }
        // Runs once for the whole list, and with an empty vector when there are no records, so the
        // request is answered either way.
        context->videoDetails(std::move(result));
    }
}

void CCallListener::OnCallConferenceStatusChanged(const CallPtr&, bool bConference)
{
    Send(m_pCall, &VTCallDelegate::call_didChangeConferenceStatus, bConference);
}

void CCallListener::OnCallServiceAvailable(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callServiceDidBecomeAvailable);
}

void CCallListener::OnCallServiceUnavailable(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callServiceDidBecomeUnavailable);
}

void CCallListener::OnCallCapabilitiesChanged(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidChangeCapabilities);
}

void CCallListener::OnCallParticipantMatchedContactsChanged(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callParticipantMatchedContactsChanged);
}

void CCallListener::OnCallDigitCollectionPlayDialTone(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidRequestDialToneForDigitCollection);
}

void CCallListener::OnCallDigitCollectionCompleted(const CallPtr&)
{
    Send(m_pCall, &VTCallDelegate::callDidCompleteDigitCollection);
}

void CCallListener::OnCallPrecedenceLevelChanged(const CallPtr&, std::int32_t nPrecedenceLevel)
{
    // Native numbers pass through the mapping functions of VTCall::Impl first, so the host
    // receives mapped values and not the raw ones.
    Send(m_pCall, &VTCallDelegate::call_didChangePrecedenceLevel, VTCall::Impl::mapPrecedenceLevel(nPrecedenceLevel));
}

void CCallListener::OnCallPreempted(const CallPtr&, std::int32_t nPreemptionReason, bool bCompletionRequiredByClient)
{
    Send(m_pCall, &VTCallDelegate::call_didPreempt_isPreemptionCompletionRequiredByClient,
         VTCall::Impl::mapPreemptionReason(nPreemptionReason), bCompletionRequiredByClient);
}

void CCallListener::OnCallExtraPropertiesChanged(const CallPtr&, const std::map<std::string, std::string>& properties)
{
    const Call call = m_pCall.lock();
    if (!call) {
        return;
    }
    // Kept whether or not a delegate hears it.
    call->setExtraProperties(properties);
    if (const auto delegate = Receiver(call, &VTCallDelegate::call_didChangeExtraProperties)) {
        // The delegate gets the map from the event and does not read it back from the call, which
        // was updated just before.
        delegate->call_didChangeExtraProperties(call, properties);
    }
}

void CCallListener::OnCallAllowedVideoDirectionChanged(const CallPtr&, std::int32_t nAllowedDirection)
{
    Send(m_pCall, &VTCallDelegate::call_didChangeAllowedVideoDirection,
         VTCall::Impl::mapVTAllowedVideoDirectionForAllowedVideoDirection(nAllowedDirection));
}

void CCallListener::OnCallRecordingStateChanged(const CallPtr&, etCallRecordingState eState)
{
    Send(m_pCall, &VTCallDelegate::call_didChangeRecordingState,
         VTCall::Impl::mapVTCallRecordingStateForCallRecordingState(eState));
}

void CCallListener::OnCallSecureIndicationChanged(const CallPtr&, bool bSecure)
{
    Send(m_pCall, &VTCallDelegate::call_didChangeSecureIndication, bSecure);
}

void CCallListener::OnCallVerificationStatusChanged(const CallPtr&, std::int32_t nStatus)
{
    // State changes such as this one are passed on but not stored by the listener, so a delegate
    // set later does not hear of earlier ones from it.
    Send(m_pCall, &VTCallDelegate::call_didChangeVerificationStatus,
         VTCall::Impl::mapVTVerificationStatusForVerificationStatus(nStatus));
}

}  // namespace vantorkit::objc
