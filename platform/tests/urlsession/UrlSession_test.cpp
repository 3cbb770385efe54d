#include "platform/urlsession/UrlSession.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/system/Threads.h"
#include "support/ChildProcess.h"
#include "support/HttpPeer.h"
#include "support/ProgramRequirement.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCertificates.h"
#include "support/ThreadProbe.h"

namespace platform::urlsession {
namespace {

using namespace std::chrono_literals;
using vantorkit::test::CHttpPeer;
using vantorkit::test::CTestCertificates;

// A request body over a text; each stream made from it starts at its beginning.
class CTextStream : public IUrlInputStream {
public:
    explicit CTextStream(std::string text) : m_sText(std::move(text)) {}
    void Open() override { m_Position = 0; }
    void Close() override {}
    std::int64_t Read(std::uint8_t* buffer, std::size_t maximum) override
    {
        const std::size_t count = std::min(maximum, m_sText.size() - m_Position);
        std::memcpy(buffer, m_sText.data() + m_Position, count);
        m_Position += count;
        return static_cast<std::int64_t>(count);
    }

private:
    std::string m_sText;
    std::size_t m_Position = 0;
};

// Polls the condition until it holds, at most the limit.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool ChainVerifies(const platform::security::TrustRef& trust, const std::string& authorityFile)
{
    if (!trust) {
        return false;
    }
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, authorityFile.c_str());
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (std::size_t i = 1; i < trust->GetCertificateCount(); ++i) {
        sk_X509_push(chain, trust->GetCertificateAtIndex(i)->Get());
    }
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, trust->GetCertificateAtIndex(0)->Get(), chain);
    X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(context), "127.0.0.1");
    const bool verified = X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    sk_X509_free(chain);
    X509_STORE_free(store);
    return verified;
}

class CRecordingDelegate : public IUrlSessionDelegate {
public:
    struct Outcome {
        std::optional<CHttpUrlResponse> response;
        bool taskHoldsResponse = false;  // the task's Response() is the one the delegate was asked about
        std::string body;
        std::optional<CUrlError> error;
        int completions = 0;
        std::vector<std::string> redirections;
        int bodyStreams = 0;
        std::vector<eAuthenticationMethod> challenges;
        int offers = 0;  // pieces of the body offered
        std::vector<std::thread::id> challengeThreads;
        std::vector<std::thread::id> completionThreads;
    };

    std::string authority;  // trusted CA file; empty trusts nothing
    platform::security::IdentityRef identity;
    std::string uploadBody;
    bool followRedirections = true;
    // What to make of each piece of the body (worker thread); unset takes every piece.
    std::function<eDataDisposition(const std::string& piece)> onData;
    // Runs the answer to a server-trust challenge later, elsewhere; unset answers in the call.
    std::function<void(std::function<void()>)> answerTrustVia;
    // Runs after each completion is recorded, on the thread that completes.
    std::function<void()> onCompletion;

    void DidReceiveChallenge(const UrlTaskPtr&, const CAuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override
    {
        Record([&](Outcome& o) {
            o.challenges.push_back(challenge.protectionSpace.method);
            o.challengeThreads.push_back(std::this_thread::get_id());
        });
        switch (challenge.protectionSpace.method) {
        case eAuthenticationMethod::eSERVER_TRUST: {
            const bool trusted = !authority.empty() && ChainVerifies(challenge.protectionSpace.serverTrust, authority);
            const auto answer = [trusted, completion] {
                auto credential = std::make_shared<CUrlCredential>();
                credential->trustsServer = true;
                if (trusted) {
                    completion(eChallengeDisposition::eUSE_CREDENTIAL, credential);
                } else {
                    completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
                }
            };
            if (answerTrustVia) {
                answerTrustVia(answer);
            } else {
                answer();
            }
            return;
        }
        case eAuthenticationMethod::eCLIENT_CERTIFICATE: {
            auto credential = std::make_shared<CUrlCredential>();
            credential->identity = identity;
            completion(identity ? eChallengeDisposition::eUSE_CREDENTIAL
                                : eChallengeDisposition::ePERFORM_DEFAULT_HANDLING,
                       identity ? credential : nullptr);
            return;
        }
        default:
            completion(eChallengeDisposition::eUSE_CREDENTIAL, nullptr);
        }
    }
    void NeedNewBodyStream(const UrlTaskPtr&, BodyStreamCompletion completion) override
    {
        Record([](Outcome& o) { ++o.bodyStreams; });
        completion(std::make_shared<CTextStream>(uploadBody));
    }
    void WillPerformHTTPRedirection(const UrlTaskPtr&, const CHttpUrlResponse& response,
                                    const CUrlRequest& newRequest, RedirectionCompletion completion) override
    {
        Record([&](Outcome& o) {
            o.redirections.push_back(std::to_string(response.statusCode) + " " + newRequest.HttpMethod() + " " +
                                     newRequest.Url());
        });
        completion(followRedirections ? std::optional<CUrlRequest>(newRequest) : std::nullopt);
    }
    void DidReceiveResponse(const UrlTaskPtr& task, const std::shared_ptr<const CHttpUrlResponse>& response,
                            ResponseCompletion completion) override
    {
        const bool held = task->Response() == response;
        Record([&](Outcome& o) {
            o.response = *response;
            o.taskHoldsResponse = held;
        });
        completion(true);
    }
    eDataDisposition DidReceiveData(const UrlTaskPtr&, const std::uint8_t* data, std::size_t length) override
    {
        const std::string piece(reinterpret_cast<const char*>(data), length);
        const eDataDisposition disposition = onData ? onData(piece) : eDataDisposition::eTAKEN;
        Record([&](Outcome& o) {
            ++o.offers;
            if (disposition == eDataDisposition::eTAKEN) {
                o.body += piece;
            }
        });
        return disposition;
    }
    void DidCompleteWithError(const UrlTaskPtr&, const CUrlError* error) override
    {
        Record([&](Outcome& o) {
            ++o.completions;
            o.completionThreads.push_back(std::this_thread::get_id());
            if (error != nullptr) {
                o.error = *error;
            }
        });
        if (onCompletion) {
            onCompletion();
        }
        m_Condition.notify_all();
    }

    Outcome Wait(std::chrono::milliseconds timeout = 10s, int completions = 1)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Condition.wait_for(lock, timeout, [this, completions] { return m_Outcome.completions >= completions; });
        return m_Outcome;
    }

private:
    template <typename F>
    void Record(F change)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        change(m_Outcome);
    }

    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    Outcome m_Outcome;
};

