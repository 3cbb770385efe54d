// The socket base and the datagram socket on the loop clock: binding rules and
// port ranges, connect time-outs and DelayedStop, the send cache, error reports.
#include "base/socket/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <sstream>

#include "SocketRecorder.h"
#include "base/socket/CoreFoundationUDPSocket.h"
#include "base/socket/NetworkHandler.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using test::CLoopFacilities;
using test::CManualEventLoop;
using test::CSocketRecorder;

// A raw socket of the test on 127.0.0.1: bound to the port (0: any), listening for streams.
class CRawSocket {
public:
    CRawSocket(int type, std::uint16_t port, bool listening = false) : m_nSocket(socket(AF_INET, type | SOCK_CLOEXEC, 0))
    {
        const int one = 1;
        setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bBound = bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (m_bBound && listening) {
            listen(m_nSocket, 1);
        }
        socklen_t length = sizeof(address);
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &length);
        m_usPort = ntohs(address.sin_port);
    }
    ~CRawSocket() { close(m_nSocket); }
    bool IsBound() const { return m_bBound; }
    std::uint16_t Port() const { return m_usPort; }
    int Get() const { return m_nSocket; }

private:
    int m_nSocket;
    bool m_bBound = false;
    std::uint16_t m_usPort = 0;
};

// Whether a UDP port of 127.0.0.1 can be bound right now.
bool IsUdpPortFree(std::uint16_t port) { return CRawSocket(SOCK_DGRAM, port).IsBound(); }

// A stream socket on a plain descriptor: connecting is the base's; ConnectionSend plays
// the counts the test scripts (the whole length when none is left) and keeps what it passed.
class CTestStreamSocket : public CSocket {
public:
    explicit CTestStreamSocket(const std::shared_ptr<ICoreFacilities>& core) : CSocket(core) {}

    using CSocket::Bind;
    bool Close() override
    {
        const bool wasValid = IsValid();
        ShutdownSocket();
        if (wasValid) {
            NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketClosed(this); });
        }
        return wasValid;
    }
    void OnConnected() override
    {
        SetInterestedEvents(eRECEIVE | eCONNECTED);
        StopConnectTimer();
        NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketConnected(this); });
    }
    void OnSocketClose() override
    {
        ++peerCloses;
        Close();
    }
    void OnReceiveReady() override {}
    void WantToSend(bool wait) { SetInterestedEvents(wait ? (GetInterestedEvents() | eSEND) : (GetInterestedEvents() & ~eSEND)); }

    std::deque<std::int64_t> sendResults;
    std::string passed;
    int peerCloses = 0;

protected:
    std::int64_t ConnectionSend(const std::uint8_t* data, std::size_t length) override
    {
        std::int64_t result = static_cast<std::int64_t>(length);
        if (!sendResults.empty()) {
            result = sendResults.front();
            sendResults.pop_front();
        }
        if (result > 0) {
            passed.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(result));
        } else if (result < 0) {
            errno = EPIPE;
        }
        return result;
    }
};

class SocketTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (CSocket* socket : sockets) {
            socket->Destroy();
        }
        // The deletions Destroy queued (a loop that ran already drops them, which deletes at once).
        if (!loop->IsStopped()) {
            loop->Run();
        }
    }
    template <class Socket>
    Socket* Make()
    {
        Socket* socket = new Socket(facilities);
        socket->AddObserver(&recorder);
        sockets.push_back(socket);
        return socket;
    }
    // A stream socket connected to a peer of the test (the platform's report played by the test).
    CTestStreamSocket* ConnectedStreamSocket(const CRawSocket& peer)
    {
        auto* socket = Make<CTestStreamSocket>();
        CSocketError error;
        EXPECT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eTCP, eIPv4), 0, &error));
        EXPECT_TRUE(socket->StartConnect(CTransportAddress("127.0.0.1", peer.Port(), eTCP, eIPv4), &error));
        socket->OnConnected();
        return socket;
    }
    CNetworkHandler* MakeHandler()
    {
        auto* handler = new CNetworkHandler(facilities, nullptr, nullptr);
        handler->AddObserver(&recorder);
        sockets.push_back(handler);
        return handler;
    }

    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLoopFacilities> facilities = std::make_shared<CLoopFacilities>(loop);
    CSocketRecorder recorder;
    std::vector<CSocket*> sockets;
};

