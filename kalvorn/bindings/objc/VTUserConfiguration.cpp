/*
 * Holds a user's settings as a set of shared part objects plus a few plain values, and converts
 * them from and to the native user configuration. Only the HTTP part, the video part and the
 * bandwidth flag cross that boundary, in both directions; the remaining parts are just stored and
 * handed back. Accessors share the part objects and do not copy them, so nativeConfiguration works
 * from whatever those objects contain when it is called.
 */
#include "bindings/objc/VTUserConfigurationImpl.h"

#include "bindings/objc/VTHTTPUserConfigurationImpl.h"
#include "bindings/objc/VTVideoUserConfigurationImpl.h"

VTUserConfiguration::VTUserConfiguration() : m_pImpl(std::make_unique<Impl>()) {}
VTUserConfiguration::~VTUserConfiguration() = default;

// Starts from a default native record, so the converted values have the native defaults and not
// those of an empty Impl. The HTTP part is the exception, as the conversion enables it. The record
// is a local and ends with this call, so the converters may use its address only while they run.
std::shared_ptr<VTUserConfiguration> VTUserConfiguration::init()
{
    const vantorkit::CUserConfiguration defaults;
    return Impl::initWithNativeConfiguration(&defaults);
}

// A null record gives an object whose Impl is as constructed, without the HTTP and video
// conversion, so a caller cannot use a null check to notice it. For a real record the parts that
// are not converted also stay as Impl constructed them.
std::shared_ptr<VTUserConfiguration> VTUserConfiguration::Impl::initWithNativeConfiguration(
    const vantorkit::CUserConfiguration* configuration)
{
    std::shared_ptr<VTUserConfiguration> object(new VTUserConfiguration());
    Impl& impl = *object->m_pImpl;
    if (configuration == nullptr) {
        return object;
    }
    impl.m_pHTTPUserConfiguration =
        VTHTTPUserConfiguration::Impl::initWithNativeConfiguration(&configuration->m_HTTPUserConfiguration);
    // Runs after the conversion so that it overrides whatever enabled state the native record
    // gave. The result is dereferenced without a check, which relies on the HTTP converter
    // returning an object for a non-null record.
    impl.m_pHTTPUserConfiguration->setEnabled(true);
    impl.m_pVideoUserConfiguration =
        VTVideoUserConfiguration::Impl::initWithNativeConfiguration(&configuration->m_VideoUserConfiguration);
    impl.m_bBandwidthRegulationEnabled = configuration->m_bBandwidthRegulationEnabled;
    return object;
}

// Begins with a default native record and overwrites what this object can supply. The result is a
// separate value: later changes to the host object do not reach it, and a new call is needed to
// pick them up.
vantorkit::CUserConfiguration VTUserConfiguration::Impl::nativeConfiguration(const VTUserConfiguration& object)
{
    const Impl& impl = *object.m_pImpl;
    vantorkit::CUserConfiguration configuration;
    // A part that was set to null is skipped, so the native record keeps its default for that part
    // and the converter never receives a null reference.
    if (impl.m_pHTTPUserConfiguration) {
        configuration.m_HTTPUserConfiguration =
            VTHTTPUserConfiguration::Impl::nativeConfiguration(*impl.m_pHTTPUserConfiguration);
    }
    if (impl.m_pVideoUserConfiguration) {
        configuration.m_VideoUserConfiguration =
            VTVideoUserConfiguration::Impl::nativeConfiguration(*impl.m_pVideoUserConfiguration);
    }
    // Copied without a condition, since a plain flag has no missing state.
    configuration.m_bBandwidthRegulationEnabled = impl.m_bBandwidthRegulationEnabled;
    return configuration;
}

