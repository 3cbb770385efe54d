/*
 * Fills an s_TRANSACTION from an s_DC_REQ, percent-encodes payload bytes for use in a URL, and
 * turns DER certificate replies into s_DC_CERT lists of PEM texts. PopulateTransaction works in a
 * fixed order, since each product feeds a later one: the digest and the signer key go into the
 * request, the request gives the transaction id, and the id goes into the self-signed certificate.
 * Both extractors build their list with allocDCCert, findDCCert searches such a list, and
 * freeDCCert releases it. The exported functions that return int give 0 on success and 1 on
 * failure, and keep no state between calls.
 */
#include "provider/certificate/scep/SCEPClientUtils.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/Log.h"
#include "provider/certificate/scep/SCEPOpenSSLUtils.h"

namespace vantorkit {

namespace {

constexpr std::int32_t kDefaultKeyBits = 1024;
// Only the printable characters that must be escaped matter here; EncodeURL escapes control bytes
// and bytes from 0x7F up without consulting this list.
constexpr char kReservedCharacters[] = "$&+-,/:;=?@\n\" <>#%{}|\\^~[]`";

// Returns 1, the failure code used here, so that a caller can log and fail in one statement.
int Fail(const char* text)
{
    VT_LOG_DEBUG << text;
    return 1;
}

// A null text matches nothing, so an algorithm name left out of the request falls through to the
// default.
bool Equals(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

int ReadCertificateText(const char* pem, X509** certificate)
{
    return ReadPEMCertificate(pem, std::strlen(pem), certificate);
}

// Given no buffer, X509_NAME_oneline allocates the text itself, so it is copied and then freed
// here. A null result becomes an empty string.
std::string OneLineName(const X509_NAME* name)
{
    char* text = X509_NAME_oneline(name, nullptr, 0);
    std::string result = text != nullptr ? text : "";
    OPENSSL_free(text);
    return result;
}

// Names are matched exactly, case and hyphens included: "sha-256" selects SHA-256, while "SHA-256"
// or "sha256" leaves the MD5 set at the start. Any cipher name other than "blowfish", null
// included, selects triple DES.
void SelectAlgorithms(const s_DC_REQ& request, s_TRANSACTION& transaction)
{
    transaction.m_pDigest = EVP_md5();
    const char* signature = request.m_pszSignatureAlgorithm;
    if (Equals(signature, "sha1") || Equals(signature, "sha-256") || Equals(signature, "sha-512")) {
        transaction.m_pDigest = Equals(signature, "sha1")      ? EVP_sha1()
                                : Equals(signature, "sha-256") ? EVP_sha256()
                                                               : EVP_sha512();
        VT_LOG_DEBUG << "PopulateTransaction: Signature algorithm selected: " << signature;
    }
    const bool blowfish = Equals(request.m_pszEncryptionAlgorithm, "blowfish");
    transaction.m_pCipher = blowfish ? EVP_bf_cbc() : EVP_des_ede3_cbc();
    VT_LOG_DEBUG << "PopulateTransaction: Encryption algorithm selected: " << (blowfish ? "blowfish" : "3des");
}

// Takes the key from the request's PEM text if there is one, otherwise generates an RSA key. A
// generated key arrives as PEM and is read back, so both routes fill m_pSignerKey through the same
// reader.
int LoadSignerKey(const s_DC_REQ& request, s_TRANSACTION& transaction)
{
    if (request.m_pszPrivateKey != nullptr) {
        if (ReadPEMPrivateKey(request.m_pszPrivateKey, std::strlen(request.m_pszPrivateKey),
                              &transaction.m_pSignerKey) != 0) {
            return Fail("Unable to read Private Key");
        }
        return 0;
    }
    char* pem = nullptr;
    // Zero means the request names no size: 0 gives 1024 bits, 2048 stays 2048.
    const std::int32_t bits = request.m_nKeyBits == 0 ? kDefaultKeyBits : request.m_nKeyBits;
    if (GenerateRSAKey(bits, &pem, nullptr) != 0 || pem == nullptr) {
        return Fail("Unable to generate RSA Keys");
    }
    const std::size_t length = std::strlen(pem);
    // The result is kept rather than tested at once, so that the PEM text is wiped whether or not
    // the read succeeded.
    const int read = ReadPEMPrivateKey(pem, length, &transaction.m_pSignerKey);
    // The key's only clear copy outside the key object.
    OPENSSL_clear_free(pem, length);
    if (read != 0) {
        return Fail("Unable to load RSA Private Key");
    }
    return 0;
}

// A supplied request is loaded as it stands, and the subject, challenge password, key usage and
// email fields are then not used. Building one needs the signer key and digest already in the
// transaction.
int LoadRequest(const s_DC_REQ& request, s_TRANSACTION& transaction)
{
    if (request.m_pszCertificateRequest != nullptr) {
        if (ReadPEMRequest(request.m_pszCertificateRequest, std::strlen(request.m_pszCertificateRequest),
                           &transaction.m_pRequest) != 0) {
            return Fail("Unable to read CSR");
        }
        return 0;
    }
    if (CreateCertificateRequest(transaction.m_pSignerKey, request.m_pszSubject, request.m_pszChallengePassword,
                                 transaction.m_pDigest, request.m_pszKeyUsage, request.m_pszEmail,
                                 &transaction.m_pRequest) != 0) {
        return Fail("Unable to create CSR");
    }
    return 0;
}

}  // namespace

// On failure, whatever was loaded so far stays in the transaction and is not freed here, so its
// owner has to release a partly filled one too.
int PopulateTransaction(const s_DC_REQ* request, s_TRANSACTION* transaction)
{
    if (request == nullptr || transaction == nullptr) {
        return 1;
    }
    SelectAlgorithms(*request, *transaction);
    if (request->m_pszCACertificate != nullptr &&
        ReadCertificateText(request->m_pszCACertificate, &transaction->m_pCACertificate) != 0) {
        return Fail("Unable to read CA certificate");
    }
    if (request->m_pszEncryptionCACertificate != nullptr &&
        ReadCertificateText(request->m_pszEncryptionCACertificate, &transaction->m_pEncryptionCACertificate) != 0) {
        return Fail("Unable to read CA certificate for encryption");
    }
    // The left-to-right order matters: LoadRequest may build the request with the key that
    // LoadSignerKey has just stored, and is skipped if that failed.
    if (LoadSignerKey(*request, *transaction) != 0 || LoadRequest(*request, *transaction) != 0) {
        return 1;
    }
    // Needs the finished request, and must come before the self-signing below, which takes the id
    // as an argument.
    if (fingerprint(transaction->m_pRequest, &transaction->m_pszTransactionId) != 0) {
        return Fail("Unable to create transaction ID");
    }
    if (request->m_pszSelfSignedCertificate != nullptr) {
        if (ReadCertificateText(request->m_pszSelfSignedCertificate, &transaction->m_pSignerCertificate) != 0) {
            return Fail("Unable to read Selfsigned Cert");
        }
        return 0;
    }
    if (SelfSignRequest(transaction->m_pRequest, transaction->m_pszTransactionId, transaction->m_pSignerKey,
                        transaction->m_pDigest, &transaction->m_pSignerCertificate) != 0) {
        return Fail("Unable to self sign request");
    }
    return 0;
}

// The bytes 'A', '+', 0x00 become "A%2B%00" with a length of 7, the terminator not counted. The
// caller owns the text and frees it with OPENSSL_free; both outputs are left untouched on failure.
int EncodeURL(const unsigned char* payload, std::size_t length, char** text, std::size_t* textLength)
{
    if (payload == nullptr || length == 0 || text == nullptr || textLength == nullptr) {
        return 1;
    }
    // Worst case: every byte grows to three characters, plus one for the terminator.
    auto* encoded = static_cast<char*>(OPENSSL_malloc(3 * length + 1));
    if (encoded == nullptr) {
        return Fail("Memory allocation failure");
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = payload[i];
        const bool printable = byte >= 0x20 && byte < 0x7F;
        // The printable test has to come first: strchr also finds the terminator, so a zero byte
        // would count as listed.
        if (printable && std::strchr(kReservedCharacters, byte) == nullptr) {
            encoded[at++] = static_cast<char>(byte);
        } else {
            // The size of 4 covers the three characters and snprintf's own terminator, which the
            // next byte or the final terminator overwrites.
            std::snprintf(encoded + at, 4, "%%%02X", byte);
            at += 3;
        }
    }
    encoded[at] = '\0';
    *text = encoded;
    *textLength = at;
    return 0;
}

// Reads a signed PKCS#7 structure and writes its certificates as PEM in the order they are stored.
// The list is handed over only once complete, so *list is unchanged on failure; on success the
// caller frees it with freeDCCert.
int ExtractCARACertificates(const unsigned char* der, std::size_t length, s_DC_CERT** list, const EVP_MD* digest)
{
    // The upper bound keeps the cast to int below from overflowing, as BIO_new_mem_buf takes an
    // int length.
    if (der == nullptr || length == 0 || length > static_cast<std::size_t>(INT32_MAX) || list == nullptr) {
        return 1;
    }
    BIO* bio = BIO_new_mem_buf(der, static_cast<int>(length));
    if (bio == nullptr) {
        return Fail("Memory allocation failure for BIO");
    }
    const std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7_bio(bio, nullptr), PKCS7_free);
    BIO_free(bio);
    if (!p7) {
        // Empties OpenSSL's per-thread error queue, so that a later check does not pick up this
        // failure.
        ERR_clear_error();
        return Fail("d2i_PKCS7_bio failed");
    }
    if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
        return Fail("wrong PKCS#7 type");
    }
    // Borrowed from p7, as are the certificates taken from it, so none of them is freed here.
    STACK_OF(X509)* certificates = p7->d.sign->cert;
    if (certificates == nullptr) {
        return Fail("cannot find certificates");
    }
    const int count = sk_X509_num(certificates);
    if (count <= 0) {
        return Fail("no certificates found");
    }
    s_DC_CERT* made = allocDCCert(static_cast<std::uint32_t>(count));
    if (made == nullptr) {
        return Fail("Memory allocation failure");
    }
    for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (certificate == nullptr) {
            // Works on a half-filled list because the entries start as null: stopping at index 1
            // of 3 frees entry 0 and passes null for the entries not yet written, which
            // OPENSSL_free ignores.
            freeDCCert(&made);
            return Fail("Unable to extract certificate");
        }
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int valueLength = 0;
        if (digest != nullptr && X509_digest(certificate, digest, value, &valueLength) != 1) {
            ERR_clear_error();
            freeDCCert(&made);
            return Fail("Unable to digest X509 CA certificate");
        }
        VT_LOG_DEBUG << "Found certificate with";
        VT_LOG_DEBUG << "  Subject = " << OneLineName(X509_get_subject_name(certificate));
        VT_LOG_DEBUG << "  Issuer  = " << OneLineName(X509_get_issuer_name(certificate));
        if (WritePEMCertificate(certificate, &made->m_ppEntries[i], nullptr) != 0) {
            freeDCCert(&made);
            return Fail("Error while extracting CA/RA certificate\n");
        }
    }
    *list = made;
    return 0;
}

