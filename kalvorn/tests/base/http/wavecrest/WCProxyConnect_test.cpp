/*
 * Drives the proxy connector from its arguments to its end, which is either a pair of open streams
 * handed to the delegate or one error. A recorder stands as the delegate: it supplies the streams,
 * answers credential challenges and wakes the test thread when the connector has ended. Tests
 * configure the recorder and connector first, then open, wait for the end and read the results,
 * because the callbacks come from other threads. The peers range from real proxies through
 * scripted ones to fake streams on a hand-driven clock. Where a connection succeeds, an echo
 * through the streams proves that they work.
 */
#include "base/http/wavecrest/WCProxyConnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/DataUtils.h"
#include "base/http/wavecrest/WCSecurityPolicy.h"
#include "base/http/wavecrest/WCWebSocketAuthenticationChallenge.h"
#include "platform/streams/NetworkRunLoop.h"
#include "platform/streams/SocketStream.h"
#include "support/LocalPeer.h"
#include "support/ManualEventLoop.h"
#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/ScopedEnvironment.h"
#include "support/StderrLogSink.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyPeer.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using namespace platform::streams;
using platform::httpmessage::CUrl;

// Upper limit for waits in real time. Each wait returns as soon as its condition holds, so the
// full ten seconds are spent just when something has failed.
constexpr auto kWait = 10s;

// Joins the two with a colon before encoding, so "kit" and "secret" become "Basic
// a2l0OnNlY3JldA==". Passing the pair's size keeps the terminating null out of the encoded bytes.
std::string Basic(const std::string& user, const std::string& password)
{
    const std::string pair = user + ":" + password;
    return "Basic " + Base64Encode(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size());
}

// The connector's delegate: makes socket stream pairs (or what the test supplies), answers
// challenges as told, and records how the connector ended.
class CConnectRecorder : public VTWCProxyConnectDelegate {
public:
    // Plain copies of what a challenge said, so that a test can look at them after the connector
    // has dropped the challenge itself.
    struct Asked {
        std::uint64_t failureCount;
        std::string value;
        std::string proxyURL;
    };
    using StreamMaker = std::function<void(NSInputStreamPtr&, NSOutputStreamPtr&, const std::string&, std::uint32_t)>;

    // Notes the challenge and copies the prepared answer under the lock, then completes outside
    // it. The detached thread captures both by value, since this call may have returned before it
    // runs. The connector therefore has to accept a completion that arrives off the network run
    // loop.
    void proxyConnectDidReceiveAuthenticationChallenge(const Connector&, const Challenge& challenge,
                                                       ChallengeCompletion completion) override
    {
        EXPECT_TRUE(CNetworkRunLoop::Shared().IsCurrent());
        std::optional<std::string> answer;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Asked.push_back({challenge->failureCount(), challenge->wwwAuthenticateHeaderValue(),
                               challenge->proxyURL() ? challenge->proxyURL()->AbsoluteString() : ""});
            answer = m_Answer;
        }
        // The answer comes from another thread, as the socket's delegate queue gives it.
        std::thread([completion, answer] { completion(answer); }).detach();
    }
    // Success and failure raise the same counter, so a connector that ended twice, in whatever
    // mix, would show as 2. The streams are stored before the notification, so a woken test finds
    // them in place.
    void proxyConnectSuccedWithReadStream(const Connector&, const NSInputStreamPtr& input,
                                          const NSOutputStreamPtr& output) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nEnds;
        m_pInput = input;
        m_pOutput = output;
        m_Changed.notify_all();
    }
    void proxyConnectFailedWithError(const Connector&, const ErrorRef& error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nEnds;
        m_pError = error;
        m_Changed.notify_all();
    }
    // Records the address before any stream exists, so a connection that fails later still shows
    // where it was headed. The lock is released before the streams are made, so the test's maker
    // runs without holding it.
    void proxyConnectNeedsReadStream(const Connector&, NSInputStreamPtr& input, NSOutputStreamPtr& output,
                                     const std::string& host, std::uint32_t port) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Dialled.emplace_back(host, port);
        }
        if (m_MakeStreams) {
            m_MakeStreams(input, output, host, port);
        } else {
            CreatePairWithSocketToHost(host, port, &input, &output);
        }
    }

    // Has to be set before the challenge arrives. Otherwise the connector receives nullopt, which
    // it treats as a missing credential. The same value answers each later challenge until it is
    // replaced.
    void Answer(std::optional<std::string> value)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answer = std::move(value);
    }
    // Takes no lock, so call it before Open(), while no other thread uses the recorder.
    void MakeStreams(StreamMaker maker) { m_MakeStreams = std::move(maker); }

    // False means that the time ran out. The counter is not reset, so further calls after an end
    // return at once.
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_nEnds > 0; });
    }
    int Ends()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nEnds;
    }
    ErrorRef Error()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pError;
    }
    // Hands out shared copies, so the test keeps the streams alive without the connector. Both are
    // null if the connection failed or has not ended yet.
    std::pair<NSInputStreamPtr, NSOutputStreamPtr> Streams()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return {m_pInput, m_pOutput};
    }
    std::vector<Asked> AskedSoFar()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Asked;
    }
    std::vector<std::pair<std::string, std::uint32_t>> Dialled()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Dialled;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Stays nullopt until Answer() is called, which stands for a delegate that has no credential
    // to give.
    std::optional<std::string> m_Answer;
    StreamMaker m_MakeStreams;
    std::vector<Asked> m_Asked;
    std::vector<std::pair<std::string, std::uint32_t>> m_Dialled;
    int m_nEnds = 0;
    ErrorRef m_pError;
    NSInputStreamPtr m_pInput;
    NSOutputStreamPtr m_pOutput;
};

