// The SCEP transaction record and its pkiMessages: a PKCSReq is the DER
// certificate request enveloped for the CA, wrapped in signed data that carries
// the SCEP signed attributes and written as Base64; a CertRep is checked against
// the transaction (signature, transaction id, message type, nonce), its status
// read, and a successful one decrypted. Plain functions over OpenSSL objects:
// 0 for success, 1 for failure, every failure logged.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

namespace vantorkit {

// SCEP message types, PKI statuses and fail infos (RFC 8894).
enum etSCEPMessageType : std::uint32_t {
    eSCEP_MESSAGE_CERT_REP = 3,
    eSCEP_MESSAGE_PKCS_REQ = 19,
};

enum etSCEPPKIStatus : std::int32_t {
    eSCEP_PKI_STATUS_SUCCESS = 0,
    eSCEP_PKI_STATUS_FAILURE = 2,
    eSCEP_PKI_STATUS_PENDING = 3,
};

enum etSCEPFailInfo : std::int32_t {
    eSCEP_FAIL_BAD_ALG = 0,
    eSCEP_FAIL_BAD_MESSAGE_CHECK = 1,
    eSCEP_FAIL_BAD_REQUEST = 2,
    eSCEP_FAIL_BAD_TIME = 3,
    eSCEP_FAIL_BAD_CERT_ID = 4,
};

// One PKIOperation from the request to its reply. Owned memory comes from the
// library's allocator and goes with FreeTransaction.
struct s_TRANSACTION {
    std::uint32_t m_unRequestType;
    char* m_pszTransactionId;  // owned, NUL-terminated
    unsigned char* m_pSenderNonce;  // owned
    std::uint32_t m_unSenderNonceLength;
    const EVP_MD* m_pDigest;
    const EVP_CIPHER* m_pCipher;
    X509* m_pCACertificate;  // owned; verifies replies
    X509* m_pEncryptionCACertificate;  // owned, optional; receives the envelope when set
    X509* m_pSignerCertificate;  // owned; signs requests, decrypts replies
    EVP_PKEY* m_pSignerKey;  // owned
    X509_REQ* m_pRequest;  // owned
    unsigned char* m_pRequestPayload;  // owned; the Base64 pkiMessage once built
    std::int32_t m_nRequestPayloadLength;
    std::int32_t m_nPKIStatus;
    std::int32_t m_nFailInfo;
    // Before a decode the reply as received (not owned); after a SUCCESS decode the
    // decrypted content, owned, with a NUL after it.
    unsigned char* m_pReplyPayload;
    std::int32_t m_nReplyPayloadLength;
};

// The numeric identifiers of the SCEP attributes; 0 until registered.
struct SCEPObjectIdentifiers {
    int messageType = 0;
    int pkiStatus = 0;
    int failInfo = 0;
    int senderNonce = 0;
    int recipientNonce = 0;
    int transId = 0;
    int extensionReq = 0;
};

// Makes the seven SCEP attribute identifiers known to the library (once per process;
// any thread).
void RegisterObjectIdentifiers();
SCEPObjectIdentifiers GetSCEPObjectIdentifiers();

// A zero-filled record, or null.
s_TRANSACTION* CreateTransaction();
// Frees what the record owns and the record; null is ignored. Not for a record whose
// reply payload is borrowed.
void FreeTransaction(s_TRANSACTION* transaction);

// Reads the request type, transaction id, digest, cipher, certificates, key and
// request; writes a new sender nonce and the Base64 pkiMessage as request payload.
int CreatePKCS7Message(s_TRANSACTION* transaction);
// Checks the reply payload against the record and stores its PKI status and fail
// info; a SUCCESS reply's decrypted content replaces the reply payload (owned).
int DecodePKCS7Message(s_TRANSACTION* transaction);

int AddPrintableAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, const unsigned char* value,
                          std::size_t length, int asn1Type);
int AddOctetAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, const unsigned char* value,
                      std::size_t length, int asn1Type);
// A copy of the attribute's string in a new buffer; a PrintableString copy gets a NUL
// that the length counts.
int ReadSignedAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, int asn1Type, unsigned char** buffer,
                        std::size_t* length);
// The first value of the first attribute of that identifier with a value (not a copy).
int FindAttributeValue(STACK_OF(X509_ATTRIBUTE)* attributes, int identifier, ASN1_TYPE** value);
// Everything pending in the BIO in a new buffer (NUL after the data when terminate).
int ReadAllBIOData(BIO* bio, bool terminate, unsigned char** buffer, std::size_t* length);
// Reads until the BIO has nothing more, never past the length given; the length
// becomes the number of bytes read.
int readBIOdata(BIO* bio, unsigned char* buffer, std::size_t* length);

}  // namespace vantorkit
