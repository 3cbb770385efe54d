// The certificate authority's side of SCEP for tests and the fuzz target, on
// OpenSSL alone: reading a PKCSReq pkiMessage (signature, attributes, the
// enveloped request) and building CertRep replies, sound or damaged in one
// chosen way. Attributes are found by their object identifiers, so nothing
// here depends on the library under test having registered them.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorkit::test::scep {

// Dotted identifiers of the SCEP attributes, which differ in their last number. FindAttribute and
// AddAttribute turn them into objects when needed.
inline constexpr char kMessageTypeOid[] = "2.16.840.1.113733.1.9.2";
inline constexpr char kPKIStatusOid[] = "2.16.840.1.113733.1.9.3";
inline constexpr char kFailInfoOid[] = "2.16.840.1.113733.1.9.4";
inline constexpr char kSenderNonceOid[] = "2.16.840.1.113733.1.9.5";
inline constexpr char kRecipientNonceOid[] = "2.16.840.1.113733.1.9.6";
inline constexpr char kTransIdOid[] = "2.16.840.1.113733.1.9.7";

using Bytes = std::vector<std::uint8_t>;

// Frees a whole chain, not just its head, so one handle is enough for a filter pushed onto a
// memory BIO.
struct BIOFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct PKCS7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct RequestFree {
    void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
using BIOHandle = std::unique_ptr<BIO, BIOFree>;
using PKCS7Handle = std::unique_ptr<PKCS7, PKCS7Free>;
using X509Handle = std::unique_ptr<X509, X509Free>;
using RequestHandle = std::unique_ptr<X509_REQ, RequestFree>;

// Reads blocks until BIO_read gives zero or less: 10000 bytes in a memory BIO arrive as 4096, 4096
// and 1808. An error ends the loop just as the end of data does, so callers judge the result by
// parsing or verifying it.
inline Bytes ReadAll(BIO* bio)
{
    Bytes bytes;
    std::uint8_t block[4096];
    int read = 0;
    while ((read = BIO_read(bio, block, sizeof(block))) > 0) {
        bytes.insert(bytes.end(), block, block + read);
    }
    return bytes;
}

inline Bytes ToDer(PKCS7* p7)
{
    const BIOHandle bio(BIO_new(BIO_s_mem()));
    if (i2d_PKCS7_bio(bio.get(), p7) != 1) {
        return {};
    }
    return ReadAll(bio.get());
}

// The parser moves the cursor it is given, hence the local copy of the pointer. The handle is null
// when the bytes do not parse.
inline PKCS7Handle FromDer(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    return PKCS7Handle(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
}

// The Base64 text (line breaks allowed) as bytes.
inline Bytes FromBase64(const std::string& text)
{
    const BIOHandle chain(BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))));
    return ReadAll(chain.get());
}

// A degenerate signed data holding only the certificates (what a GetCACert for an RA
// and a successful enrolment carry).
inline Bytes CertificatesOnly(const std::vector<X509*>& certificates)
{
    const PKCS7Handle p7(PKCS7_new());
    // The type has to be set first, since it creates the signed structure that the content and
    // certificates go into. No signer is ever added.
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        return {};
    }
    for (X509* certificate : certificates) {
        // Takes a reference of its own, so the caller keeps ownership of its certificate.
        PKCS7_add_certificate(p7.get(), certificate);
    }
    return ToDer(p7.get());
}

// PKCS7_BINARY keeps the content byte for byte; without it OpenSSL would translate line endings as
// for text and damage DER. The result is empty when encryption fails.
inline Bytes Envelope(const Bytes& content, X509* recipient, const EVP_CIPHER* cipher)
{
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, recipient);
    const BIOHandle input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    const PKCS7Handle enveloped(PKCS7_encrypt(recipients, input.get(), cipher, PKCS7_BINARY));
    // Frees the stack alone, as the recipient still belongs to the caller.
    sk_X509_free(recipients);
    return enveloped ? ToDer(enveloped.get()) : Bytes();
}

// Gives the first match, or null when the attribute or the whole list is absent. The result points
// into the list and must not outlive it.
inline const ASN1_STRING* FindAttribute(const STACK_OF(X509_ATTRIBUTE) * attributes, const char* oid)
{
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const ASN1_STRING* found = nullptr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes) && found == nullptr; ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        // These three types do not keep an ASN1_STRING in the value's union, so reading
        // asn1_string for them would be wrong.
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), object) == 0 && value != nullptr &&
            value->type != V_ASN1_OBJECT && value->type != V_ASN1_BOOLEAN && value->type != V_ASN1_NULL) {
            found = value->value.asn1_string;
        }
    }
    ASN1_OBJECT_free(object);
    return found;
}

// The length is passed explicitly, so a nonce containing zero bytes is kept whole. A missing
// attribute and an empty one both give an empty string.
inline std::string StringOf(const ASN1_STRING* string)
{
    return string == nullptr ? std::string()
                             : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                                           static_cast<std::size_t>(ASN1_STRING_length(string)));
}

