// fuzz-lib: kalvorn_static
// A CertRep from outside, decoded against one fixed transaction as the SCEP
// message layer decodes a reply: a decode either fails or yields a known PKI
// status, and a SUCCESS reply's content is unpacked as the issued certificates.
//
// Only a reply that the CA signed passes the signature check, so an input is
// mostly the parts of a reply, which the target signs with the fixture CA's
// key (and envelopes for the requester) before the decoder sees it:
//   byte 0   the form: bits 0-1 the content: 0 none, the rest of the input is
//            the whole reply as received; 1 the rest is the signed content
//            (the envelope, as it is); 2 the rest, enveloped for the requester;
//            3 certificates named by the rest, in a certificates-only PKCS#7
//            enveloped for the requester. Bits 2-3 the signature's digest
//            (SHA-256, SHA-1, SHA-512, MD5), bits 4-5 the envelope's cipher
//            (3DES, AES-128, DES, Blowfish); bit 6 a transaction id and bit 7
//            a recipient nonce of the input's, in place of the transaction's
//   byte 1   the signed attributes present, a bit each: transaction id,
//            message type, PKI status, fail info, recipient nonce, sender
//            nonce, content type
//   byte 2   a bit each (same order): the attribute's value as the other string
//            type (an octet string for a printable string, and the reverse)
//   then     the values, each a length byte and that many bytes: transaction id
//            (with bit 6), message type, PKI status, fail info, recipient nonce
//            (with bit 7), sender nonce; then the content
// A certificate of content 3 is a length byte and that many bytes: the first
// picks the key certified (odd: the requester's, else the CA's), the rest is the
// subject's common name; at most three.
#include <openssl/crypto.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "FieldReader.h"
#include "FixtureIdentities.h"
#include "provider/certificate/scep/PKCS7Utils.h"
#include "provider/certificate/scep/SCEPClientUtils.h"

