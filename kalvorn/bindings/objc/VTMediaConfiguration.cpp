#include "kalvorn/VTMediaConfiguration.h"

#include "platform/pellumar/VTVoIPConfiguration.h"
#include "provider/interface/common/MediaConfiguration.h"

std::shared_ptr<VTMediaConfiguration> VTMediaConfiguration::init()
{
    const vantorkit::CMediaConfiguration defaults;
    return initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTMediaConfiguration> VTMediaConfiguration::initWithNativeConfiguration(
    const vantorkit::CMediaConfiguration*)
{
    std::shared_ptr<VTMediaConfiguration> configuration(new VTMediaConfiguration());
    configuration->m_pAudioConfiguration = VTVoIPConfigurationAudio::init();
    configuration->m_pVideoConfiguration = VTVoIPConfigurationVideo::init();
    return configuration;
}

vantorkit::CMediaConfiguration VTMediaConfiguration::nativeConfiguration(void* mediaEngine) const
{
    return vantorkit::CMediaConfiguration(static_cast<vantorkit::media::IMediaEngine*>(mediaEngine));
}
