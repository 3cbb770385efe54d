/*
 * Checks the suite lists a security policy offers, the minimum TLS version it leads to, and what
 * both do to a real SSL_CTX, with the linked OpenSSL as the source of facts. CipherLookup turns a
 * suite number into its IANA and OpenSSL names, and falls back to kRetiredSuiteNames and
 * OpenSSLNameByRule where OpenSSL has no record. The first test tries that rule on the suites
 * OpenSSL does know, so the expected lists ExpectOffer builds for the others rest on it. The offer
 * tables fix order as well as content, so moving an entry changes what the tests demand.
 */
#include "base/security/SecurityStreamUtilsCoreFoundation.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "base/security/CommonSecurityPolicy.h"
#include "support/CapturingLogSink.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

// What the product offers, most preferred first, by IANA number.
const std::vector<std::uint16_t> kOffer = {
    // 256-bit keys: ECDHE, then DH and DHE, then ECDH, then RSA key exchange.
    0xC030, 0xC02C, 0xC028, 0xC024, 0x00A5, 0x00A3, 0x00A1, 0x009F, 0x006B,
    0x006A, 0x0069, 0x0068, 0xC032, 0xC02E, 0xC02A, 0xC026, 0x009D, 0x003D,
    // 128-bit keys, in the same order.
    0xC02F, 0xC02B, 0xC027, 0xC023, 0x00A4, 0x00A2, 0x00A0, 0x009E, 0x0067,
    0x0040, 0x003F, 0x003E, 0xC031, 0xC02D, 0xC029, 0xC025, 0x009C, 0x003C,
    // SHA-1 suites last.
    0xC014, 0x002F, 0x0033, 0x0035,
};
// Kept apart from kOffer because CCipherSuites reports the TLS 1.3 suites through getters of their
// own; ExpectOffer runs once against each table.
const std::vector<std::uint16_t> kTLS13Offer = {0x1301, 0x1302, 0x1303, 0x1304, 0x1305};

// The registered names of the offered suites OpenSSL 3 no longer implements (static DH and ECDH
// key exchange), from the IANA TLS cipher suite registry.
const std::map<std::uint16_t, std::string> kRetiredSuiteNames = {
    {0x003E, "TLS_DH_DSS_WITH_AES_128_CBC_SHA256"},     {0x003F, "TLS_DH_RSA_WITH_AES_128_CBC_SHA256"},
    {0x0068, "TLS_DH_DSS_WITH_AES_256_CBC_SHA256"},     {0x0069, "TLS_DH_RSA_WITH_AES_256_CBC_SHA256"},
    {0x00A0, "TLS_DH_RSA_WITH_AES_128_GCM_SHA256"},     {0x00A1, "TLS_DH_RSA_WITH_AES_256_GCM_SHA384"},
    {0x00A4, "TLS_DH_DSS_WITH_AES_128_GCM_SHA256"},     {0x00A5, "TLS_DH_DSS_WITH_AES_256_GCM_SHA384"},
    {0xC025, "TLS_ECDH_ECDSA_WITH_AES_128_CBC_SHA256"}, {0xC026, "TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA384"},
    {0xC029, "TLS_ECDH_RSA_WITH_AES_128_CBC_SHA256"},   {0xC02A, "TLS_ECDH_RSA_WITH_AES_256_CBC_SHA384"},
    {0xC02D, "TLS_ECDH_ECDSA_WITH_AES_128_GCM_SHA256"}, {0xC02E, "TLS_ECDH_ECDSA_WITH_AES_256_GCM_SHA384"},
    {0xC031, "TLS_ECDH_RSA_WITH_AES_128_GCM_SHA256"},   {0xC032, "TLS_ECDH_RSA_WITH_AES_256_GCM_SHA384"},
};

// OpenSSL's naming of an AES suite before TLS 1.3: the key exchange with dashes (nothing for RSA),
// AES and the key size, GCM when it is GCM, and the MAC.
std::string OpenSSLNameByRule(const std::string& iana)
{
    // TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384 splits into ECDHE_RSA and then 256, GCM, SHA384, and
    // becomes ECDHE-RSA-AES256-GCM-SHA384. The CBC mode is dropped and RSA leaves no prefix, so
    // TLS_RSA_WITH_AES_128_CBC_SHA becomes AES128-SHA.
    const std::string prefix = "TLS_";
    const std::string with = "_WITH_AES_";
    const std::size_t at = iana.find(with);
    // A name outside the pattern gives an empty string. TLS 1.3 names end here, since
    // TLS_AES_128_GCM_SHA256 has no _WITH_ part.
    if (iana.rfind(prefix, 0) != 0 || at == std::string::npos) {
        return {};
    }
    std::string exchange = iana.substr(prefix.size(), at - prefix.size());
    std::replace(exchange.begin(), exchange.end(), '_', '-');
    const std::vector<std::string> rest = Tokenize(iana.substr(at + with.size()), '_');  // bits, mode, MAC
    // The indexing below needs three parts. TLS_RSA_WITH_AES_128_CCM splits into two, has no MAC
    // to append and is refused.
    if (rest.size() != 3) {
        return {};
    }
    std::string name = exchange == "RSA" ? "" : exchange + "-";
    name += "AES" + rest[0];
    if (rest[1] == "GCM") {
        name += "-GCM";
    }
    return name + "-" + rest[2];
}

