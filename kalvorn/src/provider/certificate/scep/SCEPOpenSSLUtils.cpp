/*
 * Creates the key, certificate request, signer certificate and transaction id of an SCEP enrolment
 * with OpenSSL, and converts them to and from PEM. The inputs fix the order:
 * CreateCertificateRequest needs the key, fingerprint digests the public key of that request into
 * the transaction id, and SelfSignRequest needs both the request and the id. The PEM functions all
 * run through the templates ReadPEM and WritePEM. Nothing is shared between calls except OpenSSL's
 * per-thread error queue, which many failure paths clear so that a later check does not find a
 * stale error.
 */
#include "provider/certificate/scep/SCEPOpenSSLUtils.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/CryptographicHash.h"
#include "base/Log.h"
#include "base/SystemServices.h"
#include "provider/certificate/scep/PKCS7Utils.h"

namespace vantorkit {

namespace {

// SelfSignRequest subtracts this from the current time, so a server whose clock runs less than a
// day behind already finds the certificate valid.
constexpr long kSignerValidityBeforeSeconds = 86400;
constexpr long kSignerValidityAfterSeconds = 525600;
constexpr std::size_t kTransactionIdDigits = 32;
// The buffer adds one byte for the NUL. The prefix "email:" takes 6 of the 255 characters, which
// leaves 249 for the address.
constexpr std::size_t kMaxEmailExtensionLength = 255;

struct BIODeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BIOPtr = std::unique_ptr<BIO, BIODeleter>;

int Fail(const char* text)
{
    VT_LOG_DEBUG << text;
    return 1;
}

// The length goes to OpenSSL as an int. A larger one would wrap, and BIO_new_mem_buf takes a
// negative length as a request to use strlen.
int LengthFits(std::size_t length) { return length > 0 && length <= static_cast<std::size_t>(INT32_MAX); }

// Lets write fill a memory BIO and returns the collected bytes as one allocated text. write must
// return 1 for success, as the PEM_write_bio functions do. The outputs are set only when
// everything worked, and length may be null.
template <class Write>
int WritePEM(Write write, const char* failure, char** text, std::size_t* length)
{
    const BIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        return Fail(failure);
    }
    if (write(bio.get()) != 1) {
        ERR_clear_error();
        return 1;
    }
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    if (ReadAllBIOData(bio.get(), true, &bytes, &size) != 0) {
        return 1;
    }
    *text = reinterpret_cast<char*>(bytes);
    if (length != nullptr) {
        *length = size;
    }
    return 0;
}

// Parses the first PEM block of the wanted type and gives the caller a new object to free. A null
// message makes that failure silent, as for certificates and requests, whose callers must report
// it themselves. A failed parse sets *object to null; refused arguments leave it untouched.
template <class T, class Read>
int ReadPEM(const char* text, std::size_t length, T** object, Read read, const char* allocationFailure,
            const char* readFailure)
{
    if (text == nullptr || !LengthFits(length) || object == nullptr) {
        return 1;
    }
    const BIOPtr bio(BIO_new_mem_buf(text, static_cast<int>(length)));
    if (!bio) {
        return allocationFailure != nullptr ? Fail(allocationFailure) : 1;
    }
    *object = read(bio.get());
    if (*object == nullptr) {
        ERR_clear_error();
        return readFailure != nullptr ? Fail(readFailure) : 1;
    }
    return 0;
}

struct SubjectElement {
    std::string type;
    std::string value;
};

// Splits "/type=value/..." at unescaped "=" and "/"; false (logged) on a bad text.
bool SplitSubject(const std::string& text, std::vector<SubjectElement>& elements)
{
    // Position 0 is the leading "/", which extractSubject has checked. "/CN=a\/b/O=Home" gives CN
    // with "a/b", then O with "Home"; a lone "/" gives no elements and still succeeds.
    std::size_t at = 1;
    while (at < text.size()) {
        SubjectElement element;
        bool typeEnded = false;
        // Only "=" ends a type. A "/" met here joins it, so "/CN/O=x" gives the single type
        // "CN/O".
        while (at < text.size()) {
            const char c = text[at];
            if (c == '\\') {
                if (at + 1 >= text.size()) {
                    VT_LOG_DEBUG << "Escape character at the end of subject string\n";
                    return false;
                }
                element.type += text[at + 1];
                at += 2;
            } else if (c == '=') {
                typeEnded = true;
                ++at;
                break;
            } else {
                element.type += c;
                ++at;
            }
        }
        // Something must follow the "=": a text ending in "/CN=" fails here, while "/CN=/O=x"
        // passes and stores an empty value for CN.
        if (!typeEnded || at >= text.size()) {
            VT_LOG_DEBUG << "End of string encountered while processing type of subject name element "
                         << elements.size();
            return false;
        }
        // A further "=" is an ordinary character here, so "/CN=a=b" has the value "a=b". A closing
        // "/" after the last value adds no element.
        while (at < text.size()) {
            const char c = text[at];
            if (c == '\\') {
                if (at + 1 >= text.size()) {
                    VT_LOG_DEBUG << "Escape character at the end of Subject string";
                    return false;
                }
                element.value += text[at + 1];
                at += 2;
            } else if (c == '/') {
                ++at;
                break;
            } else {
                element.value += c;
                ++at;
            }
        }
        elements.push_back(std::move(element));
    }
    return true;
}

// Collects the extensions in a stack because X509_REQ_add_extensions encodes the whole list into
// one request attribute. The caller makes sure that keyUsage or email is given, so the list is not
// empty.
int AddRequestExtensions(X509_REQ* request, const char* keyUsage, const char* email)
{
    struct ExtensionsDeleter {
        void operator()(STACK_OF(X509_EXTENSION)* stack) const { sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free); }
    };
    const std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsDeleter> extensions(sk_X509_EXTENSION_new_null());
    if (!extensions) {
        return Fail("Unable to create V3 extension object");
    }
    if (keyUsage != nullptr && AddRequestExtension(extensions.get(), NID_key_usage, keyUsage) != 0) {
        return Fail("Key Usage: Invalid format");
    }
    if (email != nullptr) {
        char value[kMaxEmailExtensionLength + 1];
        std::snprintf(value, sizeof(value), "email:%s", email);
        if (AddRequestExtension(extensions.get(), NID_subject_alt_name, value) != 0) {
            VT_LOG_DEBUG << "Email format invalid " << email;
            return 1;
        }
    }
    if (X509_REQ_add_extensions(request, extensions.get()) != 1) {
        ERR_clear_error();
        return Fail("Unable to add extensions to the request");
    }
    return 0;
}

}  // namespace