TEST(SocketError, PrintsItsTypeAndTheErrorText)
{
    struct Case {
        CSocketError error;
        std::string text;
    } const kCases[] = {
        {{eSOCKET_ERROR_SOCKET, ECONNREFUSED}, "SOCKET: Connection refused (111)"},
        {{eSOCKET_ERROR_SOCKET, 0}, "SOCKET: Success (0)"},
        {{eSOCKET_ERROR_SERVER_UNTRUSTED, 0}, "SERVER_UNTRUSTED"},
        {{eSOCKET_ERROR_PRIVATE_TRUST_STORE_ERROR, 0}, "PRIVATE_TRUST_STORE_ERROR"},
        {{eSOCKET_ERROR_TLS, EPIPE}, "TLS: Broken pipe (32)"},
        {{21, 0}, "UNKNOWN"},
        {{}, "UNKNOWN"},
    };
    for (const Case& c : kCases) {
        std::ostringstream text;
        text << c.error;
        EXPECT_EQ(text.str(), c.text);
    }
}

TEST_F(SocketTest, PortZeroBindsOnceAndReadsThePortBack)
{
    auto* socket = Make<CCoreFoundationUDPSocket>();
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), 0, &error));
    EXPECT_NE(socket->GetLocalAddress().GetPort(), 0);
    EXPECT_EQ(socket->GetLocalAddress().GetHost(), "127.0.0.1");
    EXPECT_FALSE(IsUdpPortFree(socket->GetLocalAddress().GetPort()));
}

TEST_F(SocketTest, APrivilegedPortSearchesFrom1024Upwards)
{
    test::CCapturingLogSink log;
    auto* socket = Make<CTestStreamSocket>();
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 80, eTCP, eIPv4), 0, &error));
    const auto tries = log.Matching("Binding socket to address 127.0.0.1; port ");
    ASSERT_FALSE(tries.empty());
    EXPECT_NE(tries.front().find("; port 1024"), std::string::npos) << tries.front();
    EXPECT_GE(socket->GetLocalAddress().GetPort(), 1024);
}

TEST_F(SocketTest, ADatagramSocketNeverBinds5061)
{
    test::CCapturingLogSink log;
    auto* socket = Make<CCoreFoundationUDPSocket>();
    CSocketError error;
    // The only port of the range is skipped: the range is used up without a try.
    EXPECT_FALSE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), CPortRange{5061, 5061}, 0, &error));
    EXPECT_EQ(error.m_eType, eSOCKET_ERROR_SOCKET);
    EXPECT_TRUE(log.Matching("; port 5061").empty());
    EXPECT_EQ(log.Matching("Socket is not bound in the specified port range [5061-5061]").size(), 1u);
    EXPECT_FALSE(socket->IsValid());
}

TEST_F(SocketTest, ADatagramRangeWithItsFirstPortTakenSkips5061)
{
    // The ports the rule names; 5060 is taken by the test when free, and 5062 must be free.
    CRawSocket holder(SOCK_DGRAM, 5060);
    if (!IsUdpPortFree(5062)) {
        GTEST_SKIP() << "UDP port 5062 of 127.0.0.1 is in use";
    }
    test::CCapturingLogSink log;
    auto* socket = Make<CCoreFoundationUDPSocket>();
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), CPortRange{5060, 5062}, 0, &error));
    EXPECT_EQ(socket->GetLocalAddress().GetPort(), 5062);
    EXPECT_TRUE(log.Matching("; port 5061").empty());
}

