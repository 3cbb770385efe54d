/*
 * Wraps a native call for the bindings: requests and reads go to the native call, and values are
 * translated between the two sets of numbers on the way. A request with a completion handler first
 * claims a slot for its kind, and the native call is asked only if the claim succeeds; detail
 * reads keep their handler in a context instead. Finishing the call empties slots and contexts
 * alike, and later requests with handlers are refused with the stored code. One mutex guards
 * slots, contexts, finished code, delegate queue and video channels, and it is released before a
 * handler is queued or the native call is asked. Handlers answered from here run on the delegate
 * queue, or on the main queue while none is set.
 */
#include "bindings/objc/VTCallImpl.h"

#include <iterator>
#include <sstream>
#include <utility>

#include "api/Call.h"
#include "api/UserToUserInformation.h"
#include "base/Log.h"
#include "bindings/objc/VTCapabilityImpl.h"
#include "bindings/objc/VTUserToUserInformationImpl.h"
#include "bindings/objc/VTVideoChannelImpl.h"
#include "bindings/objc/internal/CallListener.h"
#include "bindings/objc/internal/VTWrapperForNativeObject.h"
#include "kalvorn/VTError.h"

using platform::foundation::NSError;

namespace {

// The address taken here may be that of a temporary returned by a native getter. It stays valid
// until the caller's full expression ends, which covers this call.
std::shared_ptr<VTCapability> Capability(const vantorkit::CCapability& capability)
{
    return VTCapability::Impl::initWithNativeCapability(&capability);
}

VTCall::Date ToDate(const vantorkit::CDateTime& time)
{
    if (!time.IsValid()) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(time.GetTime()) +
                                                 std::chrono::milliseconds(time.GetSubSeconds()));
}

// Both bounds are included, and anything outside gives 0, which the maps below use as their
// fallback value. With bounds 1 and 5, 5 stays 5 and 6 becomes 0.
std::int64_t InRange(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return value >= low && value <= high ? value : 0;
}

// A null wrapper becomes a null native call, so callers can pass an absent call along without a
// check of their own.
std::shared_ptr<vantorkit::ICall> NativeOf(const std::shared_ptr<VTCall>& call)
{
    return call ? VTCall::Impl::nativeCall(*call) : nullptr;
}

// A details request: the handler goes to the native call's read in a context of its own.
template <class Handler>
void AskDetails(VTCall::Impl& impl, Handler handler, Handler vantorkit::objc::CCallContext::*field,
                void (vantorkit::ICall::*read)(void*))
{
    // With no handler there is nobody to tell, so the native call is not asked at all.
    if (!handler) {
        return;
    }
    auto context = std::make_unique<vantorkit::objc::CCallContext>();
    (*context).*field = std::move(handler);
    // The closure holds impl by reference. That works because askWithContext runs it, if at all,
    // before it returns.
    impl.askWithContext(std::move(context), [&impl, read](void* kept) { ((*impl.m_pCall).*read)(kept); });
}

// Indexed by the VTCallState number, 0 to 16, so the order must follow that enumeration and not
// the native one.
const char* const kStateNames[] = {"Idle",        "Initiating",   "Alerting",    "Remote alerting", "Established",
                                   "Holding",     "Held",         "Unholding",   "Video updating",  "Transferring",
                                   "Transferred", "Ignored",      "Failed",      "Ending",          "Ended",
                                   "Renegotiating", "Far-end renegotiating"};

}  // namespace

// ---- Creation ----

std::shared_ptr<VTCall> VTCall::Impl::callForNativeCall(const std::shared_ptr<vantorkit::ICall>& call)
{
    // Checked before the lookup, because a null pointer cannot serve as the key of a wrapper.
    if (!call) {
        return nullptr;
    }
    // The raw native pointer identifies the object, and the closure makes a wrapper when one is
    // wanted. It holds call by reference, so it must not be kept beyond this function.
    return vantorkit::objc::VTWrapperForNativeObject<VTCall>(
        call.get(), std::function<std::shared_ptr<VTCall>()>([&call] { return initWithSharedPointer(call); }));
}

// Builds the wrapper in a fixed order: the native call is stored, the listener is made from the
// finished shared_ptr, and registration comes last. A callback arriving straight after
// registration therefore finds both members in place.
std::shared_ptr<VTCall> VTCall::Impl::initWithSharedPointer(std::shared_ptr<vantorkit::ICall> call)
{
    if (!call) {
        return nullptr;
    }
    std::shared_ptr<VTCall> wrapper(new VTCall());
    Impl& impl = *wrapper->m_pImpl;
    impl.m_pCall = std::move(call);
    impl.m_pListener = std::make_unique<vantorkit::objc::CCallListener>(wrapper);
    // The native call gets a raw pointer while the Impl keeps ownership, which is why the
    // destructor has to unregister the listener before freeing it.
    impl.m_pCall->AddListener(impl.m_pListener.get());
    return wrapper;
}

// Returns a reference to the wrapper's own pointer. Copy it if the native call must outlive the
// wrapper.
const std::shared_ptr<vantorkit::ICall>& VTCall::Impl::nativeCall(const VTCall& call) { return call.m_pImpl->m_pCall; }

// Gives a mutable Impl even for a const VTCall, since constness does not reach through m_pImpl.
VTCall::Impl& VTCall::Impl::of(const VTCall& call) { return *call.m_pImpl; }

// Passes a null native call, so the result is null. A usable VTCall comes from a native call
// through Impl.
std::shared_ptr<VTCall> VTCall::init() { return Impl::initWithSharedPointer(nullptr); }

// Leaves m_pCall null. Only initWithSharedPointer fills it, and nearly every method below uses it
// unchecked.
VTCall::VTCall() : m_pImpl(std::make_unique<Impl>()) {}

