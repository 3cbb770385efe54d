// The requester's key, the certificate request, the self-signed signer
// certificate and the transaction id, checked with the openssl command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "provider/certificate/scep/SCEPOpenSSLUtils.h"
#include "provider/certificate/scep/SCEPTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test::scep {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the key, subject, request and signer checks. Request() builds with the fixed key
// from Key(), and RequestText() hands the result to the openssl command, so the text is judged by
// a second parser. googletest makes a new fixture for each test, so log counts start afresh.
class SCEPOpenSSLUtilsTest : public CSCEPTest {
protected:
    EVP_PKEY* Key() { return TestKey({KeyKind::kRSA, 2048, 7}); }
    // An expected success is checked here, so the refusal test calls CreateCertificateRequest
    // itself. The returned handle owns the request; it is null when creation left the pointer
    // unset.
    RequestHandle Request(const char* subject, const char* password = nullptr, const char* keyUsage = nullptr,
                          const char* email = nullptr)
    {
        X509_REQ* request = nullptr;
        EXPECT_EQ(CreateCertificateRequest(Key(), subject, password, EVP_sha256(), keyUsage, email, &request), 0);
        return RequestHandle(request);
    }
    std::string RequestText(X509_REQ* request)
    {
        // The name request.pem is reused, so a second call in the same test replaces the first
        // file. The -verify option also checks the request's signature against its own public key.
        const std::string file = scratch.Write("request.pem", RequestPem(request));
        const std::optional<std::string> text = Openssl({"req", "-in", file, "-noout", "-verify", "-text"});
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }

    CCapturingLogSink log;
    CScratchDirectory scratch;
};

