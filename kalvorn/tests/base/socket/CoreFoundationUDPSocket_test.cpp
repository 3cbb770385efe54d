// The datagram socket on the running core loop: datagrams reach the observers on
// the core thread with their sender, and a gone peer leaves a connected socket open.
#include "base/socket/CoreFoundationUDPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SocketRecorder.h"
#include "support/RunningHub.h"

namespace vantorkit {
namespace {

using test::CSocketRecorder;

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket of the test on 127.0.0.1.
class CPeer {
public:
    explicit CPeer(std::uint16_t port = 0) : m_nSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int one = 1;
        setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address = Loopback(port);
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &length);
        m_usPort = ntohs(address.sin_port);
    }
    ~CPeer() { close(m_nSocket); }
    std::uint16_t Port() const { return m_usPort; }
    void SendTo(std::uint16_t port, const std::string& text) const
    {
        const sockaddr_in address = Loopback(port);
        sendto(m_nSocket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }

private:
    int m_nSocket;
    std::uint16_t m_usPort = 0;
};

class UDPSocketTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        running.OnLoop([&] {
            if (socket != nullptr) {
                socket->Destroy();
            }
        });
        running.Settle();
    }

    // A socket of the core facilities bound to 127.0.0.1.
    void Make()
    {
        running.OnLoop([&] {
            socket = running.hub->CreateSocket(0, nullptr);
            ASSERT_NE(dynamic_cast<CCoreFoundationUDPSocket*>(socket), nullptr);
            socket->AddObserver(&recorder);
            CSocketError error;
            ASSERT_TRUE(socket->Bind(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4), 0, &error));
            port = socket->GetLocalAddress().GetPort();
        });
    }

    test::CRunningHub running;
    CSocketRecorder recorder;
    CSocket* socket = nullptr;
    std::uint16_t port = 0;
};

TEST_F(UDPSocketTest, DatagramsReachTheObserversWithTheirSender)
{
    Make();
    running.OnLoop([&] {
        ASSERT_TRUE(socket->StartReceive());
        EXPECT_FALSE(socket->StartReceive());
    });
    CPeer peer;
    peer.SendTo(port, "first");
    peer.SendTo(port, "second");
    ASSERT_TRUE(recorder.WaitFor("datagram", 2));
    EXPECT_EQ(recorder.Datagrams(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(recorder.DatagramSenders()[0], "127.0.0.1:" + std::to_string(peer.Port()));
    std::thread::id loop;
    running.OnLoop([&] { loop = std::this_thread::get_id(); });
    EXPECT_EQ(recorder.Events()[0].thread, loop);
}

TEST_F(UDPSocketTest, ASendToAGonePeerLeavesTheSocketOpen)
{
    Make();
    std::uint16_t peerPort = 0;
    {
        CPeer gone;
        peerPort = gone.Port();
    }
    running.OnLoop([&] {
        CSocketError error;
        ASSERT_TRUE(socket->StartConnect(CTransportAddress("127.0.0.1", peerPort, eUDP, eIPv4), &error));
        // Nobody listens there; the socket fixes the peer without a kernel connect, so the
        // kernel's "port unreachable" does not come back to it.
        const std::string text = "anyone?";
        EXPECT_TRUE(socket->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    });
    // The peer comes back on its port and answers.
    CPeer back(peerPort);
    back.SendTo(port, "here");
    ASSERT_TRUE(recorder.WaitFor("datagram"));
    EXPECT_EQ(recorder.Datagrams(), std::vector<std::string>{"here"});
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"connected", "datagram"}));
    running.OnLoop([&] { EXPECT_TRUE(socket->IsValid()); });
}

}  // namespace
}  // namespace vantorkit
