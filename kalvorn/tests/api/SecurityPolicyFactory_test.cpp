/*
 * Checks which security policy a configuration produces, the limits that policy reports, the
 * cipher suites left after blocking, and the printed form of a configuration. Several tests go
 * through the Policy helper, which fills in a configuration and hands it to the factory, and then
 * query the result through ISecurityPolicy. Supported versions, digests and key types are compared
 * as bit masks, so an expected 12 means bits 2 and 3. Where a log message is expected, the sink is
 * created before the code that logs it.
 */
#include "provider/certificate/SecurityPolicyFactory.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/security/CipherSuites.h"
#include "base/security/CommonSecurityPolicy.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "support/CapturingLogSink.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

// The default length of -1 is what a fresh configuration holds and means "not configured"; other
// negative values are not treated that way.
std::shared_ptr<ISecurityPolicy> Policy(eTLSProtocolVersion minimum, bool fips, std::int32_t rsaLength = -1)
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_eMinPermittedTLSProtocolVersion = minimum;
    configuration.m_bFIPSModeEnabled = fips;
    configuration.m_nMinimumRSAKeyLength = rsaLength;
    return SecurityPolicyFactory::CreateSecurityPolicy(configuration);
}

TEST(SecurityPolicyFactory, DefaultConfigurationMakesTheDefaultPolicy)
{
    test::CCapturingLogSink log;
    const std::shared_ptr<ISecurityPolicy> policy = SecurityPolicyFactory::CreateSecurityPolicy({});
    // The cast gives null when the factory chose another class, and ASSERT then ends the test
    // before the policy is used.
    ASSERT_NE(dynamic_cast<CNorvaneSecurityPolicy*>(policy.get()), nullptr);
    EXPECT_TRUE(policy->IsDefaultPolicy());
    EXPECT_EQ(policy->GetAllowedTLSVersions(), 15u);
    EXPECT_EQ(policy->GetSupportedDigestAlgorithms(), 0xFFFu);
    EXPECT_EQ(policy->GetSupportedKeyTypes(), 15u);
    EXPECT_EQ(policy->GetMinimumKeyLength(eKEY_TYPE_RSA), 1024u);
    EXPECT_EQ(policy->GetMinimumKeyLength(eKEY_TYPE_DSA), 1024u);
    EXPECT_EQ(policy->GetMinimumKeyLength(eKEY_TYPE_DH), 1024u);
    EXPECT_EQ(policy->GetMinimumKeyLength(eKEY_TYPE_EC), 256u);
    EXPECT_EQ(policy->GetMinimumKeyLength(eKEY_TYPE_UNKNOWN), 0u);
    EXPECT_EQ(policy->GetMinimumKeyLength(static_cast<etKeyType>(7)), 0u);
    // Six key lengths were asked for above, yet the fallback is expected to be logged once.
    EXPECT_EQ(log.Matching("CNorvaneSecurityPolicy::GetMinimumAsymmetricEncryptionKeySizes KeyLength not "
                           "configured, using default value")
                  .size(),
              1u);
}

TEST(SecurityPolicyFactory, AllowedTLSVersionsFollowTheMinimum)
{
    // A minimum clears the bits below it in the mask 15: 1.1 clears bit 0 and leaves 14, 1.2
    // leaves 12, 1.3 leaves 8.
    EXPECT_EQ(Policy(eTLS_VERSION_1_1, false)->GetAllowedTLSVersions(), 14u);
    EXPECT_EQ(Policy(eTLS_VERSION_1_2, false)->GetAllowedTLSVersions(), 12u);
    EXPECT_EQ(Policy(eTLS_VERSION_1_3, false)->GetAllowedTLSVersions(), 8u);
    // FIPS mode has its own floor of TLS 1.2, so a minimum of 1.0 still gives 12, while a stricter
    // minimum of 1.3 is kept.
    EXPECT_EQ(Policy(eTLS_VERSION_1_0, true)->GetAllowedTLSVersions(), 12u);
    EXPECT_EQ(Policy(eTLS_VERSION_1_3, true)->GetAllowedTLSVersions(), 8u);
    // The argument is a bit position: the mask 12 has bit 2 set and bit 1 clear. A negative
    // position is refused.
    EXPECT_TRUE(Policy(eTLS_VERSION_1_2, false)->IsTLSVersionAllowed(2));
    EXPECT_FALSE(Policy(eTLS_VERSION_1_2, false)->IsTLSVersionAllowed(1));
    EXPECT_FALSE(Policy(eTLS_VERSION_1_2, false)->IsTLSVersionAllowed(-1));
}