// Handles a reply that is one bare X.509 certificate. The result is a list of one entry, so it can
// be searched and freed just like the list from ExtractCARACertificates.
int ExtractCACertificate(const unsigned char* der, std::size_t length, s_DC_CERT** list)
{
    if (der == nullptr || length == 0 || length > static_cast<std::size_t>(INT32_MAX) || list == nullptr) {
        return 1;
    }
    BIO* bio = BIO_new_mem_buf(der, static_cast<int>(length));
    if (bio == nullptr) {
        return Fail("BIO:Memory allocation failure\n");
    }
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509_bio(bio, nullptr), X509_free);
    BIO_free(bio);
    if (!certificate) {
        ERR_clear_error();
        return Fail("Unable to read payload as X.509 object");
    }
    s_DC_CERT* made = allocDCCert(1);
    if (made == nullptr) {
        return Fail("Memory allocation failure");
    }
    if (WritePEMCertificate(certificate.get(), &made->m_ppEntries[0], nullptr) != 0) {
        freeDCCert(&made);
        return Fail("error while extracting CA certificate");
    }
    *list = made;
    return 0;
}

// The entries start as null and are filled by the caller. A count of 0 gives a valid list with no
// entry array, which freeDCCert also accepts.
s_DC_CERT* allocDCCert(std::uint32_t count)
{
    auto* list = static_cast<s_DC_CERT*>(OPENSSL_zalloc(sizeof(s_DC_CERT)));
    if (list == nullptr) {
        Fail("allocDCCert:Memory allocation failure");
        return nullptr;
    }
    if (count > 0) {
        list->m_ppEntries = static_cast<char**>(OPENSSL_zalloc(sizeof(char*) * count));
        if (list->m_ppEntries == nullptr) {
            OPENSSL_free(list);
            Fail("allocDCCert:Memory allocation failure");
            return nullptr;
        }
    }
    list->m_unCount = count;
    return list;
}

