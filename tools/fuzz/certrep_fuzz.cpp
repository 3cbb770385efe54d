// fuzz-lib: kalvorn_static
// A CertRep from outside, decoded against one fixed transaction as the SCEP
// message layer decodes a reply: a decode either fails or yields a known PKI
// status, and a SUCCESS reply's content is unpacked as the issued certificates.
// The seeds in corpus/certrep were signed with the key of the fixture CA below
// (a key made for this target only), so they reach the checks after the signature.
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "provider/certificate/scep/PKCS7Utils.h"
#include "provider/certificate/scep/SCEPClientUtils.h"

namespace {

using namespace vantorkit;

// The transaction id and sender nonce the seeds answer.
constexpr char kTransactionId[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr unsigned char kSenderNonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr char kCACertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDITCCAgmgAwIBAgIUJ20b4i/cb2F/g6zIWqDyOJ0IzM4wDQYJKoZIhvcNAQEL\n"
    "BQAwFzEVMBMGA1UEAwwMRnV6eiBTQ0VQIENBMCAXDTI2MTIxNDIwNTUxOFoYDzIx\n"
    "MjYxMTIwMjA1NTE4WjAXMRUwEwYDVQQDDAxGdXp6IFNDRVAgQ0EwggEiMA0GCSqG\n"
    "SIb3DQEBAQUAA4IBDwAwggEKAoIBAQCWhmSZl2jVM9xqurJ33mtdRT6nHXsv1htj\n"
    "D5C3kjxpT5AZZQ85akQXY+mMFmfGRM3N7jiPjitr5X1gneaicF66GFEDOuj+FSvW\n"
    "O3tt2rspvf5ZDs1UCCPayON0CiMj1EkY5UCJnjDzMXhX5APCoZVQY/HY7lo1wtZ6\n"
    "OWmDc7s1iHM2ARy1fuL+WtarQEFrEs23w4fRjNxNWsfRl0kqzErfSfVqbBfj4dBX\n"
    "vS2Xqism2nj6gArnGbtfO+6orh7eQzaVBhcjbl3mPceDswnmxt0bKz403G3V8COu\n"
    "K8ibU/WDm7+CYbfjnmJF4zwQ5tUTePzp2DzpK9z2MOoUsLxqmnZ1AgMBAAGjYzBh\n"
    "MB0GA1UdDgQWBBTcY0YoJttIvz2BNbnxtD9Bh/1PdDAfBgNVHSMEGDAWgBTcY0Yo\n"
    "JttIvz2BNbnxtD9Bh/1PdDAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIB\n"
    "BjANBgkqhkiG9w0BAQsFAAOCAQEAH0NkQ+Wb8V0J6IRulmv1deZ2xdSJw2rwIpCW\n"
    "SjnUDiB+IhG1JB61He3zqZfekbOTHFCEV5AgnZbjqp6Ask80m089AQDh6/0XAFCV\n"
    "KWhzDaILozR+XBIfmEHhMfTEXYANJ3/i0FKr4Q0HbkeoKZ7pCVbFrSImQNGUV2Zq\n"
    "L07ZFlMNWFY8LuS2aNBunqWzxxBVI2q00/RzrUVeCYyCZS5TpM70kWeZtf243Ido\n"
    "dgTtZ9MSCADg0y67h186lWQXYewSquFjg9+5iL19Asil8dv9em8AcoJEEIfCCyv6\n"
    "RcMV3CCgFN0lQhGkjc1AWoQSJs7FRtDI5nQMmRnFU0wZsDGsfw==\n"
    "-----END CERTIFICATE-----\n";
constexpr char kSignerCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDFTCCAf2gAwIBAgIUHgRbDikooBRG6sc3FourMv+90JAwDQYJKoZIhvcNAQEL\n"
    "BQAwGTEXMBUGA1UEAwwOZnV6eiByZXF1ZXN0ZXIwIBcNMjYxMjE0MjA1NTE5WhgP\n"
    "MjEyNjExMjAyMDU1MTlaMBkxFzAVBgNVBAMMDmZ1enogcmVxdWVzdGVyMIIBIjAN\n"
    "BgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAhgrkJb5np+tmOCITlQ68NPfMybaY\n"
    "Rr4q2JYpl6Gyq6FPjEmFBfgwjNSI8Ic7T7tPD0QkyT25YU/a5fJo1mFIm38GVPT4\n"
    "JBQWaRUDuZIVtWuBW1R4P5eUXl73Ug+wm1SVey3N4EZvRS+j/8z/72rMh6Cz4olc\n"
    "CIu0MFe6VQ+ekc1sqJEiwwtORhQciBIGGqnHLnRHfM3ooDpgDkJg1q4TuKHnNBkm\n"
    "ajNG3A2dzcXPEe71bEin7KRyKBSoTJCvtiiGQlABTpnX1GWxJgn0ekxYlc/88NhP\n"
    "8hakYzOagyxIGp5gTj5XD+ZlZIGcQptTqOWyTriUxhwHhzGm+rGVxNa5AwIDAQAB\n"
    "o1MwUTAdBgNVHQ4EFgQUKJCRvacPuwcF38fLSkCFdTeMOP0wHwYDVR0jBBgwFoAU\n"
    "KJCRvacPuwcF38fLSkCFdTeMOP0wDwYDVR0TAQH/BAUwAwEB/zANBgkqhkiG9w0B\n"
    "AQsFAAOCAQEAGy5dOoMNG6CoIg9IjLS9Yf4OWPSjBCqj6dhvXMnhhiTo4UC5A1HQ\n"
    "+HUQU1wh7ylbG7yKQSVgIS0VXYRGFLD+WDv8zAqDdMQO1dvL7dNKN5vkb+5Ti4Ht\n"
    "tAXPKDJ3CE3wPWFfO43i41c+c5Gywxiwu+pDPpW2mnk28yAZsAfBk+hcvJrYNyqQ\n"
    "bMo8uSzParA+uk0OxGAJHAANrnOa7RYBgYDyU8Lu2w9vbSPf/2g/KgueNY+IKP0L\n"
    "syYwacU1YuKv9mwmiW1ic6c6PZjP9u/GB9c34F3s8eGmxXRxA7Z9NbdcoF9yYJCr\n"
    "k7mza19EFXCCX9hRlIl+jHRkbXiaNI3Zuw==\n"
    "-----END CERTIFICATE-----\n";
constexpr char kSignerKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEugIBADANBgkqhkiG9w0BAQEFAASCBKQwggSgAgEAAoIBAQCGCuQlvmen62Y4\n"
    "IhOVDrw098zJtphGvirYlimXobKroU+MSYUF+DCM1IjwhztPu08PRCTJPblhT9rl\n"
    "8mjWYUibfwZU9PgkFBZpFQO5khW1a4FbVHg/l5ReXvdSD7CbVJV7Lc3gRm9FL6P/\n"
    "zP/vasyHoLPiiVwIi7QwV7pVD56RzWyokSLDC05GFByIEgYaqccudEd8zeigOmAO\n"
    "QmDWrhO4oec0GSZqM0bcDZ3Nxc8R7vVsSKfspHIoFKhMkK+2KIZCUAFOmdfUZbEm\n"
    "CfR6TFiVz/zw2E/yFqRjM5qDLEganmBOPlcP5mVkgZxCm1Oo5bJOuJTGHAeHMab6\n"
    "sZXE1rkDAgMBAAECgf936U4YpFgeMXPu2qw1mNYS+P/R0KoTl1kxaGnkIOYOjJGB\n"
    "+gUR+NJPGm3D5aLQX34/NZPSBtY4v3F0ibCcwlNkS3h5xgE9yScr6bvjkEwRnuCK\n"
    "Q+Or6JynYx6+ANbZ4BrRlwVbiacQcAY6pVvTkGWO0DhpuZa2mgWjlqjgEktvUMif\n"
    "RQaSDkKPfpJPXF4ZmICjatFhBJsLOIF1S7e+aKCnZrW/TzVA1PBPsQtdMxW02iAQ\n"
    "BtEPQv3ntW6fSONqZUyVlVNakMvlYt3Qt8JnJ5PypcZYgMn+Q0XYx8e4VqL5IWUz\n"
    "PB5hUjgolDQ5ewHfnmsGnmdtzEzEogPIRQH20h0CgYEAua5Z3IG9VEExJNnCxSFg\n"
    "pp+pNVh6NNrTl61EECTdoRVlTh9kOKhOyC7w1La3dDYDs/mG2SKffI9kfmQgBaj8\n"
    "++k/DItKEaU1O6br2p7Ihuye1sFRapph9Mk+zEC3kTZzHQYzhqhLS05lEiqWMrw6\n"
    "fMXAaep6YlJpnfKfoDQIOI0CgYEAuM444zfHow3ZhYZyvb2F1S5tgo8lBk2HzhKp\n"
    "keht/EfqRJHMIZ2ab4tL4PWnrGEhQIcHsEYyfuuFqjUBlLC7tCLum3mBByELzVwV\n"
    "LS7SV6+c8LTqYnEr8g66GKVErCTOZJC5nkdXOfedEv5f6/lMUy6fAXY978XV8i1N\n"
    "HgDqu88CgYA3py1h7TUNGtka/XXmVgG9D1/NEG7Yhroi3RjoadRP4rTRfJEydife\n"
    "0kr2xqkn2MS1XdXwIPOChwwM4f/DEop5CskN/nW94jGZZoeMqEjcP/G/1oOLmyg/\n"
    "EU6UM9WRXauVCHXLJ4gh0yZyEnegT1CMc00fsdrqu17Sq5TylIXeRQKBgB7SNeaf\n"
    "POpSuv5r5+MBIrrlHVpy6Sfd8lJKBoHRE9bJX6bD8hmBIWqM/sCr96TmJheO7ZdW\n"
    "fcFxIj+6y2Ky/vsSAF1prD02I7PCMb3xWx9IqJH0ekqkuUGLdzn5BjT3hnx7LpnZ\n"
    "KBEA3O94ASNn1nThB5/EypuckQvsxjnEyWE9AoGAAtESOAjfuqvw2R8wlMogvYMv\n"
    "LtLbdOmS18zgCccgxDF7EkPfFzNmK5NmXM/92qcAZTlXo4cOtvhrjPoF2GHDUVrr\n"
    "/UAOtQKaf7Mddqlb9KeFKW096ATBU2HYOKkkRFXfylSm0lciwyGMJJa2KR9G7mv7\n"
    "CYZZAIZHscvADRmacmQ=\n"
    "-----END PRIVATE KEY-----\n";

template <class T>
T* ReadPem(const char* text, T* (*read)(BIO*, T**, pem_password_cb*, void*))
{
    BIO* bio = BIO_new_mem_buf(text, -1);
    T* object = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (object == nullptr) {
        std::abort();
    }
    return object;
}

s_TRANSACTION* MakeTransaction()
{
    // The CA may envelope with single DES, which lives in the legacy provider.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || standard == nullptr) {
        std::abort();
    }
    RegisterObjectIdentifiers();
    s_TRANSACTION* transaction = CreateTransaction();
    transaction->m_unRequestType = eSCEP_MESSAGE_PKCS_REQ;
    transaction->m_pszTransactionId = OPENSSL_strdup(kTransactionId);
    transaction->m_pSenderNonce = static_cast<unsigned char*>(OPENSSL_memdup(kSenderNonce, sizeof(kSenderNonce)));
    transaction->m_unSenderNonceLength = sizeof(kSenderNonce);
    transaction->m_pCACertificate = ReadPem<X509>(kCACertificate, PEM_read_bio_X509);
    transaction->m_pSignerCertificate = ReadPem<X509>(kSignerCertificate, PEM_read_bio_X509);
    transaction->m_pSignerKey = ReadPem<EVP_PKEY>(kSignerKey, PEM_read_bio_PrivateKey);
    return transaction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static s_TRANSACTION* const transaction = MakeTransaction();
    if (size > 1 << 20) {
        return 0;
    }
    std::vector<unsigned char> bytes(data, data + size);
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
