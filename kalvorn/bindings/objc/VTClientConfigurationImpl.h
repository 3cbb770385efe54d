// What a VTClientConfiguration keeps, and its conversions from and to the native
// client configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/ClientConfiguration.h"
#include "bindings/objc/Hidden.h"
#include "kalvorn/VTClientConfiguration.h"

struct VT_HIDDEN VTClientConfiguration::Impl {
    // From a native record; its user-agent name and proxy credential provider are not read.
    static std::shared_ptr<VTClientConfiguration> initWithNativeClientConfiguration(
        const std::shared_ptr<vantorkit::CClientConfiguration>& configuration);
    // A new native record. With a media engine (a vantorkit::media::IMediaEngine) the
    // record's media configuration holds it; without one it keeps its defaults.
    static std::shared_ptr<vantorkit::CClientConfiguration> nativeClientConfiguration(
        const VTClientConfiguration& object, void* mediaEngine);

    // Proxy modes 1 and 2 are the same on both sides; any other is 0.
    static std::uint64_t proxyModeWithNativeProxyMode(std::int32_t nativeProxyMode);
    static std::int32_t nativeProxyModeWithProxyMode(std::uint64_t proxyMode);

    // The record's values into the object.
    static void initialize(VTClientConfiguration& object, const vantorkit::CClientConfiguration& configuration);

    std::string m_sDataDirectory;
    std::string m_sProductName;
    std::string m_sProductVersion;
    std::string m_sPlatform;
    std::string m_sOSVersion;
    std::string m_sBuildNumber;
    std::string m_sVendorName;
    std::optional<std::string> m_sUserAgentName;
    std::string m_sUserAgentInstanceId;
    std::shared_ptr<VTSecurityPolicyConfiguration> m_pSecurityPolicyConfiguration;
    std::shared_ptr<VTMediaConfiguration> m_pMediaConfiguration;
    bool m_bAnalyticsEnabled = false;
    std::uint64_t m_unProxyMode = 0;
    std::weak_ptr<VTCredentialProvider> m_pProxyCredentialProvider;
    bool m_bProxyFallbackEnabled = false;
    bool m_bCellularCallDetectionEnabled = false;
};
