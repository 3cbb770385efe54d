/*
 * Checks the conversion between the library's HTTP types and those of the platform's URL session,
 * in both directions. Requests go out with their URL, method, length, timeout and cookies;
 * responses come back with status, headers, proxy and redirections, and their cookies land in the
 * shared cookie store. Most tests run a table of inputs through one conversion function and
 * compare the result, so a new case is usually a new row. Response tests often build their input
 * with the header line reader, which covers reading and conversion together. The last tests cover
 * error mapping and the cookie bridge for WebSockets.
 */
#include "base/http/platform/HttpPlatformConversion.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/http/HttpCookieStore.h"
#include "base/http/platform/VTWavecrestCookieStore.h"

namespace vantorkit {
namespace {

using platform::urlsession::CHttpUrlResponse;
using platform::urlsession::CUrlError;
using platform::urlsession::ReadResponseHeaderLine;

// A body whose size is not known.
class CUnsizedStream : public CMemoryIOStream {
public:
    using CMemoryIOStream::CMemoryIOStream;
    // The largest value stands for an unknown size; a request with this body is expected to carry
    // no Content-Length at all.
    std::uint64_t GetSize() const override { return UINT64_MAX; }
};

// Parses the Set-Cookie text as if the given URL had sent it and stores each cookie under that
// endpoint. One text may hold several cookies: "a=1, b=2" stores two.
std::shared_ptr<IHTTPCookieStore> StoreWith(const std::string& url, const std::string& setCookie)
{
    auto store = std::make_shared<CSimpleHTTPCookieStore>();
    const CEndpointInfo endpoint(url);
    for (const CHTTPCookie& cookie : CHTTPCookie::ParseHeader(endpoint, setCookie)) {
        store->Set(endpoint, cookie);
    }
    return store;
}

TEST(HttpPlatformConversion, RequestsKeepOnlyPortsThatAreNotTheSchemesDefault)
{
    // A port is dropped only when it belongs to the URL's own scheme: 443 goes from https but
    // stays on http, where the default is 80.
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://h.test:443/a?b=1", "https://h.test/a?b=1"},
        {"http://h.test:80/", "http://h.test/"},
        {"http://h.test:8080/x", "http://h.test:8080/x"},
        {"http://h.test:443/x", "http://h.test:443/x"},
    };
    for (const auto& c : cases) {
        const CHTTPRequest request(c.url, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
        EXPECT_EQ(HTTPRequestToPlatformRequest(request, nullptr).Url(), c.expected);
    }
}

TEST(HttpPlatformConversion, MethodsLengthsTimeOutsAndCookies)
{
    // The value -1 has a text of its own, while 9 and -2 come out as GET, just as 0 does.
    const struct {
        std::int32_t method;
        const char* text;
    } methods[] = {{-1, "INVALID"}, {0, "GET"}, {2, "POST"}, {4, "DELETE"}, {8, "PATCH"}, {9, "GET"}, {-2, "GET"}};
    for (const auto& m : methods) {
        const CHTTPRequest request("http://h.test/", static_cast<CHTTPRequest::Method>(m.method), nullptr,
                                   CHTTPMessage::eVERSION_1_1);
        EXPECT_EQ(HTTPRequestToPlatformRequest(request, nullptr).HttpMethod(), m.text) << m.method;
    }

    CHTTPRequest sized("http://h.test/", CHTTPRequest::ePOST, std::make_shared<CMemoryIOStream>("12345"),
                       CHTTPMessage::eVERSION_1_1);
    // The library counts timeouts in milliseconds and the platform in seconds, so 1500 becomes
    // 1.5. A request that sets none, like the unsized one below, gives 0.0.
    sized.m_unTimeout = 1500;
    auto converted = HTTPRequestToPlatformRequest(sized, nullptr);
    EXPECT_EQ(*converted.Headers().Find("Content-Length"), "5");
    EXPECT_DOUBLE_EQ(converted.TimeoutInterval(), 1.5);

    CHTTPRequest unsized("http://h.test/", CHTTPRequest::ePOST, std::make_shared<CUnsizedStream>("x"),
                         CHTTPMessage::eVERSION_1_1);
    EXPECT_EQ(HTTPRequestToPlatformRequest(unsized, nullptr).Headers().Find("Content-Length"), nullptr);
    EXPECT_DOUBLE_EQ(HTTPRequestToPlatformRequest(unsized, nullptr).TimeoutInterval(), 0.0);
    // A length the caller has set wins over the computed one: the body still has 5 bytes, yet 99
    // is sent.
    sized.AddHeader("Content-Length", "99");
    EXPECT_EQ(*HTTPRequestToPlatformRequest(sized, nullptr).Headers().Find("Content-Length"), "99");

    // The commas that part cookies in the Set-Cookie text become semicolons in the Cookie header,
    // and the cookies keep their order.
    const auto store = StoreWith("http://h.test/", "a=1, b=2, c=3");
    EXPECT_EQ(*HTTPRequestToPlatformRequest(sized, store).Headers().Find("Cookie"), "a=1; b=2; c=3");
    // With no cookie for the host, the header is left out rather than sent empty.
    const CHTTPRequest elsewhere("http://other.test/", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    EXPECT_EQ(HTTPRequestToPlatformRequest(elsewhere, store).Headers().Find("Cookie"), nullptr);
}

TEST(HttpPlatformConversion, ResponsesCarryStatusHeadersProxyAndCookies)
{
    CHttpUrlResponse platformResponse;
    platformResponse.url = "http://h.test/x";
    // The status is narrowed to 16 bits on the way in: 70000 - 65536 = 4464.
    platformResponse.statusCode = 70000;
    // Two fields of the same name end up as one value joined by a comma, and the lower-case lookup
    // below still finds it.
    platformResponse.headers.Add("Set-Cookie", "s=1");
    platformResponse.headers.Add("Set-Cookie", "t=2");
    auto store = std::make_shared<CSimpleHTTPCookieStore>();
    const CHTTPResponse response =
        HTTPResponseFromPlatformResponse(platformResponse, nullptr, store, CProxyInfo(CProxyInfo::eHTTP, "p", 3128),
                                         {{302, "http://h.test/x"}});
    EXPECT_EQ(response.m_usStatusCode, 4464);
    EXPECT_EQ(response.m_Headers.at("set-cookie"), "s=1, t=2");
    EXPECT_EQ(response.m_pProxyInfo->GetHostPort(), "p:3128");
    EXPECT_EQ(response.m_Redirections.size(), 1u);
    // The conversion itself put the cookies into the store, so they are read back from there and
    // not from the response.
    std::vector<CHTTPCookie> stored;
    store->Get(CEndpointInfo("http://h.test/x"), stored);
    EXPECT_EQ(CookieHeaderValue(stored), "s=1; t=2");
}

TEST(HttpPlatformConversion, ResponsesKeepEveryFieldButThoseWithABreakOrNul)
{
    // Built from a count and a character because a plain literal would end at the NUL when turned
    // into a string.
    const std::string nul(1, '\0');
    // In the first case "b: 3" joins B under its first spelling and place, and " more" is appended
    // to A after one space. In the others the whole field is dropped and its neighbours stay. A
    // bad repeat also takes the good value before it: "X: v" goes once "x: w\r..." has joined it.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        CHTTPHeaderList fields;
    } cases[] = {
        {"plain, in order", {"HTTP/1.1 200 OK", "B: 1", "A: 2", " more", "b: 3"}, {{"B", "1, 3"}, {"A", "2 more"}}},
        {"a carriage return inside a value",
         {"HTTP/1.1 200 OK", "A: 1", "X: v\rSet-Cookie: evil=1", "B: 2"},
         {{"A", "1"}, {"B", "2"}}},
        {"a NUL inside a name", {"HTTP/1.1 200 OK", "X" + nul + "Y: v", "B: 2"}, {{"B", "2"}}},
        {"a NUL in a continuation", {"HTTP/1.1 200 OK", "A: 1", "X: v", " w" + nul, "B: 2"}, {{"A", "1"}, {"B", "2"}}},
        {"a carriage return joined to a repeated name",
         {"HTTP/1.1 200 OK", "X: v", "A: 1", "x: w\rSet-Cookie: evil=1"},
         {{"A", "1"}}},
    };
    for (const auto& c : cases) {
        CHttpUrlResponse platformResponse;
        // Carried from line to line so that a continuation can find the field it belongs to; each
        // response starts with an empty one.
        std::string lastName;
        for (const std::string& line : c.lines) {
            platform::urlsession::ReadResponseHeaderLine(line, platformResponse, lastName);
        }
        const CHTTPResponse response =
            HTTPResponseFromPlatformResponse(platformResponse, nullptr, nullptr, CProxyInfo(), {});
        // Compared as plain vectors, so the order of the fields counts as well as their content.
        EXPECT_EQ(std::vector(response.m_Headers.begin(), response.m_Headers.end()),
                  std::vector(c.fields.begin(), c.fields.end()))
            << c.name;
    }
}

// The texts of one response can be handed to the next conversion for reuse. These cases look for
// anything of the earlier response that shows through in the later one.
TEST(HttpPlatformConversion, AnAnswerWrittenOverAnEarlierOnesTextsHoldsOnlyItsOwn)
{
    // Builds a platform response through the header line reader, with the status line first as on
    // the wire.
    const auto platformResponse = [](const std::string& url, const std::vector<std::string>& lines) {
        CHttpUrlResponse built;
        std::string lastName;
        ReadResponseHeaderLine("HTTP/1.1 200 OK", built, lastName);
        for (const std::string& line : lines) {
            ReadResponseHeaderLine(line, built, lastName);
        }
        built.url = url;
        return built;
    };
    // A hundred characters are too long for the small buffer inside common std::string
    // implementations, so the text has storage of its own to hand on.
    const std::string longValue(100, 'v');
    // The first case would show leftover fields A and C, the second the old spelling "A" in place
    // of "a". In the third the new B is dropped for its carriage return, and the earlier "B: 2"
    // must not take its place.
    const struct {
        const char* name;
        CHttpUrlResponse earlier;
        CHttpUrlResponse next;
        CHTTPHeaderList fields;
    } cases[] = {
        {"fewer and shorter", platformResponse("http://h.test/" + longValue, {"A: " + longValue, "B: 2", "C: 3"}),
         platformResponse("http://h.test/", {"B: 1"}), {{"B", "1"}}},
        {"more and longer", platformResponse("http://h.test/", {"A: 1"}),
         platformResponse("http://h.test/" + longValue, {"a: " + longValue, "D: 4"}), {{"a", longValue}, {"D", "4"}}},
        {"with an unsafe field", platformResponse("http://h.test/x", {"A: 1", "B: 2", "C: 3"}),
         platformResponse("http://h.test/y", {"B: 2\r3", "E: 5"}), {{"E", "5"}}},
    };
    for (const auto& c : cases) {
        // Not const, because KeepResponseTexts takes it by a mutable reference. The texts are then
        // moved into the next conversion.
        CHTTPResponse earlier = HTTPResponseFromPlatformResponse(c.earlier, nullptr, nullptr, CProxyInfo(), {});
        CHTTPResponseTexts texts;
        KeepResponseTexts(earlier, texts);
        const CHTTPResponse next =
            HTTPResponseFromPlatformResponse(c.next, nullptr, nullptr, CProxyInfo(), {}, std::move(texts));
        EXPECT_EQ(std::vector(next.m_Headers.begin(), next.m_Headers.end()),
                  std::vector(c.fields.begin(), c.fields.end()))
            << c.name;
        // The URL could keep an old tail too: in the first case 114 characters are followed by 14.
        EXPECT_EQ(next.m_sURL, c.next.url) << c.name;
    }
}

TEST(HttpPlatformConversion, OnlyAnAnswerOfAFewKilobytesLeavesItsTextsForTheNext)
{
    // One length lies well below the limit and one well above. The 4096 in the check only sorts
    // these two and does not pin the exact limit.
    for (const std::size_t length : {100U, 10000U}) {
        CHttpUrlResponse platformResponse;
        platformResponse.headers.Add("A", std::string(length, 'a'));
        CHTTPResponse answer = HTTPResponseFromPlatformResponse(platformResponse, nullptr, nullptr, CProxyInfo(), {});
        CHTTPResponseTexts texts;
        KeepResponseTexts(answer, texts);
        EXPECT_EQ(texts.headers.size(), length < 4096 ? 1U : 0U) << length;
    }
}

TEST(HttpPlatformConversion, ErrorsMapByDomainAndCode)
{
    using namespace platform::urlsession;
    // Fills the stream error fields only when an SSL code is given, so a case without one tests
    // the main code alone.
    const auto make = [](const char* domain, std::int64_t code, std::optional<std::int64_t> ssl = std::nullopt) {
        CUrlError error;
        error.domain = domain;
        error.code = code;
        if (ssl) {
            error.streamErrorDomain = kCFStreamErrorDomainSSL;
            error.streamErrorCode = ssl;
        }
        return error;
    };
    // The same WebSocket code appears twice in the table. With this underlying POSIX error it maps
    // to a refused connection, without it to a general network problem.
    CUrlError websocket = make(kVTWCWebSocketErrorDomain, 2003);
    websocket.underlying = std::make_shared<CUrlError>(make(kNSPOSIXErrorDomain, 61));
    // The domain decides as much as the code: -1004 means refused, unreachable host or unknown,
    // depending on the domain. For -1200 the SSL code refines the result: -9828 gives an expired
    // certificate, while -9810 or no SSL code gives the general SSL error.
    const struct {
        CUrlError error;
        CChannelError::etErrorType type;
    } cases[] = {
        {make(kNSURLErrorDomain, -1200, -9828), CChannelError::eIDENTITY_EXPIRED_CERTIFICATE},
        {make(kNSURLErrorDomain, -1200, -9810), CChannelError::eCONNECTION_TERMINATED_SSL_ERROR},
        {make(kNSURLErrorDomain, -1200), CChannelError::eCONNECTION_TERMINATED_SSL_ERROR},
        {make(kNSURLErrorDomain, -1205, -9831), CChannelError::eIDENTITY_UNKNOWN_CA},
        {websocket, CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED},
        {make(kVTWCWebSocketErrorDomain, 2003), CChannelError::eNETWORK_PROBLEM},
        {make(kCFErrorDomainCFNetwork, -1004), CChannelError::eHOST_UNREACHABLE},
        {make(kNSURLErrorDomain, -1004), CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED},
        {make(kCFErrorDomainCFNetwork, 310), CChannelError::ePROXY_CONNECTION_ERROR},
        {make(kNSURLErrorDomain, -999), CChannelError::eCANCELLED},
        {make(kNSURLErrorDomain, -1001), CChannelError::eCONNECTION_TIMEOUT},
        {make(kNSURLErrorDomain, -1007), CChannelError::eUNKNOWN},
        {make(kNSPOSIXErrorDomain, 60), CChannelError::eCONNECTION_TIMEOUT},
        {make(kNSOSStatusErrorDomain, -9827), CChannelError::eIDENTITY_REVOKED_CERTIFICATE},
        {make(kNSOSStatusErrorDomain, -9810), CChannelError::eUNKNOWN},
        {make("OtherDomain", -1004), CChannelError::eUNKNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelErrorFromNSError(&c.error).GetType(), c.type) << c.error.domain << " " << c.error.code;
    }
    // A null error is valid input and means that nothing failed.
    EXPECT_EQ(ChannelErrorFromNSError(nullptr).GetType(), CChannelError::eNO_ERROR);
}

// Cookies set over HTTP go out on the WebSocket handshake and the other way round.
TEST(VTWavecrestCookieStore, SharesTheConnectionsCookieStore)
{
    // Stored under https and asked for under wss, so the lookup must treat the two schemes alike
    // for the same host.
    auto store = StoreWith("https://h.test/", "a=1, b=2");
    auto bridge = VTWavecrestCookieStore::cookieStoreWithCppCookieStore(store);
    EXPECT_EQ(bridge->cookieHeaderValueForUrl("wss://h.test/ws"), "a=1; b=2");
    EXPECT_EQ(bridge->cookieHeaderValueForUrl("wss://other.test/ws"), std::nullopt);
    // Written through the bridge and read through the store by the request below, which works only
    // if both share one store. Path=/ makes the cookie apply to /next as well.
    bridge->parseSetCookieHeaderValue("ws=3; Path=/", "wss://h.test/ws");
    const CHTTPRequest request("https://h.test/next", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    EXPECT_EQ(*HTTPRequestToPlatformRequest(request, store).Headers().Find("Cookie"), "a=1; b=2; ws=3");
}

}  // namespace
}  // namespace vantorkit
