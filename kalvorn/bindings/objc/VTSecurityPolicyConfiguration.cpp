/*
 * Keeps the host's certificate and TLS policy, converts it from and to
 * CSecurityPolicyConfiguration, and archives it through an NSCoder. The host's enumerations are
 * plain unsigned numbers that setters and the decoder store unchecked; the mapping functions
 * replace unknown ones when a native record is built. The native record and the archive are
 * separate paths: init() starts from native defaults, initWithCoder from a bare Impl. The
 * certificate store password goes into the native record but not into the archive, and it is wiped
 * when replaced and on destruction.
 */
#include "bindings/objc/VTSecurityPolicyConfigurationImpl.h"

#include "base/Log.h"
#include "bindings/objc/VTUtilities.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

using platform::foundation::NSCoder;
using vantorkit::CSecurityPolicyConfiguration;

namespace {

// Prefix of the log messages below.
constexpr char kClassName[] = "VTSecurityPolicyConfiguration";

// The archive keys, shared by encodeWithCoder and initWithCoder. Renaming one makes the value in
// existing archives unfindable, and it would then read as if it had not been stored.
constexpr char kContinueOnTLSServerIdentityFailureKey[] = "continueOnTLSServerIdentityFailure";
constexpr char kRevocationCheckPolicyKey[] = "revocationCheckPolicy";
constexpr char kPrivateTrustStoreEnabledKey[] = "privateTrustStoreEnabled";
constexpr char kUsePrivateKeychainForIdentityCertificateKey[] = "usePrivateKeychainForIdentityCertificate";
constexpr char kCertificateRenewalValueKey[] = "certificateRenewalValue";
constexpr char kMinimumPermittedTLSProtocolVersionKey[] = "minimumPermittedTLSProtocolVersion";
constexpr char kTrustStoreModeKey[] = "trustStoreMode";
constexpr char kBlackListedCipherSuitesKey[] = "blackListedCipherSuites";
constexpr char kMinimumRSAKeyLengthKey[] = "minimumRSAKeyLength";

// Stands in for a renewal value outside 0 to 100 when the native record is built.
constexpr std::int32_t kDefaultRenewalValue = 90;

// Marks the archive as damaged by putting an error on the coder; the caller carries on with its
// next key. The text in "what" completes a sentence, for example: "trustStoreMode" is not a
// number.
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
    // A missing key is no damage: it gives 0 without an error, unlike a value of the wrong type.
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

VTSecurityPolicyConfiguration::VTSecurityPolicyConfiguration() : m_pImpl(std::make_unique<Impl>()) {}

VTSecurityPolicyConfiguration::~VTSecurityPolicyConfiguration()
{
    // The destructor's body runs before the members are destroyed, so the string still exists here
    // and can be wiped before its memory is released.
    vantorkit::objc::WipeString(m_pImpl->m_sCertificateStorePassword);
}

void VTSecurityPolicyConfiguration::setCertificateStorePassword(std::string value)
{
    // The old password is wiped before the assignment, which may release or reuse its buffer
    // without clearing it.
    vantorkit::objc::WipeString(m_pImpl->m_sCertificateStorePassword);
    m_pImpl->m_sCertificateStorePassword = std::move(value);
    // A string that has been moved from may still hold its characters, above all a short one kept
    // inside the string object itself, so the parameter is wiped as well.
    vantorkit::objc::WipeString(value);
}

std::shared_ptr<VTSecurityPolicyConfiguration> VTSecurityPolicyConfiguration::init()
{
    const CSecurityPolicyConfiguration defaults;
    return Impl::initWithNativeSecurityPolicyConfiguration(&defaults);
}

std::shared_ptr<VTSecurityPolicyConfiguration>
VTSecurityPolicyConfiguration::Impl::initWithNativeSecurityPolicyConfiguration(
    const CSecurityPolicyConfiguration* configuration)
{
    std::shared_ptr<VTSecurityPolicyConfiguration> object(new VTSecurityPolicyConfiguration());
    Impl& impl = *object->m_pImpl;
    // A null record gives an object with the Impl's initial values, which is not the same path as
    // init(): that one copies a default native record.
    if (configuration == nullptr) {
        return object;
    }
    impl.m_bContinueOnTLSServerIdentityFailure = configuration->m_bContinueOnTLSServerIdentityFailure;
    // The three enumerations go through mapping functions, so a native number the host does not
    // know is replaced here and does not reach the getters.
    impl.m_unRevocationCheckPolicy =
        securityPolicyTypeforNativeSecurityPolicy(configuration->m_eRevocationCheckPolicy);
    impl.m_bPrivateTrustStoreEnabled = configuration->m_bPrivateTrustStoreEnabled;
    impl.m_bUsePrivateKeychainForIdentityCertificate =
        configuration->m_bUsePrivateKeychainForIdentityCertificate;
    impl.m_nCertificateRenewalValue = configuration->m_nCertificateRenewalValue;
    impl.m_unMinimumPermittedTLSProtocolVersion =
        VTTLSProtocolVersionFromNative(configuration->m_eMinPermittedTLSProtocolVersion);
    impl.m_unTrustStoreMode = VTTrustStoreModeFromNative(configuration->m_eTrustStoreMode);
    impl.m_nMinimumRSAKeyLength = configuration->m_nMinimumRSAKeyLength;
    impl.m_sCertificateStorePassword = configuration->m_sCertificateStorePassword;
    return object;
}

CSecurityPolicyConfiguration VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(
    const VTSecurityPolicyConfiguration& object)
{
    const Impl& impl = *object.m_pImpl;
    CSecurityPolicyConfiguration configuration;
    configuration.m_bContinueOnTLSServerIdentityFailure = impl.m_bContinueOnTLSServerIdentityFailure;
    configuration.m_eRevocationCheckPolicy = static_cast<vantorkit::etSecurityPolicy>(
        nativeSecurityPolicyTypeforSecurityPolicy(impl.m_unRevocationCheckPolicy));
    configuration.m_bPrivateTrustStoreEnabled = impl.m_bPrivateTrustStoreEnabled;
    configuration.m_bUsePrivateKeychainForIdentityCertificate =
        impl.m_bUsePrivateKeychainForIdentityCertificate;
    // intValue, then anything above 100 read as unsigned (every negative value too) is 90.
    const auto renewal = static_cast<std::int32_t>(impl.m_nCertificateRenewalValue.value_or(0));
    // 100 stays 100 and 101 becomes 90; -1 reads as 4294967295 and becomes 90 too. A missing value
    // was already turned into 0, which is in range and stays 0.
    configuration.m_nCertificateRenewalValue =
        static_cast<std::uint32_t>(renewal) > 100 ? kDefaultRenewalValue : renewal;
    configuration.m_eMinPermittedTLSProtocolVersion =
        static_cast<vantorkit::eTLSProtocolVersion>(vtkMinimumPermittedTLSProtocolVersion(object));
    configuration.m_eTrustStoreMode = static_cast<vantorkit::eTrustStoreMode>(vtkTrustStoreMode(object));
    // The suites are added to those the default record already has, not put in their place; a
    // missing or empty list adds none.
    if (impl.m_BlackListedCipherSuites) {
        configuration.m_BlacklistedCipherSuites.insert(impl.m_BlackListedCipherSuites->begin(),
                                                       impl.m_BlackListedCipherSuites->end());
    }
    // Keeps the low 32 bits of the host's 64-bit length.
    configuration.m_nMinimumRSAKeyLength = static_cast<std::int32_t>(impl.m_nMinimumRSAKeyLength);
    configuration.m_sCertificateStorePassword = impl.m_sCertificateStorePassword;
    return configuration;
}

std::uint64_t VTSecurityPolicyConfiguration::Impl::securityPolicyTypeforNativeSecurityPolicy(std::int32_t nativePolicy)
{
    // Read as unsigned, a negative number is large and fails the test together with 3 and above: 2
    // stays 2, while 3 and -1 both give eSECURITY_BEST_EFFORT.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(nativePolicy) < 3 ? nativePolicy
                                                                                    : vantorkit::eSECURITY_BEST_EFFORT);
}