TEST(SecurityPolicyFactory, FIPSPolicyRefusesMD5AndShortKeys)
{
    // Both policies get the same minimum version, so differences between them come from FIPS mode
    // alone.
    const std::shared_ptr<ISecurityPolicy> fips = Policy(eTLS_VERSION_1_0, true);
    const std::shared_ptr<ISecurityPolicy> normal = Policy(eTLS_VERSION_1_0, false);
    ASSERT_NE(dynamic_cast<CFIPSSecurityPolicy*>(fips.get()), nullptr);
    EXPECT_FALSE(fips->IsDefaultPolicy());
    EXPECT_FALSE(fips->IsDigestAlgorithmSupported(eDIGEST_MD5));
    EXPECT_TRUE(normal->IsDigestAlgorithmSupported(eDIGEST_MD5));
    EXPECT_TRUE(fips->IsDigestAlgorithmSupported(eDIGEST_SHA256));
    EXPECT_FALSE(fips->IsDigestAlgorithmSupported(eDIGEST_UNSUPPORTED));
    EXPECT_FALSE(normal->IsDigestAlgorithmSupported(eDIGEST_UNSUPPORTED));
    EXPECT_EQ(fips->GetMinimumKeyLength(eKEY_TYPE_RSA), 2048u);
    EXPECT_FALSE(fips->IsKeyTypeSupported(eKEY_TYPE_UNKNOWN));
    EXPECT_TRUE(fips->IsKeyTypeSupported(eKEY_TYPE_EC));
}

TEST(SecurityPolicyFactory, KeyLengthChecks)
{
    const std::shared_ptr<ISecurityPolicy> normal = Policy(eTLS_VERSION_1_0, false);
    const std::shared_ptr<ISecurityPolicy> fips = Policy(eTLS_VERSION_1_0, true);
    // The first argument is the required minimum and the second the length of the key; an equal
    // length passes.
    EXPECT_TRUE(normal->IsKeyLengthValid(1024, 1024));
    EXPECT_FALSE(normal->IsKeyLengthValid(2048, 1024));
    // A configured minimum below 1024 makes every key invalid.
    EXPECT_FALSE(normal->IsKeyLengthValid(512, 4096));
    // FIPS mode applies a floor of 2048 even when only 1024 is required, and a higher requirement
    // such as 4096 still counts on top of it.
    EXPECT_FALSE(fips->IsKeyLengthValid(1024, 2047));
    EXPECT_TRUE(fips->IsKeyLengthValid(1024, 2048));
    EXPECT_FALSE(fips->IsKeyLengthValid(4096, 3072));
    // A negative configured length is longer than any key.
    EXPECT_EQ(Policy(eTLS_VERSION_1_0, false, -2)->GetMinimumKeyLength(eKEY_TYPE_RSA), ~std::uint64_t{0} - 1);
    // A positive length is taken as given, whereas -2 widens to 64 bits as 2^64 - 2.
    EXPECT_EQ(Policy(eTLS_VERSION_1_0, false, 4096)->GetMinimumKeyLength(eKEY_TYPE_RSA), 4096u);
}