// Reads what arrives on handed-over streams.
class CCollector : public NSStreamDelegate {
public:
    // Reads until nothing more is there, since one event may stand for more than one buffer of
    // data. A count of zero or below ends the loop, so an error is not appended as data.
    void streamHandleEvent(const std::shared_ptr<NSStream>& stream, NSStreamEvent event) override
    {
        if (event != NSStreamEventHasBytesAvailable) {
            return;
        }
        // The unchecked cast is valid because ExpectEcho makes a collector the delegate of input
        // streams alone.
        auto* input = static_cast<NSInputStream*>(stream.get());
        std::uint8_t buffer[4096];
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (std::int64_t count; (count = input->read(buffer, sizeof(buffer))) > 0;) {
            m_Received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
        }
        m_Changed.notify_all();
    }
    // Compares the whole text gathered so far, because an echo may arrive in several pieces. Extra
    // bytes, such as the rest of a proxy's answer left in the stream, also make this fail.
    bool WaitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_Received == text; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::string m_Received;
};

// The streams a connector handed over carry bytes to the echo peer and back.
void ExpectEcho(const NSInputStreamPtr& input, const NSOutputStreamPtr& output, const std::string& text)
{
    // A failed ASSERT leaves just this helper; the calling test carries on with its next line.
    ASSERT_TRUE(input && output);
    auto collector = std::make_shared<CCollector>();
    // The delegate is set before scheduling so that no event can arrive without a receiver. The
    // local shared pointer keeps the collector alive until both streams are closed.
    input->setDelegate(collector);
    input->scheduleInRunLoop(CNetworkRunLoop::Shared());
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Polls, since the output has no delegate here to report space. If the deadline passes, the
    // write is still tried and its count checked, so the failure shows there. The texts are short
    // enough to expect one write to take them whole.
    while (!output->hasSpaceAvailable() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(output->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              static_cast<std::int64_t>(text.size()));
    EXPECT_TRUE(collector->WaitFor(text));
    input->close();
    output->close();
}

// Ties a connector to its recorder. Holding the recorder here keeps it alive for the whole test,
// however the connector refers to its delegate. Anything to be configured has to be set between
// construction and Open().
struct CConnection {
    std::shared_ptr<CConnectRecorder> recorder = std::make_shared<CConnectRecorder>();
    std::shared_ptr<VTWCProxyConnect> connector;

    CConnection(const std::string& url, std::uint64_t type, const std::string& host, std::uint16_t port)
        : connector(VTWCProxyConnect::initWithURL(CUrl::Parse(url), type, host, port))
    {
        connector->setDelegate(recorder);
    }
    void Open() { connector->openNetworkStream(); }
};

// An absent status is a check too: the error must then carry no HTTP response key. With a status,
// std::get also demands that it was stored as a 64-bit integer, since another type would throw.
void ExpectError(const ErrorRef& error, std::int64_t code, std::optional<std::int64_t> status,
                 const std::string& description)
{
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VTWCWebSocketErrorDomain);
    EXPECT_EQ(error->code(), code);
    EXPECT_EQ(error->localizedDescription(), description);
    const auto found = error->userInfo().find(VTWCHTTPResponseErrorKey);
    if (status) {
        ASSERT_NE(found, error->userInfo().end());
        EXPECT_EQ(std::get<std::int64_t>(found->second), *status);
    } else {
        EXPECT_EQ(found, error->userInfo().end());
    }
}

