#include "base/DigestCalculator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/CapturingLogSink.h"
#include "support/ScopedFIPSDefault.h"

namespace vantorkit {
namespace {

using test::CScopedFIPSDefault;

// Inputs of RFC 2617 section 3.5 and RFC 7616 section 3.9.1.
constexpr char kRfc2617Nonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr char kRfc7616Realm[] = "http-auth@example.org";
constexpr char kRfc7616Nonce[] = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr char kRfc7616Cnonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

struct DigestCase {
    const char* name;
    const char* token;
    bool ownMD5;
    const char* realm;
    const char* password;
    const char* nonce;
    const char* cnonce;
    const char* qop;
    const char* method;
    std::string entity;  // the caller's hash of the body, for auth-int
    const char* ha1;
    const char* response;
};
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

const DigestCase kCases[] = {
    {"Rfc2617", "MD5", false, "testrealm@host.com", "Circle Of Life", kRfc2617Nonce, "0a4f113b", "auth", "GET", "",
     "939e7578ed9e3c518a452acee763bce9", "6629fae49393a05397450978507c4ef1"},
    {"Rfc2617OwnMD5", "md5", true, "testrealm@host.com", "Circle Of Life", kRfc2617Nonce, "0a4f113b", "auth", "GET",
     "", "939e7578ed9e3c518a452acee763bce9", "6629fae49393a05397450978507c4ef1"},
    {"Rfc7616MD5", "MD5", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "auth", "GET", "",
     nullptr, "8ca523f5e9506fed4657c9700eebdbec"},
    {"Rfc7616SHA256", "SHA-256", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "auth", "GET",
     "", nullptr, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    // "-sess": H(hex HA1 ":" nonce ":" cnonce), as RFC 7616 section 3.4.2 writes it.
    {"MD5Sess", "MD5-sess", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "auth", "GET", "",
     "2b3d906f52651c3136e1502b3d6f38ee", "e783283f46242139c486a698fec7211d"},
    {"MD5SessOwnMD5", "MD5-SESS", true, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "auth", "GET",
     "", "2b3d906f52651c3136e1502b3d6f38ee", "e783283f46242139c486a698fec7211d"},
    {"SHA256Sess", "sha-256-SESS", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "auth",
     "GET", "", "bca21f4c7d7e8bf70d96361085370c7d219947abc1b8cd628f710917b89bed5b",
     "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
    // auth-int: HA2 = H(method ":" uri ":" H(body)), body {"call":"x"}; the qop enters the response as given.
    {"MD5AuthInt", "MD5", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "auth-int", "POST",
     "6e2122e43701e40f792a90c44d7ca0c0", nullptr, "a94b70e1fedfc379fadf4580cb2a46eb"},
    {"SHA256AuthIntAnyCase", "SHA-256", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce,
     "Auth-Int", "POST", "e92c80dfbb588f8cf0a7845b1be0849c8135352faee99c34081832e14afb8a31", nullptr,
     "b72707a70dd2fe7be83ba25583934d43ff3b555c6c92790ab59b6f302b6f1d85"},
    // No qop: the RFC 2069 form H(HA1 ":" nonce ":" HA2).
    {"MD5WithoutQop", "MD5", false, kRfc7616Realm, "Circle of Life", kRfc7616Nonce, kRfc7616Cnonce, "", "GET", "",
     nullptr, "7b2cc3b30e75b4777ea31027084363fd"},
};

class DigestVectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestVectors, GiveTheRFCValues)
{
    const DigestCase& c = GetParam();
    DigestCalculator calculator;
    ASSERT_TRUE(calculator.SetAlgorithm(c.token, c.ownMD5));
    test::CCapturingLogSink sink(3);
    const CSecureString ha1 = calculator.CalculateHA1(c.realm, "Mufasa", CSecureString(c.password), c.nonce, c.cnonce);
    if (c.ha1 != nullptr) {
        EXPECT_EQ(ha1.View(), c.ha1);
    }
    EXPECT_EQ(calculator.CalculateResponse(ha1.View(), c.nonce, "00000001", c.cnonce, c.qop, c.method,
                                           "/dir/index.html", c.entity),
              c.response);
    EXPECT_TRUE(sink.Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Rfc, DigestVectors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DigestCalculator, TokensAreMatchedWithoutRegardToCase)
{
    struct {
        const char* token;
        bool known;
        etDigestAlgorithm algorithm;
        bool isSess;
    } const cases[] = {
        {"", true, eDIGEST_MD5, false},
        {"md5", true, eDIGEST_MD5, false},
        {"Md5-Sess", true, eDIGEST_MD5, true},
        {"sha-256-SESS", true, eDIGEST_SHA256, true},
        {"SHA-512", true, eDIGEST_SHA512, false},
        {"sha3-224-sess", true, eDIGEST_SHA3_224, true},
        {"SHAKE-128", true, eDIGEST_SHAKE128, false},
        {"shake-256-sess", true, eDIGEST_SHAKE256, true},
        {"SHA-1", false, eDIGEST_UNSUPPORTED, false},
        {"SHA-256 ", false, eDIGEST_UNSUPPORTED, false},
        {"SHA256", false, eDIGEST_UNSUPPORTED, false},
        {"MD5-sess-sess", false, eDIGEST_UNSUPPORTED, false},
    };
    for (const auto& c : cases) {
        etDigestAlgorithm algorithm = eDIGEST_UNSUPPORTED;
        bool isSess = false;
        EXPECT_EQ(ParseDigestAlgorithmName(c.token, algorithm, isSess), c.known) << '"' << c.token << '"';
        EXPECT_EQ(algorithm, c.algorithm) << c.token;
        EXPECT_EQ(isSess, c.isSess) << c.token;
    }
}

TEST(DigestCalculator, WithoutAHashEverythingIsEmpty)
{
    DigestCalculator calculator;
    EXPECT_TRUE(calculator.CalculateHA1("realm", "user", CSecureString("pw"), "n", "c").empty());
    EXPECT_EQ(calculator.CalculateResponse("ha1", "n", "00000001", "c", "auth", "GET", "/", ""), "");

    EXPECT_FALSE(calculator.SetAlgorithm("SHA-1", false));
    EXPECT_TRUE(calculator.CalculateHA1("realm", "user", CSecureString("pw"), "n", "c").empty());
}

TEST(DigestCalculator, SHAKETokensGiveShortAndLongDigests)
{
    DigestCalculator calculator;
    ASSERT_TRUE(calculator.SetAlgorithm("SHAKE-128", false));
    EXPECT_EQ(calculator.CalculateHA1("r", "u", CSecureString("p"), "n", "c").size(), 32u);
    ASSERT_TRUE(calculator.SetAlgorithm("SHAKE-256-sess", false));
    EXPECT_TRUE(calculator.IsSess());
    EXPECT_EQ(calculator.CalculateHA1("r", "u", CSecureString("p"), "n", "c").size(), 64u);
}

// In FIPS mode MD5 comes only from the stand-alone MD5; a later failure to make
// the hash leaves the calculator without one.
TEST(DigestCalculator, FIPSModeNeedsTheOwnMD5)
{
    test::CCapturingLogSink sink(0);
    DigestCalculator calculator;
    ASSERT_TRUE(calculator.SetAlgorithm("MD5", false));
    CScopedFIPSDefault fips;
    EXPECT_FALSE(calculator.SetAlgorithm("MD5", false));
    EXPECT_TRUE(calculator.CalculateHA1("testrealm@host.com", "Mufasa", CSecureString("Circle Of Life"), "", "")
                    .empty());
    ASSERT_TRUE(calculator.SetAlgorithm("MD5", true));
    EXPECT_EQ(calculator.CalculateHA1("testrealm@host.com", "Mufasa", CSecureString("Circle Of Life"), "", "").View(),
              "939e7578ed9e3c518a452acee763bce9");
    EXPECT_FALSE(calculator.SetAlgorithm("SHA-256", true));
}

// A supplied HA1 enters "-sess" as a computed one does; without "-sess" it is kept.
TEST(DigestCalculator, SessionHA1OfASuppliedHA1)
{
    DigestCalculator calculator;
    EXPECT_TRUE(calculator.CalculateSessionHA1("3d78807defe7de2157e2b0b6573a855f", kRfc7616Nonce, kRfc7616Cnonce)
                    .empty());
    ASSERT_TRUE(calculator.SetAlgorithm("MD5", false));
    EXPECT_EQ(calculator.CalculateSessionHA1("3d78807defe7de2157e2b0b6573a855f", kRfc7616Nonce, kRfc7616Cnonce).View(),
              "3d78807defe7de2157e2b0b6573a855f");
    ASSERT_TRUE(calculator.SetAlgorithm("MD5-sess", false));
    EXPECT_EQ(calculator.CalculateSessionHA1("3d78807defe7de2157e2b0b6573a855f", kRfc7616Nonce, kRfc7616Cnonce).View(),
              "2b3d906f52651c3136e1502b3d6f38ee");
}

// The body is read from its start whatever its position and rewound afterwards.
TEST(DigestCalculator, EntityHashReadsTheWholeBodyAndRewindsIt)
{
    DigestCalculator calculator;
    CMemoryIOStream body(std::string(200000, 'a'));
    EXPECT_EQ(calculator.CalculateEntityHash(&body), "");
    ASSERT_TRUE(calculator.SetAlgorithm("SHA-256-sess", false));
    body.SeekToEnd();
    EXPECT_EQ(calculator.CalculateEntityHash(&body),
              "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be");
    EXPECT_FALSE(body.IsEndOfStream());
    EXPECT_EQ(calculator.CalculateEntityHash(nullptr),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vantorkit