// A thread that runs its run loop, as the core thread does: the owner of a session
// whose I/O runs on that loop. Work posted to it runs there later, in order.
class COwnerThread {
public:
    COwnerThread()
        : m_pQueue(std::make_shared<runloop::CRunLoopSource>([this] { RunQueue(); })), m_Thread([this] { Run(); })
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_pLoop != nullptr; });
    }
    ~COwnerThread() { Stop(); }
    // Ends the loop and the thread; telling the loop's stop handlers, as the core thread's loop does, or not.
    void Stop(bool notify = true)
    {
        m_bNotify = notify;
        m_bStop = true;
        m_pQueue->Signal();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

    std::shared_ptr<runloop::CRunLoop> Loop() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pLoop;
    }
    std::thread::id Id() const { return m_Id; }
    void Post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Work.push_back(std::move(work));
        }
        m_pQueue->Signal();
    }
    // Runs the work there and waits for it.
    void Run(const std::function<void()>& work)
    {
        bool done = false;
        Post([&] {
            work();
            std::lock_guard<std::mutex> lock(m_Mutex);
            done = true;
            m_Changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return done; });
    }

private:
    void Run()
    {
        const auto loop = runloop::CRunLoop::GetCurrent();
        loop->AddSource(m_pQueue);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_pLoop = loop;
        }
        m_Changed.notify_all();
        while (!m_bStop) {
            loop->RunOnce(-1);
        }
        {
            // No longer offered as a running loop before its stop handlers run, as the core loop does.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_pLoop.reset();
        }
        if (m_bNotify) {
            loop->NotifyStopping();
        }
        loop->RemoveSource(m_pQueue);
    }
    void RunQueue()
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            work.swap(m_Work);
        }
        for (const auto& item : work) {
            item();
        }
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::shared_ptr<runloop::CRunLoop> m_pLoop;
    std::vector<std::function<void()>> m_Work;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bNotify{true};
    const std::shared_ptr<runloop::CRunLoopSource> m_pQueue;
    std::thread m_Thread;
    const std::thread::id m_Id = m_Thread.get_id();
};

CUrlSessionConfiguration OwnedBy(const COwnerThread& owner)
{
    CUrlSessionConfiguration configuration;
    configuration.ownerRunLoop = [&owner] { return owner.Loop(); };
    return configuration;
}

class UrlSessionTest : public ::testing::Test {
protected:
    void SetUp() override { KIT_REQUIRE(CHttpPeer::IsAvailable(), "python3-aiohttp"); }

    CRecordingDelegate::Outcome Run(const CUrlRequest& request, bool upload = false,
                                    const CUrlSessionConfiguration& configuration = {})
    {
        auto session = CUrlSession::Create(configuration, delegate);
        auto task = upload ? session->UploadTaskWithStreamedRequest(request) : session->DataTaskWithRequest(request);
        task->Resume();
        return delegate->Wait();
    }

    // Starts a request the peer answers ("late") only after the seconds; true once the peer has it.
    static bool StartSilentRequest(CUrlSession& session, CHttpPeer& peer, int seconds = 60)
    {
        const std::size_t before = peer.Requests().size();
        session.DataTaskWithRequest(CUrlRequest(peer.Url("/silent?seconds=" + std::to_string(seconds))))->Resume();
        return Eventually([&] { return peer.Requests().size() > before; });
    }

    std::shared_ptr<CRecordingDelegate> delegate = std::make_shared<CRecordingDelegate>();
};

TEST_F(UrlSessionTest, RepeatedFieldsAreJoinedAndTheBodyArrivesAfterTheResponse)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CUrlRequest request(peer.Url("/redirect?status=302&to=/hello&cookie=a=1"));
    delegate->followRedirections = false;
    const auto outcome = Run(request);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 302);
    EXPECT_TRUE(outcome.taskHoldsResponse);
    EXPECT_EQ(outcome.body, "moved");
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.completions, 1);
}

// Bodies: a known length goes out with Content-Length, an unknown one chunked;
// a 307 sends the body again from its start, a 303 turns the request into a GET.
TEST_F(UrlSessionTest, StreamedBodiesAndRedirectionMethodRules)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    const std::string body(200000, 'b');
    delegate->uploadBody = body;
    struct Case {
        std::string path;
        bool knownLength;
        std::string method;    // what reaches /echo
        std::string received;  // the body /echo answers
        int bodyStreams;
    } cases[] = {
        {"/echo", true, "POST", body, 1},
        {"/echo", false, "POST", body, 1},
        {"/redirect?status=307&to=/echo", true, "POST", body, 2},
        {"/redirect?status=303&to=/echo", true, "GET", "", 1},
    };
    for (const Case& c : cases) {
        delegate = std::make_shared<CRecordingDelegate>();
        delegate->uploadBody = body;
        CUrlRequest request(peer.Url(c.path));
        request.SetHttpMethod("POST");
        if (c.knownLength) {
            request.Headers().Set("Content-Length", std::to_string(body.size()));
        }
        const auto outcome = Run(request, true);
        ASSERT_TRUE(outcome.response) << c.path;
        EXPECT_EQ(outcome.response->statusCode, 200) << c.path;
        EXPECT_EQ(*outcome.response->headers.Find("X-Seen-Method"), c.method) << c.path;
        EXPECT_EQ(outcome.body.size(), c.received.size()) << c.path;
        EXPECT_TRUE(outcome.body == c.received) << c.path;
        EXPECT_EQ(outcome.bodyStreams, c.bodyStreams) << c.path;
        if (c.method == "POST") {
            EXPECT_EQ(*outcome.response->headers.Find("X-Seen-Transfer-Encoding"), c.knownLength ? "" : "chunked");
        }
    }
}

