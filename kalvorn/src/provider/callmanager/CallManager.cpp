#include "provider/callmanager/CallManager.h"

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

}  // namespace vantorkit
