#include "base/http/HttpSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "api/internal/CredentialProviderWrapper.h"
#include "base/http/DynamicProxyExceptionList.h"
#include "base/http/HttpSendData.h"
#include "platform/system/BackgroundTasks.h"
#include "support/AuthenticationTestSupport.h"
#include "support/FakeCredentialProvider.h"
#include "support/RunningHub.h"
#include "support/ScriptedHttpSession.h"
#include "support/ThreadCount.h"

namespace vantorkit {
namespace {

using test::CFakeCredentialProvider;
using test::CScriptedStep;
using test::CTestCredential;

const char kDigest[] = "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"";
const char kStaleDigest[] = "Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", stale=true";
const char kCancelled[] = "Request canceled by user or credential provider";
const char kDeleted[] = "HTTPSession was deleted before processing of request was completed";

CScriptedStep Unauthorized(const std::string& challenge = kDigest, HTTPRedirectionList redirections = {})
{
    return CScriptedStep::Answer(401, {{"WWW-Authenticate", challenge}}, std::move(redirections));
}

CScriptedStep ProxyDemand(const std::string& challenge = "Basic realm=\"p\"")
{
    return CScriptedStep::Answer(407, {{"Proxy-Authenticate", challenge}}, {},
                                 std::make_shared<CProxyInfo>(CProxyInfo::eHTTP, "proxy.test", 3128));
}

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The value of one parameter of a Digest header, quoted or not.
std::string DigestParameter(const std::string& header, const std::string& name)
{
    const std::regex pattern("[ ,]" + name + "=(\"([^\"]*)\"|([^, ]*))");
    std::smatch match;
    if (!std::regex_search(header, match, pattern)) {
        return std::string();
    }
    return match[2].matched ? match[2].str() : match[3].str();
}

HTTPRedirectionList Redirections(std::size_t count)
{
    HTTPRedirectionList list;
    for (std::size_t i = 0; i < count; ++i) {
        list.emplace_back(302, "https://h.test/r" + std::to_string(i));
    }
    return list;
}

// What the caller's handlers saw; touched on the loop thread, read after Settle.
struct Outcome {
    std::vector<CHTTPResponse> responses;
    std::vector<CChannelError> errors;
};

class HttpSessionTest : public ::testing::Test {
protected:
    // The proxy's host answers with the given credential (none: it refuses).
    explicit HttpSessionTest(std::shared_ptr<ICredential> proxyAnswer = CTestCredential::WithPassword("pu", "pp"))
        : proxyHost(std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::AtOnce,
                                                              std::move(proxyAnswer))),
          running(1, proxyHost)
    {
        running.hub->SetPowerManagement(power);
        session = std::make_shared<test::CScriptedHttpSession>(running.hub);
    }

    // Every scenario ends with its request done once and nothing held.
    void TearDown() override
    {
        Run();
        EXPECT_LE(outcome.responses.size() + outcome.errors.size(), 1u) << "more than one handler ran";
        EXPECT_EQ(power->HeldRequirements(), 0);
        const CBackgroundTaskUsageData usage = power->GetAndResetBackgroundTaskUsageData();
        EXPECT_EQ(usage.m_unStarted, usage.m_unEnded);
        EXPECT_EQ(usage.m_unActive, 0u);
    }

    std::shared_ptr<CHTTPTask> Send(const std::string& url, bool authenticate = true,
                                    const std::string& ownAuthorization = std::string())
    {
        CHTTPRequest request(url, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
        request.m_bHandleAuthenticationChallenge = authenticate;
        if (!ownAuthorization.empty()) {
            request.AddHeader("Authorization", ownAuthorization);
        }
        std::shared_ptr<CHTTPTask> task;
        running.OnLoop([&] {
            task = session->Send(
                request, [this](const CHTTPResponse& response) { outcome.responses.push_back(response); },
                [this](const CChannelError& error) { outcome.errors.push_back(error); }, [](const CHTTPProgress&) {});
        });
        Run();
        return task;
    }

    // Lets the loop and the host's callback queue settle.
    void Run()
    {
        for (int i = 0; i < 40; ++i) {
            running.Settle();
            running.DrainHost();
        }
    }

    void ExpectError(CChannelError::etErrorType type, const std::string& text)
    {
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0].GetType(), type);
        EXPECT_EQ(outcome.errors[0].GetMessage(), text);
        EXPECT_TRUE(outcome.responses.empty());
    }

