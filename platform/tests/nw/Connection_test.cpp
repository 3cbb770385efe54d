/*
 * Drives real connections over loopback against a TLS echo peer, a closed port, a name that cannot
 * resolve and a listener in the same process, and checks the states, errors and bytes that come
 * back. The test bodies stay on their own thread and hand the creating, starting, sending,
 * receiving and cancelling to a loop thread, blocking until each call has run there. Handlers
 * write what they hear into a shared record under its mutex and wake the test, which waits on that
 * record for a condition with a time limit. Connections are released on the loop thread as well,
 * while it still runs.
 */
#include "platform/nw/Connection.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/nw/Listener.h"
#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"
#include "support/TestPKI.h"
#include "support/TlsEchoPeer.h"

namespace platform::nw {
namespace {

using namespace std::chrono_literals;
using vantorkit::test::CertificateSpec;
using vantorkit::test::TestCertificatePtr;

// Upper bound for each wait on a loop call or a record. Waits end as soon as their condition
// holds, so a generous value slows down only a failing test.
constexpr auto kWait = 20s;

// A thread that runs its run loop until the object goes; Run executes calls there.
class CLoopThread {
public:
    // The loop belongs to the thread that asks for it, so it is fetched and given its source
    // inside the new thread. The constructor waits for that to finish: Run uses m_pCalls without a
    // check. The thread starts in the body, after the members have been initialised.
    CLoopThread()
    {
        std::promise<void> ready;
        m_Thread = std::thread([&] {
            m_pLoop = runloop::CRunLoop::GetCurrent();
            m_pCalls = std::make_shared<runloop::CRunLoopSource>([this] { RunCalls(); });
            m_pLoop->AddSource(m_pCalls);
            ready.set_value();
            // The flag is set by a call that the loop itself executes, so it is seen when that
            // pass of RunOnce returns, and the source is then removed on the thread that added it.
            while (!m_bStop) {
                m_pLoop->RunOnce(50);
            }
            m_pLoop->RemoveSource(m_pCalls);
        });
        ready.get_future().wait();
    }
    // Stopping goes through Run, so m_bStop is written and read on the loop thread alone and needs
    // no lock. The join must follow, since the thread uses the members until it returns.
    ~CLoopThread()
    {
        Run([this] { m_bStop = true; });
        m_Thread.join();
    }

    // Queues the call, signals the source and blocks until the loop has executed it, which is why
    // callers may capture their locals by reference. Call it from another thread: on the loop
    // thread the wait would hold up the very loop that has to execute the call.
    void Run(std::function<void()> call)
    {
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Calls.push_back([&] {
                call();
                done.set_value();
            });
        }
        // Signalled after the call is in the queue and the lock is released, so the loop finds the
        // call when it wakes and does not have to wait for the mutex.
        m_pCalls->Signal();
        ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    }

private:
    // Takes the whole queue in one swap and executes it in the order of arrival with the mutex
    // free, so a long call does not block another thread that queues one. A signal whose calls
    // were already taken finds an empty queue and does nothing.
    void RunCalls()
    {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            calls.swap(m_Calls);
        }
        for (auto& call : calls) {
            call();
        }
    }

    std::thread m_Thread;
    std::shared_ptr<runloop::CRunLoop> m_pLoop;
    std::shared_ptr<runloop::CRunLoopSource> m_pCalls;
    std::mutex m_Mutex;
    // Guarded by m_Mutex: filled by Run on the caller's thread, emptied by RunCalls on the loop
    // thread.
    std::vector<std::function<void()>> m_Calls;
    bool m_bStop = false;  // loop thread
};

