/*
 * Checks which proxies the system's settings yield for a URL and that HTTP sessions really send
 * their requests through them. The first tests install settings, look up a URL and compare the
 * answer as text, covering fixed proxies, auto-configuration scripts and a script that never ends.
 * The later ones start real proxies and servers on the local machine and run a session on a hub's
 * loop against them. The settings source and the script budget are shared by the whole process, so
 * each test puts its own in place before a lookup and resets them afterwards.
 */
#include "base/http/platform/SystemProxies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "platform/proxy/PacEvaluator.h"
#include "support/AuthenticationTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCredentialProvider.h"
#include "support/HttpPeer.h"
#include "support/LocalPeer.h"
#include "support/ProgramRequirement.h"
#include "support/RunningHub.h"
#include "support/ScriptedHttpSession.h"
#include "support/TestCertificateManager.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyPeer.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using platform::proxy::CProxyServer;
using platform::proxy::CSystemProxySettings;

// Installs the settings as the system's for the test's life.
class CScopedSettings {
public:
    explicit CScopedSettings(const CSystemProxySettings& settings)
    {
        // The settings are captured by value, so later changes to the caller's variable have no
        // effect until a new scope is made.
        platform::proxy::SetSystemProxySettingsSource([settings] { return settings; });
    }
    // Clears the source instead of bringing back an earlier one: after an inner scope ends, an
    // outer one no longer has its settings installed.
    ~CScopedSettings() { platform::proxy::SetSystemProxySettingsSource({}); }
};

// The answer together with the thread that delivered it, so a test can tell whether the callback
// ran elsewhere.
struct CLookup {
    std::vector<CProxyInfo> proxies;
    std::thread::id thread;
};

// Turns the callback interface into a blocking call that waits up to ten seconds for the answer.
CLookup Lookup(const std::string& url)
{
    // Shared with the callback, which may run on another thread and so must not depend on this
    // function's stack.
    auto answer = std::make_shared<std::promise<CLookup>>();
    GetSystemProxiesForURL(url, [answer](const std::vector<CProxyInfo>& proxies) {
        // The callback may come only once, since a second set_value on the same promise throws.
        answer->set_value({proxies, std::this_thread::get_id()});
    });
    auto future = answer->get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << url;
    return future.get();
}

// Puts a semicolon after each proxy, so order and count show in the text and an empty list gives
// an empty string.
std::string Text(const std::vector<CProxyInfo>& proxies)
{
    std::ostringstream text;
    for (const CProxyInfo& proxy : proxies) {
        text << proxy << ";";
    }
    return text.str();
}

TEST(SystemProxies, EnvironmentProxiesWithDefaultPorts)
{
    CSystemProxySettings settings;
    settings.http = CProxyServer{"web.test", std::nullopt};
    settings.https = CProxyServer{"secure.test", std::nullopt};
    settings.exceptions = {"direct.test"};
    CScopedSettings scoped(settings);
    // Without a port, the http entry gets 80 and the https entry 443. WebSocket URLs use the entry
    // of their HTTP counterpart, and the scheme is matched without regard to case. An excepted
    // host and an empty URL both give no proxy.
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://a.test/", "Host[web.test:80] Type[eHTTP];"},
        {"ws://a.test/", "Host[web.test:80] Type[eHTTP];"},
        {"https://a.test/", "Host[secure.test:443] Type[eHTTPS];"},
        {"WSS://a.test/", "Host[secure.test:443] Type[eHTTPS];"},
        {"http://direct.test/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(Lookup(c.url).proxies), c.expected) << c.url;
    }
    CSystemProxySettings socks;
    socks.socks = CProxyServer{"socks.test", std::nullopt};
    // Replaces the source set above while that scope is still alive, so the lookup sees the SOCKS
    // entry alone.
    CScopedSettings scopedSocks(socks);
    EXPECT_EQ(Text(Lookup("https://a.test/").proxies), "Host[socks.test:1080] Type[eSOCKS];");
}

