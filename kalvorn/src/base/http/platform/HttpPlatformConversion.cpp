/*
 * Turns a client request into a platform request, a platform response into a client one, and
 * platform errors into the client's error types. An error object passes through two stages: it
 * becomes a URL error with system numbers in the platform's numbering, then a table chosen by its
 * domain gives the type, so the translation of numbers has to come before the lookup. Cookies
 * travel both ways through one store: they enter a request as its last header and are saved while
 * a response is converted. The storage of a finished response can be passed to a later conversion.
 * No state is kept here between calls.
 */
#include "base/http/platform/HttpPlatformConversion.h"

#include <algorithm>
#include <cerrno>
#include <variant>
#include <utility>

#include "base/http/HttpCookieStore.h"

namespace vantorkit {

namespace {
using platform::urlsession::CHttpUrlResponse;
using platform::urlsession::CUrlError;
using platform::urlsession::CUrlRequest;
using Type = CChannelError::etErrorType;

// Both ends are inclusive, so a single code has first equal to last. Negative codes go from the
// more negative end upwards: -1204 to -1200, not the reverse, which would match nothing.
struct CodeRange {
    std::int64_t first;
    std::int64_t last;
    Type type;
};

// Scans from the start and takes the first match. The ranges within each table here do not
// overlap, so their order has no effect; a new range that overlapped another would make it matter.
Type Lookup(const CodeRange* table, std::size_t size, std::int64_t code)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (code >= table[i].first && code <= table[i].last) {
            return table[i].type;
        }
    }
    // A gap in a table is a valid outcome: -1007, for example, is in neither kTableA nor kTableB
    // and gives eUNKNOWN.
    return CChannelError::eUNKNOWN;
}

// Takes the table's length from its array type, so a row can be added without updating a count.
template <std::size_t N>
Type Lookup(const CodeRange (&table)[N], std::int64_t code)
{
    return Lookup(table, N, code);
}

// CFNetwork and WinSock domains.
constexpr CodeRange kTableA[] = {
    {-73000, -73000, CChannelError::eNETWORK_PROBLEM},
    {-72007, -72007, CChannelError::eCONNECTION_TIMEOUT},
    {-72005, -72005, CChannelError::eCANCELLED},
    {-72002, -72002, CChannelError::eHOST_UNREACHABLE},
    {-1206, -1206, CChannelError::eIDENTITY_NO_CERTIFICATE},
    {-1205, -1205, CChannelError::eIDENTITY_UNKNOWN_CA},
    {-1204, -1200, CChannelError::eINVALID_CERTIFICATE},
    {-1019, -1018, CChannelError::eNETWORK_PROBLEM},
    {-1013, -1012, CChannelError::eINVALID_CREDENTIALS},
    {-1010, -1010, CChannelError::eHOST_UNREACHABLE},
    {-1009, -1009, CChannelError::eNETWORK_PROBLEM},
    {-1008, -1008, CChannelError::eHOST_UNREACHABLE},
    {-1005, -1005, CChannelError::eCONNECTION_LOST},
    {-1004, -1003, CChannelError::eHOST_UNREACHABLE},
    {-1002, -1002, CChannelError::eINVALID_URL},
    {-1001, -1001, CChannelError::eCONNECTION_TIMEOUT},
    {-1000, -1000, CChannelError::eINVALID_URL},
    {-999, -999, CChannelError::eCANCELLED},
    {-997, -997, CChannelError::eCONNECTION_LOST},
    {1, 2, CChannelError::eHOST_UNREACHABLE},
    {100, 101, CChannelError::eUNSUPORTED_PROTOCOL},
    {121, 121, CChannelError::eINVALID_URL},
    {122, 122, CChannelError::eINVALID_CREDENTIALS},
    {123, 123, CChannelError::eUNSUPORTED_PROTOCOL},
    {124, 124, CChannelError::eUNSUPORTED_METHOD},
    {300, 300, CChannelError::eUNSUPORTED_METHOD},
    {301, 301, CChannelError::eINVALID_CREDENTIALS},
    {302, 302, CChannelError::eCONNECTION_LOST},
    {305, 305, CChannelError::eINVALID_URL},
    {306, 306, CChannelError::ePROXY_CONNECTION_ERROR},
    {307, 307, CChannelError::ePROXY_AUTHENTICATION_ERROR},
    {308, 311, CChannelError::ePROXY_CONNECTION_ERROR},
};

