#include "kalvorn/VTClientConfiguration.h"

#include "api/ClientConfiguration.h"
#include "base/http/ProxyMode.h"
#include "bindings/objc/internal/VTCredentialProviderWrapper.h"
#include "platform/foundation/NSBundle.h"
#include "platform/system/DeviceInfo.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "provider/interface/common/MediaConfiguration.h"

using platform::foundation::NSBundle;

namespace {

// The argument, else the bundle's value under the key (empty when it has none).
std::string OrBundleValue(const std::string& value, const std::shared_ptr<NSBundle>& bundle, const std::string& key)
{
    return value.empty() ? bundle->objectForInfoDictionaryKey(key).value_or(std::string()) : value;
}

}  // namespace

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::init()
{
    return std::shared_ptr<VTClientConfiguration>(new VTClientConfiguration());
}

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::initWithDataDirectory(
    const std::string& dataDirectory, const std::string& productName, const std::string& productVersion,
    const std::string& platform, const std::string& osVersion, const std::string& buildNumber,
    const std::string& vendorName)
{
    const std::shared_ptr<NSBundle> bundle = NSBundle::mainBundle();
    const auto record = std::make_shared<vantorkit::CClientConfiguration>(
        dataDirectory, OrBundleValue(productName, bundle, "CFBundleName"),
        OrBundleValue(productVersion, bundle, "CFBundleShortVersionString"), platform.empty() ? "iPhone" : platform,
        osVersion.empty() ? platform::system::GetOSVersionString() : osVersion,
        OrBundleValue(buildNumber, bundle, "CFBundleVersion"), vendorName);
    return initWithNativeClientConfiguration(record);
}

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::initWithDataDirectory(const std::string& dataDirectory)
{
    return initWithDataDirectory(dataDirectory, std::string(), std::string(), std::string(), std::string(),
                                 std::string(), std::string());
}

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::initWithNativeClientConfiguration(
    const std::shared_ptr<vantorkit::CClientConfiguration>& configuration)
{
    std::shared_ptr<VTClientConfiguration> object(new VTClientConfiguration());
    if (configuration) {
        object->initialize(*configuration);
    }
    return object;
}

void VTClientConfiguration::initialize(const vantorkit::CClientConfiguration& configuration)
{
    m_sProductName = configuration.m_sProductName;
    m_sProductVersion = configuration.m_sProductVersion;
    m_sPlatform = configuration.m_sPlatform;
    m_sOSVersion = configuration.m_sOSVersion;
    m_sBuildNumber = configuration.m_sBuildNumber;
    m_sVendorName = configuration.m_sVendorName;
    m_sUserAgentInstanceId = configuration.m_sUserAgentInstanceId;
    m_sDataDirectory = configuration.m_sDataDirectory;
    m_bAnalyticsEnabled = configuration.m_bAnalyticsEnabled;
    m_bProxyFallbackEnabled = configuration.m_bProxyFallbackEnabled;
    m_bCellularCallDetectionEnabled = configuration.m_bCellularCallDetectionEnabled;
    m_unProxyMode = proxyModeWithNativeProxyMode(static_cast<std::int32_t>(configuration.m_unProxyMode));
    m_pMediaConfiguration = VTMediaConfiguration::initWithNativeConfiguration(&configuration.m_MediaConfiguration);
    m_pSecurityPolicyConfiguration = VTSecurityPolicyConfiguration::initWithNativeSecurityPolicyConfiguration(
        &configuration.m_SecurityPolicyConfiguration);
    // The record's user-agent name and proxy credential provider stay behind.
}

std::shared_ptr<vantorkit::CClientConfiguration> VTClientConfiguration::nativeClientConfiguration(
    void* mediaEngine) const
{
    auto record = std::make_shared<vantorkit::CClientConfiguration>(
        m_sDataDirectory, m_sProductName, m_sProductVersion, m_sPlatform, m_sOSVersion, m_sBuildNumber, m_sVendorName);
    if (m_sUserAgentName) {
        record->m_sUserAgentName = *m_sUserAgentName;
    }
    record->m_sUserAgentInstanceId = m_sUserAgentInstanceId;
    if (mediaEngine != nullptr) {
        if (m_pMediaConfiguration) {
            record->m_MediaConfiguration = m_pMediaConfiguration->nativeConfiguration(mediaEngine);
        } else {
            // Without media settings: no engine and all four limits 0.
            vantorkit::CMediaConfiguration none;
            none.m_nAnyNetworkBandwidthLimit = 0;
            none.m_nCellularBandwidthLimit = 0;
            none.m_nMaxVideoResolution = 0;
            none.m_nDTMFPayloadType = 0;
            record->m_MediaConfiguration = none;
        }
    }
    if (m_pSecurityPolicyConfiguration) {
        record->m_SecurityPolicyConfiguration = m_pSecurityPolicyConfiguration->nativeSecurityPolicyConfiguration();
    } else {
        // Without a policy: numbers 0, switches off, no blocked suites. The minimum TLS
        // version has no 0: it is TLS 1.0, as the host's 0 is, so that a policy can be
        // made. The store password keeps its setting.
        vantorkit::CSecurityPolicyConfiguration none;
        none.m_eRevocationCheckPolicy = vantorkit::eSECURITY_REQUIRED;
        none.m_bContinueOnTLSServerIdentityFailure = false;
        none.m_nCertificateRenewalValue = 0;
        none.m_eMinPermittedTLSProtocolVersion = vantorkit::eTLS_VERSION_1_0;
        none.m_eTrustStoreMode = vantorkit::eMODE_PRIVATE_ONLY;
        none.m_nMinimumRSAKeyLength = 0;
        record->m_SecurityPolicyConfiguration = none;
    }
    record->m_bAnalyticsEnabled = m_bAnalyticsEnabled;
    record->m_unProxyMode = static_cast<std::uint32_t>(nativeProxyModeWithProxyMode(m_unProxyMode));
    record->m_pProxyCredentialProvider = vantorkit::objc::MakeNativeCredentialProvider(proxyCredentialProvider());
    record->m_bProxyFallbackEnabled = m_bProxyFallbackEnabled;
    record->m_bCellularCallDetectionEnabled = m_bCellularCallDetectionEnabled;
    return record;
}

std::string VTClientConfiguration::userAgentName() const
{
    if (m_sUserAgentName) {
        return *m_sUserAgentName;
    }
    return nativeClientConfiguration(nullptr)->m_sUserAgentName;
}

std::uint64_t VTClientConfiguration::proxyModeWithNativeProxyMode(std::int32_t nativeProxyMode)
{
    switch (nativeProxyMode) {
        case vantorkit::eUSE_OPERATING_SYSTEM_SETTINGS:
        case vantorkit::eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN:
            return static_cast<std::uint64_t>(nativeProxyMode);
        default:
            return 0;
    }
}

std::int32_t VTClientConfiguration::nativeProxyModeWithProxyMode(std::uint64_t proxyMode)
{
    switch (proxyMode) {
        case 1:
            return vantorkit::eUSE_OPERATING_SYSTEM_SETTINGS;
        case 2:
            return vantorkit::eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN;
        default:
            return vantorkit::eNO_PROXY;
    }
}