// What a connection reported, waited for by the test.
struct CRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ConnectionState> states;
    // The last error that was not null. A later state change without an error leaves it in place.
    ErrorRef error;
    bool viable = false;
    std::string received;
    bool ended = false;

    // Returns the predicate's value, so false means the time ran out. The predicate is evaluated
    // with the mutex held: it may read the fields directly but must not lock the record again.
    template <class Predicate>
    bool WaitFor(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return predicate(); });
    }
    // Applies the change under the lock and notifies after releasing it, so a woken waiter can
    // take the mutex at once. The change must not call Update or WaitFor on the same record,
    // because the mutex is not recursive.
    void Update(const std::function<void()>& change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

// Must come before Start, or the first states could be missed. The handlers share ownership of the
// record, so it stays valid for reports that arrive after the test has dropped its own pointer.
void Observe(const std::shared_ptr<Connection>& connection, const std::shared_ptr<CRecord>& record)
{
    connection->SetStateChangedHandler([record](ConnectionState state, const ErrorRef& error) {
        record->Update([&] {
            record->states.push_back(state);
            if (error) {
                record->error = error;
            }
        });
    });
    connection->SetViabilityChangedHandler([record](bool viable) { record->Update([&] { record->viable = viable; }); });
}

// Receives until the end of the stream, at most `maximum` bytes at a time, appending to the record.
void ReceiveAll(const std::shared_ptr<Connection>& connection, const std::shared_ptr<CRecord>& record,
                std::size_t maximum = 65536)
{
    // The completion holds the connection weakly. A strong pointer in a completion that the
    // connection keeps would form a cycle, and the connection would outlive the test's reset.
    std::weak_ptr<Connection> weak = connection;
    connection->Receive(1, maximum, [weak, record, maximum](std::vector<std::uint8_t> content, bool complete,
                                                            const ErrorRef&) {
        record->Update([&] {
            record->received.append(content.begin(), content.end());
            record->ended = record->ended || complete;
        });
        // Each receive answers once, so the next one is asked for here, after this content has
        // been appended, which keeps the bytes in order. The chain stops at the end of the stream
        // or when the connection has gone.
        if (const auto self = weak.lock(); self && !complete) {
            ReceiveAll(self, record, maximum);
        }
    });
}

// A listener, the connection it accepted and the client that made it, with what each end reported.
struct CLoopbackPair {
    std::shared_ptr<Listener> listener;
    std::shared_ptr<Connection> accepted;
    std::shared_ptr<Connection> client;
    std::shared_ptr<CRecord> serverRecord = std::make_shared<CRecord>();
    std::shared_ptr<CRecord> clientRecord = std::make_shared<CRecord>();

    // On the loop's thread.
    void Close()
    {
        client->Cancel();
        accepted->Cancel();
        listener->Cancel();
        client.reset();
        accepted.reset();
        listener.reset();
    }
};

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(vantorkit::test::kOpensslPath);
        authority = vantorkit::test::IssueAuthority("/CN=nw test authority");
        CertificateSpec spec;
        spec.subject = "/CN=localhost";
        spec.extensions = {"basicConstraints=CA:FALSE", "extendedKeyUsage=serverAuth",
                           "subjectAltName=DNS:localhost,IP:127.0.0.1"};
        server = vantorkit::test::IssueCertificate(spec, authority.get());
        ASSERT_TRUE(server);
        certificateFile = files.Write("server.pem", server->Pem());
        keyFile = files.Write("server.key", server->KeyPem());
    }

    // Makes client parameters whose verify block notes the trust it was shown and answers with the
    // fixed value of accept, without evaluating the chain. The block captures the fixture, which
    // must therefore outlive the connections that use it.
    std::shared_ptr<Parameters> TlsParameters(const std::string& serverName, bool accept)
    {
        return Parameters::CreateSecureTCP([this, serverName, accept](TlsOptions& options) {
            options.SetServerName(serverName);
            options.SetVerifyBlock([this, accept](const security::TrustRef& trust, TlsOptions::VerifyCompletion done) {
                {
                    std::lock_guard<std::mutex> lock(verifyMutex);
                    trusts.push_back(trust);
                }
                // Answered outside the lock, so whatever the handshake does next does not run with
                // verifyMutex held.
                done(accept);
            });
        });
    }

    vantorkit::test::CScratchDirectory files;
    TestCertificatePtr authority;
    TestCertificatePtr server;
    std::string certificateFile;
    std::string keyFile;
    std::mutex verifyMutex;
    std::vector<security::TrustRef> trusts;
    // Declared last and so destroyed first: the loop thread has been joined before the mutex and
    // the trusts that verify blocks write to are gone.
    CLoopThread loop;
};

