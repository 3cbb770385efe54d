// fuzz-lib: kalvorn_static
// A PKCS#12 package from outside, opened with the password "fuzz" and with
// none: an import either fails or gives identities whose key belongs to their
// certificate.
//
// A package opens only when its MAC holds under the password, so an input is
// mostly the package's parts, which the target seals and authenticates before
// the import sees them:
//   byte 0   the form: bits 0-1: 0 none, the rest of the input is the whole
//            package as received; 1 a MAC and seals under "fuzz"; 2 no MAC, seals
//            under "fuzz"; 3 a MAC and seals under the empty password. Bits 2-3
//            how keys are sealed, bits 4-5 how safes are sealed: 0 not at all,
//            1 PBES2 with AES-256, 2 SHA-1 with 3DES, 3 SHA-1 with 40-bit RC2.
//            Bits 6-7 the MAC's digest (SHA-256, SHA-1, SHA-512, MD5)
//   byte 1   iterations, 1 to 16: of the seals (low half), of the MAC (high half)
//   then     bags, at most eight, each a kind byte, a length byte and that many
//            bytes, the bag's friendly name. Kind bits 0-2: 0 the requester's key,
//            1 the requester's certificate, 2 the CA's certificate, 3 the CA's
//            key, 4 a secret of the bytes, 5 a certificate whose DER is the bytes,
//            6 the requester's key sealed under another password, 7 a key whose
//            PKCS#8 DER is the bytes (left out when they do not read); bit 3 the
//            bag starts a new safe; bit 4 the bytes are the bag's local key id too
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FieldReader.h"
#include "FixtureIdentities.h"
#include "platform/security/PKCS12.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kMaximumBags = 8;

// A key's PKCS#8 DER: read back for each bag, which costs far less than encoding the key again.
Bytes PKCS8Der(EVP_PKEY* key)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    const int length = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : -1;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) {
        std::abort();
    }
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

struct Fixture {
    X509* caCertificate = fuzzfixture::TheIdentities().caCertificate;
    Bytes caKey = PKCS8Der(fuzzfixture::TheIdentities().caKey);
    X509* requesterCertificate = fuzzfixture::TheIdentities().requesterCertificate;
    Bytes requesterKey = PKCS8Der(fuzzfixture::TheIdentities().requesterKey);
};

const Fixture& TheFixture()
{
    // 40-bit RC2 lives in the legacy provider.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || standard == nullptr) {
        std::abort();
    }
    static const Fixture fixture;
    return fixture;
}

// The seal of a 2-bit choice: -1 none, else the algorithm's identifier.
int Seal(unsigned choice)
{
    const int seals[] = {-1, NID_aes_256_cbc, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC};
    return seals[choice & 3];
}

PKCS12_SAFEBAG* KeyBag(const Bytes& der, int seal, const char* password, int iterations)
{
    const unsigned char* cursor = der.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size()));
    if (info == nullptr) {
        return nullptr;
    }
    PKCS12_SAFEBAG* bag = seal == -1 ? PKCS12_SAFEBAG_create0_p8inf(info)
                                     : PKCS12_SAFEBAG_create_pkcs8_encrypt(seal, password, -1, nullptr, 0,
                                                                           iterations, info);
    if (seal != -1 || bag == nullptr) {
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    return bag;
}

// A certificate bag whose certificate's DER is the bytes as they are.
PKCS12_SAFEBAG* RawCertificateBag(const Bytes& der)
{
    ASN1_TYPE* any = ASN1_TYPE_new();
    ASN1_STRING* encoding = ASN1_STRING_type_new(V_ASN1_OTHER);
    PKCS12_SAFEBAG* bag = nullptr;
    if (any != nullptr && encoding != nullptr &&
        ASN1_STRING_set(encoding, der.data(), static_cast<int>(der.size())) == 1) {
        ASN1_TYPE_set(any, V_ASN1_OTHER, encoding);
        encoding = nullptr;
        bag = PKCS12_item_pack_safebag(any, ASN1_ITEM_rptr(ASN1_ANY), NID_x509Certificate, NID_certBag);
    }
    ASN1_STRING_free(encoding);
    ASN1_TYPE_free(any);
    return bag;
}

