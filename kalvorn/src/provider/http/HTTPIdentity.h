// A user's identity on the HTTP call service. The service has no registration
// of its own: Register reports success at once with a placeholder server, and
// Unregister reports the unregistration complete at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings/objc/internal/ClientConfiguration.h"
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

class CHTTPIdentity : public CIdentity {
public:
    // A host name that never resolves (RFC 2606), carried by the registration events.
    static constexpr char kPlaceholderServerHostName[] = "http-identity.invalid";

    CHTTPIdentity(const CHTTPIdentitySettings& settings, std::shared_ptr<ICoreFacilities> coreFacilities);
    ~CHTTPIdentity() override;

    const std::string& GetUserId() const override { return m_Settings.m_sUserId; }
    void Register() override;
    void Unregister() override;
    // Stored on the core thread.
    void SetMediaResourceAvailability(bool available);
    bool IsMediaResourceAvailable() const;

    const CHTTPIdentitySettings& GetSettings() const { return m_Settings; }

private:
    enum etState { eNOT_REGISTERED = 0, eREGISTERED = 1, eUNREGISTERED = 3 };

    void RegisterInternal();
    void UnregisterInternal();
    static CSignalingServer PlaceholderServer();

    const CHTTPIdentitySettings m_Settings;
    // Core thread only.
    etState m_eState = eNOT_REGISTERED;
    std::atomic<bool> m_bMediaResourceAvailable{true};
};

}  // namespace vantorkit
