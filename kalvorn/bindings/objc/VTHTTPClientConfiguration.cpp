/*
 * Keeps the HTTP client's timeouts and codec preference for the host and converts them to and from
 * the native configuration. New objects are filled from a native configuration, setters change the
 * kept values, and Impl::nativeConfiguration copies them into a new native value.
 */
#include "bindings/objc/VTHTTPClientConfigurationImpl.h"

#include "api/UserConfiguration.h"

VTHTTPClientConfiguration::VTHTTPClientConfiguration() : m_pImpl(std::make_unique<Impl>()) {}
VTHTTPClientConfiguration::~VTHTTPClientConfiguration() = default;

std::shared_ptr<VTHTTPClientConfiguration> VTHTTPClientConfiguration::init()
{
    // The starting values are taken from a default-built native configuration, so a change of the
    // native defaults reaches hosts without an edit here.
    const vantorkit::CHTTPClientConfiguration defaults;
    return Impl::initWithNativeConfiguration(&defaults);
}

std::shared_ptr<VTHTTPClientConfiguration> VTHTTPClientConfiguration::Impl::initWithNativeConfiguration(
    const vantorkit::CHTTPClientConfiguration* configuration)
{
    std::shared_ptr<VTHTTPClientConfiguration> object(new VTHTTPClientConfiguration());
    Impl& impl = *object->m_pImpl;
    // Null is accepted and leaves the values Impl starts with, which is not the same path as
    // init() and its native defaults.
    if (configuration != nullptr) {
        impl.m_unLocalVideoResponseTimeout = configuration->m_unLocalVideoResponseTimeout;
        impl.m_unResponseTimeout = configuration->m_unResponseTimeout;
        impl.m_unFastResponseTimeout = configuration->m_unFastResponseTimeout;
        impl.m_bSelectCodecBasedOnCallerPreferences = configuration->m_bSelectCodecBasedOnCallerPreferences;
    }
    return object;
}

vantorkit::CHTTPClientConfiguration VTHTTPClientConfiguration::Impl::nativeConfiguration(
    const VTHTTPClientConfiguration& object)
{
    const Impl& impl = *object.m_pImpl;
    vantorkit::CHTTPClientConfiguration configuration;
    // The host's side holds 64 bits and the native side 32, so the casts keep the low 32 bits:
    // 4294967297 arrives as 1.
    configuration.m_unLocalVideoResponseTimeout =
        static_cast<std::uint32_t>(impl.m_unLocalVideoResponseTimeout);
    configuration.m_unResponseTimeout = static_cast<std::uint32_t>(impl.m_unResponseTimeout);
    configuration.m_unFastResponseTimeout = static_cast<std::uint32_t>(impl.m_unFastResponseTimeout);
    configuration.m_bSelectCodecBasedOnCallerPreferences = impl.m_bSelectCodecBasedOnCallerPreferences;
    return configuration;
}

std::uint64_t VTHTTPClientConfiguration::localVideoResponseTimeout() const
{
    return m_pImpl->m_unLocalVideoResponseTimeout;
}
void VTHTTPClientConfiguration::setLocalVideoResponseTimeout(std::uint64_t value)
{
    // Stored at full width; the narrowing waits until nativeConfiguration, so the getter returns
    // exactly what was set.
    m_pImpl->m_unLocalVideoResponseTimeout = value;
}
std::uint64_t VTHTTPClientConfiguration::responseTimeout() const { return m_pImpl->m_unResponseTimeout; }
void VTHTTPClientConfiguration::setResponseTimeout(std::uint64_t value) { m_pImpl->m_unResponseTimeout = value; }
std::uint64_t VTHTTPClientConfiguration::fastResponseTimeout() const { return m_pImpl->m_unFastResponseTimeout; }
void VTHTTPClientConfiguration::setFastResponseTimeout(std::uint64_t value)
{
    m_pImpl->m_unFastResponseTimeout = value;
}
bool VTHTTPClientConfiguration::selectCodecBasedOnCallerPreferences() const
{
    return m_pImpl->m_bSelectCodecBasedOnCallerPreferences;
}
void VTHTTPClientConfiguration::setSelectCodecBasedOnCallerPreferences(bool value)
{
    m_pImpl->m_bSelectCodecBasedOnCallerPreferences = value;
}