VTCall::~VTCall()
{
    Impl& impl = *m_pImpl;
    // A listener exists only after m_pCall was set, so this one check covers both pointers.
    if (impl.m_pListener) {
        // Unregister first, then free: in the other order the native call would hold a dangling
        // pointer for a moment.
        impl.m_pCall->RemoveListener(impl.m_pListener.get());
        impl.m_pListener.reset();
    }
    // The native call never answered these: their handlers go with this object.
    for (void* context : impl.m_Contexts) {
        // The context comes back as a unique_ptr that is dropped here, which frees it without
        // calling its handlers.
        vantorkit::objc::TakeCallContext(context);
    }
}

std::shared_ptr<VTCallDelegate> VTCall::delegate() const
{
    return m_pImpl->m_Delegate.load();
}

void VTCall::setDelegate(std::weak_ptr<VTCallDelegate> delegate)
{
    // The delegate arrives as a weak pointer, so passing it here does not hand over ownership.
    // This access goes through the holder's own store and does not take m_Mutex.
    m_pImpl->m_Delegate.store(std::move(delegate));
}

// ---- Pending handlers ----

namespace {

// The error of a request, as the handler's type hears it.
void Hear(const VTCompletionHandler& handler, std::shared_ptr<const NSError> error) { handler(std::move(error)); }
// A status handler also wants a status. A request that ended in an error has none to report, so it
// hears 0.
void Hear(const VTCallStatusHandler& handler, std::shared_ptr<const NSError> error) { handler(0, std::move(error)); }

// What the handler types' members make of their handlers lives here, with internal linkage:
// a closure made inside a member template of the hidden Impl would be exported.
struct CIgnore {
    // Takes any arguments, so the same type can fill a completion slot and a status slot. It is a
    // real callable, which makes the slot test as occupied.
    template <class... Arguments>
    void operator()(Arguments&&...) const
    {
    }
};

// Packs handler and code into a closure without arguments for the queue. The error object is made
// only when the closure runs, and the handler's type picks the Hear overload.
template <class Handler>
std::function<void()> Hearing(Handler handler, std::int64_t code)
{
    return [handler = std::move(handler), code] { Hear(handler, VTMakeError(code)); };
}

}  // namespace

// Reserves the slot for one kind of request. True means the handler is stored and the caller must
// now ask the native call. False means the handler, if there is one, has been queued with an error
// and the native call must be left alone.
template <class Handler>
bool VTCall::Impl::claim(Kind kind, Handler handler, bool askedState)
{
    // The refusal for an occupied slot. A finished call replaces it below, so a finished code wins
    // when both apply.
    std::int64_t refusal = VTErrorCodeOperationInProgress;
    {
        // The finished check and the store share one lock. finish sets its code and empties the
        // slots under the same lock, so no handler can slip in behind it and wait forever.
        std::lock_guard<std::mutex> lock(m_Mutex);
        Pending<Handler>& pending = slot<Handler>(*this, kind);
        if (m_llFinishedCode != 0) {
            refusal = m_llFinishedCode;
        } else if (!pending.handler) {
            // A request without a handler blocks the next one all the same.
            pending.handler = handler ? std::move(handler) : Handler(CIgnore());
            // Kept so that take can match an answer to the state asked for. It matters for mute
            // and silence, where on and off share a slot.
            pending.askedState = askedState;
            return true;
        }
    }
    // Outside the lock on purpose: answer reaches answerQueue, which locks m_Mutex again, and a
    // std::mutex must not be locked twice by one thread.
    answer(std::move(handler), refusal);
    return false;
}

// Returns a copy and leaves the slot occupied. Use take to end a request.
template <class Handler>
Handler VTCall::Impl::pending(Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return slot<Handler>(*this, kind).handler;
}

// A plain write for the handler properties: it looks at neither the finished code nor a handler
// already there, and askedState stays as it was. A null handler leaves the slot free for the next
// claim.
template <class Handler>
void VTCall::Impl::setPending(Kind kind, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    slot<Handler>(*this, kind).handler = std::move(handler);
}

// Removes the handler under the lock, so of two threads that try to end the same request only one
// gets it and the other gets null.
template <class Handler>
Handler VTCall::Impl::take(Kind kind, std::optional<bool> askedState)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Pending<Handler>& pending = slot<Handler>(*this, kind);
    // With a state given, a mismatch leaves the handler waiting. After muteAudio(true),
    // take(kMuteAudio, false) returns null and take(kMuteAudio, true) returns the handler. Without
    // a state, whatever is there is taken.
    if (askedState && pending.askedState != *askedState) {
        return nullptr;
    }
    return std::exchange(pending.handler, nullptr);
}

// Queues the handler instead of calling it, so it does not run inside the request that was
// refused. A null handler is dropped. Callers must not hold m_Mutex, because answerQueue takes it.
template <class Handler>
void VTCall::Impl::answer(Handler handler, std::int64_t code) const
{
    if (handler) {
        answerQueue()->async(Hearing(std::move(handler), code));
    }
}

// The member templates are defined in this file, so other files can link only to the versions
// instantiated here. A third handler type would need its own five lines.
template bool VTCall::Impl::claim(Kind, VTCompletionHandler, bool);
template bool VTCall::Impl::claim(Kind, VTCallStatusHandler, bool);
template VTCompletionHandler VTCall::Impl::pending(Kind) const;
template VTCallStatusHandler VTCall::Impl::pending(Kind) const;
template void VTCall::Impl::setPending(Kind, VTCompletionHandler);
template void VTCall::Impl::setPending(Kind, VTCallStatusHandler);
template VTCompletionHandler VTCall::Impl::take(Kind, std::optional<bool>);
template VTCallStatusHandler VTCall::Impl::take(Kind, std::optional<bool>);
template void VTCall::Impl::answer(VTCompletionHandler, std::int64_t) const;
template void VTCall::Impl::answer(VTCallStatusHandler, std::int64_t) const;