std::int32_t VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyTypeforSecurityPolicy(std::uint64_t policy)
{
    // The comparison is made on the full 64 bits before narrowing; otherwise 4294967296 would be
    // cut to 0 and pass as a valid policy.
    return policy < 3 ? static_cast<std::int32_t>(policy) : std::int32_t{vantorkit::eSECURITY_BEST_EFFORT};
}

std::int32_t VTSecurityPolicyConfiguration::Impl::vtkMinimumPermittedTLSProtocolVersion(
    const VTSecurityPolicyConfiguration& object)
{
    // The host counts the versions from 0, so 0 to 3 stand for TLS 1.0 to 1.3 and need a mapping
    // to the native constants. VTTLSProtocolVersionFromNative is the reverse and must be changed
    // together with this.
    switch (object.m_pImpl->m_unMinimumPermittedTLSProtocolVersion) {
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
                         << "Unsupported TLS protocol version specified. ("
                         << object.m_pImpl->m_unMinimumPermittedTLSProtocolVersion << ")";
            return vantorkit::eTLS_VERSION_1_0;
    }
}

std::int32_t VTSecurityPolicyConfiguration::Impl::vtkTrustStoreMode(const VTSecurityPolicyConfiguration& object)
{
    const Impl& impl = *object.m_pImpl;
    // The host's two modes have the same numbers as the native ones, so a cast is enough. The
    // value is unsigned, which makes the upper bound the only one needed.
    if (impl.m_unTrustStoreMode <= 1) {
        return static_cast<std::int32_t>(impl.m_unTrustStoreMode);
    }
    VT_LOG_ERROR << kClassName << "::vtkTrustStoreMode() Unsupported Trust store mode ("
                 << impl.m_unTrustStoreMode << ")";
    // An unknown mode is logged and treated as private and system stores together;
    // VTTrustStoreModeFromNative falls back to the same mode.
    return vantorkit::eMODE_PRIVATE_AND_SYSTEM;
}

