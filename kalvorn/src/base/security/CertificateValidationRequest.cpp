/*
 * Builds validation requests with process-wide ids and formats their target for logs.
 */
#include "base/security/CertificateValidationRequest.h"

#include <atomic>

namespace vantorkit {

namespace {

std::uint32_t NextRequestId()
{
    // fetch_add returns the old value, so the first caller gets 1 and concurrent callers get
    // different ids. Relaxed order is enough because the counter publishes no other data. After
    // 4294967295 the count wraps to 0.
    static std::atomic<std::uint32_t> nextId{1};
    return nextId.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Delegates with an override of 0, so the id is drawn once, in the other constructor.
CCertificateValidationRequest::CCertificateValidationRequest(const platform::security::TrustRef& serverTrust,
                                                             const std::string& serviceName,
                                                             const std::string& hostName, std::int32_t port,
                                                             ICertificateRequester* requester)
    : CCertificateValidationRequest(serverTrust, serviceName, hostName, port, 0, requester)
{
}

// m_vCertificates starts empty; a caller with PEM texts fills it after construction.
CCertificateValidationRequest::CCertificateValidationRequest(const platform::security::TrustRef& serverTrust,
                                                             const std::string& serviceName,
                                                             const std::string& hostName, std::int32_t port,
                                                             std::int32_t overridePrivateTrustStore,
                                                             ICertificateRequester* requester)
    : m_unRequestId(NextRequestId()),
      m_pRequester(requester),
      m_pServerTrust(serverTrust),
      m_sServiceName(serviceName),
      m_sHostName(hostName),
      m_nPort(port),
      m_bOverridePrivateTrustStore(overridePrivateTrustStore)
{
}

std::ostream& operator<<(std::ostream& os, const CCertificateValidationRequest& request)
{
    // std::dec keeps the port readable on a stream left in hex, where 443 would print as 1bb;
    // restoring the flags gives the caller its format back.
    const std::ios_base::fmtflags flags = os.flags();
    os << "[" << request.m_sHostName << ":" << std::dec << request.m_nPort << "]";
    os.flags(flags);
    return os;
}

}  // namespace vantorkit