// Returns an owning copy, so the queue stays alive for the caller after the lock is gone.
std::shared_ptr<platform::dispatch::Queue> VTCall::Impl::answerQueue() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pDelegateQueue ? m_pDelegateQueue : platform::dispatch::Queue::main();
}

void VTCall::Impl::setDelegateQueue(std::shared_ptr<platform::dispatch::Queue> queue)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The first queue that is not null stays for good. A null passed earlier changes nothing, so a
    // real queue can still be set afterwards.
    if (!m_pDelegateQueue) {
        m_pDelegateQueue = std::move(queue);
    }
}

// Ends all that is pending with code, which must not be 0, since 0 means the call is still
// running. Handlers and contexts are moved out under the lock and answered after it.
void VTCall::Impl::finish(std::int64_t code)
{
    std::vector<VTCompletionHandler> completions;
    std::vector<VTCallStatusHandler> statuses;
    std::set<void*> contexts;
    // Works on both slot arrays. The exchange empties each slot, so a second finish cannot answer
    // the same handler again.
    const auto takeAll = [](auto& slots, auto& taken) {
        for (auto& pending : slots) {
            if (pending.handler) {
                taken.push_back(std::exchange(pending.handler, nullptr));
            }
        }
    };
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The first code is kept for later refusals. A repeated finish with another code uses its
        // own code only for what it still finds pending.
        if (m_llFinishedCode == 0) {
            m_llFinishedCode = code;
        }
        takeAll(m_Completions, completions);
        takeAll(m_Statuses, statuses);
        // The swap leaves m_Contexts empty, so the destructor will not take these handles a second
        // time.
        contexts.swap(m_Contexts);
    }
    // Runs without the lock because answer needs it.
    const auto answerAll = [this, code](auto& taken) {
        for (auto& handler : taken) {
            answer(std::move(handler), code);
        }
    };
    answerAll(completions);
    answerAll(statuses);
    for (void* context : contexts) {
        // Null here means the native call's own answer took the context first, and its handler
        // must not be called twice.
        if (std::unique_ptr<vantorkit::objc::CCallContext> taken = vantorkit::objc::TakeCallContext(context)) {
            answerContext(std::move(taken), code);
        }
    }
}

// Moves ownership into the queued closure. The unique_ptr becomes a shared_ptr because a closure
// stored in a std::function has to be copyable.
void VTCall::Impl::answerContext(std::unique_ptr<vantorkit::objc::CCallContext> context, std::int64_t code) const
{
    // The details requests carry no error: they hear that there are none.
    answerQueue()->async([context = std::shared_ptr<vantorkit::objc::CCallContext>(std::move(context)), code] {
        // Each handler is tested on its own, since a context made by a details request has just
        // one of them set.
        if (context->audioDetails) {
            context->audioDetails(nullptr);
        }
        if (context->videoDetails) {
            // An empty list stands for no video details, where the audio handler gets a null
            // object.
            context->videoDetails({});
        }
        if (context->collaboration) {
            context->collaboration(VTMakeError(code));
        }
    });
}

// 0 while the call is running, otherwise the first code given to finish.
std::int64_t VTCall::Impl::finishedCode() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_llFinishedCode;
}

// Turns the context into an opaque handle the native call can carry, records it as pending and
// then asks. The caller gives up ownership in every case.
void VTCall::Impl::askWithContext(std::unique_ptr<vantorkit::objc::CCallContext> context,
                                  const std::function<void(void*)>& ask)
{
    void* const kept = vantorkit::objc::KeepCallContext(std::move(context));
    std::int64_t finished = 0;
    {
        // Reading the finished code and inserting the handle belong to one lock: a finish before
        // it is seen here, and a finish after it finds the handle in m_Contexts.
        std::lock_guard<std::mutex> lock(m_Mutex);
        finished = m_llFinishedCode;
        if (finished == 0) {
            m_Contexts.insert(kept);
        }
    }
    // The handle was never recorded, so it is taken back and answered from here, and the native
    // call is not asked.
    if (finished != 0) {
        answerContext(vantorkit::objc::TakeCallContext(kept), finished);
        return;
    }
    // A finish from now on answers the context itself; the native call's answer then finds
    // it taken.
    ask(kept);
}

// Drops the record of a handle, not the context behind it. Erasing a handle that finish has
// already swapped out does nothing.
void VTCall::Impl::forgetContext(void* context)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Contexts.erase(context);
}

