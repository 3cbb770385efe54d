/*
 * Wraps OpenSSL certificates and private keys in immutable shared objects, each holding one
 * OpenSSL reference that its destructor gives back. The factories check their input and answer
 * null on failure, so an object that exists has a handle. Every certificate passes through the
 * constructor, which prepares it before anyone else can see it. An identity shares its Certificate
 * and takes a reference on the key once the two are found to match.
 */
#include "platform/security/Certificate.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <limits>

namespace platform::security {

std::shared_ptr<const Certificate> Certificate::CreateWithData(const std::uint8_t* data, std::size_t length)
{
    // d2i_X509 takes a signed long, so a longer size is refused before the cast could change it.
    if (data == nullptr || length == 0 || length > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        return nullptr;
    }
    const unsigned char* cursor = data;
    // Moves cursor past what it parsed: with a 900-byte certificate in a 905-byte buffer it stops
    // at data + 900, and the buffer is refused below.
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (certificate == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    // Trailing bytes mean the data was something else.
    if (cursor != data + length) {
        X509_free(certificate);
        return nullptr;
    }
    return std::shared_ptr<const Certificate>(new Certificate(certificate));
}

std::shared_ptr<const Certificate> Certificate::CreateWithData(const std::vector<std::uint8_t>& data)
{
    return CreateWithData(data.data(), data.size());
}

std::shared_ptr<const Certificate> Certificate::CreateWithX509(X509* certificate)
{
    if (certificate == nullptr || X509_up_ref(certificate) != 1) {
        return nullptr;
    }
    return std::shared_ptr<const Certificate>(new Certificate(certificate));
}

void PrepareForSharing(X509* certificate)
{
    // Purpose -1 fills the caches without testing a purpose; the mark drops only errors raised in
    // between.
    ERR_set_mark();
    X509_check_purpose(certificate, -1, 0);
    ERR_pop_to_mark();
}

Certificate::Certificate(X509* certificate) : m_pCertificate(certificate) { PrepareForSharing(certificate); }

Certificate::~Certificate() { X509_free(m_pCertificate); }

std::vector<std::uint8_t> Certificate::CopyData() const
{
    // This call only measures. The second one writes and advances its pointer, hence the separate
    // cursor.
    const int length = i2d_X509(m_pCertificate, nullptr);
    if (length <= 0) {
        return {};
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    unsigned char* cursor = data.data();
    if (i2d_X509(m_pCertificate, &cursor) != length) {
        return {};
    }
    return data;
}

X509* Certificate::CopyX509() const
{
    return X509_up_ref(m_pCertificate) == 1 ? m_pCertificate : nullptr;
}

bool Certificate::IsEqual(const Certificate& other) const { return X509_cmp(m_pCertificate, other.m_pCertificate) == 0; }

std::shared_ptr<const Identity> Identity::Create(const CertificateRef& certificate, EVP_PKEY* privateKey)
{
    if (!certificate || privateKey == nullptr) {
        return nullptr;
    }
    if (X509_check_private_key(certificate->Get(), privateKey) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    if (EVP_PKEY_up_ref(privateKey) != 1) {
        return nullptr;
    }
    return std::shared_ptr<const Identity>(new Identity(certificate, privateKey));
}

Identity::~Identity() { EVP_PKEY_free(m_pPrivateKey); }

OSStatus Identity::CopyCertificate(CertificateRef* certificate) const
{
    if (certificate == nullptr) {
        return errSecParam;
    }
    *certificate = m_pCertificate;
    return errSecSuccess;
}

}  // namespace platform::security
