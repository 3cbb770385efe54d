// What a VTCallService keeps: the native call service, its listener, the one VTCall of
// each listed native call and the delegate; and what the bridges and the user call on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "bindings/objc/Hidden.h"
#include "bindings/objc/internal/WeakDelegate.h"
#include "kalvorn/VTCallService.h"

namespace vantorkit {
class ICall;
class ICallService;
namespace objc {
class CCallServiceListener;
}
}  // namespace vantorkit

struct VT_HIDDEN VTCallService::Impl {
    // Null for an empty native service; otherwise registered with it for the object's life.
    // Its calls answer on the delegate queue (the main queue when none is given).
    static std::shared_ptr<VTCallService> initWithNativeCallService(
        const std::shared_ptr<vantorkit::ICallService>& callService,
        std::shared_ptr<platform::dispatch::Queue> delegateQueue = nullptr);
    static const std::shared_ptr<vantorkit::ICallService>& nativeCallService(const VTCallService& service);
    // The one VTCall of the native call, listed from now on; null for an empty pointer.
    static std::shared_ptr<VTCall> callForNativeCall(VTCallService& service,
                                                     const std::shared_ptr<vantorkit::ICall>& call);
    // Drops the call from the list, and the call takes no more requests; a call not listed
    // is ignored.
    static void removeNativeCall(VTCallService& service, const std::shared_ptr<vantorkit::ICall>& call);
    // Every listed call takes no more requests, and its pending ones hear the code.
    static void finishCalls(VTCallService& service, std::int64_t code);
    // Native 1 to 5 stay, anything else is 0.
    static std::int64_t mapVideoMode(std::int32_t videoMode);

    // The listed calls in ascending id (only the ignored ones); nullopt when none is listed.
    std::optional<Calls> listCalls(bool ignoredOnly) const;

    std::shared_ptr<vantorkit::ICallService> m_pCallService;
    std::shared_ptr<platform::dispatch::Queue> m_pDelegateQueue;
    // Registered with the native service for the object's life; it holds the object weakly.
    std::unique_ptr<vantorkit::objc::CCallServiceListener> m_pListener;
    mutable std::recursive_mutex m_CallsMutex;
    std::map<std::uint32_t, std::shared_ptr<VTCall>> m_Calls;
    vantorkit::objc::CWeakDelegate<VTCallServiceDelegate> m_Delegate;
};
