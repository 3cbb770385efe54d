#include "kalvorn/VTHTTPUserConfiguration.h"

#include "api/UserConfiguration.h"
#include "kalvorn/VTMediaTransportPreferenceConverter.h"
#include "provider/http/HTTPGuestCredentialProvider.h"

std::shared_ptr<VTHTTPUserConfiguration> VTHTTPUserConfiguration::init()
{
    const vantorkit::CHTTPUserConfiguration defaults;
    return initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTHTTPUserConfiguration> VTHTTPUserConfiguration::initWithNativeConfiguration(
    const vantorkit::CHTTPUserConfiguration* configuration)
{
    std::shared_ptr<VTHTTPUserConfiguration> object(new VTHTTPUserConfiguration());
    if (configuration == nullptr) {
        return object;
    }
    object->m_bEnabled = configuration->m_bEnabled;
    object->m_MediaEncryptionCipherList = std::vector<std::int64_t>();
    object->m_bSRTCPEnabled = configuration->m_bSRTCPEnabled;
    object->m_nVoipCallingPreference =
        VTMediaTransportPreferenceConverter::mapMediaTransportPreference(configuration->m_nTransportPreference);
    object->m_pHTTPClientConfiguration =
        VTHTTPClientConfiguration::initWithNativeConfiguration(&configuration->m_HTTPClientConfiguration);
    object->m_bMediaTunnelingEnabled = configuration->m_bMediaTunnelingEnabled;
    object->m_bMediaTunnelingEnforced = configuration->m_bMediaTunnelingEnforced;
    if (static_cast<std::uint32_t>(configuration->m_nMediaAddressMode) < 4) {
        object->m_nMediaAddressMode = configuration->m_nMediaAddressMode;
    }
    return object;
}

vantorkit::CHTTPUserConfiguration VTHTTPUserConfiguration::nativeConfiguration() const
{
    vantorkit::CHTTPUserConfiguration configuration;
    configuration.m_bEnabled = m_bEnabled;
    // A new guest identity on every conversion.
    const auto guest = std::make_shared<vantorkit::CHTTPGuestCredentialProvider>();
    configuration.m_sHTTPUserId = guest->GetUserName();
    configuration.m_pCredentialProvider = guest;
    if (m_MediaEncryptionCipherList && !m_MediaEncryptionCipherList->empty()) {
        configuration.m_MediaCryptoSuites.clear();
        for (const std::int64_t suite : *m_MediaEncryptionCipherList) {
            // intValue, read as the native 32-bit code.
            configuration.m_MediaCryptoSuites.push_back(
                mapCryptoSuite(static_cast<std::uint32_t>(static_cast<std::int32_t>(suite))));
        }
    }
    configuration.m_bSRTCPEnabled = m_bSRTCPEnabled;
    configuration.m_HTTPClientConfiguration = m_pHTTPClientConfiguration
                                                  ? m_pHTTPClientConfiguration->nativeConfiguration()
                                                  : vantorkit::CHTTPClientConfiguration{0, 0, 0, false};
    configuration.m_bMediaTunnelingEnabled = m_bMediaTunnelingEnabled;
    configuration.m_bMediaTunnelingEnforced = m_bMediaTunnelingEnforced;
    configuration.m_nTransportPreference =
        VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(m_nVoipCallingPreference);
    // Host 1 and 3 are native 1; 2 and everything else 0.
    const std::int64_t mode = mapMediaAddressMode(m_nMediaAddressMode);
    configuration.m_nMediaAddressMode = mode == 1 || mode == 3 ? 1 : 0;
    return configuration;
}

std::uint32_t VTHTTPUserConfiguration::mapCryptoSuite(std::uint32_t suite)
{
    return suite >= vantorkit::eAES_CM_128_HMAC_SHA1_80 && suite <= vantorkit::eAES_256_CM_HMAC_SHA1_32
               ? suite
               : vantorkit::eCRYPTO_SUITE_NONE;
}

std::int64_t VTHTTPUserConfiguration::mapMediaAddressMode(std::int64_t mode)
{
    return mode >= 1 && mode <= 3 ? mode : 0;
}