TEST_F(ConnectionTest, EchoesOverTlsAfterTheVerifyBlockAcceptsTheServer)
{
    vantorkit::test::CTlsEchoPeer peer;
    ASSERT_TRUE(peer.Start(certificateFile, keyFile));
    auto record = std::make_shared<CRecord>();
    std::shared_ptr<Connection> connection;
    // "localhost" may also name ::1, where nothing listens: the next address is tried.
    loop.Run([&] {
        connection = Connection::Create(Endpoint::CreateHost("localhost", std::to_string(peer.Port())),
                                        TlsParameters("localhost", true));
        Observe(connection, record);
        connection->Start();
        // Sent and received right after Start, before the handshake can have finished: the
        // connection has to hold both requests until it is ready.
        connection->Send(Bytes("hello\nworld\n"), nullptr);
        ReceiveAll(connection, record);
    });
    // The peer reverses each line and keeps its newline, so the 12 bytes of \"hello\\nworld\\n\"
    // come back as 12 bytes, \"olleh\\ndlrow\\n\".
    ASSERT_TRUE(record->WaitFor([&] { return record->received.size() >= 12; })) << peer.Log();
    EXPECT_EQ(record->received, "olleh\ndlrow\n");
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        // Exactly two states: an address that refuses while another remains to be tried must not
        // be reported as waiting or failed.
        EXPECT_EQ(record->states, (std::vector<ConnectionState>{ConnectionState::kPreparing, ConnectionState::kReady}));
        EXPECT_TRUE(record->viable);
    }
    {
        std::lock_guard<std::mutex> lock(verifyMutex);
        ASSERT_EQ(trusts.size(), 1u);
        ASSERT_TRUE(trusts[0]);
        ASSERT_EQ(trusts[0]->GetCertificateCount(), 1u);
        EXPECT_TRUE(trusts[0]->GetCertificateAtIndex(0)->IsEqual(*server->Ref()));
    }
    loop.Run([&] {
        const auto path = connection->CopyCurrentPath();
        ASSERT_TRUE(path && path->CopyEffectiveLocalEndpoint());
        // Port 0 would mean an unbound socket, and the address shows that the IPv4 loopback was
        // the one that answered.
        EXPECT_EQ(path->CopyEffectiveLocalEndpoint()->GetAddressText(), "127.0.0.1");
        EXPECT_NE(path->CopyEffectiveLocalEndpoint()->GetPort(), 0);
        connection->Cancel();
        connection.reset();
    });
    EXPECT_NE(peer.Log().find("extension_type=server_name"), std::string::npos) << "the server name reached the peer";
}

// Receives smaller than a record leave the rest in OpenSSL, with the socket already
// drained: the next receive is answered from there.
TEST_F(ConnectionTest, ReceivesSmallerThanARecordGetEveryByte)
{
    vantorkit::test::CTlsEchoPeer peer;
    ASSERT_TRUE(peer.Start(certificateFile, keyFile));
    auto record = std::make_shared<CRecord>();
    std::shared_ptr<Connection> connection;
    const std::string text = "hello\nworld, in pieces\n";
    loop.Run([&] {
        connection = Connection::Create(Endpoint::CreateHost("127.0.0.1", std::to_string(peer.Port())),
                                        TlsParameters("127.0.0.1", true));
        Observe(connection, record);
        connection->Start();
        connection->Send(Bytes(text), nullptr);
        // The text is 23 bytes long, so with at most 3 bytes at a time it takes at least eight
        // receives to collect the answer.
        ReceiveAll(connection, record, 3);
    });
    const std::string expected = vantorkit::test::ReversedLines(text);
    ASSERT_TRUE(record->WaitFor([&] { return record->received.size() >= expected.size(); })) << record->received;
    EXPECT_EQ(record->received, expected);
    loop.Run([&] {
        connection->Cancel();
        connection.reset();
    });
}

TEST_F(ConnectionTest, ARefusedPeerFailsTheHandshakeWithATlsError)
{
    vantorkit::test::CTlsEchoPeer peer;
    ASSERT_TRUE(peer.Start(certificateFile, keyFile));
    auto record = std::make_shared<CRecord>();
    std::shared_ptr<Connection> connection;
    loop.Run([&] {
        connection = Connection::Create(Endpoint::CreateHost("127.0.0.1", std::to_string(peer.Port())),
                                        TlsParameters("", false));
        Observe(connection, record);
        connection->Start();
        // Queued before the server has been judged. The peer would answer it reversed, as
        // \"reven\", so the absence of that word from its log at the end shows that nothing was
        // echoed for a refused server.
        connection->Send(Bytes("never\n"), nullptr);
    });
    ASSERT_TRUE(record->WaitFor([&] { return record->error != nullptr; }));
    EXPECT_EQ(record->error->GetDomain(), kErrorDomainTLS);
    EXPECT_EQ(record->states.back(), ConnectionState::kFailed);
    loop.Run([&] { connection.reset(); });
    // The client never finished its handshake: its alert is all the peer heard after the server's flight.
    EXPECT_TRUE(peer.WaitForLog("Alert", std::chrono::seconds(10))) << peer.Log();
    EXPECT_EQ(peer.Log().find("reven"), std::string::npos) << peer.Log();
}

