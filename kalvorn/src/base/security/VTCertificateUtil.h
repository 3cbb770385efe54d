// Conversions between PEM texts, DER bytes, platform certificates and OpenSSL
// certificates.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"

namespace vantorkit {

class VTCertificateUtil {
public:
    // The Base64 between the BEGIN and END lines, decoded; characters outside the
    // alphabet are skipped. Nothing when it does not decode.
    static std::optional<std::vector<std::uint8_t>> DERFormatFromPEMFormat(const std::string& pem);
    // "-----BEGIN CERTIFICATE-----\n", Base64 in lines of 64, "\n-----END CERTIFICATE-----\n".
    static std::string PEMFormatFromDERFormat(const std::vector<std::uint8_t>& der);
    // Not blank and holding "-----BEGIN".
    static bool isCertificateFileValid(const std::string& text);
    // A new X509 the caller frees, or null.
    static X509* convertSecCertificateRefToX509(const platform::security::CertificateRef& certificate);
    // Null for no text, a text without DER or DER that is no certificate.
    static platform::security::CertificateRef createSecCertificateRefFromPEMString(
        const std::optional<std::string>& pem);
};

}  // namespace vantorkit
