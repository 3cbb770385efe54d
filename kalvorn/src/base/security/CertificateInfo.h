// The details of one certificate as the certificate utilities read them, and
// its basic-constraints extension.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/DateTime.h"

namespace vantorkit {

struct CCertificateBasicConstraints {
    bool m_bIsCA = false;
    // 0 when the extension carries none.
    std::int64_t m_nPathLength = 0;
};

class CCertificateInfo {
public:
    CCertificateInfo() = default;
    virtual ~CCertificateInfo() = default;
    CCertificateInfo(const CCertificateInfo&) = default;
    CCertificateInfo& operator=(const CCertificateInfo&) = default;

    // Upper-case hexadecimal.
    std::string m_sSerialNumber;
    // OpenSSL's one-line form: "/C=US/O=.../CN=...".
    std::string m_sSubjectName;
    std::string m_sIssuerName;
    // The time 0 when unreadable.
    CDateTime m_notBefore;
    CDateTime m_notAfter;
    // "AB:CD:..." over the DER encoding.
    std::string m_sThumbprintSHA1;
    std::string m_sThumbprintSHA256;
    // "dnsName=...", "ipAddress=..." and so on; empty for an authority.
    std::vector<std::string> m_vAlternativeNames;
    std::string m_sKeyUsage;
    // Each usage preceded by "/".
    std::string m_sExtendedKeyUsage;
    bool m_bIsCA = false;
    // Null without the extension.
    std::shared_ptr<CCertificateBasicConstraints> m_pBasicConstraints;
};

// "CertificateInfo {\n    SubjectName: ..." with the subject, issuer, alternative
// names, end of validity (local time) and serial number.
std::ostream& operator<<(std::ostream& os, const CCertificateInfo& info);

}  // namespace vantorkit
