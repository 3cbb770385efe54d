// The client's certificate path from end to end: an HTTPS request through the
// core facilities' URL session and a WSS opening through their WebSocket
// session, judged by the client's own certificate manager and provider, to
// local servers on 127.0.0.1 whose certificates chain to test authorities that
// openssl made; the private trust store holds one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/http/ChannelError.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "base/http/WebsocketSession.h"
#include "platform/websocket/WebSocketSession.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "support/CapturingLogSink.h"
#include "support/HttpPeer.h"
#include "support/ProgramRequirement.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/ScriptedHttpSession.h"
#include "support/TestCertificates.h"
#include "support/WebSocketPeer.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::optional<CHTTPResponse> response;
    std::string body;
    std::optional<CChannelError> error;
};

// What a WebSocket session tells its observers on the core thread, waited for by the test.
class CWebsocketOutcome : public IWebsocketSessionStateObserver, public IWebsocketSessionDataObserver {
public:
    void OnWebsocketSessionConnected() override { Add("connected"); }
    void OnWebsocketSessionClosed() override { Add("closed"); }
    void OnWebsocketSessionError(const CChannelError& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Error = error;
        }
        Add("error");
    }
    void OnWebsocketSessionTextReceived(const std::string& text) override { Add("text " + text); }
    void OnWebsocketSessionDataReceived(const std::vector<std::uint8_t>&) override { Add("data"); }

    // The events once count of them came, or those that came within the wait.
    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Events.size() >= count; });
        return m_Events;
    }
    std::optional<CChannelError> Error() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Error;
    }

private:
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back(event);
        }
        m_Changed.notify_all();
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Events;
    std::optional<CChannelError> m_Error;
};

class ClientTrustPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE(test::CHttpPeer::IsAvailable(), "python3-aiohttp");
        KIT_REQUIRE_PROGRAM(test::kOpensslPath);
        ASSERT_TRUE(certificates.MakeAuthority("ca"));
        ASSERT_TRUE(certificates.MakeAuthority("other-ca"));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
        ASSERT_TRUE(certificates.MakeLeaf("other-ca", "stranger", true));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "client", false));

        // The client's policy and manager: only the private trust store, which holds "ca".
        CSecurityPolicyConfiguration configuration;
        configuration.m_bPrivateTrustStoreEnabled = true;
        configuration.m_eTrustStoreMode = eMODE_PRIVATE_ONLY;
        running.hub->SetPowerManagement(power);
        running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(configuration));
        manager = std::make_shared<CAppCertificateManager>(running.hub, configuration, data.Path().string());
        ASSERT_EQ(manager->SetCertificates({test::ReadTextFile(certificates.AuthorityFile("ca"))}).m_eCode,
                  eCERT_STORE_SUCCESS);
        running.hub->SetCertificateManager(manager);
        running.OnLoop([&] {
            manager->Start();
            session = running.hub->CreateHTTPSession("trust-path");
        });
    }

    void TearDown() override
    {
        running.OnLoop([&] {
            for (const auto& [websocket, outcome] : websockets) {
                websocket->RemoveStateObserver(outcome.get());
                websocket->RemoveDataObserver(outcome.get());
                websocket->Close();
            }
            websockets.clear();
            session.reset();
            if (manager) {
                manager->Shutdown();
            }
        });
        running.hub->SetCertificateManager(nullptr);
        manager.reset();
        running.Settle();
        // Every WebSocket connection's thread ends before its peer and the hub go.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (platform::websocket::CWebSocketSession::LiveSessions() != 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(platform::websocket::CWebSocketSession::LiveSessions(), 0u);
    }

    // Opens a WebSocket session of the core facilities (the platform task) to url.
    std::pair<std::shared_ptr<CWebsocketSession>, std::shared_ptr<CWebsocketOutcome>> OpenWebsocket(
        const std::string& url)
    {
        auto outcome = std::make_shared<CWebsocketOutcome>();
        std::shared_ptr<CWebsocketSession> websocket;
        running.OnLoop([&] {
            websocket = running.hub->CreateWebsocketSession(false, false);
            websocket->AddStateObserver(outcome.get());
            websocket->AddDataObserver(outcome.get());
            websockets.emplace_back(websocket, outcome);
            websocket->TryProvideCredentialsAndOpen(CEndpointInfo(url), {});
        });
        return {websocket, outcome};
    }

    Outcome Get(const std::string& url)
    {
        auto outcome = std::make_shared<Outcome>();
        auto done = std::make_shared<std::promise<void>>();
        running.OnLoop([&] {
            task = session->Send(
                CHTTPRequest(url, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1),
                [outcome, done](const CHTTPResponse& response) {
                    outcome->response = response;
                    if (response.m_Data) {
                        response.m_Data->Read(outcome->body, 0);
                    }
                    done->set_value();
                },
                [outcome, done](const CChannelError& error) {
                    outcome->error = error;
                    done->set_value();
                },
                nullptr);
        });
        EXPECT_EQ(done->get_future().wait_for(60s), std::future_status::ready) << url;
        running.Settle();
        return *outcome;
    }

    test::CCapturingLogSink log;
    test::CRunningHub running;
    test::CScratchDirectory data;
    test::CTestCertificates certificates;
    std::shared_ptr<test::CCountingPowerManagement> power = std::make_shared<test::CCountingPowerManagement>();
    std::shared_ptr<CAppCertificateManager> manager;
    std::shared_ptr<CHTTPSession> session;
    std::shared_ptr<CHTTPTask> task;
    std::vector<std::pair<std::shared_ptr<CWebsocketSession>, std::shared_ptr<CWebsocketOutcome>>> websockets;
};

