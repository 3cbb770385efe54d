// The native records of a client's configuration: the product and its user
// agent, the data directory, the security policy, the proxy use and the media
// configuration with the media framework's engine. Copied by value; each copy
// holds its own reference on the media engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bindings/objc/internal/SecurityPolicyConfiguration.h"

namespace vantorkit::media {
class IMediaEngine;
}

namespace vantorkit {

class ICredentialProvider;

class CMediaConfiguration {
public:
    CMediaConfiguration() = default;
    // Takes a reference on the engine (none for null).
    explicit CMediaConfiguration(media::IMediaEngine* engine);
    CMediaConfiguration(const CMediaConfiguration& other);
    // Takes a reference on the other's engine, then drops the one it held.
    CMediaConfiguration& operator=(const CMediaConfiguration& other);
    ~CMediaConfiguration();

    media::IMediaEngine* GetMediaEngine() const { return m_pMediaEngine; }

    // kbps.
    std::int32_t m_nAnyNetworkBandwidthLimit = 1280;
    std::int32_t m_nCellularBandwidthLimit = 512;
    std::int32_t m_nMaxVideoResolution = 0;
    std::int32_t m_nDTMFPayloadType = 120;

private:
    media::IMediaEngine* m_pMediaEngine = nullptr;
};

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
