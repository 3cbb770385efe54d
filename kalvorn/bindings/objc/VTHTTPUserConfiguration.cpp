/*
 * Keeps a user's HTTP calling settings on the host side and converts them from and to
 * vantorkit::CHTTPUserConfiguration. init() feeds a default native record through
 * initWithNativeConfiguration, so the starting values are the native ones; nativeConfiguration
 * goes the other way and builds a new record from the current state. All state sits in the Impl
 * behind m_pImpl, which the getters and setters reach directly. The setters check nothing: values
 * out of range are kept as given and only mapped when nativeConfiguration runs.
 */
#include "bindings/objc/VTHTTPUserConfigurationImpl.h"

#include "bindings/objc/VTHTTPClientConfigurationImpl.h"
#include "bindings/objc/VTMediaTransportPreferenceConverter.h"
#include "provider/http/HTTPGuestCredentialProvider.h"

VTHTTPUserConfiguration::VTHTTPUserConfiguration() : m_pImpl(std::make_unique<Impl>()) {}
// Defined here because destroying the Impl needs its full definition, which comes from the Impl
// header included above.
VTHTTPUserConfiguration::~VTHTTPUserConfiguration() = default;

std::shared_ptr<VTHTTPUserConfiguration> VTHTTPUserConfiguration::init()
{
    const vantorkit::CHTTPUserConfiguration defaults;
    return Impl::initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTHTTPUserConfiguration> VTHTTPUserConfiguration::Impl::initWithNativeConfiguration(
    const vantorkit::CHTTPUserConfiguration* configuration)
{
    // The constructor is called with new rather than through make_shared, which could not reach it
    // if it is not public.
    std::shared_ptr<VTHTTPUserConfiguration> object(new VTHTTPUserConfiguration());
    Impl& impl = *object->m_pImpl;
    // A null record gives an object with the Impl's own initial values: everything off or 0, no
    // cipher list and no client configuration.
    if (configuration == nullptr) {
        return object;
    }
    impl.m_bEnabled = configuration->m_bEnabled;
    // An empty list, not a missing one. nativeConfiguration treats the two alike, but
    // mediaEncryptionCipherList() shows the difference.
    impl.m_MediaEncryptionCipherList = std::vector<std::int64_t>();
    impl.m_bSRTCPEnabled = configuration->m_bSRTCPEnabled;
    impl.m_nVoipCallingPreference =
        VTMediaTransportPreferenceConverter::mapMediaTransportPreference(configuration->m_nTransportPreference);
    impl.m_pHTTPClientConfiguration =
        VTHTTPClientConfiguration::Impl::initWithNativeConfiguration(&configuration->m_HTTPClientConfiguration);
    impl.m_bMediaTunnelingEnabled = configuration->m_bMediaTunnelingEnabled;
    impl.m_bMediaTunnelingEnforced = configuration->m_bMediaTunnelingEnforced;
    // The cast to unsigned turns negative modes into large numbers, so one comparison checks both
    // ends: 3 is taken, while 4 and -1 (4294967295) leave the initial 0.
    if (static_cast<std::uint32_t>(configuration->m_nMediaAddressMode) < 4) {
        impl.m_nMediaAddressMode = configuration->m_nMediaAddressMode;
    }
    return object;
}

vantorkit::CHTTPUserConfiguration VTHTTPUserConfiguration::Impl::nativeConfiguration(
    const VTHTTPUserConfiguration& object)
{
    const Impl& impl = *object.m_pImpl;
    vantorkit::CHTTPUserConfiguration configuration;
    configuration.m_bEnabled = impl.m_bEnabled;
    // A new guest identity on every conversion.
    const auto guest = std::make_shared<vantorkit::CHTTPGuestCredentialProvider>();
    // The user id and the provider must come from the same guest object, or the id would not
    // belong to the credentials.
    configuration.m_sHTTPUserId = guest->GetUserName();
    configuration.m_pCredentialProvider = guest;
    // The suites of the default record are replaced only when the host has given at least one;
    // with no list or an empty one they stay as the record's constructor set them.
    if (impl.m_MediaEncryptionCipherList && !impl.m_MediaEncryptionCipherList->empty()) {
        configuration.m_MediaCryptoSuites.clear();
        for (const std::int64_t suite : *impl.m_MediaEncryptionCipherList) {
            // intValue, read as the native 32-bit code.
            configuration.m_MediaCryptoSuites.push_back(
                mapCryptoSuite(static_cast<std::uint32_t>(static_cast<std::int32_t>(suite))));
        }
    }
    configuration.m_bSRTCPEnabled = impl.m_bSRTCPEnabled;
    const std::shared_ptr<VTHTTPClientConfiguration>& client = impl.m_pHTTPClientConfiguration;
    // Without a client configuration all time-outs are sent as 0 and the codec choice as false,
    // given explicitly instead of taken from the native defaults.
    configuration.m_HTTPClientConfiguration = client ? VTHTTPClientConfiguration::Impl::nativeConfiguration(*client)
                                                     : vantorkit::CHTTPClientConfiguration{0, 0, 0, false};
    configuration.m_bMediaTunnelingEnabled = impl.m_bMediaTunnelingEnabled;
    configuration.m_bMediaTunnelingEnforced = impl.m_bMediaTunnelingEnforced;
    // The stored preference may be any 64-bit number; the converter turns whatever is outside 1 to
    // 3 into 0.
    configuration.m_nTransportPreference =
        VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(impl.m_nVoipCallingPreference);
    // Host 1 and 3 are native 1; 2 and everything else 0.
    const std::int64_t mode = mapMediaAddressMode(impl.m_nMediaAddressMode);
    configuration.m_nMediaAddressMode = mode == 1 || mode == 3 ? 1 : 0;
    return configuration;
}

std::uint32_t VTHTTPUserConfiguration::Impl::mapCryptoSuite(std::uint32_t suite)
{
    // The range test relies on the four suite constants being consecutive. The value is unsigned,
    // so a host's -1 arrives as 4294967295 and fails the upper bound.
    return suite >= vantorkit::eAES_CM_128_HMAC_SHA1_80 && suite <= vantorkit::eAES_256_CM_HMAC_SHA1_32
               ? suite
               : vantorkit::eCRYPTO_SUITE_NONE;
}

std::int64_t VTHTTPUserConfiguration::Impl::mapMediaAddressMode(std::int64_t mode)
{
    return mode >= 1 && mode <= 3 ? mode : 0;
}

bool VTHTTPUserConfiguration::isEnabled() const { return m_pImpl->m_bEnabled; }
void VTHTTPUserConfiguration::setEnabled(bool value) { m_pImpl->m_bEnabled = value; }
// The reference points into this object, and the next setMediaEncryptionCipherList changes what it
// refers to.
const std::optional<std::vector<std::int64_t>>& VTHTTPUserConfiguration::mediaEncryptionCipherList() const
{
    return m_pImpl->m_MediaEncryptionCipherList;
}
void VTHTTPUserConfiguration::setMediaEncryptionCipherList(std::optional<std::vector<std::int64_t>> value)
{
    m_pImpl->m_MediaEncryptionCipherList = std::move(value);
}
bool VTHTTPUserConfiguration::SRTCPEnabled() const { return m_pImpl->m_bSRTCPEnabled; }
void VTHTTPUserConfiguration::setSRTCPEnabled(bool value) { m_pImpl->m_bSRTCPEnabled = value; }
// The object is shared, not copied: a change made through the returned pointer shows up in the
// next nativeConfiguration.
std::shared_ptr<VTHTTPClientConfiguration> VTHTTPUserConfiguration::HTTPClientConfiguration() const
{
    return m_pImpl->m_pHTTPClientConfiguration;
}
void VTHTTPUserConfiguration::setHTTPClientConfiguration(std::shared_ptr<VTHTTPClientConfiguration> value)
{
    m_pImpl->m_pHTTPClientConfiguration = std::move(value);
}
bool VTHTTPUserConfiguration::isMediaTunnelingEnabled() const { return m_pImpl->m_bMediaTunnelingEnabled; }
void VTHTTPUserConfiguration::setMediaTunnelingEnabled(bool value) { m_pImpl->m_bMediaTunnelingEnabled = value; }
bool VTHTTPUserConfiguration::isMediaTunnelingEnforced() const { return m_pImpl->m_bMediaTunnelingEnforced; }
void VTHTTPUserConfiguration::setMediaTunnelingEnforced(bool value) { m_pImpl->m_bMediaTunnelingEnforced = value; }
std::int64_t VTHTTPUserConfiguration::voipCallingPreference() const { return m_pImpl->m_nVoipCallingPreference; }
void VTHTTPUserConfiguration::setVoipCallingPreference(std::int64_t value)
{
    m_pImpl->m_nVoipCallingPreference = value;
}
std::int64_t VTHTTPUserConfiguration::mediaAddressMode() const { return m_pImpl->m_nMediaAddressMode; }
void VTHTTPUserConfiguration::setMediaAddressMode(std::int64_t value) { m_pImpl->m_nMediaAddressMode = value; }
