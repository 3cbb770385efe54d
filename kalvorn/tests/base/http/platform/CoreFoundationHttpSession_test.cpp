#include "base/http/platform/CoreFoundationHttpSession.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/ChannelError.h"
#include "base/http/HttpChannel.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSendData.h"
#include "base/http/platform/VTHTTPSessionWrapper.h"
#include "base/security/CommonSecurityPolicy.h"
#include "platform/system/BackgroundTasks.h"
#include "platform/system/Threads.h"
#include "support/AuthenticationTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeCredentialProvider.h"
#include "support/HttpPeer.h"
#include "support/ProgramRequirement.h"
#include "support/RunningHub.h"
#include "support/ScriptedHttpSession.h"
#include "support/TestCertificateManager.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using test::CHttpPeer;

// True once the condition holds, checked every 10 ms up to the limit.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool PeerSaw(const CHttpPeer& peer, const std::string& path)
{
    for (const std::string& line : peer.Requests()) {
        if (line.find(path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// What the caller's handlers saw.
struct Result {
    std::optional<CHTTPResponse> response;
    std::string body;
    std::optional<CChannelError> error;
    int handlers = 0;
    std::vector<CHTTPProgress> progress;
};

class CoreFoundationHttpSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (CHttpPeer::IsAvailable()) {
            s_Peer = std::make_unique<CHttpPeer>();
            s_Other = std::make_unique<CHttpPeer>();
            if (!s_Peer->Start() || !s_Other->Start()) {
                s_Peer.reset();
                s_Other.reset();
            }
        }
    }
    static void TearDownTestSuite()
    {
        s_Peer.reset();
        s_Other.reset();
    }

    void SetUp() override
    {
        KIT_REQUIRE(CHttpPeer::IsAvailable(), "python3-aiohttp");
        ASSERT_TRUE(s_Peer) << "the local HTTP peer did not start";
        running.hub->SetPowerManagement(power);
        session = running.hub->CreateHTTPSession("test");
    }

    void TearDown() override
    {
        running.OnLoop([this] { session.reset(); });
        EXPECT_EQ(power->HeldRequirements(), 0);
    }

    // Sends on the core thread and waits for the one final handler.
    Result Send(CHTTPRequest request, std::chrono::milliseconds limit = 10s)
    {
        auto result = std::make_shared<Result>();
        auto done = std::make_shared<std::promise<void>>();
        running.OnLoop([&] {
            task = session->Send(
                request,
                [result, done](const CHTTPResponse& response) {
                    result->response = response;
                    if (response.m_Data) {
                        response.m_Data->Read(result->body, 0);
                    }
                    if (++result->handlers == 1) {
                        done->set_value();
                    }
                },
                [result, done](const CChannelError& error) {
                    result->error = error;
                    if (++result->handlers == 1) {
                        done->set_value();
                    }
                },
                [result](const CHTTPProgress& progress) { result->progress.push_back(progress); });
        });
        EXPECT_EQ(done->get_future().wait_for(limit), std::future_status::ready) << request.m_EndpointInfo.GetURL();
        running.Settle();
        return *result;
    }

    // Sends on the core thread (keeping the handle in task) without waiting; the result fills
    // in as the handlers run.
    std::shared_ptr<Result> SendInFlight(const std::string& url)
    {
        auto result = std::make_shared<Result>();
        running.OnLoop([&] {
            task = session->Send(
                Request(url), [result](const CHTTPResponse&) { ++result->handlers; },
                [result](const CChannelError& error) {
                    result->error = error;
                    ++result->handlers;
                },
                nullptr);
        });
        return result;
    }

    // Whether a handler of the request ran within the bound (read on the core thread).
    bool Ended(const Result& result)
    {
        return Eventually([&] {
            int handlers = 0;
            running.OnLoop([&] { handlers = result.handlers; });
            return handlers > 0;
        });
    }

    static CHTTPRequest Request(const std::string& url, CHTTPRequest::Method method = CHTTPRequest::eGET,
                                const std::string& body = std::string())
    {
        return CHTTPRequest(url, method, body.empty() ? nullptr : std::make_shared<CMemoryIOStream>(body),
                            CHTTPMessage::eVERSION_1_1);
    }

    static std::unique_ptr<CHttpPeer> s_Peer;
    static std::unique_ptr<CHttpPeer> s_Other;
    test::CRunningHub running;
    std::shared_ptr<test::CCountingPowerManagement> power = std::make_shared<test::CCountingPowerManagement>();
    std::shared_ptr<CHTTPSession> session;
    std::shared_ptr<CHTTPTask> task;
};

std::unique_ptr<CHttpPeer> CoreFoundationHttpSessionTest::s_Peer;
std::unique_ptr<CHttpPeer> CoreFoundationHttpSessionTest::s_Other;

TEST_F(CoreFoundationHttpSessionTest, MethodsReachTheServerAndAnswersComeBack)
{
    const std::string body(5000, 'p');
    struct Case {
        CHTTPRequest::Method method;
        std::string path;
        std::string body;
        std::uint16_t status;
        std::string answer;
    } cases[] = {
        {CHTTPRequest::eGET, "/hello", "", 200, "hello"},
        {CHTTPRequest::ePOST, "/echo", body, 200, body},
        {CHTTPRequest::eDELETE, "/item", "", 204, ""},
    };
    for (const Case& c : cases) {
        const Result result = Send(Request(s_Peer->Url(c.path), c.method, c.body));
        ASSERT_TRUE(result.response) << c.path;
        EXPECT_EQ(result.handlers, 1);
        EXPECT_EQ(result.response->m_usStatusCode, c.status) << c.path;
        EXPECT_TRUE(result.body == c.answer) << c.path;
        ASSERT_TRUE(result.response->m_pProxyInfo);
        EXPECT_EQ(result.response->m_pProxyInfo->GetType(), CProxyInfo::eDIRECT);
    }
}

// Each answer is written over the texts of the one before it: it must hold exactly its own
// fields and URL, whether it has more, fewer, longer or shorter ones.
TEST_F(CoreFoundationHttpSessionTest, EachAnswerHoldsOnlyItsOwnFieldsAndUrl)
{
    const std::string longQuery = "/hello?" + std::string(60, 'q');
    const struct {
        std::string path;
        bool seenFields;  // the X-Seen-* fields of /echo
    } cases[] = {
        {"/echo", true}, {"/hello", false}, {"/echo", true}, {longQuery, false}, {"/item", false}, {"/echo", true},
    };
    for (const auto& c : cases) {
        const bool deletes = c.path == "/item";
        const Result result = Send(Request(s_Peer->Url(c.path), deletes ? CHTTPRequest::eDELETE : CHTTPRequest::eGET));
        ASSERT_TRUE(result.response) << c.path;
        const CHTTPResponse& response = *result.response;
        EXPECT_EQ(response.m_sURL, s_Peer->Url(c.path));
        EXPECT_EQ(response.m_Headers.count("X-Seen-Method"), c.seenFields ? 1U : 0U) << c.path;
        EXPECT_EQ(response.m_Headers.count("X-Seen-Content-Length"), c.seenFields ? 1U : 0U) << c.path;
        if (c.seenFields) {
            EXPECT_EQ(response.m_Headers.at("X-Seen-Method"), "GET");
        }
        // The peer names a content type for all but the empty answer, once.
        EXPECT_EQ(response.m_Headers.count("Content-Type"), deletes ? 0U : 1U) << c.path;
        std::vector<std::string> names;
        for (const auto& [name, value] : response.m_Headers) {
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << c.path;
    }
}

// Only the platform half holds what the handlers need once the caller lets go of its handle.
TEST_F(CoreFoundationHttpSessionTest, ARequestWhoseHandleIsLetGoIsStillAnsweredOnce)
{
    const auto result = SendInFlight(s_Peer->Url("/hello"));
    running.OnLoop([&] { task.reset(); });
    ASSERT_TRUE(Ended(*result));
    running.Settle();
    EXPECT_EQ(result->handlers, 1);
    EXPECT_FALSE(result->error);
}

TEST_F(CoreFoundationHttpSessionTest, AStreamedUploadIsSentAgainFromItsStartOnA307)
{
    const std::string body(300000, 'u');
    const std::size_t before = s_Peer->Requests().size();
    const Result result = Send(Request(s_Peer->Url("/redirect?status=307&to=/echo"), CHTTPRequest::ePOST, body));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->m_usStatusCode, 200);
    EXPECT_TRUE(result.body == body);
    const auto requests = s_Peer->Requests();
    ASSERT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i) {
        EXPECT_NE(requests[i].find("\"method\": \"POST\""), std::string::npos) << requests[i];
        EXPECT_NE(requests[i].find("\"length\": 300000"), std::string::npos) << requests[i];
    }
    // One count for the task: 300000 bytes sent twice and 300000 received pass eight multiples of 102400.
    EXPECT_EQ(result.progress.size(), 8u);
}

TEST_F(CoreFoundationHttpSessionTest, ARedirectionIsFollowedWithItsHistoryAndTheCookieItSets)
{
    const std::string target = s_Peer->Url("/cookies");
    const Result result = Send(Request(s_Peer->Url("/redirect?status=302&cookie=hop=1&to=/cookies")));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->m_usStatusCode, 200);
    EXPECT_EQ(result.body, "hop=1");
    ASSERT_EQ(result.response->m_Redirections.size(), 1u);
    EXPECT_EQ(result.response->m_Redirections[0].first, 302);
    EXPECT_EQ(result.response->m_Redirections[0].second, target);
}

