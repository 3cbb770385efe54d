#include "provider/http/HTTPCallProvider.h"

#include "base/Log.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/HTTPProvider.h"

namespace vantorkit {

std::shared_ptr<CHTTPCallProvider> CHTTPCallProvider::Create(const std::shared_ptr<CHTTPProvider>& engine)
{
    auto provider = std::make_shared<CHTTPCallProvider>(engine);
    if (engine) {
        engine->AddListener(std::weak_ptr<ISignalingEngineListener>(provider));
    }
    return provider;
}

CHTTPCallProvider::CHTTPCallProvider(std::shared_ptr<CHTTPProvider> engine) : m_pEngine(std::move(engine))
{
    VT_LOG_DEBUG << "CHTTPCallProvider::CHTTPCallProvider()";
}

CHTTPCallProvider::~CHTTPCallProvider() { VT_LOG_DEBUG << "CHTTPCallProvider::~CHTTPCallProvider()"; }

void CHTTPCallProvider::Shutdown(const ShutdownCompletion& completion) { completion(); }

void CHTTPCallProvider::OnSignalingEngineIdentityCreated(const std::shared_ptr<CSignalingEngine>&,
                                                         const std::shared_ptr<CIdentity>& identity)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::OnSignalingEngineIdentityCreated()";
    if (const auto httpIdentity = std::dynamic_pointer_cast<CHTTPIdentity>(identity)) {
        m_Identities.insert(httpIdentity);
    }
}

void CHTTPCallProvider::OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>&,
                                                         const std::shared_ptr<CIdentity>& identity, bool)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::OnSignalingEngineIdentityRemoved()";
    if (const auto httpIdentity = std::dynamic_pointer_cast<CHTTPIdentity>(identity)) {
        m_Identities.erase(httpIdentity);
    }
}

}  // namespace vantorkit
