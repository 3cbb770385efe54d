#include "kalvorn/VTHTTPClientConfiguration.h"

#include "api/UserConfiguration.h"

std::shared_ptr<VTHTTPClientConfiguration> VTHTTPClientConfiguration::init()
{
    const vantorkit::CHTTPClientConfiguration defaults;
    return initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTHTTPClientConfiguration> VTHTTPClientConfiguration::initWithNativeConfiguration(
    const vantorkit::CHTTPClientConfiguration* configuration)
{
    std::shared_ptr<VTHTTPClientConfiguration> object(new VTHTTPClientConfiguration());
    if (configuration != nullptr) {
        object->m_unLocalVideoResponseTimeout = configuration->m_unLocalVideoResponseTimeout;
        object->m_unResponseTimeout = configuration->m_unResponseTimeout;
        object->m_unFastResponseTimeout = configuration->m_unFastResponseTimeout;
        object->m_bSelectCodecBasedOnCallerPreferences = configuration->m_bSelectCodecBasedOnCallerPreferences;
    }
    return object;
}

vantorkit::CHTTPClientConfiguration VTHTTPClientConfiguration::nativeConfiguration() const
{
    vantorkit::CHTTPClientConfiguration configuration;
    configuration.m_unLocalVideoResponseTimeout = static_cast<std::uint32_t>(m_unLocalVideoResponseTimeout);
    configuration.m_unResponseTimeout = static_cast<std::uint32_t>(m_unResponseTimeout);
    configuration.m_unFastResponseTimeout = static_cast<std::uint32_t>(m_unFastResponseTimeout);
    configuration.m_bSelectCodecBasedOnCallerPreferences = m_bSelectCodecBasedOnCallerPreferences;
    return configuration;
}