TEST_F(SCEPOpenSSLUtilsTest, KeySizesOutsideTheRangeFailAfterSeeding)
{
    // One bit below and one bit above the accepted range of 1024 to 2048. Each must fail, leave
    // the key pointer null and log once, which gives the count of 2 below.
    for (const std::int32_t bits : {1023, 2049}) {
        char* key = nullptr;
        EXPECT_EQ(GenerateRSAKey(bits, &key, nullptr), 1) << bits;
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(log.Matching("Length out of range 1024-2048").size(), 2u);

    char* key = nullptr;
    char* publicKey = nullptr;
    // The lower bound itself is accepted. The key comes back as PEM text and is parsed again to
    // prove its size; both texts are released with OPENSSL_free, the parsed key with
    // EVP_PKEY_free.
    ASSERT_EQ(GenerateRSAKey(1024, &key, &publicKey), 0);
    EVP_PKEY* read = nullptr;
    ASSERT_EQ(ReadPEMPrivateKey(key, std::strlen(key), &read), 0);
    EXPECT_EQ(EVP_PKEY_get_bits(read), 1024);
    EXPECT_THAT(std::string(publicKey), HasSubstr("-----BEGIN PUBLIC KEY-----"));
    EVP_PKEY_free(read);
    OPENSSL_free(key);
    OPENSSL_free(publicKey);
}

TEST_F(SCEPOpenSSLUtilsTest, SubjectTexts)
{
    struct Case {
        const char* subject;
        // An empty string differs from nothing: "/" must give a name object without entries, while
        // a refused subject gives a null pointer.
        std::optional<std::string> name;  // one-line form; nothing when refused
        const char* logged;
    };
    // An empty value is skipped when another element follows, as in "/CN=/O=Home", but refused at
    // the end of the text, as in "/CN=". Element numbers in the messages start at 0, so "/CN=a/OU"
    // fails on element 1. "/C=USA" is refused because a country code has two letters.
    const Case cases[] = {
        {"/CN=alice/O=Home", "/CN=alice/O=Home", ""},
        {"/CN=alice/O=Example/C=US/", "/CN=alice/O=Example/C=US", ""},
        {"/CN=a\\/b", "/CN=a\\/b", ""},  // one CN entry "a/b"; the one-line form escapes it
        {"/CN=/O=Home", "/O=Home", "No value provided for Subject Attribute CN skipped"},
        {"/XX=1", "", "Subject Attribute XX has no known NID, skipped"},
        {"/", "", ""},
        {"/CN=", std::nullopt, "End of string encountered while processing type of subject name element 0"},
        {"/CN=a/OU", std::nullopt, "End of string encountered while processing type of subject name element 1"},
        {"/CN=a\\", std::nullopt, "Escape character at the end of Subject string"},
        {"/C\\", std::nullopt, "Escape character at the end of subject string"},
        {"CN=alice", std::nullopt, "Invalid Subject format"},
        {"", std::nullopt, "Invalid Subject"},
        {"/C=USA", std::nullopt, "Syntax error in subject 0"},
    };
    for (const Case& c : cases) {
        // Without this, messages from earlier cases would count towards the single match expected
        // below.
        log.Clear();
        X509_NAME* name = extractSubject(c.subject, MBSTRING_ASC);
        if (c.name) {
            ASSERT_NE(name, nullptr) << c.subject;
            // With a null buffer OpenSSL allocates the text, so it must be released with
            // OPENSSL_free.
            char* text = X509_NAME_oneline(name, nullptr, 0);
            EXPECT_EQ(text, *c.name) << c.subject;
            OPENSSL_free(text);
        } else {
            EXPECT_EQ(name, nullptr) << c.subject;
        }
        // An empty text means the log is not checked for this case, not that it must be empty.
        if (*c.logged != '\0') {
            EXPECT_EQ(log.Matching(c.logged).size(), 1u) << c.subject;
        }
        X509_NAME_free(name);
    }
}

TEST_F(SCEPOpenSSLUtilsTest, RequestCarriesPasswordKeyUsageAndCutEmail)
{
    const RequestHandle request = Request("/CN=alice/O=Home", "secret", "digitalSignature,keyEncipherment",
                                          "alice@example.com");
    ASSERT_TRUE(request);
    const std::string text = RequestText(request.get());
    EXPECT_THAT(text, HasSubstr("Subject: CN = alice, O = Home"));
    EXPECT_THAT(text, HasSubstr("challengePassword        :secret"));
    EXPECT_THAT(text, HasSubstr("Digital Signature, Key Encipherment"));
    EXPECT_THAT(text, HasSubstr("email:alice@example.com"));
    // The encoded version number is one less than the version, so version 1 is stored as 0.
    EXPECT_THAT(text, HasSubstr("Version: 1 (0x0)"));

    // No attribute for an empty password; an address of 300 characters is cut so
    // that "email:" and the address take 255.
    const std::string longAddress = std::string(290, 'a') + "@ex.com";
    // The address has 290 + 7 = 297 characters, or 303 with "email:", which is over the limit of
    // 255.
    const RequestHandle bare = Request("/CN=bob", "", nullptr, longAddress.c_str());
    ASSERT_TRUE(bare);
    const std::string bareText = RequestText(bare.get());
    EXPECT_THAT(bareText, Not(HasSubstr("challengePassword")));
    // 255 less the 6 characters of "email:" leaves 249, so the cut falls before the "@". The line
    // break in the pattern proves that nothing follows.
    EXPECT_THAT(bareText, HasSubstr("email:" + std::string(249, 'a') + "\n"));

    X509_REQ* refused = nullptr;
    EXPECT_EQ(CreateCertificateRequest(Key(), "/CN=x", nullptr, EVP_sha256(), "noSuchUsage", nullptr, &refused), 1);
    EXPECT_EQ(log.Matching("Key Usage: Invalid format").size(), 1u);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(SCEPOpenSSLUtilsTest, TransactionIdIsTheMD5OfThePublicKey)
{
    const RequestHandle request = Request("/CN=alice");
    char* id = nullptr;
    ASSERT_EQ(fingerprint(request.get(), &id), 0);
    const std::string transactionId = id;
    OPENSSL_free(id);
    // An MD5 digest has 16 bytes, written as 32 upper-case hex digits.
    EXPECT_EQ(transactionId.size(), 32u);
    EXPECT_EQ(transactionId.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // openssl: the request's public key as DER, then its MD5.
    const std::string requestFile = scratch.Write("request.pem", RequestPem(request.get()));
    ASSERT_TRUE(Openssl({"req", "-in", requestFile, "-pubkey", "-noout", "-out", scratch.File("public.pem")}));
    // The digest covers the whole DER public key structure, algorithm identifier included, not
    // just the modulus and exponent.
    ASSERT_TRUE(Openssl({"pkey", "-pubin", "-in", scratch.File("public.pem"), "-outform", "DER", "-out",
                         scratch.File("public.der")}));
    const std::optional<std::string> md5 = Openssl({"dgst", "-md5", "-r", scratch.File("public.der")});
    ASSERT_TRUE(md5);
    // With -r the digest comes first and the file name after it, so the first 32 characters are
    // the digest. It is in lower case and is raised to match the id.
    std::string expected = md5->substr(0, 32);
    for (char& c : expected) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(transactionId, expected);

    // The same key gives the same id.
    const RequestHandle again = Request("/CN=other");
    ASSERT_EQ(fingerprint(again.get(), &id), 0);
    EXPECT_EQ(std::string(id), transactionId);
    OPENSSL_free(id);
}

TEST_F(SCEPOpenSSLUtilsTest, SignerCertificate)
{
    const RequestHandle request = Request("/CN=alice/O=Home");
    char* id = nullptr;
    ASSERT_EQ(fingerprint(request.get(), &id), 0);
    X509* signer = nullptr;
    const std::time_t now = std::time(nullptr);
    ASSERT_EQ(SelfSignRequest(request.get(), id, Key(), EVP_sha1(), &signer), 0);
    // Takes ownership at once, so the certificate is freed even when a later assertion ends the
    // test.
    const X509Handle owned(signer);

    EXPECT_EQ(X509_get_version(signer), 2);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(signer);
    // The serial number holds the 32 characters of the id as raw bytes, not the number those hex
    // digits spell. The length must be asserted before 32 bytes are read from it.
    ASSERT_EQ(ASN1_STRING_length(serial), 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)), 32), std::string(id));
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(signer), X509_REQ_get_subject_name(request.get())), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(signer), X509_get_subject_name(signer)), 0);
    EXPECT_EQ(X509_verify(signer, Key()), 1);
    EXPECT_EQ(X509_get_signature_nid(signer), NID_sha1WithRSAEncryption);
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(signer), X509_get0_notAfter(signer)), 1);
    // One day plus 525600 seconds makes 612000 seconds, which ASN1_TIME_diff reports as 7 days and
    // 7200 seconds.
    EXPECT_EQ(days * 86400L + seconds, 86400L + 525600L);
    struct tm start {};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(signer), &start), 1);
    // The certificate time is in UTC, so timegm is needed; mktime would shift it by the local time
    // zone.
    const std::time_t notBefore = timegm(&start);
    // Validity starts one day before signing. The 5 seconds allow for the time between reading the
    // clock and making the certificate.
    EXPECT_NEAR(static_cast<double>(notBefore), static_cast<double>(now - 86400), 5.0);
    OPENSSL_free(id);
}