// What a CA reads from a PKCSReq.
struct PKIMessage {
    // ReadPKIMessage fills the fields as it goes, so after an error those from earlier steps are
    // still set.
    std::string transactionId;
    std::string messageType;
    Bytes senderNonce;
    int digest = NID_undef;  // of the signer info
    int cipher = NID_undef;  // of the envelope
    // A copy, which outlives the parsed message it came from.
    X509Handle signer;
    RequestHandle request;
    std::string challengePassword;
};

// Verifies the pkiMessage with its own signer certificate and opens the envelope
// with the CA's key; an error text, empty on success.
inline std::string ReadPKIMessage(const Bytes& der, X509* caCertificate, EVP_PKEY* caKey, PKIMessage& message)
{
    const PKCS7Handle p7(FromDer(der));
    if (!p7 || !PKCS7_type_is_signed(p7.get())) {
        return "not a signed PKCS#7";
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    // Exactly one certificate is accepted, so there is no question which one the signature is
    // checked against.
    if (signerInfo == nullptr || sk_X509_num(p7->d.sign->cert) != 1) {
        return "no signer";
    }
    message.signer.reset(X509_dup(sk_X509_value(p7->d.sign->cert, 0)));
    const BIOHandle data(PKCS7_dataInit(p7.get(), nullptr));
    // Reading to the end drives the content through the digest filter of the chain.
    // PKCS7_signatureVerify takes its digest from there, so it has to come afterwards.
    const Bytes content = data ? ReadAll(data.get()) : Bytes();
    if (!data || PKCS7_signatureVerify(data.get(), p7.get(), signerInfo, message.signer.get()) != 1) {
        return "signature";
    }
    message.digest = OBJ_obj2nid(signerInfo->digest_alg->algorithm);
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signerInfo);
    message.transactionId = StringOf(FindAttribute(attributes, kTransIdOid));
    message.messageType = StringOf(FindAttribute(attributes, kMessageTypeOid));
    const std::string nonce = StringOf(FindAttribute(attributes, kSenderNonceOid));
    message.senderNonce.assign(nonce.begin(), nonce.end());

    // The signed content is itself a DER PKCS#7, the envelope around the request.
    const PKCS7Handle enveloped(FromDer(content));
    if (!enveloped || !PKCS7_type_is_enveloped(enveloped.get())) {
        return "no envelope";
    }
    message.cipher = OBJ_obj2nid(enveloped->d.enveloped->enc_data->algorithm->algorithm);
    const BIOHandle opened(BIO_new(BIO_s_mem()));
    if (PKCS7_decrypt(enveloped.get(), caKey, caCertificate, opened.get(), 0) != 1) {
        // Drops the queued OpenSSL errors so that a later, unrelated call is not blamed for this
        // one.
        ERR_clear_error();
        return "decryption";
    }
    const Bytes request = ReadAll(opened.get());
    const unsigned char* cursor = request.data();
    message.request.reset(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request.size())));
    if (!message.request) {
        return "no certificate request";
    }
    // The -1 starts the search at the first attribute. A negative result means the request has no
    // challenge password, and the field stays empty.
    const int index = X509_REQ_get_attr_by_NID(message.request.get(), NID_pkcs9_challengePassword, -1);
    if (index >= 0) {
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(message.request.get(), index), 0);
        message.challengePassword = value != nullptr ? StringOf(value->value.asn1_string) : std::string();
    }
    return {};
}

// A certificate for the request's key and subject, issued by the CA.
inline X509Handle IssueFromRequest(X509_REQ* request, X509* caCertificate, EVP_PKEY* caKey, long serial = 2)
{
    X509Handle certificate(X509_new());
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_set_subject_name(certificate.get(), X509_REQ_get_subject_name(request));
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(caCertificate));
    X509_set_pubkey(certificate.get(), X509_REQ_get0_pubkey(request));
    // Valid from an hour before now, which tolerates a clock slightly behind, until 30 * 86400 =
    // 2592000 seconds after now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 86400);
    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(certificate.get(), caKey, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return certificate;
}

// BuildCertRep applies one of these to an otherwise regular reply.
enum class Damage {
    kNone,
    kSignature,  // a bit of the signature flipped
    kDigestAlgorithms,  // the digest list names another algorithm than the signer info
    kNoMessageDigest,  // signed attributes without the content's digest
};

// An optional attribute left unset is omitted from the reply, which is how a test leaves one out.
// The defaults describe a successful CertRep: status "0", message type "3". When content is set,
// it wins over issued; with neither, the signed content is empty.
struct CertRep {
    std::optional<std::string> pkiStatus = std::string("0");
    std::optional<std::string> failInfo;
    std::optional<std::string> messageType = std::string("3");
    std::optional<std::string> transactionId;
    std::optional<Bytes> recipientNonce;
    // SUCCESS: these go in a certificates-only PKCS#7 enveloped for the recipient.
    std::vector<X509*> issued;
    // Borrowed, and needed whenever issued is used, since the envelope is encrypted to its key.
    X509* recipient = nullptr;
    const EVP_CIPHER* cipher = EVP_des_ede3_cbc();
    // Signed content as it is, instead of an envelope.
    std::optional<Bytes> content;
    const EVP_MD* digest = EVP_sha256();
    Damage damage = Damage::kNone;
};

