// The signalling engine of the HTTP call service, one per client: it creates
// and removes the users' identities and shuts itself down. It talks to no
// server itself; the identities' connections do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>

#include "base/Suspendable.h"
#include "provider/interface/common/SignalingEngine.h"

namespace vantorkit {

class CDNSResolverFactory;
class CHTTPIdentity;
class CPowerManagement;
struct CHTTPIdentitySettings;
class INetworkConnectivityMonitor;

// Built by the provider factory from the user's and the client's configuration;
// handed unchanged to every identity.
struct CHTTPProviderSettings {
    std::string m_sUserAgentName;
    std::string m_sUserAgentInstanceId;
    std::uint32_t m_unLocalVideoResponseTimeout = 0;
    std::uint32_t m_unResponseTimeout = 0;
    std::uint32_t m_unFastResponseTimeout = 0;
    bool m_bSelectCodecBasedOnCallerPreferences = false;
    bool m_bFlag = true;
    // 0, 1 (SRTP suites only) or 2 (no SRTP only).
    std::int32_t m_nMediaEncryptionMode = 0;
    std::int64_t m_llReservedA = 0;
    std::int64_t m_llReservedB = 0;
    std::int32_t m_nAnyNetworkBandwidthLimit = 0;
    std::int32_t m_nCellularBandwidthLimit = 0;
    std::int32_t m_nMaxVideoResolution = 0;
};

class CHTTPProvider : public ISuspendable, public CSignalingEngine {
public:
    CHTTPProvider(const CHTTPProviderSettings& settings, const std::shared_ptr<ICoreFacilities>& coreFacilities,
                  const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivityMonitor,
                  const std::shared_ptr<CPowerManagement>& powerManagement,
                  const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory);
    ~CHTTPProvider() override;

    void Suspend() override;
    void Resume() override;
    // True when this call started the shutdown; the rest runs on the core thread.
    bool Shutdown(bool graceful) override;
    // A new identity, or none with the reason: 2 empty user id, 8 no credential
    // provider, 1 the user id is taken, 7 the engine is shut down (checked in that order).
    std::shared_ptr<CHTTPIdentity> CreateIdentity(const CHTTPIdentitySettings& settings, std::uint32_t* reason);
    // Refused (false) when shut down or when the identity's user id is not registered
    // here; otherwise the identity shuts down on the core thread and the listeners
    // hear OnSignalingEngineIdentityRemoved when it has.
    bool RemoveIdentity(const std::shared_ptr<CIdentity>& identity, bool graceful) override;
    // A removal under way waits for the service no more: the identity ends at once, and the
    // removal is reported as usual.
    void CutIdentityRemovalShort(const std::shared_ptr<CIdentity>& identity);
    // Under the engine's lock: the listeners are added and removed from any thread.
    void AddListener(const std::weak_ptr<ISignalingEngineListener>& listener) override;
    void RemoveListener(const std::weak_ptr<ISignalingEngineListener>& listener) override;
    bool ReservedOperationA() override { return false; }
    bool ReservedOperationB() override { return false; }

    const CHTTPProviderSettings& GetSettings() const { return m_Settings; }

private:
    void ShutdownInternal(bool graceful);
    void RemoveIdentityInternal(const std::shared_ptr<CIdentity>& identity, bool graceful);
    void OnIdentityShutdownComplete(const std::weak_ptr<CHTTPIdentity>& weakIdentity, bool graceful);
    // Each listener is called outside the engine's lock.
    void NotifyListeners(const std::function<void(ISignalingEngineListener&)>& notify);

    bool m_bShutDown = false;
    const CHTTPProviderSettings m_Settings;
    std::set<std::string> m_RegisteredUserIds;
    // Core thread only: the identities by user id, from the posted insertion to their removal.
    std::map<std::string, std::shared_ptr<CHTTPIdentity>> m_Identities;
    std::shared_ptr<INetworkConnectivityMonitor> m_pNetworkConnectivityMonitor;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    std::shared_ptr<CDNSResolverFactory> m_pDNSResolverFactory;
};

}  // namespace vantorkit
