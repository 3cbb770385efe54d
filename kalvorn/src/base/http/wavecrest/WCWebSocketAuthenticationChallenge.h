// A server's or a proxy's demand for credentials to the WebSocket package: the
// WWW-Authenticate value (for a proxy the Proxy-Authenticate value), the
// WebSocket's URL, the proxy's URL (none for a server) and how often credentials
// for it were refused so far.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/httpmessage/Url.h"

namespace vantorkit {

class VTWCWebSocketAuthenticationChallenge {
public:
    using Url = platform::httpmessage::CUrl;

    static std::shared_ptr<VTWCWebSocketAuthenticationChallenge> authenticationChallengeWithRequestURL(
        const Url& requestURL, const std::optional<Url>& proxyURL, const std::string& wwwAuthenticateHeader);

    VTWCWebSocketAuthenticationChallenge(const Url& requestURL, const std::optional<Url>& proxyURL,
                                         const std::string& wwwAuthenticateHeader);

    // initWith: and copyWithZone: keep all four fields.
    std::shared_ptr<VTWCWebSocketAuthenticationChallenge> copy() const;

    // One more refusal, with the value of the new demand.
    void updateFailureCountWithWwwAuthenticateHeader(const std::string& wwwAuthenticateHeader);

    const std::string& wwwAuthenticateHeaderValue() const { return m_sWwwAuthenticateHeaderValue; }
    const Url& requestURL() const { return m_RequestURL; }
    const std::optional<Url>& proxyURL() const { return m_ProxyURL; }
    std::uint64_t failureCount() const { return m_ulFailureCount; }

private:
    std::string m_sWwwAuthenticateHeaderValue;
    Url m_RequestURL;
    std::optional<Url> m_ProxyURL;
    std::uint64_t m_ulFailureCount = 0;
};

}  // namespace vantorkit