    // Destroyed last: the core thread may still be ending (and releasing its
    // thread-local state) after the hub is gone.
    struct LoopThreadEnd {
        ~LoopThreadEnd() { EXPECT_TRUE(test::WaitUntilNoThreadNamed("Norvane Vantor ")); }
    } loopThreadEnd;
    std::shared_ptr<CFakeCredentialProvider> proxyHost;
    test::CRunningHub running;
    std::shared_ptr<test::CCountingPowerManagement> power = std::make_shared<test::CCountingPowerManagement>();
    std::shared_ptr<test::CScriptedHttpSession> session;
    Outcome outcome;
};

// ---- Scripted scenarios ----

enum class HostAnswer { Password, Refuse };

struct Scenario {
    const char* name;
    std::vector<CScriptedStep> steps;
    HostAnswer answer;
    bool authenticate;
    std::size_t hostAsked;     // server credential requests
    std::size_t accepted;      // server credentials reported accepted
    std::size_t sends;         // platform sends
    std::uint16_t finalStatus;  // 0: the request ends with an error
    CChannelError::etErrorType errorType;
    const char* errorText;
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

std::vector<CScriptedStep> Repeated(const CScriptedStep& step, std::size_t count)
{
    return std::vector<CScriptedStep>(count, step);
}

const Scenario kScenarios[] = {
    {"DigestAskedOnceThenAccepted", {Unauthorized(), CScriptedStep::Answer(200)}, HostAnswer::Password, true, 1, 1, 2,
     200, CChannelError::eNO_ERROR, ""},
    {"StaleNonceResendsWithoutAsking",
     {Unauthorized(), Unauthorized(kStaleDigest), CScriptedStep::Answer(200)}, HostAnswer::Password, true, 1, 1, 3, 200,
     CChannelError::eNO_ERROR, ""},
    // The first ask and ten more; the twelfth 401 reaches the caller.
    {"FailureCountAboveLimitDeliversLast401", Repeated(Unauthorized(), 12), HostAnswer::Password, true, 11, 0, 12, 401,
     CChannelError::eNO_ERROR, ""},
    {"RefusedCredentials", {Unauthorized()}, HostAnswer::Refuse, true, 1, 0, 1, 0, CChannelError::eINVALID_CREDENTIALS,
     "Request rejected by credential provider"},
    {"SixteenRedirectionsThenChallenge", {Unauthorized(kDigest, Redirections(16))}, HostAnswer::Password, true, 0, 0, 1,
     0, CChannelError::eUNKNOWN, "Too many redirects."},
    {"FifteenRedirectionsStillAuthenticate",
     {Unauthorized(kDigest, Redirections(15)), CScriptedStep::Answer(200)}, HostAnswer::Password, true, 1, 1, 2, 200,
     CChannelError::eNO_ERROR, ""},
    {"AuthenticationFlagClearDelivers401", {Unauthorized()}, HostAnswer::Password, false, 0, 0, 1, 401,
     CChannelError::eNO_ERROR, ""},
    {"ChallengeWithoutHeaderDelivered", {CScriptedStep::Answer(401)}, HostAnswer::Password, true, 0, 0, 1, 401,
     CChannelError::eNO_ERROR, ""},
    {"ServiceUnavailablePassesThrough", {CScriptedStep::Answer(503)}, HostAnswer::Password, true, 0, 0, 1, 503,
     CChannelError::eNO_ERROR, ""},
    {"PlatformErrorOnResend",
     {Unauthorized(), CScriptedStep::Fail(CChannelError("lost", CChannelError::eCONNECTION_LOST))},
     HostAnswer::Password, true, 1, 0, 2, 0, CChannelError::eCONNECTION_LOST, "lost"},
};

class HttpSessionScenarioTest : public HttpSessionTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(HttpSessionScenarioTest, EndsAsScripted)
{
    const Scenario& scenario = GetParam();
    auto host = std::make_shared<CFakeCredentialProvider>(
        CFakeCredentialProvider::Mode::AtOnce,
        scenario.answer == HostAnswer::Password ? CTestCredential::WithPassword("u", "p") : nullptr);
    session->SetCredentialProvider(host);
    session->Script(scenario.steps);
    const auto task = Send("https://h.test/a", scenario.authenticate);