// An OpenSSL client connection, to look suites up in.
class CipherLookup {
public:
    // Members are initialised in declaration order, so m_context must stay declared before m_ssl,
    // which is made from it. If either call fails m_ssl is null, and Find then reports each suite
    // as not implemented.
    CipherLookup() : m_context(SSL_CTX_new(TLS_client_method())), m_ssl(SSL_new(m_context)) {}
    ~CipherLookup()
    {
        // Both functions accept null, so a lookup whose construction failed half way is released
        // the same way.
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }
    // The pointers are owned; a copy would free them a second time.
    CipherLookup(const CipherLookup&) = delete;
    CipherLookup& operator=(const CipherLookup&) = delete;

    // OpenSSL's record of a suite, or null when it does not implement it.
    const SSL_CIPHER* Find(std::uint16_t id) const
    {
        // SSL_CIPHER_find reads the number as it stands on the wire, high byte first: 0xC030
        // becomes 0xC0, 0x30.
        const unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
        return m_ssl != nullptr ? SSL_CIPHER_find(m_ssl, bytes) : nullptr;
    }

    struct Names {
        std::string iana;
        std::string openSSL;
    };
    // OpenSSL's names of a suite where it implements it; else the registered name and the name
    // OpenSSL's rule gives; empty for a suite neither knows.
    Names NamesOf(std::uint16_t id) const
    {
        if (const SSL_CIPHER* cipher = Find(id)) {
            // OpenSSL may have no standard name for a suite and return null, from which a
            // std::string must not be built.
            const char* standard = SSL_CIPHER_standard_name(cipher);
            return {standard != nullptr ? standard : "", SSL_CIPHER_get_name(cipher)};
        }
        const auto retired = kRetiredSuiteNames.find(id);
        if (retired == kRetiredSuiteNames.end()) {
            return {};
        }
        return {retired->second, OpenSSLNameByRule(retired->second)};
    }

private:
    SSL_CTX* m_context;
    SSL* m_ssl;
};

std::shared_ptr<ISecurityPolicy> Policy(std::uint64_t allowed, const std::set<std::string>& blocked = {})
{
    return std::make_shared<CNorvaneSecurityPolicy>(allowed, blocked, -1);
}

// The offer less the removed suite, under the names the facts give.
void ExpectOffer(const CipherLookup& lookup, const std::vector<std::uint16_t>& offer, std::uint16_t removed,
                 const std::vector<std::uint16_t>& ids, const std::vector<std::string>& names, const std::string& list)
{
    // One loop fills the three lists, so the same position in each describes the same suite, and
    // ids, names and the colon-joined list must agree in order too. A removed value of 0 matches
    // no entry of either table and therefore expects the whole offer.
    std::vector<std::uint16_t> expectedIds;
    std::vector<std::string> expectedNames;
    std::vector<std::string> expectedList;
    for (std::uint16_t id : offer) {
        if (id != removed) {
            const CipherLookup::Names facts = lookup.NamesOf(id);
            expectedIds.push_back(id);
            expectedNames.push_back(facts.iana);
            expectedList.push_back(facts.openSSL);
        }
    }
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(list, JoinStrings(expectedList, ":"));
}

TEST(CipherSuites, TheNamingRuleAgreesWithOpenSSLWhereItKnowsTheSuite)
{
    const CipherLookup lookup;
    std::size_t known = 0;
    for (std::uint16_t id : kOffer) {
        const SSL_CIPHER* cipher = lookup.Find(id);
        if (cipher == nullptr) {
            EXPECT_EQ(kRetiredSuiteNames.count(id), 1u) << std::hex << id;
            continue;
        }
        ++known;
        EXPECT_EQ(OpenSSLNameByRule(SSL_CIPHER_standard_name(cipher)), SSL_CIPHER_get_name(cipher)) << std::hex << id;
    }
    // The loop alone would still pass if OpenSSL implemented a suite listed as retired. The count
    // catches that: 40 suites are offered and 16 are listed as retired, so 24 must have been
    // found.
    EXPECT_EQ(known, kOffer.size() - kRetiredSuiteNames.size());
}

