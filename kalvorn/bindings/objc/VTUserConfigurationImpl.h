// What a VTUserConfiguration keeps, and its conversions from and to the native record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/UserConfiguration.h"
#include "bindings/objc/Hidden.h"
#include "kalvorn/VTUserConfiguration.h"

struct VT_HIDDEN VTUserConfiguration::Impl {
    // The record's HTTP and video configurations and bandwidth regulation flag; the
    // HTTP configuration is enabled whatever the record says.
    static std::shared_ptr<VTUserConfiguration> initWithNativeConfiguration(
        const vantorkit::CUserConfiguration* configuration);
    // A new native record with the defaults, and the three converted parts when set.
    static vantorkit::CUserConfiguration nativeConfiguration(const VTUserConfiguration& object);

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
