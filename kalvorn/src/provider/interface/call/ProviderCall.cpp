#include "provider/interface/call/ProviderCall.h"

#include "base/Log.h"

namespace vantorkit {

CProviderCall::CProviderCall(std::shared_ptr<ICoreFacilities> coreFacilities, std::string sProviderType, void* pContext)
    : m_pContext(pContext), m_pCoreFacilities(std::move(coreFacilities)), m_sProviderType(std::move(sProviderType))
{
}

CProviderCall::~CProviderCall() = default;

void CProviderCall::SetWaitingForMediaResourceAvailability(bool bWait)
{
    VT_LOG_DEBUG << "CProviderCall::SetWaitingForMediaResourceAvailability(): wait: " << (bWait ? "true" : "false");
    m_bIsWaitingForMediaResourceAvailability = bWait;
}

void CProviderCall::SetCallId(const std::string& sCallId)
{
    if (sCallId.empty()) {
        VT_LOG_DEBUG << "CProviderCall::SetCallId(): New call id is empty. This change is ignored.";
        return;
    }
    m_Details.m_sCallID = sCallId;
    VT_LOG_DEBUG << "CProviderCall::SetCallId(): New call id: " << sCallId;
}

void CProviderCall::NotifyProviderCallBeingDestroyed(const ProviderCallPtr& call)
{
    NotifyListeners([&](IProviderCallListener& listener) { listener.OnProviderCallBeingDestroyed(call); });
}

}  // namespace vantorkit