    EXPECT_EQ(host->Requests().size(), scenario.hostAsked);
    EXPECT_EQ(host->Accepted().size(), scenario.accepted);
    const auto sent = session->Sent();
    ASSERT_EQ(sent.size(), scenario.sends);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i].retry);
        EXPECT_THAT(sent[i].Header("Authorization"), ::testing::StartsWith("Digest username=\"u\""));
    }
    EXPECT_EQ(sent[0].Header("Authorization"), "");
    if (scenario.finalStatus != 0) {
        ASSERT_EQ(outcome.responses.size(), 1u);
        EXPECT_EQ(outcome.responses[0].m_usStatusCode, scenario.finalStatus);
        EXPECT_TRUE(outcome.errors.empty());
    } else {
        ExpectError(scenario.errorType, scenario.errorText);
    }
    // Done: the handle has nothing left to cancel.
    bool cancelled = true;
    running.OnLoop([&] { cancelled = task->Cancel(); });
    EXPECT_FALSE(cancelled);
}

INSTANTIATE_TEST_SUITE_P(Scripted, HttpSessionScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpSessionTest, ProxyCredentialsAcceptedWhenTheServerThenAsksAndThe401IsAFirstChallenge)
{
    auto host = std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::AtOnce,
                                                          CTestCredential::WithPassword("u", "p"));
    session->SetCredentialProvider(host);
    session->Script({ProxyDemand(), Unauthorized(), CScriptedStep::Answer(200)});
    Send("http://h.test/a");

    ASSERT_EQ(proxyHost->Requests().size(), 1u);
    EXPECT_EQ(proxyHost->Requests()[0]->GetChallenge().GetHost(), "proxy.test:3128");
    EXPECT_EQ(proxyHost->Accepted().size(), 1u);
    ASSERT_EQ(host->Requests().size(), 1u);
    EXPECT_EQ(host->Requests()[0]->GetFailureCount(), 0u);
    EXPECT_EQ(host->Accepted().size(), 1u);
    const auto sent = session->Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_THAT(sent[1].Header("Proxy-Authorization"), ::testing::StartsWith("Basic "));
    EXPECT_THAT(sent[2].Header("Proxy-Authorization"), ::testing::StartsWith("Basic "));
    EXPECT_THAT(sent[2].Header("Authorization"), ::testing::StartsWith("Digest "));
    ASSERT_EQ(outcome.responses.size(), 1u);
    EXPECT_EQ(outcome.responses[0].m_usStatusCode, 200);
}

TEST_F(HttpSessionTest, CancellingWhileCredentialsAreAwaitedEndsCancelledAndWithdraws)
{
    auto host = std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::Hold);
    session->SetCredentialProvider(host);
    session->Script({Unauthorized()});
    const auto task = Send("https://h.test/a");
    ASSERT_EQ(host->Requests().size(), 1u);
    EXPECT_TRUE(outcome.errors.empty());

    bool cancelled = false;
    running.OnLoop([&] { cancelled = task->Cancel(); });
    Run();
    EXPECT_TRUE(cancelled);
    ExpectError(CChannelError::eCANCELLED, kCancelled);
    EXPECT_THAT(host->Cancelled(), ::testing::ElementsAre(host->Requests()[0]->GetId()));
    // A late answer finds nobody waiting.
    running.OnLoop([&] { host->AnswerRequest(0, CTestCredential::WithPassword("u", "p"), false); });
    Run();
    EXPECT_EQ(session->Sent().size(), 1u);
}