TEST(CipherSuites, EverySuiteInOrderUnderItsOwnNamesAndABlockedOneRemovesExactlyItsRow)
{
    test::CCapturingLogSink quiet(0);
    const CipherLookup lookup;
    struct Case {
        const char* blocked;
        std::uint16_t removed;  // 0: none
    };
    const Case cases[] = {
        {"", 0},
        {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xC030},
        {"TLS_DH_DSS_WITH_AES_128_GCM_SHA256", 0x00A4},
        {"TLS_CHACHA20_POLY1305_SHA256", 0x1303},
        {"tls_rsa_with_aes_128_cbc_sha", 0},  // names are matched exactly
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.blocked);
        if (testCase.removed != 0) {
            // Ties the typed name to its number before it is used. A slip in the table stops the
            // test here instead of looking like a wrong offer.
            ASSERT_EQ(lookup.NamesOf(testCase.removed).iana, testCase.blocked);
        }
        const CCipherSuites suites({testCase.blocked}, 15);
        // Both lists are checked in each case, so blocking a suite of one must leave the other
        // whole. Blocking 0x1303 expects 0x1301, 0x1302, 0x1304, 0x1305 and still the 40 older
        // suites.
        ExpectOffer(lookup, kOffer, testCase.removed, suites.GetIds(), suites.GetNames(), suites.GetCipherList());
        ExpectOffer(lookup, kTLS13Offer, testCase.removed, suites.GetTLS13Ids(), suites.GetTLS13Names(),
                    suites.GetTLS13CipherList());
    }
}

// The lowest bit set in the mask decides and higher ones do not matter: 12 is 4 + 8 and gives TLS
// 1.2, just as 4 alone does. A mask of 0 falls back to TLS 1.0 and logs a different line, which
// shows the mask as 64 binary digits.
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
        // A new sink for each case, so that the single matching line counted below cannot come
        // from an earlier one.
        test::CCapturingLogSink log;
        const SSLProtocol protocol = SupportedTLSProtocolVersion(Policy(testCase.allowed));
        EXPECT_EQ(protocol, testCase.protocol) << testCase.allowed;
        EXPECT_EQ(SSLProtocolToTLSVersion(protocol), testCase.wire) << testCase.allowed;
        EXPECT_EQ(log.Matching(testCase.line).size(), 1u) << testCase.allowed;
    }
    // The cast lets plain numbers, -1 among them, reach the conversion. Each of the six expects
    // 0x0301, the wire number of TLS 1.0.
    for (std::int32_t other : {0, 3, 4, 9, 11, -1}) {
        EXPECT_EQ(SSLProtocolToTLSVersion(static_cast<SSLProtocol>(other)), 0x0301) << other;
    }
}

// The suite ids an OpenSSL context ends with.
std::vector<std::uint16_t> ContextSuites(SSL_CTX* context)
{
    // The stack still belongs to the context, so it is read here and not freed. The protocol id is
    // the two-byte IANA number, which makes the result comparable with the policy's own lists.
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
    const CipherLookup lookup;
    // Blocking the whole of kOffer by name leaves the last case with TLS 1.3 suites alone, which
    // is the way to reach an empty older list.
    std::set<std::string> everyOlderSuite;
    for (std::uint16_t id : kOffer) {
        everyOlderSuite.insert(lookup.NamesOf(id).iana);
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
        // Must be fatal: the range built next would run past the end if the context held fewer
        // suites than the policy's TLS 1.3 list.
        ASSERT_GE(ids.size(), tls13.size());
        EXPECT_EQ(std::vector<std::uint16_t>(ids.begin(), ids.begin() + static_cast<long>(tls13.size())), tls13);
        // Then those of the older suites OpenSSL 3 knows, in the policy's order: a subsequence.
        const std::vector<std::uint16_t>& older = policy->GetCipherSuites();
        // The search resumes from the last match and never goes back, so a suite out of order is
        // not found and next reaches the end. Policy entries OpenSSL lacks are stepped over, as
        // 0x00A5 is between 0xC024 and 0x00A3.
        auto next = older.begin();
        for (auto id = ids.begin() + static_cast<long>(tls13.size()); id != ids.end(); ++id) {
            next = std::find(next, older.end(), *id);
            ASSERT_NE(next, older.end()) << std::hex << *id;
        }
        // The loop above also passes when the context has no older suite at all. This demands some
        // whenever the policy offers some, and none when it offers none.
        EXPECT_EQ(ids.size() > tls13.size(), !older.empty());
        SSL_CTX_free(context);
    }
}

TEST(SecurityStreamUtilsDeathTest, PolicyAndContextMustBeGiven)
{
    // EXPECT_DEATH matches its pattern against what the dying process writes to stderr, so the
    // fatal messages have to be sent there.
    test::CStderrLogSink sink;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    EXPECT_DEATH(SupportedTLSProtocolVersion(nullptr), "Security policy cannot be null.");
    EXPECT_DEATH(SetSSLContextEnabledCiphers(context, nullptr), "Security policy cannot be null.");
    EXPECT_DEATH(SetSSLContextEnabledCiphers(nullptr, Policy(15)), "SSL context cannot be null.");
    EXPECT_DEATH(SetSSLContextMinimumProtocolVersion(nullptr, Policy(15)), "sslContext != nullptr");
    // The dying calls ran in child processes, so the context is still alive in this one and has to
    // be released.
    SSL_CTX_free(context);
}

}  // namespace
}  // namespace vantorkit
