// The client's certificate path from end to end: an HTTPS request through the
// core facilities' URL session, judged by the client's own certificate manager
// and provider, to local servers on 127.0.0.1 whose certificates chain to test
// authorities that openssl made; the private trust store holds one of them.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "api/SecurityPolicyFactory.h"
#include "base/http/ChannelError.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "provider/certificate/AppCertificateManager.h"
#include "support/CapturingLogSink.h"
#include "support/HttpPeer.h"
#include "support/ProgramRequirement.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/ScriptedHttpSession.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::optional<CHTTPResponse> response;
    std::string body;
    std::optional<CChannelError> error;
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
            session.reset();
            if (manager) {
                manager->Shutdown();
            }
        });
        running.hub->SetCertificateManager(nullptr);
        manager.reset();
        running.Settle();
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
};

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
    std::ostringstream verdict;
    verdict << CCertificateValidationResult(eCERT_VALIDATION_ERR_UNTRUSTED, 0, "");
    EXPECT_EQ(bad.error->GetMessage(), verdict.str());
    EXPECT_TRUE(untrusted.Requests().empty()) << "an untrusted server hears no request";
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
