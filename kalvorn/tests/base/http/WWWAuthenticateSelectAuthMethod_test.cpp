/*
 * Exercises the tool that stands for several offered schemes and settles on one when credentials
 * arrive. Each test parses a header into challenges and builds the selector straight from them,
 * without going through CWWWAuthenticateTool::Create. A table sets the credential's tokens against
 * the expected scheme, which is read both from the "selecting" log line and from the start of the
 * header. The other tests cover the reported realms and the rule that the first choice is kept.
 */
#include "base/http/WWWAuthenticateSelectAuthMethod.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "base/http/WWWAuthenticateBasic.h"
#include "base/http/WWWAuthenticateBearer.h"
#include "base/http/WWWAuthenticateDigest.h"
#include "base/http/WWWAuthenticateMGToken.h"
#include "base/http/WWWAuthenticateNegotiate.h"
#include "support/CapturingLogSink.h"
#include "support/AuthenticationTestSupport.h"

namespace vantorkit::internal {
namespace {

using test::CTestCredential;
using test::NextHeaderText;

std::shared_ptr<CWWWAuthenticateSelectAuthMethod> Selector(const std::string& header)
{
    WWWAuthChallenges challenges;
    // EXPECT is needed here because a GoogleTest ASSERT returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(CWWWAuthenticateTool::ParseChallenges(header, challenges));
    return std::make_shared<CWWWAuthenticateSelectAuthMethod>(challenges);
}


struct ChoiceCase {
    const char* name;
    const char* header;
    const char* accessToken;
    const char* negotiateToken;
    const char* portalToken;
    const char* password;
    const char* chosen;  // the "selecting" word, or null for no choice
};
// GoogleTest finds this through the namespace of ChoiceCase and prints the case name in failures
// instead of the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// NegotiateBeforePortal carries both tokens, and Negotiate wins. In TokenOfAnUnofferedScheme the
// access token finds no Bearer challenge, so the password decides and gives Basic. NothingFits has
// a portal token and a password, but only Negotiate and Bearer are offered.
const ChoiceCase kChoices[] = {
    {"BearerOverPassword", "Bearer realm=b, Basic realm=r", "tok", "", "", "pw", "BEARER"},
    {"PasswordOnlyGivesBasic", "Bearer realm=b, Basic realm=r", "", "", "", "pw", "BASIC"},
    {"NegotiateBeforePortal", "Negotiate, MGToken, Digest realm=d", "", "neg", "portal", "", "NEGOTIATE"},
    {"PortalToken", "Negotiate, MGToken, Digest realm=d", "", "", "portal", "", "MG_TOKEN"},
    {"DigestBeforeBasic", "Negotiate, Digest realm=d, Basic realm=r", "", "", "", "pw", "DIGEST"},
    {"TokenOfAnUnofferedScheme", "Negotiate, Basic realm=r", "tok", "", "", "pw", "BASIC"},
    {"NothingFits", "Negotiate, Bearer", "", "", "portal", "pw", nullptr},
};

class SelectorChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SelectorChoice, FollowsTheCredentialsToken)
{
    const ChoiceCase& c = GetParam();
    const auto selector = Selector(c.header);
    auto credential = CTestCredential::WithPassword("u", c.password);
    credential->m_sAccessToken = c.accessToken;
    credential->m_sNegotiateToken = c.negotiateToken;
    credential->m_sPortalUserToken = c.portalToken;
    // The sink has to exist before SetCredentials, since the choice is made and logged in that
    // call.
    test::CCapturingLogSink sink(3);
    selector->SetCredentials(credential);
    if (c.chosen == nullptr) {
        EXPECT_EQ(selector->GetChosenTool(), nullptr);
        EXPECT_FALSE(selector->HasCredentials());
        EXPECT_EQ(NextHeaderText(*selector), "");
        EXPECT_EQ(sink.Matching("selecting").size(), 0u);
        return;
    }
    EXPECT_EQ(sink.Matching(std::string("selecting ") + c.chosen).size(), 1u);
    ASSERT_NE(selector->GetChosenTool(), nullptr);
    EXPECT_TRUE(selector->HasCredentials());
    EXPECT_FALSE(selector->GetChosenTool()->IsSecureTarget());
    const std::string header = NextHeaderText(*selector);
    const std::string expectedStart = std::string(c.chosen) == "BEARER"      ? "Bearer tok"
                                      : std::string(c.chosen) == "NEGOTIATE" ? "Negotiate neg"
                                      : std::string(c.chosen) == "MG_TOKEN"  ? "MGToken portal"
                                      : std::string(c.chosen) == "DIGEST"    ? "Digest username=\"u\", realm=\"d\""
                                                                             : "Basic dTpwdw==";
    // With a start position of 0, rfind can match only at the beginning, so this compares a
    // prefix. The Digest header goes on after the realm.
    EXPECT_EQ(header.rfind(expectedStart, 0), 0u) << header;
}

// GoogleTest requires the generated names to be unique within the suite and free of blanks.
INSTANTIATE_TEST_SUITE_P(Credentials, SelectorChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WWWAuthenticateSelectAuthMethod, RealmsComeFromDigestThenBasic)
{
    auto selector = Selector("Negotiate, Basic realm=b, Digest realm=d, realm=e, Bearer realm=t, MGToken");
    // Digest's first realm wins although Basic stands earlier in the header. The loose "realm=e"
    // belongs to the Digest challenge before it, which gives that scheme two realms.
    EXPECT_EQ(selector->GetRealm(), "d");
    EXPECT_EQ(selector->GetRealmsByAuthMethod(),
              (WWWAuthRealms{{eBASIC, {"b"}}, {eDIGEST, {"d", "e"}}, {eBEARER, {"t"}}}));
    // A Digest challenge without a realm does not hide the one from Basic.
    EXPECT_EQ(Selector("Negotiate, Basic realm=b, Digest nonce=n")->GetRealm(), "b");
    EXPECT_EQ(Selector("Negotiate, Bearer realm=t")->GetRealm(), "");
    EXPECT_EQ(Selector("Negotiate abc, Bearer")->GetNegotiateAuthData(), "abc");
    EXPECT_EQ(Selector("MGToken, Bearer")->GetNegotiateAuthData(), "");
}

// Once chosen, the tool stays and takes later credentials, whatever they carry.
TEST(WWWAuthenticateSelectAuthMethod, ChoiceIsMadeOnce)
{
    const auto selector = Selector("Negotiate, Digest realm=d, stale=true");
    EXPECT_TRUE(selector->AcceptsHa1());
    // The stale flag of the Digest challenge shows through the selector only once Digest has been
    // chosen, further down.
    EXPECT_FALSE(selector->IsStale());
    EXPECT_FALSE(selector->HasCredentials());
    EXPECT_EQ(NextHeaderText(*selector), "");

    selector->SetCredentials(CTestCredential::WithPassword("u", "p"));
    const auto chosen = selector->GetChosenTool();
    ASSERT_NE(std::dynamic_pointer_cast<CWWWAuthenticateDigest>(chosen), nullptr);
    EXPECT_TRUE(selector->IsStale());

    // Had it come first, this credential would have fitted Negotiate. Now it goes to the Digest
    // tool, as the new user name shows.
    auto negotiate = std::make_shared<CTestCredential>();
    negotiate->m_sUserName = "v";
    negotiate->m_sNegotiateToken = "neg";
    selector->SetCredentials(negotiate);
    EXPECT_EQ(selector->GetChosenTool(), chosen);
    EXPECT_EQ(chosen->GetUserName(), "v");
    // The choice does not narrow these answers: they still cover both offered schemes.
    EXPECT_TRUE(selector->AcceptsNegotiateToken());
    EXPECT_TRUE(selector->AcceptsPassword());
}

}  // namespace
}  // namespace vantorkit::internal
