// The stream security policy of the Wavecrest session: the secure streams get
// the security policy's cipher suites and lowest TLS version and the
// certificate manager's client identity with its chain, the streams' own chain
// check is off, and the server's trust is judged by the certificate manager,
// waiting for its answer on the socket's network thread (never the core
// thread). Releasing the policy cancels a validation that still waits.
#pragma once

#include <memory>
#include <string>

#include "base/http/wavecrest/WCSecurityPolicy.h"

namespace vantorkit {

class CSynchronousCertificateValidator;
class ICoreFacilities;
class ISecurityPolicy;

class VTWebsocketSDKSecurityPolicy : public VTWCSecurityPolicy {
public:
    static std::shared_ptr<VTWebsocketSDKSecurityPolicy> initWithNativeSecurity(
        std::shared_ptr<ISecurityPolicy> securityPolicy, std::shared_ptr<ICoreFacilities> coreFacilities);
    VTWebsocketSDKSecurityPolicy(std::shared_ptr<ISecurityPolicy> securityPolicy,
                                 std::shared_ptr<ICoreFacilities> coreFacilities);
    ~VTWebsocketSDKSecurityPolicy() override;

    // The socket security level "kCFStreamSocketSecurityLevelTLSv1".
    void updateSecurityOptionsInInputStream(const std::shared_ptr<platform::streams::NSInputStream>& stream) override;
    // The security level, SSL settings without the stream's own chain check and with the
    // client identity (when the manager has one), then the policy's ciphers and minimum
    // version on the stream's SSL context.
    void updateSecurityOptionsInOutputStream(
        const std::shared_ptr<platform::streams::NSOutputStream>& stream) override;
    // Blocks until the certificate manager answers; a nil domain is "".
    bool evaluateServerTrust(const platform::security::TrustRef& trust, const std::string& domain) override;
    void cancelPendingCertificateValidation();

private:
    std::shared_ptr<ISecurityPolicy> m_pCppSecurityPolicy;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<CSynchronousCertificateValidator> m_pSynCertValidator;
};

}  // namespace vantorkit
