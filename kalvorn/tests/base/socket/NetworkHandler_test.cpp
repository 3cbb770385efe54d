// The network handler against real peers on 127.0.0.1: openssl s_server as a TLS
// echo peer (certificates made at test time), checked through the client's own
// certificate manager or a scripted one; plain TCP peers of the test.
#include "base/socket/NetworkHandler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "SocketRecorder.h"
#include "api/CoreFacilities.h"
#include "base/security/CertificateManager.h"
#include "base/security/CommonSecurityPolicy.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "support/CapturingLogSink.h"
#include "support/ProgramRequirement.h"
#include "support/RecordingPowerManagement.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"
#include "support/TestPKI.h"
#include "support/TlsEchoPeer.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using test::CSocketRecorder;

// A certificate manager whose answer the test scripts: given from a thread of its own
// (not the core thread), or never. It counts the questions and the withdrawals.
class CScriptedCertificateManager : public ICertificateManager {
public:
    // Joins the answering threads before the members go; a std::thread destroyed while still
    // joinable ends the process with std::terminate.
    ~CScriptedCertificateManager() override
    {
        for (std::thread& thread : m_Threads) {
            thread.join();
        }
    }
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return true; }
    // Counts the question whether or not an answer is scripted. With one, a new thread gives it,
    // so the call returns without waiting for the result. The request and the result are copied
    // into the thread, which therefore needs neither the caller's reference nor the answer member.
    void ValidateCertificates(const CCertificateValidationRequest& request) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++validations;
        if (answer) {
            m_Threads.emplace_back([request, result = *answer] {
                request.m_pRequester->OnCertificateValidationResult(request, result);
            });
        }
    }
    // Only counts. A thread already started by ValidateCertificates still delivers its answer
    // after a withdrawal.
    void CancelCertificateValidations(ICertificateRequester*) override { ++cancellations; }
    platform::security::IdentityRef GetClientIdentityRef() override { return identity; }

    // Set before the manager is handed to a handler. Left empty, the question stays open and the
    // handler has to end the wait itself.
    std::optional<CCertificateValidationResult> answer;
    // What a handler presents as its own certificate. The listener test sets it on the server
    // side; elsewhere it keeps its default value.
    platform::security::IdentityRef identity;
    // Atomic because the test thread reads the counters while the handler may still be calling the
    // manager from another thread.
    std::atomic<int> validations{0};
    std::atomic<int> cancellations{0};

private:
    std::mutex m_Mutex;
    std::vector<std::thread> m_Threads;
};

// A policy with the given suite lists over the common policy (TLS 1.2 and 1.3).
class CSuitePolicy : public CCommonSecurityPolicy {
public:
    CSuitePolicy(CipherSuiteIds suites, CipherSuiteIds tls13)
        : CCommonSecurityPolicy(eTLS_VERSION_1_2 | eTLS_VERSION_1_3, ~0ull, {}, true, {}),
          m_Suites(std::move(suites)),
          m_TLS13(std::move(tls13))
    {
    }
    // Both getters return references to members, so a list stays valid only as long as the policy
    // object does.
    const CipherSuiteIds& GetCipherSuites() const override { return m_Suites; }
    const CipherSuiteIds& GetTLS13CipherSuites() const override { return m_TLS13; }

private:
    CipherSuiteIds m_Suites;
    CipherSuiteIds m_TLS13;
};

// A handler whose TLS set-up the test reads.
class CExposedHandler : public CNetworkHandler {
public:
    using CNetworkHandler::CNetworkHandler;
    using CNetworkHandler::ConfigureParameters;
    using CNetworkHandler::MakeVerifyBlock;
    // Sets the name without a connect, so that ConfigureParameters can be tried with a target that
    // is never contacted.
    void SetServerName(const std::string& name) { m_sServerName = name; }
};

