/*
 * Turns the bytes of a PKCS#12 package into at most one item, an identity with its chain. OpenSSL
 * decodes the package, the MAC check settles which form of password fits, and the parse then uses
 * that same form. A package that parses but lacks a key or a certificate gives errSecSuccess with
 * an empty list.
 */
#include "platform/security/PKCS12.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <limits>

namespace platform::security {

OSStatus PKCS12Import(const std::uint8_t* data, std::size_t length, const std::optional<std::string>& passphrase,
                      std::vector<PKCS12ImportItem>* items)
{
    // The decoder takes a long, so a larger length would turn negative in the cast.
    if (data == nullptr || items == nullptr || length == 0 ||
        length > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        return errSecParam;
    }
    items->clear();
    // d2i_PKCS12 moves the pointer it is given, hence the copy.
    const unsigned char* cursor = data;
    PKCS12* package = d2i_PKCS12(nullptr, &cursor, static_cast<long>(length));
    if (package == nullptr) {
        ERR_clear_error();
        return errSecDecode;
    }
    // Without a passphrase the package may be protected by none or by the empty one.
    const char* password = passphrase ? passphrase->c_str() : nullptr;
    // PKCS#12 derives different keys from a null password and an empty one. Only a caller without
    // a passphrase gets the second try, and the form that fitted goes on to the parse.
    if (PKCS12_mac_present(package) == 1 && PKCS12_verify_mac(package, password, -1) != 1) {
        if (passphrase || PKCS12_verify_mac(package, "", 0) != 1) {
            PKCS12_free(package);
            ERR_clear_error();
            return errSecAuthFailed;
        }
        password = "";
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    const int parsed = PKCS12_parse(package, password, &key, &certificate, &others);
    PKCS12_free(package);
    OSStatus status = parsed == 1 ? errSecSuccess : errSecDecode;
    if (status == errSecSuccess && certificate != nullptr && key != nullptr) {
        PKCS12ImportItem item;
        const CertificateRef leaf = Certificate::CreateWithX509(certificate);
        item.identity = Identity::Create(leaf, key);
        if (item.identity) {
            item.certificateChain.push_back(leaf);
            // For a null stack sk_X509_num returns -1, so the loop is skipped.
            for (int i = 0; i < sk_X509_num(others); ++i) {
                if (CertificateRef extra = Certificate::CreateWithX509(sk_X509_value(others, i))) {
                    item.certificateChain.push_back(std::move(extra));
                }
            }
            items->push_back(std::move(item));
        } else {
            status = errSecDecode;
        }
    }
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(others, X509_free);
    ERR_clear_error();
    return status;
}

}  // namespace platform::security
