// Preparing a transaction, escaping the pkiMessage, and unpacking the
// certificates of GetCACert and enrolment replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "provider/certificate/scep/SCEPClientUtils.h"
#include "provider/certificate/scep/SCEPOpenSSLUtils.h"
#include "provider/certificate/scep/SCEPTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test::scep {
namespace {

using ::testing::HasSubstr;

// freeDCCert takes the address of the pointer and sets it to null. The by-value parameter gives it
// a local copy to clear, so the deleter fits unique_ptr.
struct ListDeleter {
    void operator()(s_DC_CERT* list) const { freeDCCert(&list); }
};
using ListHandle = std::unique_ptr<s_DC_CERT, ListDeleter>;
using TransactionHandle = std::unique_ptr<s_TRANSACTION, decltype(&FreeTransaction)>;

// Copies the entries, so the result stays usable after the list is freed. The list must not be
// null, and its m_unCount entries must all be set.
std::vector<std::string> Entries(const s_DC_CERT* list)
{
    return std::vector<std::string>(list->m_ppEntries, list->m_ppEntries + list->m_unCount);
}

class SCEPClientUtilsTest : public CSCEPTest {
protected:
    CCapturingLogSink log;
    CScratchDirectory scratch;
};

TEST_F(SCEPClientUtilsTest, EncodeURLEscapesReservedAndUnprintableBytes)
{
    // Letters, digits and . _ ! * ' ( ) pass unchanged, while "-" is escaped although URLs allow
    // it bare. The last case guards against signed characters: 0xFF must give %FF, not a
    // sign-extended number.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a%2Bb"},
        {"-", "%2D"},
        {"MIIB/x==\n", "MIIB%2Fx%3D%3D%0A"},
        {"$&,:;?@\" <>#%{}|\\^~[]`", "%24%26%2C%3A%3B%3F%40%22%20%3C%3E%23%25%7B%7D%7C%5C%5E%7E%5B%5D%60"},
        {"Az09._!*'()", "Az09._!*'()"},
        {std::string("\x01\x7F\x80\xFF", 4), "%01%7F%80%FF"},
    };
    for (const auto& [payload, expected] : cases) {
        char* text = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(EncodeURL(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), &text, &length), 0);
        EXPECT_EQ(std::string(text), expected);
        // The length leaves out the closing NUL: "a+b" goes in as 3 bytes and "a%2Bb" comes out
        // with length 5.
        EXPECT_EQ(length, expected.size());
        OPENSSL_free(text);
    }
    char* text = nullptr;
    std::size_t length = 0;
    // The size decides, not the pointer: zero bytes are refused even when the pointer is good.
    EXPECT_EQ(EncodeURL(reinterpret_cast<const unsigned char*>("x"), 0, &text, &length), 1);
}

TEST_F(SCEPClientUtilsTest, OperationNames)
{
    // 1 to 4 each have a name of their own; the message types 19 to 22 travel under the one
    // operation PKIOperation and are told apart inside the message.
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "GetCACert"}, {2, "GetCACaps"}, {3, "GetNextCACert"}, {4, "GetCACertChain"},
        {19, "PKIOperation"}, {20, "PKIOperation"}, {21, "PKIOperation"}, {22, "PKIOperation"},
    };
    for (const auto& [operation, name] : cases) {
        EXPECT_STREQ(GetOperationName(operation), name) << operation;
    }
    // An unknown number gives null and not an empty string, so callers have to test the result
    // before they use it as text.
    EXPECT_EQ(GetOperationName(5), nullptr);
    EXPECT_EQ(log.Matching("Unknown operation = 5").size(), 1u);
}