// A session whose owner runs a loop does its I/O there: the delegate hears of a request
// on the owner's thread. Let go on another thread, the session ends what runs there.
TEST_F(UrlSessionTest, OnTheOwnersLoopRequestsRunThereAndALetGoSessionEndsThem)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    COwnerThread owner;
    auto session = CUrlSession::Create(OwnedBy(owner), delegate);
    session->DataTaskWithRequest(CUrlRequest(peer.Url("/hello")))->Resume();
    auto outcome = delegate->Wait();
    EXPECT_EQ(outcome.body, "hello");
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.completionThreads, std::vector<std::thread::id>{owner.Id()});

    ASSERT_TRUE(StartSilentRequest(*session, peer));
    session.reset();
    outcome = delegate->Wait(0s, 2);
    ASSERT_EQ(outcome.completions, 2);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_CANCELLED);
    EXPECT_EQ(outcome.completionThreads[1], owner.Id());
    EXPECT_EQ(platform::system::RunningSessionThreadCount(), 0u);
}

// On the owner's thread a request on a kept-alive connection goes out within Resume,
// while the owner's loop does not run; one resumed within the session's own callback
// starts once that pass is done.
TEST_F(UrlSessionTest, OnTheOwnersThreadARequestGoesOutWithinResume)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    COwnerThread owner;
    auto session = CUrlSession::Create(OwnedBy(owner), delegate);
    std::atomic<bool> chained{false};
    delegate->onCompletion = [&] {
        if (!chained.exchange(true)) {
            session->DataTaskWithRequest(CUrlRequest(peer.Url("/hello")))->Resume();
        }
    };
    session->DataTaskWithRequest(CUrlRequest(peer.Url("/hello")))->Resume();
    ASSERT_EQ(delegate->Wait(10s, 2).completions, 2);
    bool sentWithinResume = false;
    owner.Run([&] {
        session->DataTaskWithRequest(CUrlRequest(peer.Url("/hello")))->Resume();
        sentWithinResume = Eventually([&] { return peer.Requests().size() == 3; });
    });
    EXPECT_TRUE(sentWithinResume);
    const auto outcome = delegate->Wait(10s, 3);
    ASSERT_EQ(outcome.completions, 3);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body, "hellohellohello");
    EXPECT_EQ(outcome.completionThreads, std::vector<std::thread::id>(3, owner.Id()));
    owner.Run([&] { delegate->onCompletion = nullptr; });  // where the delegate reads it
}

// Let go after its owner's loop stopped running, the session ends its requests on
// the thread that lets it go, rather than wait for a loop that no longer runs.
TEST_F(UrlSessionTest, ASessionLetGoAfterItsOwnersLoopStoppedEndsItsRequests)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    COwnerThread owner;
    auto session = CUrlSession::Create(OwnedBy(owner), delegate);
    ASSERT_TRUE(StartSilentRequest(*session, peer));
    owner.Stop(false);
    session.reset();
    const auto outcome = delegate->Wait(0s);
    ASSERT_EQ(outcome.completions, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_CANCELLED);
    EXPECT_EQ(outcome.completionThreads[0], std::this_thread::get_id());
}

// When its owner's loop stops running, what the session still does goes on on its worker.
TEST_F(UrlSessionTest, WhenItsOwnersLoopStopsTheSessionsRequestsGoOnOnItsWorker)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    COwnerThread owner;
    auto session = CUrlSession::Create(OwnedBy(owner), delegate);
    ASSERT_TRUE(StartSilentRequest(*session, peer, 1));
    owner.Stop();
    const auto outcome = delegate->Wait();
    ASSERT_EQ(outcome.completions, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body, "late");
    EXPECT_NE(outcome.completionThreads[0], owner.Id());
}

// The socket of a kept-alive connection stays watched between requests; once the server
// closes the connection, its descriptor number, back with the next connection, is watched
// afresh (a watch left behind would keep that request from ever being answered).
TEST_F(UrlSessionTest, ConnectionsTheServerClosesLeaveNoWatchBehind)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    COwnerThread owner;
    for (const bool announced : {true, false}) {
        for (const bool onOwnersLoop : {true, false}) {
            delegate = std::make_shared<CRecordingDelegate>();
            auto session = CUrlSession::Create(onOwnersLoop ? OwnedBy(owner) : CUrlSessionConfiguration{}, delegate);
            for (int request = 1; request <= 3; ++request) {
                CUrlRequest bye(peer.Url(announced ? "/bye?announce=1" : "/bye"));
                bye.SetTimeoutInterval(3);
                session->DataTaskWithRequest(bye)->Resume();
                const auto outcome = delegate->Wait(10s, request);
                ASSERT_EQ(outcome.completions, request) << announced << onOwnersLoop;
                ASSERT_FALSE(outcome.error) << outcome.error->description << " " << announced << onOwnersLoop;
            }
            EXPECT_EQ(delegate->Wait(0s, 3).body, "byebyebye");
            if (onOwnersLoop) {
                EXPECT_EQ(delegate->Wait(0s, 3).completionThreads, std::vector<std::thread::id>(3, owner.Id()));
            }
        }
    }
    EXPECT_EQ(peer.Requests().size(), 12u);
}