std::uint64_t VTSecurityPolicyConfiguration::Impl::VTTLSProtocolVersionFromNative(std::int32_t nativeVersion)
{
    switch (nativeVersion) {
        case vantorkit::eTLS_VERSION_1_0:
        // The host has no number for "all versions", so it becomes 0. On the way back 0 gives
        // eTLS_VERSION_1_0, which means eTLS_VERSION_ALL does not survive a round trip.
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
            // An unknown native version ends up as 0, the host's number for TLS 1.0, after the log
            // line.
            return 0;
    }
}

std::uint64_t VTSecurityPolicyConfiguration::Impl::VTTrustStoreModeFromNative(std::int32_t nativeMode)
{
    // Both known modes pass through with their numbers unchanged, which vtkTrustStoreMode relies
    // on in the other direction.
    if (nativeMode == vantorkit::eMODE_PRIVATE_ONLY || nativeMode == vantorkit::eMODE_PRIVATE_AND_SYSTEM) {
        return static_cast<std::uint64_t>(nativeMode);
    }
    VT_LOG_ERROR << kClassName << "::VTTrustStoreModeFromNative() Unsupported Trust mode specified. (" << nativeMode
                 << ")";
    return vantorkit::eMODE_PRIVATE_AND_SYSTEM;
}

void VTSecurityPolicyConfiguration::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeBool(m_pImpl->m_bContinueOnTLSServerIdentityFailure, kContinueOnTLSServerIdentityFailureKey);
    // The unsigned settings are written as number objects, because DecodeUnsigned reads them back
    // with decodeObjectForKey; the two sides must keep using the same kind of call for a key.
    coder.encodeObject(NSCoder::Value(m_pImpl->m_unRevocationCheckPolicy), kRevocationCheckPolicyKey);
    coder.encodeBool(m_pImpl->m_bPrivateTrustStoreEnabled, kPrivateTrustStoreEnabledKey);
    coder.encodeBool(m_pImpl->m_bUsePrivateKeychainForIdentityCertificate,
                     kUsePrivateKeychainForIdentityCertificateKey);
    // Stays empty when there is no renewal value, so that a missing value is not archived as the
    // number 0.
    std::optional<NSCoder::Value> renewal;
    if (m_pImpl->m_nCertificateRenewalValue) {
        renewal = NSCoder::Value(*m_pImpl->m_nCertificateRenewalValue);
    }
    coder.encodeObject(renewal, kCertificateRenewalValueKey);
    coder.encodeObject(NSCoder::Value(m_pImpl->m_unMinimumPermittedTLSProtocolVersion),
                       kMinimumPermittedTLSProtocolVersionKey);
    coder.encodeObject(NSCoder::Value(m_pImpl->m_unTrustStoreMode), kTrustStoreModeKey);
    std::optional<NSCoder::Value> suites;
    // A missing list is passed on as an empty optional and an empty list as an array without
    // elements, so the two remain different things to the coder.
    if (m_pImpl->m_BlackListedCipherSuites) {
        NSCoder::Value::Array names(m_pImpl->m_BlackListedCipherSuites->begin(),
                                    m_pImpl->m_BlackListedCipherSuites->end());
        suites = NSCoder::Value(std::move(names));
    }
    coder.encodeObject(suites, kBlackListedCipherSuitesKey);
    coder.encodeInteger(m_pImpl->m_nMinimumRSAKeyLength, kMinimumRSAKeyLengthKey);
}

