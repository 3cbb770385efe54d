// Conversions between the HTTP client's requests, responses and errors and
// those of the URL session: the platform request of a CHTTPRequest (default
// ports left out, the body's known length, the time-out and deadline, the store's cookies),
// the CHTTPResponse of a platform response (storing its cookies), and the
// CChannelError of a platform error (five tables by domain). An empty cookie
// store means no cookie handling.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/ChannelError.h"
#include "base/http/HttpCookie.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpResponse.h"
#include "platform/foundation/NSError.h"
#include "platform/urlsession/UrlError.h"
#include "platform/urlsession/UrlRequest.h"

namespace vantorkit {

class IHTTPCookieStore;

// The WebSocket package's error domain.
inline constexpr char kVTWCWebSocketErrorDomain[] = "VTWCWebSocketErrorDomain";

// A request with a time-out that is no event stream gets a deadline of this many time-outs.
inline constexpr std::uint32_t kDeadlineTimeouts = 2;

platform::urlsession::CUrlRequest HTTPRequestToPlatformRequest(const CHTTPRequest& request,
                                                               const std::shared_ptr<IHTTPCookieStore>& cookieStore);
// A copy whose "Cookie" field holds the store's cookies for its URL (replacing
// any), when the store has some.
platform::urlsession::CUrlRequest AddCookieHeaderToRequest(platform::urlsession::CUrlRequest request,
                                                           const std::shared_ptr<IHTTPCookieStore>& cookieStore);
// "a=1; b=2" of the cookies, in order; empty without any.
std::string CookieHeaderValue(const std::vector<CHTTPCookie>& cookies);
// The texts of an answer let go of, whose storage a later answer writes its header
// fields and URL into.
struct CHTTPResponseTexts {
    CHTTPMessage::HeaderList headers;
    std::string url;
};
CHTTPResponse HTTPResponseFromPlatformResponse(const platform::urlsession::CHttpUrlResponse& response,
                                               std::shared_ptr<IIOStream> body,
                                               const std::shared_ptr<IHTTPCookieStore>& cookieStore,
                                               const CProxyInfo& proxy, HTTPRedirectionList redirections,
                                               CHTTPResponseTexts storage = {});
// Takes the answer's header fields and URL for a later answer; leaves them when they are
// so large that holding on to their storage would waste it.
void KeepResponseTexts(CHTTPResponse& response, CHTTPResponseTexts& texts);
void SetCookiesFromResponse(const std::shared_ptr<IHTTPCookieStore>& cookieStore,
                            const platform::urlsession::CHttpUrlResponse& response);
// Where a request to the proxy goes: direct for a direct or unknown entry.
platform::urlsession::CProxyEndpoint ProxyEndpointOf(const CProxyInfo& proxy);
// The default error (eNO_ERROR) for none.
CChannelError ChannelErrorFromNSError(const platform::urlsession::CUrlError* error);

// A platform error object of the streams or the WebSocket package as a URL error:
// system error numbers in the platform's numbering (ENOTCONN 57, ECONNREFUSED 61,
// ...), the stream-error code and domain of its user info, the underlying error,
// and the description in the platform's form with those keys, e.g.
// Error Domain=NSPOSIXErrorDomain Code=57 "..." UserInfo={_kCFStreamErrorCodeKey=57, _kCFStreamErrorDomainKey=1}.
platform::urlsession::CUrlError UrlErrorFromNSError(const platform::foundation::NSError& error);
// The default error (eNO_ERROR) for none.
CChannelError ChannelErrorFromNSError(const std::shared_ptr<const platform::foundation::NSError>& error);

}  // namespace vantorkit