// Credentials and cookies stay with the origin that got them.
TEST_F(CoreFoundationHttpSessionTest, NothingOfTheOriginCrossesToAnother)
{
    // Another host: cookies do not tell ports apart.
    const std::string other = "http://localhost:" + std::to_string(s_Other->Port()) + "/headers";
    running.OnLoop([&] {
        const CEndpointInfo endpoint(s_Peer->Url("/"));
        for (const CHTTPCookie& cookie : CHTTPCookie::ParseHeader(endpoint, "mine=1; Path=/")) {
            session->GetCookieStore()->Set(endpoint, cookie);
        }
    });
    CHTTPRequest request = Request(s_Peer->Url("/redirect?status=302&to=" + other));
    request.AddHeader(kHTTPHeaderAuthorization, "Bearer secret-token");
    request.AddHeader(kHTTPHeaderProxyAuthorization, "Basic c2VjcmV0");
    const Result result = Send(request);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->m_usStatusCode, 200);
    EXPECT_EQ(result.body.find("secret"), std::string::npos) << result.body;
    EXPECT_EQ(result.body.find("c2VjcmV0"), std::string::npos) << result.body;
    EXPECT_EQ(result.body.find("mine=1"), std::string::npos) << result.body;
}

TEST_F(CoreFoundationHttpSessionTest, A401IsAnsweredByTheSessionWithDigest)
{
    auto provider = std::make_shared<test::CFakeCredentialProvider>(
        test::CFakeCredentialProvider::Mode::AtOnce, test::CTestCredential::WithPassword("Mufasa", "Circle Of Life"));
    running.OnLoop([&] { session->SetCredentialProvider(provider); });
    const Result result = Send(Request(s_Peer->Url("/digest")));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->m_usStatusCode, 200);
    EXPECT_EQ(result.body, "welcome");
    EXPECT_EQ(provider->Requests().size(), 1u);
    running.OnLoop([&] { session->SetCredentialProvider(nullptr); });
}