// OpenSSL copies both the object and the data, so the object is freed here and the caller's buffer
// may go away. The stack takes over the new attribute.
inline void AddAttribute(STACK_OF(X509_ATTRIBUTE) * attributes, const char* oid, int type, const void* data,
                         std::size_t length)
{
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_OBJ(nullptr, object, type,
                                                             static_cast<const unsigned char*>(data),
                                                             static_cast<int>(length));
    ASN1_OBJECT_free(object);
    if (attribute != nullptr) {
        sk_X509_ATTRIBUTE_push(attributes, attribute);
    }
}

// The DER CertRep signed by the signer; empty when OpenSSL refused a step.
inline Bytes BuildCertRep(const CertRep& spec, X509* signer, EVP_PKEY* key)
{
    Bytes content;
    if (spec.content) {
        content = *spec.content;
    } else if (!spec.issued.empty()) {
        content = Envelope(CertificatesOnly(spec.issued), spec.recipient, spec.cipher);
    }
    const PKCS7Handle p7(PKCS7_new());
    PKCS7_set_type(p7.get(), NID_pkcs7_signed);
    PKCS7_add_certificate(p7.get(), signer);
    // Also enters the digest in the message's digest list. The signature itself is made further
    // down, after the attributes are in place.
    PKCS7_SIGNER_INFO* signerInfo = PKCS7_add_signature(p7.get(), signer, key, spec.digest);
    if (signerInfo == nullptr) {
        return {};
    }
    STACK_OF(X509_ATTRIBUTE)* attributes = sk_X509_ATTRIBUTE_new_null();
    const auto printable = [&](const char* oid, const std::optional<std::string>& value) {
        if (value) {
            AddAttribute(attributes, oid, V_ASN1_PRINTABLESTRING, value->data(), value->size());
        }
    };
    printable(kTransIdOid, spec.transactionId);
    printable(kMessageTypeOid, spec.messageType);
    printable(kPKIStatusOid, spec.pkiStatus);
    printable(kFailInfoOid, spec.failInfo);
    std::uint8_t senderNonce[16];
    RAND_bytes(senderNonce, sizeof(senderNonce));
    AddAttribute(attributes, kSenderNonceOid, V_ASN1_OCTET_STRING, senderNonce, sizeof(senderNonce));
    if (spec.recipientNonce) {
        AddAttribute(attributes, kRecipientNonceOid, V_ASN1_OCTET_STRING, spec.recipientNonce->data(),
                     spec.recipientNonce->size());
    }
    // Replaces the signer's attribute list with copies. The local stack is therefore freed right
    // after, and the content type is added afterwards, as it would be lost if added before.
    PKCS7_set_signed_attributes(signerInfo, attributes);
    sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
    PKCS7_add_signed_attribute(signerInfo, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
    if (PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        return {};
    }
    // Stores the content directly and signs the attributes as they stand. This goes around
    // PKCS7_dataFinal, which would add the digest, so the signature verifies over attributes that
    // say nothing about the content.
    if (spec.damage == Damage::kNoMessageDigest) {
        ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, content.data(), static_cast<int>(content.size()));
        if (PKCS7_SIGNER_INFO_sign(signerInfo) != 1) {
            return {};
        }
    } else {
        // Content written to this chain is hashed on its way, and PKCS7_dataFinal then adds the
        // digest attribute, signs and stores the content. Empty content skips the write and gets
        // the digest of zero bytes.
        const BIOHandle data(PKCS7_dataInit(p7.get(), nullptr));
        if (!data || (!content.empty() && BIO_write(data.get(), content.data(), static_cast<int>(content.size())) !=
                                               static_cast<int>(content.size())) ||
            PKCS7_dataFinal(p7.get(), data.get()) != 1) {
            return {};
        }
    }
    if (spec.damage == Damage::kSignature) {
        ASN1_OCTET_STRING* signature = signerInfo->enc_digest;
        // Changes one bit in the middle byte, number 128 of a 256-byte signature. The length is
        // unchanged, so the reply still parses and fails at verification.
        signature->data[signature->length / 2] ^= 0x01;
    } else if (spec.damage == Damage::kDigestAlgorithms) {
        X509_ALGOR* algorithm = sk_X509_ALGOR_value(p7->d.sign->md_algs, 0);
        // Picks a digest that differs from the one used: SHA-512 in general, SHA-256 when the
        // reply was signed with SHA-512. The signature does not cover this list, so it can be
        // changed after signing.
        const int other = EVP_MD_get_type(spec.digest) == NID_sha512 ? NID_sha256 : NID_sha512;
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(other), V_ASN1_NULL, nullptr);
    }
    return ToDer(p7.get());
}

}  // namespace vantorkit::test::scep
