/*
 * Builds the signed and encrypted PKCS#7 request of a SCEP enrolment and takes apart the signed
 * reply, with one s_TRANSACTION carrying keys, certificates, nonce and payloads through both
 * directions. Going out, the certificate request is DER encoded, enveloped for the CA, signed with
 * the transaction's attributes and left as Base64 in the request payload. Coming back, the reply's
 * signature is checked before its attributes are believed, and only a success status leads on to
 * decryption. The attribute identifiers are shared by the whole process and must be registered
 * before a reply is decoded. Unless noted otherwise, functions that return int answer 0 for
 * success and 1 for failure.
 */
#include "provider/certificate/scep/PKCS7Utils.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/Log.h"

namespace vantorkit {

namespace {

constexpr std::uint32_t kSenderNonceLength = 16;
constexpr int kCopyBlock = 2048;

// Frees every BIO linked behind the held one, which the digest chain from PKCS7_dataInit and the
// Base64 chain need. A BIO pushed onto a held chain must therefore not keep an owner of its own.
struct BIODeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BIOPtr = std::unique_ptr<BIO, BIODeleter>;
struct PKCS7Deleter {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using PKCS7Ptr = std::unique_ptr<PKCS7, PKCS7Deleter>;
// OPENSSL_free is a macro and cannot be named as a deleter directly, hence the wrapper. Buffers
// held this way must come from the OpenSSL allocator.
struct OpenSSLFree {
    void operator()(void* block) const { OPENSSL_free(block); }
};
using Buffer = std::unique_ptr<unsigned char, OpenSSLFree>;

// Gives back the failure code along with the log entry, so that callers can log and leave in a
// single return statement.
int Fail(const char* text)
{
    VT_LOG_DEBUG << text;
    return 1;
}

// NIDs of the SCEP attributes, filled in by RegisterObjectIdentifiers. Zero equals NID_undef, so
// an identifier not registered yet is turned down by FindAttributeValue. They are atomic because
// readers do not take the registration lock.
struct Identifiers {
    std::atomic<int> messageType{0};
    std::atomic<int> pkiStatus{0};
    std::atomic<int> failInfo{0};
    std::atomic<int> senderNonce{0};
    std::atomic<int> recipientNonce{0};
    std::atomic<int> transId{0};
    std::atomic<int> extensionReq{0};
};

Identifiers& TheIdentifiers()
{
    static Identifiers identifiers;
    return identifiers;
}

// The whole text must be decimal digits; -1 otherwise.
std::int32_t DecimalValue(const unsigned char* text, std::size_t length)
{
    // Nine digits are the limit because 999999999 still fits an int32_t while ten digits might
    // not, so the loop needs no overflow check. Leading zeros are accepted: "03" gives 3.
    if (length == 0 || length > 9) {
        return -1;
    }
    std::int32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A PrintableString attribute as its decimal value; 1 when it cannot be read.
int ReadDecimalAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, std::int32_t* value)
{
    unsigned char* text = nullptr;
    std::size_t length = 0;
    if (ReadSignedAttribute(attributes, identifier, V_ASN1_PRINTABLESTRING, &text, &length) != 0) {
        return 1;
    }
    // The length counts the NUL.
    *value = DecimalValue(text, length - 1);
    OPENSSL_free(text);
    return 0;
}

// The stack owns the new attribute, and through it the string, only once the push has succeeded.
// Until then each failure path frees whatever is the outermost object at that point. The value's
// bytes are copied into the string.
int AddStringAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, const unsigned char* value,
                       std::size_t length, int asn1Type)
{
    ASN1_STRING* string = ASN1_STRING_type_new(asn1Type);
    if (string == nullptr) {
        return Fail("Memory allocation failure: ASN1 string");
    }
    // The bound is tested before the cast, since ASN1_STRING_set takes a negative length as a
    // request to measure the data with strlen.
    if (length > static_cast<std::size_t>(INT32_MAX) ||
        ASN1_STRING_set(string, value, static_cast<int>(length)) != 1) {
        ASN1_STRING_free(string);
        return Fail("Unable to set ASN1 string");
    }
    // The attribute takes the string.
    X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create(identifier, asn1Type, string);
    if (attribute == nullptr) {
        ASN1_STRING_free(string);
        return Fail("Memory allocation failure: X509 Attribute");
    }
    if (sk_X509_ATTRIBUTE_push(attributes, attribute) <= 0) {
        X509_ATTRIBUTE_free(attribute);
        return Fail("Unable to push X509 Attribute to stack");
    }
    return 0;
}

// The signed content of the reply, read through the reply's data BIO so that its
// digests are computed on the way; the BIO chain stays open for the signature check.
int CopySignedContent(PKCS7* reply, BIOPtr& dataBio, BIOPtr& content)
{
    dataBio.reset(PKCS7_dataInit(reply, nullptr));
    if (!dataBio) {
        return Fail("Unable to extract PKCS#7 reply data");
    }
    content.reset(BIO_new(BIO_s_mem()));
    if (!content) {
        return Fail("Memory allocation failure");
    }
    unsigned char block[kCopyBlock];
    std::uint64_t count = 0;
    int read = 0;
    // Reading to the end matters even when the content is not wanted, because the digests cover
    // just the bytes that have passed through the chain. The loop ends on end of data and on a
    // read error alike.
    while ((read = BIO_read(dataBio.get(), block, sizeof(block))) > 0) {
        if (BIO_write(content.get(), block, read) != read) {
            return Fail("Unable to copy enveloped data");
        }
        count += static_cast<std::uint64_t>(read);
    }
    // Empty content is not a failure here: pending and failure replies are judged by their
    // attributes alone, and the content is first parsed when the status is success.
    if (count == 0) {
        VT_LOG_DEBUG << "Zero length payload in PKCS#7";
    }
    VT_LOG_DEBUG << "PKCS#7 contains " << count << " bytes of enveloped data";
    return 0;
}

// Only a signature the library reports as verified passes: its check answers 0 on
// several failures (no digest of the signer's algorithm, no messageDigest attribute).
int VerifyReplySignature(PKCS7* reply, BIO* dataBio, X509* caCertificate, PKCS7_SIGNER_INFO** signerInfo)
{
    // Only the first signer is looked at, and an empty signer set yields null and fails below. The
    // pointer handed out belongs to the reply and must not outlive it.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(reply);
    if (signers == nullptr) {
        return Fail("Unable to get signer info");
    }
    *signerInfo = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (*signerInfo == nullptr) {
        return Fail("Unable to get signer info value");
    }
    // The key comes from the CA certificate held by the transaction, not from a certificate
    // carried inside the reply. dataBio must be the chain that CopySignedContent has read to its
    // end, as the digest is taken from it.
    if (caCertificate == nullptr || PKCS7_signatureVerify(dataBio, reply, *signerInfo, caCertificate) != 1) {
        ERR_clear_error();
        return Fail("Error verifying signature");
    }
    return 0;
}

int CheckTransactionId(STACK_OF(X509_ATTRIBUTE)* attributes, const char* stored)
{
    unsigned char* value = nullptr;
    std::size_t length = 0;
    if (ReadSignedAttribute(attributes, GetSCEPObjectIdentifiers().transId, V_ASN1_PRINTABLESTRING, &value,
                            &length) != 0) {
        return Fail("Unable to find transaction ID");
    }
    // Ownership starts only after the read succeeded, since a failed read hands out no buffer. The
    // length includes the NUL: a reply id "AB12" arrives as 5 and is compared as 4 characters.
    const Buffer owned(value);
    // The whole id: a reply for another transaction must not pass on a common prefix.
    const std::size_t replyLength = length - 1;
    if (stored == nullptr || std::strlen(stored) != replyLength || std::memcmp(stored, value, replyLength) != 0) {
        return Fail("Transaction ID does not match");
    }
    return 0;
}

// The CA has to send back the nonce that CreatePKCS7Message put into this same transaction, which
// ties the reply to this request. Calling CreatePKCS7Message again replaces the nonce, so a reply
// to the earlier request no longer matches.
int CheckRecipientNonce(STACK_OF(X509_ATTRIBUTE)* attributes, const s_TRANSACTION& transaction)
{
    unsigned char* value = nullptr;
    std::size_t length = 0;
    if (ReadSignedAttribute(attributes, GetSCEPObjectIdentifiers().recipientNonce, V_ASN1_OCTET_STRING, &value,
                            &length) != 0) {
        return Fail("Unable to find senderNonce");
    }
    const Buffer owned(value);
    // Octet strings carry no added NUL, so the lengths are compared as they are. Testing them
    // first also keeps memcmp within both buffers.
    if (transaction.m_pSenderNonce == nullptr || length != transaction.m_unSenderNonceLength ||
        std::memcmp(value, transaction.m_pSenderNonce, length) != 0) {
        return Fail("Nonce mismatch");
    }
    return 0;
}

// The inner envelope is addressed to the certificate that signed the request, so it opens with the
// signer's key and certificate. The resulting payload is followed by a NUL that its length does
// not count.
int DecryptReplyContent(s_TRANSACTION* transaction, BIO* content)
{
    const PKCS7Ptr envelope(d2i_PKCS7_bio(content, nullptr));
    if (!envelope) {
        return Fail("Unable to decode PKCS#7 reply");
    }
    const BIOPtr decrypted(BIO_new(BIO_s_mem()));
    if (!decrypted) {
        return Fail("Memory allocation failure");
    }
    if (transaction->m_pSignerKey == nullptr || transaction->m_pSignerCertificate == nullptr ||
        PKCS7_decrypt(envelope.get(), transaction->m_pSignerKey, transaction->m_pSignerCertificate,
                      decrypted.get(), 0) != 1) {
        ERR_clear_error();
        return Fail("Unable to decrypt innert PKCS#7 data");
    }
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    // A failed read leaves bytes null, while an oversized one leaves a real buffer. Freeing null
    // does nothing, so one path covers both cases.
    if (ReadAllBIOData(decrypted.get(), true, &bytes, &length) != 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        OPENSSL_free(bytes);
        return Fail("Unable to extract decrypted data");
    }
    transaction->m_pReplyPayload = bytes;
    transaction->m_nReplyPayloadLength = static_cast<std::int32_t>(length);
    return 0;
}

// The enveloped DER of the request payload for the CA's encryption certificate (or
// the CA certificate).
int EnvelopeRequest(const s_TRANSACTION& transaction, Buffer& envelope, std::size_t& envelopeLength)
{
    // Frees the stack but not the certificates in it: the recipient is borrowed from the
    // transaction, and FreeTransaction releases it.
    struct StackDeleter {
        void operator()(STACK_OF(X509)* stack) const { sk_X509_free(stack); }
    };
    const std::unique_ptr<STACK_OF(X509), StackDeleter> recipients(sk_X509_new_null());
    if (!recipients) {
        return Fail("Memory allocation failure: encryption certificate stack");
    }
    // A separate encryption certificate takes precedence, for a CA that signs and decrypts with
    // different keys. Without one the CA certificate serves as recipient.
    X509* recipient = transaction.m_pEncryptionCACertificate != nullptr ? transaction.m_pEncryptionCACertificate
                                                                        : transaction.m_pCACertificate;
    if (recipient == nullptr || sk_X509_push(recipients.get(), recipient) <= 0) {
        return Fail("Unable to add encryption cert to stack");
    }
    // The BIO reads the request payload in place without copying it, so the payload must not be
    // replaced until the encryption is done.
    const BIOPtr input(BIO_new_mem_buf(transaction.m_pRequestPayload, transaction.m_nRequestPayloadLength));
    if (!input) {
        return Fail("Memory allocation failure");
    }
    // PKCS7_BINARY keeps the library from translating line endings as it would for MIME text,
    // which would damage the DER.
    const PKCS7Ptr enveloped(PKCS7_encrypt(recipients.get(), input.get(), transaction.m_pCipher, PKCS7_BINARY));
    if (!enveloped) {
        return Fail("Unable to encrypt request data");
    }
    const BIOPtr der(BIO_new(BIO_s_mem()));
    if (!der) {
        return Fail("Memory allocation failure");
    }
    if (i2d_PKCS7_bio(der.get(), enveloped.get()) != 1) {
        return Fail("Error extracting encrypted data");
    }
    unsigned char* bytes = nullptr;
    if (ReadAllBIOData(der.get(), false, &bytes, &envelopeLength) != 0) {
        return Fail("Error reading encrypted data");
    }
    envelope.reset(bytes);
    VT_LOG_DEBUG << "envelope size = " << envelopeLength;
    return 0;
}

// Has to run after the signer info exists and before PKCS7_dataFinal, because the signature is
// computed over these attributes.
int AddSignedAttributes(const s_TRANSACTION& transaction, PKCS7_SIGNER_INFO* signerInfo)
{
    struct AttributesDeleter {
        void operator()(STACK_OF(X509_ATTRIBUTE)* stack) const { sk_X509_ATTRIBUTE_pop_free(stack, X509_ATTRIBUTE_free); }
    };
    const std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttributesDeleter> attributes(sk_X509_ATTRIBUTE_new_null());
    if (!attributes) {
        return Fail("Memory allocation failure: X509 Attribute");
    }
    const SCEPObjectIdentifiers ids = GetSCEPObjectIdentifiers();
    // Numbers travel as decimal text in a PrintableString, so a type of 19 becomes the characters
    // "19". The longest 32-bit value needs ten digits and a NUL, well within 16 bytes.
    char messageType[16];
    std::snprintf(messageType, sizeof(messageType), "%u", transaction.m_unRequestType);
    // A failed addition leaves its attribute out; the others still go.
    const char* transactionId = transaction.m_pszTransactionId != nullptr ? transaction.m_pszTransactionId : "";
    AddPrintableAttribute(attributes.get(), ids.transId, reinterpret_cast<const unsigned char*>(transactionId),
                          std::strlen(transactionId), V_ASN1_PRINTABLESTRING);
    AddPrintableAttribute(attributes.get(), ids.messageType, reinterpret_cast<const unsigned char*>(messageType),
                          std::strlen(messageType), V_ASN1_PRINTABLESTRING);
    AddOctetAttribute(attributes.get(), ids.senderNonce, transaction.m_pSenderNonce,
                      transaction.m_unSenderNonceLength, V_ASN1_OCTET_STRING);
    // The library stores duplicates of the attributes, so the local stack still frees its own. The
    // call replaces the signer's whole attribute list, which is why contentType is added after it
    // and not before.
    if (PKCS7_set_signed_attributes(signerInfo, attributes.get()) != 1) {
        return Fail("Unable to set signed attributes");
    }
    // PKCS#7 requires a contentType attribute wherever signed attributes are present. The
    // messageDigest attribute that must go with it is added by PKCS7_dataFinal.
    if (PKCS7_add_signed_attribute(signerInfo, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                   OBJ_nid2obj(NID_pkcs7_data)) != 1) {
        return Fail("Unable to add signed attributes");
    }
    return 0;
}

// The signed pkiMessage around the envelope, as Base64 in lines of 64 characters.
int SignAndEncode(s_TRANSACTION* transaction, const unsigned char* envelope, std::size_t envelopeLength)
{
    const PKCS7Ptr outer(PKCS7_new());
    if (!outer) {
        return Fail("Memory allocation failure: outer PKCS#7");
    }
    if (PKCS7_set_type(outer.get(), NID_pkcs7_signed) != 1) {
        return Fail("Error setting PKCS#7 type");
    }
    if (transaction->m_pSignerCertificate == nullptr ||
        PKCS7_add_certificate(outer.get(), transaction->m_pSignerCertificate) != 1) {
        return Fail("Unable to add signer certificate to PKCS#7");
    }
    // Adding the signature also records the digest algorithm in the message. PKCS7_dataInit builds
    // its digest BIOs from that record, so this has to come first.
    PKCS7_SIGNER_INFO* signerInfo = transaction->m_pSignerKey == nullptr || transaction->m_pDigest == nullptr
                                        ? nullptr
                                        : PKCS7_add_signature(outer.get(), transaction->m_pSignerCertificate,
                                                              transaction->m_pSignerKey, transaction->m_pDigest);
    if (signerInfo == nullptr) {
        return Fail("Unable to add signature to PKCS#7");
    }
    if (AddSignedAttributes(*transaction, signerInfo) != 0) {
        return 1;
    }
    if (PKCS7_content_new(outer.get(), NID_pkcs7_data) != 1) {
        return Fail("Memory allocation failure: PKCS7 content");
    }
    const BIOPtr data(PKCS7_dataInit(outer.get(), nullptr));
    if (!data) {
        return Fail("Memory allocation failure: PKCS7 data");
    }
    // Writing through the chain feeds the digest and stores the content in one pass. The bound
    // guards the casts to int, the type BIO_write takes.
    if (envelopeLength > static_cast<std::size_t>(INT32_MAX) ||
        BIO_write(data.get(), envelope, static_cast<int>(envelopeLength)) != static_cast<int>(envelopeLength)) {
        return Fail("Unable to write PKCS7 data to BIO");
    }
    // Finishes the digest, stores the content and signs the attributes. Attributes changed after
    // this point would no longer match the signature.
    if (PKCS7_dataFinal(outer.get(), data.get()) != 1) {
        return Fail("Unable to finalize outer PKCS7");
    }

    BIOPtr memory(BIO_new(BIO_s_mem()));
    if (!memory) {
        return Fail("Memory allocation failure");
    }
    BIOPtr base64(BIO_new(BIO_f_base64()));
    if (!base64) {
        return Fail("Memory allocation failure: base64");
    }
    BIO* chain = BIO_push(base64.get(), memory.get());
    if (chain == nullptr) {
        return Fail("Memory allocation failure: push bio");
    }
    // The chain (held by base64) now owns the memory BIO; it is still read below.
    BIO* text = memory.release();
    // The flush writes out the last incomplete Base64 group with its padding. Without it the text
    // in the memory BIO would be cut short.
    if (i2d_PKCS7_bio(chain, outer.get()) != 1 || BIO_flush(chain) != 1) {
        return Fail("Encode failure in PKCS#7");
    }
    unsigned char* payload = nullptr;
    std::size_t length = 0;
    if (ReadAllBIOData(text, false, &payload, &length) != 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        OPENSSL_free(payload);
        return Fail("Unable to extract request payload");
    }
    // The plain request is replaced only once the encoded message is complete. After a failure the
    // payload is not the finished message, so callers must go by the return value.
    OPENSSL_free(transaction->m_pRequestPayload);
    transaction->m_pRequestPayload = payload;
    transaction->m_nRequestPayloadLength = static_cast<std::int32_t>(length);
    return 0;
}

}  // namespace

// Can be called repeatedly and from several threads: the lock keeps two callers from both finding
// a name missing and creating it twice. Later calls find the existing NIDs and store them again.
void RegisterObjectIdentifiers()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    struct Entry {
        const char* name;
        const char* oid;
        std::atomic<int>* nid;
    };
    Identifiers& ids = TheIdentifiers();
    const Entry entries[] = {
        {"messageType", "2.16.840.1.113733.1.9.2", &ids.messageType},
        {"pkiStatus", "2.16.840.1.113733.1.9.3", &ids.pkiStatus},
        {"failInfo", "2.16.840.1.113733.1.9.4", &ids.failInfo},
        {"senderNonce", "2.16.840.1.113733.1.9.5", &ids.senderNonce},
        {"recipientNonce", "2.16.840.1.113733.1.9.6", &ids.recipientNonce},
        {"transId", "2.16.840.1.113733.1.9.7", &ids.transId},
        {"extensionReq", "2.16.840.1.113733.1.9.8", &ids.extensionReq},
    };
    bool complete = true;
    // One identifier that cannot be created does not stop the rest. Its NID stays undefined, which
    // makes lookups of that attribute fail, and a single warning covers them all.
    for (const Entry& entry : entries) {
        int nid = OBJ_sn2nid(entry.name);
        if (nid == NID_undef) {
            VT_LOG_DEBUG << "Creating the object identifier";
            nid = OBJ_create(entry.oid, entry.name, entry.name);
        }
        entry.nid->store(nid);
        complete = complete && nid != NID_undef;
    }
    if (!complete) {
        VT_LOG_WARNING << "unable to create object identifiers (OID)";
    }
}

