// What a VTCall keeps: the native call and its listener, the delegate, the pending
// request of each kind, the contexts the native call still holds, and the cached values;
// and the conversions between native and host values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/objc/Hidden.h"
#include "bindings/objc/internal/WeakDelegate.h"
#include "kalvorn/VTCall.h"

namespace vantorkit {
class ICall;
namespace objc {
class CCallListener;
struct CCallContext;
}  // namespace objc
}  // namespace vantorkit

struct VT_HIDDEN VTCall::Impl {
    // The kinds of pending request; the status kinds come last.
    enum Kind : std::size_t {
        kHold,
        kUnhold,
        kDeny,
        kSetVideoMode,
        kSetVideoPreference,
        kSetMainVideoPreference,
        kAcceptVideo,
        kDenyVideo,
        kMuteAudio,
        kSilenceSpeaker,
        kCompletionKinds,
        kJoin = 0,
        kTransfer = 1,
        kStatusKinds = 2,
    };

    // The native call's one VTCall, made when it has none alive; null for an empty pointer.
    static std::shared_ptr<VTCall> callForNativeCall(const std::shared_ptr<vantorkit::ICall>& call);
    // Null for an empty pointer; otherwise registered with the native call for the object's life.
    static std::shared_ptr<VTCall> initWithSharedPointer(std::shared_ptr<vantorkit::ICall> call);
    static const std::shared_ptr<vantorkit::ICall>& nativeCall(const VTCall& call);
    // The state of the call, for the bridges.
    static Impl& of(const VTCall& call);

    // ---- Native values to host values ----
    static std::int64_t mapCallType(std::int32_t callType);
    // Native 2 (remote alerting) and 3 (alerting) swap places; the rest stay.
    static VTCallState mapCallState(std::uint32_t state);
    static std::int64_t mapAlertType(std::int32_t alertType);
    static std::int64_t mapRingType(std::int32_t ringType);
    static std::int64_t mapTransferStatus(std::int32_t status);
    static std::int64_t mapJoinStatus(std::int32_t status);
    static std::int64_t mapCallEndReason(std::int32_t reason);
    static std::int64_t VTVideoModeForVideoMode(std::uint32_t videoMode);
    static std::uint32_t VideoModeForVTVideoMode(std::int64_t videoMode);
    static std::int64_t mapVTAllowedVideoDirectionForAllowedVideoDirection(std::int32_t direction);
    static std::int32_t AddressDigitForVTAddressDigit(std::uint64_t digit);
    static std::int64_t mapPrecedenceLevel(std::int32_t level);
    static std::int64_t mapPreemptionReason(std::int32_t reason);
    static std::int64_t mapSupervisorCallType(std::int32_t type);
    static std::int64_t mapVTCallRecordingStateForCallRecordingState(std::int32_t state);
    static std::int64_t mapVTVerificationStatusForVerificationStatus(std::int32_t status);
    static std::int64_t mapIncomingVideoStatus(std::int32_t status);

    // The pending requests are of two handler types: completion handlers, and the status
    // handlers of join and transfer (kJoin and kTransfer). Each member below serves both.
    //
    // Stores the handler (a no-op for an empty one) unless one of the kind is pending, in
    // one step; false when refused, and then the given handler has heard error 3. A mute or
    // silence request keeps the state it asked for.
    template <class Handler>
    bool claim(Kind kind, Handler handler, bool askedState = false);
    template <class Handler>
    Handler pending(Kind kind) const;
    template <class Handler>
    void setPending(Kind kind, Handler handler);
    // The stored handler, cleared in the same step; with a state, only when the pending
    // request asked for it.
    template <class Handler>
    Handler take(Kind kind, std::optional<bool> askedState = std::nullopt);
    // Hands a details context to the native call through `ask`, remembered as one not
    // answered yet (released with the object); a call already finished answers it at once.
    // Both in one step with finish, so that a context is answered exactly once.
    void askWithContext(std::unique_ptr<vantorkit::objc::CCallContext> context, const std::function<void(void*)>& ask);
    void forgetContext(void* context);

    // Where the answers the call gives itself go: the client's delegate queue (set once;
    // the main queue until then).
    void setDelegateQueue(std::shared_ptr<platform::dispatch::Queue> queue);
    std::shared_ptr<platform::dispatch::Queue> answerQueue() const;
    // The handler hears the error of the code on the delegate queue (join and transfer: status 0).
    template <class Handler>
    void answer(Handler handler, std::int64_t code) const;
    void answerContext(std::unique_ptr<vantorkit::objc::CCallContext> context, std::int64_t code) const;
    // The call takes no more requests (each is refused with the code that finished it first)
    // and every pending one hears the code now: the call ended or failed, its user was
    // removed, or the client shut down.
    void finish(std::int64_t code);
    // 0 while the call takes requests.
    std::int64_t finishedCode() const;

    std::shared_ptr<vantorkit::ICall> m_pCall;
    // Registered with the native call for the object's life; it holds the object weakly.
    std::unique_ptr<vantorkit::objc::CCallListener> m_pListener;
    vantorkit::objc::CWeakDelegate<VTCallDelegate> m_Delegate;
    // The pending handlers.
    mutable std::mutex m_Mutex;
    template <class Handler>
    struct Pending {
        Handler handler;
        bool askedState = false;
    };
    Pending<VTCompletionHandler> m_Completions[kCompletionKinds];
    Pending<VTCallStatusHandler> m_Statuses[kStatusKinds];
    // The slot of the kind among the handler type's, under m_Mutex.
    template <class Handler, class Self>
    static auto& slot(Self& self, Kind kind)
    {
        if constexpr (std::is_same_v<Handler, VTCompletionHandler>) {
            return self.m_Completions[kind];
        } else {
            return self.m_Statuses[kind];
        }
    }
    std::set<void*> m_Contexts;
    std::shared_ptr<platform::dispatch::Queue> m_pDelegateQueue;
    std::int64_t m_llFinishedCode = 0;
    std::vector<std::shared_ptr<VTVideoChannel>> m_VideoChannels;
    // The extra properties' cache, under the object's own lock.
    mutable std::recursive_mutex m_ObjectLock;
    std::optional<std::map<std::string, std::string>> m_ExtraProperties;
};
