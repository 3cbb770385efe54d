#include "kalvorn/VTSecurityPolicyConfiguration.h"

#include "base/Log.h"
#include "bindings/objc/VTUtilities.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

using platform::foundation::NSCoder;
using vantorkit::CSecurityPolicyConfiguration;

namespace {

constexpr char kClassName[] = "VTSecurityPolicyConfiguration";

constexpr char kContinueOnTLSServerIdentityFailureKey[] = "continueOnTLSServerIdentityFailure";
constexpr char kRevocationCheckPolicyKey[] = "revocationCheckPolicy";
constexpr char kPrivateTrustStoreEnabledKey[] = "privateTrustStoreEnabled";
constexpr char kUsePrivateKeychainForIdentityCertificateKey[] = "usePrivateKeychainForIdentityCertificate";
constexpr char kCertificateRenewalValueKey[] = "certificateRenewalValue";
constexpr char kMinimumPermittedTLSProtocolVersionKey[] = "minimumPermittedTLSProtocolVersion";
constexpr char kTrustStoreModeKey[] = "trustStoreMode";
constexpr char kBlackListedCipherSuitesKey[] = "blackListedCipherSuites";
constexpr char kMinimumRSAKeyLengthKey[] = "minimumRSAKeyLength";

constexpr std::int32_t kDefaultRenewalValue = 90;

void FailCorrupt(NSCoder& coder, const std::string& key, const std::string& what)
{
    coder.failWithError(platform::foundation::NSError::errorWithDomain(
        platform::foundation::NSCocoaErrorDomain, platform::foundation::NSCoderReadCorruptError,
        {{platform::foundation::NSLocalizedDescriptionKey, "\"" + key + "\" is not " + what + "."}}));
}

// An archived number's unsigned value; 0 for none, and for a value that is not a
// number, which marks the archive damaged.
std::uint64_t DecodeUnsigned(NSCoder& coder, const std::string& key)
{
    const std::optional<NSCoder::Value> value = coder.decodeObjectForKey(key);
    if (!value) {
        return 0;
    }
    const std::optional<std::uint64_t> number = value->unsignedIntegerValue();
    if (!number) {
        FailCorrupt(coder, key, "a number");
    }
    return number.value_or(0);
}

}  // namespace

VTSecurityPolicyConfiguration::VTSecurityPolicyConfiguration()
    : m_sCertificateStorePassword(CSecurityPolicyConfiguration::kDefaultCertificateStorePassword)
{
}

VTSecurityPolicyConfiguration::~VTSecurityPolicyConfiguration()
{
    vantorkit::objc::WipeString(m_sCertificateStorePassword);
}

void VTSecurityPolicyConfiguration::setCertificateStorePassword(std::string value)
{
    vantorkit::objc::WipeString(m_sCertificateStorePassword);
    m_sCertificateStorePassword = std::move(value);
    vantorkit::objc::WipeString(value);
}

std::shared_ptr<VTSecurityPolicyConfiguration> VTSecurityPolicyConfiguration::init()
{
    const CSecurityPolicyConfiguration defaults;
    return initWithNativeSecurityPolicyConfiguration(&defaults);
}

std::shared_ptr<VTSecurityPolicyConfiguration> VTSecurityPolicyConfiguration::initWithNativeSecurityPolicyConfiguration(
    const CSecurityPolicyConfiguration* configuration)
{
    std::shared_ptr<VTSecurityPolicyConfiguration> object(new VTSecurityPolicyConfiguration());
    if (configuration == nullptr) {
        return object;
    }
    object->m_bContinueOnTLSServerIdentityFailure = configuration->m_bContinueOnTLSServerIdentityFailure;
    object->m_unRevocationCheckPolicy =
        object->securityPolicyTypeforNativeSecurityPolicy(configuration->m_eRevocationCheckPolicy);
    object->m_bPrivateTrustStoreEnabled = configuration->m_bPrivateTrustStoreEnabled;
    object->m_bUsePrivateKeychainForIdentityCertificate = configuration->m_bUsePrivateKeychainForIdentityCertificate;
    object->m_nCertificateRenewalValue = configuration->m_nCertificateRenewalValue;
    object->m_unMinimumPermittedTLSProtocolVersion =
        VTTLSProtocolVersionFromNative(configuration->m_eMinPermittedTLSProtocolVersion);
    object->m_unTrustStoreMode = VTTrustStoreModeFromNative(configuration->m_eTrustStoreMode);
    object->m_nMinimumRSAKeyLength = configuration->m_nMinimumRSAKeyLength;
    object->m_sCertificateStorePassword = configuration->m_sCertificateStorePassword;
    return object;
}

