#include "provider/http/HTTPIdentity.h"

#include "api/ICoreFacilities.h"
#include "base/Log.h"

namespace vantorkit {

CHTTPIdentity::CHTTPIdentity(const CHTTPIdentitySettings& settings, std::shared_ptr<ICoreFacilities> coreFacilities)
    : CIdentity(std::move(coreFacilities)), m_Settings(settings)
{
    VT_LOG_DEBUG << "CHTTPIdentity::CHTTPIdentity()";
}

CHTTPIdentity::~CHTTPIdentity()
{
    VT_LOG_DEBUG << "CHTTPIdentity::~CHTTPIdentity()";
    if (m_pConnectionManager) {
        m_pConnectionManager->RemoveObserver(this);
    }
}

std::shared_ptr<CHTTPIdentity> CHTTPIdentity::Create(std::shared_ptr<ICoreFacilities> coreFacilities,
                                                     const CHTTPIdentitySettings& settings,
                                                     const CHTTPProviderSettings& providerSettings,
                                                     std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                                                     std::shared_ptr<CDNSResolverFactory> dnsResolverFactory)
{
    auto identity = std::make_shared<CHTTPIdentity>(settings, coreFacilities);
    VT_LOG_DEBUG << "CHTTPIdentity::Create()";
    identity->m_pConnectionManager = std::make_unique<CHTTPConnectionManager>(
        std::move(coreFacilities), providerSettings, std::move(dnsResolverFactory), std::move(networkConnectivityMonitor));
    identity->m_pConnectionManager->AddObserver(identity.get());
    return identity;
}

void CHTTPIdentity::ReleaseMediaEngine()
{
    m_Settings.m_MediaConfiguration = CMediaConfiguration();
}

void CHTTPIdentity::Complete()
{
    if (m_Completion) {
        const auto completion = std::move(m_Completion);
        m_Completion = nullptr;
        completion();
    }
}

void CHTTPIdentity::ShutdownInternal(bool graceful, std::function<void()> completion)
{
    VT_LOG_DEBUG << "CHTTPIdentity::ShutdownInternal(): Graceful shutdown = " << (graceful ? "yes" : "no");
    m_bShutDown = true;
    m_Completion = std::move(completion);
    switch (m_eState) {
    case eCREATED:
    case eUNREGISTERED:
        ReleaseMediaEngine();
        m_eState = eSHUT_DOWN;
        Complete();
        break;
    case eREGISTERED:
        if (graceful && HasCallSessions()) {
            m_eState = eSHUTTING_DOWN;
            return;
        }
        ReleaseMediaEngine();
        m_eState = eSHUT_DOWN;
        Complete();
        break;
    case eUNREGISTERING:
        if (!graceful) {
            VT_LOG_ERROR << "CHTTPIdentity::ShutdownInternal() Rude shutdown not supported for state 2";
        }
        m_eState = eSHUTTING_DOWN;
        break;
    case eSHUTTING_DOWN:
        if (!graceful) {
            VT_LOG_ERROR << "CHTTPIdentity::ShutdownInternal() Rude shutdown not supported for state 4";
        }
        break;
    case eSHUT_DOWN:
        Complete();
        break;
    }
}

void CHTTPIdentity::ConnectionsShutdownComplete()
{
    VT_LOG_DEBUG << "CHTTPIdentity::ConnectionsShutdownComplete()";
    if (m_eState == eUNREGISTERING) {
        const std::shared_ptr<CIdentity> self = shared_from_this();
        const CSignalingServer server = PlaceholderServer();
        NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationSuccessful(self, server); });
        NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationComplete(self); });
        m_eState = eUNREGISTERED;
    }
    if (m_eState == eSHUTTING_DOWN) {
        m_eState = eSHUT_DOWN;
        Complete();
    }
}

void CHTTPIdentity::Suspend()
{
    VT_LOG_DEBUG << "CHTTPIdentity::Suspend()";
    if (m_pConnectionManager) {
        m_pConnectionManager->Suspend();
    }
    m_bSuspended = true;
}

void CHTTPIdentity::Resume()
{
    VT_LOG_DEBUG << "CHTTPIdentity::Resume()";
    if (m_pConnectionManager) {
        m_pConnectionManager->Resume();
    }
    m_bSuspended = false;
}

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
    if (m_eState != eCREATED && m_eState != eUNREGISTERED && m_eState != eSHUT_DOWN) {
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
    if (HasCallSessions()) {
        m_eState = eUNREGISTERING;
        return;
    }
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