// Each pair of accessors below reads and writes the slot that the matching request claims. The
// getter returns null while no such request is pending, and the setter bypasses the checks in
// claim.
VTCompletionHandler VTCall::holdHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kHold); }
void VTCall::setHoldHandler(VTCompletionHandler handler) { m_pImpl->setPending<VTCompletionHandler>(Impl::kHold, std::move(handler)); }
VTCompletionHandler VTCall::unholdHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kUnhold); }
void VTCall::setUnholdHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kUnhold, std::move(handler));
}
VTCallStatusHandler VTCall::joinHandler() const { return m_pImpl->pending<VTCallStatusHandler>(Impl::kJoin); }
void VTCall::setJoinHandler(VTCallStatusHandler handler) { m_pImpl->setPending<VTCallStatusHandler>(Impl::kJoin, std::move(handler)); }
VTCompletionHandler VTCall::denyHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kDeny); }
void VTCall::setDenyHandler(VTCompletionHandler handler) { m_pImpl->setPending<VTCompletionHandler>(Impl::kDeny, std::move(handler)); }
VTCallStatusHandler VTCall::transferHandler() const { return m_pImpl->pending<VTCallStatusHandler>(Impl::kTransfer); }
void VTCall::setTransferHandler(VTCallStatusHandler handler)
{
    m_pImpl->setPending<VTCallStatusHandler>(Impl::kTransfer, std::move(handler));
}
// The property itself is called setVideoModeHandler, so this is the getter and the setter has a
// doubled set. The two video preference properties follow the same pattern.
VTCompletionHandler VTCall::setVideoModeHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kSetVideoMode); }
void VTCall::setSetVideoModeHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kSetVideoMode, std::move(handler));
}
VTCompletionHandler VTCall::setVideoPreferenceHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kSetVideoPreference); }
void VTCall::setSetVideoPreferenceHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kSetVideoPreference, std::move(handler));
}
VTCompletionHandler VTCall::setMainVideoPreferenceHandler() const
{
    return m_pImpl->pending<VTCompletionHandler>(Impl::kSetMainVideoPreference);
}
void VTCall::setSetMainVideoPreferenceHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kSetMainVideoPreference, std::move(handler));
}
VTCompletionHandler VTCall::acceptVideoHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kAcceptVideo); }
void VTCall::setAcceptVideoHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kAcceptVideo, std::move(handler));
}
VTCompletionHandler VTCall::denyVideoHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kDenyVideo); }
void VTCall::setDenyVideoHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kDenyVideo, std::move(handler));
}
VTCompletionHandler VTCall::muteAudioHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kMuteAudio); }
void VTCall::setMuteAudioHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kMuteAudio, std::move(handler));
}
VTCompletionHandler VTCall::silenceSpeakerHandler() const { return m_pImpl->pending<VTCompletionHandler>(Impl::kSilenceSpeaker); }
void VTCall::setSilenceSpeakerHandler(VTCompletionHandler handler)
{
    m_pImpl->setPending<VTCompletionHandler>(Impl::kSilenceSpeaker, std::move(handler));
}

// ---- Requests ----

void VTCall::start() { m_pImpl->m_pCall->Start(); }
// These plain requests have no handler, so they skip claim and go to the native call even after
// finish.
void VTCall::end() { m_pImpl->m_pCall->End(); }
void VTCall::accept() { m_pImpl->m_pCall->Accept(); }
void VTCall::ignore() { m_pImpl->m_pCall->Ignore(); }

void VTCall::sendDigit(std::int64_t digit)
{
    // Checked on the 64-bit value before the casts, so a large number cannot wrap round into a
    // valid key. A bad digit is logged and dropped.
    if (digit < VTDTMFKeyZero || digit > VTDTMFKeyD) {
        VT_LOG_ERROR << "VTCall::sendDigit() " << digit << " is not a DTMF key (0 to 15): not sent";
        return;
    }
    // The native call takes a list of tones, so a single digit goes in as a list of one.
    m_pImpl->m_pCall->SendDigits({static_cast<vantorkit::etCallDTMFTones>(static_cast<std::int32_t>(digit))});
}

void VTCall::addRemoteAddressDigit(std::uint64_t digit)
{
    // Unlike sendDigit, an unknown digit is not dropped: the map turns it into 13 and it is still
    // passed on.
    m_pImpl->m_pCall->AddRemoteAddressDigit(
        static_cast<vantorkit::etCallAddressDigit>(Impl::AddressDigitForVTAddressDigit(digit)));
}

void VTCall::setRemoteAddress(const std::optional<std::string>& remoteAddress)
{
    // An absent address is passed as an empty string, so the native call cannot tell the two
    // apart.
    m_pImpl->m_pCall->SetRemoteAddress(remoteAddress.value_or(std::string()));
}

void VTCall::setSubject(const std::optional<std::string>& subject)
{
    m_pImpl->m_pCall->SetSubject(subject.value_or(std::string()));
}

// Claims before asking, as the requests below do, so that the handler is already in its slot if
// the native call answers at once.
void VTCall::holdWithCompletionHandler(VTCompletionHandler handler)
{
    if (m_pImpl->claim(Impl::kHold, std::move(handler))) {
        m_pImpl->m_pCall->Hold();
    }
}

void VTCall::unholdWithCompletionHandler(VTCompletionHandler handler)
{
    if (m_pImpl->claim(Impl::kUnhold, std::move(handler))) {
        m_pImpl->m_pCall->Unhold();
    }
}

void VTCall::joinWithStatusHandler(VTCallStatusHandler handler)
{
    if (m_pImpl->claim(Impl::kJoin, std::move(handler))) {
        m_pImpl->m_pCall->Join();
    }
}

void VTCall::denyWithCompletionHandler(VTCompletionHandler handler)
{
    // Shares its slot with denyWithReason, so whichever comes second while the first is pending is
    // refused.
    if (m_pImpl->claim(Impl::kDeny, std::move(handler))) {
        m_pImpl->m_pCall->Deny();
    }
}

void VTCall::denyWithReason(std::int64_t reason, VTCompletionHandler handler)
{
    static constexpr std::int32_t kCodes[] = {403, 480, 486, 603};
    // Reasons 0 to 3 pick a code by position, so 2 gives 486. Any other reason, such as -1 or 4,
    // gives 480, the same as reason 1.
    const std::int32_t code = reason >= 0 && reason < 4 ? kCodes[reason] : 480;
    if (m_pImpl->claim(Impl::kDeny, std::move(handler))) {
        m_pImpl->m_pCall->Deny(static_cast<vantorkit::etCallDenialReason>(code));
    }
}

void VTCall::transferToRemoteAddress(const std::optional<std::string>& remoteAddress, bool applyingDialingRules,
                                     VTCallStatusHandler handler)
{
    // All the transfer variants use this one slot: a transfer to a call is refused with
    // VTErrorCodeOperationInProgress while a transfer to an address is pending.
    if (m_pImpl->claim(Impl::kTransfer, std::move(handler))) {
        m_pImpl->m_pCall->UnattendedTransfer(remoteAddress.value_or(std::string()), applyingDialingRules);
    }
}