// Owns what a TLS connection needs: two authorities, three server certificates, a running hub and
// a started certificate manager. Tests start a peer, take a recorder and call Connect; the handler
// then works on the core thread while the test thread waits on the recorder. Handlers are kept in
// sockets until TearDown destroys them on the core thread.
class NetworkHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(test::kOpensslPath);
        // Only authority goes into the manager's store. server and strangerServer carry the same
        // names and differ in their issuer; server and elsewhere share the issuer and differ in
        // their names. Each failing test can thus blame one cause, the chain or the name.
        authority = test::IssueAuthority("/CN=Kit socket test authority");
        stranger = test::IssueAuthority("/CN=Kit stranger authority");
        server = Issue(*authority, "localhost", "DNS:localhost,IP:127.0.0.1");
        strangerServer = Issue(*stranger, "localhost", "DNS:localhost,IP:127.0.0.1");
        elsewhere = Issue(*authority, "elsewhere.test", "DNS:elsewhere.test");

        CSecurityPolicyConfiguration configuration;
        configuration.m_bPrivateTrustStoreEnabled = true;
        configuration.m_eTrustStoreMode = eMODE_PRIVATE_ONLY;
        // Power management and policy are given to the hub before the manager and any handler are
        // made. Some tests replace the policy later, before they create their own handlers.
        running.hub->SetPowerManagement(std::make_shared<test::CRecordingPowerManagement>());
        running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(configuration));
        manager = std::make_shared<CAppCertificateManager>(running.hub, configuration, data.Path().string());
        // The store is filled before the manager starts on the core thread. A failure here ends
        // SetUp, and GoogleTest then skips the test body but still runs TearDown.
        ASSERT_EQ(manager->SetCertificates({authority->Pem()}).m_eCode, eCERT_STORE_SUCCESS);
        running.OnLoop([&] { manager->Start(); });
    }

    void TearDown() override
    {
        // Sockets go first and the manager is shut down after them, because a handler may still
        // withdraw its open certificate question from the manager while it closes. Both steps run
        // on the core thread, where the handlers do their work.
        running.OnLoop([&] {
            for (CSocket* socket : sockets) {
                socket->Destroy();
            }
            sockets.clear();
            // SetUp may have stopped before the manager was made.
            if (manager) {
                manager->Shutdown();
            }
        });
        // Runs before the members are destroyed. The recorders are declared after running and so
        // go before it; no report may still be under way to them by then.
        running.Settle();
    }

    test::TestCertificatePtr Issue(const test::CTestCertificate& issuer, const std::string& name,
                                   const std::string& names)
    {
        test::CertificateSpec spec;
        spec.subject = "/CN=" + name;
        spec.extensions = {"basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
                           "extendedKeyUsage=serverAuth", "subjectAltName=" + names};
        return test::IssueCertificate(spec, &issuer);
    }

    // s_server with the certificate, its chain file holding the certificate alone.
    bool StartPeer(test::CTlsEchoPeer& peer, const test::CTestCertificate& certificate,
                   const std::vector<std::string>& extra = {})
    {
        // The counter gives each peer of a test its own files: a test that starts three peers
        // writes peer1.pem and peer1.key up to peer3.pem and peer3.key. The name is fixed before
        // the call, so the order in which the two files are written does not matter.
        const std::string name = "peer" + std::to_string(++m_nFiles);
        return peer.Start(files.Write(name + ".pem", certificate.Pem()), files.Write(name + ".key", certificate.KeyPem()),
                          extra);
    }

    // A handler made by the core facilities on the core thread, connecting to remote;
    // afterStart runs there right after StartConnect.
    CNetworkHandler* Connect(const CTransportAddress& remote, CSocketRecorder& recorder,
                             const std::shared_ptr<ICertificateManager>& certificateManager,
                             std::uint32_t timeoutMs = CSocket::kDefaultConnectTimeoutMs,
                             const std::function<void(CNetworkHandler*)>& afterStart = nullptr)
    {
        // Filled in by the lambda on the core thread. An ASSERT that fails in there leaves only
        // the lambda, so the caller still gets the pointer and the test goes on.
        CNetworkHandler* handler = nullptr;
        running.OnLoop([&] {
            handler = static_cast<CNetworkHandler*>(running.hub->CreateSocket(1, certificateManager));
            // Kept before the first check that can fail, so that TearDown destroys the handler
            // even when Bind or StartConnect does not succeed. The observer is likewise added
            // before StartConnect, so that no event is missed.
            sockets.push_back(handler);
            handler->AddObserver(&recorder);
            CSocketError error;
            ASSERT_TRUE(handler->Bind(CTransportAddress("", 0, remote.GetTransport(), eIPv4), 0, &error));
            // True means only that the attempt has begun. A refused port, an unknown name or a bad
            // certificate comes later, as a "connect failed" event with its error.
            ASSERT_TRUE(handler->StartConnect(remote, timeoutMs, &error)) << error;
            // Reports come on the core thread, which is busy with this lambda, so none of them can
            // come before afterStart has run. What it sends is therefore given before the
            // connected report.
            if (afterStart) {
                afterStart(handler);
            }
        });
        return handler;
    }

    // Handlers hold plain pointers to the recorders. A std::list leaves its elements in place when
    // it grows, so the references given out earlier stay valid when a test asks for another one.
    CSocketRecorder& NewRecorder() { return recorders.emplace_back(); }

    std::thread::id LoopThread()
    {
        std::thread::id id;
        running.OnLoop([&] { id = std::this_thread::get_id(); });
        return id;
    }

    // For use on the core thread, in an observer's callback or inside OnLoop. It returns void
    // because ASSERT_TRUE needs that; a failed check leaves only this helper.
    static void Send(CSocket* socket, const std::string& text)
    {
        ASSERT_TRUE(socket->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // The events by name; expects the connect failure with that error, then the close, both on the core thread.
    void ExpectConnectFailure(CSocketRecorder& recorder, const CSocketError& expected)
    {
        // "closed" is the last event expected. Settling after it gives a surplus event the chance
        // to show up, and the exact list of names below would then fail.
        ASSERT_TRUE(recorder.WaitFor("closed"));
        running.Settle();
        const auto events = recorder.Events();
        // An ASSERT, since the lines below index two events and must not run with fewer.
        ASSERT_EQ(recorder.Names(), (std::vector<std::string>{"connect failed", "closed"}));
        // Both parts of the error are compared: the type and the system's error number, which is 0
        // except where the kernel refused, as with ECONNREFUSED.
        EXPECT_EQ(events[0].error, expected);
        const std::thread::id loop = LoopThread();
        EXPECT_EQ(events[0].thread, loop);
        EXPECT_EQ(events[1].thread, loop);
    }

    // Declared first and so destroyed last: the manager, the recorders and the directories are
    // gone before the hub is.
    test::CRunningHub running;
    // The certificate manager's own directory, kept apart from files, which takes the peers'
    // certificates and keys.
    test::CScratchDirectory data;
    test::CScratchDirectory files;
    test::TestCertificatePtr authority;
    test::TestCertificatePtr stranger;
    test::TestCertificatePtr server;
    test::TestCertificatePtr strangerServer;
    test::TestCertificatePtr elsewhere;
    std::shared_ptr<CAppCertificateManager> manager;
    std::vector<CSocket*> sockets;  // core thread
    // They outlive the sockets, which TearDown destroys.
    std::list<CSocketRecorder> recorders;
    int m_nFiles = 0;
};

// Makes count lines of length letters and a newline each, count * (length + 1) bytes in all:
// Lines(1024, 1023) is 1,048,576 bytes. Each line starts seven letters after the one before ('a',
// 'h', 'o' and so on) and a start comes back only after 26 lines, so lost or swapped neighbouring
// lines change the text.
std::string Lines(std::size_t count, std::size_t length)
{
    std::string text;
    text.reserve(count * (length + 1));
    for (std::size_t line = 0; line < count; ++line) {
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + (line * 7 + i) % 26);
        }
        text += '\n';
    }
    return text;
}