// Scripts run on the PAC thread; a direct answer adds nothing; a file entry comes
// before a script entry; a failed download contributes nothing and is logged.
TEST(SystemProxies, AutoConfiguration)
{
    test::CCapturingLogSink log(0);
    const std::string file = ::testing::TempDir() + "proxy_test.pac";
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before the lookup reads it.
    std::ofstream(file) << "function FindProxyForURL(u, h) { return 'PROXY from-file.test:1; DIRECT'; }";
    CSystemProxySettings settings;
    settings.autoConfigurationUrl = "file://" + file;
    // DIRECT comes first here and last in the file's script, so both places are covered.
    settings.autoConfigurationScript = "function FindProxyForURL(u, h) { return 'DIRECT; SOCKS from-script.test:2'; }";
    {
        CScopedSettings scoped(settings);
        const CLookup lookup = Lookup("http://a.test/");
        EXPECT_EQ(Text(lookup.proxies), "Host[from-file.test:1] Type[eHTTP];Host[from-script.test:2] Type[eSOCKS];");
        EXPECT_NE(lookup.thread, std::this_thread::get_id());
    }
    settings.autoConfigurationUrl = "ftp://pac.test/proxy.pac";
    // With the script gone, the failed download is the only possible source, and the empty answer
    // can be put down to it.
    settings.autoConfigurationScript.reset();
    {
        CScopedSettings scoped(settings);
        EXPECT_TRUE(Lookup("http://a.test/").proxies.empty());
        EXPECT_EQ(log.Matching("could not be downloaded: Unsupported URL scheme!").size(), 1u);
    }
    // Asked for only here because the checks above need no HTTP server.
    KIT_REQUIRE(test::CHttpPeer::IsAvailable(), "python3-aiohttp");
    test::CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    settings.autoConfigurationUrl = peer.Url("/missing.pac");
    // A fixed proxy beside the failing script: the lookup must still reach it, and its explicit
    // port 8080 is kept.
    settings.http = CProxyServer{"web.test", 8080};
    {
        CScopedSettings scoped(settings);
        EXPECT_EQ(Text(Lookup("http://a.test/").proxies), "Host[web.test:8080] Type[eHTTP];");
        // The status is part of the pattern because the same sink still holds the line from the
        // ftp attempt.
        EXPECT_EQ(log.Matching("could not be downloaded: HTTP status 404").size(), 1u);
    }
    std::filesystem::remove(file);
}

TEST(SystemProxies, ALoopingScriptAnswersNoProxyWithAnErrorLine)
{
    test::CCapturingLogSink log(0);
    // A short budget ends the endless script long before the ten seconds that Lookup waits.
    platform::proxy::SetPacExecutionBudget(100ms);
    CSystemProxySettings settings;
    settings.autoConfigurationScript = "function FindProxyForURL(u, h) { while (true) {} }";
    CScopedSettings scoped(settings);
    EXPECT_TRUE(Lookup("http://a.test/").proxies.empty());
    // The budget outlives this test, so it is set to a full second for those that follow.
    platform::proxy::SetPacExecutionBudget(1000ms);
    const auto lines = log.Matching("Failed to run PAC script");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("execution budget exceeded"), std::string::npos);
}

// A local tinyproxy asking for Basic credentials carries the request.
class ThroughAProxy : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the body can rely on both servers
    // being up and on the port being set.
    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(test::CTinyproxyPeer::kProgram);
        KIT_REQUIRE(test::CHttpPeer::IsAvailable(), "python3-aiohttp");
        ASSERT_TRUE(peer.Start());
        // The same name and password that the test's credential provider hands out; with others
        // the proxy would go on refusing.
        ASSERT_TRUE(proxy.Start("kit", "secret"));
        port = proxy.Port();
    }

    test::CHttpPeer peer;
    test::CTinyproxyPeer proxy;
    std::uint16_t port = 0;
};