std::shared_ptr<VTSecurityPolicyConfiguration> VTSecurityPolicyConfiguration::initWithCoder(NSCoder& coder)
{
    // Starts from the Impl's initial values, not from the native defaults that init() uses. An
    // object is returned even when the archive is damaged; the fields that could not be read then
    // hold false, 0 or no value.
    std::shared_ptr<VTSecurityPolicyConfiguration> object(new VTSecurityPolicyConfiguration());
    Impl& impl = *object->m_pImpl;
    impl.m_bContinueOnTLSServerIdentityFailure =
        coder.decodeBoolForKey(kContinueOnTLSServerIdentityFailureKey);
    // Decoded numbers are not checked against their ranges. A TLS version of 9, for example, is
    // kept and returned by the getter, and becomes TLS 1.0 only when the native record is built.
    impl.m_unRevocationCheckPolicy = DecodeUnsigned(coder, kRevocationCheckPolicyKey);
    impl.m_bPrivateTrustStoreEnabled = coder.decodeBoolForKey(kPrivateTrustStoreEnabledKey);
    impl.m_bUsePrivateKeychainForIdentityCertificate =
        coder.decodeBoolForKey(kUsePrivateKeychainForIdentityCertificateKey);
    if (const std::optional<NSCoder::Value> renewal = coder.decodeObjectForKey(kCertificateRenewalValueKey)) {
        // A value that is not a number leaves the field empty and marks the archive damaged; a
        // missing key leaves it empty without an error.
        impl.m_nCertificateRenewalValue = renewal->integerValue();
        if (!impl.m_nCertificateRenewalValue) {
            FailCorrupt(coder, kCertificateRenewalValueKey, "a number");
        }
    }
    impl.m_unMinimumPermittedTLSProtocolVersion =
        DecodeUnsigned(coder, kMinimumPermittedTLSProtocolVersionKey);
    impl.m_unTrustStoreMode = DecodeUnsigned(coder, kTrustStoreModeKey);
    if (const std::optional<NSCoder::Value> suites = coder.decodeObjectForKey(kBlackListedCipherSuitesKey)) {
        // Gives a null pointer when the value is not an array, which makes "texts" false and skips
        // the loop. The pointer refers into "suites", so it may be used only inside this block.
        const auto* array = std::get_if<NSCoder::Value::Array>(&suites->storage());
        std::vector<std::string> names;
        bool texts = array != nullptr;
        // The list is taken whole or not at all. With a text, a number and a text, the first name
        // is collected, the second element clears "texts" and ends the loop, and the collected
        // name is dropped.
        for (std::size_t i = 0; texts && i < array->size(); ++i) {
            const auto* name = std::get_if<std::string>(&(*array)[i].storage());
            texts = name != nullptr;
            if (texts) {
                names.push_back(*name);
            }
        }
        if (texts) {
            impl.m_BlackListedCipherSuites = std::move(names);
        } else {
            FailCorrupt(coder, kBlackListedCipherSuitesKey, "an array of texts");
        }
    }
    impl.m_nMinimumRSAKeyLength = coder.decodeIntegerForKey(kMinimumRSAKeyLengthKey);
    // Asked once, after the last read, so that a single log line covers damage found under any
    // key. The error stays on the coder for the caller to look at.
    if (const std::shared_ptr<const platform::foundation::NSError> error = coder.error()) {
        VT_LOG_ERROR << kClassName << "::initWithCoder() A damaged archive: what could not be read is NO, 0 or nil ("
                     << error->localizedDescription() << ")";
    }
    return object;
}