TEST_F(SocketTest, ARangeWithItsFirstPortTakenBindsTheNextFreeOne)
{
    // Three ports found free now, the first of which the test takes.
    std::uint16_t first = 0;
    for (int attempt = 0; attempt < 50 && first == 0; ++attempt) {
        const std::uint16_t candidate = CRawSocket(SOCK_DGRAM, 0).Port();
        if (candidate < 65533 && candidate + 1 != 5061 && candidate + 2 != 5061 && candidate != 5061 &&
            IsUdpPortFree(candidate + 1) && IsUdpPortFree(candidate + 2)) {
            first = candidate;
        }
    }
    ASSERT_NE(first, 0);
    CRawSocket holder(SOCK_DGRAM, first);
    ASSERT_TRUE(holder.IsBound());
    auto* socket = Make<CCoreFoundationUDPSocket>();
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4),
                             CPortRange{first, static_cast<std::uint16_t>(first + 2)}, 0, &error));
    EXPECT_EQ(socket->GetLocalAddress().GetPort(), first + 1);
}

TEST_F(SocketTest, StartConnectChecksStateBeforeAddresses)
{
    test::CCapturingLogSink log;
    auto* socket = Make<CCoreFoundationUDPSocket>();
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), 0, &error));

    ASSERT_TRUE(socket->Suspend());
    EXPECT_FALSE(socket->StartConnect(CTransportAddress("", 0, eTCP, eIPv4), &error));
    EXPECT_EQ(error.m_eType, eSOCKET_ERROR_INVALID_STATE);
    ASSERT_TRUE(socket->Resume());
    EXPECT_FALSE(socket->Resume());

    EXPECT_FALSE(socket->StartConnect(CTransportAddress("127.0.0.1", 5060, eTCP, eIPv4), &error));
    EXPECT_EQ(error.m_eType, eSOCKET_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(log.Matching("StartConnect local and remote addresses are not of the same type").size(), 1u);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"suspended", "resumed"}));
}

TEST_F(SocketTest, ADatagramConnectOnlyFixesThePeer)
{
    auto* socket = Make<CCoreFoundationUDPSocket>();
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), 0, &error));
    ASSERT_TRUE(socket->StartConnect(CTransportAddress("127.0.0.1", 9, eUDP, eIPv4), &error));
    // Told before StartConnect returned.
    EXPECT_EQ(recorder.Names(), std::vector<std::string>{"connected"});
    EXPECT_TRUE(socket->IsConnected());
    test::CCapturingLogSink log;
    EXPECT_FALSE(socket->StartReceive());
    EXPECT_EQ(log.Matching("Already receiving").size(), 1u);
}

// A stream connect that nothing completes ends as a connect time-out on the loop
// clock: 10 s by default, 3 s after DelayedStop when that comes first.
struct TimeoutCase {
    const char* name;
    bool handler;
    bool delayedStop;
    std::uint64_t expectedMs;
};

