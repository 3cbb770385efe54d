/*
 * Finds the proxies for a URL in the system's settings and passes them on as a list, empty when no
 * proxy applies. GetSystemProxiesForURL enters through the two-argument proxyInfoForURL, which
 * reads the settings and gives the entries to the list overload; that one resolves them in order
 * through the single-entry overload. The first auto-configuration entry moves the rest of the walk
 * to the PAC thread, so a caller must be ready for its completion on either thread. A failing
 * entry is logged and adds nothing to the list, and the entries after it are still tried.
 */
#include "base/http/platform/SystemProxies.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "base/Log.h"
#include "platform/proxy/PacEvaluator.h"

namespace vantorkit {

namespace {
using platform::proxy::CProxyDictionary;

constexpr char kClassName[] = "VTProxyInfo";

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so each character passes
    // through unsigned char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string SchemeOf(const std::string& url)
{
    const std::size_t colon = url.find(':');
    // Text without a colon gives an empty scheme, which matches none of the schemes compared
    // against here.
    return colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
}

// ws and wss are looked up as http and https.
std::string MapWebSocketScheme(const std::string& url)
{
    const std::string scheme = SchemeOf(url);
    if (scheme == "wss") {
        return "https" + url.substr(3);
    }
    if (scheme == "ws") {
        return "http" + url.substr(2);
    }
    return url;
}

// Takes the numbers of VTProxyInfo's enum, in which SOCKS is 4 and not 3. 0 and unlisted values
// become a direct connection.
CProxyInfo::eProxyType ProxyType(std::uint64_t type)
{
    switch (type) {
    case 1:
        return CProxyInfo::eHTTP;
    case 2:
        return CProxyInfo::eHTTPS;
    case 3:
        return CProxyInfo::eHTTP_ANY;
    case 4:
        return CProxyInfo::eSOCKS;
    default:
        return CProxyInfo::eDIRECT;
    }
}

#define PROXY_ERROR(url) VT_LOG_ERROR << "[" << kClassName << "][" << (url) << "] "
}  // namespace

void VTProxyInfo::proxyInfoForURL(const std::string& url, const Completion& completion)
{
    if (url.empty()) {
        completion({});
        return;
    }
    const std::string mapped = MapWebSocketScheme(url);
    const platform::proxy::CSystemProxySettings settings = platform::proxy::CopySystemProxySettings();
    if (settings.Empty()) {
        completion({});
        return;
    }
    auto entries = platform::proxy::CopyProxiesForURL(mapped, settings);
    if (entries.empty()) {
        completion({});
        return;
    }
    // The mapped URL is used from here on, so PAC scripts and error lines see https where the
    // caller passed wss.
    proxyInfoForURL(mapped, {}, std::move(entries), completion);
}

void VTProxyInfo::proxyInfoForURL(const std::string& url, List result, std::vector<CProxyDictionary> settings,
                                  const Completion& completion)
{
    while (!settings.empty()) {
        const CProxyDictionary first = settings.front();
        const bool automatic = first.type == CProxyDictionary::eAUTO_CONFIGURATION_URL ||
                               first.type == CProxyDictionary::eAUTO_CONFIGURATION_SCRIPT;
        // With the entries HTTP, PAC, SOCKS, the HTTP entry is resolved on the calling thread. At
        // the PAC entry the result so far and the two remaining entries are copied to the PAC
        // thread, where this test is false and the loop runs to its end. This call then returns
        // without calling the completion, which is left to the posted one.
        if (automatic && !platform::proxy::IsPacThread()) {
            // Proxy scripts never run on the caller's thread (the core thread among them).
            platform::proxy::RunOnPacThread([url, result, settings, completion] {
                proxyInfoForURL(url, result, settings, completion);
            });
            return;
        }
        // Capturing result by reference works only because the single-entry overload calls its
        // completion before it returns, on all its paths. If one of them became asynchronous, the
        // reference would dangle.
        proxyInfoForURL(url, first, [&result](const List& answer) {
            result.insert(result.end(), answer.begin(), answer.end());
        });
        // Dropped only once resolved, so a move to the PAC thread carries exactly the entries
        // still open.
        settings.erase(settings.begin());
    }
    completion(result);
}

void VTProxyInfo::proxyInfoForURL(const std::string& url, const CProxyDictionary& settings,
                                  const Completion& completion)
{
    switch (settings.type) {
    case CProxyDictionary::eAUTO_CONFIGURATION_URL:
        if (settings.autoConfigurationUrl.empty()) {
            PROXY_ERROR(url) << "PAC script URL is empty!";
            completion({});
            return;
        }
        proxyInfoForURL_PACURL(url, settings.autoConfigurationUrl, completion);
        return;
    case CProxyDictionary::eAUTO_CONFIGURATION_SCRIPT:
        if (settings.autoConfigurationScript.empty()) {
            PROXY_ERROR(url) << "PAC script is empty!";
            completion({});
            return;
        }
        proxyInfoForURL_PACScript(url, settings.autoConfigurationScript, completion);
        return;
    default: {
        const auto entry = proxyInfoWithProxySettings(settings);
        // A direct entry or one without a host gives an empty list, so settings that hold nothing
        // else end as "no proxy".
        completion(entry ? List{*entry} : List{});
        return;
    }
    }
}

void VTProxyInfo::proxyInfoForURL_PACURL(const std::string& url, const std::string& pacUrl,
                                         const Completion& completion)
{
    const std::string scheme = SchemeOf(pacUrl);
    if (scheme == "file") {
        std::string path = pacUrl.substr(5);
        if (path.rfind("//", 0) == 0) {
            path.erase(0, path.find('/', 2));
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            PROXY_ERROR(url) << "PAC script file: '" << pacUrl << "' could not be opened: " << "no such readable file";
            completion({});
            return;
        }
        proxyInfoForURL_PACScript(url, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                  completion);
        return;
    }
    if (scheme != "http" && scheme != "https") {
        PROXY_ERROR(url) << "PAC script file: '" << pacUrl << "' could not be downloaded: Unsupported URL scheme!";
        completion({});
        return;
    }
    // The result is waited for inside this call, one more reason why the list overload resolves
    // such entries on the PAC thread only.
    const platform::proxy::CPacDownload download = platform::proxy::DownloadAutoConfigurationFile(pacUrl);
    if (!download.script) {
        PROXY_ERROR(url) << "PAC script file: '" << pacUrl << "' could not be downloaded: " << download.error;
        completion({});
        return;
    }
    proxyInfoForURL_PACScript(url, *download.script, completion);
}

void VTProxyInfo::proxyInfoForURL_PACScript(const std::string& url, const std::string& script,
                                            const Completion& completion)
{
    const platform::proxy::CPacResult evaluated = platform::proxy::CopyProxiesForAutoConfigurationScript(script, url);
    if (evaluated.error) {
        PROXY_ERROR(url) << "Failed to run PAC script: {\n" << script << "\n} : " << *evaluated.error;
        completion({});
        return;
    }
    List result;
    // What the script returns passes the same conversion as plain settings. Direct entries are
    // skipped, and so are entries that point to another script, so scripts do not nest.
    for (const CProxyDictionary& entry : evaluated.proxies) {
        if (const auto proxy = proxyInfoWithProxySettings(entry)) {
            result.push_back(*proxy);
        }
    }
    completion(result);
}

std::optional<VTProxyInfo> VTProxyInfo::proxyInfoWithProxySettings(const CProxyDictionary& settings)
{
    std::uint64_t type = kNone;
    std::uint16_t defaultPort = 0;
    switch (settings.type) {
    case CProxyDictionary::eHTTP:
        type = kHTTP;
        defaultPort = 80;
        break;
    case CProxyDictionary::eHTTPS:
        type = kHTTPS;
        defaultPort = 443;
        break;
    case CProxyDictionary::eSOCKS:
        type = kSOCKS;
        defaultPort = 1080;
        break;
    default:
        return std::nullopt;
    }
    if (settings.host.empty()) {
        return std::nullopt;
    }
    // A missing port and port 0 both mean the type's default: an HTTPS entry without a port gets
    // 443, a SOCKS entry with 9050 keeps it.
    const std::uint16_t port = settings.port.value_or(0) == 0 ? defaultPort : *settings.port;
    return VTProxyInfo(type, settings.host, port);
}

void GetSystemProxiesForURL(const std::string& url,
                            const std::function<void(const std::vector<CProxyInfo>&)>& completion)
{
    if (!completion) {
        return;
    }
    // The completion is captured by value because, with auto-configuration, it runs after this
    // function may have returned.
    VTProxyInfo::proxyInfoForURL(url, [completion](const VTProxyInfo::List& proxies) {
        std::vector<CProxyInfo> converted;
        for (const VTProxyInfo& proxy : proxies) {
            converted.emplace_back(ProxyType(proxy.type()), proxy.host(), proxy.port());
        }
        completion(converted);
    });
}

std::string SystemProxyLookupURL(const std::string& url)
{
    if (url.rfind("ws://", 0) == 0) {
        return "http://" + url.substr(5);
    }
    if (url.rfind("wss://", 0) == 0) {
        return "https://" + url.substr(6);
    }
    return url;
}

void WriteProxyChoice(std::ostream& line, const std::vector<CProxyInfo>& proxies, const char* withoutProxy)
{
    if (proxies.empty()) {
        line << withoutProxy;
    } else if (proxies.size() == 1) {
        line << " will use proxy server: " << proxies.front();
    } else {
        line << " will use proxy servers: {\n";
        for (const CProxyInfo& proxy : proxies) {
            line << "\t" << proxy << "\n";
        }
        line << "}";
    }
}

}  // namespace vantorkit
