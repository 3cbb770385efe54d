// How the host describes a user that VTClient creates. Only the HTTP user
// configuration, the video user configuration and the bandwidth regulation switch
// reach the native record; the other sub-configurations are services this edition
// does not run (their classes are not provided, so those properties stay null) and,
// like the call log path and the external application switch, are not read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VTHTTPUserConfiguration.h"
#include "VTVideoUserConfiguration.h"
#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CUserConfiguration;
}

class VTAgentConfiguration;
class VTBFCPConfiguration;
class VTConferenceConfiguration;
class VTDialingRulesConfiguration;
class VTExchangeConfiguration;
class VTHBXConfiguration;
class VTKR240Configuration;
class VTLDAPConfiguration;
class VTLocalContactConfiguration;
class VTMessagingConfiguration;
class VTNorvaneMessagingConfiguration;
class VTPellamConfiguration;
class VTPresenceConfiguration;
class VTPushNotificationConfiguration;
class VTQRDConfiguration;
class VTSIPUserConfiguration;
class VTSimRingCallbackConfiguration;
class VTTZBConfiguration;
class VTTarnhallConfiguration;
class VTWDNConfiguration;
class VTZWBConfiguration;

class VTUserConfiguration : public platform::foundation::NSObject {
public:
    // From the native defaults: an HTTP user configuration that is enabled, a video
    // preference of 1 and bandwidth regulation on; everything else null or off.
    static std::shared_ptr<VTUserConfiguration> init();
    // The record's HTTP and video configurations and bandwidth regulation flag; the
    // HTTP configuration is enabled whatever the record says.
    static std::shared_ptr<VTUserConfiguration> initWithNativeConfiguration(
        const vantorkit::CUserConfiguration* configuration);

    // A new native record with the defaults, and the three converted parts when set.
    vantorkit::CUserConfiguration nativeConfiguration() const;

