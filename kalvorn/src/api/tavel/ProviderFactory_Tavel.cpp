/*
 * Creates the HTTP engine on first request and wraps it in call providers that are cached by user.
 * GetHTTPProvider has to run before CreateProviders, which makes nothing while the engine is
 * missing. The per-user maps are keyed by shared pointer, so a user with an entry stays alive
 * until ReleaseProviders; the engine is given up separately, by ReleaseCommonProviders.
 */
#include "api/tavel/ProviderFactory_Tavel.h"

#include <algorithm>

#include "api/ClientConfiguration.h"
#include "base/Assert.h"
#include "base/Log.h"
#include "provider/http/HTTPCallProvider.h"
#include "provider/http/HTTPProvider.h"

namespace vantorkit {

std::int32_t GetMediaEncryptionMode(const CryptoSuites& cryptoSuites)
{
    // Needed because std::all_of is true for an empty range, which would otherwise give 1.
    if (cryptoSuites.empty()) {
        return 0;
    }
    // {1, 4} gives 1 here and {0, 0} gives 2 below, while {0, 1} and {5} fail both tests and end
    // at 0.
    if (std::all_of(cryptoSuites.begin(), cryptoSuites.end(), [](std::uint32_t code) { return code >= 1 && code <= 4; })) {
        return 1;
    }
    if (std::all_of(cryptoSuites.begin(), cryptoSuites.end(), [](std::uint32_t code) { return code == 0; })) {
        return 2;
    }
    return 0;
}

CProviderFactory::CProviderFactory(std::shared_ptr<ICoreFacilities> coreFacilities)
    : m_pCoreFacilities(std::move(coreFacilities))
{
    VT_LOG_DEBUG << "CProviderFactory::CProviderFactory()";
    const std::shared_ptr<ICoreFacilities>& pCoreFacilities = m_pCoreFacilities;
    VT_ASSERT_MSG(pCoreFacilities, "Core facilities pointer must not be null");
}

CProviderFactory::~CProviderFactory() { VT_LOG_DEBUG << "CProviderFactory::~CProviderFactory()"; }

std::shared_ptr<CHTTPProvider> CProviderFactory::GetHTTPProvider(
    const UserKey&, const CUserConfiguration& userConfiguration, const CClientConfiguration& clientConfiguration,
    const std::shared_ptr<INetworkConnectivityMonitor>& networkMonitor,
    const std::shared_ptr<CPowerManagement>& powerManagement,
    const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory)
{
    // The settings come from the first caller's configuration alone: a second user's timeouts and
    // suites do not reach the engine. Only after ReleaseCommonProviders does the next call read a
    // configuration again.
    if (!m_pHTTPProvider) {
        const CHTTPUserConfiguration& http = userConfiguration.m_HTTPUserConfiguration;
        const CMediaConfiguration& media = clientConfiguration.m_MediaConfiguration;
        CHTTPProviderSettings settings;
        settings.m_sUserAgentName = clientConfiguration.m_sUserAgentName;
        settings.m_sUserAgentInstanceId = clientConfiguration.m_sUserAgentInstanceId;
        settings.m_unLocalVideoResponseTimeout = http.m_HTTPClientConfiguration.m_unLocalVideoResponseTimeout;
        settings.m_unResponseTimeout = http.m_HTTPClientConfiguration.m_unResponseTimeout;
        settings.m_unFastResponseTimeout = http.m_HTTPClientConfiguration.m_unFastResponseTimeout;
        settings.m_bSelectCodecBasedOnCallerPreferences =
            http.m_HTTPClientConfiguration.m_bSelectCodecBasedOnCallerPreferences;
        settings.m_nMediaEncryptionMode = GetMediaEncryptionMode(http.m_MediaCryptoSuites);
        settings.m_nAnyNetworkBandwidthLimit = media.m_nAnyNetworkBandwidthLimit;
        settings.m_nCellularBandwidthLimit = media.m_nCellularBandwidthLimit;
        settings.m_nMaxVideoResolution = media.m_nMaxVideoResolution;
        m_pHTTPProvider = std::make_shared<CHTTPProvider>(settings, m_pCoreFacilities, networkMonitor,
                                                          powerManagement, dnsResolverFactory);
    }
    return m_pHTTPProvider;
}

CProviderFactory::CallProviders CProviderFactory::CreateProviders(const UserKey& user,
                                                                  const CUserConfiguration& userConfiguration)
{
    // A cached list is returned before the configuration is looked at, so a changed HTTP switch
    // has no effect until ReleaseProviders.
    if (const auto cached = m_CallProviders.find(user); cached != m_CallProviders.end()) {
        return cached->second;
    }
    CallProviders providers;
    if (m_pHTTPProvider && userConfiguration.m_HTTPUserConfiguration.m_bEnabled) {
        providers.push_back(CHTTPCallProvider::Create(m_pHTTPProvider));
    }
    const bool created = !providers.empty();
    RequestedKinds& kinds = m_RequestedProviderKinds[user];
    // A kind once made stays marked.
    const auto [kind, inserted] = kinds.emplace(kHTTPProviderKind, created);
    // emplace leaves an existing entry alone, so when a first attempt made nothing and stored
    // false, a later successful one has to raise it to true here.
    if (!inserted && created) {
        kind->second = true;
    }
    // An empty list stays out of the cache, so the next call tries again.
    if (created) {
        m_CallProviders[user] = providers;
    }
    return providers;
}

std::shared_ptr<IConfigProvider> CProviderFactory::GetConfigProvider(const UserKey& user)
{
    VT_LOG_DEBUG << "CProviderFactory::GetConfigProvider()";
    // Unlike operator[], find adds no empty entry for an unknown user.
    const auto entry = m_ConfigProviders.find(user);
    return entry == m_ConfigProviders.end() ? nullptr : entry->second;
}

void CProviderFactory::ReleaseProviders(const UserKey& user)
{
    VT_LOG_DEBUG << "CProviderFactory::ReleaseProviders()";
    const UserKey& pUser = user;
    VT_ASSERT(pUser);
    m_CallProviders.erase(user);
    m_ConfigProviders.erase(user);
    m_RequestedProviderKinds.erase(user);
}

void CProviderFactory::ReleaseCommonProviders()
{
    VT_LOG_DEBUG << "CProviderFactory::ReleaseCommonProviders()";
    // Gives up the factory's own reference only; users that still hold the engine keep it alive.
    m_pHTTPProvider.reset();
}

CProviderFactory::RequestedKinds CProviderFactory::GetRequestedProviderKinds(const UserKey& user) const
{
    const auto entry = m_RequestedProviderKinds.find(user);
    return entry == m_RequestedProviderKinds.end() ? RequestedKinds() : entry->second;
}

}  // namespace vantorkit