// Returns a snapshot by value. Each field is loaded on its own, so a call that overlaps the first
// registration may see some identifiers set and others still zero.
SCEPObjectIdentifiers GetSCEPObjectIdentifiers()
{
    const Identifiers& ids = TheIdentifiers();
    SCEPObjectIdentifiers result;
    result.messageType = ids.messageType.load();
    result.pkiStatus = ids.pkiStatus.load();
    result.failInfo = ids.failInfo.load();
    result.senderNonce = ids.senderNonce.load();
    result.recipientNonce = ids.recipientNonce.load();
    result.transId = ids.transId.load();
    result.extensionReq = ids.extensionReq.load();
    return result;
}

// The zeroed block makes every pointer null, so FreeTransaction can release a transaction at any
// stage of being filled. The result is null when memory runs out.
s_TRANSACTION* CreateTransaction()
{
    auto* transaction = static_cast<s_TRANSACTION*>(OPENSSL_zalloc(sizeof(s_TRANSACTION)));
    if (transaction == nullptr) {
        VT_LOG_DEBUG << "Memory allocation failure";
    }
    return transaction;
}

// The transaction owns what is freed here: strings and buffers must come from the OpenSSL
// allocator, and each certificate field needs a reference of its own even if two fields name the
// same certificate. m_pCipher and m_pDigest are not released.
void FreeTransaction(s_TRANSACTION* transaction)
{
    if (transaction == nullptr) {
        return;
    }
    OPENSSL_free(transaction->m_pszTransactionId);
    OPENSSL_free(transaction->m_pSenderNonce);
    X509_free(transaction->m_pCACertificate);
    X509_free(transaction->m_pEncryptionCACertificate);
    X509_free(transaction->m_pSignerCertificate);
    EVP_PKEY_free(transaction->m_pSignerKey);
    X509_REQ_free(transaction->m_pRequest);
    OPENSSL_free(transaction->m_pRequestPayload);
    OPENSSL_free(transaction->m_pReplyPayload);
    OPENSSL_free(transaction);
}