int SeedPRNG(std::uint32_t count)
{
    std::vector<unsigned char> bytes(count);
    if (count == 0 || !SecureRandomGetBytes(bytes.data(), count)) {
        return 1;
    }
    RAND_seed(bytes.data(), static_cast<int>(count));
    return 0;
}

// Returns the key as unencrypted PEM text; the key object itself lives only during the call. After
// a failure there is nothing to free, because *privateKey is either untouched or reset to null.
int GenerateRSAKey(std::int32_t bits, char** privateKey, char** publicKey)
{
    if (privateKey == nullptr) {
        return 1;
    }
    // The key size also serves as the number of seed bytes. Zero and negative sizes become 0,
    // which SeedPRNG refuses, so they fail before the range check is reached.
    const std::uint32_t seedLength = bits > 0 ? static_cast<std::uint32_t>(bits) : 0;
    if (SeedPRNG(seedLength) != 0) {
        VT_LOG_DEBUG << "Unable to seed PRNG of length " << bits;
        LogOpenSSLErrors();
        return 1;
    }
    if (bits < kSCEPMinimumKeyBits || bits > kSCEPMaximumKeyBits) {
        VT_LOG_DEBUG << "Length out of range " << kSCEPMinimumKeyBits << "-" << kSCEPMaximumKeyBits;
        return 1;
    }
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (key == nullptr) {
        ERR_clear_error();
        return Fail("RSA private key generation failed");
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, EVP_PKEY_free);
    if (WritePEMPrivateKey(key, privateKey, nullptr) != 0) {
        return Fail("Unable to extract private key");
    }
    VT_LOG_DEBUG << "Private key generated successfully";
    if (publicKey != nullptr) {
        if (WritePEMPublicKey(key, publicKey, nullptr) != 0) {
            OPENSSL_free(*privateKey);
            *privateKey = nullptr;
            return Fail("Unable to extract public key");
        }
        VT_LOG_DEBUG << "Public key generated successfully";
    }
    return 0;
}

