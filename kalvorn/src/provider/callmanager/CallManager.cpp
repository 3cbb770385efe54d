#include "provider/callmanager/CallManager.h"

#include <atomic>

#include "base/Log.h"
#include "provider/interface/call/CallProvider.h"

namespace vantorkit {

std::shared_ptr<CCallManager> CCallManager::Create(const CallProviders& providers)
{
    VT_LOG_DEBUG << "CCallManager::Create()";
    return std::make_shared<CCallManager>(providers);
}

CCallManager::CCallManager(const CallProviders& providers) : m_callProviders(providers) {}

CCallManager::~CCallManager() { VT_LOG_DEBUG << "CCallManager::~CCallManager()"; }

void CCallManager::Shutdown(const std::function<void()>& completion)
{
    VT_LOG_DEBUG << "CCallManager::Shutdown()";
    if (m_callProviders.empty()) {
        if (completion) {
            completion();
        }
        return;
    }
    auto remaining = std::make_shared<std::atomic<std::size_t>>(m_callProviders.size());
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        provider->Shutdown([remaining, completion] {
            if (remaining->fetch_sub(1) == 1 && completion) {
                completion();
            }
        });
    }
}

}  // namespace vantorkit
