// TLS settings of secure connections from the security policy: the minimum
// protocol version (as the platform's protocol constant and as the wire
// version URL sessions and network connections take) and, on an OpenSSL SSL
// context, the minimum version and the enabled cipher suites.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>

#include "base/security/SecurityPolicy.h"
#include "platform/security/SecurityStatus.h"

namespace vantorkit {

// The platform's protocol constants.
enum SSLProtocol : std::int32_t {
    kSSLProtocolUnknown = 0,
    kTLSProtocol1 = 4,
    kTLSProtocol11 = 7,
    kTLSProtocol12 = 8,
    kDTLSProtocol1 = 9,
    kTLSProtocol13 = 10,
};

// The lowest version the policy allows; TLS 1.0 (with an error line) when it allows none.
SSLProtocol SupportedTLSProtocolVersion(const std::shared_ptr<ISecurityPolicy>& pSecurityPolicy);
// 0x0301 (TLS 1.0) to 0x0304 (TLS 1.3); 0x0301 for anything that is not TLS 1.1 to 1.3.
std::uint16_t SSLProtocolToTLSVersion(SSLProtocol protocol);
// errSecSuccess, or errSecParam when OpenSSL refuses the version.
platform::security::OSStatus SetSSLContextMinimumProtocolVersion(
    SSL_CTX* sslContext, const std::shared_ptr<ISecurityPolicy>& pSecurityPolicy);
// Exactly the policy's suites: those for TLS 1.2 and earlier, then the TLS 1.3 ones.
void SetSSLContextEnabledCiphers(SSL_CTX* sslContext, const std::shared_ptr<ISecurityPolicy>& pSecurityPolicy);

}  // namespace vantorkit
