/*
 * Wraps the native call service: questions are forwarded to it, and the calls it returns are
 * handed out as VTCall objects. The service keeps one VTCall per native call id in m_Calls,
 * guarded by m_CallsMutex. A call enters that map through callForNativeCall, whether it was
 * created here or found active, and leaves through removeNativeCall, which also finishes its
 * pending requests. A service is usable only when made by initWithNativeCallService, which sets
 * the native service and registers the listener that the destructor takes off again.
 */
#include "bindings/objc/VTCallServiceImpl.h"

#include "api/CallService.h"
#include "bindings/objc/VTCallCreationInfoImpl.h"
#include "bindings/objc/VTCallImpl.h"
#include "bindings/objc/VTCapabilityImpl.h"
#include "bindings/objc/internal/CallServiceListener.h"
#include "kalvorn/VTError.h"
#include "kalvorn/VTLineAppearance.h"
#include "platform/foundation/AssertionHandler.h"

namespace {

std::shared_ptr<VTCapability> Capability(const vantorkit::CCapability& capability)
{
    return VTCapability::Impl::initWithNativeCapability(&capability);
}

// The record of the info; a null info is a programming error, and if the assertion
// handler returns, the record is all zero.
vantorkit::CCallCreationInfo NativeInfo(const std::shared_ptr<VTCallCreationInfo>& info, const char* function)
{
    if (info) {
        return VTCallCreationInfo::Impl::nativeCallCreationInfo(*info);
    }
    platform::foundation::AssertionHandler::handleFailure(function, "VTCallService.cpp", __LINE__,
                                                          "Invalid parameter not satisfying: callCreationInfo != nil");
    vantorkit::CCallCreationInfo zero;
    // Switched off by hand to make the record all zero. A fresh VTCallCreationInfo has dialing
    // rules on, so the two are not interchangeable.
    zero.applyDialingRules = false;
    return zero;
}

}  // namespace

// Leaves the native service pointer empty; initWithNativeCallService fills it before anyone gets
// the object.
VTCallService::VTCallService() : m_pImpl(std::make_unique<Impl>()) {}

std::shared_ptr<VTCallService> VTCallService::Impl::initWithNativeCallService(
    const std::shared_ptr<vantorkit::ICallService>& callService,
    std::shared_ptr<platform::dispatch::Queue> delegateQueue)
{
    // Refusing an empty pointer here is what lets the other methods use m_pCallService without a
    // check.
    if (!callService) {
        return nullptr;
    }
    std::shared_ptr<VTCallService> service(new VTCallService());
    Impl& impl = *service->m_pImpl;
    impl.m_pCallService = callService;
    impl.m_pDelegateQueue = delegateQueue ? std::move(delegateQueue) : platform::dispatch::Queue::main();
    // The listener is given the shared pointer to the service, so it can be made only once that
    // pointer exists, not in the constructor.
    impl.m_pListener = std::make_unique<vantorkit::objc::CCallServiceListener>(service);
    // Registered last, when the native service and the queue are in place, so a notification that
    // comes at once finds them set. The native side gets a raw pointer; the Impl remains the
    // owner.
    callService->AddListener(impl.m_pListener.get());
    return service;
}

const std::shared_ptr<vantorkit::ICallService>& VTCallService::Impl::nativeCallService(const VTCallService& service)
{
    return service.m_pImpl->m_pCallService;
}

// Returns null, since there is no native service to wrap.
std::shared_ptr<VTCallService> VTCallService::init() { return Impl::initWithNativeCallService(nullptr); }

VTCallService::~VTCallService()
{
    if (m_pImpl->m_pListener) {
        // Must come before the reset, or the native service would be left with a pointer to a
        // destroyed listener.
        m_pImpl->m_pCallService->RemoveListener(m_pImpl->m_pListener.get());
        m_pImpl->m_pListener.reset();
    }
}

