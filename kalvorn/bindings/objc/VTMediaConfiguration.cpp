/*
 * Pairs an audio and a video configuration for the host and produces the native media record.
 * Neither conversion carries values across: coming in, the two parts are made afresh by their own
 * init(); going out, only the media engine is passed to the record.
 */
#include "bindings/objc/VTMediaConfigurationImpl.h"

#include "platform/pellumar/VTVoIPConfiguration.h"
#include "provider/interface/common/MediaConfiguration.h"

VTMediaConfiguration::VTMediaConfiguration() : m_pImpl(std::make_unique<Impl>()) {}
VTMediaConfiguration::~VTMediaConfiguration() = default;

std::shared_ptr<VTMediaConfiguration> VTMediaConfiguration::init()
{
    const vantorkit::CMediaConfiguration defaults;
    return Impl::initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTMediaConfiguration> VTMediaConfiguration::Impl::initWithNativeConfiguration(
    const vantorkit::CMediaConfiguration*)
{
    std::shared_ptr<VTMediaConfiguration> configuration(new VTMediaConfiguration());
    // Each object gets its own audio and video parts, so changing them through one object's
    // getters does not alter another's.
    configuration->m_pImpl->m_pAudioConfiguration = VTVoIPConfigurationAudio::init();
    configuration->m_pImpl->m_pVideoConfiguration = VTVoIPConfigurationVideo::init();
    return configuration;
}

vantorkit::CMediaConfiguration VTMediaConfiguration::Impl::nativeConfiguration(const VTMediaConfiguration&,
                                                                               void* mediaEngine)
{
    // The cast checks nothing: the void pointer must have been made from an IMediaEngine pointer,
    // because one made from a derived class may hold a different address.
    return vantorkit::CMediaConfiguration(static_cast<vantorkit::media::IMediaEngine*>(mediaEngine));
}

std::shared_ptr<VTVoIPConfigurationAudio> VTMediaConfiguration::audioConfiguration() const
{
    return m_pImpl->m_pAudioConfiguration;
}
// The pointer is kept as given, so after a null is set audioConfiguration() returns null.
void VTMediaConfiguration::setAudioConfiguration(std::shared_ptr<VTVoIPConfigurationAudio> value)
{
    m_pImpl->m_pAudioConfiguration = std::move(value);
}
std::shared_ptr<VTVoIPConfigurationVideo> VTMediaConfiguration::videoConfiguration() const
{
    return m_pImpl->m_pVideoConfiguration;
}
void VTMediaConfiguration::setVideoConfiguration(std::shared_ptr<VTVoIPConfigurationVideo> value)
{
    m_pImpl->m_pVideoConfiguration = std::move(value);
}
