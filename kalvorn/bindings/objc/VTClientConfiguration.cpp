/*
 * Keeps the settings a host gives the client and converts them to and from the native
 * CClientConfiguration record. The creators that take a data directory build a native record first
 * and read it back through Impl, so the object starts with that record's values. Setters then
 * replace the kept values without checking them. Impl::nativeClientConfiguration builds a new
 * record from the state at the time of the call, so a later setter does not reach a record already
 * made. Proxy modes pass through a pair of mapping functions on the way in and out.
 */
#include "bindings/objc/VTClientConfigurationImpl.h"

#include "api/ClientConfiguration.h"
#include "base/http/ProxyMode.h"
#include "bindings/objc/VTMediaConfigurationImpl.h"
#include "bindings/objc/VTSecurityPolicyConfigurationImpl.h"
#include "bindings/objc/internal/VTCredentialProviderWrapper.h"
#include "platform/foundation/NSBundle.h"
#include "platform/system/DeviceInfo.h"

using platform::foundation::NSBundle;

namespace {

// The argument, else the bundle's value under the key (empty when it has none).
std::string OrBundleValue(const std::string& value, const std::shared_ptr<NSBundle>& bundle, const std::string& key)
{
    return value.empty() ? bundle->objectForInfoDictionaryKey(key).value_or(std::string()) : value;
}

}  // namespace

// The fresh Impl has empty strings, switches off, proxy mode 0, no user-agent name and null media
// and security settings.
VTClientConfiguration::VTClientConfiguration() : m_pImpl(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, because the unique_ptr has to delete it.
VTClientConfiguration::~VTClientConfiguration() = default;

// Reads neither the bundle, the device nor a native record, so the strings stay empty and the
// media and security settings null until the host sets them.
std::shared_ptr<VTClientConfiguration> VTClientConfiguration::init()
{
    return std::shared_ptr<VTClientConfiguration>(new VTClientConfiguration());
}

// An empty productName, productVersion, platform, osVersion or buildNumber counts as not given and
// gets its fallback; dataDirectory and vendorName are passed on as they are. For example, an empty
// productVersion takes the bundle's CFBundleShortVersionString, while "2.1" is kept.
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
    // Reading the record back also brings in what it holds beyond the seven arguments, such as the
    // instance id, the switches, the proxy mode and the media and security settings.
    return Impl::initWithNativeClientConfiguration(record);
}

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::initWithDataDirectory(const std::string& dataDirectory)
{
    // The first five empty strings select the fallbacks of the full form; the sixth is the vendor
    // name, which has no fallback there and goes on empty.
    return initWithDataDirectory(dataDirectory, std::string(), std::string(), std::string(), std::string(),
                                 std::string(), std::string());
}

std::shared_ptr<VTClientConfiguration> VTClientConfiguration::Impl::initWithNativeClientConfiguration(
    const std::shared_ptr<vantorkit::CClientConfiguration>& configuration)
{
    // A null record is not an error: the caller gets an object in the same state as one from
    // init().
    std::shared_ptr<VTClientConfiguration> object(new VTClientConfiguration());
    if (configuration) {
        initialize(*object, *configuration);
    }
    return object;
}

void VTClientConfiguration::Impl::initialize(VTClientConfiguration& object,
                                             const vantorkit::CClientConfiguration& configuration)
{
    Impl& impl = *object.m_pImpl;
    impl.m_sProductName = configuration.m_sProductName;
    impl.m_sProductVersion = configuration.m_sProductVersion;
    impl.m_sPlatform = configuration.m_sPlatform;
    impl.m_sOSVersion = configuration.m_sOSVersion;
    impl.m_sBuildNumber = configuration.m_sBuildNumber;
    impl.m_sVendorName = configuration.m_sVendorName;
    impl.m_sUserAgentInstanceId = configuration.m_sUserAgentInstanceId;
    impl.m_sDataDirectory = configuration.m_sDataDirectory;
    impl.m_bAnalyticsEnabled = configuration.m_bAnalyticsEnabled;
    impl.m_bProxyFallbackEnabled = configuration.m_bProxyFallbackEnabled;
    impl.m_bCellularCallDetectionEnabled = configuration.m_bCellularCallDetectionEnabled;
    // The mapping takes a signed number, hence the cast. A mode it does not know is stored as 0,
    // so the record's own number cannot be recovered from the object.
    impl.m_unProxyMode = proxyModeWithNativeProxyMode(static_cast<std::int32_t>(configuration.m_unProxyMode));
    impl.m_pMediaConfiguration =
        VTMediaConfiguration::Impl::initWithNativeConfiguration(&configuration.m_MediaConfiguration);
    impl.m_pSecurityPolicyConfiguration =
        VTSecurityPolicyConfiguration::Impl::initWithNativeSecurityPolicyConfiguration(
            &configuration.m_SecurityPolicyConfiguration);
    // The record's user-agent name and proxy credential provider stay behind.
}

