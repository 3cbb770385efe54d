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

struct VTCredentialProvider;

class VTClientConfiguration : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTClientConfiguration() override;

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

    const std::string& dataDirectory() const;
    void setDataDirectory(std::string value);
    const std::string& productName() const;
    void setProductName(std::string value);
    const std::string& productVersion() const;
    void setProductVersion(std::string value);
    const std::string& platform() const;
    void setPlatform(std::string value);
    const std::string& osVersion() const;
    void setOsVersion(std::string value);
    const std::string& buildNumber() const;
    void setBuildNumber(std::string value);
    const std::string& vendorName() const;
    void setVendorName(std::string value);
    // The text set, else "product/version (build; Norvane VTK; platform)".
    std::string userAgentName() const;
    // Nothing brings the computed text back.
    void setUserAgentName(std::optional<std::string> value);
    const std::string& userAgentInstanceId() const;
    void setUserAgentInstanceId(std::string value);
    std::shared_ptr<VTSecurityPolicyConfiguration> securityPolicyConfiguration() const;
    void setSecurityPolicyConfiguration(std::shared_ptr<VTSecurityPolicyConfiguration> value);
    std::shared_ptr<VTMediaConfiguration> mediaConfiguration() const;
    void setMediaConfiguration(std::shared_ptr<VTMediaConfiguration> value);
    bool analyticsEnabled() const;
    void setAnalyticsEnabled(bool value);
    // 0 no proxy, 1 the system's proxy settings, 2 the same with STUN.
    std::uint64_t proxyMode() const;
    void setProxyMode(std::uint64_t value);
    // Held weakly.
    std::shared_ptr<VTCredentialProvider> proxyCredentialProvider() const;
    void setProxyCredentialProvider(std::weak_ptr<VTCredentialProvider> value);
    bool isProxyFallbackEnabled() const;
    void setProxyFallbackEnabled(bool value);
    bool cellularCallDetectionEnabled() const;
    void setCellularCallDetectionEnabled(bool value);

private:
    VTClientConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
