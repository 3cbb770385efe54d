// The setup record of one user's identity on the HTTP call service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/interface/common/MediaConfiguration.h"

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
    // 2 drops a call's video when the call comes back on a cellular network.
    std::uint32_t m_unCellularVideoSetting = 0;
    std::vector<std::uint32_t> m_CryptoSuites;
};

}  // namespace vantorkit