// Entries must come from OpenSSL's allocator, as they are released with OPENSSL_free. The caller's
// pointer is set to null, so a second call does nothing.
void freeDCCert(s_DC_CERT** list)
{
    if (list == nullptr || *list == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < (*list)->m_unCount; ++i) {
        OPENSSL_free((*list)->m_ppEntries[i]);
    }
    OPENSSL_free((*list)->m_ppEntries);
    OPENSSL_free(*list);
    *list = nullptr;
}

// Finds the first entry that meets all the given criteria; a null one is ignored, but at least one
// is required. With only an issuer given and two entries from that issuer, entry 0 is returned.
// The caller frees the copy in *pem with OPENSSL_free, or passes a null pem just to test for a
// match.
int findDCCert(const s_DC_CERT* list, const char* issuer, const char* subject, EVP_PKEY* key, char** pem)
{
    if (list == nullptr || list->m_unCount == 0 || (issuer == nullptr && subject == nullptr && key == nullptr)) {
        return 1;
    }
    for (std::uint32_t i = 0; i < list->m_unCount; ++i) {
        X509* read = nullptr;
        // An empty or unreadable entry ends the search with a failure, even if a later entry would
        // match.
        if (list->m_ppEntries[i] == nullptr || ReadCertificateText(list->m_ppEntries[i], &read) != 0) {
            VT_LOG_DEBUG << "findDCCert:Unable to load certificate = " << i;
            return 1;
        }
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(read, X509_free);
        // Compared with 1 because EVP_PKEY_eq can also return negative values, for instance for
        // keys of different types.
        const bool keyMatches = key == nullptr || EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key) == 1;
        // Names are compared as exact one-line text, so the caller must pass the X509_NAME_oneline
        // form, such as "/C=DE/CN=ca".
        const bool subjectMatches =
            subject == nullptr || OneLineName(X509_get_subject_name(certificate.get())) == subject;
        const bool issuerMatches = issuer == nullptr || OneLineName(X509_get_issuer_name(certificate.get())) == issuer;
        ERR_clear_error();
        if (!keyMatches || !subjectMatches || !issuerMatches) {
            continue;
        }
        if (pem != nullptr) {
            *pem = OPENSSL_strdup(list->m_ppEntries[i]);
            if (*pem == nullptr) {
                return Fail("retrieveDCCert:Memory allocation failure");
            }
        }
        return 0;
    }
    return 1;
}

// Returns a static string that must not be freed, or null for an unknown code, which the caller
// has to check for.
const char* GetOperationName(std::int32_t operation)
{
    switch (operation) {
    case eSCEP_OPERATION_GET_CA_CERT:
        return "GetCACert";
    case eSCEP_OPERATION_GET_CA_CAPS:
        return "GetCACaps";
    case eSCEP_OPERATION_GET_NEXT_CA_CERT:
        return "GetNextCACert";
    case eSCEP_OPERATION_GET_CA_CERT_CHAIN:
        return "GetCACertChain";
    // These four codes share one operation name, so the returned text does not tell them apart.
    case 19:
    case 20:
    case 21:
    case 22:
        return "PKIOperation";
    default:
        VT_LOG_DEBUG << "Unknown operation = " << operation;
        return nullptr;
    }
}

}  // namespace vantorkit
