#include "base/security/SecurityStreamUtilsCoreFoundation.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <set>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "base/security/CommonSecurityPolicy.h"
#include "support/CapturingLogSink.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

struct Suite {
    const char* iana;
    std::uint16_t id;
    const char* openssl;
};

// The suites in the order of preference, as the product offers them.
const Suite kSuites[] = {
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xC030, "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C, "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", 0xC028, "ECDHE-RSA-AES256-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", 0xC024, "ECDHE-ECDSA-AES256-SHA384"},
    {"TLS_DH_DSS_WITH_AES_256_GCM_SHA384", 0x00A5, "DH-DSS-AES256-GCM-SHA384"},
    {"TLS_DHE_DSS_WITH_AES_256_GCM_SHA384", 0x00A3, "DHE-DSS-AES256-GCM-SHA384"},
    {"TLS_DH_RSA_WITH_AES_256_GCM_SHA384", 0x00A1, "DH-RSA-AES256-GCM-SHA384"},
    {"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", 0x009F, "DHE-RSA-AES256-GCM-SHA384"},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", 0x006B, "DHE-RSA-AES256-SHA256"},
    {"TLS_DHE_DSS_WITH_AES_256_CBC_SHA256", 0x006A, "DHE-DSS-AES256-SHA256"},
    {"TLS_DH_RSA_WITH_AES_256_CBC_SHA256", 0x0069, "DH-RSA-AES256-SHA256"},
    {"TLS_DH_DSS_WITH_AES_256_CBC_SHA256", 0x0068, "DH-DSS-AES256-SHA256"},
    {"TLS_ECDH_RSA_WITH_AES_256_GCM_SHA384", 0xC032, "ECDH-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDH_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02E, "ECDH-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDH_RSA_WITH_AES_256_CBC_SHA384", 0xC02A, "ECDH-RSA-AES256-SHA384"},
    {"TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA384", 0xC026, "ECDH-ECDSA-AES256-SHA384"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", 0x009D, "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA256", 0x003D, "AES256-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xC02F, "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02B, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xC027, "ECDHE-RSA-AES128-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xC023, "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_DH_DSS_WITH_AES_128_GCM_SHA256", 0x00A4, "DH-DSS-AES128-GCM-SHA256"},
    {"TLS_DHE_DSS_WITH_AES_128_GCM_SHA256", 0x00A2, "DHE-DSS-AES128-GCM-SHA256"},
    {"TLS_DH_RSA_WITH_AES_128_GCM_SHA256", 0x00A0, "DH-RSA-AES128-GCM-SHA256"},
    {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 0x009E, "DHE-RSA-AES128-GCM-SHA256"},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", 0x0067, "DHE-RSA-AES128-SHA256"},
    {"TLS_DHE_DSS_WITH_AES_128_CBC_SHA256", 0x0040, "DHE-DSS-AES128-SHA256"},
    {"TLS_DH_RSA_WITH_AES_128_CBC_SHA256", 0x003F, "DH-RSA-AES128-SHA256"},
    {"TLS_DH_DSS_WITH_AES_128_CBC_SHA256", 0x003E, "DH-DSS-AES128-SHA256"},
    {"TLS_ECDH_RSA_WITH_AES_128_GCM_SHA256", 0xC031, "ECDH-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDH_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02D, "ECDH-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDH_RSA_WITH_AES_128_CBC_SHA256", 0xC029, "ECDH-RSA-AES128-SHA256"},
    {"TLS_ECDH_ECDSA_WITH_AES_128_CBC_SHA256", 0xC025, "ECDH-ECDSA-AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", 0x009C, "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", 0x003C, "AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xC014, "ECDHE-RSA-AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F, "AES128-SHA"},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA", 0x0033, "DHE-RSA-AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", 0x0035, "AES256-SHA"},
};

const Suite kTLS13Suites[] = {
    {"TLS_AES_128_GCM_SHA256", 0x1301, "TLS_AES_128_GCM_SHA256"},
    {"TLS_AES_256_GCM_SHA384", 0x1302, "TLS_AES_256_GCM_SHA384"},
    {"TLS_CHACHA20_POLY1305_SHA256", 0x1303, "TLS_CHACHA20_POLY1305_SHA256"},
    {"TLS_AES_128_CCM_SHA256", 0x1304, "TLS_AES_128_CCM_SHA256"},
    {"TLS_AES_128_CCM_8_SHA256", 0x1305, "TLS_AES_128_CCM_8_SHA256"},
};

std::shared_ptr<ISecurityPolicy> Policy(std::uint64_t allowed, const std::set<std::string>& blocked = {})
{
    return std::make_shared<CNorvaneSecurityPolicy>(allowed, blocked, -1);
}

template <std::size_t N>
void ExpectTable(const Suite (&table)[N], const std::vector<std::string>& names,
                 const std::vector<std::uint16_t>& ids, const std::string& list, const std::string& skipped)
{
    std::vector<std::string> expectedNames;
    std::vector<std::uint16_t> expectedIds;
    std::vector<std::string> expectedList;
    for (const Suite& suite : table) {
        if (skipped != suite.iana) {
            expectedNames.push_back(suite.iana);
            expectedIds.push_back(suite.id);
            expectedList.push_back(suite.openssl);
        }
    }
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(list, JoinStrings(expectedList, ":"));
}

TEST(CipherSuites, EveryRowInOrderAndABlockedOneRemovesExactlyItsRow)
{
    test::CCapturingLogSink quiet(0);
    for (const char* blocked : {"", "TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
                                "TLS_CHACHA20_POLY1305_SHA256", "tls_rsa_with_aes_128_cbc_sha"}) {
        SCOPED_TRACE(blocked);
        const CCipherSuites suites({blocked}, 15);
        ExpectTable(kSuites, suites.GetNames(), suites.GetIds(), suites.GetCipherList(), blocked);
        ExpectTable(kTLS13Suites, suites.GetTLS13Names(), suites.GetTLS13Ids(), suites.GetTLS13CipherList(), blocked);
    }
}

TEST(SecurityStreamUtils, MinimumVersionFollowsTheLowestAllowedVersion)
{
    struct Case {
        std::uint64_t allowed;
        SSLProtocol protocol;
        std::uint16_t wire;
        std::string line;
    };
    const Case cases[] = {
        {15, kTLSProtocol1, 0x0301, "Setting minimum supported TLS version to TLSv1.0"},
        {14, kTLSProtocol11, 0x0302, "Setting minimum supported TLS version to TLSv1.1"},
        {12, kTLSProtocol12, 0x0303, "Setting minimum supported TLS version to TLS 1.2"},
        {4, kTLSProtocol12, 0x0303, "Setting minimum supported TLS version to TLS 1.2"},
        {8, kTLSProtocol13, 0x0304, "Setting minimum supported TLS version to TLS 1.3"},
        {0, kTLSProtocol1, 0x0301,
         "SupportedTLSProtocolVersion: Unsupported TLS protocol version TLSVersions[" + std::string(64, '0') +
             "] , setting default minimum TLS version to TLS 1.0"},
    };
    for (const Case& testCase : cases) {
        test::CCapturingLogSink log;
        const SSLProtocol protocol = SupportedTLSProtocolVersion(Policy(testCase.allowed));
        EXPECT_EQ(protocol, testCase.protocol) << testCase.allowed;
        EXPECT_EQ(SSLProtocolToTLSVersion(protocol), testCase.wire) << testCase.allowed;
        EXPECT_EQ(log.Matching(testCase.line).size(), 1u) << testCase.allowed;
    }
    for (std::int32_t other : {0, 3, 4, 9, 11, -1}) {
        EXPECT_EQ(SSLProtocolToTLSVersion(static_cast<SSLProtocol>(other)), 0x0301) << other;
    }
}

// The suite ids an OpenSSL context ends with.
std::vector<std::uint16_t> ContextSuites(SSL_CTX* context)
{
    std::vector<std::uint16_t> ids;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        ids.push_back(SSL_CIPHER_get_protocol_id(sk_SSL_CIPHER_value(ciphers, i)));
    }
    return ids;
}

TEST(SecurityStreamUtils, ContextTakesExactlyThePolicysSuitesAndMinimum)
{
    test::CCapturingLogSink quiet(0);
    struct Case {
        std::uint64_t allowed;
        std::set<std::string> blocked;
        int minimum;
    };
    std::set<std::string> everyOlderSuite;
    for (const Suite& suite : kSuites) {
        everyOlderSuite.insert(suite.iana);
    }
    const Case cases[] = {
        {15, {}, TLS1_VERSION},
        {12, {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384"}, TLS1_2_VERSION},
        {4, {}, TLS1_2_VERSION},
        {8, everyOlderSuite, TLS1_3_VERSION},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.allowed);
        const std::shared_ptr<ISecurityPolicy> policy = Policy(testCase.allowed, testCase.blocked);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(context, nullptr);
        SetSSLContextEnabledCiphers(context, policy);
        EXPECT_EQ(SetSSLContextMinimumProtocolVersion(context, policy), platform::security::errSecSuccess);
        EXPECT_EQ(SSL_CTX_get_min_proto_version(context), testCase.minimum);
        const std::vector<std::uint16_t> ids = ContextSuites(context);
        // OpenSSL lists the TLS 1.3 suites first: exactly the policy's, in its order.
        const std::vector<std::uint16_t>& tls13 = policy->GetTLS13CipherSuites();
        ASSERT_GE(ids.size(), tls13.size());
        EXPECT_EQ(std::vector<std::uint16_t>(ids.begin(), ids.begin() + static_cast<long>(tls13.size())), tls13);
        // Then those of the older suites OpenSSL 3 knows, in the policy's order: a subsequence.
        const std::vector<std::uint16_t>& older = policy->GetCipherSuites();
        auto next = older.begin();
        for (auto id = ids.begin() + static_cast<long>(tls13.size()); id != ids.end(); ++id) {
            next = std::find(next, older.end(), *id);
            ASSERT_NE(next, older.end()) << std::hex << *id;
        }
        EXPECT_EQ(ids.size() > tls13.size(), !older.empty());
        SSL_CTX_free(context);
    }
}

TEST(SecurityStreamUtilsDeathTest, PolicyAndContextMustBeGiven)
{
    test::CStderrLogSink sink;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    EXPECT_DEATH(SupportedTLSProtocolVersion(nullptr), "Security policy cannot be null.");
    EXPECT_DEATH(SetSSLContextEnabledCiphers(context, nullptr), "Security policy cannot be null.");
    EXPECT_DEATH(SetSSLContextEnabledCiphers(nullptr, Policy(15)), "SSL context cannot be null.");
    EXPECT_DEATH(SetSSLContextMinimumProtocolVersion(nullptr, Policy(15)), "sslContext != nullptr");
    SSL_CTX_free(context);
}

}  // namespace
}  // namespace vantorkit
