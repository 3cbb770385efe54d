// How the host describes its client: where the library keeps its files, how the
// product names itself (and so its user agent), the security policy, the media
// configuration, the proxy use and a few switches. A plain value holder, checked
// nowhere; VTClient reads it once, at creation, and keeps nothing of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VTMediaConfiguration.h"
#include "VTSecurityPolicyConfiguration.h"
#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CClientConfiguration;
}

struct VTCredentialProvider;

class VTClientConfiguration : public platform::foundation::NSObject {
public:
    // Every text empty, no security policy or media configuration, every switch off.
    static std::shared_ptr<VTClientConfiguration> init();
    // An empty text is filled in: the product name, its short version and the build
    // number from the main bundle's "CFBundleName", "CFBundleShortVersionString" and
    // "CFBundleVersion", the platform "iPhone", the system's version text; the vendor
    // and the data directory stay as given. The security policy and the media
    // configuration are the defaults, proxy fallback and cellular call detection on.
    static std::shared_ptr<VTClientConfiguration> initWithDataDirectory(
        const std::string& dataDirectory, const std::string& productName, const std::string& productVersion,
        const std::string& platform, const std::string& osVersion, const std::string& buildNumber,
        const std::string& vendorName);
    static std::shared_ptr<VTClientConfiguration> initWithDataDirectory(const std::string& dataDirectory);
    // From a native record; its user-agent name and proxy credential provider are not read.
    static std::shared_ptr<VTClientConfiguration> initWithNativeClientConfiguration(
        const std::shared_ptr<vantorkit::CClientConfiguration>& configuration);

    // A new native record. With a media engine (a vantorkit::media::IMediaEngine) the
    // record's media configuration holds it; without one it keeps its defaults.
    std::shared_ptr<vantorkit::CClientConfiguration> nativeClientConfiguration(void* mediaEngine) const;

    // Proxy modes 1 and 2 are the same on both sides; any other is 0.
    static std::uint64_t proxyModeWithNativeProxyMode(std::int32_t nativeProxyMode);
    static std::int32_t nativeProxyModeWithProxyMode(std::uint64_t proxyMode);

    const std::string& dataDirectory() const { return m_sDataDirectory; }
    void setDataDirectory(std::string value) { m_sDataDirectory = std::move(value); }
    const std::string& productName() const { return m_sProductName; }
    void setProductName(std::string value) { m_sProductName = std::move(value); }
    const std::string& productVersion() const { return m_sProductVersion; }
    void setProductVersion(std::string value) { m_sProductVersion = std::move(value); }
    const std::string& platform() const { return m_sPlatform; }
    void setPlatform(std::string value) { m_sPlatform = std::move(value); }
    const std::string& osVersion() const { return m_sOSVersion; }
    void setOsVersion(std::string value) { m_sOSVersion = std::move(value); }
    const std::string& buildNumber() const { return m_sBuildNumber; }
    void setBuildNumber(std::string value) { m_sBuildNumber = std::move(value); }
    const std::string& vendorName() const { return m_sVendorName; }
    void setVendorName(std::string value) { m_sVendorName = std::move(value); }
    // The text set, else "product/version (build; Norvane VTK; platform)".
    std::string userAgentName() const;
    // Nothing brings the computed text back.
    void setUserAgentName(std::optional<std::string> value) { m_sUserAgentName = std::move(value); }
    const std::string& userAgentInstanceId() const { return m_sUserAgentInstanceId; }
    void setUserAgentInstanceId(std::string value) { m_sUserAgentInstanceId = std::move(value); }
    std::shared_ptr<VTSecurityPolicyConfiguration> securityPolicyConfiguration() const
    {
        return m_pSecurityPolicyConfiguration;
    }
    void setSecurityPolicyConfiguration(std::shared_ptr<VTSecurityPolicyConfiguration> value)
    {
        m_pSecurityPolicyConfiguration = std::move(value);
    }
    std::shared_ptr<VTMediaConfiguration> mediaConfiguration() const { return m_pMediaConfiguration; }
    void setMediaConfiguration(std::shared_ptr<VTMediaConfiguration> value)
    {
        m_pMediaConfiguration = std::move(value);
    }
    bool analyticsEnabled() const { return m_bAnalyticsEnabled; }
    void setAnalyticsEnabled(bool value) { m_bAnalyticsEnabled = value; }
    // 0 no proxy, 1 the system's proxy settings, 2 the same with STUN.
    std::uint64_t proxyMode() const { return m_unProxyMode; }
    void setProxyMode(std::uint64_t value) { m_unProxyMode = value; }
    // Held weakly.
    std::shared_ptr<VTCredentialProvider> proxyCredentialProvider() const { return m_pProxyCredentialProvider.lock(); }
    void setProxyCredentialProvider(std::weak_ptr<VTCredentialProvider> value)
    {
        m_pProxyCredentialProvider = std::move(value);
    }
    bool isProxyFallbackEnabled() const { return m_bProxyFallbackEnabled; }
    void setProxyFallbackEnabled(bool value) { m_bProxyFallbackEnabled = value; }
    bool cellularCallDetectionEnabled() const { return m_bCellularCallDetectionEnabled; }
    void setCellularCallDetectionEnabled(bool value) { m_bCellularCallDetectionEnabled = value; }

private:
    VTClientConfiguration() = default;
    void initialize(const vantorkit::CClientConfiguration& configuration);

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
