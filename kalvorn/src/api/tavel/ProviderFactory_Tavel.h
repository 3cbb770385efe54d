// Owns the client's one HTTP signalling engine and, per user, that user's call
// providers (only the "HTTP" kind in this edition). Used on the core thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/UserConfiguration.h"

namespace vantorkit {

class CCallProvider;
class CClientConfiguration;
class CDNSResolverFactory;
class CHTTPProvider;
class CPowerManagement;
class CUserImpl;
class ICoreFacilities;
class IConfigProvider;
class INetworkConnectivityMonitor;

// 0 for no codes or a mix, 1 when every code is an SRTP suite (1 to 4), 2 when every code is 0.
std::int32_t GetMediaEncryptionMode(const CryptoSuites& cryptoSuites);

class CProviderFactory {
public:
    using UserKey = std::shared_ptr<CUserImpl>;
    using CallProviders = std::vector<std::shared_ptr<CCallProvider>>;
    // Provider kind name → whether a provider of that kind was made for the user.
    using RequestedKinds = std::map<std::string, bool>;

    static constexpr char kHTTPProviderKind[] = "HTTP";

    // The core facilities are required (fatal otherwise).
    explicit CProviderFactory(std::shared_ptr<ICoreFacilities> coreFacilities);
    virtual ~CProviderFactory();
    CProviderFactory(const CProviderFactory&) = delete;
    CProviderFactory& operator=(const CProviderFactory&) = delete;

    // Made by the first call; later calls answer the same engine whatever they pass.
    std::shared_ptr<CHTTPProvider> GetHTTPProvider(const UserKey& user, const CUserConfiguration& userConfiguration,
                                                   const CClientConfiguration& clientConfiguration,
                                                   const std::shared_ptr<INetworkConnectivityMonitor>& networkMonitor,
                                                   const std::shared_ptr<CPowerManagement>& powerManagement,
                                                   const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory);
    // The user's providers: made once, when the engine exists and the user's HTTP
    // sub-configuration is enabled.
    virtual CallProviders CreateProviders(const UserKey& user, const CUserConfiguration& userConfiguration);
    std::shared_ptr<IConfigProvider> GetConfigProvider(const UserKey& user);
    // An empty user is fatal.
    void ReleaseProviders(const UserKey& user);
    void ReleaseCommonProviders();

    // The kinds asked for by the user; empty when it asked for none.
    RequestedKinds GetRequestedProviderKinds(const UserKey& user) const;

private:
    std::map<UserKey, std::shared_ptr<IConfigProvider>> m_ConfigProviders;
    std::map<UserKey, CallProviders> m_CallProviders;
    std::shared_ptr<CHTTPProvider> m_pHTTPProvider;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::map<UserKey, RequestedKinds> m_RequestedProviderKinds;
};

}  // namespace vantorkit