TEST_F(SCEPOpenSSLUtilsTest, KeyUsageBits)
{
    struct Case {
        std::vector<std::string> extensions;
        int digitalSignature;
        int keyEncipherment;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{"keyUsage=digitalSignature"}, 1, 0},
        {{"keyUsage=keyEncipherment"}, 0, 1},
        {{"keyUsage=critical,keyCertSign,cRLSign"}, 0, 0},
    };
    for (const Case& c : cases) {
        CertificateSpec spec;
        spec.extensions = c.extensions;
        const TestCertificatePtr certificate = IssueCertificate(spec);
        // Key usage bits are numbered as in X.509: 0 is digitalSignature and 2 is keyEncipherment.
        // Comparing with 0 first accepts any non-zero result as set. A certificate with no key
        // usage extension must report both as unset.
        EXPECT_EQ(HasKeyUsageBit(certificate->Get(), 0) != 0, c.digitalSignature == 1) << ::testing::PrintToString(c.extensions);
        EXPECT_EQ(HasKeyUsageBit(certificate->Get(), 2) != 0, c.keyEncipherment == 1) << ::testing::PrintToString(c.extensions);
    }
    EXPECT_EQ(HasKeyUsageBit(nullptr, 0), 0);
}

TEST_F(SCEPOpenSSLUtilsTest, PemConversionsRefuseEmptyInput)
{
    X509* certificate = nullptr;
    EXPECT_EQ(ReadPEMCertificate("", 0, &certificate), 1);
    EXPECT_EQ(ReadPEMCertificate("no pem", 6, &certificate), 1);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(ReadPEMPrivateKey("no pem", 6, &key), 1);
    EXPECT_EQ(log.Matching("PEM_read_bio_PrivateKey failed").size(), 1u);
    char* text = nullptr;
    // A null certificate is refused, and the length pointer may be null as well.
    EXPECT_EQ(WritePEMCertificate(nullptr, &text, nullptr), 1);

    const TestCertificatePtr issued = IssueCertificate(CertificateSpec());
    std::size_t length = 0;
    ASSERT_EQ(WritePEMCertificate(issued->Get(), &text, &length), 0);
    // The length leaves out the terminating zero, which the next check finds just behind the text.
    EXPECT_EQ(std::string(text, length), issued->Pem());
    EXPECT_EQ(text[length], '\0');
    ASSERT_EQ(ReadPEMCertificate(text, length, &certificate), 0);
    EXPECT_EQ(X509_cmp(certificate, issued->Get()), 0);
    X509_free(certificate);
    OPENSSL_free(text);
}

}  // namespace
}  // namespace vantorkit::test::scep