// Covers a whole connection: a send before it is ready, a large send from the connected report,
// the answers, and then the calls a connected handler must refuse.
TEST_F(NetworkHandlerTest, EchoesInOrderBothWaysOverTlsToANamedHost)
{
    test::CTlsEchoPeer peer;
    ASSERT_TRUE(StartPeer(peer, *server));
    const std::string small = "one\ntwo\nthree\n";
    const std::string large = Lines(1024, 1023);  // 1 MiB
    CSocketRecorder& recorder = NewRecorder();
    // Given after the connected report, behind what waits since before it.
    recorder.onConnected = [&](CSocket* socket) { Send(socket, large); };
    CSocketAddress remote;
    // A name: looked up by the platform, announced (SNI) and checked against the certificate.
    ASSERT_TRUE(remote.SetHostName("localhost", peer.Port(), eTLS));
    // Before the connection is ready: kept in the send cache.
    CNetworkHandler* handler = Connect(remote, recorder, manager, CSocket::kDefaultConnectTimeoutMs,
                                       [&](CNetworkHandler* started) { Send(started, small); });
    // The peer sends each line back reversed ("one" as "eno"), so matching data has really passed
    // through it. The 14 bytes of small come first, then the 1,048,576 of large, because what was
    // cached before the connection must leave ahead of what was given later.
    const std::string expected = test::ReversedLines(small + large);
    ASSERT_TRUE(recorder.WaitForData(expected.size())) << recorder.Data().size() << "\n" << peer.Log();
    // EXPECT_TRUE on the comparison keeps a failure from printing two texts of a megabyte each.
    EXPECT_TRUE(recorder.Data() == expected);
    const std::thread::id loop = LoopThread();
    // One entry for each data report; the ASSERT stops at the first wrong thread instead of
    // repeating the failure for the rest.
    for (const std::thread::id thread : recorder.DataThreads()) {
        ASSERT_EQ(thread, loop);
    }
    // The peer's own log shows that the name really went out in the handshake.
    EXPECT_NE(peer.Log().find("extension_type=server_name"), std::string::npos);

    // The second StartConnect is refused with an invalid state and must not disturb the running
    // connection. The event list below proves it, holding no "connect failed".
    running.OnLoop([&] {
        EXPECT_TRUE(handler->IsConnected());
        CSocketError error;
        EXPECT_FALSE(handler->StartConnect(remote, &error));
        EXPECT_EQ(error.m_eType, eSOCKET_ERROR_INVALID_STATE);
        EXPECT_EQ(handler->GetLocalAddress().GetHost(), "127.0.0.1");
        // A handler has no descriptor of its own.
        EXPECT_FALSE(handler->SetDSCPMarking(46));
        EXPECT_FALSE(handler->SetTcpNoDelay(true, nullptr));
        // Only the first Close does anything. The second returns false and reports nothing, hence
        // the single "closed" below.
        EXPECT_TRUE(handler->Close());
        EXPECT_FALSE(handler->Close());
    });
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"connected", "closed"}));
}