TEST_F(ConnectionTest, ARefusedConnectionWaitsWithThePosixError)
{
    const std::uint16_t port = vantorkit::test::ClosedLoopbackPort();
    auto record = std::make_shared<CRecord>();
    std::shared_ptr<Connection> connection;
    loop.Run([&] {
        connection = Connection::Create(Endpoint::CreateHost("127.0.0.1", std::to_string(port)),
                                        Parameters::CreateSecureTCP(nullptr));
        Observe(connection, record);
        connection->Start();
    });
    ASSERT_TRUE(record->WaitFor([&] { return record->error != nullptr; }));
    EXPECT_EQ(record->error->GetDomain(), kErrorDomainPOSIX);
    EXPECT_EQ(record->error->GetCode(), ECONNREFUSED);
    // A refused connect is not final: the connection reports the error and stays in the waiting
    // state, unlike the TLS and DNS errors, which end in kFailed. It therefore still has to be
    // cancelled.
    EXPECT_EQ(record->states.back(), ConnectionState::kWaiting);
    loop.Run([&] {
        connection->Cancel();
        // Cancel takes effect before it returns, so the state can be read in the same call.
        EXPECT_EQ(connection->GetState(), ConnectionState::kCancelled);
        connection.reset();
    });
}

TEST_F(ConnectionTest, ANameInTheInvalidDomainFailsWithADnsError)
{
    // The last label decides, whatever its case and with or without a trailing dot. It must match
    // as a whole label, so \"notinvalid\" does not count, and neither does \"invalid\" in front of
    // another label.
    EXPECT_TRUE(IsInvalidDomainName("nowhere.invalid"));
    EXPECT_TRUE(IsInvalidDomainName("A.B.INVALID."));
    EXPECT_TRUE(IsInvalidDomainName("invalid"));
    EXPECT_FALSE(IsInvalidDomainName("notinvalid"));
    EXPECT_FALSE(IsInvalidDomainName("invalid.example"));

    auto record = std::make_shared<CRecord>();
    std::shared_ptr<Connection> connection;
    loop.Run([&] {
        connection = Connection::Create(Endpoint::CreateHost("nowhere.invalid", "443"), TlsParameters("", true));
        Observe(connection, record);
        connection->Start();
    });
    ASSERT_TRUE(record->WaitFor([&] { return record->error != nullptr; }));
    EXPECT_EQ(record->error->GetDomain(), kErrorDomainDNS);
    EXPECT_EQ(record->error->GetCode(), EAI_NONAME);
    EXPECT_EQ(record->states.back(), ConnectionState::kFailed);
    loop.Run([&] { connection.reset(); });
}

TEST_F(ConnectionTest, AListenerServesTlsAndAsksTheBlockAboutAClientWithoutCertificate)
{
    CLoopbackPair pair;
    std::vector<ListenerState> listenerStates;
    std::vector<bool> serverTrusts;
    loop.Run([&] {
        auto parameters = Parameters::CreateSecureTCP([&](TlsOptions& options) {
            options.SetLocalIdentity(server->Identity(), {server->Ref(), authority->Ref()});
            options.SetPeerAuthenticationRequired(true);
            options.SetVerifyBlock([&](const security::TrustRef& trust, TlsOptions::VerifyCompletion done) {
                // Goes through the record's Update so that the write happens under the same mutex
                // as the server's states. A client without a certificate gives a null trust, which
                // is noted as false.
                pair.serverRecord->Update([&] { serverTrusts.push_back(trust != nullptr); });
                done(true);
            });
        });
        // Port 0 lets the system pick a free port. The real number is known only once the listener
        // has started, so the client's endpoint is made after that.
        parameters->SetLocalEndpoint(Endpoint::CreateHost("127.0.0.1", "0"));
        pair.listener = Listener::Create(parameters);
        pair.listener->SetStateChangedHandler([&](ListenerState state, const ErrorRef&) { listenerStates.push_back(state); });
        pair.listener->SetNewConnectionHandler([&](const std::shared_ptr<Connection>& connection) {
            pair.accepted = connection;
            Observe(pair.accepted, pair.serverRecord);
            pair.accepted->Start();
            // The server end answers what it receives.
            std::weak_ptr<Connection> weak = pair.accepted;
            // This receive is not renewed: the client sends \"ping\" once, and one answer is what
            // it waits for.
            pair.accepted->Receive(1, 65536, [weak](std::vector<std::uint8_t> content, bool, const ErrorRef&) {
                if (const auto self = weak.lock(); self && !content.empty()) {
                    self->Send(std::move(content), nullptr);
                }
            });
        });
        pair.listener->Start();
        // Ready before Start returned.
        ASSERT_EQ(listenerStates, (std::vector<ListenerState>{ListenerState::kReady}));
        ASSERT_NE(pair.listener->GetPort(), 0);

        pair.client = Connection::Create(Endpoint::CreateHost("127.0.0.1", std::to_string(pair.listener->GetPort())),
                                    TlsParameters("localhost", true));
        Observe(pair.client, pair.clientRecord);
        pair.client->Start();
        pair.client->Send(Bytes("ping"), nullptr);
        ReceiveAll(pair.client, pair.clientRecord);
    });
    ASSERT_TRUE(pair.clientRecord->WaitFor([&] { return pair.clientRecord->received == "ping"; }));
    // The empty check comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(pair.serverRecord->WaitFor([&] { return !pair.serverRecord->states.empty() && pair.serverRecord->states.back() == ConnectionState::kReady; }));
    EXPECT_EQ(serverTrusts, std::vector<bool>{false});
    loop.Run([&] {
        pair.Close();
        EXPECT_EQ(listenerStates.back(), ListenerState::kCancelled);
    });
}