void VTCall::transferToRemoteAddress(const std::optional<std::string>& remoteAddress, VTCallStatusHandler handler)
{
    // Leaving the flag out means that dialing rules are applied.
    transferToRemoteAddress(remoteAddress, true, std::move(handler));
}

void VTCall::transferToCall(const std::shared_ptr<VTCall>& call, VTCallStatusHandler handler)
{
    if (m_pImpl->claim(Impl::kTransfer, std::move(handler))) {
        // A null call does not stop the request: it is claimed and passed on as a null native
        // call.
        m_pImpl->m_pCall->AttendedTransfer(NativeOf(call));
    }
}

void VTCall::transferToVoicemailForRemoteAddress(const std::optional<std::string>& remoteAddress,
                                                 bool applyingDialingRules, VTCallStatusHandler handler)
{
    if (m_pImpl->claim(Impl::kTransfer, std::move(handler))) {
        m_pImpl->m_pCall->UnattendedTransferToVoicemail(remoteAddress.value_or(std::string()), applyingDialingRules);
    }
}

void VTCall::transferToVoicemailForRemoteAddress(const std::optional<std::string>& remoteAddress,
                                                 VTCallStatusHandler handler)
{
    transferToVoicemailForRemoteAddress(remoteAddress, true, std::move(handler));
}

void VTCall::muteAudio(bool mute, VTCompletionHandler handler)
{
    // Mute and unmute share the slot, so unmuting while a mute is pending is refused. The wanted
    // state is stored with the handler so that the answer can be matched to it.
    if (m_pImpl->claim(Impl::kMuteAudio, std::move(handler), mute)) {
        m_pImpl->m_pCall->MuteAudio(mute);
    }
}

void VTCall::silenceSpeaker(bool silence, VTCompletionHandler handler)
{
    // Works as muteAudio does but in its own slot, so both can be pending at once.
    if (m_pImpl->claim(Impl::kSilenceSpeaker, std::move(handler), silence)) {
        m_pImpl->m_pCall->SilenceSpeaker(silence);
    }
}

void VTCall::setVideoMode(std::int64_t videoMode, VTCompletionHandler handler)
{
    if (m_pImpl->claim(Impl::kSetVideoMode, std::move(handler))) {
        // A mode outside 1 to 5 is still sent, as 0.
        m_pImpl->m_pCall->SetVideoMode(static_cast<vantorkit::etVideoMode>(Impl::VideoModeForVTVideoMode(videoMode)));
    }
}

void VTCall::acceptVideo(std::int64_t videoMode, VTCompletionHandler handler)
{
    if (m_pImpl->claim(Impl::kAcceptVideo, std::move(handler))) {
        m_pImpl->m_pCall->AcceptVideo(static_cast<vantorkit::etVideoMode>(Impl::VideoModeForVTVideoMode(videoMode)));
    }
}

void VTCall::denyVideoWithCompletionHandler(VTCompletionHandler handler)
{
    if (m_pImpl->claim(Impl::kDenyVideo, std::move(handler))) {
        m_pImpl->m_pCall->DenyVideoWithCompletionHandler();
    }
}

void VTCall::setReceiveVideoResolutionPreferences(const std::vector<std::int32_t>& preferences,
                                                  VTCompletionHandler handler)
{
    // The numbers are copied into the native list type in the given order and are not checked
    // here.
    if (m_pImpl->claim(Impl::kSetVideoPreference, std::move(handler))) {
        m_pImpl->m_pCall->SetReceiveVideoResolutionPreferences(
            vantorkit::ICall::VideoResolutionPreferences(preferences.begin(), preferences.end()));
    }
}

void VTCall::setReceiveVideoResolutionPreferencesForMultiVideoStreaming(const std::vector<std::int32_t>& preferences,
                                                                        VTCompletionHandler handler)
{
    // The same request as the plain one, so both compete for a single slot.
    setReceiveVideoResolutionPreferences(preferences, std::move(handler));
}

void VTCall::setVideoResolutionPreferenceForMainVideoStreaming(std::int32_t preference, VTCompletionHandler handler)
{
    // Has a slot apart from the preference list, so the two can be pending together.
    if (m_pImpl->claim(Impl::kSetMainVideoPreference, std::move(handler))) {
        m_pImpl->m_pCall->SetVideoResolutionPreference(vantorkit::media::CVideoResolutionPreference(preference));
    }
}

// Detail reads use no slot. Each has its own context, so several may wait at the same time, and
// after finish the handler hears null.
void VTCall::readAudioDetailsWithCompletionHandler(VTAudioDetailsCompletionHandler handler)
{
    AskDetails(*m_pImpl, std::move(handler), &vantorkit::objc::CCallContext::audioDetails,
               &vantorkit::ICall::ReadAudioDetailsWithCompletionHandler);
}

void VTCall::readVideoDetailsWithCompletionHandler(VTVideoDetailsCompletionHandler handler)
{
    AskDetails(*m_pImpl, std::move(handler), &vantorkit::objc::CCallContext::videoDetails,
               &vantorkit::ICall::ReadVideoDetailsWithCompletionHandler);
}

void VTCall::addCollaborationWithCompletionHandler(VTCompletionHandler handler)
{
    // The native call takes no collaboration and never answers: the handler hears so at once.
    const std::int64_t finished = m_pImpl->finishedCode();
    // A finished call reports its own code in preference to VTErrorCodeNotSupported. No slot is
    // claimed, so repeated requests are answered alike.
    m_pImpl->answer(std::move(handler), finished != 0 ? finished : VTErrorCodeNotSupported);
}

