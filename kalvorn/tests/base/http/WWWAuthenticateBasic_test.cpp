#include "base/http/WWWAuthenticateBasic.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CapturingLogSink.h"
#include "support/AuthenticationTestSupport.h"

namespace vantorkit::internal {
namespace {

using test::CTestCredential;
using test::NextHeaderText;


TEST(WWWAuthenticateBasic, HeaderIsTheBase64OfUserColonPasswordOnEveryCall)
{
    struct {
        const char* user;
        const char* password;
        const char* header;
        bool hasCredentials;
    } const cases[] = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", true},  // RFC 7617 section 2
        {"guest", "", "Basic Z3Vlc3Q6", true},
        {"", "pw", "Basic OnB3", false},
        {"a:b", "c", "Basic YTpiOmM=", true},
        {"u", "p\xc3\xa4", "Basic dTpww6Q=", true},
    };
    for (const auto& c : cases) {
        CWWWAuthenticateBasic tool("r");
        EXPECT_TRUE(NextHeaderText(tool).empty());
        tool.SetCredentials(CTestCredential::WithPassword(c.user, c.password));
        EXPECT_EQ(NextHeaderText(tool), c.header) << c.user;
        EXPECT_EQ(NextHeaderText(tool), c.header) << c.user;
        EXPECT_EQ(tool.GetUserName(), c.user);
        EXPECT_EQ(tool.HasCredentials(), c.hasCredentials) << c.user;
    }
}

TEST(WWWAuthenticateBasic, NewCredentialsReplaceTheHeader)
{
    CWWWAuthenticateBasic tool("");
    EXPECT_TRUE(tool.GetRealmsByAuthMethod().empty());
    tool.SetCredentials(CTestCredential::WithPassword("a", "b"));
    tool.SetCredentials(CTestCredential::WithPassword("c", "d"));
    EXPECT_EQ(NextHeaderText(tool), "Basic Yzpk");
    EXPECT_EQ(tool.GetUserName(), "c");
}

TEST(WWWAuthenticateBasic, NoLineCarriesThePasswordOrTheHeader)
{
    test::CCapturingLogSink sink(3);
    const auto tool = CWWWAuthenticateTool::Create("Basic realm=\"r\"", true, false, eAUTH_TARGET_SERVER);
    ASSERT_NE(tool, nullptr);
    tool->SetCredentials(CTestCredential::WithPassword("Aladdin", "open sesame"));
    EXPECT_EQ(NextHeaderText(*tool), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    ASSERT_FALSE(sink.Texts().empty());
    for (const std::string& line : sink.Texts()) {
        EXPECT_EQ(line.find("open sesame"), std::string::npos) << line;
        EXPECT_EQ(line.find("QWxhZGRpbjpvcGVuIHNlc2FtZQ"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vantorkit::internal