// NSURLErrorDomain.
constexpr CodeRange kTableB[] = {
    {-2000, -2000, CChannelError::eNETWORK_PROBLEM},
    {-1206, -1206, CChannelError::eIDENTITY_NO_CERTIFICATE},
    {-1205, -1205, CChannelError::eIDENTITY_EXPIRED_CERTIFICATE},
    {-1204, -1201, CChannelError::eINVALID_CERTIFICATE},
    {-1200, -1200, CChannelError::eCONNECTION_TERMINATED_SSL_ERROR},
    {-1019, -1018, CChannelError::eNETWORK_PROBLEM},
    {-1013, -1012, CChannelError::eINVALID_CREDENTIALS},
    {-1010, -1010, CChannelError::eINVALID_URL},
    {-1009, -1009, CChannelError::eNETWORK_PROBLEM},
    {-1008, -1008, CChannelError::eHOST_UNREACHABLE},
    {-1006, -1005, CChannelError::eNETWORK_PROBLEM},
    {-1004, -1004, CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED},
    {-1003, -1003, CChannelError::eHOST_UNREACHABLE},
    {-1002, -1002, CChannelError::eINVALID_URL},
    {-1001, -1001, CChannelError::eCONNECTION_TIMEOUT},
    {-1000, -1000, CChannelError::eINVALID_URL},
    {-999, -999, CChannelError::eCANCELLED},
};

// The WebSocket package's domain (2003 is resolved through the underlying error).
constexpr CodeRange kTableC[] = {
    {1002, 1003, CChannelError::eUNSUPORTED_PROTOCOL},
    {2001, 2002, CChannelError::eUNSUPORTED_PROTOCOL},
    {2004, 2004, CChannelError::eINVALID_CREDENTIALS},
    {2006, 2006, CChannelError::ePROXY_CONNECTION_ERROR},
    {2007, 2007, CChannelError::ePROXY_AUTHENTICATION_ERROR},
    {2008, 2008, CChannelError::ePROXY_CONNECTION_ERROR},
    {10000, 10000, CChannelError::ePROXY_CONNECTION_ERROR},
};

// NSPOSIXErrorDomain (the mobile platform's errno numbers).
constexpr CodeRange kTableD[] = {
    {6, 6, CChannelError::eHOST_UNREACHABLE},
    {13, 13, CChannelError::eINVALID_CREDENTIALS},
    {14, 14, CChannelError::eINVALID_URL},
    {16, 16, CChannelError::eNETWORK_PROBLEM},
    {23, 28, CChannelError::eNETWORK_PROBLEM},
    {32, 34, CChannelError::eNETWORK_PROBLEM},
    {35, 35, CChannelError::eHOST_UNREACHABLE},
    {38, 57, CChannelError::eNETWORK_PROBLEM},
    {58, 58, CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED},
    {60, 60, CChannelError::eCONNECTION_TIMEOUT},
    {61, 61, CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED},
    {62, 62, CChannelError::eNETWORK_PROBLEM},
    {63, 63, CChannelError::eINVALID_URL},
    {64, 65, CChannelError::eHOST_UNREACHABLE},
    {80, 81, CChannelError::eINVALID_CREDENTIALS},
    {82, 83, CChannelError::eNETWORK_PROBLEM},
    {94, 103, CChannelError::eNETWORK_PROBLEM},
};

// NSOSStatusErrorDomain: the TLS result codes -9840 to -9800.
Type TableE(std::int64_t code)
{
    // The codes are negative, so "below -9840" is the far end of the range. Both -9840 and -9800
    // themselves are inside.
    if (code < -9840 || code > -9800) {
        return CChannelError::eUNKNOWN;
    }
    if (code == -9831) {
        return CChannelError::eIDENTITY_UNKNOWN_CA;
    }
    if (code == -9829) {
        return CChannelError::eIDENTITY_NO_CERTIFICATE;
    }
    if (code == -9828) {
        return CChannelError::eIDENTITY_EXPIRED_CERTIFICATE;
    }
    if (code == -9827) {
        return CChannelError::eIDENTITY_REVOKED_CERTIFICATE;
    }
    // Within the TLS range, but reported as unknown so that the caller decides: TypeOf replaces it
    // with the general SSL error for NSURLErrorDomain and passes it on unchanged for
    // NSOSStatusErrorDomain.
    if (code >= -9818 && code <= -9802) {
        return CChannelError::eUNKNOWN;
    }
    // What remains, such as -9825 or -9801, is a TLS failure without a more specific type.
    return CChannelError::eCONNECTION_TERMINATED_SSL_ERROR;
}

