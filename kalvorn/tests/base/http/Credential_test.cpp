#include "base/http/Credential.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "support/AuthenticationTestSupport.h"

namespace vantorkit {
namespace {

using test::CTestCredential;

struct KindCase {
    const char* name;
    std::function<void(CTestCredential&)> fill;
    const char* kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class CredentialKind : public ::testing::TestWithParam<KindCase> {};

// Every secret field set to a text that must never be printed.
TEST_P(CredentialKind, IsTheFirstThatAppliesAndTheTextFormShowsNoSecret)
{
    CTestCredential credential;
    credential.m_sUserName = "alice";
    GetParam().fill(credential);
    EXPECT_STREQ(GetCredentialKind(credential), GetParam().kind);

    std::ostringstream text;
    text << credential;
    EXPECT_THAT(text.str(), ::testing::MatchesRegex("ICredential\\[0x[0-9a-f]+\\] Username: alice, "
                                                    "AuthenticationMethod: " +
                                                    std::string(GetParam().kind)));
    EXPECT_EQ(text.str().find("SECRET"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Credential, CredentialKind,
    ::testing::Values(
        KindCase{"Nothing", [](CTestCredential&) {}, "Unknown"},
        KindCase{"Password", [](CTestCredential& c) { c.m_sPassword = "SECRET-pw"; }, "BasicOrDigest"},
        KindCase{"Ha1", [](CTestCredential& c) { c.m_sHa1 = "SECRET-ha1"; }, "BasicOrDigest"},
        KindCase{"PasswordBeforeTokens",
                 [](CTestCredential& c) {
                     c.m_sPassword = "SECRET-pw";
                     c.m_sAccessToken = "SECRET-at";
                 },
                 "BasicOrDigest"},
        KindCase{"NegotiateBeforeBearer",
                 [](CTestCredential& c) {
                     c.m_sNegotiateToken = "SECRET-neg";
                     c.m_sAccessToken = "SECRET-at";
                 },
                 "Negotiate"},
        KindCase{"BearerBeforePortal",
                 [](CTestCredential& c) {
                     c.m_sAccessToken = "SECRET-at";
                     c.m_sPortalUserToken = "SECRET-pt";
                     c.m_sIdToken = "SECRET-id";
                 },
                 "Bearer"},
        KindCase{"Portal", [](CTestCredential& c) { c.m_sPortalUserToken = "SECRET-pt"; }, "MGToken"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(Credential, NoCredentialHasItsOwnText)
{
    std::ostringstream none;
    none << std::shared_ptr<ICredential>();
    EXPECT_EQ(none.str(), "ICredential[none]");
    std::ostringstream some;
    some << std::shared_ptr<ICredential>(CTestCredential::WithPassword("bob", "pw"));
    EXPECT_THAT(some.str(), ::testing::EndsWith("Username: bob, AuthenticationMethod: BasicOrDigest"));
}

}  // namespace
}  // namespace vantorkit