TEST(VTWCProxyConnect, ProxyAndTargetFromTheArguments)
{
    // Port 0 counts as no port. The target then takes 80 or 443 from its scheme, and the proxy
    // takes 80, 443 or 1080 from types 1, 2 and 3. A missing proxy host resets the stored type to
    // 0. Type 7 is kept as given, but its proxy URL has neither scheme nor port, while type 0
    // ignores the host it was passed.
    const struct {
        const char* url;
        std::uint64_t type;
        const char* host;
        std::uint16_t port;
        std::uint64_t storedType;
        const char* proxyURL;  // "" for none
        const char* target;
        bool secure;
    } cases[] = {
        {"ws://a.test/", 1, "p.test", 0, 1, "http://p.test:80", "ws://a.test:80/", false},
        {"wss://a.test/x", 2, "p.test", 0, 2, "https://p.test:443", "wss://a.test:443/x", true},
        {"WSS://a.test:8443/", 3, "p.test", 0, 3, "socks://p.test:1080", "wss://a.test:8443/", true},
        {"https://a.test:0/", 3, "p.test", 1081, 3, "socks://p.test:1081", "https://a.test:443/", true},
        {"ws://a.test/", 1, "", 8080, 0, "", "ws://a.test:80/", false},
        {"ws://a.test/", 7, "p.test", 8080, 7, "//p.test", "ws://a.test:80/", false},
        {"ws://a.test/", 0, "p.test", 8080, 0, "", "ws://a.test:80/", false},
    };
    for (const auto& c : cases) {
        // Several rows share a URL, so the type is added to tell them apart in a failure message.
        SCOPED_TRACE(c.url + std::string(" ") + std::to_string(c.type));
        const auto connector = VTWCProxyConnect::initWithURL(CUrl::Parse(c.url), c.type, c.host, c.port);
        EXPECT_EQ(connector->proxyType(), c.storedType);
        EXPECT_EQ(connector->proxyURL() ? connector->proxyURL()->AbsoluteString() : "", c.proxyURL);
        EXPECT_EQ(connector->URL().AbsoluteString(), c.target);
        EXPECT_EQ(connector->connectionRequiresSSL(), c.secure);
    }
}

TEST(VTWCProxyConnectDeathTest, MissingUrlIsFatal)
{
    test::CStderrLogSink sink;
    // The pattern is matched against what the dying child process wrote to stderr, so the log has
    // to reach stderr for this to pass.
    EXPECT_DEATH(VTWCProxyConnect::initWithURL(std::nullopt), "Invalid parameter not satisfying: URL");
}