// ---- Capabilities ----

std::shared_ptr<VTCapability> VTCall::holdCapability() const
{
    // The capability getters ask the native call on each use and keep nothing, so an object
    // already handed out does not follow later changes of the call.
    return Capability(m_pImpl->m_pCall->GetHoldCapability());
}
std::shared_ptr<VTCapability> VTCall::unholdCapability() const
{
    return Capability(m_pImpl->m_pCall->GetUnholdCapability());
}
std::shared_ptr<VTCapability> VTCall::joinCapability() const { return Capability(m_pImpl->m_pCall->JoinCapability()); }
std::shared_ptr<VTCapability> VTCall::transferCapability() const
{
    return Capability(m_pImpl->m_pCall->GetTransferCapability());
}
std::shared_ptr<VTCapability> VTCall::transferToCallCapability(const std::shared_ptr<VTCall>& call) const
{
    // With a null call the native side is asked about a null target.
    return Capability(m_pImpl->m_pCall->GetTransferToCallCapability(NativeOf(call)));
}
std::shared_ptr<VTCapability> VTCall::transferToVoicemailCapability() const
{
    return Capability(m_pImpl->m_pCall->GetTransferToVoicemailCapability());
}
std::shared_ptr<VTCapability> VTCall::sendDigitCapability() const
{
    return Capability(m_pImpl->m_pCall->GetSendDigitCapability());
}
std::shared_ptr<VTCapability> VTCall::muteCapability() const
{
    return Capability(m_pImpl->m_pCall->GetMuteCapability());
}
std::shared_ptr<VTCapability> VTCall::unmuteCapability() const
{
    return Capability(m_pImpl->m_pCall->GetUnmuteCapability());
}
std::shared_ptr<VTCapability> VTCall::silenceSpeakerCapability() const
{
    return Capability(m_pImpl->m_pCall->GetSilenceSpeakerCapability());
}
std::shared_ptr<VTCapability> VTCall::unsilenceSpeakerCapability() const
{
    return Capability(m_pImpl->m_pCall->GetUnsilenceSpeakerCapability());
}
std::shared_ptr<VTCapability> VTCall::updateVideoModeCapability() const
{
    return Capability(m_pImpl->m_pCall->GetUpdateVideoModeCapability());
}
std::shared_ptr<VTCapability> VTCall::addCollaborationCapability() const
{
    return Capability(m_pImpl->m_pCall->AddCollaborationCapability());
}

// ---- Read from the native call ----

std::int64_t VTCall::callId() const { return static_cast<std::int64_t>(m_pImpl->m_pCall->GetCallId()); }
std::int64_t VTCall::callType() const { return Impl::mapCallType(m_pImpl->m_pCall->GetCallType()); }
// The mapped state, which is the number stringForCallState expects. Passing it a native state
// could name the wrong one of the two alerting states.
VTCallState VTCall::state() const { return Impl::mapCallState(m_pImpl->m_pCall->GetState()); }
std::string VTCall::remoteAddress() const { return m_pImpl->m_pCall->GetRemoteAddress(); }
std::string VTCall::remoteDisplayName() const { return m_pImpl->m_pCall->GetRemoteDisplayName(); }
std::string VTCall::remoteNumber() const { return m_pImpl->m_pCall->GetRemoteNumber(); }
std::string VTCall::vectorDirectoryNumberName() const { return m_pImpl->m_pCall->GetVectorDirectoryNumberName(); }
std::string VTCall::remoteDialedNumber() const { return m_pImpl->m_pCall->GetRemoteDialedNumber(); }
std::string VTCall::lineAppearanceOwnerAddress() const { return m_pImpl->m_pCall->GetLineAppearanceOwnerAddress(); }
std::string VTCall::lineAppearanceOwnerDisplayName() const
{
    return m_pImpl->m_pCall->GetLineAppearanceOwnerDisplayName();
}
std::string VTCall::subject() const { return m_pImpl->m_pCall->GetSubject(); }
std::string VTCall::callerInformation() const { return m_pImpl->m_pCall->GetCallerInformation(); }
std::uint64_t VTCall::lineAppearanceId() const
{
    // Goes through 32 bits before widening, so a native -1 reads 4294967295 and does not fill all
    // 64 bits.
    return static_cast<std::uint32_t>(m_pImpl->m_pCall->GetLineAppearanceId());
}
std::uint64_t VTCall::abbreviatedDelayedRingCycles() const
{
    return static_cast<std::uint32_t>(m_pImpl->m_pCall->GetAbbreviatedDelayedRingCycles());
}
std::int64_t VTCall::alertType() const { return Impl::mapAlertType(m_pImpl->m_pCall->GetAlertType()); }
std::int64_t VTCall::lineAppearanceRingType() const
{
    return Impl::mapRingType(m_pImpl->m_pCall->GetLineAppearanceRingType());
}
std::int64_t VTCall::precedenceLevel() const
{
    return Impl::mapPrecedenceLevel(m_pImpl->m_pCall->GetPrecedenceLevel());
}
std::int64_t VTCall::preemptionReason() const
{
    return Impl::mapPreemptionReason(m_pImpl->m_pCall->GetPreemptionReason());
}
std::int64_t VTCall::supervisorCallType() const
{
    return Impl::mapSupervisorCallType(m_pImpl->m_pCall->GetSupervisorCallType());
}
std::int64_t VTCall::incomingVideoStatus() const
{
    return Impl::mapIncomingVideoStatus(m_pImpl->m_pCall->GetIncomingVideoStatus());
}
std::int64_t VTCall::videoMode() const { return Impl::VTVideoModeForVideoMode(m_pImpl->m_pCall->GetVideoMode()); }
std::int64_t VTCall::allowedVideoDirection() const
{
    return Impl::mapVTAllowedVideoDirectionForAllowedVideoDirection(m_pImpl->m_pCall->GetAllowedVideoDirection());
}
bool VTCall::isPresentationOnlyMode() const { return m_pImpl->m_pCall->IsPresentationOnlyMode(); }
bool VTCall::isPickupCall() const { return m_pImpl->m_pCall->IsPickupCall(); }
bool VTCall::isTeamButtonCall() const { return m_pImpl->m_pCall->IsTeamButtonCall(); }
bool VTCall::isConference() const { return m_pImpl->m_pCall->IsConference(); }
bool VTCall::isIncoming() const { return m_pImpl->m_pCall->IsIncoming(); }
bool VTCall::canAutoAnswer() const { return m_pImpl->m_pCall->CanAutoAnswer(); }
bool VTCall::isAutoAnswerEnabled() const { return m_pImpl->m_pCall->IsAutoAnswerEnabled(); }
bool VTCall::isServiceObserving() const { return m_pImpl->m_pCall->IsServiceObserving(); }
bool VTCall::isRonaOrRoofRedirection() const { return m_pImpl->m_pCall->IsRonaOrRoofRedirection(); }
bool VTCall::isCallerIdentityPrivate() const { return m_pImpl->m_pCall->IsCallerIdentityPrivate(); }
bool VTCall::isRemote() const { return m_pImpl->m_pCall->IsRemote(); }
bool VTCall::isServiceAvailable() const { return m_pImpl->m_pCall->IsServiceAvailable(); }
bool VTCall::isAnswered() const { return m_pImpl->m_pCall->IsAnswered(); }
bool VTCall::isMissed() const { return m_pImpl->m_pCall->IsMissed(); }
bool VTCall::isAcdCall() const { return m_pImpl->m_pCall->IsAcdCall(); }
bool VTCall::isIgnored() const { return m_pImpl->m_pCall->IsIgnored(); }
bool VTCall::isAudioMuted() const { return m_pImpl->m_pCall->IsAudioMuted(); }
bool VTCall::isSpeakerSilenced() const { return m_pImpl->m_pCall->IsSpeakerSilenced(); }
bool VTCall::videoActive() const { return m_pImpl->m_pCall->GetVideoActive(); }
// Empty when the native call has no valid time.
VTCall::Date VTCall::establishedDate() const { return ToDate(m_pImpl->m_pCall->GetEstablishedDate()); }
VTCall::Date VTCall::heldDate() const { return ToDate(m_pImpl->m_pCall->GetHeldDate()); }