std::shared_ptr<vantorkit::CClientConfiguration> VTClientConfiguration::Impl::nativeClientConfiguration(
    const VTClientConfiguration& object, void* mediaEngine)
{
    const Impl& impl = *object.m_pImpl;
    // The constructor takes the seven strings; what follows overwrites the rest of the record
    // where this object has a value for it, so it has to come after.
    auto record = std::make_shared<vantorkit::CClientConfiguration>(
        impl.m_sDataDirectory, impl.m_sProductName, impl.m_sProductVersion, impl.m_sPlatform, impl.m_sOSVersion,
        impl.m_sBuildNumber, impl.m_sVendorName);
    // Without a name from the host the record keeps the one it was built with. A name set to the
    // empty string still counts as set and replaces it.
    if (impl.m_sUserAgentName) {
        record->m_sUserAgentName = *impl.m_sUserAgentName;
    }
    record->m_sUserAgentInstanceId = impl.m_sUserAgentInstanceId;
    // Without an engine the media settings are skipped, even when the host has set some.
    // userAgentName() depends on null being accepted here, as it has no engine to give.
    if (mediaEngine != nullptr) {
        if (impl.m_pMediaConfiguration) {
            record->m_MediaConfiguration =
                VTMediaConfiguration::Impl::nativeConfiguration(*impl.m_pMediaConfiguration, mediaEngine);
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
    if (impl.m_pSecurityPolicyConfiguration) {
        record->m_SecurityPolicyConfiguration = VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(
            *impl.m_pSecurityPolicyConfiguration);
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
    record->m_bAnalyticsEnabled = impl.m_bAnalyticsEnabled;
    // setProxyMode stores any number, so unknown ones are sorted out here: 2 goes out as the mode
    // with STUN, 7 as eNO_PROXY.
    record->m_unProxyMode = static_cast<std::uint32_t>(nativeProxyModeWithProxyMode(impl.m_unProxyMode));
    // The getter locks the weak reference, so a provider that has already been destroyed is passed
    // on as null.
    record->m_pProxyCredentialProvider =
        vantorkit::objc::MakeNativeCredentialProvider(object.proxyCredentialProvider());
    record->m_bProxyFallbackEnabled = impl.m_bProxyFallbackEnabled;
    record->m_bCellularCallDetectionEnabled = impl.m_bCellularCallDetectionEnabled;
    return record;
}

// With no name set, this builds a throwaway record from the present fields and returns the name it
// carries. The result is not stored, so a later call works it out again from the fields as they
// are then.
std::string VTClientConfiguration::userAgentName() const
{
    if (m_pImpl->m_sUserAgentName) {
        return *m_pImpl->m_sUserAgentName;
    }
    return Impl::nativeClientConfiguration(*this, nullptr)->m_sUserAgentName;
}

// The two accepted modes keep their number, so the native enum values must stay the 1 and 2 that
// nativeProxyModeWithProxyMode switches on; otherwise a mode would not survive the way there and
// back.
std::uint64_t VTClientConfiguration::Impl::proxyModeWithNativeProxyMode(std::int32_t nativeProxyMode)
{
    switch (nativeProxyMode) {
        case vantorkit::eUSE_OPERATING_SYSTEM_SETTINGS:
        case vantorkit::eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN:
            return static_cast<std::uint64_t>(nativeProxyMode);
        default:
            return 0;
    }
}

// Going out and back in keeps 1 and 2, while 7 becomes eNO_PROXY here and then 0 in
// proxyModeWithNativeProxyMode.
std::int32_t VTClientConfiguration::Impl::nativeProxyModeWithProxyMode(std::uint64_t proxyMode)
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

// The string getters return a reference into Impl, so it is valid only while the object lives, and
// a later setter call changes the text behind it.
const std::string& VTClientConfiguration::dataDirectory() const { return m_pImpl->m_sDataDirectory; }
void VTClientConfiguration::setDataDirectory(std::string value) { m_pImpl->m_sDataDirectory = std::move(value); }
const std::string& VTClientConfiguration::productName() const { return m_pImpl->m_sProductName; }
void VTClientConfiguration::setProductName(std::string value) { m_pImpl->m_sProductName = std::move(value); }
const std::string& VTClientConfiguration::productVersion() const { return m_pImpl->m_sProductVersion; }
void VTClientConfiguration::setProductVersion(std::string value) { m_pImpl->m_sProductVersion = std::move(value); }
const std::string& VTClientConfiguration::platform() const { return m_pImpl->m_sPlatform; }
void VTClientConfiguration::setPlatform(std::string value) { m_pImpl->m_sPlatform = std::move(value); }
const std::string& VTClientConfiguration::osVersion() const { return m_pImpl->m_sOSVersion; }
void VTClientConfiguration::setOsVersion(std::string value) { m_pImpl->m_sOSVersion = std::move(value); }
const std::string& VTClientConfiguration::buildNumber() const { return m_pImpl->m_sBuildNumber; }
void VTClientConfiguration::setBuildNumber(std::string value) { m_pImpl->m_sBuildNumber = std::move(value); }
const std::string& VTClientConfiguration::vendorName() const { return m_pImpl->m_sVendorName; }
void VTClientConfiguration::setVendorName(std::string value) { m_pImpl->m_sVendorName = std::move(value); }
void VTClientConfiguration::setUserAgentName(std::optional<std::string> value)
{
    // Passing nullopt takes the host's name away again, and userAgentName() goes back to the name
    // of a freshly built record.
    m_pImpl->m_sUserAgentName = std::move(value);
}
const std::string& VTClientConfiguration::userAgentInstanceId() const { return m_pImpl->m_sUserAgentInstanceId; }
void VTClientConfiguration::setUserAgentInstanceId(std::string value)
{
    m_pImpl->m_sUserAgentInstanceId = std::move(value);
}
std::shared_ptr<VTSecurityPolicyConfiguration> VTClientConfiguration::securityPolicyConfiguration() const
{
    // Hands out the kept object itself, so changes made through the pointer are seen by the next
    // nativeClientConfiguration call.
    return m_pImpl->m_pSecurityPolicyConfiguration;
}
// Null is accepted: nativeClientConfiguration then writes its fixed values for a missing policy in
// place of the record's defaults.
void VTClientConfiguration::setSecurityPolicyConfiguration(std::shared_ptr<VTSecurityPolicyConfiguration> value)
{
    m_pImpl->m_pSecurityPolicyConfiguration = std::move(value);
}
std::shared_ptr<VTMediaConfiguration> VTClientConfiguration::mediaConfiguration() const
{
    return m_pImpl->m_pMediaConfiguration;
}
void VTClientConfiguration::setMediaConfiguration(std::shared_ptr<VTMediaConfiguration> value)
{
    m_pImpl->m_pMediaConfiguration = std::move(value);
}
bool VTClientConfiguration::analyticsEnabled() const { return m_pImpl->m_bAnalyticsEnabled; }
void VTClientConfiguration::setAnalyticsEnabled(bool value) { m_pImpl->m_bAnalyticsEnabled = value; }
std::uint64_t VTClientConfiguration::proxyMode() const { return m_pImpl->m_unProxyMode; }
void VTClientConfiguration::setProxyMode(std::uint64_t value) { m_pImpl->m_unProxyMode = value; }
std::shared_ptr<VTCredentialProvider> VTClientConfiguration::proxyCredentialProvider() const
{
    // Null when no provider was set or the last one has been destroyed; the configuration does not
    // keep it alive, so the host has to.
    return m_pImpl->m_pProxyCredentialProvider.lock();
}
void VTClientConfiguration::setProxyCredentialProvider(std::weak_ptr<VTCredentialProvider> value)
{
    m_pImpl->m_pProxyCredentialProvider = std::move(value);
}
bool VTClientConfiguration::isProxyFallbackEnabled() const { return m_pImpl->m_bProxyFallbackEnabled; }
void VTClientConfiguration::setProxyFallbackEnabled(bool value) { m_pImpl->m_bProxyFallbackEnabled = value; }
bool VTClientConfiguration::cellularCallDetectionEnabled() const { return m_pImpl->m_bCellularCallDetectionEnabled; }
void VTClientConfiguration::setCellularCallDetectionEnabled(bool value)
{
    m_pImpl->m_bCellularCallDetectionEnabled = value;
}
