// The TLS settings of the WebSocket package's streams and its decision about a
// server's trust. This base asks the streams for TLS 1.2 or later and, with
// chain validation on, for their own check of the chain and the name; it
// trusts no server itself: the decision belongs to a subclass (the stream
// security policy), so a connection without one fails. Pinned certificates are
// refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "platform/streams/Stream.h"

namespace vantorkit {

inline constexpr char kVTWCPinningRefusal[] =
    "Using pinned certificates is neither secure nor supported in Wavecrest, and leads to security issues. Please "
    "use a proper, trust chain validated certificate.";

class VTWCSecurityPolicy {
public:
    // Chain validation on.
    static std::shared_ptr<VTWCSecurityPolicy> defaultPolicy();
    // Always throws std::invalid_argument with kVTWCPinningRefusal.
    [[noreturn]] static std::shared_ptr<VTWCSecurityPolicy> pinnningPolicyWithCertificates(
        const std::vector<platform::security::CertificateRef>& certificates);

    explicit VTWCSecurityPolicy(bool certificateChainValidationEnabled = true);
    virtual ~VTWCSecurityPolicy() = default;

    bool certificateChainValidationEnabled() const { return m_bCertificateChainValidationEnabled; }

    // The socket security level "kCFStreamSocketSecurityLevelTLSv1_2" and SSL settings
    // whose chain validation is certificateChainValidationEnabled.
    virtual void updateSecurityOptionsInStream(const std::shared_ptr<platform::streams::NSStream>& stream);
    virtual void updateSecurityOptionsInInputStream(const std::shared_ptr<platform::streams::NSInputStream>& stream);
    virtual void updateSecurityOptionsInOutputStream(const std::shared_ptr<platform::streams::NSOutputStream>& stream);

    // False: a subclass decides.
    virtual bool evaluateServerTrust(const platform::security::TrustRef& trust, const std::string& domain);

private:
    const bool m_bCertificateChainValidationEnabled;
};

}  // namespace vantorkit
