/*
 * Checks that the MGToken tool builds its header from the credential's portal token and can repeat
 * it without new credentials.
 */
#include "base/http/WWWAuthenticateMGToken.h"

#include <gtest/gtest.h>

#include <string>

#include "support/AuthenticationTestSupport.h"

namespace vantorkit::internal {
namespace {

using test::CTestCredential;
using test::NextHeaderText;


TEST(WWWAuthenticateMGToken, HeaderIsThePortalTokenOnEveryCall)
{
    CWWWAuthenticateMGToken tool;
    EXPECT_EQ(tool.GetRealm(), "");
    EXPECT_FALSE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "");

    auto credential = std::make_shared<CTestCredential>();
    // A credential counts as present before its portal token is filled in; the header is then just
    // the scheme word and a blank.
    tool.SetCredentials(credential);
    EXPECT_TRUE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "MGToken ");

    credential->m_sPortalUserToken = "p0rt4l";
    tool.SetCredentials(credential);
    EXPECT_EQ(NextHeaderText(tool), "MGToken p0rt4l");
    EXPECT_EQ(NextHeaderText(tool), "MGToken p0rt4l");
}

}  // namespace
}  // namespace vantorkit::internal