TEST_F(HttpSessionTest, CancellingBeforeTheAnswerIgnoresIt)
{
    session->Script({CScriptedStep::Answer(200)});
    std::shared_ptr<CHTTPTask> task;
    CHTTPRequest request("https://h.test/a", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    running.OnLoop([&] {
        task = session->Send(
            request, [this](const CHTTPResponse& response) { outcome.responses.push_back(response); },
            [this](const CChannelError& error) { outcome.errors.push_back(error); }, [](const CHTTPProgress&) {});
        EXPECT_TRUE(task->Cancel());
    });
    Run();
    EXPECT_TRUE(outcome.responses.empty());
    EXPECT_TRUE(outcome.errors.empty());
}

struct DroppedCase {
    const char* name;
    bool whileAwaitingCredentials;
};

void PrintTo(const DroppedCase& dropped, std::ostream* os) { *os << dropped.name; }

class HttpSessionDroppedTest : public HttpSessionTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(HttpSessionDroppedTest, EndsWithTheDeletedSessionError)
{
    auto host = std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::Hold);
    session->SetCredentialProvider(host);
    session->Script({GetParam().whileAwaitingCredentials ? Unauthorized() : CScriptedStep::Answer(200)});
    CHTTPRequest request("https://h.test/a", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    running.OnLoop([&] {
        session->Send(
            request, [this](const CHTTPResponse& response) { outcome.responses.push_back(response); },
            [this](const CChannelError& error) { outcome.errors.push_back(error); }, [](const CHTTPProgress&) {});
        if (!GetParam().whileAwaitingCredentials) {
            session.reset();
        }
    });
    Run();
    if (GetParam().whileAwaitingCredentials) {
        ASSERT_EQ(host->Requests().size(), 1u);
        running.OnLoop([&] { session.reset(); });
        Run();
        EXPECT_EQ(host->Cancelled().size(), 1u);
    }
    ExpectError(CChannelError::eCANCELLED, kDeleted);
}

INSTANTIATE_TEST_SUITE_P(Dropped, HttpSessionDroppedTest,
                         ::testing::Values(DroppedCase{"InFlight", false}, DroppedCase{"AwaitingCredentials", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests in flight together, and a request sent from the handler of the one
// before, run under one background task that ends with the last of them; a task
// the platform took away meanwhile is started again for the next request.
TEST_F(HttpSessionTest, RequestsInFlightShareOneBackgroundTaskThatEndsWithTheLast)
{
    session->Script(std::vector<CScriptedStep>(5, CScriptedStep::Answer(200)));
    const std::size_t before = platform::system::RunningBackgroundTaskCount();
    const CHTTPRequest request("https://h.test/a", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    int answered = 0;
    std::vector<std::size_t> runningInLastHandler;
    std::function<void(std::function<void()>)> send = [&](std::function<void()> then) {
        session->Send(
            request,
            [&, then](const CHTTPResponse&) {
                ++answered;
                if (then) {
                    then();
                }
            },
            [](const CChannelError& error) { ADD_FAILURE() << error; }, nullptr);
    };
    const auto last = [&] { runningInLastHandler.push_back(platform::system::RunningBackgroundTaskCount()); };

    running.OnLoop([&] {
        send([&] { send(last); });
        send(nullptr);
    });
    Run();
    EXPECT_EQ(answered, 3);
    CBackgroundTaskUsageData usage = power->GetAndResetBackgroundTaskUsageData();
    EXPECT_EQ(usage.m_unStarted, 1u);
    EXPECT_EQ(usage.m_unEnded, 1u);
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);

    running.OnLoop([&] {
        send([&] {
            platform::system::ExpireBackgroundTasks();
            send(last);
        });
    });
    Run();
    EXPECT_EQ(answered, 5);
    usage = power->GetAndResetBackgroundTaskUsageData();
    EXPECT_EQ(usage.m_unStarted, 2u) << "the request after the expiry ran without a task";
    EXPECT_EQ(usage.m_unEnded, 2u);
    EXPECT_EQ(runningInLastHandler, (std::vector<std::size_t>{before + 1, before + 1}));
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
}

TEST_F(HttpSessionTest, AHostOnTheDynamicExceptionListGoesDirect)
{
    running.hub->GetDynamicProxyExceptionList()->Add("h.test:443");
    session->Script({CScriptedStep::Answer(200), CScriptedStep::Answer(200)});
    Send("https://h.test/a");
    outcome = Outcome();
    Send("https://other.test/a");
    const auto sent = session->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request.m_pProxyInfo->GetType(), CProxyInfo::eDIRECT);
    EXPECT_EQ(sent[1].request.m_pProxyInfo->GetType(), CProxyInfo::eHTTP_ANY);
}

TEST_F(HttpSessionTest, WithoutProxyUseEveryRequestGoesDirectAndCarriesTheUserAgent)
{
    running.hub->SetUserAgent("kit/1");
    session->SetUseProxy(false);
    session->Script({CScriptedStep::Answer(200)});
    Send("https://other.test/a");
    const auto sent = session->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.m_pProxyInfo->GetType(), CProxyInfo::eDIRECT);
    EXPECT_EQ(sent[0].Header("User-Agent"), "kit/1");
}

// The session's user agent joins a request that has none; a caller's own, in any case,
// stays alone; one that would end the header line early is not sent.
TEST_F(HttpSessionTest, TheUserAgentJoinsOnlyARequestWithoutOneAndOnlyWhenSafe)
{
    struct Case {
        const char* sessionAgent;
        const char* ownName;  // the caller's own field, named so; none when null
        const char* sent;     // "" when none
    };
    const Case cases[] = {
        {"kit/1", nullptr, "kit/1"},
        {"kit/1", "user-agent", "mine"},
        {"kit/1\r\nX-Injected: 1", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessionAgent);
        running.hub->SetUserAgent(c.sessionAgent);
        session->Script({CScriptedStep::Answer(200)});
        CHTTPRequest request("https://h.test/agent", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
        if (c.ownName != nullptr) {
            request.AddHeader(c.ownName, "mine");
        }
        outcome = Outcome();
        running.OnLoop([&] {
            session->Send(
                std::move(request), [this](const CHTTPResponse& response) { outcome.responses.push_back(response); },
                [this](const CChannelError& error) { outcome.errors.push_back(error); }, nullptr);
        });
        Run();
        ASSERT_EQ(outcome.responses.size(), 1u);
        const auto requests = session->Sent();
        const CHTTPRequest& sent = requests.back().request;
        const auto agent = sent.m_Headers.find("User-Agent");
        EXPECT_EQ(agent == sent.m_Headers.end() ? std::string() : agent->second, c.sent);
        EXPECT_EQ(sent.m_Headers.count("X-Injected"), 0u);
    }
}

// Access tokens: cached by the provider after a Bearer challenge, then sent only
// to the same secure scheme, host and port; a refresh in progress can be cancelled.
TEST_F(HttpSessionTest, ACachedAccessTokenGoesOnlyToTheSameSecureServer)
{
    std::int64_t now = std::time(nullptr);
    auto tokenCredential = std::make_shared<CTestCredential>();
    tokenCredential->m_sAccessToken = "tok";
    tokenCredential->m_llAccessTokenExpiry = now + 3600;
    auto host = std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::Hold);
    auto wrapper = std::make_shared<CCredentialProviderWrapper>(running.hub, host, "HTTP", [&now] { return now; });
    session->SetCredentialProvider(wrapper);

    session->Script({Unauthorized("Bearer realm=\"r\""), CScriptedStep::Answer(200)});
    Send("https://h.test/first");
    ASSERT_EQ(host->Requests().size(), 1u);
    host->AnswerRequest(0, tokenCredential, false);
    Run();
    ASSERT_EQ(outcome.responses.size(), 1u);

    struct Case {
        const char* url;
        bool carriesToken;
    };
    const Case cases[] = {{"https://h.test/b", true},
                          {"wss://h.test/b", true},
                          {"http://h.test/b", false},
                          {"https://h.test:8443/b", false},
                          {"https://other.test/b", false}};
    // A separate session: the first one holds the Bearer tool for h.test:443.
    session = std::make_shared<test::CScriptedHttpSession>(running.hub);
    session->SetCredentialProvider(wrapper);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        outcome = Outcome();
        session->Script({CScriptedStep::Answer(200)});
        Send(c.url);
        ASSERT_EQ(outcome.responses.size(), 1u);
        EXPECT_EQ(session->Sent().back().Header("Authorization"), c.carriesToken ? "Bearer tok" : "");
    }
    EXPECT_EQ(host->Requests().size(), 1u);

    // About to expire: the request waits for a refresh, and can be cancelled meanwhile.
    now += 3598;
    outcome = Outcome();
    const std::size_t sentBefore = session->Sent().size();
    const auto task = Send("https://h.test/c");
    EXPECT_EQ(host->Requests().size(), 2u);
    EXPECT_EQ(session->Sent().size(), sentBefore);
    bool cancelled = false;
    running.OnLoop([&] { cancelled = task->Cancel(); });
    Run();
    EXPECT_TRUE(cancelled);
    ExpectError(CChannelError::eCANCELLED, kCancelled);
    EXPECT_EQ(session->Sent().size(), sentBefore);
}

TEST_F(HttpSessionTest, ASecondChallengeOverWssAsksTheHostAgainAsHttpsDoes)
{
    for (const char* url : {"https://h.test/a", "wss://h.test/a"}) {
        SCOPED_TRACE(url);
        auto host = std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::AtOnce,
                                                              CTestCredential::WithPassword("u", "p"));
        session = std::make_shared<test::CScriptedHttpSession>(running.hub);
        session->SetCredentialProvider(host);
        session->Script({Unauthorized("Basic realm=\"r\""), Unauthorized("Basic realm=\"r\""),
                         CScriptedStep::Answer(200)});
        outcome = Outcome();
        Send(url);
        ASSERT_EQ(host->Requests().size(), 2u);
        EXPECT_EQ(host->Requests()[1]->GetFailureCount(), 1u);
        const auto sent = session->Sent();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_THAT(sent[2].Header("Authorization"), ::testing::StartsWith("Basic "));
        ASSERT_EQ(outcome.responses.size(), 1u);
        EXPECT_EQ(outcome.responses[0].m_usStatusCode, 200);
    }
}

