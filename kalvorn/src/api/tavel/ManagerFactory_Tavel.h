// Owns one call manager per user, made from that user's call providers. Used on
// the core thread only.
#pragma once

#include <map>
#include <memory>

namespace vantorkit {

class CCallManager;
class CClientConfiguration;
class CNetworkConnectivityProvider;
class CPowerManagement;
class CProviderFactory;
class CSystemEventsProvider;
class CUserConfiguration;
class CUserImpl;

class CManagerFactory {
public:
    using UserKey = std::shared_ptr<CUserImpl>;

    // The provider factory is required (fatal otherwise).
    CManagerFactory(std::shared_ptr<CProviderFactory> providerFactory,
                    std::shared_ptr<CNetworkConnectivityProvider> networkConnectivityProvider,
                    std::shared_ptr<CPowerManagement> powerManagement,
                    std::shared_ptr<CSystemEventsProvider> systemEventsProvider);
    ~CManagerFactory();
    CManagerFactory(const CManagerFactory&) = delete;
    CManagerFactory& operator=(const CManagerFactory&) = delete;

    // Made once per user from its call providers; empty while the user has none.
    std::shared_ptr<CCallManager> GetCallManager(const UserKey& user, const CUserConfiguration& userConfiguration,
                                                 const CClientConfiguration& clientConfiguration);
    // Drops the user's call manager and providers; an empty user is fatal.
    void ReleaseManagers(const UserKey& user);
    // Drops the parts the users share.
    void ReleaseCommonManagers();

private:
    std::shared_ptr<CProviderFactory> m_pProviderFactory;
    std::map<UserKey, std::shared_ptr<CCallManager>> m_CallManagers;
    std::shared_ptr<CNetworkConnectivityProvider> m_pNetworkConnectivityProvider;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<CSystemEventsProvider> m_pSystemEventsProvider;
};

}  // namespace vantorkit