TEST_F(UrlSessionTest, CredentialsAndCookiesNeverCrossToAnotherOrigin)
{
    CHttpPeer first;
    CHttpPeer second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    for (const bool crossOrigin : {false, true}) {
        delegate = std::make_shared<CRecordingDelegate>();
        const std::string target = (crossOrigin ? second : first).Url("/headers");
        CUrlRequest request(first.Url("/redirect?status=302&to=" + target));
        request.Headers().Set("Authorization", "Bearer secret");
        request.Headers().Set("Proxy-Authorization", "Basic c2VjcmV0");
        request.Headers().Set("Cookie", "session=1");
        request.Headers().Set("X-Other", "kept");
        const auto outcome = Run(request);
        ASSERT_TRUE(outcome.response);
        ASSERT_EQ(outcome.redirections.size(), 1u);
        EXPECT_EQ(outcome.body.find("secret") == std::string::npos, crossOrigin) << outcome.body;
        EXPECT_EQ(outcome.body.find("session=1") == std::string::npos, crossOrigin) << outcome.body;
        EXPECT_NE(outcome.body.find("kept"), std::string::npos);
    }
}

// One session runs its requests one after another on the same transfer handles:
// nothing of a request (method, headers, proxy) reaches the next one.
TEST_F(UrlSessionTest, ARequestCarriesNothingOfTheOneBefore)
{
    CHttpPeer server;
    CHttpPeer proxy;  // answers absolute-form requests as the server would
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(proxy.Start());
    auto session = CUrlSession::Create({}, delegate);
    int completions = 0;
    const auto run = [&](const CUrlRequest& request) {
        const std::size_t before = delegate->Wait(0s, 0).body.size();
        session->DataTaskWithRequest(request)->Resume();
        auto outcome = delegate->Wait(10s, ++completions);
        outcome.body.erase(0, before);
        return outcome;
    };

    CUrlRequest first(server.Url("/echo"));
    first.SetHttpMethod("DELETE");
    first.Headers().Set("Authorization", "Bearer secret");
    first.Headers().Set("Cookie", "session=1");
    first.SetProxy(CProxyEndpoint{CProxyEndpoint::eHTTP, "127.0.0.1", proxy.Port()});
    auto outcome = run(first);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(*outcome.response->headers.Find("X-Seen-Method"), "DELETE");
    const auto firstResponse = outcome.response;  // held while the later ones are built
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(server.Requests().size(), 0u);

    outcome = run(CUrlRequest(server.Url("/headers")));
    ASSERT_TRUE(outcome.response);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body.find("secret"), std::string::npos) << outcome.body;
    EXPECT_EQ(outcome.body.find("session=1"), std::string::npos) << outcome.body;
    EXPECT_EQ(proxy.Requests().size(), 1u) << "the request went through the proxy of the one before";
    EXPECT_EQ(server.Requests().size(), 1u);

    outcome = run(CUrlRequest(server.Url("/echo")));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(*outcome.response->headers.Find("X-Seen-Method"), "GET");
    EXPECT_EQ(outcome.completions, 3);

    // A GET's handle goes on to the next GET without a reset: the same holds.
    CUrlRequest secretGet(server.Url("/headers"));
    secretGet.Headers().Set("Authorization", "Bearer secret");
    secretGet.SetProxy(CProxyEndpoint{CProxyEndpoint::eHTTP, "127.0.0.1", proxy.Port()});
    outcome = run(secretGet);
    ASSERT_TRUE(outcome.response);
    EXPECT_NE(outcome.body.find("secret"), std::string::npos) << outcome.body;
    ASSERT_EQ(proxy.Requests().size(), 2u);
    outcome = run(CUrlRequest(server.Url("/headers")));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.body.find("secret"), std::string::npos) << outcome.body;
    EXPECT_EQ(proxy.Requests().size(), 2u) << "the request went through the proxy of the one before";
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(*firstResponse->headers.Find("X-Seen-Method"), "DELETE");
    EXPECT_EQ(firstResponse->url, first.Url());
}

// A request with a proxy goes direct to a host the environment's no_proxy names, as
// libcurl has it, also on a handle whose request before went direct.
TEST_F(UrlSessionTest, ARequestWithAProxyStillHeedsTheEnvironmentsNoProxyList)
{
    CHttpPeer server;
    CHttpPeer proxy;  // answers absolute-form requests as the server would
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(proxy.Start());
    struct Case {
        std::optional<std::string> noProxy;
        bool throughProxy;
    };
    for (const Case& c : {Case{"127.0.0.1", false}, Case{std::nullopt, true}}) {
        SCOPED_TRACE(c.noProxy.value_or("(none)"));
        const vantorkit::test::CScopedEnvironment environment({{"no_proxy", c.noProxy}, {"NO_PROXY", std::nullopt}});
        const std::size_t proxied = proxy.Requests().size();
        const std::size_t direct = server.Requests().size();
        delegate = std::make_shared<CRecordingDelegate>();
        auto session = CUrlSession::Create({}, delegate);
        CUrlRequest viaProxy(server.Url("/headers"));
        viaProxy.SetProxy(CProxyEndpoint{CProxyEndpoint::eHTTP, "127.0.0.1", proxy.Port()});
        int completions = 0;
        for (const CUrlRequest& request : {CUrlRequest(server.Url("/headers")), viaProxy}) {
            session->DataTaskWithRequest(request)->Resume();
            const auto outcome = delegate->Wait(10s, ++completions);
            ASSERT_EQ(outcome.completions, completions);
            ASSERT_FALSE(outcome.error) << outcome.error->description;
        }
        EXPECT_EQ(proxy.Requests().size() - proxied, c.throughProxy ? 1u : 0u);
        EXPECT_EQ(server.Requests().size() - direct, c.throughProxy ? 1u : 2u);
    }
}