CSecurityPolicyConfiguration VTSecurityPolicyConfiguration::nativeSecurityPolicyConfiguration() const
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_bContinueOnTLSServerIdentityFailure = m_bContinueOnTLSServerIdentityFailure;
    configuration.m_eRevocationCheckPolicy =
        static_cast<vantorkit::etSecurityPolicy>(nativeSecurityPolicyTypeforSecurityPolicy(m_unRevocationCheckPolicy));
    configuration.m_bPrivateTrustStoreEnabled = m_bPrivateTrustStoreEnabled;
    configuration.m_bUsePrivateKeychainForIdentityCertificate = m_bUsePrivateKeychainForIdentityCertificate;
    // intValue, then anything above 100 read as unsigned (every negative value too) is 90.
    const auto renewal = static_cast<std::int32_t>(m_nCertificateRenewalValue.value_or(0));
    configuration.m_nCertificateRenewalValue =
        static_cast<std::uint32_t>(renewal) > 100 ? kDefaultRenewalValue : renewal;
    configuration.m_eMinPermittedTLSProtocolVersion =
        static_cast<vantorkit::eTLSProtocolVersion>(vtkMinimumPermittedTLSProtocolVersion());
    configuration.m_eTrustStoreMode = static_cast<vantorkit::eTrustStoreMode>(vtkTrustStoreMode());
    if (m_BlackListedCipherSuites) {
        configuration.m_BlacklistedCipherSuites.insert(m_BlackListedCipherSuites->begin(),
                                                       m_BlackListedCipherSuites->end());
    }
    configuration.m_nMinimumRSAKeyLength = static_cast<std::int32_t>(m_nMinimumRSAKeyLength);
    configuration.m_sCertificateStorePassword = m_sCertificateStorePassword;
    return configuration;
}

std::uint64_t VTSecurityPolicyConfiguration::securityPolicyTypeforNativeSecurityPolicy(std::int32_t nativePolicy) const
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(nativePolicy) < 3 ? nativePolicy
                                                                                    : vantorkit::eSECURITY_BEST_EFFORT);
}

std::int32_t VTSecurityPolicyConfiguration::nativeSecurityPolicyTypeforSecurityPolicy(std::uint64_t policy) const
{
    return policy < 3 ? static_cast<std::int32_t>(policy) : std::int32_t{vantorkit::eSECURITY_BEST_EFFORT};
}

std::int32_t VTSecurityPolicyConfiguration::vtkMinimumPermittedTLSProtocolVersion() const
{
    switch (m_unMinimumPermittedTLSProtocolVersion) {
        case 0:
            return vantorkit::eTLS_VERSION_1_0;
        case 1:
            return vantorkit::eTLS_VERSION_1_1;
        case 2:
            return vantorkit::eTLS_VERSION_1_2;
        case 3:
            return vantorkit::eTLS_VERSION_1_3;
        default:
            // The record's default: a value the security policy can be made from.
            VT_LOG_ERROR << kClassName << "::vtkMinimumPermittedTLSProtocolVersion() "
                         << "Unsupported TLS protocol version specified. (" << m_unMinimumPermittedTLSProtocolVersion
                         << ")";
            return vantorkit::eTLS_VERSION_1_0;
    }
}

std::int32_t VTSecurityPolicyConfiguration::vtkTrustStoreMode() const
{
    if (m_unTrustStoreMode <= 1) {
        return static_cast<std::int32_t>(m_unTrustStoreMode);
    }
    VT_LOG_ERROR << kClassName << "::vtkTrustStoreMode() Unsupported Trust store mode (" << m_unTrustStoreMode << ")";
    return vantorkit::eMODE_PRIVATE_AND_SYSTEM;
}

std::uint64_t VTSecurityPolicyConfiguration::VTTLSProtocolVersionFromNative(std::int32_t nativeVersion)
{
    switch (nativeVersion) {
        case vantorkit::eTLS_VERSION_1_0:
        case vantorkit::eTLS_VERSION_ALL:
            return 0;
        case vantorkit::eTLS_VERSION_1_1:
            return 1;
        case vantorkit::eTLS_VERSION_1_2:
            return 2;
        case vantorkit::eTLS_VERSION_1_3:
            return 3;
        default:
            VT_LOG_ERROR << kClassName
                         << "::VTTLSProtocolVersionFromNative() Unsupported TLS protocol version specified. ("
                         << nativeVersion << ")";
            return 0;
    }
}