// A send whose request carries a header for that send alone (credentials offered before
// the challenge): its platform task keeps that request, not the caller's stored one,
// for as long as the task may read it.
TEST_F(CoreFoundationHttpSessionTest, ATaskKeepsTheRequestAsItWentOutWithItsOwnCredentials)
{
    auto provider = std::make_shared<test::CFakeCredentialProvider>(
        test::CFakeCredentialProvider::Mode::AtOnce, test::CTestCredential::WithPassword("Mufasa", "Circle Of Life"));
    running.OnLoop([&] { session->SetCredentialProvider(provider); });
    ASSERT_TRUE(Send(Request(s_Peer->Url("/digest"))).response);

    const std::string url = s_Peer->Url("/digest");
    auto answered = std::make_shared<std::promise<std::uint16_t>>();
    std::string taskUrl;
    std::string authorization;
    std::string description;
    running.OnLoop([&] {
        task = session->Send(
            Request(url), [answered](const CHTTPResponse& response) { answered->set_value(response.m_usStatusCode); },
            [answered](const CChannelError&) { answered->set_value(0); }, nullptr);
        // Before the answer can come: the send's own copy has gone out of scope by now.
        const auto mediator = std::dynamic_pointer_cast<CHTTPTaskMediator>(task);
        ASSERT_TRUE(mediator && mediator->GetCurrentTask());
        const CHTTPRequest& sent = mediator->GetCurrentTask()->GetRequest();
        taskUrl = sent.m_EndpointInfo.GetURL();
        const auto field = sent.m_Headers.find(kHTTPHeaderAuthorization);
        authorization = field == sent.m_Headers.end() ? std::string() : field->second;
        const auto platformTask = std::dynamic_pointer_cast<CCoreFoundationHttpTask>(mediator->GetCurrentTask());
        ASSERT_TRUE(platformTask && platformTask->Record()->coreTask());
        description = platformTask->Record()->coreTask()->TaskDescription();
    });
    auto status = answered->get_future();
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
    EXPECT_EQ(taskUrl, url);
    EXPECT_EQ(authorization.rfind("Digest ", 0), 0u) << authorization;
    EXPECT_EQ(description, "DataTask");
    running.OnLoop([&] { session->SetCredentialProvider(nullptr); });
}

