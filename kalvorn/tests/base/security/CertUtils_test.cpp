#include "base/security/CertUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509err.h>

#include "base/security/CommonSecurityPolicy.h"
#include "base/security/VTCertificateUtil.h"
#include "platform/security/PKCS12.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "support/CapturingLogSink.h"
#include "support/ScopedTimeZone.h"
#include "support/StderrLogSink.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

using test::CertificateSpec;
using test::IssueCertificate;
using test::KeyKind;
using ::testing::HasSubstr;

constexpr std::int64_t kDay = 86400;

ASN1_TIME* RawTime(int type, const char* text)
{
    ASN1_TIME* time = ASN1_STRING_type_new(type);
    ASN1_STRING_set(time, text, -1);
    return time;
}

TEST(CertUtils, ReadsUTCAndGeneralizedTimesAsUTC)
{
    struct Case {
        int type;
        const char* text;
        bool ok;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", true, 2524607999},
        {V_ASN1_UTCTIME, "500101000000Z", true, 2524608000},
        {V_ASN1_UTCTIME, "950101000000Z", true, 788918400},
        {V_ASN1_UTCTIME, "890101000000Z", true, 3755376000},
        {V_ASN1_GENERALIZEDTIME, "20510101000000Z", true, 2556144000},
        {V_ASN1_GENERALIZEDTIME, "19700101000001Z", true, 1},
        {V_ASN1_UTCTIME, "491231235959", false, 0},
        {V_ASN1_UTCTIME, "4912312359590", false, 0},
        {V_ASN1_UTCTIME, "49123123595Z", false, 0},
        {V_ASN1_UTCTIME, "491331235959Z", false, 0},
        {V_ASN1_UTCTIME, "4912a1235959Z", false, 0},
        {V_ASN1_GENERALIZEDTIME, "491231235959Z", false, 0},
        {V_ASN1_OCTET_STRING, "491231235959Z", false, 0},
    };
    for (const char* zone : {"KIT-14", "KIT+11"}) {
        test::CScopedTimeZone timeZone(zone);
        for (const Case& testCase : cases) {
            SCOPED_TRACE(std::string(zone) + " " + testCase.text);
            ASN1_TIME* time = RawTime(testCase.type, testCase.text);
            std::time_t seconds = 0;
            EXPECT_EQ(CCertUtils::ConvertASN1TimeToTime(time, &seconds), testCase.ok);
            if (testCase.ok) {
                EXPECT_EQ(seconds, testCase.seconds);
            }
            ASN1_STRING_free(time);
        }
    }
}

TEST(CertUtils, DatesOfACertificateWithoutATimeZoneShift)
{
    test::CScopedTimeZone timeZone("KIT-14");
    CertificateSpec spec;
    spec.absoluteDates = true;
    spec.notBefore = 1700000000;
    spec.notAfter = 4102444800;  // 2100-01-01, a GeneralizedTime
    const test::TestCertificatePtr certificate = IssueCertificate(spec);
    EXPECT_EQ(CCertUtils::GetCertValidityNotBefore(certificate->Get()).GetTime(), 1700000000);
    EXPECT_EQ(CCertUtils::GetCertValidityNotAfter(certificate->Get()).GetTime(), 4102444800);
}

TEST(CertUtils, DaysUntilExpiryAndExpiredCertificates)
{
    CertificateSpec valid;
    valid.notAfter = 10 * kDay + 3600;
    CertificateSpec expired;
    expired.notBefore = -10 * kDay;
    expired.notAfter = -60;
    const test::TestCertificatePtr good = IssueCertificate(valid);
    const test::TestCertificatePtr old = IssueCertificate(expired);
    EXPECT_EQ(CCertUtils::GetDaysUntilExpiry(good->Get()), 10u);
    EXPECT_FALSE(CCertUtils::IsCertificateExpired(good->Get()));
    EXPECT_EQ(CCertUtils::GetDaysUntilExpiry(old->Get()), 0xFFFFFFFFu);
    EXPECT_TRUE(CCertUtils::IsCertificateExpired(old->Get()));
}

TEST(CertUtils, TimeUntilRenewalClampsThePercentage)
{
    // Valid from 10 days ago for 100 days.
    CertificateSpec spec;
    spec.notBefore = -10 * kDay;
    spec.notAfter = 90 * kDay;
    const test::TestCertificatePtr certificate = IssueCertificate(spec);
    const auto seconds = [&](std::int32_t percentage) {
        return static_cast<std::int64_t>(CCertUtils::GetTimeUntilRenewal(certificate->Get(), percentage).GetTotalSeconds());
    };
    EXPECT_NEAR(seconds(90), 80 * kDay, 5);
    EXPECT_NEAR(seconds(150), 90 * kDay, 5);
    EXPECT_NEAR(seconds(100), 90 * kDay, 5);
    EXPECT_EQ(seconds(-5), 0);
    EXPECT_EQ(seconds(5), 0);
}

