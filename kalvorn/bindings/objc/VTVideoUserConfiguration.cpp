#include "kalvorn/VTVideoUserConfiguration.h"

#include "api/UserConfiguration.h"
#include "kalvorn/VTMediaTransportPreferenceConverter.h"

std::shared_ptr<VTVideoUserConfiguration> VTVideoUserConfiguration::init()
{
    const vantorkit::CVideoUserConfiguration defaults;
    return initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTVideoUserConfiguration> VTVideoUserConfiguration::initWithNativeConfiguration(
    const vantorkit::CVideoUserConfiguration* configuration)
{
    std::shared_ptr<VTVideoUserConfiguration> object(new VTVideoUserConfiguration());
    if (configuration != nullptr) {
        object->m_nEnabledPreference =
            VTMediaTransportPreferenceConverter::mapMediaTransportPreference(configuration->m_nValue);
    }
    return object;
}

vantorkit::CVideoUserConfiguration VTVideoUserConfiguration::nativeConfiguration() const
{
    vantorkit::CVideoUserConfiguration configuration;
    configuration.m_nValue = VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(m_nEnabledPreference);
    return configuration;
}
