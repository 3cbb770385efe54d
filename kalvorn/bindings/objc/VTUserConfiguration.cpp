#include "kalvorn/VTUserConfiguration.h"

#include "api/UserConfiguration.h"

std::shared_ptr<VTUserConfiguration> VTUserConfiguration::init()
{
    return std::shared_ptr<VTUserConfiguration>(new VTUserConfiguration());
}

vantorkit::CUserConfiguration VTUserConfiguration::nativeConfiguration() const
{
    vantorkit::CUserConfiguration configuration;
    configuration.m_bBandwidthRegulationEnabled = m_bBandwidthRegulationEnabled;
    return configuration;
}