// Where the connector dials: the target, or the HTTP proxy; a SOCKS proxy and an unknown
// type go to the target (the SOCKS proxy through the streams).
TEST(VTWCProxyConnect, DialsTheTargetOrTheHttpProxy)
{
    // The proxy port is passed as 0, so the defaults show: types 1 and 2 dial p.test on 80 and
    // 443, while types 0, 3 and 7 dial a.test on the port of its own scheme, 80.
    const struct {
        std::uint64_t type;
        const char* host;
        std::uint32_t port;
        bool socks;
    } cases[] = {
        {0, "a.test", 80, false}, {1, "p.test", 80, false}, {2, "p.test", 443, false},
        {3, "a.test", 80, true},  {7, "a.test", 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CConnection connection("ws://a.test/", c.type, "p.test", 0);
        NSInputStreamPtr input;
        connection.recorder->MakeStreams(
            [&](NSInputStreamPtr& in, NSOutputStreamPtr& out, const std::string&, std::uint32_t) {
                // A port with nothing behind it: the connection fails once the streams were looked at.
                CreatePairWithSocketToHost("127.0.0.1", test::ClosedLoopbackPort(), &in, &out);
                // Kept beyond the connector's use of it, so that the SOCKS setting can be read
                // after the connection has failed.
                input = in;
            });
        connection.Open();
        ASSERT_TRUE(connection.recorder->WaitForEnd());
        const auto dialled = connection.recorder->Dialled();
        // Exactly one dial: a failed connection is reported and not tried again.
        ASSERT_EQ(dialled.size(), 1u);
        EXPECT_EQ(dialled[0], std::make_pair(std::string(c.host), c.port));
        const auto socks = input->propertyForKey(NSStreamSOCKSProxyConfigurationKey);
        // The property holds this type just when the connector configured SOCKS on the stream. The
        // port below is the type's default of 1080, since 0 was passed.
        EXPECT_EQ(std::holds_alternative<CSOCKSProxyConfiguration>(socks), c.socks);
        if (c.socks) {
            EXPECT_EQ(std::get<CSOCKSProxyConfiguration>(socks).host, "p.test");
            EXPECT_EQ(std::get<CSOCKSProxyConfiguration>(socks).port, 1080);
        }
        // The stream's own error is passed on unchanged: the proxy's name, or the refused connection.
        ASSERT_TRUE(connection.recorder->Error());
        EXPECT_EQ(connection.recorder->Error()->domain(), c.socks ? "kCFErrorDomainCFNetwork" : "NSPOSIXErrorDomain");
        EXPECT_EQ(connection.recorder->Ends(), 1);
    }
}

// Gives each test a fresh echo peer as the target behind the proxy. Bytes that come back have
// therefore crossed the whole path and not merely reached the proxy.
class ThroughRealProxies : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE(test::IsPythonAvailable(), "python3");
        ASSERT_TRUE(echo.Start());
    }

    test::CEchoPeer echo;
};