// Data reaches the observers from inside the connection's own work on the core thread:
// what an observer does there (answer, close, destroy) holds at once.
TEST_F(NetworkHandlerTest, AnObserverMayAnswerCloseOrDestroyFromTheDataReport)
{
    enum class Reaction { kAnswer, kClose, kDestroy };
    constexpr int kAnswers = 20;
    // Each reaction gets a fresh peer and recorder. The callbacks refer to variables of this loop
    // body, so each pass must have ended its handler's reports before it leaves the body.
    for (const Reaction reaction : {Reaction::kAnswer, Reaction::kClose, Reaction::kDestroy}) {
        SCOPED_TRACE(static_cast<int>(reaction));
        test::CTlsEchoPeer peer;
        ASSERT_TRUE(StartPeer(peer, *server));
        CSocketRecorder& recorder = NewRecorder();
        const std::string first = "one\ntwo\nthree\n";
        // The full answer is known in advance: the three lines of first reversed, then "1 rewsna"
        // up to "02 rewsna". That is 14 + 9 * 9 + 11 * 10 = 205 bytes, the amount waited for
        // below.
        std::string expected = test::ReversedLines(first);
        for (int i = 1; i <= kAnswers; ++i) {
            expected += test::ReversedLines("answer " + std::to_string(i) + "\n");
        }
        int answers = 0;  // core thread
        recorder.onConnected = [&](CSocket* socket) { Send(socket, first); };
        recorder.onData = [&, reaction](CSocket* socket, const std::uint8_t*, std::size_t) {
            switch (reaction) {
                case Reaction::kAnswer:
                    // One answer for each data report until twenty are sent. Each answer comes
                    // back and causes a further report, so the exchange keeps itself going,
                    // however the peer's lines are split or joined into reports.
                    if (answers < kAnswers) {
                        Send(socket, "answer " + std::to_string(++answers) + "\n");
                    }
                    break;
                case Reaction::kClose:
                    socket->Close();
                    break;
                case Reaction::kDestroy:
                    // Taken out of the list before Destroy, or TearDown would destroy the socket a
                    // second time. The list belongs to the core thread and this report runs there,
                    // so no lock is needed.
                    sockets.erase(std::find(sockets.begin(), sockets.end(), socket));
                    socket->Destroy();
                    break;
            }
        };
        // With kDestroy the handler may be gone by the time the test thread looks at this pointer,
        // so only the kAnswer branch below uses it.
        CNetworkHandler* handler = Connect(CTransportAddress("127.0.0.1", peer.Port(), eTLS, eIPv4), recorder, manager);
        if (reaction == Reaction::kAnswer) {
            ASSERT_TRUE(recorder.WaitForData(expected.size())) << recorder.Data();
            // Closed on the core thread: no report runs after this case.
            running.OnLoop([&] { handler->Close(); });
            EXPECT_TRUE(recorder.Data() == expected) << recorder.Data();
            continue;
        }
        // One byte is enough, as the reaction takes place within the first report. Settling then
        // leaves room for a wrongly delivered second one.
        ASSERT_TRUE(recorder.WaitForData(1));
        running.Settle();
        // Nothing reaches the observers after the first report.
        EXPECT_EQ(recorder.DataThreads().size(), 1u);
        // Close tells the observers; Destroy does not, so its list ends at "connected".
        EXPECT_EQ(recorder.Names(), reaction == Reaction::kClose ? (std::vector<std::string>{"connected", "closed"})
                                                                 : (std::vector<std::string>{"connected"}));
    }
}

TEST_F(NetworkHandlerTest, APeerThatEndsTheStreamClosesWithoutAnError)
{
    // In place before the handler connects, so that it catches the messages about the end of the
    // stream.
    test::CCapturingLogSink log;
    test::CTlsEchoPeer peer;
    ASSERT_TRUE(StartPeer(peer, *server));
    CSocketRecorder& recorder = NewRecorder();
    // s_server -rev ends the connection on this line.
    recorder.onConnected = [&](CSocket* socket) { Send(socket, "CLOSE\n"); };
    Connect(CTransportAddress("127.0.0.1", peer.Port(), eTLS, eIPv4), recorder, manager);
    ASSERT_TRUE(recorder.WaitFor("closed"));
    running.Settle();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"connected", "closed"}));
    // The two messages show which way the handler took: it saw the end of the stream and closed
    // because of that.
    EXPECT_FALSE(log.Matching("received NULL.").empty());
    EXPECT_FALSE(log.Matching("Received termination sequence.").empty());
}

// The certificate carries the right names and is well formed; only its issuer is missing from the
// store, so the failure can come from the chain alone.
TEST_F(NetworkHandlerTest, AnUntrustedServerFailsTheConnect)
{
    test::CTlsEchoPeer peer;
    ASSERT_TRUE(StartPeer(peer, *strangerServer));
    CSocketRecorder& recorder = NewRecorder();
    CNetworkHandler* handler = Connect(CTransportAddress("127.0.0.1", peer.Port(), eTLS, eIPv4), recorder, manager);
    ExpectConnectFailure(recorder, {eSOCKET_ERROR_SERVER_UNTRUSTED, 0});
    // A failed connect leaves the object in place but no longer valid; TearDown still has to
    // destroy it.
    running.OnLoop([&] { EXPECT_FALSE(handler->IsValid()); });
}

TEST_F(NetworkHandlerTest, TheServerMustProveTheNameOfTheConnectTarget)
{
    // Trusted chain, another host's name.
    test::CTlsEchoPeer peer;
    ASSERT_TRUE(StartPeer(peer, *elsewhere));
    CSocketRecorder& recorder = NewRecorder();
    Connect(CTransportAddress("127.0.0.1", peer.Port(), eTLS, eIPv4), recorder, manager);
    // Not the error of an untrusted chain: the chain has passed, and the name alone ends the
    // connect.
    ExpectConnectFailure(recorder, {eSOCKET_ERROR_INVALID_SERVER_IDENTITY, 0});
}

// The manager's answers (from a thread of its own, not the core thread), or none,
// and how the connect attempt ends; all reported on the core thread.
struct AnswerCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* target;
    std::optional<etCertificateValidationResult> answer;  // none: never answers
    std::uint32_t timeoutMs;
    CSocketError expected;
    // How many times the manager must have been asked; 0 where the handler has to refuse before it
    // asks.
    int validations;
};

