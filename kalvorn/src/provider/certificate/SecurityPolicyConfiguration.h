// The native record of the client's security policy configuration, from which
// the client makes its security policy and its certificate manager.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "base/security/SecurityPolicy.h"

namespace vantorkit {

class CSecurityPolicyConfiguration {
public:
    // The password of the private certificate store unless the host sets another.
    static constexpr char kDefaultCertificateStorePassword[] = "Qm7#Tz!k2Lp9@Wx4$Hr8";

    etSecurityPolicy m_eRevocationCheckPolicy = eSECURITY_BEST_EFFORT;
    // Off unless the host asks: a connection stops when the server's name does not match.
    bool m_bContinueOnTLSServerIdentityFailure = false;
    // 0 to 100.
    std::int32_t m_nCertificateRenewalValue = 90;
    std::string m_sCertificateStoreLocation;
    // Never logged.
    std::string m_sCertificateStorePassword = kDefaultCertificateStorePassword;
    bool m_bPrivateTrustStoreEnabled = false;
    bool m_bUsePrivateKeychainForIdentityCertificate = false;
    bool m_bFIPSModeEnabled = false;
    eTLSProtocolVersion m_eMinPermittedTLSProtocolVersion = eTLS_VERSION_1_0;
    eTrustStoreMode m_eTrustStoreMode = eMODE_PRIVATE_AND_SYSTEM;
    // IANA names of cipher suites never offered; never logged.
    std::set<std::string> m_BlacklistedCipherSuites;
    // -1: not configured.
    std::int32_t m_nMinimumRSAKeyLength = -1;
    bool m_bKeyUsageRequired = false;

    bool operator==(const CSecurityPolicyConfiguration& other) const = default;
};

}  // namespace vantorkit