std::shared_ptr<VTUserToUserInformation> VTCall::userToUserInformation() const
{
    // The native call has the whole information as text; an empty text is none.
    std::string text = m_pImpl->m_pCall->GetUserToUserInformation();
    if (text.empty()) {
        return nullptr;
    }
    auto information = std::make_shared<vantorkit::CUserToUserInformation>();
    // Only the full text is filled in. The other fields of the new object keep their defaults.
    information->m_sFullUserToUserInformation = std::move(text);
    return VTUserToUserInformation::Impl::initWithUserToUserInformation(information);
}

// ---- Cached values ----

std::map<std::string, std::string> VTCall::extraProperties()
{
    // Held across the native read as well, so two first readers cannot both fill the cache. This
    // lock is separate from m_Mutex.
    std::lock_guard<std::recursive_mutex> lock(m_pImpl->m_ObjectLock);
    if (!m_pImpl->m_ExtraProperties) {
        // Read from the native call once. Even an empty map counts as filled, so later native
        // changes do not show up here.
        m_pImpl->m_ExtraProperties = m_pImpl->m_pCall->GetExtraProperties();
    }
    return *m_pImpl->m_ExtraProperties;
}

void VTCall::setExtraProperties(std::map<std::string, std::string> properties)
{
    std::lock_guard<std::recursive_mutex> lock(m_pImpl->m_ObjectLock);
    // Replaces the cached map only. The native call is not told, and a set before the first read
    // means it is never asked for them.
    m_pImpl->m_ExtraProperties = std::move(properties);
}

std::vector<std::shared_ptr<VTVideoChannel>> VTCall::videoChannels() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Mutex);
    // The list is copied, but its pointers lead to the same channel objects that are stored here.
    return m_pImpl->m_VideoChannels;
}

// Stores the result of copyWithZone for each channel, not the caller's pointers. The copies are
// made before locking, which keeps the time under m_Mutex short.
void VTCall::updateVideoChannels(const std::vector<std::shared_ptr<VTVideoChannel>>& channels)
{
    std::vector<std::shared_ptr<VTVideoChannel>> copies;
    copies.reserve(channels.size());
    for (const std::shared_ptr<VTVideoChannel>& channel : channels) {
        // A null entry stays null, so positions in the stored list match the caller's.
        copies.push_back(channel ? channel->copyWithZone() : nullptr);
    }
    std::lock_guard<std::mutex> lock(m_pImpl->m_Mutex);
    m_pImpl->m_VideoChannels = std::move(copies);
}

// ---- Description ----

std::string VTCall::stringForCallState(std::int64_t state)
{
    // The bounds check comes first because mapCallState lets unknown numbers through: 16 is the
    // last name, while 17 and -1 give "Unknown".
    return state >= 0 && state < static_cast<std::int64_t>(std::size(kStateNames)) ? kStateNames[state] : "Unknown";
}