// Requests on one handle, their URLs repeated and alternated: each reaches the server at
// the target its URL's first request did (a repeated URL is read once for all its requests).
TEST_F(UrlSessionTest, EveryRequestOfAUrlReachesTheSameTargetWhetherItRepeatsTheOneBeforeOrNot)
{
    CHttpPeer server;
    ASSERT_TRUE(server.Start());
    auto session = CUrlSession::Create({}, delegate);
    const std::vector<std::string> urls = {
        server.Url("/hello?a=1&b=%41#part"),
        server.Url("/x/./y/../../hello"),
        server.Url("/%7ehello/%2e%2E/hello?q=a+b&"),
        server.Url("/hello"),
    };
    const std::vector<std::size_t> order = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 0, 0, 2, 3, 2};
    std::vector<std::vector<std::string>> seen(urls.size());
    int completions = 0;
    for (const std::size_t which : order) {
        session->DataTaskWithRequest(CUrlRequest(urls[which]))->Resume();
        const auto outcome = delegate->Wait(10s, ++completions);
        ASSERT_EQ(outcome.completions, completions);
        ASSERT_FALSE(outcome.error) << outcome.error->description;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(completions));
        const std::string& line = requests.back();
        const std::size_t path = line.find("\"path\": ");
        ASSERT_NE(path, std::string::npos) << line;
        seen[which].push_back(line.substr(path, line.find("\"headers\"") - path));
    }
    for (std::size_t which = 0; which < urls.size(); ++which) {
        SCOPED_TRACE(urls[which]);
        EXPECT_EQ(seen[which], std::vector<std::string>(seen[which].size(), seen[which].front()));
    }
    EXPECT_NE(seen[0].front(), seen[3].front());
}

// GETs one after another on one handle, which keeps its header lines while the next
// request has the same ones: each request goes out with exactly its own lines, in order.
TEST_F(UrlSessionTest, EachGetOnAReusedHandleSendsExactlyItsOwnHeaderLines)
{
    CHttpPeer server;
    ASSERT_TRUE(server.Start());
    auto session = CUrlSession::Create({}, delegate);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const std::vector<Fields> requests = {
        {{"X-A", "1"}, {"X-B", "2"}},
        {{"X-A", "1"}, {"X-B", "2"}},  // the same lines again
        {{"X-A", "3"}, {"X-B", "2"}},  // a value of the same length
        {{"X-B", "2"}, {"X-A", "3"}},  // another order
        {{"X-A", "3"}},                // fewer
        {},                            // none
        {{"X-A", "3"}},
        {{"X-Empty", ""}},
    };
    int completions = 0;
    for (const Fields& fields : requests) {
        SCOPED_TRACE(completions);
        CUrlRequest request(server.Url("/headers"));
        for (const auto& [name, value] : fields) {
            request.Headers().Set(name, value);
        }
        const std::size_t before = delegate->Wait(0s, 0).body.size();
        session->DataTaskWithRequest(request)->Resume();
        CRecordingDelegate::Outcome outcome = delegate->Wait(10s, ++completions);
        ASSERT_TRUE(outcome.response);
        ASSERT_FALSE(outcome.error);
        const std::string seen = outcome.body.substr(before);
        std::size_t last = 0;
        for (const auto& [name, value] : fields) {
            const std::size_t at = seen.find("\"" + name + "\": \"" + value + "\"");
            ASSERT_NE(at, std::string::npos) << seen;
            EXPECT_GT(at, last) << "out of order: " << seen;
            last = at;
        }
        for (const char* name : {"X-A", "X-B", "X-Empty"}) {
            const bool sent = std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
            EXPECT_EQ(seen.find("\"" + std::string(name) + "\"") != std::string::npos, sent) << name << " in " << seen;
        }
    }
}

TEST_F(UrlSessionTest, IdleTimeOutEndsASilentRequestButNotASlowLiveOne)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CUrlRequest silent(peer.Url("/silent?seconds=5"));
    silent.SetTimeoutInterval(0.4);
    auto outcome = Run(silent);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_TIMED_OUT);

    delegate = std::make_shared<CRecordingDelegate>();
    // Eight bytes 150 ms apart: longer than the time-out in total, never idle for it.
    CUrlRequest slow(peer.Url("/slow?n=8&interval=0.15"));
    slow.SetTimeoutInterval(0.4);
    outcome = Run(slow);
    EXPECT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(outcome.body, "xxxxxxxx");
}

TEST_F(UrlSessionTest, TheDeadlineEndsALiveRequestThatTakesTooLong)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    // A byte every 100 ms for 3 s: never idle for the time-out, past the deadline.
    CUrlRequest slow(peer.Url("/slow?n=30&interval=0.1"));
    slow.SetTimeoutInterval(0.4);
    slow.SetDeadlineInterval(0.8);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = Run(slow);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_TIMED_OUT);
    EXPECT_NE(outcome.error->description.find("deadline"), std::string::npos) << outcome.error->description;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_LT(outcome.body.size(), 30u);

    // The session's deadline holds for a request without one, across its redirections.
    delegate = std::make_shared<CRecordingDelegate>();
    CUrlSessionConfiguration configuration;
    configuration.timeoutIntervalForResource = 0.8;
    const auto redirected = Run(CUrlRequest(peer.Url("/redirect?status=302&to=/slow%3Fn%3D30%26interval%3D0.1")),
                                false, configuration);
    ASSERT_TRUE(redirected.error);
    EXPECT_EQ(redirected.error->code, eURL_ERROR_TIMED_OUT);
    EXPECT_EQ(redirected.redirections.size(), 1u);
}