// Needs the request, signer key and certificate, digest, cipher and a CA certificate set
// beforehand. The request payload passes through two forms, first the DER of the request and then
// the Base64 message.
int CreatePKCS7Message(s_TRANSACTION* transaction)
{
    if (transaction == nullptr) {
        return 1;
    }
    OPENSSL_free(transaction->m_pSenderNonce);
    transaction->m_pSenderNonce = static_cast<unsigned char*>(OPENSSL_malloc(kSenderNonceLength));
    // The length stays zero until the buffer exists, so a failed allocation does not leave a null
    // nonce with a nonzero length.
    transaction->m_unSenderNonceLength = 0;
    if (transaction->m_pSenderNonce == nullptr) {
        return Fail("Memory allocation failure: sender nonce");
    }
    transaction->m_unSenderNonceLength = kSenderNonceLength;
    if (RAND_bytes(transaction->m_pSenderNonce, kSenderNonceLength) != 1) {
        return Fail("Unable to create sender nonce");
    }

    const BIOPtr request(BIO_new(BIO_s_mem()));
    if (!request) {
        return Fail("Memory allocation failure");
    }
    if (transaction->m_pRequest == nullptr || i2d_X509_REQ_bio(request.get(), transaction->m_pRequest) != 1) {
        return Fail("Unable to encode PKCSREQ request");
    }
    (void)BIO_flush(request.get());
    unsigned char* payload = nullptr;
    std::size_t length = 0;
    if (ReadAllBIOData(request.get(), false, &payload, &length) != 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        OPENSSL_free(payload);
        return Fail("Unable to extract encoded request data");
    }
    OPENSSL_free(transaction->m_pRequestPayload);
    transaction->m_pRequestPayload = payload;
    transaction->m_nRequestPayloadLength = static_cast<std::int32_t>(length);
    VT_LOG_DEBUG << "payload size = " << length;

    Buffer envelope;
    std::size_t envelopeLength = 0;
    if (EnvelopeRequest(*transaction, envelope, envelopeLength) != 0) {
        return 1;
    }
    return SignAndEncode(transaction, envelope.get(), envelopeLength);
}