bool VTCallService::hasInitiatingCall() const { return m_pImpl->m_pCallService->HasInitiatingCall(); }
bool VTCallService::hasHeldCall() const { return m_pImpl->m_pCallService->HasHeldCall(); }
bool VTCallService::isAutoAnswerAdministered() const { return m_pImpl->m_pCallService->IsAutoAnswerAdministered(); }

std::shared_ptr<VTCapability> VTCallService::videoCapability() const
{
    return Capability(m_pImpl->m_pCallService->GetVideoCapability());
}

std::shared_ptr<VTCapability> VTCallService::videoCapabilityForCallType(std::int64_t callType) const
{
    // An unknown call type is asked about as type 0: passing 7 gives the same query as passing 0.
    return Capability(
        m_pImpl->m_pCallService->GetVideoCapabilityForCallType(VTCallCreationInfo::Impl::mapCallType(callType)));
}

std::shared_ptr<VTCapability> VTCallService::voipCallingCapability() const
{
    return Capability(m_pImpl->m_pCallService->GetVoipCallingCapability());
}

std::shared_ptr<VTCapability> VTCallService::voipCallingCapabilityForCallType(std::int64_t callType) const
{
    return Capability(
        m_pImpl->m_pCallService->GetVoipCallingCapabilityForCallType(VTCallCreationInfo::Impl::mapCallType(callType)));
}

std::shared_ptr<VTCapability> VTCallService::createCallCapabilityForCallCreationInfo(
    const std::shared_ptr<VTCallCreationInfo>& callCreationInfo) const
{
    return Capability(m_pImpl->m_pCallService->CreateCallCapabilityForCallCreationInfo(
        NativeInfo(callCreationInfo, "-[VTCallService createCallCapabilityForCallCreationInfo:]")));
}

std::shared_ptr<VTCall> VTCallService::createCall()
{
    // Uses the native record's own defaults, not those of a VTCallCreationInfo. If the native
    // service returns no call, the result is null.
    return Impl::callForNativeCall(*this, m_pImpl->m_pCallService->CreateCall(vantorkit::CCallCreationInfo()));
}

std::shared_ptr<VTCall> VTCallService::createCallWithInfo(const std::shared_ptr<VTCallCreationInfo>& callCreationInfo)
{
    return Impl::callForNativeCall(*this, m_pImpl->m_pCallService->CreateCall(
                                              NativeInfo(callCreationInfo, "-[VTCallService createCallWithInfo:]")));
}

std::shared_ptr<VTCall> VTCallService::activeCall()
{
    // An active call already in the map comes back as the same VTCall; one not seen before is
    // added to it.
    return Impl::callForNativeCall(*this, m_pImpl->m_pCallService->GetActiveCall());
}

std::vector<std::shared_ptr<VTLineAppearance>> VTCallService::lineAppearances() const
{
    std::vector<std::shared_ptr<VTLineAppearance>> appearances;
    for (const vantorkit::CLineAppearance& appearance : m_pImpl->m_pCallService->GetLineAppearances()) {
        // The native record has the line id alone: button 0, not bridged, no owner.
        appearances.push_back(VTLineAppearance::initWithLineId(appearance.m_nLineAppearanceId, 0, false, {}));
    }
    return appearances;
}

std::vector<std::string> VTCallService::emergencyNumbers() const
{
    // The set makes the result free of duplicates and sorted as text, not by number: "1122" comes
    // before "911".
    const std::set<std::string> numbers = m_pImpl->m_pCallService->GetEmergencyNumbers();
    return {numbers.begin(), numbers.end()};
}

std::optional<std::string> VTCallService::applyDialingRulesForKR240(const std::optional<std::string>& number) const
{
    // A missing number stays missing and the native service is not asked; an empty one is passed
    // on.
    if (!number) {
        return std::nullopt;
    }
    return m_pImpl->m_pCallService->ApplyDialingRulesForKR240(*number);
}

