// fuzz-lib: kalvorn_static
// "Set-Cookie" values for a host: the first line is the URL that sent them, the rest
// the header value. Parses, stores, reads back; every cookie that comes back must
// match the URL, belong to the host's domain and make a header line with no line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/HttpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantorkit;
    SetLogLevel(-1);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string url = lineEnd == std::string::npos ? "https://alpha.example/" : input.substr(0, lineEnd);
    const std::string header = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);
    const CEndpointInfo endpoint(url);

    CDateTime date;
    ParseCookieDate(header, date);

    CSimpleHTTPCookieStore store;
    for (const CHTTPCookie& cookie : CHTTPCookie::ParseHeader(endpoint, header)) {
        if (cookie.m_sPath.empty() || cookie.m_sPath[0] != '/') {
            std::abort();
        }
        store.Set(endpoint, cookie);
    }
    std::vector<CHTTPCookie> cookies;
    store.Get(endpoint, cookies);
    std::string cookieHeader;
    for (const CHTTPCookie& cookie : cookies) {
        if (!CHTTPCookie::MatchesEndpoint(cookie, endpoint) || CHTTPCookie::IsExpired(cookie) ||
            !CHTTPCookie::IsDomainAllowedForHost(cookie, endpoint.GetHost())) {
            std::abort();
        }
        cookieHeader += (cookieHeader.empty() ? "" : "; ") + cookie.m_sName + "=" + cookie.m_sValue;
    }
    if (!IsSafeHeaderText(cookieHeader) || cookies.size() > CSimpleHTTPCookieStore::kMaxCookies) {
        std::abort();
    }
    return 0;
}