// The domain is tested before the code because the same number differs by domain: -1200 is
// eINVALID_CERTIFICATE in kTableA but eCONNECTION_TERMINATED_SSL_ERROR in kTableB. A domain not
// named here gives eUNKNOWN.
Type TypeOf(const CUrlError& error)
{
    using namespace platform::urlsession;
    const std::int64_t code = error.code;
    if (error.domain == kCFErrorDomainCFNetwork || error.domain == "kCFErrorDomainWinSock") {
        return Lookup(kTableA, code);
    }
    if (error.domain == kNSURLErrorDomain) {
        const Type type = Lookup(kTableB, code);
        // These two codes are broad, so the TLS result code decides when there is one. With -1205
        // and -9831 the result is eIDENTITY_UNKNOWN_CA, not the table's
        // eIDENTITY_EXPIRED_CERTIFICATE. With -1205 and -9810, TableE knows no type and the
        // general SSL error is returned, again not the table's value. Without a TLS code the
        // table's type stands.
        if ((code == -1200 || code == -1205) && error.streamErrorDomain == kCFStreamErrorDomainSSL &&
            error.streamErrorCode) {
            const Type ssl = TableE(*error.streamErrorCode);
            return ssl == CChannelError::eUNKNOWN ? CChannelError::eCONNECTION_TERMINATED_SSL_ERROR : ssl;
        }
        return type;
    }
    if (error.domain == kVTWCWebSocketErrorDomain) {
        // The underlying error holds the real cause and is looked up by its own domain, which may
        // again be this one, so the recursion follows the chain of underlying errors. Without a
        // cause it counts as a network problem.
        if (code == 2003) {
            return error.underlying ? TypeOf(*error.underlying) : CChannelError::eNETWORK_PROBLEM;
        }
        return Lookup(kTableC, code);
    }
    if (error.domain == kNSPOSIXErrorDomain) {
        // Expects the platform's numbering, which UrlErrorFromNSError has already applied. A
        // refused connection is 111 on Linux, which this table lacks; as 61 it gives
        // eCONNECTION_TERMINATED_ERROR_REFUSED.
        return Lookup(kTableD, code);
    }
    if (error.domain == kNSOSStatusErrorDomain) {
        return TableE(code);
    }
    return CChannelError::eUNKNOWN;
}
}  // namespace

std::string CookieHeaderValue(const std::vector<CHTTPCookie>& cookies)
{
    std::string value;
    if (!cookies.empty()) {
        value.reserve(256);
    }
    for (const CHTTPCookie& cookie : cookies) {
        // Every cookie adds at least its "=", even with an empty name and value, so the text is
        // empty only before the first one and no separator leads or trails.
        if (!value.empty()) {
            value += "; ";
        }
        value += cookie.m_sName + "=" + cookie.m_sValue;
    }
    return value;
}

namespace {
// The cookies of the endpoint into the request's "Cookie" header.
void AddCookieHeader(CUrlRequest& request, const CEndpointInfo& endpoint, IHTTPCookieStore& cookieStore)
{
    std::vector<CHTTPCookie> cookies;
    cookieStore.Get(endpoint, cookies);
    const std::string value = CookieHeaderValue(cookies);
    // With no cookies in the store, a Cookie field the request already has is left as it is, not
    // emptied.
    if (!value.empty()) {
        request.Headers().Set("Cookie", value);
    }
}
}  // namespace

// The request is taken by value, so the caller's own object keeps its headers unless it was moved
// in.
CUrlRequest AddCookieHeaderToRequest(CUrlRequest request, const std::shared_ptr<IHTTPCookieStore>& cookieStore)
{
    if (cookieStore) {
        AddCookieHeader(request, CEndpointInfo(request.Url()), *cookieStore);
    }
    return request;
}

