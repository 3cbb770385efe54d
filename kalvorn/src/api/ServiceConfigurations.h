// The sub-configurations of a user's configuration for services that this
// edition does not run: each keeps its constructor's defaults, which bind the
// record. Plain values; the field names are ours, the order, types and defaults
// are the record's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantorkit {

class ICredentialProvider;

enum etAuthenticationMethod : std::int32_t {
    eAUTHENTICATION_METHOD_DEFAULT = 0,
};

using AuthenticationMethods = std::vector<etAuthenticationMethod>;

// The process-wide list each sub-configuration with authentication methods starts
// from: one method, the value 0.
const AuthenticationMethods& DefaultAuthenticationMethods();

class CServerInfo {
public:
    CServerInfo() = default;
    CServerInfo(std::uint16_t port, bool secure) : m_usPort(port), m_bSecure(secure) {}

    std::string m_sHostName;
    std::uint16_t m_usPort = 0;
    bool m_bSecure = false;
};

class CTZBConfiguration {
public:
    bool m_bEnabled = false;
    CServerInfo m_Server{8443, true};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    std::uint16_t m_usValue = 5;
    AuthenticationMethods m_AuthenticationMethods = DefaultAuthenticationMethods();
    bool m_bFlag = false;
    std::string m_sTexts[2];
    bool m_bFlags[2] = {false, false};
};

class CHBXConfiguration {
public:
    bool m_bEnabled = false;
    std::string m_sText;
    CServerInfo m_Server{0, true};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    AuthenticationMethods m_AuthenticationMethods = DefaultAuthenticationMethods();
    std::uint16_t m_usValues[2] = {2, 1800};
};

class CNorvaneMessagingConfiguration {
public:
    bool m_bEnabled = false;
    CServerInfo m_Server{443, true};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
};

class CTRHConfiguration {
public:
    bool m_bFlags[6] = {false, false, false, false, false, true};
    CServerInfo m_Server{443, true};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    AuthenticationMethods m_AuthenticationMethods = DefaultAuthenticationMethods();
    std::int32_t m_nValue = 0;
    std::string m_sTexts[2];
    std::shared_ptr<ICredentialProvider> m_pSecondCredentialProvider;
    std::uint16_t m_usValues[2] = {2, 1800};
    bool m_bFlag = false;
    std::string m_sMoreTexts[2];
    bool m_bMoreFlags[5] = {false, false, false, false, false};
};

class CWDNConfiguration {
public:
    bool m_bEnabled = false;
    CServerInfo m_Server{7777, true};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    std::string m_sText;
};

class CLDAPConfiguration {
public:
    bool m_bEnabled = false;
    CServerInfo m_Server{389, true};
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    std::string m_sText1;
    bool m_bFlag1 = false;
    std::string m_sText2;
    bool m_bFlag2 = false;
    std::int32_t m_nValues[2] = {0, 2};
    std::uint32_t m_unValues[2] = {100, 50};
    bool m_bFlag3 = true;
};

class CQRDConfiguration {
public:
    bool m_bFlags[3] = {false, true, false};
    CServerInfo m_Server{0, true};
    std::int32_t m_nValue = 0;
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    bool m_bFlag = false;
    std::uint16_t m_usValue = 10000;
    std::uint32_t m_unValue = 0;
};

class CPushNotificationConfiguration {
public:
    std::int32_t m_nValue = 0;
    std::string m_sTexts[4];
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    bool m_bFlags[2] = {true, false};
};

class CSimRingCallbackConfiguration {
public:
    bool m_bEnabled = false;
};

class CKR240Configuration {
public:
    bool m_bEnabled = false;
    std::string m_sTexts[9];
    std::uint64_t m_ullValue = 3;
    bool m_bFlag = false;
};

class CLocalContactConfiguration {
public:
    bool m_bEnabled = false;
    std::uint16_t m_usValue = 10;
    bool m_bFlag = true;
};

class CPresenceConfiguration {
public:
    bool m_bEnabled = false;
    std::string m_sText;
    bool m_bFlags[2] = {false, true};
    std::uint32_t m_unValue = 600000;
    bool m_bFlag = false;
};

class CMessagingConfiguration {
public:
    std::uint16_t m_usValues[2] = {2, 1800};
    bool m_bFlags[2] = {false, true};
};

class CAgentConfiguration {
public:
    bool m_bFlags[2] = {false, true};
    std::int32_t m_nValue = 0;
};

class CLocationConfiguration {
public:
    std::string m_sText;
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    std::uint16_t m_usValues[2] = {60, 60};
    std::int32_t m_nValue = 0;
};

class CExchangeConfiguration {
public:
    bool m_bEnabled = false;
    std::string m_sTexts[2];
    std::uint32_t m_unValue = 15;
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    AuthenticationMethods m_AuthenticationMethods = DefaultAuthenticationMethods();
};

}  // namespace vantorkit
