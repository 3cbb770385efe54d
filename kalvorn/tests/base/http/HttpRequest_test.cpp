#include "base/http/HttpRequest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vantorkit {
namespace {

TEST(HttpRequest, DefaultRequest)
{
    const CHTTPRequest request;
    EXPECT_EQ(request.m_eVersion, CHTTPMessage::eVERSION_1_1);
    EXPECT_EQ(request.m_eType, CHTTPRequest::eGET);
    EXPECT_EQ(request.m_eExpectedResponseType, CHTTPRequest::NOT_SPECIFIED);
    EXPECT_EQ(request.m_EndpointInfo.GetURL(), "");
    EXPECT_EQ(request.m_EndpointInfo.GetHost(), "");
    EXPECT_EQ(request.m_unTimeout, 0u);
    EXPECT_EQ(request.m_pOutputStream, nullptr);
    EXPECT_TRUE(request.m_bHoldBackgroundTaskDuringExecution);
    EXPECT_TRUE(request.m_bHandleAuthenticationChallenge);
    ASSERT_NE(request.m_pProxyInfo, nullptr);
    EXPECT_EQ(request.m_pProxyInfo->GetType(), CProxyInfo::eHTTP_ANY);
}

TEST(HttpRequest, UrlConstructorParsesTheTarget)
{
    const auto body = std::make_shared<CMemoryIOStream>("{}");
    const CHTTPRequest request("https://alpha.example:8443/api/v1?x=1", CHTTPRequest::ePOST, body,
                               CHTTPMessage::eVERSION_1);
    EXPECT_EQ(request.m_eVersion, CHTTPMessage::eVERSION_1);
    EXPECT_EQ(request.m_eType, CHTTPRequest::ePOST);
    EXPECT_EQ(request.m_Data, body);
    EXPECT_EQ(request.m_EndpointInfo.GetScheme(), CEndpointInfo::eHTTPS);
    EXPECT_EQ(request.m_EndpointInfo.GetHost(), "alpha.example");
    EXPECT_EQ(request.m_EndpointInfo.GetPort(), 8443);
    EXPECT_EQ(request.m_EndpointInfo.GetPath(), "/api/v1?x=1");
    EXPECT_EQ(request.m_eExpectedResponseType, CHTTPRequest::NOT_SPECIFIED);
    EXPECT_EQ(request.m_unTimeout, 0u);
    EXPECT_TRUE(request.m_bHoldBackgroundTaskDuringExecution);
    EXPECT_TRUE(request.m_bHandleAuthenticationChallenge);
}

// The session rewinds the body before a resend because copies share it.
TEST(HttpRequest, CopiesShareStreamsAndKeepEveryField)
{
    CHTTPRequest original("http://alpha/x", CHTTPRequest::ePUT, std::make_shared<CMemoryIOStream>("abcdef"),
                          CHTTPMessage::eVERSION_1_1);
    original.m_eExpectedResponseType = CHTTPRequest::EVENT_STREAM;
    original.m_unTimeout = 2500;
    original.m_pOutputStream = std::make_shared<CMemoryIOStream>();
    original.m_bHoldBackgroundTaskDuringExecution = false;
    original.m_bHandleAuthenticationChallenge = false;
    original.AddHeader(kHTTPHeaderUserAgent, "agent");

    const CHTTPRequest copy(original);
    std::string read;
    ASSERT_EQ(copy.m_Data->Read(read, 3), 3u);
    std::string rest;
    original.m_Data->Read(rest, 0);
    EXPECT_EQ(rest, "def");

    EXPECT_EQ(copy.m_pOutputStream, original.m_pOutputStream);
    EXPECT_EQ(copy.m_pProxyInfo, original.m_pProxyInfo);
    EXPECT_EQ(copy.m_eType, CHTTPRequest::ePUT);
    EXPECT_EQ(copy.m_eExpectedResponseType, CHTTPRequest::EVENT_STREAM);
    EXPECT_EQ(copy.m_unTimeout, 2500u);
    EXPECT_FALSE(copy.m_bHoldBackgroundTaskDuringExecution);
    EXPECT_FALSE(copy.m_bHandleAuthenticationChallenge);
    EXPECT_EQ(copy.m_EndpointInfo.GetURL(), "http://alpha/x");
    EXPECT_EQ(copy.m_Headers.at("user-agent"), "agent");
}

TEST(HttpRequest, MethodTexts)
{
    const char* const kTexts[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH"};
    for (int method = 0; method <= 8; ++method) {
        const auto eMethod = static_cast<CHTTPRequest::Method>(method);
        EXPECT_EQ(HTTPMethodToString(eMethod), kTexts[method]);
        EXPECT_EQ(HTTPMethodName(eMethod), kTexts[method]);
    }
    EXPECT_EQ(HTTPMethodToString(CHTTPRequest::eINVALID), "");
    EXPECT_EQ(HTTPMethodName(CHTTPRequest::eINVALID), "INVALID");
    EXPECT_EQ(HTTPMethodToString(static_cast<CHTTPRequest::Method>(9)), "");
    EXPECT_EQ(HTTPMethodName(static_cast<CHTTPRequest::Method>(9)), "");
    EXPECT_EQ(HTTPMethodName(static_cast<CHTTPRequest::Method>(-2)), "");
}

TEST(HttpRequest, RequestLine)
{
    const CHTTPRequest head("https://alpha/x?y=1", CHTTPRequest::eHEAD, nullptr, CHTTPMessage::eVERSION_1_1);
    std::ostringstream line;
    line << head;
    EXPECT_EQ(line.str(), "HEAD https://alpha/x?y=1\r\n HTTP/1.1");

    const CHTTPRequest invalid("http://alpha", CHTTPRequest::eINVALID, nullptr, CHTTPMessage::eVERSION_OTHER);
    std::ostringstream other;
    other << invalid;
    EXPECT_EQ(other.str(), " http://alpha\r\n HTTP/OTHER");
}

}  // namespace
}  // namespace vantorkit