CUrlRequest HTTPRequestToPlatformRequest(const CHTTPRequest& request,
                                         const std::shared_ptr<IHTTPCookieStore>& cookieStore)
{
    const CEndpointInfo& endpoint = request.m_EndpointInfo;
    // A default port is never written into the URL.
    CUrlRequest platformRequest(platform::urlsession::WithoutDefaultPort(endpoint.GetURL()));
    // A reference into platformRequest, compared with the original URL further down; the URL must
    // not be changed in between.
    const std::string& url = platformRequest.Url();
    static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT",
                                           "PATCH"};
    // The number is an index into kMethods, so the array must keep the order of the request's type
    // enumeration. eINVALID is tested first to keep its own text whatever its number; other values
    // outside 0 to 8 go out as GET.
    const std::int32_t method = request.m_eType;
    platformRequest.SetHttpMethod(method == CHTTPRequest::eINVALID
                                      ? "INVALID"
                                      : (method >= 0 && method <= 8 ? kMethods[method] : "GET"));
    // The request's own fields go in before the computed ones: the length test below must see a
    // Content-Length given by the caller, and the store's cookies must be able to replace a copied
    // Cookie field.
    for (const auto& [name, value] : request.m_Headers) {
        platformRequest.Headers().Add(name, value);
    }
    // UINT64_MAX stands for a body of unknown length, for which no Content-Length may be claimed.
    // A known length of zero is still written.
    if (request.m_Data && request.m_Data->GetSize() != UINT64_MAX &&
        platformRequest.Headers().Find(kHTTPHeaderContentLength) == nullptr) {
        platformRequest.Headers().Set(kHTTPHeaderContentLength, std::to_string(request.m_Data->GetSize()));
    }
    // Zero leaves both the time-out and the deadline unset. Otherwise milliseconds become seconds:
    // 15000 gives a time-out of 15 and, with kDeadlineTimeouts at 2, a deadline of 30.
    if (request.m_unTimeout != 0) {
        platformRequest.SetTimeoutInterval(request.m_unTimeout * 0.001);
        // A document must arrive whole within twice its time-out, however the server trickles it;
        // an event stream has the session's deadline.
        if (request.m_eExpectedResponseType != CHTTPRequest::EVENT_STREAM) {
            platformRequest.SetDeadlineInterval(request.m_unTimeout * kDeadlineTimeouts * 0.001);
        }
    }
    if (cookieStore) {
        // The request's own parse when its URL went out as it was.
        if (url == endpoint.GetURL()) {
            AddCookieHeader(platformRequest, endpoint, *cookieStore);
        } else {
            // The URL lost its default port, so the endpoint is parsed again and the store is
            // asked about the address that is really sent.
            AddCookieHeader(platformRequest, CEndpointInfo(url), *cookieStore);
        }
    }
    return platformRequest;
}

void SetCookiesFromResponse(const std::shared_ptr<IHTTPCookieStore>& cookieStore, const CHttpUrlResponse& response)
{
    if (!cookieStore) {
        return;
    }
    const std::string* value = response.headers.Find("Set-Cookie");
    if (value == nullptr || value->empty()) {
        return;
    }
    // Cookies are stored under the URL the response carries, which is also the context for parsing
    // them.
    const CEndpointInfo endpoint(response.url);
    // One header field may hold several cookies; each one parsed from it is stored separately.
    for (const CHTTPCookie& cookie : CHTTPCookie::ParseHeader(endpoint, *value)) {
        cookieStore->Set(endpoint, cookie);
    }
}