TEST_F(CoreFoundationHttpSessionTest, ARefusedConnectionIsTriedFourTimesThenReported)
{
    test::CCapturingLogSink log(0);
    const std::uint16_t closed = test::ClosedLoopbackPort();
    const Result result = Send(Request("http://127.0.0.1:" + std::to_string(closed) + "/"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED);
    EXPECT_EQ(log.Matching("Workaround has been activated for this request").size(), 3u);
}

TEST_F(CoreFoundationHttpSessionTest, ProgressComesAtMostOncePer102400Bytes)
{
    const Result result = Send(Request(s_Peer->Url("/data?n=1048576&chunk=1000")));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.body.size(), 1048576u);
    // 1048576 bytes pass ten multiples of 102400, however the chunks fall.
    ASSERT_EQ(result.progress.size(), 10u);
    for (std::size_t i = 0; i < result.progress.size(); ++i) {
        EXPECT_GE(result.progress[i].m_nPosition, (i + 1) * 102400);
        EXPECT_EQ(result.progress[i].m_nDataLen, 1048576u);
    }
}

TEST_F(CoreFoundationHttpSessionTest, CancelEndsTheRequestWithoutRetry)
{
    test::CCapturingLogSink log(0);
    auto result = std::make_shared<Result>();
    running.OnLoop([&] {
        task = session->Send(
            Request(s_Peer->Url("/silent?seconds=5&cancelled=1")),
            [result](const CHTTPResponse&) { ++result->handlers; },
            [result](const CChannelError& error) {
                result->error = error;
                ++result->handlers;
            },
            nullptr);
    });
    ASSERT_TRUE(Eventually([&] { return PeerSaw(*s_Peer, "cancelled=1"); })) << "the request never reached the peer";
    running.OnLoop([&] { EXPECT_TRUE(task->Cancel()); });
    EXPECT_TRUE(Ended(*result)) << "the request did not end";
    running.Settle();
    EXPECT_EQ(result->handlers, 1);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->GetType(), CChannelError::eCANCELLED);
    EXPECT_TRUE(log.Matching("Workaround has been activated").empty());
}