TEST(CertUtilsDeathTest, RenewalAndExpiryNeedACertificate)
{
    test::CStderrLogSink sink;
    EXPECT_DEATH(CCertUtils::GetTimeUntilRenewal(nullptr, 90), "pCertificate");
    EXPECT_DEATH(CCertUtils::IsCertificateExpired(nullptr), "pCertificate");
}

TEST(CertUtils, MatchHostnameAcceptsOnlyWholeLeftMostWildcards)
{
    test::CCapturingLogSink log;
    CertificateSpec wildcard;
    wildcard.extensions = {"subjectAltName=DNS:*.example.com,DNS:Exact.Example.NET"};
    CertificateSpec partial;
    partial.extensions = {"subjectAltName=DNS:www*.example.com"};
    CertificateSpec commonName;
    commonName.subject = "/CN=cn.example.org";
    CertificateSpec dnsAndCommonName;
    dnsAndCommonName.subject = "/CN=cn.example.org";
    dnsAndCommonName.extensions = {"subjectAltName=DNS:san.example.org"};
    const test::TestCertificatePtr star = IssueCertificate(wildcard);
    const test::TestCertificatePtr www = IssueCertificate(partial);
    const test::TestCertificatePtr cn = IssueCertificate(commonName);
    const test::TestCertificatePtr both = IssueCertificate(dnsAndCommonName);
    struct Case {
        X509* certificate;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {star->Get(), "a.example.com", true},       {star->Get(), "A.EXAMPLE.COM", true},
        {star->Get(), "a.b.example.com", false},    {star->Get(), "example.com", false},
        {star->Get(), "exact.example.net", true},   {star->Get(), ".example.com", true},
        {www->Get(), "www1.example.com", false},    {www->Get(), "www.example.com", false},
        {cn->Get(), "cn.example.org", true},        {both->Get(), "cn.example.org", false},
        {both->Get(), "san.example.org", true},     {star->Get(), "", false},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(CCertUtils::MatchHostname(testCase.certificate, testCase.host), testCase.match) << testCase.host;
    }
    EXPECT_FALSE(CCertUtils::MatchHostname(nullptr, "a.example.com"));
    EXPECT_EQ(log.Matching("Hostname matching cannot proceed due to NULL certificate").size(), 1u);
    EXPECT_EQ(log.Matching("Hostname a.example.com was successfully matched with *.example.com").size(), 1u);
}

TEST(CertUtils, SipUris)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SIP:example.com", "example.com"},   {"sip:example.com:5061", "example.com"},
        {"sip:user@example.com", ""},         {"sips:example.com", ""},
        {"sip", ""},                          {"example.com", ""},
    };
    for (const auto& [text, domain] : cases) {
        EXPECT_EQ(CCertUtils::IsSipUri(text), *domain != '\0') << text;
        EXPECT_EQ(CCertUtils::GetSipUriDomain(text), domain) << text;
    }
}