CHTTPResponse HTTPResponseFromPlatformResponse(const CHttpUrlResponse& response, std::shared_ptr<IIOStream> body,
                                               const std::shared_ptr<IHTTPCookieStore>& cookieStore,
                                               const CProxyInfo& proxy, HTTPRedirectionList redirections,
                                               CHTTPResponseTexts storage)
{
    CHTTPResponse converted(CHTTPMessage::eVERSION_1_1, std::move(body),
                            static_cast<std::uint16_t>(response.statusCode), std::move(redirections));
    // The old list is moved in before it is filled, so that its storage can be used again. Its
    // previous fields are still in it at this point, and both branches below have to get rid of
    // them.
    converted.m_Headers = std::move(storage.headers);
    // The platform's fields are one per name already, and were looked at as they came in:
    // only a list with an unsafe text is looked through, field by field.
    const auto fields = response.headers.Fields();
    if (response.headers.AllSafe()) {
        converted.m_Headers.assign_distinct(fields.begin(), fields.end());
    } else {
        // Adding fields does not remove old ones, so without this the headers of an earlier answer
        // would show up in this one.
        converted.m_Headers.clear();
        converted.m_Headers.reserve(fields.size());
        for (const auto& [name, value] : fields) {
            converted.AddDistinctHeader(name, value);
        }
    }
    // Assigning to the recycled string, not replacing it, lets the new URL use the capacity it
    // already has.
    converted.m_sURL = std::move(storage.url);
    converted.m_sURL.assign(response.url);
    SetCookiesFromResponse(cookieStore, response);
    // The answer's own proxy record, fresh from its constructor, takes the proxy's values.
    if (converted.m_pProxyInfo) {
        *converted.m_pProxyInfo = proxy;
    } else {
        converted.m_pProxyInfo = std::make_shared<CProxyInfo>(proxy);
    }
    return converted;
}

// For an answer nobody reads any more: when its texts are taken, its headers and URL are moved out
// of it. When they are too large, texts keeps what it held before.
void KeepResponseTexts(CHTTPResponse& response, CHTTPResponseTexts& texts)
{
    // About what a few answers' fields hold; a larger list goes with its answer.
    constexpr std::size_t kKeptBytes = 4096;
    // Counts capacity, not length, since capacity is the memory that would be held. A URL of
    // capacity 200 and ten fields of 100 each make 1200, which is kept; one field value of 5000
    // exceeds the limit by itself.
    std::size_t bytes = response.m_sURL.capacity();
    for (const auto& [name, value] : response.m_Headers) {
        bytes += name.capacity() + value.capacity();
    }
    if (bytes <= kKeptBytes) {
        texts.headers = std::move(response.m_Headers);
        texts.url = std::move(response.m_sURL);
    }
}

CChannelError ChannelErrorFromNSError(const CUrlError* error)
{
    if (error == nullptr) {
        return CChannelError();
    }
    return CChannelError(error->description, TypeOf(*error));
}

platform::urlsession::CProxyEndpoint ProxyEndpointOf(const CProxyInfo& proxy)
{
    platform::urlsession::CProxyEndpoint endpoint;
    switch (proxy.GetType()) {
    case CProxyInfo::eHTTP:
        endpoint.type = platform::urlsession::CProxyEndpoint::eHTTP;
        break;
    case CProxyInfo::eHTTPS:
        endpoint.type = platform::urlsession::CProxyEndpoint::eHTTPS;
        break;
    case CProxyInfo::eSOCKS:
        endpoint.type = platform::urlsession::CProxyEndpoint::eSOCKS;
        break;
    default:
        // Leaves before host and port are copied, so a direct entry never carries an address.
        return endpoint;
    }
    endpoint.host = proxy.GetHost();
    endpoint.port = proxy.GetPort();
    return endpoint;
}