    std::shared_ptr<VTSIPUserConfiguration> SIPUserConfiguration() const { return m_pSIPUserConfiguration; }
    void setSIPUserConfiguration(std::shared_ptr<VTSIPUserConfiguration> value)
    {
        m_pSIPUserConfiguration = std::move(value);
    }
    std::shared_ptr<VTHTTPUserConfiguration> HTTPUserConfiguration() const { return m_pHTTPUserConfiguration; }
    void setHTTPUserConfiguration(std::shared_ptr<VTHTTPUserConfiguration> value)
    {
        m_pHTTPUserConfiguration = std::move(value);
    }
    std::shared_ptr<VTTZBConfiguration> TZBConfiguration() const { return m_pTZBConfiguration; }
    void setTZBConfiguration(std::shared_ptr<VTTZBConfiguration> value) { m_pTZBConfiguration = std::move(value); }
    std::shared_ptr<VTHBXConfiguration> HBXConfiguration() const { return m_pHBXConfiguration; }
    void setHBXConfiguration(std::shared_ptr<VTHBXConfiguration> value) { m_pHBXConfiguration = std::move(value); }
    std::shared_ptr<VTNorvaneMessagingConfiguration> NorvaneMessagingConfiguration() const
    {
        return m_pNorvaneMessagingConfiguration;
    }
    void setNorvaneMessagingConfiguration(std::shared_ptr<VTNorvaneMessagingConfiguration> value)
    {
        m_pNorvaneMessagingConfiguration = std::move(value);
    }
    std::shared_ptr<VTWDNConfiguration> WDNConfiguration() const { return m_pWDNConfiguration; }
    void setWDNConfiguration(std::shared_ptr<VTWDNConfiguration> value) { m_pWDNConfiguration = std::move(value); }
    std::shared_ptr<VTLDAPConfiguration> LDAPConfiguration() const { return m_pLDAPConfiguration; }
    void setLDAPConfiguration(std::shared_ptr<VTLDAPConfiguration> value) { m_pLDAPConfiguration = std::move(value); }
    std::shared_ptr<VTDialingRulesConfiguration> dialingRulesConfiguration() const
    {
        return m_pDialingRulesConfiguration;
    }
    void setDialingRulesConfiguration(std::shared_ptr<VTDialingRulesConfiguration> value)
    {
        m_pDialingRulesConfiguration = std::move(value);
    }
    std::shared_ptr<VTConferenceConfiguration> conferenceConfiguration() const { return m_pConferenceConfiguration; }
    void setConferenceConfiguration(std::shared_ptr<VTConferenceConfiguration> value)
    {
        m_pConferenceConfiguration = std::move(value);
    }
    std::shared_ptr<VTQRDConfiguration> QRDConfiguration() const { return m_pQRDConfiguration; }
    void setQRDConfiguration(std::shared_ptr<VTQRDConfiguration> value) { m_pQRDConfiguration = std::move(value); }
    std::shared_ptr<VTPushNotificationConfiguration> pushNotificationConfiguration() const
    {
        return m_pPushNotificationConfiguration;
    }
    void setPushNotificationConfiguration(std::shared_ptr<VTPushNotificationConfiguration> value)
    {
        m_pPushNotificationConfiguration = std::move(value);
    }
    std::shared_ptr<VTSimRingCallbackConfiguration> simRingCallbackConfiguration() const
    {
        return m_pSimRingCallbackConfiguration;
    }
    void setSimRingCallbackConfiguration(std::shared_ptr<VTSimRingCallbackConfiguration> value)
    {
        m_pSimRingCallbackConfiguration = std::move(value);
    }
    std::shared_ptr<VTKR240Configuration> KR240Configuration() const { return m_pKR240Configuration; }
    void setKR240Configuration(std::shared_ptr<VTKR240Configuration> value)
    {
        m_pKR240Configuration = std::move(value);
    }
    std::shared_ptr<VTZWBConfiguration> ZWBConfiguration() const { return m_pZWBConfiguration; }
    void setZWBConfiguration(std::shared_ptr<VTZWBConfiguration> value) { m_pZWBConfiguration = std::move(value); }
    std::shared_ptr<VTBFCPConfiguration> BFCPConfiguration() const { return m_pBFCPConfiguration; }
    void setBFCPConfiguration(std::shared_ptr<VTBFCPConfiguration> value) { m_pBFCPConfiguration = std::move(value); }
    std::shared_ptr<VTLocalContactConfiguration> localContactConfiguration() const
    {
        return m_pLocalContactConfiguration;
    }
    void setLocalContactConfiguration(std::shared_ptr<VTLocalContactConfiguration> value)
    {
        m_pLocalContactConfiguration = std::move(value);
    }
    std::shared_ptr<VTPresenceConfiguration> presenceConfiguration() const { return m_pPresenceConfiguration; }
    void setPresenceConfiguration(std::shared_ptr<VTPresenceConfiguration> value)
    {
        m_pPresenceConfiguration = std::move(value);
    }
    std::shared_ptr<VTVideoUserConfiguration> videoUserConfiguration() const { return m_pVideoUserConfiguration; }
    void setVideoUserConfiguration(std::shared_ptr<VTVideoUserConfiguration> value)
    {
        m_pVideoUserConfiguration = std::move(value);
    }
    std::shared_ptr<VTPellamConfiguration> pellamConfiguration() const { return m_pPellamConfiguration; }
    void setPellamConfiguration(std::shared_ptr<VTPellamConfiguration> value)
    {
        m_pPellamConfiguration = std::move(value);
    }
    std::shared_ptr<VTTarnhallConfiguration> TarnhallConfiguration() const { return m_pTarnhallConfiguration; }
    void setTarnhallConfiguration(std::shared_ptr<VTTarnhallConfiguration> value)
    {
        m_pTarnhallConfiguration = std::move(value);
    }
    std::shared_ptr<VTMessagingConfiguration> messagingConfiguration() const { return m_pMessagingConfiguration; }
    void setMessagingConfiguration(std::shared_ptr<VTMessagingConfiguration> value)
    {
        m_pMessagingConfiguration = std::move(value);
    }
    std::shared_ptr<VTAgentConfiguration> agentConfiguration() const { return m_pAgentConfiguration; }
    void setAgentConfiguration(std::shared_ptr<VTAgentConfiguration> value)
    {
        m_pAgentConfiguration = std::move(value);
    }
    std::shared_ptr<VTExchangeConfiguration> exchangeConfiguration() const { return m_pExchangeConfiguration; }
    void setExchangeConfiguration(std::shared_ptr<VTExchangeConfiguration> value)
    {
        m_pExchangeConfiguration = std::move(value);
    }
    // The file URL's text, or nothing.
    const std::optional<std::string>& localCallLogFilePath() const { return m_sLocalCallLogFilePath; }
    void setLocalCallLogFilePath(std::optional<std::string> value) { m_sLocalCallLogFilePath = std::move(value); }
    bool externalAppInterfaceEnabled() const { return m_bExternalAppInterfaceEnabled; }
    void setExternalAppInterfaceEnabled(bool value) { m_bExternalAppInterfaceEnabled = value; }
    bool bandwidthRegulationEnabled() const { return m_bBandwidthRegulationEnabled; }
    void setBandwidthRegulationEnabled(bool value) { m_bBandwidthRegulationEnabled = value; }

private:
    VTUserConfiguration() = default;

