// Certificates and identities as the security services hand them out:
// immutable, reference-counted objects over OpenSSL's X509 and EVP_PKEY. A
// certificate is made from its DER bytes (refused when they are not exactly one
// certificate); an identity is a certificate with the private key that belongs
// to it. Safe to share between threads.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/security/SecurityStatus.h"

namespace platform::security {

class Certificate {
public:
    // Null when the bytes are not one whole DER certificate.
    static std::shared_ptr<const Certificate> CreateWithData(const std::uint8_t* data, std::size_t length);
    static std::shared_ptr<const Certificate> CreateWithData(const std::vector<std::uint8_t>& data);
    // Takes a reference of its own on the certificate; null for null.
    static std::shared_ptr<const Certificate> CreateWithX509(X509* certificate);

    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    std::vector<std::uint8_t> CopyData() const;
    // Owned by this object; callers that keep it beyond its life take a reference (X509_up_ref).
    X509* Get() const { return m_pCertificate; }
    // A new reference the caller frees with X509_free.
    X509* CopyX509() const;
    // Same DER bytes.
    bool IsEqual(const Certificate& other) const;

private:
    // Every certificate is made here, so none is shared before it is prepared.
    explicit Certificate(X509* certificate);

    X509* m_pCertificate;
};

using CertificateRef = std::shared_ptr<const Certificate>;

// Works out now what OpenSSL otherwise fills in on a certificate's first use (its extensions,
// key identifiers and hash), so that threads that share it later only read it. Leaves the
// error queue as it was.
void PrepareForSharing(X509* certificate);

class Identity {
public:
    // Null when either is missing or the key does not belong to the certificate.
    // Takes a reference of its own on the key.
    static std::shared_ptr<const Identity> Create(const CertificateRef& certificate, EVP_PKEY* privateKey);

    ~Identity();
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;

    OSStatus CopyCertificate(CertificateRef* certificate) const;
    const CertificateRef& GetCertificate() const { return m_pCertificate; }
    // Owned by this object.
    EVP_PKEY* GetPrivateKey() const { return m_pPrivateKey; }

private:
    Identity(CertificateRef certificate, EVP_PKEY* privateKey)
        : m_pCertificate(std::move(certificate)), m_pPrivateKey(privateKey)
    {
    }

    CertificateRef m_pCertificate;
    EVP_PKEY* m_pPrivateKey;
};

using IdentityRef = std::shared_ptr<const Identity>;

}  // namespace platform::security
