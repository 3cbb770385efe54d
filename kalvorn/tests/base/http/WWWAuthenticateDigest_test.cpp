#include "base/http/WWWAuthenticateDigest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <microhttpd.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "OutsidePrograms.h"
#include "base/MemoryIOStream.h"
#include "platform/pellumar/FIPSMode.h"
#include "support/CapturingLogSink.h"
#include "support/ChildProcess.h"
#include "support/ScopedFIPSDefault.h"
#include "support/AuthenticationTestSupport.h"

namespace vantorkit::internal {
namespace {

using test::CCapturingLogSink;
using test::CTestCredential;
using test::NextHeaderText;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRfc2617Challenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
// RFC 7616 section 3.9.1 offers "auth, auth-int": the blank keeps "auth-int" from matching, so "auth" is used.
constexpr char kRfc7616Challenge[] =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
constexpr char kRfc7616CNonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

std::string Rfc7616Challenge(const std::string& algorithm)
{
    std::string challenge = kRfc7616Challenge;
    challenge.replace(challenge.find("%s"), 2, algorithm);
    return challenge;
}

WWWAuthParameters DigestParameters(const std::string& challenge)
{
    WWWAuthChallenges challenges;
    EXPECT_TRUE(CWWWAuthenticateTool::ParseChallenges(challenge, challenges)) << challenge;
    return challenges[eDIGEST];
}

std::shared_ptr<CWWWAuthenticateDigest> MakeDigest(const std::string& challenge, const std::string& cnonce = "c")
{
    return std::make_shared<CWWWAuthenticateDigest>(DigestParameters(challenge), false,
                                                    [cnonce] { return cnonce; });
}


std::shared_ptr<CTestCredential> WithHa1(const std::string& user, const std::string& ha1)
{
    auto credential = std::make_shared<CTestCredential>();
    credential->m_sUserName = user;
    credential->m_sHa1 = ha1;
    return credential;
}

struct RfcCase {
    const char* name;
    std::string challenge;
    const char* password;
    const char* cnonce;
    const char* ha1;  // H("Mufasa" ":" realm ":" password)
    std::string firstHeaderHead;  // up to and including nc
    std::string cnonceAndResponses[2];
};
void PrintTo(const RfcCase& c, std::ostream* os) { *os << c.name; }

const RfcCase kRfcCases[] = {
    {"Rfc2617",
     kRfc2617Challenge,
     "Circle Of Life",
     "0a4f113b",
     "939e7578ed9e3c518a452acee763bce9",
     "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", qop=\"auth\", "
     "algorithm=\"MD5\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
     "nc=\"0000000",
     {"1\", cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\"",
      "2\", cnonce=\"0a4f113b\", response=\"15b6bb427e3fecd23a43cb702ce447d5\""}},
    {"Rfc7616MD5",
     Rfc7616Challenge("MD5"),
     "Circle of Life",
     kRfc7616CNonce,
     "3d78807defe7de2157e2b0b6573a855f",
     "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", qop=\"auth\", "
     "algorithm=\"MD5\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
     "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", nc=\"0000000",
     {"1\", cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", response=\"8ca523f5e9506fed4657c9700eebdbec\"",
      "2\", cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", response=\"4b5d595ecf2db9df612ea5b45cd97101\""}},
    {"Rfc7616SHA256",
     Rfc7616Challenge("SHA-256"),
     "Circle of Life",
     kRfc7616CNonce,
     nullptr,
     "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", qop=\"auth\", "
     "algorithm=\"SHA-256\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
     "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", nc=\"0000000",
     {"1\", cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
      "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\"",
      "2\", cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
      "response=\"8c8db27f49ff1c202f9fb49fa9d2e9eabf078dcc93db40dfd6527010091d1c8e\""}},
};

class DigestRfcHeaders : public ::testing::TestWithParam<RfcCase> {};

TEST_P(DigestRfcHeaders, CarryTheRfcResponsesWithCountingNonceCounts)
{
    const RfcCase& c = GetParam();
    const auto tool = MakeDigest(c.challenge, c.cnonce);
    tool->SetCredentials(CTestCredential::WithPassword("Mufasa", c.password));
    EXPECT_TRUE(tool->HasCredentials());
    EXPECT_EQ(NextHeaderText(*tool, "GET", "/dir/index.html"), c.firstHeaderHead + c.cnonceAndResponses[0]);
    EXPECT_EQ(NextHeaderText(*tool, "GET", "/dir/index.html"), c.firstHeaderHead + c.cnonceAndResponses[1]);
}

// A credential carrying HA1 instead of the password gives the same headers.
TEST_P(DigestRfcHeaders, SuppliedHa1GivesTheSameHeaders)
{
    const RfcCase& c = GetParam();
    const auto fromPassword = MakeDigest(c.challenge, c.cnonce);
    fromPassword->SetCredentials(CTestCredential::WithPassword("Mufasa", c.password));
    const std::string ha1 =
        c.ha1 != nullptr ? c.ha1 : "7987c64c30e25f1b74be53f966b49b90f2808aa92faf9a00262392d7b4794232";
    const auto fromHa1 = MakeDigest(c.challenge, c.cnonce);
    fromHa1->SetCredentials(WithHa1("Mufasa", ha1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NextHeaderText(*fromHa1, "GET", "/dir/index.html"), NextHeaderText(*fromPassword, "GET", "/dir/index.html"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc, DigestRfcHeaders, ::testing::ValuesIn(kRfcCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For "-sess" a supplied HA1 is bound to the nonces as a computed one is
// (RFC 7616 section 3.4.2), so both give the RFC 7616 "-sess" responses.
TEST(WWWAuthenticateDigest, SessAlgorithmsBindTheSuppliedHa1ToTheNonces)
{
    struct {
        const char* algorithm;
        const char* ha1;
        const char* response;
    } const cases[] = {
        {"MD5-sess", "3d78807defe7de2157e2b0b6573a855f", "e783283f46242139c486a698fec7211d"},
        {"SHA-256-sess", "7987c64c30e25f1b74be53f966b49b90f2808aa92faf9a00262392d7b4794232",
         "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
    };
    for (const auto& c : cases) {
        const auto fromPassword = MakeDigest(Rfc7616Challenge(c.algorithm), kRfc7616CNonce);
        fromPassword->SetCredentials(CTestCredential::WithPassword("Mufasa", "Circle of Life"));
        const auto fromHa1 = MakeDigest(Rfc7616Challenge(c.algorithm), kRfc7616CNonce);
        fromHa1->SetCredentials(WithHa1("Mufasa", c.ha1));
        const std::string header = NextHeaderText(*fromPassword, "GET", "/dir/index.html");
        EXPECT_THAT(header, HasSubstr(std::string("response=\"") + c.response + "\"")) << c.algorithm;
        EXPECT_THAT(header, HasSubstr(std::string("algorithm=\"") + c.algorithm + "\""));
        EXPECT_EQ(NextHeaderText(*fromHa1, "GET", "/dir/index.html"), header);
    }
}

TEST(WWWAuthenticateDigest, AlgorithmTakesTheTableSpellingOrMD5)
{
    struct {
        const char* challenge;
        const char* algorithm;
    } const cases[] = {
        {"Digest realm=r, nonce=n", "MD5"},
        {"Digest algorithm=sha-256, nonce=n", "SHA-256"},
        {"Digest algorithm=md5-SESS", "MD5-sess"},
        {"Digest algorithm=\"SHA-256-SESS\"", "SHA-256-sess"},
        {"Digest algorithm=SHA-512", "MD5"},
        {"Digest algorithm=SHA-256 , algorithm=MD5", "SHA-256"},
    };
    for (const auto& c : cases) {
        const auto tool = MakeDigest(c.challenge);
        tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
        EXPECT_THAT(NextHeaderText(*tool), HasSubstr(std::string("algorithm=\"") + c.algorithm + "\", ")) << c.challenge;
    }
}

TEST(WWWAuthenticateDigest, QopPrefersAuthIntAndComparesPiecesAsWritten)
{
    struct {
        const char* qop;
        const char* chosen;  // null: no qop
    } const cases[] = {
        {"auth-int,auth", "auth-int"}, {"auth,auth-int", "auth-int"}, {"auth, auth-int", "auth"},
        {"auth", "auth"},              {"Auth", nullptr},             {"token", nullptr},
    };
    for (const auto& c : cases) {
        CCapturingLogSink sink(0);
        const auto tool = MakeDigest(std::string("Digest realm=r, nonce=n, qop=\"") + c.qop + "\"");
        tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
        const std::string header = NextHeaderText(*tool);
        if (c.chosen != nullptr) {
            EXPECT_THAT(header, HasSubstr(std::string(", qop=\"") + c.chosen + "\", ")) << c.qop;
            EXPECT_TRUE(sink.Texts().empty()) << c.qop;
        } else {
            EXPECT_THAT(header, Not(HasSubstr("qop="))) << c.qop;
            EXPECT_EQ(sink.Texts(), (std::vector<std::string>{
                                        std::string("CWWWAuthenticateDigest::SelectQop() Unexpected qop value in "
                                                    "digest authentication: ") +
                                        c.qop}));
        }
    }
}

// Without a qop the response is H(HA1 ":" nonce ":" HA2), and nc and cnonce still go out.
TEST(WWWAuthenticateDigest, NoQopOfferedLeavesQopOutAfterOneErrorLine)
{
    CCapturingLogSink sink(0);
    const auto tool = MakeDigest("Digest nonce=\"n\"", "c0");
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{
                                "CWWWAuthenticateDigest::SelectQop() Unexpected qop value in digest authentication: "}));
    tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
    EXPECT_EQ(NextHeaderText(*tool), "Digest username=\"u\", realm=\"\", uri=\"/\", algorithm=\"MD5\", nonce=\"n\", "
                           "nc=\"00000001\", cnonce=\"c0\", response=\"04ee1f01faf9f1764dadb343e35ff409\"");
}

TEST(WWWAuthenticateDigest, ThreeHeadersCountOneToThreeWithOneClientNonce)
{
    const auto tool = std::make_shared<CWWWAuthenticateDigest>(DigestParameters("Digest realm=r, qop=auth"), false);
    tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
    std::vector<std::string> cnonces;
    for (const char* nc : {"00000001", "00000002", "00000003"}) {
        const std::string header = NextHeaderText(*tool);
        EXPECT_THAT(header, HasSubstr(std::string("nc=\"") + nc + "\""));
        const std::size_t start = header.find("cnonce=\"") + 8;
        cnonces.push_back(header.substr(start, header.find('"', start) - start));
    }
    EXPECT_THAT(cnonces[0], ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(cnonces[1], cnonces[0]);
    EXPECT_EQ(cnonces[2], cnonces[0]);
    EXPECT_NE(CWWWAuthenticateDigest::GenerateCNonce(), cnonces[0]);
}

TEST(WWWAuthenticateDigest, AbsentValuesAreLeftOutButRealmAlwaysGoesOut)
{
    const auto tool = MakeDigest("Digest qop=auth", "");
    tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
    const std::string header = NextHeaderText(*tool);
    EXPECT_THAT(header, HasSubstr("realm=\"\", uri=\"/\""));
    for (const char* absent : {"opaque=", "nonce=", "cnonce="}) {
        EXPECT_THAT(header, Not(HasSubstr(absent)));
    }
    EXPECT_TRUE(tool->GetRealmsByAuthMethod().empty());
    EXPECT_EQ(MakeDigest("Digest realm=a, realm=b")->GetRealmsByAuthMethod(),
              (WWWAuthRealms{{eDIGEST, {"a", "b"}}}));
}

TEST(WWWAuthenticateDigest, StaleIsReadWithoutRegardToCase)
{
    EXPECT_TRUE(MakeDigest("Digest realm=r, stale=TRUE")->IsStale());
    EXPECT_TRUE(MakeDigest("Digest realm=r, stale=\"true\"")->IsStale());
    EXPECT_FALSE(MakeDigest("Digest realm=r, stale=yes")->IsStale());
    EXPECT_FALSE(MakeDigest("Digest realm=r")->IsStale());
}

// User name and challenge values go out as quoted strings with '\' and '"'
// escaped; the hash is made of the values themselves.
TEST(WWWAuthenticateDigest, QuotedValuesAreEscaped)
{
    const auto tool = MakeDigest(R"(Digest realm="a\"b", nonce="n", qop="auth")", "c");
    EXPECT_EQ(tool->GetRealm(), "a\"b");
    tool->SetCredentials(CTestCredential::WithPassword("Mu\"fa\\sa", "pw"));
    EXPECT_EQ(NextHeaderText(*tool),
              R"(Digest username="Mu\"fa\\sa", realm="a\"b", uri="/", qop="auth", algorithm="MD5", nonce="n", )"
              R"(nc="00000001", cnonce="c", response="3004ef9ec0643b1b0f8a9e6b210469c4")");
}

// "auth-int" protects the body: its hash is taken from the request's body
// stream with the challenge's algorithm, and the stream is rewound.
TEST(WWWAuthenticateDigest, AuthIntHashesTheRealBody)
{
    struct {
        const char* algorithm;
        std::string body;
        const char* bodyHash;
        const char* response;
    } const cases[] = {
        {"MD5", "{\"call\":\"x\"}", "6e2122e43701e40f792a90c44d7ca0c0", "68dd2110fca09c880496b3640d2098c0"},
        {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e", "f4a68d72e398bf0cd2dfd6a97ef95dff"},
        {"SHA-256", "{\"call\":\"x\"}", "e92c80dfbb588f8cf0a7845b1be0849c8135352faee99c34081832e14afb8a31",
         "d5c9c54791c12960d06ed767b27e6c56bfc6c93dc6b83b02148b53390fa80205"},
        {"SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "fd6c9bdb4ce1479554b38648d98c6f75dde4d380c328648a21c336768674facb"},
    };
    for (const auto& c : cases) {
        std::string challenge = Rfc7616Challenge(c.algorithm);
        challenge.replace(challenge.find("auth, auth-int"), 14, "auth-int");
        const auto tool = MakeDigest(challenge, kRfc7616CNonce);
        tool->SetCredentials(CTestCredential::WithPassword("Mufasa", "Circle of Life"));
        auto body = std::make_shared<CMemoryIOStream>(c.body);
        body->SeekToEnd();
        const std::string bodyHash = tool->EntityBodyHash(body);
        EXPECT_EQ(bodyHash, c.bodyHash) << c.algorithm << " " << c.body;
        std::string readBack;
        body->Read(readBack, 0);
        EXPECT_EQ(readBack, c.body);
        if (c.body.empty()) {
            EXPECT_EQ(tool->EntityBodyHash(nullptr), c.bodyHash);
        }
        EXPECT_THAT(NextHeaderText(*tool, "POST", "/calls", bodyHash), HasSubstr(std::string("response=\"") + c.response))
            << c.algorithm << " " << c.body;
    }
    // With "auth" the body is not read.
    const auto tool = MakeDigest("Digest realm=r, qop=auth");
    auto body = std::make_shared<CMemoryIOStream>(std::string("abc"));
    body->SeekToEnd();
    EXPECT_EQ(tool->EntityBodyHash(body), EmptyEntityBodyMD5);
    EXPECT_TRUE(body->IsEndOfStream());
}

TEST(WWWAuthenticateDigest, NeitherThePasswordNorHa1IsLogged)
{
    CCapturingLogSink sink(3);
    const auto tool = CWWWAuthenticateTool::Create(kRfc2617Challenge, true, false, eAUTH_TARGET_SERVER);
    ASSERT_NE(tool, nullptr);
    tool->SetCredentials(CTestCredential::WithPassword("Mufasa", "Circle Of Life"));
    NextHeaderText(*tool, "GET", "/dir/index.html");
    const auto fromHa1 = CWWWAuthenticateTool::Create(kRfc2617Challenge, true, false, eAUTH_TARGET_SERVER);
    fromHa1->SetCredentials(WithHa1("Mufasa", "939e7578ed9e3c518a452acee763bce9"));
    NextHeaderText(*fromHa1, "GET", "/dir/index.html");
    ASSERT_FALSE(sink.Texts().empty());
    for (const std::string& line : sink.Texts()) {
        EXPECT_THAT(line, Not(HasSubstr("Circle Of Life")));
        EXPECT_THAT(line, Not(HasSubstr("939e7578ed9e3c518a452acee763bce9")));
    }
}

class ScopedFIPSMode {
public:
    ScopedFIPSMode() { media::SetFIPSModeEnabled(true); }
    ~ScopedFIPSMode() { media::SetFIPSModeEnabled(false); }

private:
    test::CScopedFIPSDefault m_Crypto;
};

// In FIPS mode HA1 is not accepted, and MD5 works only as the stand-alone
// MD5 that a secure target (or the creator's flag) asks for. (This machine has
// no FIPS provider, so the cipher that keeps HA1 fails too: only whether a
// header can be made is checked here; the MD5 values are the calculator's.)
TEST(WWWAuthenticateDigest, FIPSModeRefusesHa1AndNeedsTheStandaloneMD5)
{
    EXPECT_TRUE(MakeDigest(kRfc2617Challenge)->AcceptsHa1());
    ScopedFIPSMode fips;
    struct {
        bool secure;
        bool standaloneMD5;
        bool made;
    } const cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        CCapturingLogSink sink(0);
        const auto tool = std::make_shared<CWWWAuthenticateDigest>(DigestParameters(kRfc2617Challenge),
                                                                   c.standaloneMD5, [] { return "0a4f113b"; });
        tool->SetSecureTarget(c.secure);
        EXPECT_FALSE(tool->AcceptsHa1());
        tool->SetCredentials(CTestCredential::WithPassword("Mufasa", "Circle Of Life"));
        const std::string header = NextHeaderText(*tool, "GET", "/dir/index.html");
        EXPECT_EQ(header.empty(), !c.made) << c.secure << c.standaloneMD5;
        EXPECT_EQ(sink.Matching("CWWWAuthenticateDigest::").size(), c.made ? 0u : 2u);
        if (!c.made) {
            EXPECT_EQ(sink.Matching("CWWWAuthenticateDigest::SetCredentials() Failed to initialize digest auth "
                                    "object for MD5 hash algorithm")
                          .size(),
                      1u);
            EXPECT_EQ(sink.Matching("CWWWAuthenticateDigest::NextAuthorizationHeader() Failed to initialize "
                                    "digest auth object for MD5 hash algorithm")
                          .size(),
                      1u);
        }
    }
}

// libmicrohttpd's digest authentication, in a server on 127.0.0.1 that the test starts,
// checks our headers as an independent server: MD5 against a stored HA1 (as an htdigest
// file keeps it), SHA-256 against the password.
class MicrohttpdDigest : public ::testing::Test {
protected:
    static constexpr char kCurl[] = "/usr/bin/curl";
    static constexpr char kRealm[] = "kit";
    static constexpr char kUser[] = "Mufasa";
    static constexpr char kPassword[] = "Circle Of Life";

    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(kCurl);
        std::random_device random;
        for (auto& byte : m_Random) {
            byte = static_cast<unsigned char>(random());
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_pDaemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &Answer,
                                     this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_DIGEST_AUTH_RANDOM,
                                     m_Random.size(), m_Random.data(), MHD_OPTION_END);
        ASSERT_NE(m_pDaemon, nullptr);
        const MHD_DaemonInfo* info = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_BIND_PORT);
        ASSERT_NE(info, nullptr);
        m_Port = info->port;
    }

    void TearDown() override
    {
        if (m_pDaemon != nullptr) {
            MHD_stop_daemon(m_pDaemon);
        }
    }

    // /md5/ and /sha256/ need the user's credentials with their algorithm; each answers its
    // area's name when they are right, and the challenge otherwise.
    static MHD_Result Answer(void*, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                             size_t*, void**)
    {
        const std::string path = url;
        const bool md5 = path.rfind("/md5/", 0) == 0;
        if (!md5 && path.rfind("/sha256/", 0) != 0) {
            return Respond(connection, MHD_HTTP_NOT_FOUND, "");
        }
        const MHD_DigestAuthAlgorithm algorithm = md5 ? MHD_DIGEST_ALG_MD5 : MHD_DIGEST_ALG_SHA256;
        // HA1 = MD5("Mufasa:kit:Circle Of Life")
        static const std::uint8_t kHa1[] = {0x10, 0xe5, 0xb1, 0xbd, 0xdd, 0xa0, 0xca, 0xdf,
                                            0x52, 0x1e, 0x84, 0x85, 0x37, 0xbe, 0xfd, 0x90};
        const int checked = md5 ? MHD_digest_auth_check_digest2(connection, kRealm, kUser, kHa1, sizeof(kHa1), 300,
                                                                algorithm)
                                : MHD_digest_auth_check2(connection, kRealm, kUser, kPassword, 300, algorithm);
        if (checked == MHD_YES) {
            return Respond(connection, MHD_HTTP_OK, md5 ? "md5 area" : "sha256 area");
        }
        MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        const MHD_Result queued = MHD_queue_auth_fail_response2(connection, kRealm, "kit-opaque", response,
                                                                checked == MHD_INVALID_NONCE, algorithm);
        MHD_destroy_response(response);
        return queued;
    }

    static MHD_Result Respond(MHD_Connection* connection, unsigned int status, const std::string& body)
    {
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Port) + path;
    }

    // The challenge of an unauthenticated request.
    std::string Challenge(const std::string& path) const
    {
        const auto headers = test::RunProgram({kCurl, "-s", "-D", "-", "-o", "/dev/null", Url(path)});
        if (!headers) {
            return {};
        }
        const std::string name = "WWW-Authenticate: ";
        const std::size_t start = headers->find(name);
        if (start == std::string::npos) {
            return {};
        }
        const std::size_t end = headers->find("\r\n", start);
        return headers->substr(start + name.size(), end - start - name.size());
    }

    // Status and body of a request carrying the header.
    std::string Fetch(const std::string& path, const std::string& authorization) const
    {
        const auto answer = test::RunProgram(
            {kCurl, "-s", "-w", " %{http_code}", "-H", "Authorization: " + authorization, Url(path)});
        return answer ? *answer : "curl failed";
    }

    std::array<unsigned char, 32> m_Random{};
    MHD_Daemon* m_pDaemon = nullptr;
    std::uint16_t m_Port = 0;
};

TEST_F(MicrohttpdDigest, AcceptsOurHeadersAndRefusesAWrongPassword)
{
    struct {
        const char* path;
        const char* expected;
    } const cases[] = {{"/md5/a.txt", "md5 area 200"}, {"/sha256/a.txt", "sha256 area 200"}};
    for (const auto& c : cases) {
        const std::string challenge = Challenge(c.path);
        ASSERT_FALSE(challenge.empty()) << c.path;
        const auto tool = CWWWAuthenticateTool::Create(challenge, false, false, eAUTH_TARGET_SERVER);
        ASSERT_NE(std::dynamic_pointer_cast<CWWWAuthenticateDigest>(tool), nullptr) << challenge;
        tool->SetCredentials(CTestCredential::WithPassword("Mufasa", "Circle Of Life"));
        for (int request = 0; request < 2; ++request) {
            EXPECT_EQ(Fetch(c.path, NextHeaderText(*tool, "GET", c.path, tool->EntityBodyHash(nullptr))), c.expected)
                << challenge;
        }

        // A fresh nonce: the server refuses a nonce count it has seen, whatever the password.
        const auto wrong = CWWWAuthenticateTool::Create(Challenge(c.path), false, false, eAUTH_TARGET_SERVER);
        wrong->SetCredentials(CTestCredential::WithPassword("Mufasa", "circle of life"));
        EXPECT_THAT(Fetch(c.path, NextHeaderText(*wrong, "GET", c.path)), ::testing::EndsWith(" 401"));
    }
}

}  // namespace
}  // namespace vantorkit::internal
