#include "base/security/SecurityStreamUtilsCoreFoundation.h"

#include <openssl/err.h>

#include <bitset>

#include "base/Assert.h"
#include "base/Log.h"

namespace vantorkit {

SSLProtocol SupportedTLSProtocolVersion(const std::shared_ptr<ISecurityPolicy>& pSecurityPolicy)
{
    VT_ASSERT_MSG(pSecurityPolicy.get() != nullptr, "Security policy cannot be null.");
    const ISecurityPolicy::BitSet versions = pSecurityPolicy->GetAllowedTLSVersions();
    constexpr char kHead[] = "SupportedTLSProtocolVersion: Setting minimum supported TLS version to ";
    if ((versions & eTLS_VERSION_1_0) != 0) {
        VT_LOG_DEBUG << kHead << "TLSv1.0";
        return kTLSProtocol1;
    }
    if ((versions & eTLS_VERSION_1_1) != 0) {
        VT_LOG_DEBUG << kHead << "TLSv1.1";
        return kTLSProtocol11;
    }
    if ((versions & eTLS_VERSION_1_2) != 0) {
        VT_LOG_DEBUG << kHead << "TLS 1.2";
        return kTLSProtocol12;
    }
    if ((versions & eTLS_VERSION_1_3) != 0) {
        VT_LOG_DEBUG << kHead << "TLS 1.3";
        return kTLSProtocol13;
    }
    VT_LOG_ERROR << "SupportedTLSProtocolVersion: Unsupported TLS protocol version "
                 << "TLSVersions"
                 << "[" << std::bitset<64>(versions) << "] "
                 << ", setting default minimum TLS version to TLS 1.0";
    return kTLSProtocol1;
}

std::uint16_t SSLProtocolToTLSVersion(SSLProtocol protocol)
{
    switch (protocol) {
    case kTLSProtocol11:
        return 0x0302;
    case kTLSProtocol12:
        return 0x0303;
    case kTLSProtocol13:
        return 0x0304;
    default:
        return 0x0301;
    }
}

platform::security::OSStatus SetSSLContextMinimumProtocolVersion(
    SSL_CTX* sslContext, const std::shared_ptr<ISecurityPolicy>& pSecurityPolicy)
{
    VT_ASSERT_MSG(sslContext != nullptr, "SSL context cannot be null.");
    const int version = SSLProtocolToTLSVersion(SupportedTLSProtocolVersion(pSecurityPolicy));
    if (SSL_CTX_set_min_proto_version(sslContext, version) != 1) {
        ERR_clear_error();
        return platform::security::errSecParam;
    }
    return platform::security::errSecSuccess;
}

void SetSSLContextEnabledCiphers(SSL_CTX* sslContext, const std::shared_ptr<ISecurityPolicy>& pSecurityPolicy)
{
    VT_ASSERT_MSG(pSecurityPolicy.get() != nullptr, "Security policy cannot be null.");
    VT_ASSERT_MSG(sslContext != nullptr, "SSL context cannot be null.");
    // OpenSSL names stand for the suite ids. An empty list still replaces the
    // context's suites (OpenSSL then reports that nothing matched), so a policy
    // that blocks every suite enables none.
    SSL_CTX_set_cipher_list(sslContext, pSecurityPolicy->GetCipherList());
    SSL_CTX_set_ciphersuites(sslContext, pSecurityPolicy->GetTLS13CipherList());
    ERR_clear_error();
}

}  // namespace vantorkit
