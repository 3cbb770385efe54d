#include "base/http/HttpResponse.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorkit {
namespace {

TEST(HttpResponse, StatusLine)
{
    const CHTTPResponse response(CHTTPMessage::eVERSION_1_1, nullptr, 401, {});
    std::ostringstream line;
    line << response;
    EXPECT_EQ(line.str(), "HTTP/1.1 401");
}

TEST(HttpResponse, CopyKeepsStatusRedirectionsAndUrl)
{
    CHTTPResponse response(CHTTPMessage::eVERSION_1_1, std::make_shared<CMemoryIOStream>("x"), 200,
                           {{301, "https://beta/"}, {302, "https://gamma/"}});
    response.m_sURL = "https://gamma/";
    response.AddHeader(kHTTPHeaderLocation, "https://gamma/");
    response.m_pProxyInfo = std::make_shared<CProxyInfo>(CProxyInfo::eHTTP, "proxy", 3128);

    const CHTTPResponse copy(response);
    EXPECT_EQ(copy.m_usStatusCode, 200);
    ASSERT_EQ(copy.m_Redirections.size(), 2u);
    EXPECT_EQ(copy.m_Redirections[1], (std::pair<std::uint16_t, std::string>(302, "https://gamma/")));
    EXPECT_EQ(copy.m_sURL, "https://gamma/");
    EXPECT_EQ(copy.m_Headers.at("location"), "https://gamma/");
    EXPECT_EQ(copy.m_pProxyInfo->GetHostPort(), "proxy:3128");
    EXPECT_EQ(copy.m_Data, response.m_Data);
}

}  // namespace
}  // namespace vantorkit