namespace {

using namespace vantorkit;
using Bytes = std::vector<unsigned char>;

// The transaction id and sender nonce of the transaction the replies answer.
constexpr char kTransactionId[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr unsigned char kSenderNonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::size_t kMaximumCertificates = 3;

struct PKCS7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using PKCS7Ptr = std::unique_ptr<PKCS7, PKCS7Free>;

using fuzzfixture::CFieldReader;

s_TRANSACTION* MakeTransaction()
{
    // The envelopes may use single DES or Blowfish, which live in the legacy provider.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || standard == nullptr) {
        std::abort();
    }
    RegisterObjectIdentifiers();
    const fuzzfixture::Identities& fixture = fuzzfixture::TheIdentities();
    s_TRANSACTION* transaction = CreateTransaction();
    transaction->m_unRequestType = eSCEP_MESSAGE_PKCS_REQ;
    transaction->m_pszTransactionId = OPENSSL_strdup(kTransactionId);
    transaction->m_pSenderNonce = static_cast<unsigned char*>(OPENSSL_memdup(kSenderNonce, sizeof(kSenderNonce)));
    transaction->m_unSenderNonceLength = sizeof(kSenderNonce);
    // The transaction owns its certificates and key.
    transaction->m_pCACertificate = X509_dup(fixture.caCertificate);
    transaction->m_pSignerCertificate = X509_dup(fixture.requesterCertificate);
    transaction->m_pSignerKey = fixture.requesterKey;
    EVP_PKEY_up_ref(fixture.requesterKey);
    return transaction;
}

Bytes Der(PKCS7* p7)
{
    unsigned char* der = nullptr;
    const int length = p7 != nullptr ? i2d_PKCS7(p7, &der) : -1;
    Bytes bytes;
    if (length > 0) {
        bytes.assign(der, der + length);
    }
    OPENSSL_free(der);
    return bytes;
}

// A certificate the CA signed for the key, with the common name's bytes as they are.
X509* MakeCertificate(const Bytes& name, EVP_PKEY* key, long serial)
{
    const fuzzfixture::Identities& fixture = fuzzfixture::TheIdentities();
    X509* certificate = X509_new();
    if (certificate == nullptr) {
        return nullptr;
    }
    X509_set_version(certificate, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(certificate), NID_commonName, V_ASN1_UTF8STRING,
                               name.data(), static_cast<int>(name.size()), -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(fixture.caCertificate));
    if (X509_set_pubkey(certificate, key) != 1 || X509_sign(certificate, fixture.caKey, EVP_sha256()) <= 0) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

// A certificates-only PKCS#7 of the certificates the reader names.
Bytes IssuedCertificates(CFieldReader& in)
{
    const fuzzfixture::Identities& fixture = fuzzfixture::TheIdentities();
    const PKCS7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        return {};
    }
    for (std::size_t i = 0; i < kMaximumCertificates && !in.Empty(); ++i) {
        const Bytes field = in.Field();
        EVP_PKEY* key = !field.empty() && (field[0] & 1) != 0 ? fixture.requesterKey : fixture.caKey;
        X509* certificate = MakeCertificate(field.empty() ? field : Bytes(field.begin() + 1, field.end()), key,
                                            static_cast<long>(i) + 10);
        if (certificate != nullptr) {
            PKCS7_add_certificate(p7.get(), certificate);
            X509_free(certificate);
        }
    }
    return Der(p7.get());
}

Bytes Envelope(const Bytes& content, const EVP_CIPHER* cipher)
{
    STACK_OF(X509)* recipients = sk_X509_new_null();
    BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    Bytes bytes;
    if (recipients != nullptr && bio != nullptr && sk_X509_push(recipients, fuzzfixture::TheIdentities().requesterCertificate) > 0) {
        const PKCS7Ptr enveloped(PKCS7_encrypt(recipients, bio, cipher, PKCS7_BINARY));
        bytes = Der(enveloped.get());
    }
    BIO_free(bio);
    sk_X509_free(recipients);
    return bytes;
}

void AddString(PKCS7_SIGNER_INFO* signer, int nid, int type, const Bytes& value)
{
    ASN1_STRING* string = ASN1_STRING_type_new(type);
    if (string == nullptr || ASN1_STRING_set(string, value.data(), static_cast<int>(value.size())) != 1 ||
        PKCS7_add_signed_attribute(signer, nid, type, string) != 1) {
        ASN1_STRING_free(string);
    }
}

// The reply the input describes, signed by the CA.
Bytes SignedReply(CFieldReader& in)
{
    const fuzzfixture::Identities& fixture = fuzzfixture::TheIdentities();
    const std::uint8_t form = in.Byte();
    if ((form & 3) == 0) {
        return in.Rest();
    }
    const std::uint8_t present = in.Byte();
    const std::uint8_t otherType = in.Byte();
    const EVP_MD* const digests[] = {EVP_sha256(), EVP_sha1(), EVP_sha512(), EVP_md5()};
    const EVP_CIPHER* const ciphers[] = {EVP_des_ede3_cbc(), EVP_aes_128_cbc(), EVP_des_cbc(), EVP_bf_cbc()};

    const PKCS7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) {
        return {};
    }
    PKCS7_SIGNER_INFO* signer =
        PKCS7_add_signature(p7.get(), fixture.caCertificate, fixture.caKey, digests[(form >> 2) & 3]);
    if (signer == nullptr) {
        return {};
    }
    const SCEPObjectIdentifiers ids = GetSCEPObjectIdentifiers();
    const Bytes transactionId = (form & 0x40) != 0 ? in.Field() : Bytes(kTransactionId, kTransactionId + 32);
    const Bytes messageType = in.Field();
    const Bytes status = in.Field();
    const Bytes failInfo = in.Field();
    const Bytes recipientNonce =
        (form & 0x80) != 0 ? in.Field() : Bytes(kSenderNonce, kSenderNonce + sizeof(kSenderNonce));
    const Bytes senderNonce = in.Field();
    const struct {
        int nid;
        bool printable;
        const Bytes& value;
    } attributes[] = {
        {ids.transId, true, transactionId},   {ids.messageType, true, messageType},
        {ids.pkiStatus, true, status},        {ids.failInfo, true, failInfo},
        {ids.recipientNonce, false, recipientNonce}, {ids.senderNonce, false, senderNonce},
    };
    for (std::size_t i = 0; i < std::size(attributes); ++i) {
        if ((present >> i & 1) != 0) {
            const bool printable = attributes[i].printable != ((otherType >> i & 1) != 0);
            AddString(signer, attributes[i].nid, printable ? V_ASN1_PRINTABLESTRING : V_ASN1_OCTET_STRING,
                      attributes[i].value);
        }
    }
    if ((present & 0x40) != 0) {
        PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
    }
    Bytes content;
    switch (form & 3) {
    case 1:
        content = in.Rest();
        break;
    case 2:
        content = Envelope(in.Rest(), ciphers[(form >> 4) & 3]);
        break;
    default:
        content = Envelope(IssuedCertificates(in), ciphers[(form >> 4) & 3]);
        break;
    }
    if (PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        return {};
    }
    BIO* data = PKCS7_dataInit(p7.get(), nullptr);
    const bool complete = data != nullptr &&
                          BIO_write(data, content.data(), static_cast<int>(content.size())) ==
                              static_cast<int>(content.size()) &&
                          PKCS7_dataFinal(p7.get(), data) == 1;
    BIO_free_all(data);
    return complete ? Der(p7.get()) : Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static s_TRANSACTION* const transaction = MakeTransaction();
    if (size > 1 << 20) {
        return 0;
    }
    CFieldReader input(data, size);
    Bytes bytes = SignedReply(input);
    s_TRANSACTION reply = *transaction;
    reply.m_pReplyPayload = bytes.data();
    reply.m_nReplyPayloadLength = static_cast<std::int32_t>(bytes.size());
    reply.m_nPKIStatus = -1;
    reply.m_nFailInfo = -1;
    if (DecodePKCS7Message(&reply) != 0) {
        // Nothing the decoder owns is left in the copy.
        if (reply.m_pReplyPayload != bytes.data()) {
            std::abort();
        }
        return 0;
    }
    if (reply.m_nPKIStatus == eSCEP_PKI_STATUS_PENDING || reply.m_nPKIStatus == eSCEP_PKI_STATUS_FAILURE) {
        return 0;
    }
    if (reply.m_nPKIStatus != eSCEP_PKI_STATUS_SUCCESS || reply.m_pReplyPayload == bytes.data() ||
        reply.m_pReplyPayload[reply.m_nReplyPayloadLength] != 0) {
        std::abort();
    }
    s_DC_CERT* certificates = nullptr;
    if (ExtractCARACertificates(reply.m_pReplyPayload, static_cast<std::size_t>(reply.m_nReplyPayloadLength),
                                &certificates, nullptr) == 0) {
        char* issued = nullptr;
        if (findDCCert(certificates, nullptr, nullptr, reply.m_pSignerKey, &issued) == 0) {
            OPENSSL_free(issued);
        }
        freeDCCert(&certificates);
    }
    OPENSSL_free(reply.m_pReplyPayload);
    return 0;
}