std::uint64_t VTSecurityPolicyConfiguration::VTTrustStoreModeFromNative(std::int32_t nativeMode)
{
    if (nativeMode == vantorkit::eMODE_PRIVATE_ONLY || nativeMode == vantorkit::eMODE_PRIVATE_AND_SYSTEM) {
        return static_cast<std::uint64_t>(nativeMode);
    }
    VT_LOG_ERROR << kClassName << "::VTTrustStoreModeFromNative() Unsupported Trust mode specified. (" << nativeMode
                 << ")";
    return vantorkit::eMODE_PRIVATE_AND_SYSTEM;
}

void VTSecurityPolicyConfiguration::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeBool(m_bContinueOnTLSServerIdentityFailure, kContinueOnTLSServerIdentityFailureKey);
    coder.encodeObject(NSCoder::Value(m_unRevocationCheckPolicy), kRevocationCheckPolicyKey);
    coder.encodeBool(m_bPrivateTrustStoreEnabled, kPrivateTrustStoreEnabledKey);
    coder.encodeBool(m_bUsePrivateKeychainForIdentityCertificate, kUsePrivateKeychainForIdentityCertificateKey);
    std::optional<NSCoder::Value> renewal;
    if (m_nCertificateRenewalValue) {
        renewal = NSCoder::Value(*m_nCertificateRenewalValue);
    }
    coder.encodeObject(renewal, kCertificateRenewalValueKey);
    coder.encodeObject(NSCoder::Value(m_unMinimumPermittedTLSProtocolVersion), kMinimumPermittedTLSProtocolVersionKey);
    coder.encodeObject(NSCoder::Value(m_unTrustStoreMode), kTrustStoreModeKey);
    std::optional<NSCoder::Value> suites;
    if (m_BlackListedCipherSuites) {
        NSCoder::Value::Array names(m_BlackListedCipherSuites->begin(), m_BlackListedCipherSuites->end());
        suites = NSCoder::Value(std::move(names));
    }
    coder.encodeObject(suites, kBlackListedCipherSuitesKey);
    coder.encodeInteger(m_nMinimumRSAKeyLength, kMinimumRSAKeyLengthKey);
}

std::shared_ptr<VTSecurityPolicyConfiguration> VTSecurityPolicyConfiguration::initWithCoder(NSCoder& coder)
{
    std::shared_ptr<VTSecurityPolicyConfiguration> object(new VTSecurityPolicyConfiguration());
    object->m_bContinueOnTLSServerIdentityFailure = coder.decodeBoolForKey(kContinueOnTLSServerIdentityFailureKey);
    object->m_unRevocationCheckPolicy = DecodeUnsigned(coder, kRevocationCheckPolicyKey);
    object->m_bPrivateTrustStoreEnabled = coder.decodeBoolForKey(kPrivateTrustStoreEnabledKey);
    object->m_bUsePrivateKeychainForIdentityCertificate =
        coder.decodeBoolForKey(kUsePrivateKeychainForIdentityCertificateKey);
    if (const std::optional<NSCoder::Value> renewal = coder.decodeObjectForKey(kCertificateRenewalValueKey)) {
        object->m_nCertificateRenewalValue = renewal->integerValue();
        if (!object->m_nCertificateRenewalValue) {
            FailCorrupt(coder, kCertificateRenewalValueKey, "a number");
        }
    }
    object->m_unMinimumPermittedTLSProtocolVersion = DecodeUnsigned(coder, kMinimumPermittedTLSProtocolVersionKey);
    object->m_unTrustStoreMode = DecodeUnsigned(coder, kTrustStoreModeKey);
    if (const std::optional<NSCoder::Value> suites = coder.decodeObjectForKey(kBlackListedCipherSuitesKey)) {
        const auto* array = std::get_if<NSCoder::Value::Array>(&suites->storage());
        std::vector<std::string> names;
        bool texts = array != nullptr;
        for (std::size_t i = 0; texts && i < array->size(); ++i) {
            const auto* name = std::get_if<std::string>(&(*array)[i].storage());
            texts = name != nullptr;
            if (texts) {
                names.push_back(*name);
            }
        }
        if (texts) {
            object->m_BlackListedCipherSuites = std::move(names);
        } else {
            FailCorrupt(coder, kBlackListedCipherSuitesKey, "an array of texts");
        }
    }
    object->m_nMinimumRSAKeyLength = coder.decodeIntegerForKey(kMinimumRSAKeyLengthKey);
    if (const std::shared_ptr<const platform::foundation::NSError> error = coder.error()) {
        VT_LOG_ERROR << kClassName << "::initWithCoder() A damaged archive: what could not be read is NO, 0 or nil ("
                     << error->localizedDescription() << ")";
    }
    return object;
}
