#include "platform/proxy/ProxySettings.h"

#include <gtest/gtest.h>

#include <map>

namespace platform::proxy {
namespace {

EnvironmentReader Environment(std::map<std::string, std::string> values)
{
    return [values](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found != values.end() ? std::optional<std::string>(found->second) : std::nullopt;
    };
}

TEST(ProxySettings, EnvironmentTable)
{
    const CSystemProxySettings settings = SettingsFromEnvironment(Environment({
        {"http_proxy", "http://user:secret@proxy.test:3128/"},
        {"HTTPS_PROXY", "secure.test"},
        {"all_proxy", "socks5://[::1]:1081"},
        {"no_proxy", "localhost, .internal.test,example.org"},
    }));
    ASSERT_TRUE(settings.http && settings.https && settings.socks);
    EXPECT_EQ(*settings.http, (CProxyServer{"proxy.test", 3128}));
    EXPECT_EQ(*settings.https, (CProxyServer{"secure.test", std::nullopt}));
    EXPECT_EQ(*settings.socks, (CProxyServer{"::1", 1081}));

    const struct {
        const char* url;
        CProxyDictionary::eType type;
        const char* host;
    } cases[] = {
        {"http://a.test/", CProxyDictionary::eHTTP, "proxy.test"},
        {"https://a.test/", CProxyDictionary::eHTTPS, "secure.test"},
        {"ftp://a.test/", CProxyDictionary::eSOCKS, "::1"},
        {"http://localhost:8080/", CProxyDictionary::eNONE, ""},
        {"https://api.internal.test/", CProxyDictionary::eNONE, ""},
        {"http://example.org/", CProxyDictionary::eNONE, ""},
        {"http://notexample.org/", CProxyDictionary::eHTTP, "proxy.test"},
    };
    for (const auto& c : cases) {
        const auto entries = CopyProxiesForURL(c.url, settings);
        ASSERT_EQ(entries.size(), 1u) << c.url;
        EXPECT_EQ(entries[0].type, c.type) << c.url;
        EXPECT_EQ(entries[0].host, c.host) << c.url;
    }
    // all_proxy of another scheme is no SOCKS proxy; nothing set answers direct.
    const auto none = SettingsFromEnvironment(Environment({{"ALL_PROXY", "http://p.test:1"}}));
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(CopyProxiesForURL("http://a.test/", none), std::vector<CProxyDictionary>{CProxyDictionary()});
}

TEST(ProxySettings, ServersWithoutAHostOrWithABadPortAreNone)
{
    EXPECT_FALSE(ParseProxyServer("http://:8080"));
    EXPECT_FALSE(ParseProxyServer("proxy.test:99999"));
    EXPECT_FALSE(ParseProxyServer("proxy.test:80x"));
    EXPECT_EQ(ParseProxyServer(" proxy.test:8080 "), (CProxyServer{"proxy.test", 8080}));
}

TEST(ProxySettings, AnInjectedSourceReplacesTheEnvironment)
{
    CSystemProxySettings injected;
    injected.autoConfigurationScript = "function FindProxyForURL(u, h) { return 'DIRECT'; }";
    injected.http = CProxyServer{"p.test", 8080};
    SetSystemProxySettingsSource([injected] { return injected; });
    const auto entries = CopyProxiesForURL("http://a.test/", CopySystemProxySettings());
    SetSystemProxySettingsSource({});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, CProxyDictionary::eAUTO_CONFIGURATION_SCRIPT);
    EXPECT_EQ(entries[1].type, CProxyDictionary::eHTTP);
}

}  // namespace
}  // namespace platform::proxy
