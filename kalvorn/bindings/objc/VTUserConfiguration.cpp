#include "kalvorn/VTUserConfiguration.h"

#include "api/UserConfiguration.h"

std::shared_ptr<VTUserConfiguration> VTUserConfiguration::init()
{
    const vantorkit::CUserConfiguration defaults;
    return initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTUserConfiguration> VTUserConfiguration::initWithNativeConfiguration(
    const vantorkit::CUserConfiguration* configuration)
{
    std::shared_ptr<VTUserConfiguration> object(new VTUserConfiguration());
    if (configuration == nullptr) {
        return object;
    }
    object->m_pHTTPUserConfiguration =
        VTHTTPUserConfiguration::initWithNativeConfiguration(&configuration->m_HTTPUserConfiguration);
    object->m_pHTTPUserConfiguration->setEnabled(true);
    object->m_pVideoUserConfiguration =
        VTVideoUserConfiguration::initWithNativeConfiguration(&configuration->m_VideoUserConfiguration);
    object->m_bBandwidthRegulationEnabled = configuration->m_bBandwidthRegulationEnabled;
    return object;
}

vantorkit::CUserConfiguration VTUserConfiguration::nativeConfiguration() const
{
    vantorkit::CUserConfiguration configuration;
    if (m_pHTTPUserConfiguration) {
        configuration.m_HTTPUserConfiguration = m_pHTTPUserConfiguration->nativeConfiguration();
    }
    if (m_pVideoUserConfiguration) {
        configuration.m_VideoUserConfiguration = m_pVideoUserConfiguration->nativeConfiguration();
    }
    configuration.m_bBandwidthRegulationEnabled = m_bBandwidthRegulationEnabled;
    return configuration;
}
