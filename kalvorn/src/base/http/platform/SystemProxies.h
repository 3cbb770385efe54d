// The proxies the system's settings name for a URL, proxy auto-configuration
// included. VTProxyInfo is one proxy; its class operations resolve the settings
// entry by entry (a PAC file fetched directly, a PAC script run in the PAC stand-in
// under a budget, on the PAC thread), and GetSystemProxiesForURL hands the result
// to the core as CProxyInfo. Without auto-configuration the answer comes on the
// calling thread before the call returns; with it, later on the PAC thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/http/ProxyInfo.h"
#include "platform/proxy/ProxySettings.h"

namespace vantorkit {

class VTProxyInfo {
public:
    // 0 none, 1 HTTP, 2 HTTPS, 4 SOCKS.
    enum : std::uint64_t { kNone = 0, kHTTP = 1, kHTTPS = 2, kSOCKS = 4 };
    using List = std::vector<VTProxyInfo>;
    using Completion = std::function<void(const List&)>;

    VTProxyInfo() = default;
    VTProxyInfo(std::uint64_t type, std::optional<std::string> host, std::optional<std::uint16_t> port)
        : m_ulType(type), m_sHost(host.value_or("")), m_usPort(port.value_or(0))
    {
    }

    std::uint64_t type() const { return m_ulType; }
    const std::string& host() const { return m_sHost; }
    std::uint16_t port() const { return m_usPort; }

    // Each completion is called exactly once.
    static void proxyInfoForURL(const std::string& url, const Completion& completion);
    static void proxyInfoForURL(const std::string& url, List result,
                                std::vector<platform::proxy::CProxyDictionary> settings, const Completion& completion);
    static void proxyInfoForURL(const std::string& url, const platform::proxy::CProxyDictionary& settings,
                                const Completion& completion);
    static void proxyInfoForURL_PACURL(const std::string& url, const std::string& pacUrl,
                                       const Completion& completion);
    static void proxyInfoForURL_PACScript(const std::string& url, const std::string& script,
                                          const Completion& completion);
    // None for a direct entry, an entry without host, or any other type.
    static std::optional<VTProxyInfo> proxyInfoWithProxySettings(const platform::proxy::CProxyDictionary& settings);

private:
    std::uint64_t m_ulType = kNone;
    std::string m_sHost;
    std::uint16_t m_usPort = 0;
};

// Calls the completion once with the proxies, in order; an empty list means no
// proxy. Nothing is called for an empty completion.
void GetSystemProxiesForURL(const std::string& url,
                            const std::function<void(const std::vector<CProxyInfo>&)>& completion);

// The URL under which the proxies of a WebSocket URL are looked up: ws and wss as http and https.
std::string SystemProxyLookupURL(const std::string& url);

// " will use proxy server: <proxy>", or " will use proxy servers: {\n\t<proxy>\n...}", or withoutProxy.
void WriteProxyChoice(std::ostream& line, const std::vector<CProxyInfo>& proxies, const char* withoutProxy);

}  // namespace vantorkit