// Unpacks a package made by the openssl command, then searches the resulting list by key and by
// name.
TEST_F(SCEPClientUtilsTest, CertificatesOfACertificatesOnlyPKCS7InTheirOrder)
{
    const TestCertificatePtr ca = RSAAuthority("/CN=SCEP CA", 1);
    const TestCertificatePtr sign = RSAAuthority("/CN=RA sign", 2, "keyUsage=digitalSignature", ca.get());
    const TestCertificatePtr encrypt = RSAAuthority("/CN=RA encrypt", 3, "keyUsage=keyEncipherment", ca.get());
    // The package as openssl makes it.
    const std::string bundle = scratch.Write("bundle.pem", sign->Pem() + ca->Pem() + encrypt->Pem());
    ASSERT_TRUE(Openssl({"crl2pkcs7", "-nocrl", "-certfile", bundle, "-outform", "DER", "-out", scratch.File("p7.der")}));
    std::ifstream file(scratch.File("p7.der"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    s_DC_CERT* list = nullptr;
    ASSERT_EQ(ExtractCARACertificates(der.data(), der.size(), &list, EVP_sha1()), 0);
    const ListHandle owned(list);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{sign->Pem(), ca->Pem(), encrypt->Pem()}));
    EXPECT_EQ(log.Matching("  Subject = /CN=RA sign").size(), 1u);
    // Three, because the CA certificate is its own issuer and has issued the other two.
    EXPECT_EQ(log.Matching("  Issuer  = /CN=SCEP CA").size(), 3u);

    // Only the certificate that belongs to the key; by subject and issuer in one-line form.
    char* pem = nullptr;
    ASSERT_EQ(findDCCert(list, nullptr, nullptr, encrypt->Key(), &pem), 0);
    EXPECT_EQ(std::string(pem), encrypt->Pem());
    OPENSSL_free(pem);
    // The issuer name alone would fit all three entries; together with the subject it leaves just
    // the CA certificate.
    ASSERT_EQ(findDCCert(list, "/CN=SCEP CA", "/CN=SCEP CA", nullptr, &pem), 0);
    EXPECT_EQ(std::string(pem), ca->Pem());
    OPENSSL_free(pem);
    EXPECT_EQ(findDCCert(list, nullptr, "/CN=nobody", nullptr, &pem), 1);
    // With no criterion at all nothing is found; the search does not fall back to the first entry.
    EXPECT_EQ(findDCCert(list, nullptr, nullptr, nullptr, &pem), 1);
    // A key that belongs to none of the certificates.
    EXPECT_EQ(findDCCert(list, nullptr, nullptr, TestKey({KeyKind::kRSA, 2048, 99}), &pem), 1);
}

// Goes through the ways a package can be unusable, then the single-certificate form, then a list
// with a bad entry.
TEST_F(SCEPClientUtilsTest, RefusedPackages)
{
    const TestCertificatePtr ca = RSAAuthority("/CN=SCEP CA", 1);
    // Starts as null and is checked again after the refusals: a failed extraction must not leave a
    // list behind that somebody would have to free.
    s_DC_CERT* list = nullptr;

    // A well-formed package with no certificates in it counts as an error, not as an empty list.
    const Bytes none = CertificatesOnly({});
    EXPECT_EQ(ExtractCARACertificates(none.data(), none.size(), &list, nullptr), 1);
    EXPECT_EQ(log.Matching("cannot find certificates").size(), 1u);

    const Bytes enveloped = Envelope(Bytes{1, 2, 3}, ca->Get(), EVP_des_ede3_cbc());
    EXPECT_EQ(ExtractCARACertificates(enveloped.data(), enveloped.size(), &list, nullptr), 1);
    EXPECT_EQ(log.Matching("wrong PKCS#7 type").size(), 1u);

    const Bytes garbage{0x30, 0x03, 0x02, 0x01};
    EXPECT_EQ(ExtractCARACertificates(garbage.data(), garbage.size(), &list, nullptr), 1);
    EXPECT_EQ(ExtractCACertificate(garbage.data(), garbage.size(), &list), 1);
    EXPECT_EQ(log.Matching("Unable to read payload as X.509 object").size(), 1u);
    EXPECT_EQ(list, nullptr);

    const Bytes der = DerOf(ca->Get());
    // A lone DER certificate ends up in the same list type, with one entry, so later code can
    // treat both reply forms alike.
    ASSERT_EQ(ExtractCACertificate(der.data(), der.size(), &list), 0);
    const ListHandle owned(list);
    EXPECT_EQ(Entries(list), std::vector<std::string>{ca->Pem()});

    // An entry that does not read ends the search.
    s_DC_CERT* broken = allocDCCert(2);
    // Entries belong to the list and go with it, so they are heap copies and not literals.
    broken->m_ppEntries[0] = OPENSSL_strdup("no certificate");
    const std::string caPem = ca->Pem();
    broken->m_ppEntries[1] = OPENSSL_strdup(caPem.c_str());
    // The second entry has the name looked for, yet the result is 1, because the search ends at
    // entry 0.
    EXPECT_EQ(findDCCert(broken, nullptr, "/CN=SCEP CA", nullptr, nullptr), 1);
    EXPECT_EQ(log.Matching("findDCCert:Unable to load certificate = 0").size(), 1u);
    freeDCCert(&broken);
    EXPECT_EQ(broken, nullptr);
}