namespace {

constexpr char kStreamErrorCodeKey[] = "_kCFStreamErrorCodeKey";
constexpr char kStreamErrorDomainKey[] = "_kCFStreamErrorDomainKey";

// This system's error numbers above 34, which differ from the platform's.
std::int64_t PlatformErrorNumber(std::int64_t number)
{
    // The left side is whatever the building system's errno header says: on Linux ECONNREFUSED is
    // 111 and becomes 61, EAGAIN is 11 and becomes 35. Apply it only once to a number:
    // EINPROGRESS, 115 on Linux, becomes 36, and a second pass would take 36 for ENAMETOOLONG and
    // return 63.
    static constexpr std::pair<std::int64_t, std::int64_t> kNumbers[] = {
        {ECONNREFUSED, 61}, {ENOTCONN, 57},  {ECONNRESET, 54},    {ECONNABORTED, 53}, {ENETRESET, 52},
        {ENETUNREACH, 51},  {ENETDOWN, 50},  {EADDRNOTAVAIL, 49}, {EADDRINUSE, 48},   {ETIMEDOUT, 60},
        {EHOSTDOWN, 64},    {EHOSTUNREACH, 65}, {EAGAIN, 35},     {EINPROGRESS, 36},  {EALREADY, 37},
        {ENOBUFS, 55},      {EISCONN, 56},   {ESHUTDOWN, 58},     {ENAMETOOLONG, 63}, {ELOOP, 62},
    };
    for (const auto& [local, platform] : kNumbers) {
        if (number == local) {
            return platform;
        }
    }
    // Numbers not listed pass through unchanged, such as EACCES, which is 13 on both systems.
    return number;
}

std::optional<std::int64_t> IntegerOf(const platform::foundation::NSError::UserInfo& info, const char* key)
{
    const auto it = info.find(key);
    if (it == info.end()) {
        return std::nullopt;
    }
    // The user info may hold the number signed or unsigned, so both are tried; a value of another
    // type counts as absent, as a missing key does.
    if (const auto* value = std::get_if<std::int64_t>(&it->second)) {
        return *value;
    }
    if (const auto* value = std::get_if<std::uint64_t>(&it->second)) {
        return static_cast<std::int64_t>(*value);
    }
    return std::nullopt;
}

}  // namespace

CUrlError UrlErrorFromNSError(const platform::foundation::NSError& error)
{
    CUrlError converted;
    converted.domain = error.domain();
    // Only this domain holds system error numbers; codes of other domains must stay as they are,
    // or they could be mistaken for an errno value.
    const bool posix = error.domain() == platform::urlsession::kNSPOSIXErrorDomain;
    converted.code = posix ? PlatformErrorNumber(error.code()) : error.code();
    converted.streamErrorDomain = IntegerOf(error.userInfo(), kStreamErrorDomainKey);
    converted.streamErrorCode = IntegerOf(error.userInfo(), kStreamErrorCodeKey);
    // Stream-error domain 1: the system error numbers.
    if (converted.streamErrorCode && converted.streamErrorDomain == 1) {
        converted.streamErrorCode = PlatformErrorNumber(*converted.streamErrorCode);
    }
    // Built from the converted code, so the number in the text agrees with the one the type is
    // looked up by.
    converted.description = "Error Domain=" + converted.domain + " Code=" + std::to_string(converted.code) + " \"" +
                            error.localizedDescription() + "\"";
    if (converted.streamErrorCode || converted.streamErrorDomain) {
        converted.description += " UserInfo={";
        if (converted.streamErrorCode) {
            converted.description += std::string(kStreamErrorCodeKey) + "=" + std::to_string(*converted.streamErrorCode);
        }
        if (converted.streamErrorDomain) {
            // The comma is needed only when the code was written before it; either key may appear
            // alone.
            converted.description += std::string(converted.streamErrorCode ? ", " : "") + kStreamErrorDomainKey + "=" +
                                     std::to_string(*converted.streamErrorDomain);
        }
        converted.description += "}";
    }
    const auto underlying = error.userInfo().find(platform::foundation::NSUnderlyingErrorKey);
    if (underlying != error.userInfo().end()) {
        // A null pointer or a value of another type leaves the underlying error empty, which
        // TypeOf allows for.
        if (const auto* inner = std::get_if<std::shared_ptr<const platform::foundation::NSError>>(&underlying->second);
            inner && *inner) {
            // The inner error goes through the same conversion, so its numbers are translated too,
            // down to the end of the chain. TypeOf relies on this when it resolves code 2003.
            converted.underlying = std::make_shared<const CUrlError>(UrlErrorFromNSError(**inner));
        }
    }
    return converted;
}

CChannelError ChannelErrorFromNSError(const std::shared_ptr<const platform::foundation::NSError>& error)
{
    if (!error) {
        return CChannelError();
    }
    // The conversion comes first so that the lookup sees platform numbers. The local object
    // outlives the call that takes its address.
    const CUrlError converted = UrlErrorFromNSError(*error);
    return ChannelErrorFromNSError(&converted);
}

}  // namespace vantorkit