TEST_F(CoreFoundationHttpSessionTest, TheTimeOutIsAnIdleTimeOut)
{
    CHTTPRequest silent = Request(s_Peer->Url("/silent?seconds=5"));
    silent.m_unTimeout = 400;
    Result result = Send(silent);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eCONNECTION_TIMEOUT);

    // Longer than the time-out in all, within the deadline of twice it.
    CHTTPRequest slow = Request(s_Peer->Url("/slow?n=4&interval=0.15"));
    slow.m_unTimeout = 400;
    result = Send(slow);
    ASSERT_TRUE(result.response) << *result.error;
    EXPECT_EQ(result.body, "xxxx");

    // A request that is never idle long enough still ends at the deadline.
    CHTTPRequest trickling = Request(s_Peer->Url("/slow?n=30&interval=0.1"));
    trickling.m_unTimeout = 400;
    const auto started = std::chrono::steady_clock::now();
    result = Send(trickling);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eCONNECTION_TIMEOUT);
    EXPECT_NE(result.error->GetMessage().find("deadline"), std::string::npos) << *result.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A document's body may hold 1 MiB: a longer one, announced or not, ends the request with
// the reason, unretried; what the server still sends is not read.
TEST_F(CoreFoundationHttpSessionTest, ABodyOverTheDocumentLimitEndsTheRequest)
{
    const std::uint64_t limit = VTHTTPSessionWrapper::kMaximumBodySize;
    test::CCapturingLogSink log(0);
    for (const char* length : {"", "&length=none"}) {
        Result result = Send(Request(s_Peer->Url("/data?n=" + std::to_string(limit) + length)));
        ASSERT_TRUE(result.response) << *result.error;
        EXPECT_EQ(result.body.size(), limit);
        result = Send(Request(s_Peer->Url("/data?n=" + std::to_string(50 * limit) + length)));
        ASSERT_TRUE(result.error) << length;
        EXPECT_EQ(result.handlers, 1);
        EXPECT_EQ(result.error->GetMessage(),
                  "The response body is larger than the 1048576 bytes a document may have.");
    }
    EXPECT_TRUE(log.Matching("Workaround has been activated").empty()) << "a refused body is not retried";
}

// The owner of a session lets go of it while a request runs: the request ends cancelled, and
// neither the session nor its URL session's worker outlives the owner's hold.
TEST_F(CoreFoundationHttpSessionTest, ASessionLetGoEndsItsRequestsAndGoes)
{
    const std::weak_ptr<CHTTPSession> weak = session;
    const auto result = SendInFlight(s_Peer->Url("/silent?seconds=30"));
    ASSERT_TRUE(Eventually([&] { return PeerSaw(*s_Peer, "/silent?seconds=30"); }));
    running.OnLoop([&] {
        session.reset();
        EXPECT_TRUE(weak.expired()) << "the request in flight keeps its session";
        EXPECT_EQ(platform::system::RunningSessionThreadCount(), 0u) << "the worker outlives its session";
    });
    running.Settle();
    EXPECT_EQ(result->handlers, 1);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->GetType(), CChannelError::eCANCELLED);
}

TEST_F(CoreFoundationHttpSessionTest, SuspendedSessionsRefuseAndResumedOnesSend)
{
    running.OnLoop([&] { std::static_pointer_cast<CCoreFoundationHttpSession>(session)->Suspend(); });
    Result result = Send(Request(s_Peer->Url("/hello")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eCHANNEL_DISCONNECTED);
    EXPECT_EQ(result.error->GetMessage(), "CHttpSession is Susspended!");
    running.OnLoop([&] { std::static_pointer_cast<CCoreFoundationHttpSession>(session)->Resume(); });
    result = Send(Request(s_Peer->Url("/hello")));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.body, "hello");
}

// A suspend and an immediate resume (an address change): the request that was running
// ends with the cancellation and is not sent again on the new session, where a create-call
// POST that had already reached the service would make a second call.
TEST_F(CoreFoundationHttpSessionTest, ARequestRunningAtASuspendEndsAndIsNotSentAgainAfterTheResume)
{
    test::CCapturingLogSink log(0);
    const std::shared_ptr<Result> result = SendInFlight(s_Peer->Url("/silent?seconds=5&suspended=1"));
    ASSERT_TRUE(Eventually([&] { return PeerSaw(*s_Peer, "suspended=1"); })) << "the request never reached the peer";
    running.OnLoop([&] {
        auto& platform = static_cast<CCoreFoundationHttpSession&>(*session);
        platform.Suspend();
        platform.Resume();
    });
    EXPECT_TRUE(Ended(*result)) << "the request did not end";
    running.Settle();
    EXPECT_EQ(result->handlers, 1);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->GetType(), CChannelError::eCANCELLED);
    EXPECT_TRUE(log.Matching("Workaround has been activated").empty());
}