// Adds the table's parameter to the common fixture, so each case gets its own hub, certificates
// and TearDown.
class ManagerAnswer : public NetworkHandlerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ManagerAnswer, EndsTheConnect)
{
    const AnswerCase& c = GetParam();
    test::CTlsEchoPeer peer;
    ASSERT_TRUE(StartPeer(peer, *server));
    auto scripted = std::make_shared<CScriptedCertificateManager>();
    if (c.answer) {
        scripted->answer = CCertificateValidationResult(*c.answer, 0, "");
    }
    CSocketRecorder& recorder = NewRecorder();
    Connect(CTransportAddress(c.target, peer.Port(), eTLS, eIPv4), recorder, scripted, c.timeoutMs);
    ExpectConnectFailure(recorder, c.expected);
    // Read after the connect has failed and the loop has settled, when no further question is to
    // come. The count is exact, so asking twice fails as well.
    EXPECT_EQ(scripted->validations.load(), c.validations);
    if (!c.answer) {
        // The question is withdrawn when the wait ends (and again when the handler closes).
        EXPECT_GE(scripted->cancellations.load(), 1);
    }
}

// Each answer must come out as its own socket error. The first case scripts a trusted answer on
// purpose: it would let the peer in if it were asked for, so the failure with 0 questions can only
// come from the missing name. The last case sets 300 ms, since there the time-out itself ends the
// attempt.
INSTANTIATE_TEST_SUITE_P(
    Table, ManagerAnswer,
    ::testing::Values(
        // Linux connects the unspecified address to this host, which no certificate can name: never asked.
        AnswerCase{"NoServerNameFailsClosed", "0.0.0.0", eCERT_VALIDATION_TRUSTED, CSocket::kDefaultConnectTimeoutMs,
                   {eSOCKET_ERROR_INVALID_SERVER_IDENTITY, 0}, 0},
        AnswerCase{"Expired", "127.0.0.1", eCERT_VALIDATION_ERR_EXPIRED, CSocket::kDefaultConnectTimeoutMs,
                   {eSOCKET_ERROR_SERVER_UNTRUSTED, 0}, 1},
        AnswerCase{"Revoked", "127.0.0.1", eCERT_VALIDATION_ERR_REVOKED, CSocket::kDefaultConnectTimeoutMs,
                   {eSOCKET_ERROR_SERVER_CERTIFICATE_CHAIN_REVOKED, 0}, 1},
        AnswerCase{"ServiceDomain", "127.0.0.1", eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY,
                   CSocket::kDefaultConnectTimeoutMs, {eSOCKET_ERROR_INVALID_SERVICE_DOMAIN_IDENTITY, 0}, 1},
        AnswerCase{"TrustStore", "127.0.0.1", eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR,
                   CSocket::kDefaultConnectTimeoutMs, {eSOCKET_ERROR_PRIVATE_TRUST_STORE_ERROR, 0}, 1},
        // A bounded wait: the connect time-out, while the connect timer is stopped.
        AnswerCase{"NeverAnswers", "127.0.0.1", std::nullopt, 300, {eSOCKET_ERROR_CONNECTION_TIMEOUT, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The TLS layer may keep the verify block longer than the handler lives. The test takes the block,
// destroys the handler and then calls the block, which must refuse the peer without touching the
// handler.
TEST_F(NetworkHandlerTest, AVerifyBlockLeftByItsHandlerRefusesThePeer)
{
    test::CCapturingLogSink log;
    platform::nw::TlsOptions::VerifyBlock block;
    running.OnLoop([&] {
        // Made with new, because the test needs the subclass that exposes MakeVerifyBlock. It is
        // not put into sockets, as it is destroyed a few lines below.
        auto* handler = new CExposedHandler(running.hub, manager, nullptr);
        block = handler->MakeVerifyBlock();
        handler->Destroy();
    });
    running.Settle();
    platform::security::TrustRef trust;
    ASSERT_EQ(platform::security::Trust::CreateWithCertificates({server->Ref()}, {}, &trust),
              platform::security::errSecSuccess);
    // Empty until the block answers. An empty optional does not equal false, so the check below
    // also fails when no answer comes.
    std::optional<bool> answer;
    // Called on the test thread. The answer has to be given before the call returns, because it is
    // read straight after.
    block(trust, [&](bool accepted) { answer = accepted; });
    EXPECT_EQ(answer, false);
    EXPECT_EQ(log.Matching("CNetworkHandler has destroyed").size(), 1u);
}

TEST_F(NetworkHandlerTest, AClosedPortRefusesTheConnect)
{
    CSocketRecorder& recorder = NewRecorder();
    Connect(CTransportAddress("127.0.0.1", test::ClosedLoopbackPort(), eTLS, eIPv4), recorder, manager);
    // Here the kernel's error number is passed on as the second part of the error.
    ExpectConnectFailure(recorder, {eSOCKET_ERROR_SOCKET, ECONNREFUSED});
}

// Port 0 is no remote port for a client; a handler in server mode (listening) takes it.
TEST_F(NetworkHandlerTest, RemotePortZeroIsRefusedOutsideServerModeOnly)
{
    test::CCapturingLogSink log;
    for (const bool bServer : {false, true}) {
        SCOPED_TRACE(bServer ? "server mode" : "client");
        // Each pass counts its own messages; without this the server pass would still find the
        // client's.
        log.Clear();
        running.OnLoop([&] {
            auto* handler = static_cast<CNetworkHandler*>(running.hub->CreateSocket(1, manager));
            sockets.push_back(handler);
            CSocketError error;
            ASSERT_TRUE(handler->Bind(CTransportAddress("127.0.0.1", 0, eTCP, eIPv4), 0, &error));
            if (bServer) {
                // Listen is what puts the handler into server mode, so it has to come before
                // StartConnect.
                ASSERT_TRUE(handler->Listen());
            }
            EXPECT_EQ(handler->StartConnect(CTransportAddress("127.0.0.1", 0, eTCP, eIPv4), &error), bServer);
            // On success the error object is left as it was made; on refusal it names an invalid
            // parameter with no system error.
            EXPECT_EQ(error, bServer ? CSocketError() : CSocketError(eSOCKET_ERROR_INVALID_PARAMETER, 0));
        });
        EXPECT_EQ(log.Matching("Invalid remote address 127.0.0.1 or port 0.").size(), bServer ? 0u : 1u);
    }
}

TEST_F(NetworkHandlerTest, AnUnresolvableNameIsUnrecognized)
{
    CSocketAddress remote;
    // The top-level domain .invalid is reserved and never resolves. Setting the name succeeds,
    // since the lookup belongs to the connect, and so the failure arrives as an event.
    ASSERT_TRUE(remote.SetHostName("nowhere.invalid", 5061, eTLS));
    CSocketRecorder& recorder = NewRecorder();
    Connect(remote, recorder, manager);
    ExpectConnectFailure(recorder, {eSOCKET_ERROR_UNRECOGNIZED_SERVER_NAME, 0});
}

TEST_F(NetworkHandlerTest, OnlyThePolicySuitesThePlatformSupportsAreOffered)
{
    test::CCapturingLogSink log;
    // Installed before the handler is made. Of the three suites, 0x0005 is the one the platform
    // does not support: it must be logged and left out, while the other two are offered.
    running.hub->SetSecurityPolicy(std::make_shared<CSuitePolicy>(ISecurityPolicy::CipherSuiteIds{0xC030, 0x0005},
                                                                  ISecurityPolicy::CipherSuiteIds{0x1301}));
    test::CTlsEchoPeer peer;
    ASSERT_TRUE(StartPeer(peer, *server));
    auto trusting = std::make_shared<CScriptedCertificateManager>();
    // The scripted trust takes the certificate check out of this test, which is about the suites
    // alone.
    trusting->answer = CCertificateValidationResult(eCERT_VALIDATION_TRUSTED, 0, "");
    CSocketRecorder& recorder = NewRecorder();
    recorder.onConnected = [](CSocket* socket) { socket->Close(); };
    Connect(CTransportAddress("127.0.0.1", peer.Port(), eTLS, eIPv4), recorder, trusting);
    ASSERT_TRUE(recorder.WaitFor("closed")) << peer.Log();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"connected", "closed"}));
    std::vector<std::uint16_t> offered = peer.OfferedCipherSuites();
    // The order of the offer is not under test, so the list is sorted to compare it with a fixed
    // one.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::uint16_t>{0x1301, 0xC030}));
    EXPECT_EQ(log.Matching("unsupported cipher suite 0x5").size(), 1u);
    // The logged number counts the policy's lists, 2 + 1 with the unsupported suite included,
    // while two suites are offered.
    EXPECT_EQ(log.Matching("Adding 3 suites").size(), 1u);
}

// A TCP peer of the test that accepts one connection and reads only when asked.
class CSlowReader {
public:
    // A plain TCP client of the test.
    class Client {
    public:
        explicit Client(std::uint16_t port) : m_nSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        ~Client() { close(m_nSocket); }
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error; without it
        // SIGPIPE would end the whole test program.
        void Send(const std::string& text) { send(m_nSocket, text.data(), text.size(), MSG_NOSIGNAL); }
        // Whether the peer ended the connection within the wait.
        bool WaitForEnd(std::chrono::milliseconds wait)
        {
            char buffer[4096];
            for (;;) {
                pollfd readable{m_nSocket, POLLIN, 0};
                // The wait starts again after each piece of data, so it limits the silence and not
                // the total time. A time-out (0) and a failed poll (-1) both return false.
                if (poll(&readable, 1, static_cast<int>(wait.count())) != 1) {
                    return false;
                }
                // Data is read and dropped. 0 is an orderly end and a negative result a broken
                // connection such as a reset; both count as the end.
                if (recv(m_nSocket, buffer, sizeof(buffer), 0) <= 0) {
                    return true;
                }
            }
        }

    private:
        int m_nSocket;
    };

    // Binds to port 0, so the kernel picks a free port, which getsockname then reads back. Since
    // the socket is already listening, the kernel completes a client's connect on its own, before
    // ReadAll accepts it.
    CSlowReader() : m_nListener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_nListener, 1);
        socklen_t length = sizeof(address);
        getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &length);
        m_usPort = ntohs(address.sin_port);
    }
    ~CSlowReader()
    {
        if (m_nAccepted >= 0) {
            close(m_nAccepted);
        }
        close(m_nListener);
    }
    std::uint16_t Port() const { return m_usPort; }
    // Reads until count bytes came or nothing arrives for the wait.
    std::string ReadAll(std::size_t count, std::chrono::milliseconds wait)
    {
        // The connection is accepted at the first read and kept for later ones. If nobody connects
        // within the wait, the result is an empty string.
        pollfd listener{m_nListener, POLLIN, 0};
        if (m_nAccepted < 0 && poll(&listener, 1, static_cast<int>(wait.count())) == 1) {
            m_nAccepted = accept(m_nListener, nullptr, nullptr);
        }
        std::string text;
        std::vector<char> buffer(1 << 16);
        // count says when to stop and is no upper limit: a single recv takes up to 65,536 bytes,
        // so the text may end up longer.
        while (m_nAccepted >= 0 && text.size() < count) {
            pollfd readable{m_nAccepted, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(wait.count())) != 1) {
                break;
            }
            const ssize_t received = recv(m_nAccepted, buffer.data(), buffer.size(), 0);
            if (received <= 0) {
                break;
            }
            text.append(buffer.data(), static_cast<std::size_t>(received));
        }
        return text;
    }

