#include "provider/http/HTTPCallProvider.h"

#include "base/Log.h"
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

}  // namespace vantorkit