// Returning 0 means the reply was genuine and understood, not that a certificate was issued:
// pending and failure statuses also return 0. Callers must read m_nPKIStatus, and use the reply
// payload as decrypted data only for success.
int DecodePKCS7Message(s_TRANSACTION* transaction)
{
    if (transaction == nullptr || transaction->m_pReplyPayload == nullptr || transaction->m_nReplyPayloadLength <= 0) {
        return Fail("Unable to decode PKCS#7 reply");
    }
    const BIOPtr replyBio(BIO_new_mem_buf(transaction->m_pReplyPayload, transaction->m_nReplyPayloadLength));
    if (!replyBio) {
        return Fail("Memory allocation failure");
    }
    const PKCS7Ptr reply(d2i_PKCS7_bio(replyBio.get(), nullptr));
    if (!reply) {
        ERR_clear_error();
        return Fail("Unable to decode PKCS#7 reply");
    }
    if (!PKCS7_type_is_signed(reply.get()) || reply->d.sign == nullptr) {
        return Fail("PKCS#7 reply is not signed");
    }
    BIOPtr dataBio;
    BIOPtr content;
    // The content is copied before the signature is checked because the check needs the digests
    // this reading computes. Nothing parses the copy until the signature, transaction id, message
    // type and nonce have passed.
    if (CopySignedContent(reply.get(), dataBio, content) != 0) {
        ERR_clear_error();
        return 1;
    }
    PKCS7_SIGNER_INFO* signerInfo = nullptr;
    if (VerifyReplySignature(reply.get(), dataBio.get(), transaction->m_pCACertificate, &signerInfo) != 0) {
        return 1;
    }
    STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signerInfo);
    if (attributes == nullptr) {
        return Fail("No attributes found");
    }
    if (CheckTransactionId(attributes, transaction->m_pszTransactionId) != 0) {
        return 1;
    }
    const SCEPObjectIdentifiers ids = GetSCEPObjectIdentifiers();
    std::int32_t messageType = -1;
    if (ReadDecimalAttribute(attributes, ids.messageType, &messageType) != 0) {
        return Fail("Unable to find message type");
    }
    if (messageType != static_cast<std::int32_t>(eSCEP_MESSAGE_CERT_REP)) {
        VT_LOG_DEBUG << "Wrong message type = " << messageType;
        return 1;
    }
    if (CheckRecipientNonce(attributes, *transaction) != 0) {
        return 1;
    }
    std::int32_t status = -1;
    if (ReadDecimalAttribute(attributes, ids.pkiStatus, &status) != 0) {
        return Fail("Unable to retrieve PKI status");
    }
    // Stored before it is judged, so an unknown status, or -1 for text that is not a number, can
    // still be read from the transaction after the call fails.
    transaction->m_nPKIStatus = status;
    switch (status) {
    case eSCEP_PKI_STATUS_PENDING:
        VT_LOG_DEBUG << "PKI STATUS: PENDING";
        return 0;
    case eSCEP_PKI_STATUS_FAILURE: {
        VT_LOG_DEBUG << "PKI STATUS: FAILURE";
        std::int32_t failInfo = -1;
        if (ReadDecimalAttribute(attributes, ids.failInfo, &failInfo) != 0) {
            return Fail("Unable to find PKI fail information");
        }
        transaction->m_nFailInfo = failInfo;
        // A code outside the known range is only logged. It is kept in m_nFailInfo and the call
        // still succeeds, since the status itself was readable.
        if (failInfo < eSCEP_FAIL_BAD_ALG || failInfo > eSCEP_FAIL_BAD_CERT_ID) {
            VT_LOG_DEBUG << "Unknown PKI fail information";
        }
        return 0;
    }
    case eSCEP_PKI_STATUS_SUCCESS:
        break;
    default:
        return Fail("Unable to find message type");
    }
    VT_LOG_DEBUG << "PKI STATUS: SUCCESS";
    return DecryptReplyContent(transaction, content.get());
}

