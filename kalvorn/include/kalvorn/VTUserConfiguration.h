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
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTUserConfiguration() override;

    // From the native defaults: an HTTP user configuration that is enabled, a video
    // preference of 1 and bandwidth regulation on; everything else null or off.
    static std::shared_ptr<VTUserConfiguration> init();

    std::shared_ptr<VTSIPUserConfiguration> SIPUserConfiguration() const;
    void setSIPUserConfiguration(std::shared_ptr<VTSIPUserConfiguration> value);
    std::shared_ptr<VTHTTPUserConfiguration> HTTPUserConfiguration() const;
    void setHTTPUserConfiguration(std::shared_ptr<VTHTTPUserConfiguration> value);
    std::shared_ptr<VTTZBConfiguration> TZBConfiguration() const;
    void setTZBConfiguration(std::shared_ptr<VTTZBConfiguration> value);
    std::shared_ptr<VTHBXConfiguration> HBXConfiguration() const;
    void setHBXConfiguration(std::shared_ptr<VTHBXConfiguration> value);
    std::shared_ptr<VTNorvaneMessagingConfiguration> NorvaneMessagingConfiguration() const;
    void setNorvaneMessagingConfiguration(std::shared_ptr<VTNorvaneMessagingConfiguration> value);
    std::shared_ptr<VTWDNConfiguration> WDNConfiguration() const;
    void setWDNConfiguration(std::shared_ptr<VTWDNConfiguration> value);
    std::shared_ptr<VTLDAPConfiguration> LDAPConfiguration() const;
    void setLDAPConfiguration(std::shared_ptr<VTLDAPConfiguration> value);
    std::shared_ptr<VTDialingRulesConfiguration> dialingRulesConfiguration() const;
    void setDialingRulesConfiguration(std::shared_ptr<VTDialingRulesConfiguration> value);
    std::shared_ptr<VTConferenceConfiguration> conferenceConfiguration() const;
    void setConferenceConfiguration(std::shared_ptr<VTConferenceConfiguration> value);
    std::shared_ptr<VTQRDConfiguration> QRDConfiguration() const;
    void setQRDConfiguration(std::shared_ptr<VTQRDConfiguration> value);
    std::shared_ptr<VTPushNotificationConfiguration> pushNotificationConfiguration() const;
    void setPushNotificationConfiguration(std::shared_ptr<VTPushNotificationConfiguration> value);
    std::shared_ptr<VTSimRingCallbackConfiguration> simRingCallbackConfiguration() const;
    void setSimRingCallbackConfiguration(std::shared_ptr<VTSimRingCallbackConfiguration> value);
    std::shared_ptr<VTKR240Configuration> KR240Configuration() const;
    void setKR240Configuration(std::shared_ptr<VTKR240Configuration> value);
    std::shared_ptr<VTZWBConfiguration> ZWBConfiguration() const;
    void setZWBConfiguration(std::shared_ptr<VTZWBConfiguration> value);
    std::shared_ptr<VTBFCPConfiguration> BFCPConfiguration() const;
    void setBFCPConfiguration(std::shared_ptr<VTBFCPConfiguration> value);
    std::shared_ptr<VTLocalContactConfiguration> localContactConfiguration() const;
    void setLocalContactConfiguration(std::shared_ptr<VTLocalContactConfiguration> value);
    std::shared_ptr<VTPresenceConfiguration> presenceConfiguration() const;
    void setPresenceConfiguration(std::shared_ptr<VTPresenceConfiguration> value);
    std::shared_ptr<VTVideoUserConfiguration> videoUserConfiguration() const;
    void setVideoUserConfiguration(std::shared_ptr<VTVideoUserConfiguration> value);
    std::shared_ptr<VTPellamConfiguration> pellamConfiguration() const;
    void setPellamConfiguration(std::shared_ptr<VTPellamConfiguration> value);
    std::shared_ptr<VTTarnhallConfiguration> TarnhallConfiguration() const;
    void setTarnhallConfiguration(std::shared_ptr<VTTarnhallConfiguration> value);
    std::shared_ptr<VTMessagingConfiguration> messagingConfiguration() const;
    void setMessagingConfiguration(std::shared_ptr<VTMessagingConfiguration> value);
    std::shared_ptr<VTAgentConfiguration> agentConfiguration() const;
    void setAgentConfiguration(std::shared_ptr<VTAgentConfiguration> value);
    std::shared_ptr<VTExchangeConfiguration> exchangeConfiguration() const;
    void setExchangeConfiguration(std::shared_ptr<VTExchangeConfiguration> value);
    // The file URL's text, or nothing.
    const std::optional<std::string>& localCallLogFilePath() const;
    void setLocalCallLogFilePath(std::optional<std::string> value);
    bool externalAppInterfaceEnabled() const;
    void setExternalAppInterfaceEnabled(bool value);
    bool bandwidthRegulationEnabled() const;
    void setBandwidthRegulationEnabled(bool value);

private:
    VTUserConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
