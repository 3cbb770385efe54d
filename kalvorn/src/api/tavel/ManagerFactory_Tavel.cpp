/*
 * Builds call managers from what the provider factory returns for a user and caches them in a map.
 * GetCallManager fills the map, ReleaseManagers drops one user's entry here and in the provider
 * factory, and ReleaseCommonManagers passes straight on to the provider factory. The map's key is
 * a shared pointer, so a cached user stays alive until ReleaseManagers is called for it.
 */
#include "api/tavel/ManagerFactory_Tavel.h"

#include "api/tavel/ProviderFactory_Tavel.h"
#include "base/Assert.h"
#include "base/Log.h"
#include "provider/callmanager/CallManager.h"

namespace vantorkit {

CManagerFactory::CManagerFactory(std::shared_ptr<CProviderFactory> providerFactory,
                                 std::shared_ptr<CNetworkConnectivityProvider> networkConnectivityProvider,
                                 std::shared_ptr<CPowerManagement> powerManagement,
                                 std::shared_ptr<CSystemEventsProvider> systemEventsProvider)
    : m_pProviderFactory(std::move(providerFactory)),
      m_pNetworkConnectivityProvider(std::move(networkConnectivityProvider)),
      m_pPowerManagement(std::move(powerManagement)),
      m_pSystemEventsProvider(std::move(systemEventsProvider))
{
    const std::shared_ptr<CProviderFactory>& pProviderFactory = m_pProviderFactory;
    // The parameter has been moved from by now, so the check reads the member.
    VT_ASSERT_MSG(pProviderFactory, "pProviderFactory must not be null");
}

CManagerFactory::~CManagerFactory() { VT_LOG_DEBUG << "CManagerFactory::~CManagerFactory()"; }

std::shared_ptr<CCallManager> CManagerFactory::GetCallManager(const UserKey& user,
                                                              const CUserConfiguration& userConfiguration,
                                                              const CClientConfiguration&)
{
    if (const auto existing = m_CallManagers.find(user); existing != m_CallManagers.end()) {
        return existing->second;
    }
    const CProviderFactory::CallProviders providers = m_pProviderFactory->CreateProviders(user, userConfiguration);
    // The lack of providers is not cached, so a later call asks the provider factory again.
    if (providers.empty()) {
        return nullptr;
    }
    std::shared_ptr<CCallManager> manager = CCallManager::Create(providers);
    m_CallManagers[user] = manager;
    return manager;
}

void CManagerFactory::ReleaseManagers(const UserKey& user)
{
    VT_LOG_DEBUG << "CManagerFactory::ReleaseManagers()";
    const UserKey& pUser = user;
    VT_ASSERT(pUser);
    // Ends only this factory's share; whoever still holds the manager keeps it alive.
    m_CallManagers.erase(user);
    m_pProviderFactory->ReleaseProviders(user);
}

void CManagerFactory::ReleaseCommonManagers()
{
    VT_LOG_DEBUG << "CManagerFactory::ReleaseCommonManagers()";
    m_pProviderFactory->ReleaseCommonProviders();
}

}  // namespace vantorkit