class ConnectTimeout : public SocketTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ConnectTimeout, EndsTheAttemptOnTheLoopClock)
{
    const TimeoutCase& c = GetParam();
    // Accepted by the kernel, never answered (a TLS handshake stays where it is).
    CRawSocket peer(SOCK_STREAM, 0, true);
    CSocket* socket = c.handler ? static_cast<CSocket*>(MakeHandler()) : Make<CTestStreamSocket>();
    const etTransportType transport = c.handler ? eTLS : eTCP;
    const std::uint64_t start = loop->GetCurrentTimeMs();
    std::vector<std::uint64_t> failedAt;
    recorder.onConnectFailed = [&](const CSocketError&) { failedAt.push_back(loop->GetCurrentTimeMs() - start); };
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, transport, eIPv4), 0, &error));
    ASSERT_TRUE(socket->StartConnect(CTransportAddress("127.0.0.1", peer.Port(), transport, eIPv4), &error)) << error;
    EXPECT_TRUE(socket->IsConnecting());
    if (c.delayedStop) {
        loop->AdvanceMs(1000);
        socket->DelayedStop();
    }
    loop->Run();
    EXPECT_EQ(failedAt, std::vector<std::uint64_t>{c.expectedMs});
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "connect failed");
    EXPECT_EQ(events[0].error, CSocketError(eSOCKET_ERROR_CONNECTION_TIMEOUT, 0));
    EXPECT_EQ(events[1].name, "closed");
    EXPECT_FALSE(socket->IsValid());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectTimeout,
                         ::testing::Values(TimeoutCase{"Socket", false, false, 10000},
                                           TimeoutCase{"SocketDelayedStop", false, true, 4000},
                                           TimeoutCase{"Handler", true, false, 10000},
                                           TimeoutCase{"HandlerDelayedStop", true, true, 4000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketTest, DelayedStopOnAConnectedSocketDoesNothing)
{
    CRawSocket peer(SOCK_STREAM, 0, true);
    CTestStreamSocket* socket = ConnectedStreamSocket(peer);
    socket->DelayedStop();
    loop->Run();
    EXPECT_EQ(recorder.Names(), std::vector<std::string>{"connected"});
    EXPECT_TRUE(socket->IsConnected());
}

TEST_F(SocketTest, SendsLeaveInOrderThroughTheCache)
{
    CRawSocket peer(SOCK_STREAM, 0, true);
    CTestStreamSocket* socket = ConnectedStreamSocket(peer);
    const auto send = [socket](const std::string& text) {
        return socket->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    // The first send goes only in part; what follows waits behind the rest.
    socket->sendResults = {2, 0, 3};
    EXPECT_TRUE(send("abcdef"));
    EXPECT_TRUE(send("gh"));
    socket->OnSendReady();  // the platform takes nothing
    socket->OnSendReady();  // then three bytes
    socket->OnSendReady();  // then the rest
    EXPECT_EQ(socket->passed, "abcdefgh");
    // Waiting for the socket to take more keeps new data in the cache as well.
    socket->WantToSend(true);
    EXPECT_TRUE(send("ij"));
    EXPECT_EQ(socket->passed, "abcdefgh");
    socket->WantToSend(false);
    socket->OnSendReady();
    EXPECT_EQ(socket->passed, "abcdefghij");
}

TEST_F(SocketTest, TwoFailedSendsMakeOneErrorReport)
{
    CRawSocket peer(SOCK_STREAM, 0, true);
    CTestStreamSocket* socket = ConnectedStreamSocket(peer);
    socket->sendResults = {-1, -1};
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(socket->Send(&byte, 1));
    EXPECT_FALSE(socket->IsConnected());  // a report is pending
    EXPECT_FALSE(socket->Send(&byte, 1));
    loop->Run();
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].name, "error");
    EXPECT_EQ(events[1].error, CSocketError(eSOCKET_ERROR_SOCKET, EPIPE));
    EXPECT_EQ(events[2].name, "closed");
}

TEST_F(SocketTest, AResetByThePeerIsAClose)
{
    CRawSocket peer(SOCK_STREAM, 0, true);
    CTestStreamSocket* socket = ConnectedStreamSocket(peer);
    socket->ReportError({eSOCKET_ERROR_SOCKET, ECONNRESET});
    EXPECT_EQ(socket->peerCloses, 1);
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"connected", "closed"}));
}

TEST_F(SocketTest, AnObserverThatLeavesDoesNotSilenceTheOthers)
{
    auto* socket = Make<CCoreFoundationUDPSocket>();
    test::CSocketRecorder leaving;
    test::CSocketRecorder staying;
    leaving.onClosed = [&](CSocket* closed) {
        closed->RemoveObserver(&leaving);
        closed->RemoveObserver(&recorder);
    };
    socket->AddObserver(&leaving);
    socket->AddObserver(&staying);
    CSocketError error;
    ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), 0, &error));
    EXPECT_TRUE(socket->Close());
    EXPECT_FALSE(socket->Close());
    EXPECT_EQ(leaving.Names(), std::vector<std::string>{"closed"});
    EXPECT_EQ(staying.Names(), std::vector<std::string>{"closed"});
}

}  // namespace
}  // namespace vantorkit
