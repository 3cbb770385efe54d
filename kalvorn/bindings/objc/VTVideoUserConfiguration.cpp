/*
 * Keeps one video preference for the host and converts it from and to the native configuration.
 * The converter is applied at both crossings, while the getter and setter work on the stored
 * number alone.
 */
#include "bindings/objc/VTVideoUserConfigurationImpl.h"

#include "api/UserConfiguration.h"
#include "bindings/objc/VTMediaTransportPreferenceConverter.h"

VTVideoUserConfiguration::VTVideoUserConfiguration() : m_pImpl(std::make_unique<Impl>()) {}
VTVideoUserConfiguration::~VTVideoUserConfiguration() = default;

std::shared_ptr<VTVideoUserConfiguration> VTVideoUserConfiguration::init()
{
    // The defaults come from the native type's own constructor, and the local needs to live only
    // for the call below.
    const vantorkit::CVideoUserConfiguration defaults;
    return Impl::initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTVideoUserConfiguration> VTVideoUserConfiguration::Impl::initWithNativeConfiguration(
    const vantorkit::CVideoUserConfiguration* configuration)
{
    // Made before the null check, so a null configuration gives an object with preference 0 and
    // not a null pointer.
    std::shared_ptr<VTVideoUserConfiguration> object(new VTVideoUserConfiguration());
    if (configuration != nullptr) {
        object->m_pImpl->m_nEnabledPreference =
            VTMediaTransportPreferenceConverter::mapMediaTransportPreference(configuration->m_nValue);
    }
    return object;
}

vantorkit::CVideoUserConfiguration VTVideoUserConfiguration::Impl::nativeConfiguration(
    const VTVideoUserConfiguration& object)
{
    vantorkit::CVideoUserConfiguration configuration;
    configuration.m_nValue =
        VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(object.m_pImpl->m_nEnabledPreference);
    return configuration;
}

std::int64_t VTVideoUserConfiguration::enabledPreference() const { return m_pImpl->m_nEnabledPreference; }
// Stored unchecked: 7 reads back as 7 until nativeConfiguration converts it.
void VTVideoUserConfiguration::setEnabledPreference(std::int64_t value) { m_pImpl->m_nEnabledPreference = value; }
