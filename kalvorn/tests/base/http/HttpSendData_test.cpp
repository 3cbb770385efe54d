#include "base/http/HttpSendData.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "support/ScriptedHttpSession.h"

namespace vantorkit {
namespace {

struct RedirectCase {
    const char* name;
    const char* location;
    bool keepsOriginBoundHeaders;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectedRequest : public ::testing::TestWithParam<RedirectCase> {};

// Credentials and cookies of the first origin never follow a redirection elsewhere.
TEST_P(RedirectedRequest, OriginBoundHeadersStayWithTheirOrigin)
{
    CHTTPRequest request("https://h.test:8443/a", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    ASSERT_TRUE(request.AddHeader("Authorization", "Bearer secret"));
    ASSERT_TRUE(request.AddHeader("Cookie", "s=1"));
    ASSERT_TRUE(request.AddHeader("Accept", "*/*"));
    CHTTPSendData sendData(CHTTPRequest(request), [](const CHTTPResponse&) {}, nullptr, nullptr,
                           std::make_shared<test::CCountingPowerManagement>());
    sendData.SetAuthorizedByAccessToken(true);

    sendData.ApplyRedirections({{302, "https://h.test:8443/b"}, {307, GetParam().location}});

    const auto& headers = sendData.Request().m_Headers;
    const bool kept = GetParam().keepsOriginBoundHeaders;
    EXPECT_EQ(headers.count("Authorization"), kept ? 1u : 0u);
    EXPECT_EQ(headers.count("Cookie"), kept ? 1u : 0u);
    EXPECT_EQ(headers.count("Accept"), 1u);
    EXPECT_EQ(sendData.IsAuthorizedByAccessToken(), kept);
    EXPECT_EQ(sendData.Request().m_EndpointInfo.GetURL(), GetParam().location);
    EXPECT_EQ(sendData.Redirections().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, RedirectedRequest,
    ::testing::Values(RedirectCase{"SamePlace", "https://h.test:8443/c", true},
                      RedirectCase{"HostInOtherCase", "https://H.TEST:8443/c", true},
                      RedirectCase{"OtherHost", "https://other.test:8443/c", false},
                      RedirectCase{"OtherPort", "https://h.test/c", false},
                      RedirectCase{"DowngradeToPlainHttp", "http://h.test:8443/c", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