// The ASN.1 type comes from the caller and is not checked against the function's name; this and
// AddOctetAttribute share one implementation.
int AddPrintableAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, const unsigned char* value,
                          std::size_t length, int asn1Type)
{
    return AddStringAttribute(attributes, identifier, value, length, asn1Type);
}

int AddOctetAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, const unsigned char* value,
                      std::size_t length, int asn1Type)
{
    return AddStringAttribute(attributes, identifier, value, length, asn1Type);
}

// On success the caller owns the buffer and releases it with OPENSSL_free; on failure neither
// output is touched. A PrintableString "19" gives the bytes '1', '9', 0 and length 3, whereas a
// 16-byte octet string gives length 16.
int ReadSignedAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, int asn1Type, unsigned char** buffer,
                        std::size_t* length)
{
    ASN1_TYPE* value = nullptr;
    if (buffer == nullptr || length == nullptr || FindAttributeValue(attributes, identifier, &value) != 0) {
        return 1;
    }
    // The type is tested first because the value is a union, and asn1_string may be read only when
    // the type says a string is stored there.
    if (ASN1_TYPE_get(value) != asn1Type || value->value.asn1_string == nullptr) {
        return Fail("Wrong ASN.1 type");
    }
    const ASN1_STRING* string = value->value.asn1_string;
    const int stringLength = ASN1_STRING_length(string);
    // An empty value counts as an error, so callers that subtract the NUL from a PrintableString's
    // length are left with at least one character.
    if (stringLength < 1) {
        return Fail("Invalid ASN.1 string length");
    }
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(stringLength) + 1));
    if (copy == nullptr) {
        return Fail("Memory allocation failure");
    }
    const unsigned char* bytes = ASN1_STRING_get0_data(string);
    if (bytes == nullptr) {
        OPENSSL_free(copy);
        return Fail("Unable to retrieve ASN.1 string");
    }
    std::memcpy(copy, bytes, static_cast<std::size_t>(stringLength));
    *length = static_cast<std::size_t>(stringLength);
    if (asn1Type == V_ASN1_PRINTABLESTRING) {
        copy[stringLength] = 0;
        *length += 1;
    }
    *buffer = copy;
    return 0;
}

