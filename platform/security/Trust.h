// Trust evaluation of a certificate chain, on OpenSSL's X509_verify_cert.
//
// A trust holds the chain to judge (leaf first), the policies to judge it by
// and the anchors. Without anchors of its own it trusts the system store
// (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR); with
// anchors it trusts only them, unless SetAnchorCertificatesOnly(false) adds the
// system store back. Anchors may be intermediates. An SSL policy asks for the
// server (or client) purpose and, when it names a host, for that host; a
// revocation policy checks every certificate against the CRLs of the system
// locations. The answers are the platform's trust result numbers.
//
// Safe to share between threads. EvaluateAsync runs the evaluation, and then
// its completion, on one process-wide evaluation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

enum TrustResultType : std::uint32_t {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultConfirm = 2,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7,
};

// Revocation policy flags.
constexpr std::uint32_t kSecRevocationCRLMethod = 2;
// A certificate whose revocation status cannot be found fails.
constexpr std::uint32_t kSecRevocationRequirePositiveResponse = 8;

class Policy {
public:
    enum class Kind { kBasicX509, kSSL, kRevocation };

    static Policy CreateBasicX509();
    // Server: the chain is a server's. A host, when given, must be named by the leaf.
    static Policy CreateSSL(bool server, const std::optional<std::string>& hostname);
    static Policy CreateRevocation(std::uint32_t flags);

    Kind GetKind() const { return m_eKind; }
    bool IsServer() const { return m_bServer; }
    const std::optional<std::string>& GetHostname() const { return m_Hostname; }
    std::uint32_t GetRevocationFlags() const { return m_unRevocationFlags; }

private:
    explicit Policy(Kind kind) : m_eKind(kind) {}

    Kind m_eKind;
    bool m_bServer = false;
    std::optional<std::string> m_Hostname;
    std::uint32_t m_unRevocationFlags = 0;
};

class Trust : public std::enable_shared_from_this<Trust> {
public:
    using EvaluationCompletion = std::function<void(const std::shared_ptr<Trust>& trust, TrustResultType result)>;

    // errSecParam without certificates.
    static OSStatus CreateWithCertificates(const std::vector<CertificateRef>& certificates,
                                           const std::vector<Policy>& policies, std::shared_ptr<Trust>* trust);

    OSStatus SetPolicies(const std::vector<Policy>& policies);
    // Replaces the anchors; from now on only they are trusted.
    OSStatus SetAnchorCertificates(const std::vector<CertificateRef>& anchors);
    // False: the system store is trusted besides the anchors.
    OSStatus SetAnchorCertificatesOnly(bool anchorsOnly);

    // Evaluates on the evaluation thread and calls the completion there.
    OSStatus EvaluateAsync(EvaluationCompletion completion);
    // Evaluates on the calling thread.
    TrustResultType Evaluate();

    // The certificates given at creation, leaf first.
    std::size_t GetCertificateCount() const;
    // Null past the end.
    CertificateRef GetCertificateAtIndex(std::size_t index) const;
    std::vector<CertificateRef> GetCertificates() const;

    // What the last evaluation found wrong; nothing before an evaluation or after a success.
    std::optional<std::string> CopyProperties() const;
    // OpenSSL's verification error of the last evaluation (X509_V_OK when none).
    int GetEvaluationError() const;

private:
    explicit Trust(std::vector<CertificateRef> certificates, std::vector<Policy> policies)
        : m_Certificates(std::move(certificates)), m_Policies(std::move(policies))
    {
    }

    const std::vector<CertificateRef> m_Certificates;
    mutable std::mutex m_Mutex;
    std::vector<Policy> m_Policies;
    std::vector<CertificateRef> m_Anchors;
    bool m_bAnchorsSet = false;
    bool m_bAnchorsOnly = true;
    int m_nEvaluationError = 0;
    int m_nEvaluationErrorDepth = -1;
    bool m_bEvaluated = false;
};

using TrustRef = std::shared_ptr<Trust>;

}  // namespace platform::security
