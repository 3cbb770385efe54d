#include "kalvorn/VTCallService.h"

#include "api/CallService.h"
#include "bindings/objc/internal/CallServiceListener.h"
#include "kalvorn/VTCall.h"
#include "kalvorn/VTCapability.h"
#include "kalvorn/VTLineAppearance.h"
#include "platform/foundation/AssertionHandler.h"

namespace {

// "The operation is not valid for the current state."
constexpr std::int64_t kCallOver = 5;

std::shared_ptr<VTCapability> Capability(const vantorkit::CCapability& capability)
{
    return VTCapability::initWithNativeCapability(&capability);
}

// The record of the info; a null info is a programming error, and if the assertion
// handler returns, the record is all zero.
vantorkit::CCallCreationInfo NativeInfo(const std::shared_ptr<VTCallCreationInfo>& info, const char* function)
{
    if (info) {
        return info->nativeCallCreationInfo();
    }
    platform::foundation::AssertionHandler::handleFailure(function, "VTCallService.cpp", __LINE__,
                                                          "Invalid parameter not satisfying: callCreationInfo != nil");
    vantorkit::CCallCreationInfo zero;
    zero.applyDialingRules = false;
    return zero;
}

}  // namespace

std::shared_ptr<VTCallService> VTCallService::initWithNativeCallService(
    const std::shared_ptr<vantorkit::ICallService>& callService, std::shared_ptr<platform::dispatch::Queue> delegateQueue)
{
    if (!callService) {
        return nullptr;
    }
    std::shared_ptr<VTCallService> service(new VTCallService());
    service->m_pCallService = callService;
    service->m_pDelegateQueue = delegateQueue ? std::move(delegateQueue) : platform::dispatch::Queue::main();
    service->m_pListener = std::make_unique<vantorkit::objc::CCallServiceListener>(service);
    callService->AddListener(service->m_pListener.get());
    return service;
}

std::shared_ptr<VTCallService> VTCallService::init() { return initWithNativeCallService(nullptr); }

VTCallService::~VTCallService()
{
    if (m_pListener) {
        m_pCallService->RemoveListener(m_pListener.get());
        m_pListener.reset();
    }
}

bool VTCallService::hasInitiatingCall() const { return m_pCallService->HasInitiatingCall(); }
bool VTCallService::hasHeldCall() const { return m_pCallService->HasHeldCall(); }
bool VTCallService::isAutoAnswerAdministered() const { return m_pCallService->IsAutoAnswerAdministered(); }

std::shared_ptr<VTCapability> VTCallService::videoCapability() const
{
    return Capability(m_pCallService->GetVideoCapability());
}

std::shared_ptr<VTCapability> VTCallService::videoCapabilityForCallType(std::int64_t callType) const
{
    return Capability(m_pCallService->GetVideoCapabilityForCallType(VTCallCreationInfo::mapCallType(callType)));
}

std::shared_ptr<VTCapability> VTCallService::voipCallingCapability() const
{
    return Capability(m_pCallService->GetVoipCallingCapability());
}

std::shared_ptr<VTCapability> VTCallService::voipCallingCapabilityForCallType(std::int64_t callType) const
{
    return Capability(
        m_pCallService->GetVoipCallingCapabilityForCallType(VTCallCreationInfo::mapCallType(callType)));
}

std::shared_ptr<VTCapability> VTCallService::createCallCapabilityForCallCreationInfo(
    const std::shared_ptr<VTCallCreationInfo>& callCreationInfo) const
{
    return Capability(m_pCallService->CreateCallCapabilityForCallCreationInfo(
        NativeInfo(callCreationInfo, "-[VTCallService createCallCapabilityForCallCreationInfo:]")));
}

std::shared_ptr<VTCall> VTCallService::createCall()
{
    return callForNativeCall(m_pCallService->CreateCall(vantorkit::CCallCreationInfo()));
}

std::shared_ptr<VTCall> VTCallService::createCallWithInfo(const std::shared_ptr<VTCallCreationInfo>& callCreationInfo)
{
    return callForNativeCall(
        m_pCallService->CreateCall(NativeInfo(callCreationInfo, "-[VTCallService createCallWithInfo:]")));
}

std::shared_ptr<VTCall> VTCallService::activeCall() { return callForNativeCall(m_pCallService->GetActiveCall()); }

std::vector<std::shared_ptr<VTLineAppearance>> VTCallService::lineAppearances() const
{
    std::vector<std::shared_ptr<VTLineAppearance>> appearances;
    for (const vantorkit::CLineAppearance& appearance : m_pCallService->GetLineAppearances()) {
        // The native record has the line id alone: button 0, not bridged, no owner.
        appearances.push_back(VTLineAppearance::initWithLineId(appearance.m_nLineAppearanceId, 0, false, {}));
    }
    return appearances;
}

std::vector<std::string> VTCallService::emergencyNumbers() const
{
    const std::set<std::string> numbers = m_pCallService->GetEmergencyNumbers();
    return {numbers.begin(), numbers.end()};
}

std::optional<std::string> VTCallService::applyDialingRulesForKR240(const std::optional<std::string>& number) const
{
    if (!number) {
        return std::nullopt;
    }
    return m_pCallService->ApplyDialingRulesForKR240(*number);
}

std::optional<VTCallService::Calls> VTCallService::listCalls(bool ignoredOnly) const
{
    std::lock_guard<std::recursive_mutex> lock(m_CallsMutex);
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

std::optional<VTCallService::Calls> VTCallService::calls() const { return listCalls(false); }
std::optional<VTCallService::Calls> VTCallService::ignoredCalls() const { return listCalls(true); }

std::shared_ptr<VTCall> VTCallService::callForNativeCall(const std::shared_ptr<vantorkit::ICall>& call)
{
    if (!call) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(m_CallsMutex);
    const std::uint32_t id = call->GetCallId();
    if (const auto found = m_Calls.find(id); found != m_Calls.end()) {
        return found->second;
    }
    std::shared_ptr<VTCall> wrapper = VTCall::callForNativeCall(call);
    wrapper->setDelegateQueue(m_pDelegateQueue);
    m_Calls.emplace(id, wrapper);
    return wrapper;
}

void VTCallService::finishCalls(std::int64_t code)
{
    std::vector<std::shared_ptr<VTCall>> calls;
    {
        std::lock_guard<std::recursive_mutex> lock(m_CallsMutex);
        for (const auto& [id, call] : m_Calls) {
            calls.push_back(call);
        }
    }
    for (const std::shared_ptr<VTCall>& call : calls) {
        call->finish(code);
    }
}

void VTCallService::removeNativeCall(const std::shared_ptr<vantorkit::ICall>& call)
{
    if (!call) {
        return;
    }
    std::shared_ptr<VTCall> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_CallsMutex);
        const auto found = m_Calls.find(call->GetCallId());
        if (found == m_Calls.end()) {
            return;
        }
        removed = std::move(found->second);
        m_Calls.erase(found);
    }
    // A call leaves the service once it is over: it takes no more requests.
    removed->finish(kCallOver);
}

std::int64_t VTCallService::mapVideoMode(std::int32_t videoMode)
{
    return videoMode >= 1 && videoMode <= 5 ? videoMode : 0;
}

std::shared_ptr<VTCallServiceDelegate> VTCallService::delegate() const
{
    std::lock_guard<std::mutex> lock(m_DelegateMutex);
    return m_pDelegate.lock();
}

void VTCallService::setDelegate(std::weak_ptr<VTCallServiceDelegate> delegate)
{
    std::lock_guard<std::mutex> lock(m_DelegateMutex);
    m_pDelegate = std::move(delegate);
}
