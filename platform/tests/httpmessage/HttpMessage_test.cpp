/*
 * Covers building a request, reading a response from a byte stream and splitting a URL. Requests
 * are made from a parsed URL, changed field by field and compared as serialised text. Responses
 * start empty and are fed bytes until the header is complete, with each append telling whether the
 * bytes were accepted. Refusal is final for malformed input, and an endless header is cut off by a
 * size limit.
 */
#include "platform/httpmessage/HttpMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::httpmessage {
namespace {

// Passes the text on as raw bytes and returns the message's own verdict, false meaning refused.
bool Append(CHttpMessage& message, const std::string& bytes)
{
    return message.AppendBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(CHttpMessage, RequestFieldsKeepTheirFirstPlaceAndSerialise)
{
    const auto url = CUrl::Parse("ws://example.test:8080/chat?room=1");
    ASSERT_TRUE(url);
    CHttpMessage request = CHttpMessage::CreateRequest("GET", *url);
    request.SetHeaderFieldValue("Host", "example.test:8080");
    request.SetHeaderFieldValue("Origin", "http://example.test:8080");
    request.SetHeaderFieldValue("Upgrade", "websocket");
    // Field names compare without regard to case: the new value replaces the old one, while the
    // place and the spelling Origin stay.
    request.SetHeaderFieldValue("origin", "http://other.test");
    // Setting nullopt removes the field, so it is missing from the serialised text.
    request.SetHeaderFieldValue("Upgrade", std::nullopt);
    EXPECT_EQ(request.CopySerializedMessage(),
              "GET /chat?room=1 HTTP/1.1\r\nHost: example.test:8080\r\nOrigin: http://other.test\r\n\r\n");
    EXPECT_EQ(request.CopyHeaderFieldValue("ORIGIN"), "http://other.test");
    EXPECT_FALSE(request.CopyHeaderFieldValue("Upgrade"));
}

// Bytes arrive in any split; the header ends at its empty line and what follows is the body.
TEST(CHttpMessage, ResponseReadInPieces)
{
    const std::string text =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"a\"\r\n"
        "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Folded: one\r\n two\r\n\r\nrest";
    // Both ends are included, so one piece may be empty, and the cut also falls between CR and LF,
    // inside the folded line and within the body.
    for (std::size_t split = 0; split <= text.size(); ++split) {
        CHttpMessage response = CHttpMessage::CreateEmptyResponse();
        ASSERT_TRUE(Append(response, text.substr(0, split)));
        ASSERT_TRUE(Append(response, text.substr(split)));
        ASSERT_TRUE(response.IsHeaderComplete()) << split;
        EXPECT_EQ(response.GetResponseStatusCode(), 407);
        EXPECT_EQ(response.CopyHeaderFieldValue("proxy-authenticate"), "Basic realm=\"a\"");
        // Repeated fields are joined with a comma and a space, in the order they arrived.
        EXPECT_EQ(response.CopyHeaderFieldValue("Set-Cookie"), "a=1, b=2");
        EXPECT_EQ(response.CopyHeaderFieldValue("X-Folded"), "one two");
        EXPECT_EQ(response.Body(), "rest");
    }
    CHttpMessage bare = CHttpMessage::CreateEmptyResponse();
    // An empty line before the status line is skipped, and a bare LF is accepted as a line end.
    ASSERT_TRUE(Append(bare, "\nHTTP/1.0 200 OK\n\n"));
    EXPECT_TRUE(bare.IsHeaderComplete());
    EXPECT_EQ(bare.GetResponseStatusCode(), 200);
}

TEST(CHttpMessage, MalformedOrOversizedResponsesAreRefused)
{
    // In order: another protocol, a missing status code, a code below 100, and a second status
    // line where a header field belongs.
    for (const std::string bad : {"SSH-2.0-OpenSSH\r\n", "HTTP/1.1 OK\r\n", "HTTP/1.1 099 Low\r\n",
                                  "HTTP/1.1 200 OK\r\nHTTP/1.1 200 OK\r\n"}) {
        CHttpMessage response = CHttpMessage::CreateEmptyResponse();
        EXPECT_FALSE(Append(response, bad)) << bad;
        EXPECT_TRUE(response.IsMalformed());
        // The empty line that would normally finish a header cannot revive a malformed message.
        EXPECT_FALSE(Append(response, "\r\n"));
        EXPECT_FALSE(response.IsHeaderComplete());
    }
    CHttpMessage large = CHttpMessage::CreateEmptyResponse();
    ASSERT_TRUE(Append(large, "HTTP/1.1 200 OK\r\n"));
    const std::string field = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    bool accepted = true;
    // Each field is 10 + 1000 + 2 = 1012 bytes, so the loop offers about 101 kB at most and the
    // limit must strike before that.
    for (int i = 0; i < 100 && accepted; ++i) {
        accepted = Append(large, field);
    }
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(large.IsHeaderComplete());
}

TEST(CUrl, PartsAndPorts)
{
    const auto secure = CUrl::Parse("WSS://[::1]/path");
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->Scheme(), "wss");
    // The brackets belong to the authority and not to the address, so Host() drops them and
    // HostForAuthority() puts them back.
    EXPECT_EQ(secure->Host(), "::1");
    EXPECT_EQ(secure->HostForAuthority(), "[::1]");
    // An absent port stays absent; the default port of the scheme is not filled in.
    EXPECT_FALSE(secure->Port());
    EXPECT_EQ(secure->RequestTarget(), "/path");
    // WithPort() returns a changed copy, which is why it works on the const URL.
    const CUrl named = secure->WithPort(443);
    EXPECT_EQ(named.Port(), 443);
    EXPECT_EQ(named.AbsoluteString(), "wss://[::1]:443/path");
    EXPECT_EQ(CUrl::Parse("http://a.test:80")->Port(), 80);
    EXPECT_EQ(CUrl::Parse("http://a.test")->RequestTarget(), "/");
    EXPECT_FALSE(CUrl::Parse("not a url"));
    // 99999 is above 65535, the largest port, so the whole URL is refused.
    EXPECT_FALSE(CUrl::Parse("http://a.test:99999/"));
}

}  // namespace
}  // namespace platform::httpmessage
