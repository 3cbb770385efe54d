// Certificates, keys and CRLs made at test time with OpenSSL: any subject,
// dates, extensions (in openssl configuration syntax), signature digest and key.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"

namespace vantorkit::test {

enum class KeyKind { kRSA, kEC, kDSA, kEd25519 };

struct KeySpec {
    KeyKind kind = KeyKind::kEC;
    // RSA and DSA modulus bits; EC uses P-256 whatever this says.
    int bits = 256;
    // Specs that differ only here get different keys.
    int variant = 0;
};

// A key of the kind; one is made per spec and then shared by the process.
EVP_PKEY* TestKey(const KeySpec& spec);

struct CertificateSpec {
    // "/C=US/O=Kit/CN=leaf.example.com".
    std::string subject = "/CN=leaf.example.com";
    // Seconds relative to now, unless absoluteDates.
    std::int64_t notBefore = -3600;
    std::int64_t notAfter = 30 * 86400;
    bool absoluteDates = false;
    // "name=value" as in an openssl extension section.
    std::vector<std::string> extensions;
    // Further configuration sections ("[dir_sect]\nC=US\n") the extensions name.
    std::string sections;
    // Null: SHA-256 (none for Ed25519).
    const EVP_MD* digest = nullptr;
    KeySpec key;
    std::int64_t serial = 0;  // 0: a random serial
};

class CTestCertificate {
public:
    CTestCertificate(X509* certificate, EVP_PKEY* key);
    ~CTestCertificate();
    CTestCertificate(const CTestCertificate&) = delete;
    CTestCertificate& operator=(const CTestCertificate&) = delete;

    X509* Get() const { return m_pCertificate; }
    EVP_PKEY* Key() const { return m_pKey; }
    std::string Pem() const;
    std::string KeyPem() const;
    std::vector<std::uint8_t> Der() const;
    platform::security::CertificateRef Ref() const;
    platform::security::IdentityRef Identity() const;

private:
    X509* m_pCertificate;
    EVP_PKEY* m_pKey;
};

using TestCertificatePtr = std::shared_ptr<CTestCertificate>;

// Signed by the issuer's key, or self-signed without an issuer. Fails the running test on error.
TestCertificatePtr IssueCertificate(const CertificateSpec& spec, const CTestCertificate* issuer = nullptr);
// A certificate authority (basic constraints, key usage, key identifiers).
TestCertificatePtr IssueAuthority(const std::string& subject, const CTestCertificate* issuer = nullptr,
                                  const std::vector<std::string>& extraExtensions = {});
// A server certificate for the DNS names, with key identifiers and serverAuth.
TestCertificatePtr IssueServer(const std::vector<std::string>& dnsNames, const CTestCertificate& issuer,
                               const KeySpec& key = {});
// A PEM CRL of the issuer listing the certificates as revoked.
std::string MakeCRL(const CTestCertificate& issuer, const std::vector<const CTestCertificate*>& revoked);

// Makes the PEM texts (certificates and CRLs) the system trust store for a scope:
// SSL_CERT_FILE names a file holding them and SSL_CERT_DIR an empty directory.
class CScopedSystemTrustStore {
public:
    explicit CScopedSystemTrustStore(const std::vector<std::string>& pems);
    ~CScopedSystemTrustStore();
    CScopedSystemTrustStore(const CScopedSystemTrustStore&) = delete;
    CScopedSystemTrustStore& operator=(const CScopedSystemTrustStore&) = delete;

private:
    std::string m_sDirectory;
    std::optional<std::string> m_PreviousFile;
    std::optional<std::string> m_PreviousDirectory;
};

}  // namespace vantorkit::test
