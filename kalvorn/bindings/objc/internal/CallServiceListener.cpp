/*
 * Carries call service events to the host's delegate, mostly through two shared helpers, one for
 * events that pass a call and one for events that add a video mode. An event first turns the weak
 * service reference into a strong one, then asks Receiver for a delegate that has the slot, and
 * only then resolves the native call to its VTCall. A service that is gone, a missing delegate or
 * an empty slot ends the message silently. Removal also changes the service's own call list, and
 * does so whether or not a delegate listens.
 */
#include "bindings/objc/internal/CallServiceListener.h"

#include "base/Assert.h"
#include "bindings/objc/VTCallServiceImpl.h"
#include "kalvorn/VTCall.h"

namespace vantorkit::objc {
namespace {

using Service = std::shared_ptr<VTCallService>;
using Call = std::shared_ptr<VTCall>;
using CallSlot = std::function<void(Service, Call)> VTCallServiceDelegate::*;
using ModeSlot = std::function<void(Service, Call, std::int64_t)> VTCallServiceDelegate::*;

// The service and its delegate when the delegate has the slot.
template <class Slot>
std::shared_ptr<VTCallServiceDelegate> Receiver(const Service& service, Slot slot)
{
    // The strong reference returned here keeps the delegate alive from the slot test through the
    // caller's use of the slot. Null is accepted, so callers pass the result of lock() straight
    // in.
    std::shared_ptr<VTCallServiceDelegate> delegate = service ? service->delegate() : nullptr;
    return delegate && (*delegate.*slot) ? delegate : nullptr;
}

void SendCall(const std::weak_ptr<VTCallService>& weak, CallSlot slot, const ICallServiceListener::CallPtr& call)
{
    // Held for the whole message, so the service outlives a handler that drops the host's last
    // reference to it. A non-null delegate implies a non-null service, which is why the
    // dereference below needs no test of its own.
    const Service service = weak.lock();
    if (const auto delegate = Receiver(service, slot)) {
        (*delegate.*slot)(service, VTCallService::Impl::callForNativeCall(*service, call));
    }
}

void SendMode(const std::weak_ptr<VTCallService>& weak, ModeSlot slot, const ICallServiceListener::CallPtr& call,
              etVideoMode mode)
{
    const Service service = weak.lock();
    if (const auto delegate = Receiver(service, slot)) {
        (*delegate.*slot)(service, VTCallService::Impl::callForNativeCall(*service, call),
                          VTCallService::Impl::mapVideoMode(static_cast<std::int32_t>(mode)));
    }
}

}  // namespace

CCallServiceListener::CCallServiceListener(const std::shared_ptr<VTCallService>& callService)
    : m_pCallService(callService)
{
    // Without this check a null service would go unnoticed, because lock() would then give null
    // and each event would be dropped without a sign.
    VT_ASSERT_MSG(callService != nullptr, "callService != nil");
}

void CCallServiceListener::OnCallServiceIncomingCall(const ServicePtr&, const CallPtr& call)
{
    SendCall(m_pCallService, &VTCallServiceDelegate::callService_didReceiveIncomingCall, call);
}

void CCallServiceListener::OnCallServiceCallCreated(const ServicePtr&, const CallPtr& call)
{
    SendCall(m_pCallService, &VTCallServiceDelegate::callService_didCreateCall, call);
}

void CCallServiceListener::OnCallServiceUndeliveredCall(const ServicePtr&, const CallPtr& call)
{
    SendCall(m_pCallService, &VTCallServiceDelegate::callService_didReceiveNotificationOfUndeliveredIncomingCall,
             call);
}

void CCallServiceListener::OnCallServiceCallRemoved(const ServicePtr&, const CallPtr& call)
{
    const Service service = m_pCallService.lock();
    // Tested here and not left to Receiver, since the lookup and the removal both dereference the
    // service before a delegate is sought.
    if (!service) {
        return;
    }
    // Looked up before it leaves the list, so the delegate hears the call it knew.
    const Call removed = VTCallService::Impl::callForNativeCall(*service, call);
    // Comes before the delegate test, so the list loses the call even when nobody listens, and a
    // handler that runs finds it already gone. The local reference keeps the VTCall alive until
    // the message is over.
    VTCallService::Impl::removeNativeCall(*service, call);
    const auto slot = &VTCallServiceDelegate::callService_didRemoveCall;
    if (const auto delegate = Receiver(service, slot)) {
        (*delegate.*slot)(service, removed);
    }
}

void CCallServiceListener::OnCallServiceCapabilityChanged(const ServicePtr&)
{
    const Service service = m_pCallService.lock();
    const auto slot = &VTCallServiceDelegate::callServiceDidChangeCapabilities;
    if (const auto delegate = Receiver(service, slot)) {
        (*delegate.*slot)(service);
    }
}

void CCallServiceListener::OnCallServiceActiveCallChanged(const ServicePtr&, const CallPtr& call)
{
    SendCall(m_pCallService, &VTCallServiceDelegate::callService_didChangeActiveCall, call);
}

void CCallServiceListener::OnCallServiceStartCallRequestReceived(const ServicePtr&, const CallPtr& call,
                                                                 etVideoMode mode)
{
    SendMode(m_pCallService, &VTCallServiceDelegate::callService_didReceiveRequestToStartCall_withVideoMode, call,
             mode);
}

void CCallServiceListener::OnCallServiceAcceptCallRequestReceived(const ServicePtr&, const CallPtr& call,
                                                                  etVideoMode mode)
{
    SendMode(m_pCallService, &VTCallServiceDelegate::callService_didReceiveRequestToAcceptCall_withVideoMode, call,
             mode);
}

}  // namespace vantorkit::objc