// Fills a new request and signs it last, because the signature covers the version, name, public
// key and attributes, and a later change would invalidate it. key must contain the private half,
// since it signs the request as well as supplying the public key. *request is written only on
// success.
int CreateCertificateRequest(EVP_PKEY* key, const char* subject, const char* challengePassword, const EVP_MD* digest,
                             const char* keyUsage, const char* email, X509_REQ** request)
{
    if (key == nullptr || subject == nullptr || request == nullptr) {
        return 1;
    }
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> made(X509_REQ_new(), X509_REQ_free);
    if (!made) {
        return Fail("X509 REQ Memory allocation failure");
    }
    // PKCS#10 version 1 is encoded as 0.
    if (X509_REQ_set_version(made.get(), 0) != 1) {
        return Fail("Unable to set X509 REQ version");
    }
    if (X509_REQ_set_pubkey(made.get(), key) != 1) {
        return Fail("Unable to set public key of the request");
    }
    X509_NAME* name = extractSubject(subject, MBSTRING_ASC);
    if (name == nullptr) {
        return Fail("Unable to extract Subject");
    }
    // The request keeps its own copy of the name, so this one is freed whatever the result.
    const int named = X509_REQ_set_subject_name(made.get(), name);
    X509_NAME_free(name);
    if (named != 1) {
        return Fail("Unable to extract Subject");
    }
    if (challengePassword != nullptr && *challengePassword != '\0' &&
        X509_REQ_add1_attr_by_NID(made.get(), NID_pkcs9_challengePassword, V_ASN1_PRINTABLESTRING,
                                  reinterpret_cast<const unsigned char*>(challengePassword),
                                  static_cast<int>(std::strlen(challengePassword))) != 1) {
        ERR_clear_error();
        VT_LOG_WARNING << "Failed to generate CSR request due to error adding challenge rc =" << 0;
        return 1;
    }
    if ((keyUsage != nullptr || email != nullptr) && AddRequestExtensions(made.get(), keyUsage, email) != 0) {
        return 1;
    }
    // X509_REQ_sign returns the length of the signature rather than 1, for example 256 with a
    // 2048-bit RSA key, so any positive value is success.
    if (digest == nullptr || X509_REQ_sign(made.get(), key, digest) <= 0) {
        ERR_clear_error();
        return Fail("X509 certificate signing failure");
    }
    *request = made.release();
    return 0;
}

// Adds the elements to a new name in the order written. Unknown types and empty values are logged
// and left out, so the name can end up with fewer entries than the text, or none. A value that
// OpenSSL rejects fails the whole call instead. The caller frees the name.
X509_NAME* extractSubject(const char* subject, unsigned long characterType)
{
    VT_LOG_DEBUG << "extractSubject: Subject =" << (subject != nullptr ? subject : "") << " chType=" << characterType;
    if (subject == nullptr || *subject == '\0') {
        Fail("Invalid Subject");
        return nullptr;
    }
    const std::string text(subject);
    if (text[0] != '/') {
        Fail("Invalid Subject format\n");
        return nullptr;
    }
    std::vector<SubjectElement> elements;
    if (!SplitSubject(text, elements)) {
        return nullptr;
    }
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) {
        Fail("Memory allocation failure in parsing Subject");
        return nullptr;
    }
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const SubjectElement& element = elements[index];
        const int nid = OBJ_txt2nid(element.type.c_str());
        ERR_clear_error();
        if (nid == NID_undef) {
            VT_LOG_DEBUG << "Subject Attribute " << element.type << " has no known NID, skipped\n";
            continue;
        }
        if (element.value.empty()) {
            VT_LOG_DEBUG << "No value provided for Subject Attribute " << element.type << " skipped";
            continue;
        }
        // The -1 appends the entry and the 0 starts a new relative name, so elements are not
        // merged into one multi-valued name. With an MBSTRING type OpenSSL also checks the length
        // the attribute allows, such as two letters for "C".
        if (element.value.size() > static_cast<std::size_t>(INT32_MAX) ||
            X509_NAME_add_entry_by_NID(name, nid, static_cast<int>(characterType),
                                       reinterpret_cast<const unsigned char*>(element.value.data()),
                                       static_cast<int>(element.value.size()), -1, 0) != 1) {
            ERR_clear_error();
            VT_LOG_DEBUG << "Syntax error in subject " << index;
            X509_NAME_free(name);
            return nullptr;
        }
    }
    return name;
}

