#include "provider/http/HTTPIdentity.h"

#include "api/ICoreFacilities.h"
#include "base/Log.h"

namespace vantorkit {

CHTTPIdentity::CHTTPIdentity(const CHTTPIdentitySettings& settings, std::shared_ptr<ICoreFacilities> coreFacilities)
    : CIdentity(std::move(coreFacilities)), m_Settings(settings)
{
    VT_LOG_DEBUG << "CHTTPIdentity::CHTTPIdentity()";
}

CHTTPIdentity::~CHTTPIdentity() { VT_LOG_DEBUG << "CHTTPIdentity::~CHTTPIdentity()"; }

CSignalingServer CHTTPIdentity::PlaceholderServer()
{
    return CSignalingServer(kPlaceholderServerHostName, CSignalingServer::TransportPorts(), 0);
}

void CHTTPIdentity::Register()
{
    std::weak_ptr<CIdentity> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
        if (const std::shared_ptr<CIdentity> self = weakSelf.lock()) {
            static_cast<CHTTPIdentity&>(*self).RegisterInternal();
        }
    });
}

void CHTTPIdentity::RegisterInternal()
{
    VT_LOG_DEBUG << "CHTTPIdentity::RegisterInternal()";
    if (m_eState == eREGISTERED) {
        VT_LOG_ERROR << "CHTTPIdentity::RegisterInternal(): Wrong state for registration: " << m_eState;
        return;
    }
    const std::shared_ptr<CIdentity> self = shared_from_this();
    const CSignalingServer server = PlaceholderServer();
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnRegistrationInProgress(self, server); });
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnRegistrationSuccessful(self, server); });
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnAllRegistrationsSuccessful(self); });
    m_eState = eREGISTERED;
}

void CHTTPIdentity::Unregister()
{
    std::weak_ptr<CIdentity> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
        if (const std::shared_ptr<CIdentity> self = weakSelf.lock()) {
            static_cast<CHTTPIdentity&>(*self).UnregisterInternal();
        }
    });
}

void CHTTPIdentity::UnregisterInternal()
{
    VT_LOG_DEBUG << "CHTTPIdentity::UnregisterInternal()";
    if (m_eState != eREGISTERED) {
        return;
    }
    const std::shared_ptr<CIdentity> self = shared_from_this();
    const CSignalingServer server = PlaceholderServer();
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationInProgress(self, server); });
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationSuccessful(self, server); });
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationComplete(self); });
    m_eState = eUNREGISTERED;
}

void CHTTPIdentity::SetMediaResourceAvailability(bool available)
{
    std::weak_ptr<CIdentity> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), available] {
        if (const std::shared_ptr<CIdentity> self = weakSelf.lock()) {
            static_cast<CHTTPIdentity&>(*self).m_bMediaResourceAvailable = available;
        }
    });
}

bool CHTTPIdentity::IsMediaResourceAvailable() const { return m_bMediaResourceAvailable; }

}  // namespace vantorkit