std::optional<VTCallService::Calls> VTCallService::Impl::listCalls(bool ignoredOnly) const
{
    std::lock_guard<std::recursive_mutex> lock(m_CallsMutex);
    // Nullopt means the service has no calls at all. With two calls and neither ignored,
    // ignoredCalls() gives an empty list, not nullopt.
    if (m_Calls.empty()) {
        return std::nullopt;
    }
    Calls calls;
    calls.reserve(m_Calls.size());
    for (const auto& [id, call] : m_Calls) {
        if (!ignoredOnly || call->isIgnored()) {
            calls.push_back(call);
        }
    }
    return calls;
}

std::optional<VTCallService::Calls> VTCallService::calls() const { return m_pImpl->listCalls(false); }
std::optional<VTCallService::Calls> VTCallService::ignoredCalls() const { return m_pImpl->listCalls(true); }

std::shared_ptr<VTCall> VTCallService::Impl::callForNativeCall(VTCallService& service,
                                                               const std::shared_ptr<vantorkit::ICall>& call)
{
    if (!call) {
        return nullptr;
    }
    Impl& impl = *service.m_pImpl;
    // Held over both the lookup and the insertion, so two threads asking for the same new call get
    // one VTCall.
    std::lock_guard<std::recursive_mutex> lock(impl.m_CallsMutex);
    const std::uint32_t id = call->GetCallId();
    // Calls are matched by id, not by pointer.
    if (const auto found = impl.m_Calls.find(id); found != impl.m_Calls.end()) {
        return found->second;
    }
    std::shared_ptr<VTCall> wrapper = VTCall::Impl::callForNativeCall(call);
    // Set before the call is stored or returned, so its answers go to the client's queue from the
    // start; until then they would go to the main queue.
    VTCall::Impl::of(*wrapper).setDelegateQueue(impl.m_pDelegateQueue);
    // The map's shared pointer keeps the VTCall alive, even if no one else holds it, until
    // removeNativeCall takes it out.
    impl.m_Calls.emplace(id, wrapper);
    return wrapper;
}

void VTCallService::Impl::finishCalls(VTCallService& service, std::int64_t code)
{
    Impl& impl = *service.m_pImpl;
    // The calls are copied under the lock and finished after it is released, so finish never runs
    // inside this method's lock. The copies also keep a call alive if it is removed meanwhile.
    // Finished calls stay in the map and are still listed.
    std::vector<std::shared_ptr<VTCall>> calls;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_CallsMutex);
        for (const auto& [id, call] : impl.m_Calls) {
            calls.push_back(call);
        }
    }
    for (const std::shared_ptr<VTCall>& call : calls) {
        VTCall::Impl::of(*call).finish(code);
    }
}

void VTCallService::Impl::removeNativeCall(VTCallService& service, const std::shared_ptr<vantorkit::ICall>& call)
{
    if (!call) {
        return;
    }
    Impl& impl = *service.m_pImpl;
    std::shared_ptr<VTCall> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_CallsMutex);
        const auto found = impl.m_Calls.find(call->GetCallId());
        // A call that was never added, or was removed before, is ignored, so a repeated removal
        // does nothing.
        if (found == impl.m_Calls.end()) {
            return;
        }
        // Moved out before the erase, so the VTCall outlives its map entry and can be finished
        // outside the lock.
        removed = std::move(found->second);
        impl.m_Calls.erase(found);
    }
    // A call leaves the service once it is over: it takes no more requests.
    VTCall::Impl::of(*removed).finish(VTErrorCodeInvalidState);
}

std::int64_t VTCallService::Impl::mapVideoMode(std::int32_t videoMode)
{
    // Modes 1 to 5 pass through; 0, 6 and -1 all give 0.
    return videoMode >= 1 && videoMode <= 5 ? videoMode : 0;
}

std::shared_ptr<VTCallServiceDelegate> VTCallService::delegate() const
{
    return m_pImpl->m_Delegate.load();
}

// Taken as a weak pointer, so setting a delegate does not keep it alive; its owner must hold it.
void VTCallService::setDelegate(std::weak_ptr<VTCallServiceDelegate> delegate)
{
    m_pImpl->m_Delegate.store(std::move(delegate));
}
