// What the WebSocket package asks of a cookie store: the "Cookie" value of an
// opening handshake, and the "Set-Cookie" value of its answer.
#pragma once

#include <optional>
#include <string>

namespace vantorkit {

class VTWCCookieStoreProtocol {
public:
    virtual ~VTWCCookieStoreProtocol() = default;
    // None when no cookie matches the URL (an absolute URL text; none for a URL without one).
    virtual std::optional<std::string> cookieHeaderValueForUrl(const std::optional<std::string>& url) = 0;
    virtual void parseSetCookieHeaderValue(const std::optional<std::string>& value,
                                           const std::optional<std::string>& url) = 0;
};

}  // namespace vantorkit
