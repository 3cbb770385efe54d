// A request to validate a server's certificate chain, and the requester that
// hears the result. Requests are values: copies keep the request id and share
// the server trust.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/security/CertificateValidationResult.h"
#include "platform/security/Trust.h"

namespace vantorkit {

class CCertificateValidationRequest;

class ICertificateRequester {
public:
    virtual ~ICertificateRequester() = default;
    virtual void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                               const CCertificateValidationResult& result) = 0;
};

class CCertificateValidationRequest {
public:
    // Each takes a new process-wide id: 1 for the first request, then one more per request.
    CCertificateValidationRequest(const platform::security::TrustRef& serverTrust, const std::string& serviceName,
                                  const std::string& hostName, std::int32_t port, ICertificateRequester* requester);
    CCertificateValidationRequest(const platform::security::TrustRef& serverTrust, const std::string& serviceName,
                                  const std::string& hostName, std::int32_t port,
                                  std::int32_t overridePrivateTrustStore, ICertificateRequester* requester);
    CCertificateValidationRequest(const CCertificateValidationRequest&) = default;
    CCertificateValidationRequest& operator=(const CCertificateValidationRequest&) = default;
    ~CCertificateValidationRequest() = default;

    std::uint32_t m_unRequestId;
    // Not owned.
    ICertificateRequester* m_pRequester;
    // May be null; then the chain is built from m_vCertificates.
    platform::security::TrustRef m_pServerTrust;
    // PEM texts, leaf first.
    std::vector<std::string> m_vCertificates;
    std::string m_sServiceName;
    std::string m_sHostName;
    std::int32_t m_nPort;
    // Set: evaluate against the system trust store, not the private one.
    std::int32_t m_bOverridePrivateTrustStore;
};

// "[host:port]".
std::ostream& operator<<(std::ostream& os, const CCertificateValidationRequest& request);

}  // namespace vantorkit