TEST(CipherSuites, PreferenceOrderLessTheBlockedOnes)
{
    const CCipherSuites all({}, 15);
    ASSERT_EQ(all.GetIds().size(), 40u);
    EXPECT_EQ(all.GetIds().front(), 0xC030);
    EXPECT_EQ(all.GetIds().back(), 0x0035);
    EXPECT_EQ(all.GetTLS13Ids(), (std::vector<std::uint16_t>{0x1301, 0x1302, 0x1303, 0x1304, 0x1305}));
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(all.GetCipherList().rfind("ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:", 0), 0u);
    // The size is tested first because size() - 11 is unsigned and would wrap round on a shorter
    // list.
    EXPECT_TRUE(all.GetCipherList().size() > 11 &&
                all.GetCipherList().compare(all.GetCipherList().size() - 11, 11, ":AES256-SHA") == 0);
    EXPECT_EQ(all.GetTLS13CipherList(), "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                                        "TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256");

    test::CCapturingLogSink log;
    // Names are matched with their case: only the upper-case one is blocked, so 40 - 1 = 39 suites
    // remain and 0x0035 stays. The mask 4 allows TLS 1.2 alone.
    const CCipherSuites blocked({"TLS_RSA_WITH_AES_128_CBC_SHA", "tls_rsa_with_aes_256_cbc_sha"}, 4);
    EXPECT_EQ(blocked.GetIds().size(), 39u);
    EXPECT_EQ(std::count(blocked.GetIds().begin(), blocked.GetIds().end(), 0x002F), 0);
    EXPECT_EQ(std::count(blocked.GetIds().begin(), blocked.GetIds().end(), 0x0035), 1);
    // The colons on both sides keep longer names that merely contain this one, such as
    // ECDHE-RSA-AES128-SHA, from matching.
    EXPECT_EQ(blocked.GetCipherList().find(":AES128-SHA:"), std::string::npos);
    EXPECT_EQ(log.Matching("CCipherSuites::CCipherSuites()Disabled TLS_RSA_WITH_AES_128_CBC_SHA cipher suite").size(),
              1u);
    // TLS 1.3 not allowed.
    EXPECT_TRUE(blocked.GetTLS13Ids().empty());
    EXPECT_TRUE(blocked.GetTLS13CipherList().empty());
}

TEST(SecurityPolicyFactory, PrintsTheConfigurationWithoutItsSecrets)
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_BlacklistedCipherSuites = {"TLS_RSA_WITH_AES_128_CBC_SHA"};
    std::ostringstream stream;
    // The printer writes its booleans as words but must restore the stream's flags: the true
    // written after it has to come out as 1.
    stream << std::noboolalpha;
    SecurityPolicyFactory::PrintConfiguration(stream, configuration) << " " << true;
    // The whole text is compared, so field order and punctuation count, including the missing
    // commas after the last four fields. The blocked suite set above is not listed.
    EXPECT_EQ(stream.str(),
              "CSecurityPolicyConfiguration {\n"
              "    RevocationCheckPolicy: eSECURITY_BEST_EFFORT,\n"
              "    ContinueOnTLSServerIdentityFailure: false,\n"
              "    CertificateRenewalValue: 90,\n"
              "    CertificateStoreLocation: N/A,\n"
              "    PrivateTrustStoreEnabled: false,\n"
              "    UsePrivateKeychainForIdentityCertificate: false,\n"
              "    FIPSModeEnabled: false,\n"
              "    MinPermittedTLSProtocolVersion: eTLS_VERSION_1_0\n"
              "    TrustStoreMode: eMODE_PRIVATE_AND_SYSTEM\n"
              "    MinimumRSAKeyLength: -1\n"
              "    KeyUsageRequired: false\n"
              "} 1");
    EXPECT_EQ(stream.str().find(CSecurityPolicyConfiguration::kDefaultCertificateStorePassword), std::string::npos);
}

TEST(SecurityPolicyFactoryDeathTest, UnsupportedMinimumTLSVersionIsFatal)
{
    // EXPECT_DEATH matches its pattern against the stderr of the dying process, so the fatal
    // message has to be logged there.
    test::CStderrLogSink sink;
    EXPECT_DEATH(Policy(eTLS_VERSION_ALL, false), "Unsupported TLS protocol version.");
}

}  // namespace
}  // namespace vantorkit