class CoreFoundationHttpsSessionTest : public CoreFoundationHttpSessionTest {
protected:
    void SetUp() override
    {
        CoreFoundationHttpSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        KIT_REQUIRE_PROGRAM(test::kOpensslPath);
        ASSERT_TRUE(certificates.MakeAuthority("ca"));
        ASSERT_TRUE(certificates.MakeAuthority("other-ca"));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "client", false));
        manager = std::make_shared<test::CTestCertificateManager>(running.hub, certificates.AuthorityFile("ca"));
        running.hub->SetCertificateManager(manager);
    }

    void UsePolicy(std::uint64_t tlsVersionBits)
    {
        running.hub->SetSecurityPolicy(std::make_shared<CNorvaneSecurityPolicy>(tlsVersionBits, std::set<std::string>(), -1));
        running.OnLoop([&] { session = running.hub->CreateHTTPSession("tls"); });
    }

    test::CHttpPeerOptions ServerOptions()
    {
        const auto leaf = certificates.LeafFiles("server");
        return {leaf.certificate, leaf.key, "", false};
    }

    test::CTestCertificates certificates;
    std::shared_ptr<test::CTestCertificateManager> manager;
};

TEST_F(CoreFoundationHttpsSessionTest, AnUntrustedServerHearsNoRequest)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(ServerOptions()));
    Result result = Send(Request(peer.Url("/hello")));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.body, "hello");

    manager = std::make_shared<test::CTestCertificateManager>(running.hub, certificates.AuthorityFile("other-ca"));
    running.hub->SetCertificateManager(manager);
    running.OnLoop([&] { session = running.hub->CreateHTTPSession("fresh"); });
    result = Send(Request(peer.Url("/hello")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eINVALID_CERTIFICATE);
    EXPECT_EQ(result.error->GetMessage(),
              "Invalid certificate trust.: ( error = eCERT_VALIDATION_ERR_UNTRUSTED_ROOT 0x5)");
    EXPECT_EQ(peer.Requests().size(), 1u) << "only the trusted request may reach the server";
    // Refused trust ends the handshake as cancelled, which is retried three times.
    EXPECT_EQ(manager->Validations(), 4);
}

TEST_F(CoreFoundationHttpsSessionTest, HttpsNeverRedirectsToHttp)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(ServerOptions()));
    const Result result = Send(Request(peer.Url("/redirect?status=302&to=" + s_Peer->Url("/hello"))));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->m_usStatusCode, 302);
    EXPECT_EQ(result.body, "moved");
}

TEST_F(CoreFoundationHttpsSessionTest, APolicyWithoutTls13FailsCleanlyAgainstATls13OnlyServer)
{
    UsePolicy(1u << 2);  // TLS 1.2 only
    auto options = ServerOptions();
    options.tls13Only = true;
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(options));
    const Result result = Send(Request(peer.Url("/hello")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eCONNECTION_TERMINATED_SSL_ERROR);
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(CoreFoundationHttpsSessionTest, TheClientIdentityGoesToAServerThatAsks)
{
    const auto server = certificates.LeafFiles("server");
    const auto client = certificates.LeafFiles("client");
    const std::uint16_t port = test::FindFreeLoopbackPort();
    test::CChildProcess peer;
    ASSERT_TRUE(peer.Start({test::kOpensslPath, "s_server", "-quiet", "-www", "-accept",
                            "127.0.0.1:" + std::to_string(port), "-cert", server.certificate, "-key", server.key,
                            "-Verify", "1", "-CAfile", certificates.AuthorityFile("ca")},
                           certificates.Directory() + "/s_server.log"));
    ASSERT_TRUE(test::WaitForLoopbackPort(port, 5s));
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    Result result = Send(Request(url));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->GetType(), CChannelError::eIDENTITY_NO_CERTIFICATE);

    ASSERT_TRUE(manager->SetClientIdentity(client.certificate, client.key));
    result = Send(Request(url));
    ASSERT_TRUE(result.response) << *result.error;
    EXPECT_EQ(result.response->m_usStatusCode, 200);
}


