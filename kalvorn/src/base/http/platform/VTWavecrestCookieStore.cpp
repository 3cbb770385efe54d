/*
 * Bridges the WebSocket handshake to the core's cookie store: both operations turn the optional
 * URL text into an endpoint, and both do nothing useful without a store.
 */
#include "base/http/platform/VTWavecrestCookieStore.h"

#include "base/http/HttpCookieStore.h"
#include "base/http/platform/HttpPlatformConversion.h"

namespace vantorkit {

std::shared_ptr<VTWavecrestCookieStore> VTWavecrestCookieStore::cookieStoreWithCppCookieStore(
    const std::shared_ptr<IHTTPCookieStore>& store)
{
    return std::make_shared<VTWavecrestCookieStore>(store);
}

std::optional<std::string> VTWavecrestCookieStore::cookieHeaderValueForUrl(const std::optional<std::string>& url)
{
    std::vector<CHTTPCookie> cookies;
    // A missing store and a Get that returns false end alike: no header value at all, rather than
    // an empty one.
    if (!m_pCppCookieStore || !m_pCppCookieStore->Get(CEndpointInfo(url.value_or("")), cookies)) {
        return std::nullopt;
    }
    return CookieHeaderValue(cookies);
}

void VTWavecrestCookieStore::parseSetCookieHeaderValue(const std::optional<std::string>& value,
                                                       const std::optional<std::string>& url)
{
    if (!m_pCppCookieStore) {
        return;
    }
    // An absent URL or value is read as empty text, and the cookies of one header are set under
    // the same endpoint.
    const CEndpointInfo endpoint(url.value_or(""));
    for (const CHTTPCookie& cookie : CHTTPCookie::ParseHeader(endpoint, value.value_or(""))) {
        m_pCppCookieStore->Set(endpoint, cookie);
    }
}

}  // namespace vantorkit
