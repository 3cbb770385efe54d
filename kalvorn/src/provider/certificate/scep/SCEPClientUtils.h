// What the SCEP message layer prepares and unpacks: the parameters of one request
// (s_DC_REQ) turned into a ready transaction, the pkiMessage escaped for a query,
// the certificates of a GetCACert reply or of an enrolment reply as PEM texts
// (s_DC_CERT), and the operation names. Plain functions: 0 for success, 1 for
// failure (logged); texts and lists they hand back come from the library's
// allocator.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "provider/certificate/scep/PKCS7Utils.h"

namespace vantorkit {

// Certificates as NUL-terminated PEM texts, in the order of the reply; freed with freeDCCert.
struct s_DC_CERT {
    std::uint32_t m_unCount;
    char** m_ppEntries;
};

// The parameters of one SCEP request. Texts are the caller's, read only during a
// call; null means absent.
struct s_DC_REQ {
    const char* m_pszServerURL = nullptr;
    const char* m_pszPrivateKey = nullptr;  // PEM; absent: a new RSA key
    const char* m_pszSubject = nullptr;  // "/CN=.../O=.../"
    const char* m_pszCertificateRequest = nullptr;  // PEM; absent: one is built
    const char* m_pszChallengePassword = nullptr;
    const char* m_pszEmail = nullptr;
    const char* m_pszKeyUsage = nullptr;
    const char* m_pszCACertificate = nullptr;  // PEM
    const char* m_pszEncryptionCACertificate = nullptr;  // PEM
    const char* m_pszSelfSignedCertificate = nullptr;  // PEM; absent: one is made
    const char* m_pszSignatureAlgorithm = nullptr;  // "sha1", "sha-256", "sha-512"; otherwise MD5
    const char* m_pszEncryptionAlgorithm = nullptr;  // "blowfish"; otherwise triple DES
    std::int32_t m_nKeyBits = 0;  // of a new key; 0 means 1024
    const char* m_pszCAIdentifier = nullptr;  // "message" of GetCACert
};

// SCEP operation codes of the requests.
enum etSCEPOperation : std::int32_t {
    eSCEP_OPERATION_GET_CA_CERT = 1,
    eSCEP_OPERATION_GET_CA_CAPS = 2,
    eSCEP_OPERATION_GET_NEXT_CA_CERT = 3,
    eSCEP_OPERATION_GET_CA_CERT_CHAIN = 4,
    eSCEP_OPERATION_PKCS_REQ = 19,
};

// Fills the algorithms, CA certificates, key, request, transaction id and signer certificate.
int PopulateTransaction(const s_DC_REQ* request, s_TRANSACTION* transaction);
// The payload percent-escaped for a query: printable characters other than the
// reserved ones stay, every other byte becomes "%XX".
int EncodeURL(const unsigned char* payload, std::size_t length, char** text, std::size_t* textLength);
// Every certificate of a certificates-only PKCS#7 (DER); with a digest, each must digest.
int ExtractCARACertificates(const unsigned char* der, std::size_t length, s_DC_CERT** list, const EVP_MD* digest);
// One DER certificate as a one-entry list.
int ExtractCACertificate(const unsigned char* der, std::size_t length, s_DC_CERT** list);
s_DC_CERT* allocDCCert(std::uint32_t count);
void freeDCCert(s_DC_CERT** list);
// The first entry that matches every criterion given (issuer and subject in the
// library's one-line form, the key the certificate belongs to); a copy of its PEM
// text when pem is not null.
int findDCCert(const s_DC_CERT* list, const char* issuer, const char* subject, EVP_PKEY* key, char** pem);
// "GetCACert", "GetCACaps", "GetNextCACert", "GetCACertChain", "PKIOperation" (19 to
// 22), or null.
const char* GetOperationName(std::int32_t operation);

}  // namespace vantorkit