TEST_F(ThroughRealProxies, DirectAndThroughTinyproxyWithBasicCredentials)
{
    KIT_REQUIRE_PROGRAM(test::CTinyproxyPeer::kProgram);
    test::CTinyproxyPeer open;
    test::CTinyproxyPeer guarded;
    ASSERT_TRUE(open.Start());
    ASSERT_TRUE(guarded.Start("kit", "secret"));
    const std::string url = "ws://127.0.0.1:" + std::to_string(echo.Port()) + "/";
    const struct {
        const char* name;
        std::uint64_t type;
        std::uint16_t port;
        std::size_t asked;
    } cases[] = {
        {"direct", VTWCProxyTypeNone, 0, 0},
        {"tinyproxy", VTWCProxyTypeHTTP, open.Port(), 0},
        {"tinyproxy asking for credentials", VTWCProxyTypeHTTP, guarded.Port(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CConnection connection(url, c.type, "127.0.0.1", c.port);
        // Prepared in all three rows, though just the guarded proxy should ask. The count of
        // challenges in the others has to stay 0 even with an answer at hand.
        connection.recorder->Answer(Basic("kit", "secret"));
        connection.Open();
        ASSERT_TRUE(connection.recorder->WaitForEnd());
        // The streamed text is evaluated just when the assertion fails, so the null error of a
        // success is not dereferenced.
        ASSERT_FALSE(connection.recorder->Error()) << connection.recorder->Error()->description();
        const auto asked = connection.recorder->AskedSoFar();
        ASSERT_EQ(asked.size(), c.asked);
        if (c.asked != 0) {
            // The first challenge reports no failures: the request that went out without
            // credentials does not count as one.
            EXPECT_EQ(asked[0].failureCount, 0u);
            EXPECT_EQ(asked[0].value, "Basic realm=\"Tinyproxy\"");
            EXPECT_EQ(asked[0].proxyURL, "http://127.0.0.1:" + std::to_string(c.port));
        }
        // The connector keeps nothing once it has handed over.
        EXPECT_FALSE(connection.connector->inputStream());
        EXPECT_FALSE(connection.connector->outputStream());
        const auto [input, output] = connection.recorder->Streams();
        ExpectEcho(input, output, std::string("through ") + c.name);
    }
    // The echo alone would also succeed on a direct connection. The proxy's log shows that the
    // tunnel request really passed through it.
    EXPECT_NE(guarded.Log().find("CONNECT"), std::string::npos);
}

TEST_F(ThroughRealProxies, ThroughSocksWithAndWithoutCredentials)
{
    KIT_REQUIRE_PROGRAM(test::CMicrosocksPeer::kProgram);
    test::CMicrosocksPeer open;
    test::CMicrosocksPeer guarded;
    ASSERT_TRUE(open.Start());
    ASSERT_TRUE(guarded.Start("kit", "secret"));
    const std::string url = "ws://localhost:" + std::to_string(echo.Port()) + "/";
    for (const bool credentials : {false, true}) {
        SCOPED_TRACE(credentials);
        CConnection connection(url, VTWCProxyTypeSOCKS, "127.0.0.1", (credentials ? guarded : open).Port());
        if (credentials) {
            // SOCKS credentials are given in advance, before opening. They do not go through the
            // challenge callback, which is why no challenge is expected in either round.
            connection.connector->setSOCKSProxyCredentials("kit", "secret");
        }
        connection.Open();
        ASSERT_TRUE(connection.recorder->WaitForEnd());
        ASSERT_FALSE(connection.recorder->Error()) << connection.recorder->Error()->description();
        EXPECT_TRUE(connection.recorder->AskedSoFar().empty());
        const auto [input, output] = connection.recorder->Streams();
        ExpectEcho(input, output, "through socks");
    }
    // Without the credentials the proxy asks for, the stream's error reaches the delegate.
    CConnection refused(url, VTWCProxyTypeSOCKS, "127.0.0.1", guarded.Port());
    refused.Open();
    ASSERT_TRUE(refused.recorder->WaitForEnd());
    ASSERT_TRUE(refused.recorder->Error());
    EXPECT_EQ(refused.recorder->Error()->domain(), "kCFErrorDomainCFNetwork");
}

// Scripted proxies: each answer sequence and how the connector ends.
TEST_F(ThroughRealProxies, ScriptedAnswers)
{
    // Eleven demands are the most that lead to a challenge. They carry failure counts 0 to 10; the
    // twelfth ends the connection without asking again, so both long rows expect 11 challenges and
    // differ in how they end.
    const std::string demand = "407 Basic realm=\"kit\"";
    std::vector<std::string> elevenDemands(11, demand);
    std::vector<std::string> twelveDemands(12, demand);
    std::vector<std::string> elevenThenOpen = elevenDemands;
    elevenThenOpen.push_back("200");
    // The codes separate three kinds of failure: 2006 for a status other than 200 or 407, 2008 for
    // a scheme the connector does not handle, and 2007 for credentials that are missing, malformed
    // or refused too often. Unsupported schemes expect no challenge although an answer is ready. A
    // credential rejected locally still reports 407, the last status the proxy sent.
    const struct {
        const char* name;
        std::vector<std::string> answers;
        std::optional<std::string> credential;
        std::size_t asked;
        std::int64_t code;  // 0: the tunnel stands
        std::optional<std::int64_t> status;
        const char* description;
    } cases[] = {
        {"200 opens", {"200"}, std::nullopt, 0, 0, std::nullopt, ""},
        {"299 is no success", {"299"}, std::nullopt, 0, 2006, 299, "Received bad response code from proxy server: 299."},
        {"502", {"502"}, std::nullopt, 0, 2006, 502, "Received bad response code from proxy server: 502."},
        {"NTLM is not asked about", {"407 NTLM"}, "x", 0, 2008, 407, "Unsupported proxy authentication method"},
        {"Negotiate neither", {"407 Negotiate abc"}, "x", 0, 2008, 407, "Unsupported proxy authentication method"},
        {"no scheme", {"407"}, "x", 0, 2008, 407, "Unsupported proxy authentication method"},
        {"Digest then open", {"407 Digest realm=\"kit\", nonce=\"1\"", "200"}, "Digest username=\"kit\"", 1, 0,
         std::nullopt, ""},
        {"a demand with its body, then open", {"407+body Basic realm=\"kit\"", "200"}, Basic("kit", "secret"), 1, 0,
         std::nullopt, ""},
        {"eleven demands asked, then open", elevenThenOpen, Basic("kit", "wrong"), 11, 0, std::nullopt, ""},
        {"the twelfth demand fails", twelveDemands, Basic("kit", "wrong"), 11, 2007, 407,
         "To many proxy authetntication failures"},
        {"an empty answer", {demand}, "", 1, 2007, 407, "Empty credential has been received when autheticating proxy"},
        {"no answer", {demand}, std::nullopt, 1, 2007, 407,
         "Empty credential has been received when autheticating proxy"},
        {"an answer with a line break", {demand}, "Basic a\r\nX-Injected: 1", 1, 2007, 407,
         "Invalid credential has been received when autheticating proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own proxy and connector, so unused answers and failure counts cannot
        // carry over into the next.
        test::CScriptedProxyPeer proxy;
        ASSERT_TRUE(proxy.Start(c.answers));
        const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
        CConnection connection("ws://" + target + "/", VTWCProxyTypeHTTP, "127.0.0.1", proxy.Port());
        connection.recorder->Answer(c.credential);
        connection.Open();
        ASSERT_TRUE(connection.recorder->WaitForEnd());
        const auto asked = connection.recorder->AskedSoFar();
        ASSERT_EQ(asked.size(), c.asked);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            // The count equals the challenge's position: 0 for the first, 1 for the second, up to
            // 10 in the rows with eleven challenges.
            EXPECT_EQ(asked[i].failureCount, i);
        }
        const auto requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        // The first request is compared whole, which also proves that it has no
        // Proxy-Authorization line even when a credential is ready. The port belongs to the
        // CONNECT line alone and is left out of Host.
        EXPECT_EQ(requests[0], "CONNECT " + target +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                                   "Proxy-Connection: keep-alive\r\n\r\n");
        // Later requests exist just after a demand. The credential has to appear exactly as the
        // delegate gave it, as the last field before the blank line.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].find("\r\nProxy-Authorization: " + c.credential.value_or("") + "\r\n\r\n"),
                      std::string::npos)
                << requests[i];
        }
        if (c.code == 0) {
            ASSERT_FALSE(connection.recorder->Error()) << connection.recorder->Error()->description();
            const auto [input, output] = connection.recorder->Streams();
            // For the row whose demand has a body, this also shows that the body was consumed:
            // leftover bytes would come before the echoed text and break the comparison.
            ExpectEcho(input, output, "tunnelled");
            continue;
        }
        ExpectError(connection.recorder->Error(), c.code, c.status, c.description);
        EXPECT_EQ(connection.recorder->Ends(), 1);
    }
}

