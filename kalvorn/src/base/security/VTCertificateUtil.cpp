/*
 * Turns certificates between PEM text, DER bytes, platform certificate objects and OpenSSL X509
 * objects. DER is the meeting point: PEM text is decoded to it before a platform certificate is
 * built, and a platform certificate is copied out as DER before OpenSSL parses it. The functions
 * keep no state between calls, and failures come back as an empty optional or a null pointer.
 */
#include "base/security/VTCertificateUtil.h"

#include <openssl/err.h>

#include "base/DataUtils.h"

namespace vantorkit {

namespace {

constexpr char kBlanks[] = " \t";

std::string TrimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    // A non-blank exists by now, so the second search finds one too: "  ab " gives first 2, last 3
    // and a length of 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> VTCertificateUtil::DERFormatFromPEMFormat(const std::string& pem)
{
    std::string body;
    std::size_t start = 0;
    while (start <= pem.size()) {
        std::size_t end = pem.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = pem.size();
        }
        const std::string line = pem.substr(start, end - start);
        if (line.find("-----BEGIN") == std::string::npos && line.find("-----END") == std::string::npos) {
            if (!body.empty()) {
                body += '\n';
            }
            body += line;
        }
        start = end + 1;
    }
    std::string base64;
    for (char c : TrimBlanks(body)) {
        if (IsBase64Character(c)) {
            base64 += c;
        }
    }
    // Four characters give three bytes, and the extra three leave room for an incomplete last
    // group: 10 characters get 10 / 4 * 3 + 3 = 9 bytes.
    std::vector<std::uint8_t> der(base64.size() / 4 * 3 + 3);
    const int length = Base64Decode(base64, der.data(), der.size());
    if (length < 0) {
        return std::nullopt;
    }
    der.resize(static_cast<std::size_t>(length));
    return der;
}

std::string VTCertificateUtil::PEMFormatFromDERFormat(const std::vector<std::uint8_t>& der)
{
    const std::string base64 = Base64Encode(der.data(), der.size());
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        // The break goes before each line but the first, since the END marker brings its own: 100
        // characters become lines of 64 and 36.
        if (at != 0) {
            text += '\n';
        }
        text += base64.substr(at, 64);
    }
    text += "\n-----END CERTIFICATE-----\n";
    return text;
}

bool VTCertificateUtil::isCertificateFileValid(const std::string& text)
{
    const std::string trimmed = TrimBlanks(text);
    return !trimmed.empty() && trimmed.find("-----BEGIN") != std::string::npos;
}

X509* VTCertificateUtil::convertSecCertificateRefToX509(const platform::security::CertificateRef& certificate)
{
    if (!certificate) {
        return nullptr;
    }
    const std::vector<std::uint8_t> der = certificate->CopyData();
    // d2i_X509 moves the pointer it is given past what it read, so it gets a separate cursor.
    const unsigned char* cursor = der.data();
    X509* x509 = der.empty() ? nullptr : d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // A failed parse leaves entries in OpenSSL's per-thread error queue, where a later, unrelated
    // check would find them.
    ERR_clear_error();
    return x509;
}

platform::security::CertificateRef VTCertificateUtil::createSecCertificateRefFromPEMString(
    const std::optional<std::string>& pem)
{
    if (!pem) {
        return nullptr;
    }
    const std::optional<std::vector<std::uint8_t>> der = DERFormatFromPEMFormat(*pem);
    if (!der || der->empty()) {
        return nullptr;
    }
    return platform::security::Certificate::CreateWithData(*der);
}

}  // namespace vantorkit