// The URL session fails its N-th operation (connect, handshake, header, body
// read or write) for N = 1, 2, ... until a request goes through untouched:
// every run ends with exactly one handler, called once, and no task left.
TEST_F(CoreFoundationHttpsSessionTest, EveryFailingOperationEndsTheRequestOnce)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(ServerOptions()));
    const std::string body(150000, 'f');
    for (std::uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 200u) << "the request never went through";
        const auto faults = std::make_shared<platform::urlsession::CUrlFaultInjection>(n);
        running.OnLoop([&] {
            session = running.hub->CreateHTTPSession("faults");
            auto platform = std::static_pointer_cast<CCoreFoundationHttpSession>(session);
            platform->GetWrapper()->setFaultInjection(faults);
            platform->Suspend();
            platform->Resume();
        });
        const Result result = Send(Request(peer.Url("/echo"), CHTTPRequest::ePOST, body));
        // Once the task is gone, nothing more can come for it.
        EXPECT_TRUE(Eventually([&] {
            std::size_t tasks = 0;
            running.OnLoop([&] {
                const auto platform = std::static_pointer_cast<CCoreFoundationHttpSession>(session);
                tasks = platform->GetWrapper()->streamedDataTasksCount();
            });
            return tasks == 0;
        })) << "N=" << n;
        running.Settle();
        EXPECT_EQ(result.handlers, 1) << "N=" << n;
        running.OnLoop([&] {
            EXPECT_EQ(std::static_pointer_cast<CCoreFoundationHttpSession>(session)->GetWrapper()->streamedDataTasksCount(),
                      0u) << "N=" << n;
        });
        if (faults->Count() < n) {
            RecordProperty("operations", static_cast<int>(n - 1));
            ASSERT_TRUE(result.response) << "N=" << n;
            EXPECT_TRUE(result.body == body);
            break;
        }
    }
}

// ---- work in flight when its owner lets go ----

using PollingChannel = CHTTPChannel<std::string, std::string, CHTTPPollingManagerFactory::eDUAL>;

TEST_F(CoreFoundationHttpSessionTest, AChannelLetGoWithItsPollInFlightEndsThePollAndIsFreed)
{
    const std::string path = "/silent?seconds=60&poll=let-go";
    auto converters = std::make_shared<test::CTextConverters>();
    std::shared_ptr<PollingChannel> channel;
    std::weak_ptr<CHTTPSession> weakPolling;
    running.OnLoop([&] {
        channel = std::make_shared<PollingChannel>(running.hub, nullptr, converters, converters, converters, "N", -1,
                                                   false);
        channel->SetPollRequestFactory(std::make_shared<test::CPollFactory>());
        channel->Open(CEndpointInfo(s_Peer->Url(path)));
        weakPolling = channel->GetPollingManager()->GetPollingSession();
    });
    ASSERT_TRUE(Eventually([&] { return PeerSaw(*s_Peer, path); })) << "the poll did not reach the peer";
    const std::weak_ptr<PollingChannel> weakChannel = channel;
    // The owner lets go without closing: only the poll is left.
    running.OnLoop([&] { channel.reset(); });
    EXPECT_TRUE(Eventually([&] { return weakChannel.expired(); })) << "the poll in flight keeps its channel";
    EXPECT_TRUE(Eventually([&] { return weakPolling.expired(); })) << "the poll in flight keeps its session";
    running.Settle();
}

