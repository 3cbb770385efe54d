// The native record of one user's configuration, with the sub-configurations
// that the client, the factories, the user and its call service read. Copied by
// value: every holder keeps its own copy.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/ServiceConfigurations.h"
#include "provider/interface/common/ConnectionPolicy.h"

namespace vantorkit {

class ICredentialProvider;

enum etCryptoSuite : std::uint32_t {
    eCRYPTO_SUITE_NONE = 0,
    eAES_CM_128_HMAC_SHA1_80 = 1,
    eAES_CM_128_HMAC_SHA1_32 = 2,
    eAES_256_CM_HMAC_SHA1_80 = 3,
    eAES_256_CM_HMAC_SHA1_32 = 4,
};

using CryptoSuites = std::vector<std::uint32_t>;

class CSIPUserConfiguration {
public:
    bool m_bEnabled = false;
    // One server without a host name, signalling environment 0.
    CConnectionPolicy m_ConnectionPolicy{CSignalingServerGroup(CSignalingServer()), 0};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    CryptoSuites m_MediaCryptoSuites{eAES_CM_128_HMAC_SHA1_80, eAES_CM_128_HMAC_SHA1_32, eCRYPTO_SUITE_NONE};
    // The network mode the client gives the network connectivity provider: 1 and 2
    // watch the default interface, 3 the cellular one as well. It is also the
    // VoIP-calling preference of the calls of the default service: 0 never, 2 Wi-Fi only.
    std::int32_t m_nTransportPreference = 1;
    // The user's domain: a dialled address whose host is another is not a number.
    std::string m_sDomain;
    bool m_bExactDomainMatch = true;
    // As the configuration gives them; the call service keeps only their dial characters.
    std::set<std::string> m_EmergencyNumbers;
    std::list<std::string> m_EmergencyNumberList;
    // 0 asks the platform whether it is a mobile device, 2 says it is, any other that it is not.
    std::int32_t m_nDeviceType = 0;
};

class CDialingRulesConfiguration {
public:
    bool m_bEnabled = false;
    std::string m_sOutsidePrefix;
    std::string m_sCountryCode;
    std::string m_sAreaCode;
    bool m_bOmitOwnAreaCode = false;
    std::string m_sEnterprisePrefix;
    std::string m_sTrunkPrefix;
    std::string m_sInternationalPrefix;
    std::vector<std::uint64_t> m_ExtensionLengths;
    std::vector<std::uint64_t> m_NationalLengths;
    bool m_bOutsidePrefixForShortNumbers = true;
    bool m_bKeepPlusNumbers = true;
    bool m_bReservedFlagA = true;
    bool m_bReservedFlagB = false;
};

class CConferenceConfiguration {
public:
    std::string m_sTexts[7];
    bool m_bFlag1 = false;
    bool m_bFlag2 = false;
    bool m_bFlag3 = true;
    bool m_bFlag4 = false;
    std::uint16_t m_usSetting1 = 2;
    std::uint16_t m_usSetting2 = 1800;
};

class CZWBConfiguration {
public:
    bool m_bEnabled = false;
};

class CBFCPConfiguration {
public:
    bool m_bEnabled = false;
    std::int32_t m_nValue = 0;
    std::uint16_t m_usMinPort = 0;
    std::uint16_t m_usMaxPort = 0;
};

class CVideoUserConfiguration {
public:
    // The media transport preference of video: 0 no video, 2 Wi-Fi only, default 1.
    std::int32_t m_nValue = 1;
};

class CHTTPClientConfiguration {
public:
    std::uint32_t m_unLocalVideoResponseTimeout = 30;
    std::uint32_t m_unResponseTimeout = 33;
    std::uint32_t m_unFastResponseTimeout = 30;
    bool m_bSelectCodecBasedOnCallerPreferences = true;
};

class CHTTPUserConfiguration {
public:
    bool m_bEnabled = false;
    // etCryptoSuite codes.
    CryptoSuites m_MediaCryptoSuites{eAES_CM_128_HMAC_SHA1_80, eAES_CM_128_HMAC_SHA1_32, eCRYPTO_SUITE_NONE};
    bool m_bSRTCPEnabled = false;
    // The VoIP-calling preference of HTTP calls: 0 never, 2 Wi-Fi only, 1 and 3 no restriction.
    std::int32_t m_nTransportPreference = 1;
    CHTTPClientConfiguration m_HTTPClientConfiguration;
    bool m_bMediaTunnelingEnabled = false;
    bool m_bMediaTunnelingEnforced = false;
    std::string m_sHTTPUserId;
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    std::int32_t m_nMediaAddressMode = 0;
};

// One sub-configuration per service of the product family; the host API fills only
// the HTTP and video ones and the bandwidth regulation flag.
class CUserConfiguration {
public:
    std::string m_sUserId;
    CSIPUserConfiguration m_SIPUserConfiguration;
    CTZBConfiguration m_TZBConfiguration;
    CHBXConfiguration m_HBXConfiguration;
    CNorvaneMessagingConfiguration m_NorvaneMessagingConfiguration;
    CTRHConfiguration m_TRHConfiguration;
    CWDNConfiguration m_WDNConfiguration;
    CLDAPConfiguration m_LDAPConfiguration;
    CDialingRulesConfiguration m_DialingRulesConfiguration;
    CConferenceConfiguration m_ConferenceConfiguration;
    CQRDConfiguration m_QRDConfiguration;
    CPushNotificationConfiguration m_PushNotificationConfiguration;
    CSimRingCallbackConfiguration m_SimRingCallbackConfiguration;
    CKR240Configuration m_KR240Configuration;
    CZWBConfiguration m_ZWBConfiguration;
    CBFCPConfiguration m_BFCPConfiguration;
    CVideoUserConfiguration m_VideoUserConfiguration;
    CLocalContactConfiguration m_LocalContactConfiguration;
    CPresenceConfiguration m_PresenceConfiguration;
    CHTTPUserConfiguration m_HTTPUserConfiguration;
    CMessagingConfiguration m_MessagingConfiguration;
    CAgentConfiguration m_AgentConfiguration;
    CLocationConfiguration m_LocationConfiguration;
    CExchangeConfiguration m_ExchangeConfiguration;
    bool m_bReservedFlagA = true;
    bool m_bBandwidthRegulationEnabled = true;
    bool m_bReservedFlagB = false;
};

}  // namespace vantorkit