TEST(CertUtils, ThumbprintAndDigests)
{
    EXPECT_EQ(CCertUtils::FormatThumbprint({0x0A, 0xFF}), "0A:FF");
    EXPECT_EQ(CCertUtils::FormatThumbprint({}), "");
    EXPECT_EQ(CCertUtils::GetDigestHex("abc", eDIGEST_MD5), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CCertUtils::GetDigestHex("abc", eDIGEST_SHA256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    test::CCapturingLogSink log;
    EXPECT_TRUE(CCertUtils::GetDigest("", eDIGEST_SHA1).empty());
    EXPECT_EQ(log.Matching("Cannot calculate digest on empty string.").size(), 1u);
    EXPECT_TRUE(CCertUtils::GetDigest("abc", eDIGEST_UNSUPPORTED).empty());
    EXPECT_EQ(log.Matching("Failed to instantiate a digest or unsupported digest algorithm").size(), 1u);
}

TEST(CertUtils, SignatureDigestAndKeyTypes)
{
    CertificateSpec ecdsa384;
    ecdsa384.digest = EVP_sha384();
    CertificateSpec rsaMD5;
    rsaMD5.key = {KeyKind::kRSA, 2048};
    rsaMD5.digest = EVP_md5();
    CertificateSpec ed25519;
    ed25519.key = {KeyKind::kEd25519, 0};
    const test::TestCertificatePtr ec = IssueCertificate(ecdsa384);
    const test::TestCertificatePtr md5 = IssueCertificate(rsaMD5);
    const test::TestCertificatePtr edwards = IssueCertificate(ed25519);
    EXPECT_EQ(GetDigestAlgorithm(ec->Get()), eDIGEST_SHA384);
    EXPECT_EQ(GetDigestAlgorithm(md5->Get()), eDIGEST_MD5);
    EXPECT_EQ(GetDigestAlgorithm(edwards->Get()), eDIGEST_UNSUPPORTED);
    EXPECT_EQ(GetDigestAlgorithm(nullptr), eDIGEST_UNSUPPORTED);
    EXPECT_EQ(GetPublicKeyTypeAndLength(ec->Key()), std::make_pair(eKEY_TYPE_EC, std::int64_t{256}));
    EXPECT_EQ(GetPublicKeyTypeAndLength(md5->Key()), std::make_pair(eKEY_TYPE_RSA, std::int64_t{2048}));
    EXPECT_EQ(GetPublicKeyTypeAndLength(edwards->Key()).first, eKEY_TYPE_UNKNOWN);
    EXPECT_EQ(GetPublicKeyTypeAndLength(nullptr), std::make_pair(eKEY_TYPE_UNKNOWN, std::int64_t{0}));
}

std::shared_ptr<ISecurityPolicy> Policy(bool fips, std::int32_t rsaLength)
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_bFIPSModeEnabled = fips;
    configuration.m_nMinimumRSAKeyLength = rsaLength;
    return SecurityPolicyFactory::CreateSecurityPolicy(configuration);
}

TEST(CertUtils, CheckAgainstTheSecurityPolicy)
{
    test::CCapturingLogSink quiet(0);
    CertificateSpec rsa2048;
    rsa2048.key = {KeyKind::kRSA, 2048};
    CertificateSpec rsa1024;
    rsa1024.key = {KeyKind::kRSA, 1024};
    CertificateSpec dsa1024;
    dsa1024.key = {KeyKind::kDSA, 1024};
    dsa1024.digest = EVP_sha256();
    CertificateSpec md5;
    md5.key = {KeyKind::kRSA, 2048};
    md5.digest = EVP_md5();
    CertificateSpec ed25519;
    ed25519.key = {KeyKind::kEd25519, 0};
    CertificateSpec ec;
    const test::TestCertificatePtr big = IssueCertificate(rsa2048);
    const test::TestCertificatePtr small = IssueCertificate(rsa1024);
    const test::TestCertificatePtr dsa = IssueCertificate(dsa1024);
    const test::TestCertificatePtr weakDigest = IssueCertificate(md5);
    const test::TestCertificatePtr edwards = IssueCertificate(ed25519);
    const test::TestCertificatePtr elliptic = IssueCertificate(ec);
    struct Case {
        X509* certificate;
        std::shared_ptr<ISecurityPolicy> policy;
        etSecurityPolicyCheckResult result;
    };
    const Case cases[] = {
        {big->Get(), Policy(false, 1024), eSECURITY_POLICY_CHECK_TRUSTED},
        {small->Get(), Policy(false, -1), eSECURITY_POLICY_CHECK_TRUSTED},
        {small->Get(), Policy(false, 2048), eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT},
        {dsa->Get(), Policy(true, -1), eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT},
        {dsa->Get(), Policy(false, -1), eSECURITY_POLICY_CHECK_TRUSTED},
        {weakDigest->Get(), Policy(true, -1), eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM},
        {weakDigest->Get(), Policy(false, -1), eSECURITY_POLICY_CHECK_TRUSTED},
        {edwards->Get(), Policy(false, -1), eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM},
        {elliptic->Get(), Policy(true, -1), eSECURITY_POLICY_CHECK_TRUSTED},
        {nullptr, Policy(false, -1), eSECURITY_POLICY_CHECK_INTERNAL_ERROR},
        {big->Get(), nullptr, eSECURITY_POLICY_CHECK_INTERNAL_ERROR},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(CheckCertificateAgainstSecurityPolicy(cases[i].certificate, cases[i].policy), cases[i].result)
            << "case " << i;
    }
    std::ostringstream names;
    names << eSECURITY_POLICY_CHECK_TRUSTED << eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT
          << static_cast<etSecurityPolicyCheckResult>(9);
    EXPECT_EQ(names.str(), "TRUSTEDASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT");
}

// An Ed25519 leaf signed by an RSA authority: a known digest but a key type no policy supports.
TEST(CertUtils, UnknownKeyTypeIsAnUnsupportedAlgorithm)
{
    test::CCapturingLogSink quiet(0);
    const test::TestCertificatePtr authority = test::IssueAuthority("/CN=RSA Authority");
    CertificateSpec ed25519;
    ed25519.key = {KeyKind::kEd25519, 0};
    const test::TestCertificatePtr leaf = IssueCertificate(ed25519, authority.get());
    EXPECT_EQ(CheckCertificateAgainstSecurityPolicy(leaf->Get(), Policy(false, -1)),
              eSECURITY_POLICY_CHECK_UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM);
}

TEST(CertUtils, OpenSSLErrorsAreWrittenOnceAndCleared)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    ERR_raise(ERR_LIB_X509, X509_R_INVALID_FIELD_NAME);
    std::ostringstream first;
    AppendOpenSSLErrors(first);
    EXPECT_THAT(first.str(), ::testing::MatchesRegex("( OpenSSL Error \"[^\"]+\",){2}"));
    EXPECT_THAT(first.str(), HasSubstr("cert already in hash table"));
    std::ostringstream second;
    AppendOpenSSLErrors(second);
    EXPECT_EQ(second.str(), " No openSSL errors!");
}