// Returns the first value of the first matching attribute that has one; later duplicates are
// ignored. The result points into the stack and must not be freed. A null stack reports a negative
// count and ends as not found.
int FindAttributeValue(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, ASN1_TYPE** value)
{
    const ASN1_OBJECT* object = OBJ_nid2obj(identifier);
    // NID_undef needs its own test because OBJ_nid2obj answers it with a real object instead of
    // null.
    if (object == nullptr || identifier == NID_undef) {
        ERR_clear_error();
        return Fail("Error creating ASN.1 object");
    }
    const int count = sk_X509_ATTRIBUTE_num(attributes);
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (attribute == nullptr) {
            return Fail("Unable to get X509 attribute value");
        }
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), object) == 0 && X509_ATTRIBUTE_count(attribute) >= 1) {
            *value = X509_ATTRIBUTE_get0_type(attribute, 0);
            return *value != nullptr ? 0 : 1;
        }
    }
    return 1;
}

// Meant for memory BIOs, whose pending count is their whole content. An empty BIO is a failure,
// and the outputs are then left as they were, so callers start with a null buffer. The length
// never counts the NUL, unlike that of ReadSignedAttribute.
int ReadAllBIOData(BIO* bio, bool terminate, unsigned char** buffer, std::size_t* length)
{
    if (bio == nullptr || length == nullptr || buffer == nullptr) {
        return 1;
    }
    const std::size_t pending = BIO_ctrl_pending(bio);
    if (pending < 1) {
        VT_LOG_WARNING << "No data in BIO to read";
        return 1;
    }
    // With 100 bytes pending, 108 are allocated. With terminate at most 107 are read, so the NUL
    // lands at index 100 normally and at index 107 at the latest, still inside the block.
    auto* data = static_cast<unsigned char*>(OPENSSL_malloc(pending + 8));
    if (data == nullptr) {
        VT_LOG_WARNING << "Memory allocation failure";
        return 1;
    }
    // With terminate the last byte of the capacity stays free for the NUL.
    std::size_t read = terminate ? pending + 7 : pending + 8;
    if (readBIOdata(bio, data, &read) != 0) {
        VT_LOG_DEBUG << "readBIOdata failed";
        OPENSSL_free(data);
        *buffer = nullptr;
        *length = 0;
        return 1;
    }
    if (terminate) {
        data[read] = 0;
    }
    *buffer = data;
    *length = read;
    return 0;
}

// The length is the capacity on entry and the number of bytes read on success. On failure it keeps
// the capacity.
int readBIOdata(BIO* bio, unsigned char* buffer, std::size_t* length)
{
    if (bio == nullptr || buffer == nullptr || length == nullptr) {
        return 1;
    }
    std::size_t total = 0;
    while (total < *length) {
        const std::size_t room = *length - total;
        // BIO_read counts in int, so larger buffers are filled in several rounds.
        const int read = BIO_read(bio, buffer + total, room > INT32_MAX ? INT32_MAX : static_cast<int>(room));
        if (read <= 0) {
            break;
        }
        total += static_cast<std::size_t>(read);
    }
    // Running dry after at least one byte is success with a shorter length. Only a read that
    // yields nothing, which includes a capacity of zero, fails.
    if (total == 0) {
        VT_LOG_DEBUG << "readBIOdata:Unable to read BIO";
        return 1;
    }
    *length = total;
    return 0;
}

}  // namespace vantorkit
