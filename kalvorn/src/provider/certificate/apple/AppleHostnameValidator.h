// Whether a server certificate that the trust evaluation accepted names the
// server the client meant to reach: a host name (DNS name or IP address), a SIP
// service domain ("sip:example.com[:port]"), or both. Stateless.
#pragma once

#include <cstdint>
#include <string>

#include "base/security/CertificateValidationResult.h"
#include "platform/security/Certificate.h"

namespace vantorkit {

class IHostnameValidator {
public:
    virtual ~IHostnameValidator() = default;
    // The name is taken as the service domain when it is one, else as the host name.
    virtual etCertificateValidationResult ValidateHostname(const std::string& certificate, const std::string& name,
                                                           std::int32_t unused) = 0;
    // 1 trusted, 9 service-domain mismatch, 10 server-identity mismatch.
    virtual etCertificateValidationResult ValidateHostname(const platform::security::CertificateRef& certificate,
                                                           const std::string& hostName,
                                                           const std::string& serviceDomain,
                                                           std::int32_t unused) = 0;
};

class CAppleHostnameValidator : public IHostnameValidator {
public:
    etCertificateValidationResult ValidateHostname(const std::string& certificate, const std::string& name,
                                                   std::int32_t unused) override;
    etCertificateValidationResult ValidateHostname(const platform::security::CertificateRef& certificate,
                                                   const std::string& hostName, const std::string& serviceDomain,
                                                   std::int32_t unused) override;
};

}  // namespace vantorkit