TEST(CertUtils, AuthorityKeyIdentifierIsTheIssuersKeyIdentifier)
{
    test::CCapturingLogSink log;
    const test::TestCertificatePtr authority =
        test::IssueAuthority("/CN=Key Id Authority", nullptr, {"subjectKeyIdentifier=0102030405060708090A0B0C0D0E0F1011121314"});
    const test::TestCertificatePtr server = test::IssueServer({"kid.example.com"}, *authority);
    EXPECT_EQ(CCertUtils::GetAuthorityKeyIdentifier(server->Get()),
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14", 20));
    EXPECT_EQ(CCertUtils::GetAuthorityKeyIdentifier(authority->Get()), "");
    EXPECT_EQ(log.Matching("CCertUtils::GetAuthorityKeyIdentifier(): Authority Key Identifier is not available.").size(),
              1u);
}

TEST(CertUtils, NullCertificatesAnswerEmpty)
{
    test::CCapturingLogSink log;
    EXPECT_EQ(CCertUtils::GetCertificateInfo(nullptr), nullptr);
    EXPECT_EQ(CCertUtils::GetCertSubjectName(nullptr), "");
    EXPECT_EQ(CCertUtils::GetCertSerialNumber(nullptr), "");
    EXPECT_EQ(CCertUtils::GetCertThumbprint_SHA1(nullptr), "");
    EXPECT_EQ(CCertUtils::GetCertThumbprint_SHA256(nullptr), "");
    EXPECT_FALSE(CCertUtils::GetCertValidityNotAfter(nullptr).IsValid());
    EXPECT_TRUE(CCertUtils::GetSubjectAltNames(nullptr).empty());
    EXPECT_EQ(CCertUtils::GetCertKeyUsageExtension(nullptr), "");
    EXPECT_EQ(CCertUtils::GetCertificateBasicConstraint(nullptr), nullptr);
    EXPECT_EQ(log.Matching("CCertUtils::GetCertificateInfo(): Unable to extract certificate information due to "
                           "invalid certificate.")
                  .size(),
              1u);
    EXPECT_EQ(log.Matching("CCertUtils::GetCertThumbprint_SHA256(): Certificate is null.").size(), 1u);
}

TEST(CertUtils, InformationTextNamesSubjectIssuerNamesDateAndSerial)
{
    test::CScopedTimeZone timeZone("KIT-14");
    test::CCapturingLogSink quiet(0);
    CertificateSpec spec;
    spec.subject = "/O=Kit/CN=text.example.com";
    spec.absoluteDates = true;
    spec.notBefore = 1700000000;
    spec.notAfter = 1893456000;  // 2030-01-01 00:00:00 UTC
    spec.serial = 0x1234;
    spec.extensions = {"subjectAltName=DNS:text.example.com,IP:10.1.2.3", "basicConstraints=CA:FALSE"};
    const test::TestCertificatePtr certificate = IssueCertificate(spec);
    std::ostringstream text;
    text << *CCertUtils::GetCertificateInfo(certificate->Get());
    EXPECT_EQ(text.str(),
              "CertificateInfo {\n"
              "    SubjectName: /O=Kit/CN=text.example.com,\n"
              "    Issuer: /O=Kit/CN=text.example.com,\n"
              "    AlternativeName: [dnsName=text.example.com, ipAddress=10.1.2.3],\n"
              "    ExpirationDate: 2030.01.01 14:00:00 UTC+14:00,\n"
              "    SerialNumber: 1234,\n"
              "    Basic Constraints CA: 0 path length: 0\n"
              "}");
    std::ostringstream empty;
    empty << CCertificateInfo();
    EXPECT_THAT(empty.str(), HasSubstr("ExpirationDate: ,\n"));
}

TEST(CertUtils, PEMAndDERConversions)
{
    test::CCapturingLogSink quiet(0);
    const test::TestCertificatePtr certificate = IssueCertificate(CertificateSpec());
    const std::optional<std::vector<std::uint8_t>> der = VTCertificateUtil::DERFormatFromPEMFormat(certificate->Pem());
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(*der, certificate->Der());
    // Lines of 64, each ending in one line feed: what OpenSSL itself writes.
    EXPECT_EQ(VTCertificateUtil::PEMFormatFromDERFormat(*der), certificate->Pem());
    // Carriage returns and stray characters are skipped.
    std::string noisy = certificate->Pem();
    for (std::size_t at = noisy.find('\n'); at != std::string::npos; at = noisy.find('\n', at + 2)) {
        noisy.insert(at, "\r");
    }
    EXPECT_EQ(VTCertificateUtil::DERFormatFromPEMFormat(noisy), der);
    EXPECT_FALSE(VTCertificateUtil::DERFormatFromPEMFormat("-----BEGIN CERTIFICATE-----\nAB\n-----END").has_value());

    const platform::security::CertificateRef reference =
        VTCertificateUtil::createSecCertificateRefFromPEMString(certificate->Pem());
    ASSERT_NE(reference, nullptr);
    const X509Ptr converted(VTCertificateUtil::convertSecCertificateRefToX509(reference));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(X509_cmp(converted.get(), certificate->Get()), 0);
    EXPECT_EQ(VTCertificateUtil::createSecCertificateRefFromPEMString(std::nullopt), nullptr);
    EXPECT_EQ(VTCertificateUtil::createSecCertificateRefFromPEMString("-----BEGIN X-----\nAAAA\n-----END X-----"),
              nullptr);
    EXPECT_EQ(VTCertificateUtil::convertSecCertificateRefToX509(nullptr), nullptr);

    EXPECT_FALSE(VTCertificateUtil::isCertificateFileValid(" \t "));
    EXPECT_FALSE(VTCertificateUtil::isCertificateFileValid("MIIB"));
    EXPECT_TRUE(VTCertificateUtil::isCertificateFileValid("  -----BEGIN CERTIFICATE-----\n"));

    std::string pem;
    EXPECT_TRUE(OpenSSLCertToString(certificate->Get(), pem));
    EXPECT_EQ(pem, certificate->Pem());
    std::string key;
    EXPECT_TRUE(OpenSSLPrivateKeyToString(certificate->Key(), key));
    EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_FALSE(OpenSSLCertToString(nullptr, pem));
    EXPECT_EQ(StringToSSLStruct(std::string("not a certificate")), nullptr);
}

TEST(CertUtils, PKCS12PackageImportsWithItsPasswordOnly)
{
    test::CCapturingLogSink quiet(0);
    const test::TestCertificatePtr certificate = IssueCertificate(CertificateSpec());
    const std::vector<std::uint8_t> package =
        CCertUtils::CreatePKCS12({certificate->Pem()}, certificate->KeyPem(), "secret");
    ASSERT_FALSE(package.empty());
    std::vector<platform::security::PKCS12ImportItem> items;
    ASSERT_EQ(platform::security::PKCS12Import(package.data(), package.size(), std::string("secret"), &items),
              platform::security::errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(X509_cmp(items[0].identity->GetCertificate()->Get(), certificate->Get()), 0);
    EXPECT_EQ(platform::security::PKCS12Import(package.data(), package.size(), std::string("wrong"), &items),
              platform::security::errSecAuthFailed);
    // An empty password: the import passes none.
    const std::vector<std::uint8_t> open = CCertUtils::CreatePKCS12({certificate->Pem()}, certificate->KeyPem(), "");
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(platform::security::PKCS12Import(open.data(), open.size(), std::nullopt, &items),
              platform::security::errSecSuccess);

    EXPECT_TRUE(CCertUtils::CreatePKCS12({}, certificate->KeyPem(), "x").empty());
    EXPECT_TRUE(CCertUtils::CreatePKCS12({certificate->Pem()}, "garbage", "x").empty());
}

}  // namespace
}  // namespace vantorkit