// Plain HTTP goes to the proxy as an absolute request; HTTPS through a tunnel,
// whose refusal (407 to CONNECT) reaches the session as a response.
TEST_F(ThroughAProxy, A407LeadsToCredentialsAskedOnceAndTheRequestCarried)
{
    // Each pass has its own hub, provider and session, so credentials learned over plain HTTP
    // cannot help the HTTPS pass. The proxy is shared by both.
    for (const bool secure : {false, true}) {
        test::CTestCertificates certificates;
        test::CHttpPeer target;
        // The HTTPS target needs a certificate for its server, signed by an authority made for
        // this pass.
        if (secure) {
            KIT_REQUIRE_PROGRAM(test::kOpensslPath);
            ASSERT_TRUE(certificates.MakeAuthority("ca"));
            ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
            const auto leaf = certificates.LeafFiles("server");
            ASSERT_TRUE(target.Start({leaf.certificate, leaf.key, "", false}));
        }
        const std::string url = (secure ? target : peer).Url("/hello");
        auto provider = std::make_shared<test::CFakeCredentialProvider>(
            test::CFakeCredentialProvider::Mode::AtOnce, test::CTestCredential::WithPassword("kit", "secret"));
        test::CRunningHub running(1, provider);
        running.hub->SetPowerManagement(std::make_shared<test::CCountingPowerManagement>());
        if (secure) {
            // Gives the hub that same authority, so the target's certificate can be verified
            // through the tunnel.
            running.hub->SetCertificateManager(
                std::make_shared<test::CTestCertificateManager>(running.hub, certificates.AuthorityFile("ca")));
        }
        CSystemProxySettings settings;
        settings.http = CProxyServer{"127.0.0.1", port};
        // One proxy serves both schemes, so only the scheme of the URL decides between an absolute
        // request and a tunnel.
        settings.https = settings.http;
        CScopedSettings scoped(settings);
        std::shared_ptr<CHTTPSession> session;
        // The session is created, used and released inside OnLoop, never directly from the test's
        // thread.
        running.OnLoop([&] { session = running.hub->CreateHTTPSession("proxied"); });
        // Holds the status, or 0 for a channel error, so a failure ends the wait at once and shows
        // up as a wrong number.
        auto done = std::make_shared<std::promise<std::uint16_t>>();
        running.OnLoop([&] {
            session->Send(
                CHTTPRequest(url, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1),
                [done](const CHTTPResponse& response) { done->set_value(response.m_usStatusCode); },
                [done](const CChannelError&) { done->set_value(0); }, nullptr);
        });
        auto future = done->get_future();
        // Waits in up to 500 steps of 10 ms, about five seconds, and drains the host's work
        // between them. A single long wait would leave the credential request unanswered and the
        // transfer stuck.
        for (int i = 0; i < 500 && future.wait_for(10ms) != std::future_status::ready; ++i) {
            running.DrainHost();  // the host answers the credential request
        }
        // Tells a finished request from a loop that ran out, and stops the test before get() could
        // block for good.
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << url;
        EXPECT_EQ(future.get(), 200) << url;
        // One refusal leads to one question; a second would mean that the first answer was not
        // used.
        EXPECT_EQ(provider->Requests().size(), 1u) << url;
        const std::string log = proxy.Log();
        // Proves that the request took the proxy. Inside a tunnel the path is encrypted, so the
        // HTTPS pass looks for CONNECT instead.
        EXPECT_NE(log.find(secure ? "CONNECT" : "/hello"), std::string::npos) << log;
        running.OnLoop([&] { session.reset(); });
    }
}

// HTTP and HTTPS through the system's SOCKS proxy; the same settings with no proxy behind them
// fail as a proxy error, so the requests took the proxy.
TEST(SystemProxies, RequestsGoThroughASocksProxy)
{
    KIT_REQUIRE_PROGRAM(test::CMicrosocksPeer::kProgram);
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    KIT_REQUIRE(test::CHttpPeer::IsAvailable(), "python3-aiohttp");
    test::CMicrosocksPeer proxy;
    ASSERT_TRUE(proxy.Start());
    test::CTestCertificates certificates;
    ASSERT_TRUE(certificates.MakeAuthority("ca"));
    ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
    const auto leaf = certificates.LeafFiles("server");
    test::CHttpPeer plain;
    test::CHttpPeer secure;
    ASSERT_TRUE(plain.Start());
    ASSERT_TRUE(secure.Start({leaf.certificate, leaf.key, "", false}));
    // One hub serves all four combinations of live or dead proxy and plain or secure server. Only
    // the settings and the session change between them.
    test::CRunningHub running(1);
    running.hub->SetPowerManagement(std::make_shared<test::CCountingPowerManagement>());
    running.hub->SetCertificateManager(
        std::make_shared<test::CTestCertificateManager>(running.hub, certificates.AuthorityFile("ca")));
    for (const bool alive : {true, false}) {
        CSystemProxySettings settings;
        // The dead proxy differs from the live one in its port alone, so a different outcome can
        // only come from the proxy.
        settings.socks = CProxyServer{"127.0.0.1", alive ? proxy.Port() : test::ClosedLoopbackPort()};
        CScopedSettings scoped(settings);
        for (const test::CHttpPeer* peer : {&plain, &secure}) {
            const std::string url = peer->Url("/hello");
            std::shared_ptr<CHTTPSession> session;
            running.OnLoop([&] { session = running.hub->CreateHTTPSession("socks"); });
            // A string can hold either the status or the name of the error, so one comparison
            // below covers both outcomes.
            auto done = std::make_shared<std::promise<std::string>>();
            running.OnLoop([&] {
                session->Send(
                    CHTTPRequest(url, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1),
                    [done](const CHTTPResponse& response) { done->set_value(std::to_string(response.m_usStatusCode)); },
                    [done](const CChannelError& error) { done->set_value(ChannelErrorTypeToString(error.GetType())); }, nullptr);
            });
            auto future = done->get_future();
            // No credentials are involved here, so a plain wait does and the host need not be
            // drained.
            ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << url;
            EXPECT_EQ(future.get(), alive ? "200" : "ePROXY_CONNECTION_ERROR") << url;
            running.OnLoop([&] { session.reset(); });
        }
    }
}

}  // namespace
}  // namespace vantorkit