PKCS12_SAFEBAG* Bag(std::uint8_t kind, const Bytes& bytes, int keySeal, const char* password, int iterations)
{
    const Fixture& fixture = TheFixture();
    switch (kind & 7) {
    case 0:
        return KeyBag(fixture.requesterKey, keySeal, password, iterations);
    case 1:
        return PKCS12_SAFEBAG_create_cert(fixture.requesterCertificate);
    case 2:
        return PKCS12_SAFEBAG_create_cert(fixture.caCertificate);
    case 3:
        return KeyBag(fixture.caKey, keySeal, password, iterations);
    case 4:
        return PKCS12_SAFEBAG_create_secret(NID_pkcs7_data, V_ASN1_OCTET_STRING, bytes.data(),
                                            static_cast<int>(bytes.size()));
    case 5:
        return RawCertificateBag(bytes);
    case 6:
        return KeyBag(fixture.requesterKey, keySeal == -1 ? NID_aes_256_cbc : keySeal, "not the password",
                      iterations);
    default:
        return KeyBag(bytes, keySeal, password, iterations);
    }
}

// The package the input describes.
Bytes Package(fuzzfixture::CFieldReader& in)
{
    const std::uint8_t form = in.Byte();
    if ((form & 3) == 0) {
        return in.Rest();
    }
    const std::uint8_t iterations = in.Byte();
    const char* password = (form & 3) == 3 ? "" : "fuzz";
    const int sealIterations = (iterations & 0x0F) + 1;
    STACK_OF(PKCS7)* safes = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const auto closeSafe = [&] {
        if (bags != nullptr) {
            PKCS12_add_safe(&safes, bags, Seal(form >> 4), sealIterations, password);
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
            bags = nullptr;
        }
    };
    for (std::size_t i = 0; i < kMaximumBags && !in.Empty(); ++i) {
        const std::uint8_t kind = in.Byte();
        const Bytes bytes = in.Field();
        if ((kind & 8) != 0) {
            closeSafe();
        }
        PKCS12_SAFEBAG* bag = Bag(kind, bytes, Seal(form >> 2), password, sealIterations);
        if (bag == nullptr) {
            continue;
        }
        if (!bytes.empty()) {
            PKCS12_add_friendlyname_asc(bag, reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
            if ((kind & 0x10) != 0) {
                PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            }
        }
        if ((bags == nullptr && (bags = sk_PKCS12_SAFEBAG_new_null()) == nullptr) ||
            sk_PKCS12_SAFEBAG_push(bags, bag) <= 0) {
            PKCS12_SAFEBAG_free(bag);
        }
    }
    closeSafe();
    PKCS12* package = safes != nullptr ? PKCS12_add_safes(safes, 0) : nullptr;
    sk_PKCS7_pop_free(safes, PKCS7_free);
    Bytes der;
    const EVP_MD* const digests[] = {EVP_sha256(), EVP_sha1(), EVP_sha512(), EVP_md5()};
    if (package != nullptr && ((form & 3) == 2 || PKCS12_set_mac(package, password, -1, nullptr, 0,
                                                                 (iterations >> 4) + 1, digests[form >> 6]) == 1)) {
        unsigned char* bytes = nullptr;
        const int length = i2d_PKCS12(package, &bytes);
        if (length > 0) {
            der.assign(bytes, bytes + length);
        }
        OPENSSL_free(bytes);
    }
    PKCS12_free(package);
    return der;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::security;
    if (size > 1 << 20) {
        return 0;
    }
    fuzzfixture::CFieldReader input(data, size);
    const Bytes package = Package(input);
    std::vector<PKCS12ImportItem> items;
    for (const std::optional<std::string>& passphrase : {std::optional<std::string>("fuzz"), std::optional<std::string>()}) {
        if (PKCS12Import(package.data(), package.size(), passphrase, &items) != errSecSuccess) {
            continue;
        }
        for (const PKCS12ImportItem& item : items) {
            if (!item.identity || item.certificateChain.empty() ||
                X509_check_private_key(item.identity->GetCertificate()->Get(), item.identity->GetPrivateKey()) != 1) {
                std::abort();
            }
        }
    }
    return 0;
}