// Uses the request's name as both subject and issuer, and the request's public key. key must be
// the private half of that public key, otherwise the signature does not verify against the
// certificate itself.
int SelfSignRequest(X509_REQ* request, const char* transactionId, EVP_PKEY* key, const EVP_MD* digest,
                    X509** certificate)
{
    if (request == nullptr || transactionId == nullptr || key == nullptr || digest == nullptr ||
        certificate == nullptr) {
        return 1;
    }
    std::unique_ptr<X509, decltype(&X509_free)> made(X509_new(), X509_free);
    if (!made) {
        return Fail("Memory allocation failure");
    }
    // X.509 version 3 is encoded as 2.
    if (X509_set_version(made.get(), 2) != 1) {
        return Fail("Unable to set version in certificate");
    }
    ASN1_INTEGER* serial = nullptr;
    if (MakeSerialFromText(&serial, transactionId, kTransactionIdDigits) != 0 || serial == nullptr) {
        return Fail("Unable to get serial number");
    }
    const int serialSet = X509_set_serialNumber(made.get(), serial);
    ASN1_INTEGER_free(serial);
    if (serialSet != 1) {
        return Fail("Unable to set serial number");
    }
    // The name, like the public key below, still belongs to the request and is not freed here; the
    // certificate's setters take their own copy or reference.
    X509_NAME* subject = X509_REQ_get_subject_name(request);
    if (subject == nullptr) {
        return Fail("Error getting subject from request");
    }
    if (X509_set_subject_name(made.get(), subject) != 1 || X509_set_issuer_name(made.get(), subject) != 1) {
        return Fail("Unable to set subject name");
    }
    EVP_PKEY* publicKey = X509_REQ_get0_pubkey(request);
    if (publicKey == nullptr) {
        ERR_clear_error();
        return Fail("Error getting public key from request");
    }
    if (X509_set_pubkey(made.get(), publicKey) != 1) {
        return Fail("Unable to set subject name");
    }
    if (X509_gmtime_adj(X509_getm_notBefore(made.get()), -kSignerValidityBeforeSeconds) == nullptr) {
        return Fail("Unable to set Cert start time");
    }
    if (X509_gmtime_adj(X509_getm_notAfter(made.get()), kSignerValidityAfterSeconds) == nullptr) {
        return Fail("Unable to set Cert end time");
    }
    if (X509_sign(made.get(), key, digest) <= 0) {
        ERR_clear_error();
        return Fail("Unable to self sign certificate");
    }
    *certificate = made.release();
    return 0;
}

// Puts the characters themselves, not the number they spell, into a DER INTEGER that OpenSSL then
// parses. "3F" becomes the bytes 02 02 33 46, which is the number 13126. Hex digits are ASCII
// bytes between 0x30 and 0x46, so the top bit is clear and the serial is positive. A text shorter
// than length is refused, and characters beyond it are ignored.
int MakeSerialFromText(ASN1_INTEGER** serial, const char* text, std::size_t length)
{
    // One length byte in DER's short form.
    if (serial == nullptr || text == nullptr || length == 0 || length > 127 || ::strnlen(text, length) != length) {
        return 1;
    }
    std::vector<unsigned char> der(length + 2);
    der[0] = V_ASN1_INTEGER;
    der[1] = static_cast<unsigned char>(length);
    std::memcpy(der.data() + 2, text, length);
    const unsigned char* cursor = der.data();
    *serial = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(der.size()));
    if (*serial == nullptr) {
        ERR_clear_error();
        return 1;
    }
    return 0;
}