// Sends of bytes the caller keeps go out at once only when nothing waits before them:
// a large send the peer does not read yet keeps what the socket refused, and the sends
// after it follow it, over TCP and over TLS.
TEST_F(ConnectionTest, SendsOfCallersBytesFollowTheBytesThatWait)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        CLoopbackPair pair;
        // Touched only on the loop thread: completions add to it there, and the test reads it
        // inside loop.Run, so it has no lock.
        std::vector<int> completed;
        // More than loopback's socket buffers take while the peer does not read.
        const std::string large(32 * 1024 * 1024, 'x');
        loop.Run([&] {
            auto parameters = Parameters::CreateSecureTCP(
                tls ? Parameters::ConfigureTLS([&](TlsOptions& options) {
                    options.SetLocalIdentity(server->Identity(), {server->Ref(), authority->Ref()});
                })
                    : nullptr);
            parameters->SetLocalEndpoint(Endpoint::CreateHost("127.0.0.1", "0"));
            pair.listener = Listener::Create(parameters);
            pair.listener->SetNewConnectionHandler([&](const std::shared_ptr<Connection>& connection) {
                pair.accepted = connection;
                Observe(pair.accepted, pair.serverRecord);
                pair.accepted->Start();
            });
            pair.listener->Start();
            pair.client = Connection::Create(Endpoint::CreateHost("127.0.0.1", std::to_string(pair.listener->GetPort())),
                                        tls ? TlsParameters("127.0.0.1", true) : Parameters::CreateSecureTCP(nullptr));
            Observe(pair.client, pair.clientRecord);
            pair.client->Start();
        });
        // Waits until the client is viable, so the sends below meet a connected socket and are
        // held back by its full buffers, not by a connect still in progress.
        ASSERT_TRUE(pair.clientRecord->WaitFor([&] { return pair.clientRecord->viable; }));
        const auto sendText = [&](const std::string& text, int number) {
            pair.client->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                         [&completed, number](const ErrorRef& error) {
                             EXPECT_FALSE(error);
                             completed.push_back(number);
                         });
        };
        loop.Run([&] {
            sendText(large, 1);
            ASSERT_TRUE(completed.empty()) << "the socket took all of it";
            // The string made for this call is gone when sendText returns, long before the peer
            // reads. The bytes can arrive intact only if Send kept its own copy of what it could
            // not write.
            sendText("-tail", 2);
            sendText("-end", 3);
        });
        // Also guarantees that pair.accepted is set, since this record changes only through
        // handlers installed after the assignment. Only now does the server start to read, which
        // lets the waiting bytes move.
        ASSERT_TRUE(pair.serverRecord->WaitFor([&] { return pair.serverRecord->viable; }));
        loop.Run([&] { ReceiveAll(pair.accepted, pair.serverRecord); });
        const std::string expected = large + "-tail-end";
        ASSERT_TRUE(pair.serverRecord->WaitFor([&] { return pair.serverRecord->received.size() >= expected.size(); }));
        // Compared as a plain bool, because EXPECT_EQ would print both strings of 32 MiB on a
        // mismatch.
        EXPECT_TRUE(pair.serverRecord->received == expected);
        loop.Run([&] {
            EXPECT_EQ(completed, (std::vector<int>{1, 2, 3}));
            pair.Close();
        });
    }
}

}  // namespace
}  // namespace platform::nw
