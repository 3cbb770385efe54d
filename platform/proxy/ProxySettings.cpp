/*
 * Builds an ordered list of proxy entries for a URL from the system's proxy settings. The settings
 * come from a replaceable function or, while none is set, from environment variables, whose values
 * are parsed into a host and an optional port. The chosen settings are then passed in with the
 * URL, so picking entries touches no shared state. The source function is the one thing threads
 * share, and a mutex guards it.
 */
#include "platform/proxy/ProxySettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/urlsession/UrlRequest.h"

namespace platform::proxy {

namespace {
std::mutex g_SourceMutex;
// Allocated once and not destroyed, so code that runs during static destruction can still use it.
std::function<CSystemProxySettings()>& g_Source = *new std::function<CSystemProxySettings()>();

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could give.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An empty variable counts as unset, so an empty lower-case one still lets the upper-case one
// answer.
std::optional<std::string> ReadEither(const EnvironmentReader& read, const char* lower, const char* upper)
{
    auto value = read(lower);
    if (!value || value->empty()) {
        value = read(upper);
    }
    return value && !value->empty() ? value : std::nullopt;
}

bool IsException(const std::string& host, const std::vector<std::string>& exceptions)
{
    const std::string name = Lower(host);
    for (std::string entry : exceptions) {
        entry = Lower(entry);
        if (entry == "*") {
            return true;
        }
        if (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        // A lone "." is empty by now and would otherwise match a host that ends in a dot.
        if (entry.empty()) {
            continue;
        }
        if (name == entry ||
            (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
             name[name.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

CProxyDictionary Entry(CProxyDictionary::eType type, const CProxyServer& server)
{
    CProxyDictionary entry;
    entry.type = type;
    entry.host = server.host;
    entry.port = server.port;
    return entry;
}
}  // namespace

std::optional<CProxyServer> ParseProxyServer(const std::string& text)
{
    std::string rest = Trim(text);
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        rest.erase(0, scheme + 3);
    }
    // Cut before the search for "@", so that one in a path or query is not taken for the end of
    // the credentials.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        rest.erase(0, at + 1);  // credentials are not taken from here
    }
    CProxyServer server;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        server.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') {
            port = rest.substr(close + 2);
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        server.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
        }
    }
    // A port alone, such as ":8080", names no server.
    if (server.host.empty()) {
        return std::nullopt;
    }
    if (!port.empty()) {
        // The length and digit checks come first so that std::stoul can neither throw nor
        // overflow; 99999 passes them and fails the range check.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) > 65535) {
            return std::nullopt;
        }
        server.port = static_cast<std::uint16_t>(std::stoul(port));
    }
    return server;
}

CSystemProxySettings SettingsFromEnvironment(const EnvironmentReader& reader)
{
    const EnvironmentReader read = reader ? reader : [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    CSystemProxySettings settings;
    if (const auto value = ReadEither(read, "http_proxy", "HTTP_PROXY")) {
        settings.http = ParseProxyServer(*value);
    }
    if (const auto value = ReadEither(read, "https_proxy", "HTTPS_PROXY")) {
        settings.https = ParseProxyServer(*value);
    }
    auto socks = ReadEither(read, "socks_proxy", "SOCKS_PROXY");
    if (!socks) {
        const auto all = ReadEither(read, "all_proxy", "ALL_PROXY");
        if (all && Lower(*all).rfind("socks", 0) == 0) {
            socks = all;
        }
    }
    if (socks) {
        settings.socks = ParseProxyServer(*socks);
    }
    if (const auto value = ReadEither(read, "no_proxy", "NO_PROXY")) {
        std::size_t start = 0;
        // For "a, b" the entries end at 1 and 4; start then becomes 5, past the size, and the loop
        // stops.
        while (start <= value->size()) {
            const std::size_t end = std::min(value->find(',', start), value->size());
            const std::string entry = Trim(value->substr(start, end - start));
            if (!entry.empty()) {
                settings.exceptions.push_back(entry);
            }
            start = end + 1;
        }
    }
    return settings;
}

void SetSystemProxySettingsSource(std::function<CSystemProxySettings()> source)
{
    std::lock_guard<std::mutex> lock(g_SourceMutex);
    g_Source = std::move(source);
}

CSystemProxySettings CopySystemProxySettings()
{
    std::function<CSystemProxySettings()> source;
    {
        std::lock_guard<std::mutex> lock(g_SourceMutex);
        source = g_Source;
    }
    // Called on a copy outside the lock, so a source may itself replace the source without
    // deadlock.
    return source ? source() : SettingsFromEnvironment();
}

std::vector<CProxyDictionary> CopyProxiesForURL(const std::string& url, const CSystemProxySettings& settings)
{
    std::vector<CProxyDictionary> entries;
    urlsession::CUrlOrigin origin;
    const bool parsed = urlsession::ParseUrlOrigin(url, origin);
    // An exception overrides the auto-configuration entries too.
    if (parsed && IsException(origin.host, settings.exceptions)) {
        return {CProxyDictionary()};
    }
    if (settings.autoConfigurationUrl) {
        CProxyDictionary entry;
        entry.type = CProxyDictionary::eAUTO_CONFIGURATION_URL;
        entry.autoConfigurationUrl = *settings.autoConfigurationUrl;
        entries.push_back(entry);
    }
    if (settings.autoConfigurationScript) {
        CProxyDictionary entry;
        entry.type = CProxyDictionary::eAUTO_CONFIGURATION_SCRIPT;
        entry.autoConfigurationScript = *settings.autoConfigurationScript;
        entries.push_back(entry);
    }
    // A URL that did not parse has no scheme here, so only the SOCKS proxy can apply.
    const std::string scheme = parsed ? Lower(origin.scheme) : std::string();
    if (scheme == "http" && settings.http) {
        entries.push_back(Entry(CProxyDictionary::eHTTP, *settings.http));
    } else if (scheme == "https" && settings.https) {
        // The entry type follows the URL's scheme. Without an HTTPS proxy, an https URL falls to
        // SOCKS, not to the HTTP proxy.
        entries.push_back(Entry(CProxyDictionary::eHTTPS, *settings.https));
    } else if (settings.socks) {
        entries.push_back(Entry(CProxyDictionary::eSOCKS, *settings.socks));
    }
    if (entries.empty()) {
        entries.push_back(CProxyDictionary());
    }
    return entries;
}

}  // namespace platform::proxy