// A delegate that cannot take a piece yet gets it again once it continues the task; meanwhile
// the transfer reads nothing, and the wait is not the peer's idleness.
TEST_F(UrlSessionTest, ADelegateThatWaitsGetsTheSamePieceAgainWhenItContinues)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    std::atomic<int> refused{0};
    delegate->onData = [&](const std::string&) {
        return refused.fetch_add(1) == 0 ? eDataDisposition::eLATER : eDataDisposition::eTAKEN;
    };
    auto session = CUrlSession::Create({}, delegate);
    CUrlRequest request(peer.Url("/data?n=300000"));
    request.SetTimeoutInterval(0.3);
    auto task = session->DataTaskWithRequest(request);
    task->Resume();
    ASSERT_TRUE(Eventually([&] { return refused.load() == 1; }));
    // Twice the idle time-out with the piece refused: one offer, and the task still runs.
    EXPECT_EQ(delegate->Wait(600ms).completions, 0);
    EXPECT_EQ(delegate->Wait(0ms, 0).offers, 1);
    task->ContinueReceiving();
    const auto outcome = delegate->Wait();
    EXPECT_FALSE(outcome.error) << outcome.error->description;
    ASSERT_EQ(outcome.body.size(), 300000u);
    for (std::size_t i = 0; i < outcome.body.size(); ++i) {
        ASSERT_EQ(static_cast<std::uint8_t>(outcome.body[i]), i % 251) << "byte " << i;
    }
}

// A delegate that stops the body ends a transfer whose peer would send for ever.
TEST_F(UrlSessionTest, ADelegateThatStopsEndsTheTransferAtOnce)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    std::atomic<std::size_t> offered{0};
    delegate->onData = [&](const std::string& piece) {
        return offered.fetch_add(piece.size()) > 100000 ? eDataDisposition::eSTOP : eDataDisposition::eTAKEN;
    };
    const auto outcome = Run(CUrlRequest(peer.Url("/data?n=100000000000")));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_CANCELLED);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_LT(offered.load(), 1000000u);
}

// Keeps every response decision for the test to give, in any order.
class CHeldResponsesDelegate : public IUrlSessionDelegate {
public:
    void DidReceiveResponse(const UrlTaskPtr& task, const std::shared_ptr<const CHttpUrlResponse>&,
                            ResponseCompletion completion) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held[task->TaskIdentifier()] = std::move(completion);
        m_Changed.notify_all();
    }
    void DidCompleteWithError(const UrlTaskPtr& task, const CUrlError* error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended[task->TaskIdentifier()] = error != nullptr ? error->code : 0;
        m_Changed.notify_all();
    }
    // The task's decision, once it is asked for (empty after the limit).
    ResponseCompletion Held(std::uint64_t task)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, 10s, [&] { return m_Held.count(task) != 0; });
        return m_Held.count(task) != 0 ? m_Held[task] : nullptr;
    }
    // The task's error code once it ended (0: success), none after the limit.
    std::optional<std::int64_t> Ended(std::uint64_t task)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, 10s, [&] { return m_Ended.count(task) != 0; });
        return m_Ended.count(task) != 0 ? std::optional<std::int64_t>(m_Ended[task]) : std::nullopt;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<std::uint64_t, ResponseCompletion> m_Held;
    std::map<std::uint64_t, std::int64_t> m_Ended;
};

// A decision given after its task ended (here: a refusal) reaches no task after it.
TEST_F(UrlSessionTest, ADecisionGivenAfterItsTaskEndedReachesNoOtherTask)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    const auto held = std::make_shared<CHeldResponsesDelegate>();
    auto session = CUrlSession::Create({}, held);
    auto first = session->DataTaskWithRequest(CUrlRequest(peer.Url("/echo")));
    first->Resume();
    const auto late = held->Held(first->TaskIdentifier());
    ASSERT_TRUE(late);
    first->Cancel();
    EXPECT_EQ(held->Ended(first->TaskIdentifier()), eURL_ERROR_CANCELLED);

    auto second = session->DataTaskWithRequest(CUrlRequest(peer.Url("/echo")));
    second->Resume();
    const auto allow = held->Held(second->TaskIdentifier());
    ASSERT_TRUE(allow);
    late(false);
    allow(true);
    EXPECT_EQ(held->Ended(second->TaskIdentifier()), 0);
}

TEST_F(UrlSessionTest, RefusedConnectionAndCancellation)
{
    const std::uint16_t closed = vantorkit::test::ClosedLoopbackPort();
    auto outcome = Run(CUrlRequest("http://127.0.0.1:" + std::to_string(closed) + "/"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_CANNOT_CONNECT_TO_HOST);

    CHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    delegate = std::make_shared<CRecordingDelegate>();
    auto session = CUrlSession::Create({}, delegate);
    auto task = session->DataTaskWithRequest(CUrlRequest(peer.Url("/silent?seconds=5")));
    task->Resume();
    // Cancelled once the peer holds the request.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (peer.Requests().empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(peer.Requests().empty()) << "the request never reached the peer";
    task->Cancel();
    outcome = delegate->Wait();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_CANCELLED);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(task->State(), CUrlSessionTask::eState::eCOMPLETED);
}