    std::shared_ptr<VTSIPUserConfiguration> m_pSIPUserConfiguration;
    std::shared_ptr<VTHTTPUserConfiguration> m_pHTTPUserConfiguration;
    std::shared_ptr<VTTZBConfiguration> m_pTZBConfiguration;
    std::shared_ptr<VTHBXConfiguration> m_pHBXConfiguration;
    std::shared_ptr<VTNorvaneMessagingConfiguration> m_pNorvaneMessagingConfiguration;
    std::shared_ptr<VTWDNConfiguration> m_pWDNConfiguration;
    std::shared_ptr<VTLDAPConfiguration> m_pLDAPConfiguration;
    std::shared_ptr<VTDialingRulesConfiguration> m_pDialingRulesConfiguration;
    std::shared_ptr<VTConferenceConfiguration> m_pConferenceConfiguration;
    std::shared_ptr<VTQRDConfiguration> m_pQRDConfiguration;
    std::shared_ptr<VTPushNotificationConfiguration> m_pPushNotificationConfiguration;
    std::shared_ptr<VTSimRingCallbackConfiguration> m_pSimRingCallbackConfiguration;
    std::shared_ptr<VTKR240Configuration> m_pKR240Configuration;
    std::shared_ptr<VTZWBConfiguration> m_pZWBConfiguration;
    std::shared_ptr<VTBFCPConfiguration> m_pBFCPConfiguration;
    std::shared_ptr<VTLocalContactConfiguration> m_pLocalContactConfiguration;
    std::shared_ptr<VTPresenceConfiguration> m_pPresenceConfiguration;
    std::shared_ptr<VTVideoUserConfiguration> m_pVideoUserConfiguration;
    std::shared_ptr<VTPellamConfiguration> m_pPellamConfiguration;
    std::shared_ptr<VTTarnhallConfiguration> m_pTarnhallConfiguration;
    std::shared_ptr<VTMessagingConfiguration> m_pMessagingConfiguration;
    std::shared_ptr<VTAgentConfiguration> m_pAgentConfiguration;
    std::shared_ptr<VTExchangeConfiguration> m_pExchangeConfiguration;
    std::optional<std::string> m_sLocalCallLogFilePath;
    bool m_bExternalAppInterfaceEnabled = false;
    bool m_bBandwidthRegulationEnabled = false;
};