// Only the public key enters the digest, so two requests with the same key get the same id
// whatever their subjects or attributes.
int fingerprint(X509_REQ* request, char** transactionId)
{
    if (request == nullptr || transactionId == nullptr) {
        return 1;
    }
    EVP_PKEY* key = X509_REQ_get0_pubkey(request);
    if (key == nullptr) {
        ERR_clear_error();
        VT_LOG_WARNING << "fingerprint:Error getting public key from request";
        return 1;
    }
    const BIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        VT_LOG_WARNING << "Memory allocation failure";
        return 1;
    }
    if (i2d_PUBKEY_bio(bio.get(), key) != 1) {
        ERR_clear_error();
        return Fail("Error encoding public key from request");
    }
    unsigned char* der = nullptr;
    std::size_t length = 0;
    if (ReadAllBIOData(bio.get(), false, &der, &length) != 0) {
        VT_LOG_WARNING << "fingerprint:Error extracting data";
        return 1;
    }
    std::vector<std::uint8_t> digest;
    // The transaction id is a name, not a protection: the library's own MD5 serves in FIPS mode too.
    const std::unique_ptr<ICryptographicHash> hash = CreateCryptographicHash(eDIGEST_MD5, true);
    const bool digested = hash && hash->Update(der, length) && hash->GetDigest(digest) && digest.size() == 16;
    OPENSSL_free(der);
    if (!digested) {
        return Fail("Unable to digest the public key");
    }
    auto* text = static_cast<char*>(OPENSSL_zalloc(40));
    if (text == nullptr) {
        VT_LOG_WARNING << "Memory allocation failure";
        return 1;
    }
    // Each step writes two digits and a NUL that the next step overwrites. The sixteenth starts at
    // offset 30 and leaves the final NUL at 32, inside the 40 bytes; the size check above keeps it
    // so.
    for (std::size_t i = 0; i < digest.size(); ++i) {
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    *transactionId = text;
    return 0;
}

// A certificate without the extension gives 0, just like one whose bit is clear, so the caller
// cannot tell an unstated usage from an excluded one.
int HasKeyUsageBit(X509* certificate, int bit)
{
    if (certificate == nullptr) {
        return 0;
    }
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    if (usage == nullptr) {
        ERR_clear_error();
        return 0;
    }
    const int set = ASN1_BIT_STRING_get_bit(usage, bit);
    ASN1_BIT_STRING_free(usage);
    return set;
}

// Parses value in OpenSSL's configuration syntax, such as "digitalSignature,keyEncipherment" for
// the key usage. Once pushed, the extension belongs to the stack.
int AddRequestExtension(STACK_OF(X509_EXTENSION)* extensions, int identifier, const char* value)
{
    if (extensions == nullptr || value == nullptr) {
        return 1;
    }
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, identifier, value);
    if (extension == nullptr) {
        ERR_clear_error();
        return 1;
    }
    if (sk_X509_EXTENSION_push(extensions, extension) <= 0) {
        X509_EXTENSION_free(extension);
        return 1;
    }
    return 0;
}

int ReadPEMCertificate(const char* text, std::size_t length, X509** certificate)
{
    return ReadPEM(
        text, length, certificate, [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr); },
        nullptr, nullptr);
}

int WritePEMCertificate(X509* certificate, char** text, std::size_t* length)
{
    if (certificate == nullptr || text == nullptr) {
        return 1;
    }
    return WritePEM([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); },
                    "Memory allocation failure", text, length);
}

int ReadPEMPrivateKey(const char* text, std::size_t length, EVP_PKEY** key)
{
    return ReadPEM(
        text, length, key, [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr); },
        "Memory allocation failure\n", "PEM_read_bio_PrivateKey failed\n");
}

// With no cipher given, the key is written unencrypted. The text is therefore secret, and its
// owner should wipe it on release, as the enrolment facade does with OPENSSL_clear_free.
int WritePEMPrivateKey(EVP_PKEY* key, char** text, std::size_t* length)
{
    if (key == nullptr || text == nullptr) {
        return 1;
    }
    return WritePEM(
        [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); },
        "Memory allocation failure\n", text, length);
}

int WritePEMPublicKey(EVP_PKEY* key, char** text, std::size_t* length)
{
    if (key == nullptr || text == nullptr) {
        return 1;
    }
    return WritePEM([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); }, "Memory allocation failure\n", text,
                    length);
}

int ReadPEMRequest(const char* text, std::size_t length, X509_REQ** request)
{
    return ReadPEM(
        text, length, request, [](BIO* bio) { return PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr); },
        nullptr, nullptr);
}

// Takes errors off the queue oldest first, so they are logged in the order they arose. Paths that
// have already called ERR_clear_error leave nothing to show here.
void LogOpenSSLErrors()
{
    unsigned long error = 0;
    while ((error = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof(text));
        VT_LOG_DEBUG << "err_level = " << text;
    }
}

}  // namespace vantorkit