bool VTSecurityPolicyConfiguration::continueOnTLSServerIdentityFailure() const
{
    return m_pImpl->m_bContinueOnTLSServerIdentityFailure;
}
void VTSecurityPolicyConfiguration::setContinueOnTLSServerIdentityFailure(bool value)
{
    m_pImpl->m_bContinueOnTLSServerIdentityFailure = value;
}
std::uint64_t VTSecurityPolicyConfiguration::revocationCheckPolicy() const
{
    return m_pImpl->m_unRevocationCheckPolicy;
}
// Stored as given: a policy of 3 or more is returned by the getter but becomes
// eSECURITY_BEST_EFFORT in the native record.
void VTSecurityPolicyConfiguration::setRevocationCheckPolicy(std::uint64_t value)
{
    m_pImpl->m_unRevocationCheckPolicy = value;
}
bool VTSecurityPolicyConfiguration::privateTrustStoreEnabled() const { return m_pImpl->m_bPrivateTrustStoreEnabled; }
void VTSecurityPolicyConfiguration::setPrivateTrustStoreEnabled(bool value)
{
    m_pImpl->m_bPrivateTrustStoreEnabled = value;
}
bool VTSecurityPolicyConfiguration::usePrivateKeychainForIdentityCertificate() const
{
    return m_pImpl->m_bUsePrivateKeychainForIdentityCertificate;
}
void VTSecurityPolicyConfiguration::setUsePrivateKeychainForIdentityCertificate(bool value)
{
    m_pImpl->m_bUsePrivateKeychainForIdentityCertificate = value;
}
// No value and 0 are different here and in the archive, but both give 0 in the native record.
std::optional<std::int64_t> VTSecurityPolicyConfiguration::certificateRenewalValue() const
{
    return m_pImpl->m_nCertificateRenewalValue;
}
void VTSecurityPolicyConfiguration::setCertificateRenewalValue(std::optional<std::int64_t> value)
{
    m_pImpl->m_nCertificateRenewalValue = value;
}
std::uint64_t VTSecurityPolicyConfiguration::minimumPermittedTLSProtocolVersion() const
{
    return m_pImpl->m_unMinimumPermittedTLSProtocolVersion;
}
// Takes the host's number, 0 to 3, not a native constant; anything else is logged and replaced on
// conversion.
void VTSecurityPolicyConfiguration::setMinimumPermittedTLSProtocolVersion(std::uint64_t value)
{
    m_pImpl->m_unMinimumPermittedTLSProtocolVersion = value;
}
std::uint64_t VTSecurityPolicyConfiguration::trustStoreMode() const { return m_pImpl->m_unTrustStoreMode; }
// Values above 1 are kept, then logged and replaced each time a native record is built.
void VTSecurityPolicyConfiguration::setTrustStoreMode(std::uint64_t value) { m_pImpl->m_unTrustStoreMode = value; }
const std::optional<std::vector<std::string>>& VTSecurityPolicyConfiguration::blackListedCipherSuites() const
{
    return m_pImpl->m_BlackListedCipherSuites;
}
void VTSecurityPolicyConfiguration::setBlackListedCipherSuites(std::optional<std::vector<std::string>> value)
{
    m_pImpl->m_BlackListedCipherSuites = std::move(value);
}
std::int64_t VTSecurityPolicyConfiguration::minimumRSAKeyLength() const { return m_pImpl->m_nMinimumRSAKeyLength; }
void VTSecurityPolicyConfiguration::setMinimumRSAKeyLength(std::int64_t value)
{
    m_pImpl->m_nMinimumRSAKeyLength = value;
}
// Refers to the live string, which the setter and the destructor wipe; a caller that needs the
// password longer must copy it.
const std::string& VTSecurityPolicyConfiguration::certificateStorePassword() const
{
    return m_pImpl->m_sCertificateStorePassword;
}