// Checks which algorithms the names select, what a populated transaction holds, and what happens
// when no key is supplied.
TEST_F(SCEPClientUtilsTest, PopulateTransactionPicksAlgorithmsByExactName)
{
    const TestCertificatePtr ca = RSAAuthority("/CN=SCEP CA", 1);
    const TestCertificatePtr encrypt = RSAAuthority("/CN=RA encrypt", 3, "keyUsage=keyEncipherment", ca.get());
    const TestCertificatePtr key = RSAAuthority("/CN=requester", 4);
    struct Case {
        const char* signature;
        const char* encryption;
        int digest;
        int cipher;
    };
    // Names match by exact spelling. "SHA1" and "sha256" are not known and fall back to MD5, while
    // "sha1" and "sha-256" are. For ciphers only the lower-case "blowfish" leads away from 3DES;
    // "des", "aes" and null all end there.
    const Case cases[] = {
        {"sha1", "3des", NID_sha1, NID_des_ede3_cbc},      {"SHA1", "des", NID_md5, NID_des_ede3_cbc},
        {"sha256", "aes", NID_md5, NID_des_ede3_cbc},      {"sha-256", "blowfish", NID_sha256, NID_bf_cbc},
        {"sha-512", nullptr, NID_sha512, NID_des_ede3_cbc}, {nullptr, "BLOWFISH", NID_md5, NID_des_ede3_cbc},
    };
    const std::string privateKey = key->KeyPem();
    const std::string caPem = ca->Pem();
    const std::string encryptPem = encrypt->Pem();
    for (const Case& c : cases) {
        s_DC_REQ request;
        request.m_pszPrivateKey = privateKey.c_str();
        request.m_pszSubject = "/CN=alice/";
        request.m_pszChallengePassword = "secret";
        request.m_pszCACertificate = caPem.c_str();
        request.m_pszSignatureAlgorithm = c.signature;
        request.m_pszEncryptionAlgorithm = c.encryption;
        const TransactionHandle transaction(CreateTransaction(), FreeTransaction);
        ASSERT_EQ(PopulateTransaction(&request, transaction.get()), 0);
        EXPECT_EQ(EVP_MD_get_type(transaction->m_pDigest), c.digest) << (c.signature ? c.signature : "null");
        EXPECT_EQ(EVP_CIPHER_get_nid(transaction->m_pCipher), c.cipher) << (c.encryption ? c.encryption : "null");
        EXPECT_EQ(X509_cmp(transaction->m_pCACertificate, ca->Get()), 0);
        EXPECT_EQ(transaction->m_pEncryptionCACertificate, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(transaction->m_pSignerKey, key->Key()), 1);
        // The signer certificate is made for the request, so it must carry the public half of the
        // same key.
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(transaction->m_pSignerCertificate), key->Key()), 1);
        char* id = nullptr;
        // The transaction id is the fingerprint of the request, so it can be worked out again from
        // the request alone.
        ASSERT_EQ(fingerprint(transaction->m_pRequest, &id), 0);
        EXPECT_STREQ(transaction->m_pszTransactionId, id);
        OPENSSL_free(id);
    }

    // No key: one of the key bits (1024 for 0) is made; 4096 is refused.
    s_DC_REQ request;
    request.m_pszSubject = "/CN=alice/";
    request.m_pszCACertificate = caPem.c_str();
    request.m_pszEncryptionCACertificate = encryptPem.c_str();
    const TransactionHandle made(CreateTransaction(), FreeTransaction);
    // No algorithm and no password are named either; a subject and the certificates are enough.
    ASSERT_EQ(PopulateTransaction(&request, made.get()), 0);
    EXPECT_EQ(EVP_PKEY_get_bits(made->m_pSignerKey), 1024);
    EXPECT_EQ(X509_cmp(made->m_pEncryptionCACertificate, encrypt->Get()), 0);
    request.m_nKeyBits = 4096;
    // A fresh transaction, so the refusal comes from the key size and not from what the earlier
    // call left behind.
    const TransactionHandle refused(CreateTransaction(), FreeTransaction);
    EXPECT_EQ(PopulateTransaction(&request, refused.get()), 1);
    EXPECT_EQ(log.Matching("Unable to generate RSA Keys").size(), 1u);
}

}  // namespace
}  // namespace vantorkit::test::scep
