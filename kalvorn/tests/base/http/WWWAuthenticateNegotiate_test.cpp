/*
 * Checks that a Negotiate tool spends its token on a single header and needs SetCredentials again
 * before it can build the next one.
 */
#include "base/http/WWWAuthenticateNegotiate.h"

#include <gtest/gtest.h>

#include <string>

#include "support/AuthenticationTestSupport.h"

namespace vantorkit::internal {
namespace {

using test::CTestCredential;
using test::NextHeaderText;


TEST(WWWAuthenticateNegotiate, EachTokenServesOneRequest)
{
    CWWWAuthenticateNegotiate tool("YIIB");
    EXPECT_EQ(tool.GetNegotiateAuthData(), "YIIB");
    EXPECT_EQ(tool.GetRealm(), "<windows domain>");
    EXPECT_TRUE(tool.GetRealmsByAuthMethod().empty());
    EXPECT_FALSE(tool.HasCredentials());

    auto credential = std::make_shared<CTestCredential>();
    credential->m_sNegotiateToken = "oYG2";
    tool.SetCredentials(credential);
    EXPECT_TRUE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "Negotiate oYG2");
    // Building the header used the credential up, so a second call gives no header at all.
    EXPECT_FALSE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "");

    // A cleared token still counts as credentials: the header is then the scheme word and a blank.
    credential->m_sNegotiateToken.clear();
    tool.SetCredentials(credential);
    EXPECT_TRUE(tool.HasCredentials());
    EXPECT_EQ(NextHeaderText(tool), "Negotiate ");
}

}  // namespace
}  // namespace vantorkit::internal
