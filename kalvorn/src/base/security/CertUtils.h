// Reading X.509 certificates with OpenSSL: their details, host-name matching,
// SIP URIs, renewal and expiry times, PKCS#12 packages, digests of texts, PEM
// conversions, the OpenSSL error queue as text, and the check of a certificate
// against the security policy. Stateless; any thread. Certificates passed in
// stay the caller's. Every extraction answers empty (text, date, collection,
// null) with a log line when it cannot read what it is asked for.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "base/DigestAlgorithm.h"
#include "base/TimeSpan.h"
#include "base/security/CertificateInfo.h"
#include "base/security/SecurityPolicy.h"

namespace vantorkit {

enum etSubjectAltNameType : std::int32_t {
    eSAN_UNKNOWN = -1,
    eSAN_EMAIL = 0,
    eSAN_URI = 1,
    eSAN_DNS = 2,
    eSAN_X400_NAME = 3,
    eSAN_IP_ADDRESS = 4,
    eSAN_DIR_NAME = 5,
    eSAN_EDI_PARTY_NAME = 6,
    eSAN_OTHER_NAME = 7,
    eSAN_REGISTERED_ID = 8,
};

enum etSecurityPolicyCheckResult : std::int32_t {
    eSECURITY_POLICY_CHECK_TRUSTED = 0,
    eSECURITY_POLICY_CHECK_INTERNAL_ERROR = 1,
    eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM = 2,
    eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT = 3,
    eSECURITY_POLICY_CHECK_UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM = 4,
};

// "TRUSTED", "INTERNAL_ERROR", ...; nothing for other values.
std::ostream& operator<<(std::ostream& os, etSecurityPolicyCheckResult result);

class CCertUtils {
public:
    using SubjectAltNames = std::map<etSubjectAltNameType, std::vector<std::string>>;

    // Null for a null certificate.
    static std::unique_ptr<CCertificateInfo> GetCertificateInfo(X509* certificate);
    static std::string GetCertSubjectName(X509* certificate);
    static std::string GetCertIssuerName(X509* certificate);
    static std::string GetCertSerialNumber(X509* certificate);
    static std::string GetCertThumbprint_SHA1(X509* certificate);
    static std::string GetCertThumbprint_SHA256(X509* certificate);
    static CDateTime GetCertValidityNotBefore(X509* certificate);
    static CDateTime GetCertValidityNotAfter(X509* certificate);
    // Each kind's values in certificate order.
    static SubjectAltNames GetSubjectAltNames(X509* certificate);
    // "/Digital Signature /Key Encipherment " and so on.
    static std::string GetCertKeyUsageExtension(X509* certificate);
    // "/TLS Web Server Authentication/..." and so on.
    static std::string GetCertExtendedKeyUsage(X509* certificate);
    static std::shared_ptr<CCertificateBasicConstraints> GetCertificateBasicConstraint(X509* certificate);
    // The key identifier's raw bytes.
    static std::string GetAuthorityKeyIdentifier(X509* certificate);

    // OpenSSL's host check: a wildcard only as the whole left-most label, for one label.
    static bool MatchHostname(X509* certificate, const std::string& hostName);
    // "sip:domain[:port]" without "@".
    static bool IsSipUri(const std::string& text);
    static std::string GetSipUriDomain(const std::string& text);

    // Time from now to the point at the percentage (clamped to 0..100) of the
    // certificate's lifetime; zero once past. The certificate must not be null.
    static CTimeSpan GetTimeUntilRenewal(X509* certificate, std::int32_t renewalPercentage);
    // Whole days until the end of validity; all bits set once it has passed.
    static std::uint32_t GetDaysUntilExpiry(X509* certificate);
    // The certificate must not be null.
    static bool IsCertificateExpired(X509* certificate);

    // The first certificate and the key in a DER PKCS#12 package protected by the
    // password with OpenSSL's current defaults; empty on failure.
    static std::vector<std::uint8_t> CreatePKCS12(const std::vector<std::string>& certificates,
                                                  const std::string& privateKey, const std::string& password);

    // Empty for an empty text or an unavailable digest.
    static std::vector<std::uint8_t> GetDigest(const std::string& text, etDigestAlgorithm algorithm);
    static std::string GetDigestHex(const std::string& text, etDigestAlgorithm algorithm);
    // Upper-case hexadecimal pairs joined by ':'.
    static std::string FormatThumbprint(const std::vector<std::uint8_t>& bytes);
    // UTCTime (years below 90 are 20xx) or GeneralizedTime, both ending in "Z",
    // to seconds since 1970.
    static bool ConvertASN1TimeToTime(const ASN1_TIME* time, std::time_t* seconds);
};

template <class T>
using PEMReader = T* (*)(BIO*, T**, pem_password_cb*, void*);

// The structure the reader finds in the PEM text, or null; the caller frees it.
template <class T>
T* StringToSSLStruct(const char* text, PEMReader<T> reader, void* argument);

inline X509* StringToSSLStruct(const std::string& text)
{
    return StringToSSLStruct<X509>(text.c_str(), PEM_read_bio_X509, nullptr);
}

bool OpenSSLCertToString(X509* certificate, std::string& text);
// Unencrypted PKCS#8.
bool OpenSSLPrivateKeyToString(EVP_PKEY* key, std::string& text);
// " OpenSSL Error \"...\"," per queued error of the thread, oldest first, or
// " No openSSL errors!"; the queue is empty afterwards.
std::ostream& AppendOpenSSLErrors(std::ostream& os);
etDigestAlgorithm GetDigestAlgorithm(X509* certificate);
// Type and size in bits.
std::pair<etKeyType, std::int64_t> GetPublicKeyTypeAndLength(EVP_PKEY* key);
etSecurityPolicyCheckResult CheckCertificateAgainstSecurityPolicy(X509* certificate,
                                                                  const std::shared_ptr<ISecurityPolicy>& policy);

// Frees an OpenSSL object at the end of a scope.
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

}  // namespace vantorkit
