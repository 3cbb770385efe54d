/*
 * Compares the names in a server certificate with the host name, the SIP service domain or both
 * that the client meant to reach. The PEM overload converts the certificate, decides which kind of
 * name it was given and passes both on to the other overload. There the service domain is settled
 * first, and a mismatch ends the check before the host name is looked at. The host name then
 * follows one of two ways, as an IP address or as a DNS name.
 */
#include "provider/certificate/apple/AppleHostnameValidator.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/security/CertUtils.h"
#include "base/security/VTCertificateUtil.h"

namespace vantorkit {

namespace {

constexpr char kHead[] = "CAppleHostnameValidator::ValidateHostname() : ";

#define HOSTNAME_INFO VT_LOG_INFO << "[SECURITY] INFO " << kHead
#define HOSTNAME_WARN VT_LOG_WARNING << "[SECURITY] WARN " << kHead

// The address in binary, 4 or 16 bytes; empty when the text is no address.
std::string AddressBytes(const std::string& text)
{
    // Sixteen bytes hold the larger of the two forms; an IPv4 result fills just the first four, so
    // the length is passed on explicitly. Zero bytes inside an address therefore do not cut the
    // string short.
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), 4);
    }
    std::string host = text;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), 16);
    }
    return {};
}

}  // namespace

etCertificateValidationResult CAppleHostnameValidator::ValidateHostname(const std::string& certificate,
                                                                        const std::string& name, std::int32_t unused)
{
    const platform::security::CertificateRef platformCertificate =
        VTCertificateUtil::createSecCertificateRefFromPEMString(certificate);
    if (!platformCertificate) {
        HOSTNAME_WARN << "Cannot validate hostname due to failure in converting certificate from Base-64 to DER format";
        return eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
    }
    // Just one of the two names is filled in and the other stays empty, which tells the overload
    // below to leave out that half of the check.
    if (CCertUtils::IsSipUri(name)) {
        HOSTNAME_INFO << "Validating SIP service domain identity " << name;
        return ValidateHostname(platformCertificate, "", name, unused);
    }
    HOSTNAME_INFO << "Validating hostname " << name;
    return ValidateHostname(platformCertificate, name, "", unused);
}

etCertificateValidationResult CAppleHostnameValidator::ValidateHostname(
    const platform::security::CertificateRef& certificate, const std::string& hostName,
    const std::string& serviceDomain, std::int32_t)
{
    if (hostName.empty() && serviceDomain.empty()) {
        return eCERT_VALIDATION_TRUSTED;
    }
    if (!certificate) {
        HOSTNAME_WARN << "Cannot validate hostname due to invalid certificate";
        return eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
    }
    const X509Ptr x509(VTCertificateUtil::convertSecCertificateRefToX509(certificate));
    if (!x509) {
        HOSTNAME_WARN << "Cannot validate hostname due to failue in converting certificate to OpenSSL Certificate object";
        return eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
    }
    const CCertUtils::SubjectAltNames names = CCertUtils::GetSubjectAltNames(x509.get());
    if (names.empty()) {
        HOSTNAME_INFO << "Certificate does not contain valid SubjectAltName extension; use common name (CN) for "
                         "hostname validation.";
        // The fallback to the common name is for host names alone. A service domain needs a
        // SubjectAltName entry, so it is refused here even when a host name was given with it.
        if (!serviceDomain.empty()) {
            HOSTNAME_WARN << "Cannot validate hostname due to server identity cannot be established because of "
                             "incompatible SIP certificate.";
            return eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY;
        }
        VT_LOG_DEBUG << kHead << "Certificate Subject  " << CCertUtils::GetCertSubjectName(x509.get());
        if (CCertUtils::MatchHostname(x509.get(), hostName)) {
            return eCERT_VALIDATION_TRUSTED;
        }
        HOSTNAME_WARN << "Hostname validation failed because of common name match failure.";
        return eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
    }
    // A type the certificate lacks yields an empty list, so the loops below simply run zero times
    // and end as a mismatch.
    const auto entries = [&names](etSubjectAltNameType type) {
        const auto found = names.find(type);
        return found == names.end() ? std::vector<std::string>() : found->second;
    };

    // This starting value is not returned: the code below returns result only when hostName is
    // empty, and then serviceDomain was not empty and has already matched.
    etCertificateValidationResult result = eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
    if (!serviceDomain.empty()) {
        bool matched = false;
        bool sipEntries = false;
        // One SIP URI entry is enough to rule out the DNS entries. With URI "sip:a.example.com"
        // and DNS "example.com", the domain "sip:example.com" is a mismatch, because sipEntries is
        // true and the DNS loop is skipped.
        for (const std::string& uri : entries(eSAN_URI)) {
            if (CCertUtils::IsSipUri(uri)) {
                sipEntries = true;
                if (EqualsIgnoreCase(uri, serviceDomain)) {
                    matched = true;
                    break;
                }
            }
        }
        if (!sipEntries) {
            HOSTNAME_INFO << "The certificate does not contain suitable URI parameters for SIP hostname validation, "
                             "using DNS.";
            const std::string host = CCertUtils::GetSipUriDomain(serviceDomain);
            if (host.empty()) {
                HOSTNAME_WARN << "Cannot validate hostname due to configured SIP service domain incorrectly formatted.";
            } else {
                // A DNS name must be the whole host: "ex" does not name example.com.
                for (const std::string& dns : entries(eSAN_DNS)) {
                    if (EqualsIgnoreCase(dns, host)) {
                        HOSTNAME_INFO << "Service domain " << serviceDomain << " matched with DNS name.";
                        matched = true;
                        break;
                    }
                }
            }
        }
        if (!matched) {
            HOSTNAME_WARN << "Hostname validation using service domain failed to match.";
            return eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY;
        }
        HOSTNAME_INFO << "Hostname validation using service domain matched.";
        result = eCERT_VALIDATION_TRUSTED;
    }
    // Reached with an empty host name only after the service domain matched, so there is nothing
    // left to compare.
    if (hostName.empty()) {
        return result;
    }
    // Comparing binary forms makes different spellings equal: "::1" and "0:0:0:0:0:0:0:1" give the
    // same 16 bytes. An IPv4 address has 4 bytes, so it does not equal its IPv4-mapped IPv6 form.
    // Once hostName parses as an address, its outcome is final here and DNS matching is not tried.
    const std::string address = AddressBytes(hostName);
    if (!address.empty()) {
        for (const std::string& entry : entries(eSAN_IP_ADDRESS)) {
            if (AddressBytes(entry) == address) {
                HOSTNAME_INFO << "Hostname validation using using IP address matched.";
                return eCERT_VALIDATION_TRUSTED;
            }
        }
        HOSTNAME_WARN << "Hostname validation using using IP address failed to match.";
        return eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
    }
    if (CCertUtils::MatchHostname(x509.get(), hostName)) {
        HOSTNAME_INFO << "Hostname validation succeeded - Domain name matched.";
        return eCERT_VALIDATION_TRUSTED;
    }
    HOSTNAME_WARN << "Hostname validation failed due to DNS match failed";
    return eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
}

}  // namespace vantorkit
