/*
 * Turns a configuration into the policy object that fits it, and prints a configuration for the
 * log. The minimum TLS version becomes a bit mask first, and that mask goes to whichever policy
 * class is made.
 */
#include "provider/certificate/SecurityPolicyFactory.h"

#include "base/Assert.h"
#include "base/security/CommonSecurityPolicy.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

namespace vantorkit {

namespace {

// TLS 1.3 is always allowed; the minimum adds the versions from it up.
std::uint64_t AllowedTLSVersions(eTLSProtocolVersion minimum)
{
    // Each version has one bit: 1 for TLS 1.0, 2 for 1.1, 4 for 1.2 and 8 for 1.3. A minimum of
    // 1.2 therefore gives 4 + 8 = 12, and each step up drops the lowest bit left.
    switch (minimum) {
    case eTLS_VERSION_1_0:
        return 15;
    case eTLS_VERSION_1_1:
        return 14;
    case eTLS_VERSION_1_2:
        return 12;
    case eTLS_VERSION_1_3:
        return 8;
    default:
        VT_FATAL("Unsupported TLS protocol version.");
    }
}

}  // namespace

std::shared_ptr<ISecurityPolicy> SecurityPolicyFactory::CreateSecurityPolicy(
    const CSecurityPolicyConfiguration& configuration)
{
    const std::uint64_t allowed = AllowedTLSVersions(configuration.m_eMinPermittedTLSProtocolVersion);
    // Both policies get the same three arguments, so FIPS mode changes only the class. A key
    // length of -1, meaning not configured, is passed on as it is for the policy to interpret.
    if (configuration.m_bFIPSModeEnabled) {
        return std::make_shared<CFIPSSecurityPolicy>(allowed, configuration.m_BlacklistedCipherSuites,
                                                     configuration.m_nMinimumRSAKeyLength);
    }
    return std::make_shared<CNorvaneSecurityPolicy>(allowed, configuration.m_BlacklistedCipherSuites,
                                                    configuration.m_nMinimumRSAKeyLength);
}

std::ostream& SecurityPolicyFactory::PrintConfiguration(std::ostream& stream,
                                                        const CSecurityPolicyConfiguration& configuration)
{
    // boolalpha would otherwise stay set on the caller's stream and change how its later booleans
    // print, so the flags are saved here and put back at the end.
    const std::ios_base::fmtflags flags = stream.flags();
    // The fields are listed by hand, so a new configuration field stays out of the log until it is
    // added here; one that holds a secret must be left out.
    stream << std::boolalpha << "CSecurityPolicyConfiguration {\n"
           << "    RevocationCheckPolicy: " << configuration.m_eRevocationCheckPolicy << ",\n"
           << "    ContinueOnTLSServerIdentityFailure: " << configuration.m_bContinueOnTLSServerIdentityFailure
           << ",\n"
           << "    CertificateRenewalValue: " << configuration.m_nCertificateRenewalValue << ",\n"
           << "    CertificateStoreLocation: "
           << (configuration.m_sCertificateStoreLocation.empty() ? "N/A" : configuration.m_sCertificateStoreLocation)
           << ",\n"
           << "    PrivateTrustStoreEnabled: " << configuration.m_bPrivateTrustStoreEnabled << ",\n"
           << "    UsePrivateKeychainForIdentityCertificate: "
           << configuration.m_bUsePrivateKeychainForIdentityCertificate << ",\n"
           << "    FIPSModeEnabled: " << configuration.m_bFIPSModeEnabled << ",\n"
           << "    MinPermittedTLSProtocolVersion: " << configuration.m_eMinPermittedTLSProtocolVersion << "\n"
           << "    TrustStoreMode: " << configuration.m_eTrustStoreMode << "\n"
           << "    MinimumRSAKeyLength: " << configuration.m_nMinimumRSAKeyLength << "\n"
           << "    KeyUsageRequired: " << configuration.m_bKeyUsageRequired << "\n"
           << "}";
    stream.flags(flags);
    return stream;
}

}  // namespace vantorkit
