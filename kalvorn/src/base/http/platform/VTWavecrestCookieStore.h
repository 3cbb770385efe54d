// The cookie store of the WebSocket package's sockets, forwarding to the core's
// cookie store that the WebSocket session shares with the HTTP sessions of its
// connection: cookies set over HTTP go out on the handshake, and cookies set on
// the handshake go out with later HTTP requests.
#pragma once

#include <memory>

#include "base/http/platform/VTWCCookieStoreProtocol.h"

namespace vantorkit {

class IHTTPCookieStore;

class VTWavecrestCookieStore : public VTWCCookieStoreProtocol {
public:
    static std::shared_ptr<VTWavecrestCookieStore> cookieStoreWithCppCookieStore(
        const std::shared_ptr<IHTTPCookieStore>& store);
    explicit VTWavecrestCookieStore(std::shared_ptr<IHTTPCookieStore> store) : m_pCppCookieStore(std::move(store)) {}

    std::optional<std::string> cookieHeaderValueForUrl(const std::optional<std::string>& url) override;
    void parseSetCookieHeaderValue(const std::optional<std::string>& value,
                                   const std::optional<std::string>& url) override;

private:
    const std::shared_ptr<IHTTPCookieStore> m_pCppCookieStore;
};

}  // namespace vantorkit
