// Keys and certificate requests of SCEP enrolment: the requester's RSA key, the
// PKCS#10 request built from a "/type=value/..." subject, the self-signed
// certificate that signs SCEP requests, the transaction id (MD5 of the request's
// public key), PEM conversions and the key-usage test. Plain functions: 0 for
// success, 1 for failure (logged); texts they hand back come from the library's
// allocator (OPENSSL_free) and end with a NUL.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>

namespace vantorkit {

// The sizes GenerateRSAKey accepts, in bits.
inline constexpr std::int32_t kSCEPMinimumKeyBits = 1024;
inline constexpr std::int32_t kSCEPMaximumKeyBits = 2048;

int SeedPRNG(std::uint32_t count);
// publicKey may be null.
int GenerateRSAKey(std::int32_t bits, char** privateKey, char** publicKey);
// challengePassword, keyUsage and email may be null.
int CreateCertificateRequest(EVP_PKEY* key, const char* subject, const char* challengePassword, const EVP_MD* digest,
                             const char* keyUsage, const char* email, X509_REQ** request);
// "/CN=alice/O=Home" as a new name (a backslash keeps the next character), or null.
X509_NAME* extractSubject(const char* subject, unsigned long characterType);
// Valid from a day before now to 525600 seconds after it, serial from the transaction id.
int SelfSignRequest(X509_REQ* request, const char* transactionId, EVP_PKEY* key, const EVP_MD* digest,
                    X509** certificate);
// The INTEGER whose content bytes are the first length characters of the text.
int MakeSerialFromText(ASN1_INTEGER** serial, const char* text, std::size_t length);
// The transaction id: the MD5 of the request's DER public key as 32 upper-case hex digits.
int fingerprint(X509_REQ* request, char** transactionId);
// Non-zero when the key-usage extension has the bit (0 digitalSignature, 2 keyEncipherment).
int HasKeyUsageBit(X509* certificate, int bit);
int AddRequestExtension(STACK_OF(X509_EXTENSION)* extensions, int identifier, const char* value);

int ReadPEMCertificate(const char* text, std::size_t length, X509** certificate);
int WritePEMCertificate(X509* certificate, char** text, std::size_t* length);
int ReadPEMPrivateKey(const char* text, std::size_t length, EVP_PKEY** key);
int WritePEMPrivateKey(EVP_PKEY* key, char** text, std::size_t* length);
int WritePEMPublicKey(EVP_PKEY* key, char** text, std::size_t* length);
int ReadPEMRequest(const char* text, std::size_t length, X509_REQ** request);

// Empties the thread's error queue into the log.
void LogOpenSSLErrors();

}  // namespace vantorkit
