// A user's identity on the HTTP call service. The service has no registration
// of its own: Register reports success at once with a placeholder server, and
// Unregister completes once the identity's connections are gone. The identity
// owns its connection manager; its shutdown completes when the manager's last
// connection has gone (or at once when it has none in use).
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings/objc/internal/ClientConfiguration.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "provider/interface/common/Identity.h"

namespace vantorkit {

class ICredentialProviderInternal;

// Built by the user from its configuration and the client's, for the engine's
// CreateIdentity; the identity keeps a copy.
struct CHTTPIdentitySettings {
    std::string m_sUserId;
    std::shared_ptr<ICredentialProviderInternal> m_pCredentialProvider;
    CMediaConfiguration m_MediaConfiguration;
    std::int32_t m_nVoIPCallingPreference = 0;
    std::uint32_t m_unVideoEnabledPreference = 0;
    std::uint16_t m_usLowestPort = 0;
    std::uint16_t m_usHighestPort = 0;
    std::uint32_t m_unBFCPFlag = 0;
    std::uint32_t m_unBFCPValue = 0;
    std::uint8_t m_ucConferenceFlag = 0;
    std::uint8_t m_ucConferenceOption = 0;
    std::uint8_t m_ucBandwidthRegulationEnabled = 0;
    std::uint8_t m_ucWebCollaborationFlag = 0;
    std::uint32_t m_unMediaEncryptionMode = 0;
    std::uint8_t m_ucMediaTunnelingEnabled = 0;
    std::uint32_t m_unMediaAddressMode = 0;
    std::uint8_t m_ucMediaTunnelingEnforced = 0;
    std::uint8_t m_ucSRTCPEnabled = 0;
    std::vector<std::uint32_t> m_CryptoSuites;
};

class CHTTPIdentity : public CIdentity, public IHTTPConnectionManagerObserver {
public:
    // A host name that never resolves (RFC 2606), carried by the registration events.
    static constexpr char kPlaceholderServerHostName[] = "http-identity.invalid";

    enum etState : std::int32_t {
        eCREATED = 0,
        eREGISTERED = 1,
        eUNREGISTERING = 2,
        eUNREGISTERED = 3,
        eSHUTTING_DOWN = 4,
        eSHUT_DOWN = 5,
    };

    // A new identity with its connection manager, observing it.
    static std::shared_ptr<CHTTPIdentity> Create(std::shared_ptr<ICoreFacilities> coreFacilities,
                                                 const CHTTPIdentitySettings& settings,
                                                 const CHTTPProviderSettings& providerSettings,
                                                 std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                                                 std::shared_ptr<CDNSResolverFactory> dnsResolverFactory);

    CHTTPIdentity(const CHTTPIdentitySettings& settings, std::shared_ptr<ICoreFacilities> coreFacilities);
    ~CHTTPIdentity() override;

    const std::string& GetUserId() const override { return m_Settings.m_sUserId; }
    void Register() override;
    void Unregister() override;
    // Stored on the core thread.
    void SetMediaResourceAvailability(bool available);
    bool IsMediaResourceAvailable() const;

    const CHTTPIdentitySettings& GetSettings() const { return m_Settings; }

    // Core thread. The completion runs once the identity is shut down; a later
    // call replaces a completion still waiting. A rude shutdown while connections
    // are being let go is waited for like a graceful one.
    void ShutdownInternal(bool graceful, std::function<void()> completion);
    void Suspend();
    void Resume();
    // The connection manager's last connection has gone.
    void ConnectionsShutdownComplete() override;

    etState GetState() const { return m_eState; }
    bool IsShutDown() const { return m_bShutDown; }
    bool IsSuspended() const { return m_bSuspended; }
    CHTTPConnectionManager* GetConnectionManager() const { return m_pConnectionManager.get(); }

private:
    void RegisterInternal();
    void UnregisterInternal();
    // Whether calls are in progress. The call session manager that would hold them
    // is not part of this system yet, so no call holds a connection: none.
    bool HasCallSessions() const { return false; }
    void ReleaseMediaEngine();
    void Complete();
    static CSignalingServer PlaceholderServer();

    CHTTPIdentitySettings m_Settings;
    // Core thread only.
    etState m_eState = eCREATED;
    bool m_bShutDown = false;
    bool m_bSuspended = false;
    std::function<void()> m_Completion;
    std::unique_ptr<CHTTPConnectionManager> m_pConnectionManager;
    std::atomic<bool> m_bMediaResourceAvailable{true};
};

}  // namespace vantorkit