// Builds one line from separate native reads, for example "Call 7 (Held)", then four flags, then
// ": Ann <100>" and the supervisor type. The call can change between two reads, so the parts need
// not belong to one moment.
std::string VTCall::description() const
{
    std::ostringstream text;
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    text << "Call " << static_cast<std::uint64_t>(callId()) << " (" << stringForCallState(state()) << ")"
         << " CanAutoAnswer <" << flag(canAutoAnswer()) << ">"
         << " IsAutoAnswerEnabled <" << flag(isAutoAnswerEnabled()) << ">"
         << " IsServiceObserving <" << flag(isServiceObserving()) << ">"
         << " IsRonaOrRoofRedirection <" << flag(isRonaOrRoofRedirection()) << ">";
    const std::string address = remoteAddress();
    const std::string displayName = remoteDisplayName();
    // The colon depends on these two values alone, though the loop below may also print a
    // directory number name or a dialed number.
    if (!address.empty() || !displayName.empty()) {
        text << ":";
    }
    if (!displayName.empty()) {
        text << " " << displayName;
    }
    // The order is fixed and empty parts leave no brackets, so a lone bracketed value does not say
    // which of the three it is.
    for (const std::string& part : {address, vectorDirectoryNumberName(), remoteDialedNumber()}) {
        if (!part.empty()) {
            text << " <" << part << ">";
        }
    }
    static const char* const kSupervisorTypes[] = {"None", "ConsultSupervisor", "CallSupervisor"};
    // The index needs no check because mapSupervisorCallType returns only 0, 1 or 2. A new result
    // there needs a new name in this array.
    text << " supervisorCallType <" << kSupervisorTypes[supervisorCallType()] << ">";
    return text.str();
}

// ---- Maps ----

std::int64_t VTCall::Impl::mapCallType(std::int32_t callType) { return InRange(callType, 0, 2); }

// The two alerting states are matched by name, while other states keep their number. There is no
// range check, so an unknown state passes through unchanged.
VTCallState VTCall::Impl::mapCallState(std::uint32_t state)
{
    switch (state) {
    case vantorkit::eCALL_STATE_REMOTE_ALERTING:
        return VTCallStateRemoteAlerting;
    case vantorkit::eCALL_STATE_ALERTING:
        return VTCallStateAlerting;
    default:
        return static_cast<VTCallState>(state);
    }
}

// Shifts by one to keep 0 for unknown types: 0 becomes 1, 14 becomes 15, and both -1 and 15 give
// 0.
std::int64_t VTCall::Impl::mapAlertType(std::int32_t alertType)
{
    return alertType >= 0 && alertType <= 14 ? alertType + 1 : 0;
}

// Native numbers inside the range are kept as they are, here and in the maps that follow. A native
// 10 gives 0.
std::int64_t VTCall::Impl::mapRingType(std::int32_t ringType) { return InRange(ringType, 1, 9); }
std::int64_t VTCall::Impl::mapTransferStatus(std::int32_t status) { return InRange(status, 1, 5); }
std::int64_t VTCall::Impl::mapJoinStatus(std::int32_t status) { return InRange(status, 1, 2); }
std::int64_t VTCall::Impl::mapCallEndReason(std::int32_t reason) { return InRange(reason, 1, 3); }
// The unsigned mode widens to 64 bits without changing sign, so a huge value fails the upper bound
// and gives 0.
std::int64_t VTCall::Impl::VTVideoModeForVideoMode(std::uint32_t videoMode) { return InRange(videoMode, 1, 5); }

// The way back for setVideoMode and acceptVideo, with the same range, so a mode from 1 to 5
// survives a round trip.
std::uint32_t VTCall::Impl::VideoModeForVTVideoMode(std::int64_t videoMode)
{
    return static_cast<std::uint32_t>(InRange(videoMode, 1, 5));
}

// Moves 0, 1 and 2 up to 1, 2 and 3, leaving 0 for anything else.
std::int64_t VTCall::Impl::mapVTAllowedVideoDirectionForAllowedVideoDirection(std::int32_t direction)
{
    return direction >= 0 && direction <= 2 ? direction + 1 : 0;
}

// Compared at 64 bits before narrowing: 12 stays 12, while 13, 40 and 4294967296 all become 13.
std::int32_t VTCall::Impl::AddressDigitForVTAddressDigit(std::uint64_t digit)
{
    return digit <= 12 ? static_cast<std::int32_t>(digit) : 13;
}

std::int64_t VTCall::Impl::mapPrecedenceLevel(std::int32_t level)
{
    static constexpr std::int64_t kLevels[] = {0, 1, 1, 2, 1, 3, 1, 4, 1, 5};
    // The table starts at level -1, hence the added one: -1 gives 0, level 4 reads entry 5 and
    // gives 3, and level 8 gives 5. Odd levels from 1 to 7 and levels outside the table give 1,
    // the same as level 0.
    return level >= -1 && level <= 8 ? kLevels[level + 1] : 1;
}

std::int64_t VTCall::Impl::mapPreemptionReason(std::int32_t reason)
{
    // Shifts -1 to 4 up to 0 to 5. A reason outside that range gives 1, the same as native 0, and
    // not 0 as in most maps here.
    return reason >= -1 && reason <= 4 ? reason + 1 : 1;
}

// Native 0 and 1 become 1 and 2, and the rest becomes 0. description uses the result as an array
// index.
std::int64_t VTCall::Impl::mapSupervisorCallType(std::int32_t type) { return type == 0 ? 1 : type == 1 ? 2 : 0; }

std::int64_t VTCall::Impl::mapVTCallRecordingStateForCallRecordingState(std::int32_t state)
{
    return InRange(state, 1, 2);
}

std::int64_t VTCall::Impl::mapVTVerificationStatusForVerificationStatus(std::int32_t status)
{
    return InRange(status, 1, 3);
}

// Native 0 and 1 trade places and every other status gives 2, so here 0 is a real answer and not
// the fallback.
std::int64_t VTCall::Impl::mapIncomingVideoStatus(std::int32_t status) { return status == 0 ? 1 : status == 1 ? 0 : 2; }