// A manager whose answer never comes: it keeps every question and forgets the withdrawn ones.
class CSilentCertificateManager : public ICertificateManager {
public:
    void Start() override {}
    // As the client's manager does: whoever still waits hears it was cancelled.
    void Shutdown() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& [requestId, requester] : m_Pending) {
            CCertificateValidationRequest request(nullptr, "", "", 0, requester);
            request.m_unRequestId = requestId;
            requester->OnCertificateValidationResult(
                request, CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0, "shut down"));
        }
        m_Pending.clear();
    }
    bool IsPrivateTrustStoreEnabled() override { return true; }
    platform::security::IdentityRef GetClientIdentityRef() override { return nullptr; }
    std::optional<CertificateArray> GetClientIdentityCertificateChain() override { return std::nullopt; }
    void ValidateCertificates(const CCertificateValidationRequest& request) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Pending[request.m_unRequestId] = request.m_pRequester;
        ++asked;
    }
    void CancelCertificateValidation(std::uint32_t requestId) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        withdrawn += static_cast<int>(m_Pending.erase(requestId));
    }
    std::size_t Pending()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Pending.size();
    }

    std::atomic<int> asked{0};
    std::atomic<int> withdrawn{0};

private:
    std::mutex m_Lock;
    std::map<std::uint32_t, ICertificateRequester*> m_Pending;
};

struct QuestionCase {
    const char* name;
    // Core thread: how the request's owner (or the manager) lets go of it.
    std::function<void(CHTTPSession& session, CHTTPTask& task, ICertificateManager& manager)> letGo;
    bool withdrawnByTheRequester;
};

class PendingCertificateQuestionTest : public CoreFoundationHttpsSessionTest,
                                       public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(PendingCertificateQuestionTest, IsWithdrawnAndTheRequestEndsCancelledOnce)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(ServerOptions()));
    auto silent = std::make_shared<CSilentCertificateManager>();
    running.hub->SetCertificateManager(silent);
    const std::size_t backgroundTasks = platform::system::RunningBackgroundTaskCount();
    auto result = std::make_shared<Result>();
    running.OnLoop([&] {
        session = running.hub->CreateHTTPSession("question");
        task = session->Send(
            Request(peer.Url("/hello")), [result](const CHTTPResponse&) { ++result->handlers; },
            [result](const CChannelError& error) {
                result->error = error;
                ++result->handlers;
            },
            nullptr);
    });
    ASSERT_TRUE(Eventually([&] { return silent->asked == 1; })) << "the handshake asked no question";
    const auto wrapper = std::static_pointer_cast<CCoreFoundationHttpSession>(session)->GetWrapper();
    EXPECT_EQ(wrapper->pendingCertificateQuestionsCount(), 1u);

    running.OnLoop([&] { GetParam().letGo(*session, *task, *silent); });
    ASSERT_TRUE(Ended(*result)) << "the request did not end";
    // The question is settled before anything else could come.
    Eventually([&] { return wrapper->pendingCertificateQuestionsCount() == 0 && silent->Pending() == 0; });
    running.Settle();
    EXPECT_EQ(result->handlers, 1);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->GetType(), CChannelError::eCANCELLED) << *result->error;
    EXPECT_EQ(silent->withdrawn, GetParam().withdrawnByTheRequester ? 1 : 0)
        << "the question was left with the manager";
    EXPECT_EQ(silent->Pending(), 0u);
    EXPECT_EQ(silent->asked, 1) << "a cancelled question was asked again";
    EXPECT_EQ(wrapper->pendingCertificateQuestionsCount(), 0u);
    // The question's background task ends with its answer.
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), backgroundTasks);
    EXPECT_TRUE(peer.Requests().empty()) << "a request crossed an unverified handshake";
}

INSTANTIATE_TEST_SUITE_P(
    WhenItsOwnerLetsGo, PendingCertificateQuestionTest,
    ::testing::Values(
        QuestionCase{"TheTaskIsCancelled", [](CHTTPSession&, CHTTPTask& task, ICertificateManager&) { task.Cancel(); },
                     true},
        QuestionCase{"TheSessionIsSuspended",
                     [](CHTTPSession& session, CHTTPTask&, ICertificateManager&) {
                         static_cast<CCoreFoundationHttpSession&>(session).Suspend();
                     },
                     true},
        QuestionCase{"TheManagerShutsDown",
                     [](CHTTPSession&, CHTTPTask&, ICertificateManager& manager) { manager.Shutdown(); }, false}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
