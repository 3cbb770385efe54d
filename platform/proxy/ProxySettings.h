// The system's proxy settings and the proxies they name for a URL: HTTP, HTTPS
// and SOCKS proxies from the environment (http_proxy, https_proxy, all_proxy or
// socks_proxy, no_proxy; lower case first, then upper case), or from a source the
// host (or a test) sets instead, which may also name a proxy auto-configuration
// file (by URL) or script.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::proxy {

// One entry of the answer for a URL, as the platform's proxy dictionaries give it.
struct CProxyDictionary {
    enum eType { eNONE, eHTTP, eHTTPS, eSOCKS, eAUTO_CONFIGURATION_URL, eAUTO_CONFIGURATION_SCRIPT };
    eType type = eNONE;
    std::string host;
    std::optional<std::uint16_t> port;  // none when the setting gave none
    std::string autoConfigurationUrl;
    std::string autoConfigurationScript;

    bool operator==(const CProxyDictionary& other) const = default;
};

struct CProxyServer {
    std::string host;
    std::optional<std::uint16_t> port;
    bool operator==(const CProxyServer& other) const = default;
};

struct CSystemProxySettings {
    std::optional<CProxyServer> http;
    std::optional<CProxyServer> https;
    std::optional<CProxyServer> socks;
    std::optional<std::string> autoConfigurationUrl;
    std::optional<std::string> autoConfigurationScript;
    // Hosts that go direct: a name matches itself and its subdomains; "*" matches all.
    std::vector<std::string> exceptions;

    bool Empty() const
    {
        return !http && !https && !socks && !autoConfigurationUrl && !autoConfigurationScript;
    }
};

using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The settings the environment gives (read through the reader; getenv by default).
CSystemProxySettings SettingsFromEnvironment(const EnvironmentReader& read = {});
// "host[:port]" or "scheme://[user[:password]@]host[:port][/...]"; none without a host.
std::optional<CProxyServer> ParseProxyServer(const std::string& text);

// Replaces the environment as the source of the system settings; an empty function restores it.
void SetSystemProxySettingsSource(std::function<CSystemProxySettings()> source);
CSystemProxySettings CopySystemProxySettings();

// What the settings name for the URL, in order: the auto-configuration entries,
// then the proxy for the URL's scheme (or the SOCKS proxy); one "none" entry when
// the host is an exception or nothing applies.
std::vector<CProxyDictionary> CopyProxiesForURL(const std::string& url, const CSystemProxySettings& settings);

}  // namespace platform::proxy