// The worker polls for a while after work and sleeps after that: a task started
// at any moment of either, from another thread, runs.
TEST_F(UrlSessionTest, TasksStartedWhileTheWorkerRunsOrSleepsAllRun)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(vantorkit::test::ClosedLoopbackPort()) + "/";
    auto session = CUrlSession::Create({}, delegate);
    const std::chrono::microseconds gaps[] = {0us, 10us, 40us, 60us, 100us, 140us, 170us, 300us, 2ms};
    int started = 0;
    for (int round = 0; round < 20; ++round) {
        for (const auto gap : gaps) {
            std::this_thread::sleep_for(gap);
            session->DataTaskWithRequest(CUrlRequest(closed))->Resume();
            ++started;
            ASSERT_EQ(delegate->Wait(5s, started).completions, started) << "gap " << gap.count() << " us";
        }
    }
    session->InvalidateAndCancel();
}

// After a task has ended, the worker goes to sleep in the kernel at once instead
// of polling for more work. Fresh sessions each time: the lowest figure counts.
TEST(UrlSessionWorker, AfterWorkTheWorkerSleepsWithoutPolling)
{
    struct CProbingDelegate : IUrlSessionDelegate {
        std::optional<vantorkit::test::CThreadProbe> probe;
        std::atomic<bool> completed{false};
        void DidCompleteWithError(const UrlTaskPtr&, const CUrlError*) override
        {
            probe = vantorkit::test::CThreadProbe::OfCallingThread();
            completed.store(true, std::memory_order_release);
        }
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(vantorkit::test::ClosedLoopbackPort()) + "/";
    std::chrono::nanoseconds least = std::chrono::hours(1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto delegate = std::make_shared<CProbingDelegate>();
        auto session = CUrlSession::Create({}, delegate);
        session->DataTaskWithRequest(CUrlRequest(closed))->Resume();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!delegate->completed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(delegate->completed.load());
        ASSERT_TRUE(delegate->probe->WaitUntilSleeping());
        least = std::min(least, delegate->probe->CpuSinceProbe());
        session->InvalidateAndCancel();
    }
    EXPECT_LT(least, 100us);
}

class UrlSessionTlsTest : public UrlSessionTest {
protected:
    void SetUp() override
    {
        UrlSessionTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        KIT_REQUIRE_PROGRAM(vantorkit::test::kOpensslPath);
        ASSERT_TRUE(certificates.MakeAuthority("ca"));
        ASSERT_TRUE(certificates.MakeAuthority("other-ca"));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "client", false));
    }

    vantorkit::test::CHttpPeerOptions ServerOptions()
    {
        const auto leaf = certificates.LeafFiles("server");
        return {leaf.certificate, leaf.key, "", false};
    }

    CTestCertificates certificates;
};

TEST_F(UrlSessionTlsTest, TrustIsDecidedInsideTheHandshake)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(ServerOptions()));
    delegate->authority = certificates.AuthorityFile("ca");
    auto outcome = Run(CUrlRequest(peer.Url("/hello")));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body, "hello");
    ASSERT_FALSE(outcome.challenges.empty());
    EXPECT_EQ(outcome.challenges.front(), eAuthenticationMethod::eSERVER_TRUST);
    EXPECT_EQ(peer.Requests().size(), 1u);

    delegate = std::make_shared<CRecordingDelegate>();
    delegate->authority = certificates.AuthorityFile("other-ca");
    outcome = Run(CUrlRequest(peer.Url("/hello")));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_CANCELLED);
    EXPECT_EQ(peer.Requests().size(), 1u) << "no request may reach an untrusted server";
}

// The trust decision may need the owner's thread (the core thread answers it there): a
// TLS connection opens on the session's worker, which waits for the answer, and the
// requests that reuse the connection run on the owner's loop.
TEST_F(UrlSessionTlsTest, OnTheOwnersLoopTheTrustAnsweredThereIsWaitedForOnTheWorker)
{
    CHttpPeer peer;
    ASSERT_TRUE(peer.Start(ServerOptions()));
    COwnerThread owner;
    delegate->authority = certificates.AuthorityFile("ca");
    delegate->answerTrustVia = [&owner](std::function<void()> answer) { owner.Post(std::move(answer)); };
    std::shared_ptr<CUrlSession> session;
    owner.Run([&] { session = CUrlSession::Create(OwnedBy(owner), delegate); });
    for (int request = 1; request <= 3; ++request) {
        owner.Run([&] { session->DataTaskWithRequest(CUrlRequest(peer.Url("/hello")))->Resume(); });
        const auto outcome = delegate->Wait(10s, request);
        ASSERT_EQ(outcome.completions, request);
        EXPECT_FALSE(outcome.error) << outcome.error->description;
    }
    const auto outcome = delegate->Wait(0s, 3);
    EXPECT_EQ(outcome.body, "hellohellohello");
    ASSERT_EQ(outcome.challenges, std::vector<eAuthenticationMethod>{eAuthenticationMethod::eSERVER_TRUST});
    EXPECT_NE(outcome.challengeThreads[0], owner.Id());
    EXPECT_EQ(outcome.completionThreads[1], owner.Id());
    EXPECT_EQ(outcome.completionThreads[2], owner.Id());
    owner.Run([&] { session.reset(); });
    EXPECT_EQ(platform::system::RunningSessionThreadCount(), 0u);
}

