#include "platform/proxy/PacEvaluator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/HttpPeer.h"
#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/ScopedEnvironment.h"

namespace platform::proxy {
namespace {

using namespace std::chrono_literals;

// Scripts and URLs whose answers do not depend on the clock or the network.
const char* const kScripts[] = {
    R"(function FindProxyForURL(url, host) {
         if (isPlainHostName(host) || dnsDomainIs(host, ".local.test")) return "DIRECT";
         if (shExpMatch(url, "http://*.shop.test/*")) return "PROXY shop-proxy.test:3128; DIRECT";
         if (shExpMatch(host, "a?c.test")) return "SOCKS socks.test:1080";
         return "PROXY default.test:8080; PROXY backup.test:8081";
       })",
    R"(function FindProxyForURL(url, host) {
         if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "PROXY ten.test:1";
         if (isInNet(host, "127.0.0.0", "255.0.0.0")) return "DIRECT";
         if (localHostOrDomainIs(host, "www.kit.test")) return "PROXY www-proxy.test:2";
         if (dnsDomainLevels(host) > 2) return "HTTPS deep.test:443";
         return "SOCKS5 s.test:1081; DIRECT";
       })",
};
const char* const kUrls[] = {
    "http://intranet/", "https://x.local.test/", "http://www.shop.test/cart", "https://abc.test/",
    "http://example.org/", "http://10.1.2.3/", "http://127.0.0.1:8080/", "http://www/", "http://www.kit.test/",
    "http://a.b.c.example/",
};

std::string HostOf(const std::string& url)
{
    const std::size_t start = url.find("://") + 3;
    std::string host = url.substr(start, url.find_first_of(":/", start) - start);
    return host;
}

std::string ToText(const std::vector<CProxyDictionary>& entries)
{
    std::ostringstream text;
    for (const CProxyDictionary& entry : entries) {
        const char* kinds[] = {"DIRECT", "PROXY", "HTTPS", "SOCKS"};
        text << kinds[entry.type] << (entry.type == CProxyDictionary::eNONE ? "" : " " + entry.host + ":" +
                                                                                        std::to_string(*entry.port))
             << ";";
    }
    return text.str();
}

// The same scripts through Debian's pacparser, an independent evaluator.
TEST(PacEvaluator, AgreesWithPacparser)
{
    KIT_REQUIRE(vantorkit::test::HasPythonModule("pacparser"), "python3-pacparser");
    std::ostringstream script;
    script << "import pacparser\npacparser.init()\n";
    for (const char* pac : kScripts) {
        script << "pacparser.parse_pac_string(" << "'''" << pac << "'''" << ")\n";
        for (const char* url : kUrls) {
            script << "print(pacparser.find_proxy('" << url << "', '" << HostOf(url) << "'))\n";
        }
    }
    script << "pacparser.cleanup()\n";
    const auto oracle = vantorkit::test::RunPython(script.str());
    ASSERT_TRUE(oracle);
    std::istringstream lines(*oracle);
    for (const char* pac : kScripts) {
        for (const char* url : kUrls) {
            std::string expected;
            ASSERT_TRUE(std::getline(lines, expected));
            const CPacResult ours = CopyProxiesForAutoConfigurationScript(pac, url);
            ASSERT_FALSE(ours.error) << *ours.error;
            EXPECT_EQ(ToText(ours.proxies), ToText(ParsePacAnswer(expected))) << url << " oracle: " << expected;
        }
    }
}

TEST(PacEvaluator, ALoopingScriptIsCutByTheBudget)
{
    SetPacExecutionBudget(200ms);
    const auto started = std::chrono::steady_clock::now();
    const CPacResult looping =
        CopyProxiesForAutoConfigurationScript("function FindProxyForURL(u, h) { for (;;) {} }", "http://a.test/");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    SetPacExecutionBudget(1000ms);
    ASSERT_TRUE(looping.error);
    EXPECT_NE(looping.error->find("execution budget exceeded"), std::string::npos) << *looping.error;
    EXPECT_TRUE(looping.proxies.empty());
    EXPECT_LT(elapsed, 5s);
    // The script cannot reach the host: no I/O beyond the helpers.
    const CPacResult escaping = CopyProxiesForAutoConfigurationScript(
        "function FindProxyForURL(u, h) { return typeof require + typeof print + typeof Duktape.modSearch; }",
        "http://a.test/");
    EXPECT_TRUE(escaping.error || escaping.proxies.empty());
}

TEST(PacEvaluator, BrokenScriptsGiveAnErrorAndNoProxy)
{
    for (const char* script : {"function FindProxyForURL(u, h) {", "var FindProxyForURL = 3;",
                               "function FindProxyForURL(u, h) { throw new Error('x'); }"}) {
        const CPacResult result = CopyProxiesForAutoConfigurationScript(script, "http://a.test/");
        EXPECT_TRUE(result.error) << script;
        EXPECT_TRUE(result.proxies.empty()) << script;
    }
}

// The file is fetched directly even when the environment names a proxy (here one that is
// not there, so a fetch through it would fail).
TEST(PacEvaluator, TheFileIsFetchedDirectlyWhateverProxyTheEnvironmentNames)
{
    KIT_REQUIRE(vantorkit::test::CHttpPeer::IsAvailable(), "python3-aiohttp");
    vantorkit::test::CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(vantorkit::test::ClosedLoopbackPort());
    const vantorkit::test::CScopedEnvironment environment({{"http_proxy", nowhere},
                                                           {"HTTPS_PROXY", nowhere},
                                                           {"ALL_PROXY", nowhere},
                                                           {"all_proxy", nowhere},
                                                           {"NO_PROXY", std::nullopt},
                                                           {"no_proxy", std::nullopt}});
    const CPacDownload download = DownloadAutoConfigurationFile(peer.Url("/hello"));
    EXPECT_EQ(download.error, "");
    EXPECT_EQ(download.script.value_or("<none>"), "hello");
}

TEST(PacEvaluator, WorkRunsOnThePacThread)
{
    std::promise<bool> ran;
    EXPECT_FALSE(IsPacThread());
    RunOnPacThread([&] { ran.set_value(IsPacThread()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

}  // namespace
}  // namespace platform::proxy