// Through a proxy a secure request is a tunnel: its proxy Digest answers "CONNECT".
TEST_F(HttpSessionTest, ProxyDigestIsComputedForTheTunnelOfASecureRequest)
{
    struct Case {
        const char* url;
        const char* method;
    };
    for (const Case& c : {Case{"https://h.test/a", "CONNECT"}, Case{"wss://h.test/a", "CONNECT"},
                          Case{"http://h.test/a", "GET"}}) {
        SCOPED_TRACE(c.url);
        session = std::make_shared<test::CScriptedHttpSession>(running.hub);
        session->Script({ProxyDemand("Digest realm=\"p\", nonce=\"pn\", qop=\"auth\""), CScriptedStep::Answer(200)});
        outcome = Outcome();
        Send(c.url);
        const auto sent = session->Sent();
        ASSERT_EQ(sent.size(), 2u);
        const std::string header = sent[1].Header("Proxy-Authorization");
        ASSERT_THAT(header, ::testing::StartsWith("Digest "));
        const std::string ha1 = Md5Hex("pu:p:pp");
        const std::string ha2 = Md5Hex(std::string(c.method) + ":" + DigestParameter(header, "uri"));
        const std::string expected = Md5Hex(ha1 + ":pn:" + DigestParameter(header, "nc") + ":" +
                                            DigestParameter(header, "cnonce") + ":auth:" + ha2);
        EXPECT_EQ(DigestParameter(header, "response"), expected);
        ASSERT_EQ(outcome.responses.size(), 1u);
    }
}