// A wss target without a port is tunnelled to port 443; the Host line has the host alone.
TEST_F(ThroughRealProxies, SecureTargetWithoutPort)
{
    // The 500 ends the attempt after one request, before any TLS with the target. The target's
    // name goes to the proxy as text, so the host need not exist.
    test::CScriptedProxyPeer proxy;
    ASSERT_TRUE(proxy.Start({"500"}));
    CConnection connection("wss://service.test/notify", VTWCProxyTypeHTTP, "127.0.0.1", proxy.Port());
    connection.Open();
    ASSERT_TRUE(connection.recorder->WaitForEnd());
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Cuts the request before its Connection line, leaving the request line and Host to compare.
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\nConnection")),
              "CONNECT service.test:443 HTTP/1.1\r\nHost: service.test");
}

// Through a tunnel, TLS names the target (not the proxy) and the stream checks its chain; the
// package's base security policy trusts no server, so a connection without the stream security
// policy fails closed.
TEST_F(ThroughRealProxies, TlsThroughTheTunnelNamesTheTargetAndTheBasePolicyTrustsNoServer)
{
    KIT_REQUIRE_PROGRAM(test::CTinyproxyPeer::kProgram);
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    test::CTestCertificates certificates;
    ASSERT_TRUE(certificates.MakeAuthority("ca"));
    ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
    const auto leaf = certificates.LeafFiles("server");
    test::CEchoPeer secure;
    ASSERT_TRUE(secure.Start(leaf.certificate, leaf.key));
    test::CTinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Start());
    // OpenSSL takes its default roots from these two variables. Pointing both into the test's
    // directory makes the test authority the root in use. They have to be set before the
    // connection opens and stay set through the handshake, so the object lives to the end of the
    // test.
    test::CScopedEnvironment roots({{"SSL_CERT_FILE", certificates.AuthorityFile("ca")},
                                    {"SSL_CERT_DIR", certificates.Directory() + "/none"}});
    // The proxy was started without a certificate, so even with the HTTPS type it is spoken to in
    // clear. TLS begins inside the tunnel, with the target.
    CConnection connection("wss://localhost:" + std::to_string(secure.Port()) + "/", VTWCProxyTypeHTTPS, "127.0.0.1",
                           proxy.Port());
    connection.Open();
    ASSERT_TRUE(connection.recorder->WaitForEnd());
    ASSERT_FALSE(connection.recorder->Error());
    const auto [input, output] = connection.recorder->Streams();
    // The target is named differently from the proxy's address, so this value tells which of the
    // two the stream will check the certificate against.
    EXPECT_EQ(std::get<std::string>(output->propertyForKey(kCFStreamPropertySocketPeerName)), "localhost");
    const auto policy = VTWCSecurityPolicy::defaultPolicy();
    // Applied to both streams after the handover and before any data is written, so the echo runs
    // with the policy's options in place.
    policy->updateSecurityOptionsInInputStream(input);
    policy->updateSecurityOptionsInOutputStream(output);
    ExpectEcho(input, output, "over TLS");
    // Read after the echo, because there is no peer trust to fetch until the handshake is done.
    // ExpectEcho has closed the streams by now, so the property has to outlive the close.
    const auto trust = input->propertyForKey(kCFStreamPropertySSLPeerTrust);
    ASSERT_TRUE(std::holds_alternative<platform::security::TrustRef>(trust));
    EXPECT_FALSE(policy->evaluateServerTrust(std::get<platform::security::TrustRef>(trust), "localhost"));
}