// Once its handshake is done, a request that runs on does not keep the session on the worker.
TEST_F(UrlSessionTlsTest, ARequestRunningOnAfterItsHandshakeLeavesTheSessionOnTheOwnersLoop)
{
    CHttpPeer secure;
    CHttpPeer plain;
    ASSERT_TRUE(secure.Start(ServerOptions()));
    ASSERT_TRUE(plain.Start());
    COwnerThread owner;
    delegate->authority = certificates.AuthorityFile("ca");
    auto session = CUrlSession::Create(OwnedBy(owner), delegate);
    ASSERT_TRUE(StartSilentRequest(*session, secure));
    // The first may still find the session on the worker; by the end of its pass it has left.
    for (int request = 1; request <= 2; ++request) {
        session->DataTaskWithRequest(CUrlRequest(plain.Url("/hello")))->Resume();
        ASSERT_EQ(delegate->Wait(10s, request).completions, request);
    }
    const auto outcome = delegate->Wait(0s, 2);
    EXPECT_EQ(outcome.body, "hellohello");
    EXPECT_EQ(outcome.completionThreads[1], owner.Id());
}

platform::security::IdentityRef LoadIdentity(const CTestCertificates::Leaf& files)
{
    FILE* file = std::fopen(files.certificate.c_str(), "r");
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    file = std::fopen(files.key.c_str(), "r");
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    auto identity = platform::security::Identity::Create(platform::security::Certificate::CreateWithX509(certificate), key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

// openssl s_server stands for servers that answer with TLS alerts (aiohttp closes without one).
class COpensslServer {
public:
    bool Start(const std::vector<std::string>& options)
    {
        port = vantorkit::test::FindFreeLoopbackPort();
        std::vector<std::string> arguments = {vantorkit::test::kOpensslPath, "s_server", "-quiet", "-www",
                                              "-accept", "127.0.0.1:" + std::to_string(port)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return port != 0 && process.Start(arguments, ::testing::TempDir() + "s_server.log") &&
               vantorkit::test::WaitForLoopbackPort(port, 5s);
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }

    vantorkit::test::CChildProcess process;
    std::uint16_t port = 0;
};

TEST_F(UrlSessionTlsTest, ClientCertificateIsGivenOnlyWhenTheServerAsks)
{
    const auto server = certificates.LeafFiles("server");
    COpensslServer peer;
    ASSERT_TRUE(peer.Start({"-cert", server.certificate, "-key", server.key, "-Verify", "1", "-CAfile",
                            certificates.AuthorityFile("ca")}));
    delegate->authority = certificates.AuthorityFile("ca");
    delegate->identity = LoadIdentity(certificates.LeafFiles("client"));
    auto outcome = Run(CUrlRequest(peer.Url()));
    EXPECT_FALSE(outcome.error) << outcome.error->description;
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    EXPECT_EQ(std::count(outcome.challenges.begin(), outcome.challenges.end(),
                         eAuthenticationMethod::eCLIENT_CERTIFICATE),
              1);

    delegate = std::make_shared<CRecordingDelegate>();
    delegate->authority = certificates.AuthorityFile("ca");
    outcome = Run(CUrlRequest(peer.Url()));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_SECURE_CONNECTION_FAILED);
    EXPECT_EQ(outcome.error->streamErrorDomain, kCFStreamErrorDomainSSL);
    EXPECT_EQ(outcome.error->streamErrorCode, -9829);  // the server's certificate_required alert

    // A server that does not ask hears nothing of the identity.
    CHttpPeer plain;
    ASSERT_TRUE(plain.Start(ServerOptions()));
    delegate = std::make_shared<CRecordingDelegate>();
    delegate->authority = certificates.AuthorityFile("ca");
    delegate->identity = LoadIdentity(certificates.LeafFiles("client"));
    outcome = Run(CUrlRequest(plain.Url("/hello")));
    EXPECT_EQ(outcome.body, "hello");
    EXPECT_EQ(std::count(outcome.challenges.begin(), outcome.challenges.end(),
                         eAuthenticationMethod::eCLIENT_CERTIFICATE),
              0);
}

TEST_F(UrlSessionTlsTest, AMaximumBelowTheServersOnlyVersionFailsCleanly)
{
    const auto server = certificates.LeafFiles("server");
    COpensslServer peer;
    ASSERT_TRUE(peer.Start({"-cert", server.certificate, "-key", server.key, "-tls1_3"}));
    delegate->authority = certificates.AuthorityFile("ca");
    CUrlSessionConfiguration configuration;
    configuration.tlsMaximumVersion = 0x0303;
    const auto outcome = Run(CUrlRequest(peer.Url()), false, configuration);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, eURL_ERROR_SECURE_CONNECTION_FAILED);
    EXPECT_EQ(outcome.error->streamErrorCode, -9836);  // protocol_version
    EXPECT_EQ(outcome.completions, 1);
}

}  // namespace
// A task's description is the one it is made with, until it is given another.
TEST(CUrlSessionTask, ATaskStartsWithTheDescriptionItIsMadeWith)
{
    const auto session = CUrlSession::Create({}, std::make_shared<IUrlSessionDelegate>());
    ASSERT_NE(session, nullptr);
    const CUrlRequest request("http://127.0.0.1:9/");
    struct Case {
        const char* name;
        UrlTaskPtr task;
        const char* description;
    };
    const Case cases[] = {
        {"data", session->DataTaskWithRequest(CUrlRequest(request), "DataTask"), "DataTask"},
        {"upload", session->UploadTaskWithStreamedRequest(CUrlRequest(request), "Upload"), "Upload"},
        {"data without one", session->DataTaskWithRequest(CUrlRequest(request)), ""},
        {"copied request", session->DataTaskWithRequest(request), ""},
        {"copied upload", session->UploadTaskWithStreamedRequest(request), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.task->TaskDescription(), c.description) << c.name;
        c.task->SetTaskDescription("changed");
        EXPECT_EQ(c.task->TaskDescription(), "changed") << c.name;
    }
    EXPECT_TRUE(cases[1].task->IsUpload());
    EXPECT_FALSE(cases[0].task->IsUpload());
}

}  // namespace platform::urlsession