private:
    int m_nListener;
    // -1 until ReadAll has accepted a connection; the destructor closes it only after that.
    int m_nAccepted = -1;
    std::uint16_t m_usPort = 0;
};

TEST_F(NetworkHandlerTest, SendsToAPeerThatDoesNotReadYetWaitForItInOrder)
{
    CSlowReader peer;
    // Far more than the socket buffers hold: the handler keeps the rest and sends on as the peer reads.
    const std::string chunk = Lines(64, 1023);
    constexpr int kChunks = 256;  // 16 MiB
    CSocketRecorder& recorder = NewRecorder();
    // Filled on the core thread and read by the test thread only after the loop has settled.
    std::vector<bool> accepted;
    recorder.onConnected = [&](CSocket* socket) {
        for (int i = 0; i < kChunks; ++i) {
            // Each chunk is 64 * 1024 = 65,536 bytes. A true result means that the handler has
            // taken the data, not that the peer has it, as the peer has read nothing yet.
            accepted.push_back(socket->Send(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        }
    };
    // A plain TCP connection has no certificate to check, so it gets no manager.
    CNetworkHandler* handler = Connect(CTransportAddress("127.0.0.1", peer.Port(), eTCP, eIPv4), recorder, nullptr);
    ASSERT_TRUE(recorder.WaitFor("connected"));
    // The connected report can be recorded while the loop in onConnected is still sending;
    // settling lets it finish before accepted is read.
    running.Settle();
    EXPECT_EQ(accepted, std::vector<bool>(kChunks, true));
    const std::string received = peer.ReadAll(chunk.size() * kChunks, 10s);
    // Must hold before the comparison below, since compare throws when its start lies past the end
    // of the string.
    ASSERT_EQ(received.size(), chunk.size() * kChunks);
    // Compared piece by piece, so a failure prints the index of the first wrong chunk instead of
    // 16 MiB of text.
    for (int i = 0; i < kChunks; ++i) {
        ASSERT_EQ(received.compare(static_cast<std::size_t>(i) * chunk.size(), chunk.size(), chunk), 0) << i;
    }
    running.OnLoop([&] { EXPECT_TRUE(handler->IsConnected()); });
    EXPECT_EQ(recorder.Names(), std::vector<std::string>{"connected"});
}

class ListenerTest : public NetworkHandlerTest, public ::testing::WithParamInterface<etTransportType> {};

// Runs four clients one after another for TLS and three for TCP. The listener has room for one
// accepted handler, so each step depends on what the step before left in that place.
TEST_P(ListenerTest, HasOneAcceptedConnectionAtATime)
{
    test::CCapturingLogSink log;
    const etTransportType transport = GetParam();
    // The listener presents the server's identity; clients accept any server.
    auto serverSide = std::make_shared<CScriptedCertificateManager>();
    // This is the fixture's certificate; further down a recorder of the same name hides it for the
    // rest of the test.
    serverSide->identity = server->Identity();
    auto clientSide = std::make_shared<CScriptedCertificateManager>();
    clientSide->answer = CCertificateValidationResult(eCERT_VALIDATION_TRUSTED, 0, "");
    CSocketRecorder& listenerEvents = NewRecorder();
    CNetworkHandler* listener = nullptr;
    std::uint16_t port = 0;
    // Handlers the listener has accepted, in order. They are not in sockets, so the test itself
    // destroys the first and hands the second to the fixture.
    std::vector<CSocket*> accepted;
    CSocketRecorder& server = NewRecorder();
    listenerEvents.onAccepted = [&](CSocket*, CSocket* socket) {
        accepted.push_back(socket);
        // Added within the accept report. Data is reported on the same thread, so the client's
        // "ping" cannot arrive before the recorder listens.
        socket->AddObserver(&server);
    };
    running.OnLoop([&] {
        listener = static_cast<CNetworkHandler*>(running.hub->CreateSocket(1, serverSide));
        sockets.push_back(listener);
        listener->AddObserver(&listenerEvents);
        CSocketError error;
        ASSERT_TRUE(listener->Bind(CTransportAddress("127.0.0.1", 0, transport, eIPv4), 0, &error));
        ASSERT_TRUE(listener->Listen());
        EXPECT_FALSE(listener->Listen());
        // Bound to port 0, so the real port is known only now; a client needs it because it may
        // not connect to port 0.
        port = listener->GetLocalAddress().GetPort();
    });
    ASSERT_NE(port, 0);

    // For TLS only: over TCP any bytes will do, so this client would be accepted and take the only
    // place.
    if (transport == eTLS) {
        // A client that is no TLS client: its accepted handler fails and the listener destroys it.
        CSlowReader::Client stranger(port);
        stranger.Send("not a handshake\r\n\r\n");
        EXPECT_TRUE(stranger.WaitForEnd(10s));
        running.Settle();
        EXPECT_EQ(log.Matching("] failed.").size(), 1u);
        // The observer heard nothing of the failed handshake. The place is free again too, or the
        // next client would not be accepted.
        EXPECT_TRUE(accepted.empty());
    }

    CSocketRecorder& first = NewRecorder();
    first.onConnected = [&](CSocket* socket) { Send(socket, "ping"); };
    Connect(CTransportAddress("127.0.0.1", port, transport, eIPv4), first, clientSide);
    // Sending "pong" needs the accepted handler, which exists only once the listener has reported
    // it.
    ASSERT_TRUE(listenerEvents.WaitFor("accepted"));
    running.OnLoop([&] {
        ASSERT_EQ(accepted.size(), 1u);
        Send(accepted[0], "pong");
    });
    ASSERT_TRUE(first.WaitForData(4));
    EXPECT_EQ(first.Data(), "pong");

    // While the first is accepted, the next connection is cancelled: its peer sees the close.
    CSocketRecorder& second = NewRecorder();
    Connect(CTransportAddress("127.0.0.1", port, transport, eIPv4), second, clientSide);
    // Only the close is waited for. The kernel may complete a TCP connect before the listener
    // cancels it, so a "connected" before the close is no failure.
    ASSERT_TRUE(second.WaitFor("closed"));
    // Once the accepted handler is gone, the next one is taken.
    running.OnLoop([&] { accepted[0]->Destroy(); });
    CSocketRecorder& third = NewRecorder();
    Connect(CTransportAddress("127.0.0.1", port, transport, eIPv4), third, clientSide);
    ASSERT_TRUE(third.WaitFor("connected"));
    // The second "accepted" belongs to the third client; the cancelled one must not have been
    // reported.
    ASSERT_TRUE(listenerEvents.WaitFor("accepted", 2));
    running.OnLoop([&] {
        ASSERT_EQ(accepted.size(), 2u);
        // Given to the fixture, so that TearDown destroys it with the others. The first one is
        // already gone and must not be added.
        sockets.push_back(accepted[1]);
    });
    // Both accepted handlers report to this recorder, but only the first client sent anything.
    EXPECT_EQ(server.Data(), "ping");
    // The first client heard the end of its stream when the accepted handler went.
    ASSERT_TRUE(first.WaitFor("closed"));
    EXPECT_EQ(first.Names(), (std::vector<std::string>{"connected", "closed"}));
    if (transport == eTLS) {
        // The server asked for a client certificate and accepted clients without one.
        EXPECT_FALSE(log.Matching("Client certificates are not required.").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ListenerTest, ::testing::Values(eTCP, eTLS),
                         [](const auto& info) { return info.param == eTLS ? "TLS" : "TCP"; });

// Builds the TLS parameters for each pair of policy and target and reads them back without a
// connection: 3 policies times 4 targets make 12 handlers.
TEST_F(NetworkHandlerTest, TlsOptionsFollowThePolicyAndTheTarget)
{
    // TLS allows no literal addresses as a server name, so the IPv4 and the bracketed IPv6 target
    // announce nothing. "cafe.beef", hex letters around a dot, is treated like them, while
    // "sip.example.com" is announced unchanged.
    struct Case {
        std::string target;
        std::string serverName;  // announced (SNI)
    } const kCases[] = {
        {"10.1.2.3", ""}, {"[2001:db8::1]", ""}, {"cafe.beef", ""}, {"sip.example.com", "sip.example.com"},
    };
    // The minimum uses the protocol's own numbers, 0x0303 for TLS 1.2 and 0x0301 for TLS 1.0. The
    // lowest version a policy allows decides it, and a policy that names no version gets 0x0301 as
    // well.
    struct PolicyCase {
        ISecurityPolicy::BitSet versions;
        std::uint16_t minimum;
    } const kPolicies[] = {{eTLS_VERSION_1_2 | eTLS_VERSION_1_3, 0x0303}, {0, 0x0301}, {eTLS_VERSION_ALL, 0x0301}};
    for (const PolicyCase& policyCase : kPolicies) {
        // Installed before the handlers of this round are made, so that they take their settings
        // from it.
        running.hub->SetSecurityPolicy(std::make_shared<CCommonSecurityPolicy>(policyCase.versions, ~0ull,
                                                                               CCommonSecurityPolicy::KeyLengths{},
                                                                               true, std::set<std::string>{}));
        for (const Case& c : kCases) {
            running.OnLoop([&] {
                auto* handler = new CExposedHandler(running.hub, manager, nullptr);
                handler->SetServerName(c.target);
                const auto parameters = handler->ConfigureParameters(eTLS);
                ASSERT_TRUE(parameters && parameters->GetTlsOptions());
                EXPECT_EQ(parameters->GetTlsOptions()->GetServerName(), c.serverName) << c.target;
                EXPECT_EQ(parameters->GetTlsOptions()->GetMinProtocolVersion(), policyCase.minimum);
                EXPECT_FALSE(parameters->GetTlsOptions()->IsPeerAuthenticationRequired());
                // A datagram transport gets no parameters at all, not even ones without TLS
                // options.
                EXPECT_FALSE(handler->ConfigureParameters(eUDP));
                EXPECT_FALSE(parameters->GetTlsOptions()->GetCipherSuites().empty());
                // No port outside server mode.
                CSocketError error;
                EXPECT_FALSE(handler->StartConnect(CTransportAddress("10.1.2.3", 0, eTLS, eIPv4), &error));
                EXPECT_EQ(error.m_eType, eSOCKET_ERROR_INVALID_PARAMETER);
                // Never added to sockets, so each handler is destroyed here, on the core thread
                // that made it.
                handler->Destroy();
            });
        }
    }
}

}  // namespace
}  // namespace vantorkit