// Streams the test drives: an input that opens at once and gives nothing, an output that may
// never have space and records what is written.
class CFakeInput : public NSInputStream {
public:
    // Reports the opening from the run loop and not from within this call, so the connector gets
    // the event after open() has returned. The weak pointer covers a stream that is released
    // before the task runs, and the delegate may have been cleared by then.
    void open() override
    {
        m_eStatus = NSStreamStatusOpen;
        CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                if (const auto delegate = self->delegate()) {
                    delegate->streamHandleEvent(self, NSStreamEventOpenCompleted);
                }
            }
        });
    }
    void close() override { m_eStatus = NSStreamStatusClosed; }
    void scheduleInRunLoop(CNetworkRunLoop&) override {}
    void removeFromRunLoop(CNetworkRunLoop&) override {}
    StreamPropertyValue propertyForKey(const std::string&) const override { return std::monostate(); }
    bool setProperty(const StreamPropertyValue&, const std::string&) override { return true; }
    NSStreamStatus streamStatus() const override { return m_eStatus; }
    ErrorRef streamError() const override { return nullptr; }
    // Returns no bytes, so no proxy answer can end the connection before the write times out.
    std::int64_t read(std::uint8_t*, std::size_t) override { return 0; }
    bool hasBytesAvailable() const override { return false; }

