// Log items for certificates: the details of one certificate, the leaf of a
// chain with the chain's length, and the verdict of a validation. Built on the
// stack, written into one log statement.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/security/CertificateInfo.h"
#include "base/security/CertificateValidationRequest.h"
#include "base/security/ClientIdentity.h"
#include "platform/security/Trust.h"

namespace vantorkit {

class CCertificateInformationLogger {
public:
    // A PEM certificate; the request's first PEM text; an OpenSSL certificate.
    explicit CCertificateInformationLogger(const std::string& pem);
    explicit CCertificateInformationLogger(const CCertificateValidationRequest& request);
    explicit CCertificateInformationLogger(X509* certificate);

    const CCertificateInfo* GetInfo() const { return m_pCertificateInfo.get(); }

private:
    void FindCertificateInfo(const std::string& pem);

    std::unique_ptr<CCertificateInfo> m_pCertificateInfo;
};

// Nothing without information, else "\n" and the information.
std::ostream& operator<<(std::ostream& os, const CCertificateInformationLogger& item);

class CertificateChainLogItem {
public:
    explicit CertificateChainLogItem(const std::optional<CertificateArray>& certificates);
    explicit CertificateChainLogItem(const platform::security::TrustRef& trust);

    const CCertificateInfo* GetInfo() const { return m_pCertificateInfo.get(); }
    std::uint64_t GetChainLength() const { return m_unChainLen; }

private:
    void ReadLeaf(const platform::security::CertificateRef& leaf);

    std::unique_ptr<CCertificateInfo> m_pCertificateInfo;
    std::uint64_t m_unChainLen = 0;
};

// " No Certificate data!" without information, else the information and "m_unChainLen[n] ".
std::ostream& operator<<(std::ostream& os, const CertificateChainLogItem& item);

class CCertificateManagerSecurityLogger {
public:
    // One security line for a success, one or two warning lines for a failure.
    static void LogCertificateValidationResult(const CCertificateValidationRequest& request,
                                               const CCertificateValidationResult& result);
};

}  // namespace vantorkit