// The verdict the transport's error carries: OpenSSL's reason, then the validation's result.
std::string UntrustedVerdictText()
{
    std::ostringstream verdict;
    verdict << CCertificateValidationResult(eCERT_VALIDATION_ERR_UNTRUSTED, 0,
                                            "unable to get local issuer certificate (error 20 at depth 0)");
    return verdict.str();
}

TEST_F(ClientTrustPathTest, HttpsReachesAServerOfTheTrustedAuthorityOnly)
{
    const auto server = certificates.LeafFiles("server");
    test::CHttpPeer trusted;
    ASSERT_TRUE(trusted.Start({server.certificate, server.key, "", false}));
    const Outcome good = Get(trusted.Url("/hello"));
    ASSERT_TRUE(good.response) << (good.error ? good.error->GetMessage() : "");
    EXPECT_EQ(good.body, "hello");

    const auto stranger = certificates.LeafFiles("stranger");
    test::CHttpPeer untrusted;
    ASSERT_TRUE(untrusted.Start({stranger.certificate, stranger.key, "", false}));
    const Outcome bad = Get(untrusted.Url("/hello"));
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->GetType(), CChannelError::eINVALID_CERTIFICATE);
    // The manager's verdict as its text form.
    EXPECT_EQ(bad.error->GetMessage(), UntrustedVerdictText());
    EXPECT_TRUE(untrusted.Requests().empty()) << "an untrusted server hears no request";
    EXPECT_FALSE(log.Matching("Certificate was rejected for host: 127.0.0.1").empty());
}

TEST_F(ClientTrustPathTest, WssOpensToAServerOfTheTrustedAuthorityOnly)
{
    KIT_REQUIRE_PYTHON_MODULE("websockets");
    const auto server = certificates.LeafFiles("server");
    test::CWebSocketPeer trusted;
    ASSERT_TRUE(trusted.Start({"echo", server.certificate, server.key, "", ""})) << trusted.PeerLog();
    const auto [good, heard] = OpenWebsocket(trusted.Url("/secure"));
    ASSERT_EQ(heard->WaitFor(1), std::vector<std::string>{"connected"})
        << (heard->Error() ? heard->Error()->GetMessage() : "") << trusted.PeerLog();
    running.OnLoop([&, session = good] { session->Send("over tls", 8, nullptr); });
    EXPECT_EQ(heard->WaitFor(2), (std::vector<std::string>{"connected", "text over tls"}));
    EXPECT_EQ(trusted.Requests().size(), 1u);

    const auto stranger = certificates.LeafFiles("stranger");
    test::CWebSocketPeer untrusted;
    ASSERT_TRUE(untrusted.Start({"echo", stranger.certificate, stranger.key, "", ""})) << untrusted.PeerLog();
    const auto [bad, refused] = OpenWebsocket(untrusted.Url("/secure"));
    ASSERT_EQ(refused->WaitFor(1), std::vector<std::string>{"error"});
    const std::optional<CChannelError> error = refused->Error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetType(), CChannelError::eINVALID_CERTIFICATE);
    EXPECT_EQ(error->GetMessage(), UntrustedVerdictText());
    // Nothing follows the refusal (once what was on its way has come), and the server never saw an
    // upgrade request.
    running.Settle();
    EXPECT_EQ(refused->WaitFor(1), std::vector<std::string>{"error"});
    EXPECT_TRUE(untrusted.Requests().empty()) << "an untrusted server hears no upgrade request";
    EXPECT_FALSE(log.Matching("Certificate was rejected for host: 127.0.0.1").empty());
}

TEST_F(ClientTrustPathTest, AServerThatAsksGetsTheManagersClientIdentity)
{
    const auto client = certificates.LeafFiles("client");
    const platform::security::IdentityRef identity = manager->GetClientIdentityFromCertAndPrivateKey(
        test::ReadTextFile(client.certificate), test::ReadTextFile(client.key));
    ASSERT_NE(identity, nullptr);
    ASSERT_EQ(manager->SetClientIdentityCertificateChain(identity, std::nullopt).m_eCode, eCERT_STORE_SUCCESS);
    const auto server = certificates.LeafFiles("server");
    test::CHttpPeer peer;
    ASSERT_TRUE(peer.Start({server.certificate, server.key, certificates.AuthorityFile("ca"), false}));
    const Outcome outcome = Get(peer.Url("/hello"));
    ASSERT_TRUE(outcome.response) << (outcome.error ? outcome.error->GetMessage() : "");
    EXPECT_EQ(outcome.body, "hello");
}

}  // namespace
}  // namespace vantorkit