private:
    // Atomic because the test thread and the network run loop may both touch it.
    std::atomic<NSStreamStatus> m_eStatus{NSStreamStatusNotOpen};
};

class CFullOutput : public NSOutputStream {
public:
    void open() override { m_eStatus = NSStreamStatusOpen; }
    void close() override { m_eStatus = NSStreamStatusClosed; }
    void scheduleInRunLoop(CNetworkRunLoop&) override {}
    void removeFromRunLoop(CNetworkRunLoop&) override {}
    StreamPropertyValue propertyForKey(const std::string&) const override { return std::monostate(); }
    bool setProperty(const StreamPropertyValue&, const std::string&) override { return true; }
    NSStreamStatus streamStatus() const override { return m_eStatus; }
    ErrorRef streamError() const override { return nullptr; }
    // Would accept whatever it is given. A count of zero at the end therefore proves that the
    // connector held back for lack of space, and not that the stream refused the data.
    std::int64_t write(const std::uint8_t*, std::size_t length) override
    {
        m_nWritten += length;
        return static_cast<std::int64_t>(length);
    }
    bool hasSpaceAvailable() const override { return false; }
    std::size_t Written() const { return m_nWritten; }

private:
    std::atomic<NSStreamStatus> m_eStatus{NSStreamStatusNotOpen};
    std::atomic<std::size_t> m_nWritten{0};
};

// A write that never finds space fails once with "Proxy timeout" after 5 s on the loop clock,
// and nothing is written.
TEST(VTWCProxyConnect, WriteBudgetHoldsOnTheLoopClock)
{
    test::CManualEventLoop loop;
    CConnection connection("ws://a.test/", VTWCProxyTypeHTTP, "p.test", 3128);
    auto output = std::make_shared<CFullOutput>();
    // Both streams are fakes, so p.test is not looked up and no network is involved. The test
    // keeps its own pointer to the output to inspect it afterwards.
    connection.recorder->MakeStreams([&](NSInputStreamPtr& in, NSOutputStreamPtr& out, const std::string&,
                                         std::uint32_t) {
        in = std::make_shared<CFakeInput>();
        out = output;
    });
    const std::uint64_t start = loop.GetCurrentTimeMs();
    std::atomic<std::uint64_t> failedAt{0};
    // The first callback tells the time and the second stands for one wait, moving the clock by 1
    // ms. The 5 s budget thus passes in about five thousand quick steps instead of real time.
    connection.connector->setWriteWaitClock([&] { return loop.GetCurrentTimeMs(); }, [&] { loop.AdvanceMs(1); });
    connection.Open();
    ASSERT_TRUE(connection.recorder->WaitForEnd());
    // The clock moves just when the connector waits, so after the end it still shows the moment of
    // failure, however late this thread wakes.
    failedAt = loop.GetCurrentTimeMs();
    ExpectError(connection.recorder->Error(), 2006, 408, "Proxy timeout");
    EXPECT_EQ(connection.recorder->Ends(), 1);
    EXPECT_EQ(output->Written(), 0u);
    // After 5 s of the loop clock and not before.
    EXPECT_EQ(failedAt - start, 5001u);
    // On failure the connector closes the stream itself, as no one receives it through the
    // delegate.
    EXPECT_EQ(output->streamStatus(), NSStreamStatusClosed);
}

}  // namespace
}  // namespace vantorkit
