#include "base/http/WWWAuthenticateBearer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/DateTime.h"
#include "support/AuthenticationTestSupport.h"

namespace vantorkit::internal {
namespace {

using test::CTestCredential;
using test::NextHeaderText;


std::shared_ptr<CTestCredential> Token(const std::string& token, std::int64_t expiry)
{
    auto credential = std::make_shared<CTestCredential>();
    credential->m_sAccessToken = token;
    credential->m_llAccessTokenExpiry = expiry;
    return credential;
}

// A token counts as expired once less than 5 seconds remain.
TEST(WWWAuthenticateBearer, TokenIsUsableUntilFiveSecondsBeforeItsExpiry)
{
    const std::int64_t now = CDateTime::Now().GetTime();
    CWWWAuthenticateBearer tool("r");
    EXPECT_EQ(tool.GetRealmsByAuthMethod(), (WWWAuthRealms{{eBEARER, {"r"}}}));

    tool.SetCredentials(Token("abc", now + 4));
    EXPECT_FALSE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "Bearer");

    tool.SetCredentials(Token("abc", now + 6));
    EXPECT_TRUE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "Bearer abc");
    EXPECT_EQ(NextHeaderText(tool), "Bearer abc");
    EXPECT_TRUE(tool.HasCredentials());
}

TEST(WWWAuthenticateBearer, TokenWithoutExpiryServesOneRequest)
{
    for (const std::int64_t expiry : {std::int64_t{0}, std::int64_t{-5}}) {
        CWWWAuthenticateBearer tool("");
        tool.SetCredentials(Token("abc", expiry));
        EXPECT_TRUE(tool.HasCredentials());
        EXPECT_EQ(NextHeaderText(tool), "Bearer abc");
        EXPECT_FALSE(tool.HasCredentials());
        EXPECT_EQ(NextHeaderText(tool), "Bearer");
    }
}

TEST(WWWAuthenticateBearer, EmptyTokenGivesTheBareSchemeWord)
{
    CWWWAuthenticateBearer tool("");
    EXPECT_FALSE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "Bearer");
    tool.SetCredentials(Token("", CDateTime::Now().GetTime() + 3600));
    EXPECT_FALSE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "Bearer");
}

}  // namespace
}  // namespace vantorkit::internal