TEST_F(HttpSessionTest, StoredCredentialsFollowTheCallersOwnAuthorization)
{
    auto host = std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::AtOnce,
                                                          CTestCredential::WithPassword("u", "p"));
    session->SetCredentialProvider(host);
    session->Script({Unauthorized(), CScriptedStep::Answer(200), CScriptedStep::Answer(200)});
    Send("https://h.test/a");
    outcome = Outcome();
    Send("https://h.test/b", true, "Custom abc");
    const auto sent = session->Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_THAT(sent[2].Header("Authorization"), ::testing::StartsWith("Custom abc, Digest username=\"u\""));
    EXPECT_EQ(host->Requests().size(), 1u);
}

class HttpSessionRefusingProxyTest : public HttpSessionTest {
protected:
    HttpSessionRefusingProxyTest() : HttpSessionTest(nullptr) {}
};

TEST_F(HttpSessionRefusingProxyTest, RefusedProxyCredentialsEndWithTheProxyError)
{
    session->Script({ProxyDemand()});
    Send("https://h.test/a");
    ASSERT_EQ(proxyHost->Requests().size(), 1u);
    ExpectError(CChannelError::ePROXY_AUTHENTICATION_ERROR, "Request rejected by credential provider");
    EXPECT_EQ(session->Sent().size(), 1u);
}

