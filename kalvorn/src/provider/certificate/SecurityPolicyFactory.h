// Makes the client's security policy from its configuration (the FIPS policy
// when the configuration asks for FIPS mode) and writes the configuration.
#pragma once

#include <memory>
#include <ostream>

namespace vantorkit {

class CSecurityPolicyConfiguration;
class ISecurityPolicy;

class SecurityPolicyFactory {
public:
    // A minimum TLS version other than 1.0, 1.1, 1.2 or 1.3 is fatal.
    static std::shared_ptr<ISecurityPolicy> CreateSecurityPolicy(const CSecurityPolicyConfiguration& configuration);
    // "CSecurityPolicyConfiguration {" and one line per field; never the password
    // or the blocked suites.
    static std::ostream& PrintConfiguration(std::ostream& stream, const CSecurityPolicyConfiguration& configuration);
};

}  // namespace vantorkit