// This getter and the part getters below return the stored pointer itself. A change made through
// it alters this configuration, and any other configuration that was given the same object.
std::shared_ptr<VTSIPUserConfiguration> VTUserConfiguration::SIPUserConfiguration() const
{
    return m_pImpl->m_pSIPUserConfiguration;
}
// The part setters replace the pointer and leave the old part untouched for anyone still holding
// it. Null is accepted and clears the part. This part is not read by nativeConfiguration, so
// setting it leaves the native record unchanged.
void VTUserConfiguration::setSIPUserConfiguration(std::shared_ptr<VTSIPUserConfiguration> value)
{
    m_pImpl->m_pSIPUserConfiguration = std::move(value);
}
std::shared_ptr<VTHTTPUserConfiguration> VTUserConfiguration::HTTPUserConfiguration() const
{
    return m_pImpl->m_pHTTPUserConfiguration;
}
// Unlike the conversion from a native record, this does not switch the new part on: its enabled
// state stays as the caller left it. Null makes nativeConfiguration fall back to the default HTTP
// settings.
void VTUserConfiguration::setHTTPUserConfiguration(std::shared_ptr<VTHTTPUserConfiguration> value)
{
    m_pImpl->m_pHTTPUserConfiguration = std::move(value);
}
std::shared_ptr<VTTZBConfiguration> VTUserConfiguration::TZBConfiguration() const
{
    return m_pImpl->m_pTZBConfiguration;
}
void VTUserConfiguration::setTZBConfiguration(std::shared_ptr<VTTZBConfiguration> value)
{
    m_pImpl->m_pTZBConfiguration = std::move(value);
}
std::shared_ptr<VTHBXConfiguration> VTUserConfiguration::HBXConfiguration() const
{
    return m_pImpl->m_pHBXConfiguration;
}
void VTUserConfiguration::setHBXConfiguration(std::shared_ptr<VTHBXConfiguration> value)
{
    m_pImpl->m_pHBXConfiguration = std::move(value);
}
std::shared_ptr<VTNorvaneMessagingConfiguration> VTUserConfiguration::NorvaneMessagingConfiguration() const
{
    return m_pImpl->m_pNorvaneMessagingConfiguration;
}
void VTUserConfiguration::setNorvaneMessagingConfiguration(std::shared_ptr<VTNorvaneMessagingConfiguration> value)
{
    m_pImpl->m_pNorvaneMessagingConfiguration = std::move(value);
}
std::shared_ptr<VTWDNConfiguration> VTUserConfiguration::WDNConfiguration() const
{
    return m_pImpl->m_pWDNConfiguration;
}
void VTUserConfiguration::setWDNConfiguration(std::shared_ptr<VTWDNConfiguration> value)
{
    m_pImpl->m_pWDNConfiguration = std::move(value);
}
// As with the SIP part, neither conversion touches this one: it is not filled from a native record
// and has to be set by the caller.
std::shared_ptr<VTLDAPConfiguration> VTUserConfiguration::LDAPConfiguration() const
{
    return m_pImpl->m_pLDAPConfiguration;
}
void VTUserConfiguration::setLDAPConfiguration(std::shared_ptr<VTLDAPConfiguration> value)
{
    m_pImpl->m_pLDAPConfiguration = std::move(value);
}
std::shared_ptr<VTDialingRulesConfiguration> VTUserConfiguration::dialingRulesConfiguration() const
{
    return m_pImpl->m_pDialingRulesConfiguration;
}
void VTUserConfiguration::setDialingRulesConfiguration(std::shared_ptr<VTDialingRulesConfiguration> value)
{
    m_pImpl->m_pDialingRulesConfiguration = std::move(value);
}
std::shared_ptr<VTConferenceConfiguration> VTUserConfiguration::conferenceConfiguration() const
{
    return m_pImpl->m_pConferenceConfiguration;
}
void VTUserConfiguration::setConferenceConfiguration(std::shared_ptr<VTConferenceConfiguration> value)
{
    m_pImpl->m_pConferenceConfiguration = std::move(value);
}
std::shared_ptr<VTQRDConfiguration> VTUserConfiguration::QRDConfiguration() const
{
    return m_pImpl->m_pQRDConfiguration;
}
void VTUserConfiguration::setQRDConfiguration(std::shared_ptr<VTQRDConfiguration> value)
{
    m_pImpl->m_pQRDConfiguration = std::move(value);
}
std::shared_ptr<VTPushNotificationConfiguration> VTUserConfiguration::pushNotificationConfiguration() const
{
    return m_pImpl->m_pPushNotificationConfiguration;
}
void VTUserConfiguration::setPushNotificationConfiguration(std::shared_ptr<VTPushNotificationConfiguration> value)
{
    m_pImpl->m_pPushNotificationConfiguration = std::move(value);
}
std::shared_ptr<VTSimRingCallbackConfiguration> VTUserConfiguration::simRingCallbackConfiguration() const
{
    return m_pImpl->m_pSimRingCallbackConfiguration;
}
void VTUserConfiguration::setSimRingCallbackConfiguration(std::shared_ptr<VTSimRingCallbackConfiguration> value)
{
    m_pImpl->m_pSimRingCallbackConfiguration = std::move(value);
}
std::shared_ptr<VTKR240Configuration> VTUserConfiguration::KR240Configuration() const
{
    return m_pImpl->m_pKR240Configuration;
}
void VTUserConfiguration::setKR240Configuration(std::shared_ptr<VTKR240Configuration> value)
{
    m_pImpl->m_pKR240Configuration = std::move(value);
}
std::shared_ptr<VTZWBConfiguration> VTUserConfiguration::ZWBConfiguration() const
{
    return m_pImpl->m_pZWBConfiguration;
}
void VTUserConfiguration::setZWBConfiguration(std::shared_ptr<VTZWBConfiguration> value)
{
    m_pImpl->m_pZWBConfiguration = std::move(value);
}
std::shared_ptr<VTBFCPConfiguration> VTUserConfiguration::BFCPConfiguration() const
{
    return m_pImpl->m_pBFCPConfiguration;
}
void VTUserConfiguration::setBFCPConfiguration(std::shared_ptr<VTBFCPConfiguration> value)
{
    m_pImpl->m_pBFCPConfiguration = std::move(value);
}
std::shared_ptr<VTLocalContactConfiguration> VTUserConfiguration::localContactConfiguration() const
{
    return m_pImpl->m_pLocalContactConfiguration;
}
void VTUserConfiguration::setLocalContactConfiguration(std::shared_ptr<VTLocalContactConfiguration> value)
{
    m_pImpl->m_pLocalContactConfiguration = std::move(value);
}
std::shared_ptr<VTPresenceConfiguration> VTUserConfiguration::presenceConfiguration() const
{
    return m_pImpl->m_pPresenceConfiguration;
}
void VTUserConfiguration::setPresenceConfiguration(std::shared_ptr<VTPresenceConfiguration> value)
{
    m_pImpl->m_pPresenceConfiguration = std::move(value);
}
std::shared_ptr<VTVideoUserConfiguration> VTUserConfiguration::videoUserConfiguration() const
{
    return m_pImpl->m_pVideoUserConfiguration;
}
// The new part is used at the next nativeConfiguration call; records made earlier keep the video
// values they were given. Null brings back the native video defaults there.
void VTUserConfiguration::setVideoUserConfiguration(std::shared_ptr<VTVideoUserConfiguration> value)
{
    m_pImpl->m_pVideoUserConfiguration = std::move(value);
}
std::shared_ptr<VTPellamConfiguration> VTUserConfiguration::pellamConfiguration() const
{
    return m_pImpl->m_pPellamConfiguration;
}
void VTUserConfiguration::setPellamConfiguration(std::shared_ptr<VTPellamConfiguration> value)
{
    m_pImpl->m_pPellamConfiguration = std::move(value);
}
std::shared_ptr<VTTarnhallConfiguration> VTUserConfiguration::TarnhallConfiguration() const
{
    return m_pImpl->m_pTarnhallConfiguration;
}
void VTUserConfiguration::setTarnhallConfiguration(std::shared_ptr<VTTarnhallConfiguration> value)
{
    m_pImpl->m_pTarnhallConfiguration = std::move(value);
}
// Stored for the host side only, so a configuration rebuilt from a native record does not bring
// this part back.
std::shared_ptr<VTMessagingConfiguration> VTUserConfiguration::messagingConfiguration() const
{
    return m_pImpl->m_pMessagingConfiguration;
}
void VTUserConfiguration::setMessagingConfiguration(std::shared_ptr<VTMessagingConfiguration> value)
{
    m_pImpl->m_pMessagingConfiguration = std::move(value);
}
std::shared_ptr<VTAgentConfiguration> VTUserConfiguration::agentConfiguration() const
{
    return m_pImpl->m_pAgentConfiguration;
}
void VTUserConfiguration::setAgentConfiguration(std::shared_ptr<VTAgentConfiguration> value)
{
    m_pImpl->m_pAgentConfiguration = std::move(value);
}
std::shared_ptr<VTExchangeConfiguration> VTUserConfiguration::exchangeConfiguration() const
{
    return m_pImpl->m_pExchangeConfiguration;
}
void VTUserConfiguration::setExchangeConfiguration(std::shared_ptr<VTExchangeConfiguration> value)
{
    m_pImpl->m_pExchangeConfiguration = std::move(value);
}
// Returns a reference into this object, so it shows a later set call and becomes invalid with the
// object; copy it to keep the value. The optional keeps a path that was not set apart from an
// empty one.
const std::optional<std::string>& VTUserConfiguration::localCallLogFilePath() const
{
    return m_pImpl->m_sLocalCallLogFilePath;
}
void VTUserConfiguration::setLocalCallLogFilePath(std::optional<std::string> value)
{
    m_pImpl->m_sLocalCallLogFilePath = std::move(value);
}
// This flag is not part of either conversion: a round trip through the native record loses a value
// set here.
bool VTUserConfiguration::externalAppInterfaceEnabled() const { return m_pImpl->m_bExternalAppInterfaceEnabled; }
void VTUserConfiguration::setExternalAppInterfaceEnabled(bool value)
{
    m_pImpl->m_bExternalAppInterfaceEnabled = value;
}
// In contrast to the flag above, this one is read from the native record and written back to it,
// so it survives a round trip.
bool VTUserConfiguration::bandwidthRegulationEnabled() const { return m_pImpl->m_bBandwidthRegulationEnabled; }
void VTUserConfiguration::setBandwidthRegulationEnabled(bool value) { m_pImpl->m_bBandwidthRegulationEnabled = value; }