// A host that hands out access tokens, and the provider wrapper that caches them.
class HttpSessionTokenTest : public HttpSessionTest {
protected:
    HttpSessionTokenTest()
    {
        wrapper = std::make_shared<CCredentialProviderWrapper>(running.hub, host, "HTTP", [this] { return now; });
        session->SetCredentialProvider(wrapper);
    }
    std::shared_ptr<CTestCredential> Token(const std::string& value)
    {
        auto credential = std::make_shared<CTestCredential>();
        credential->m_sAccessToken = value;
        credential->m_llAccessTokenExpiry = now + 3600;
        return credential;
    }
    // A Bearer challenge answered with "tok", cached by the wrapper; then a fresh session.
    void CacheToken()
    {
        session->Script({Unauthorized("Bearer realm=\"r\""), CScriptedStep::Answer(200)});
        Send("https://h.test/first");
        ASSERT_EQ(host->Requests().size(), 1u);
        host->AnswerRequest(0, Token("tok"), false);
        Run();
        ASSERT_EQ(outcome.responses.size(), 1u);
        outcome = Outcome();
        session = std::make_shared<test::CScriptedHttpSession>(running.hub);
        session->SetCredentialProvider(wrapper);
    }

    std::int64_t now = std::time(nullptr);
    std::shared_ptr<CFakeCredentialProvider> host =
        std::make_shared<CFakeCredentialProvider>(CFakeCredentialProvider::Mode::Hold);
    std::shared_ptr<CCredentialProviderWrapper> wrapper;
};

TEST_F(HttpSessionTokenTest, ARefusedCachedTokenAsksTheHostWithFailureCountOne)
{
    ASSERT_NO_FATAL_FAILURE(CacheToken());
    session->Script({Unauthorized("Bearer realm=\"r\""), CScriptedStep::Answer(200)});
    Send("https://h.test/b");
    ASSERT_EQ(session->Sent().size(), 1u);
    EXPECT_EQ(session->Sent()[0].Header("Authorization"), "Bearer tok");
    ASSERT_EQ(host->Requests().size(), 2u);
    EXPECT_EQ(host->Requests()[1]->GetFailureCount(), 1u);
    host->AnswerRequest(1, Token("tok2"), false);
    Run();
    ASSERT_EQ(session->Sent().size(), 2u);
    EXPECT_EQ(session->Sent()[1].Header("Authorization"), "Bearer tok2");
    ASSERT_EQ(outcome.responses.size(), 1u);
}

TEST_F(HttpSessionTokenTest, ARefreshedTokenIsSentWithTheRequest)
{
    ASSERT_NO_FATAL_FAILURE(CacheToken());
    now += 3598;
    session->Script({CScriptedStep::Answer(200)});
    Send("https://h.test/c");
    ASSERT_EQ(host->Requests().size(), 2u);
    EXPECT_TRUE(session->Sent().empty());
    host->AnswerRequest(1, Token("fresh"), false);
    Run();
    const auto sent = session->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer fresh");
    ASSERT_EQ(outcome.responses.size(), 1u);
    EXPECT_EQ(outcome.responses[0].m_usStatusCode, 200);
}

}  // namespace
}  // namespace vantorkit
