// The native record of a client's configuration: the product and its user
// agent, the data directory, the security policy, the proxy use and the media
// configuration. Copied by value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "provider/interface/common/MediaConfiguration.h"

namespace vantorkit {

class ICredentialProvider;

class CClientConfiguration {
public:
    // The user-agent name is built from the product texts:
    // "product/version (build; Norvane VTK; platform)".
    explicit CClientConfiguration(const std::string& dataDirectory, const std::string& productName = std::string(),
                                  const std::string& productVersion = std::string(),
                                  const std::string& platform = std::string(),
                                  const std::string& osVersion = std::string(),
                                  const std::string& buildNumber = std::string(),
                                  const std::string& vendorName = std::string());

    std::string m_sProductName;
    std::string m_sProductVersion;
    std::string m_sPlatform;
    std::string m_sOSVersion;
    std::string m_sBuildNumber;
    std::string m_sVendorName;
    std::string m_sSpareText;
    std::string m_sUserAgentName;
    std::string m_sUserAgentInstanceId;
    CMediaConfiguration m_MediaConfiguration;
    CSecurityPolicyConfiguration m_SecurityPolicyConfiguration;
    // A user cannot be created while it is empty.
    std::string m_sDataDirectory;
    bool m_bAnalyticsEnabled = false;
    bool m_bCellularCallDetectionEnabled = true;
    // A ProxyMode value.
    std::uint32_t m_unProxyMode = 0;
    std::shared_ptr<ICredentialProvider> m_pProxyCredentialProvider;
    bool m_bProxyFallbackEnabled = true;
    bool m_bUserTransportOverride = false;
    bool m_bAudioDeviceCallControlEnabled = true;
};

}  // namespace vantorkit
