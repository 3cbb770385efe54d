#include "base/socket/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

TEST(SocketAddress, DefaultIsTheIPv4AnyAddressWithNothingFilledIn)
{
    const CSocketAddress address;
    EXPECT_EQ(address.ToString(), "0.0.0.0");
    EXPECT_EQ(address.GetFamily(), 0);
    EXPECT_EQ(address.GetSockAddrLength(), 16u);
}

TEST(SocketAddress, FillsIPv4)
{
    CSocketAddress address;
    ASSERT_TRUE(address.FillSockAddr(CTransportAddress("10.1.2.3:5061", 0, eTLS, eIPv4)));
    EXPECT_EQ(address.GetFamily(), AF_INET);
    EXPECT_EQ(address.GetSockAddrLength(), 16u);
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.GetSockAddr());
    EXPECT_EQ(ntohs(v4->sin_port), 5061);
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x0A010203u);
    EXPECT_EQ(address.ToString(), "tls://10.1.2.3:5061");
}

TEST(SocketAddress, FillsIPv6)
{
    CSocketAddress address;
    ASSERT_TRUE(address.FillSockAddr(CTransportAddress("[2001:db8::1]:5060", 0, eUDP, eIPv4)));
    EXPECT_EQ(address.GetFamily(), AF_INET6);
    EXPECT_EQ(address.GetSockAddrLength(), 28u);
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.GetSockAddr());
    EXPECT_EQ(ntohs(v6->sin6_port), 5060);
    EXPECT_EQ(v6->sin6_addr.s6_addr[0], 0x20);
    EXPECT_EQ(v6->sin6_addr.s6_addr[15], 0x01);
}

TEST(SocketAddress, HostOfTheWrongFamilyFails)
{
    test::CCapturingLogSink sink(0);
    // A host of the wrong family for its address, as a transport address could only hold
    // it after a refused conversion elsewhere.
    class CWrongFamily : public CTransportAddress {
    public:
        CWrongFamily() { Assign("::1", 5060, eUDP, eIPv4); }
    };
    CSocketAddress address;
    EXPECT_FALSE(address.FillSockAddr(CWrongFamily()));
    EXPECT_EQ(address.GetFamily(), 0);
    ASSERT_EQ(sink.Texts().size(), 1u);
    EXPECT_EQ(sink.Texts()[0], "Unable to convert IPv4 address '::1'");
}

TEST(SocketAddress, ReadsBackWhatTheSystemBound)
{
    CSocketAddress loopback;
    ASSERT_TRUE(loopback.FillSockAddr(CTransportAddress("127.0.0.1", 0, eUDP, eIPv4)));
    const int fd = socket(loopback.GetFamily(), SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, loopback.GetSockAddr(), loopback.GetSockAddrLength()), 0);

    CSocketAddress bound;
    socklen_t length = sizeof(sockaddr_storage);
    ASSERT_EQ(getsockname(fd, bound.GetSockAddr(), &length), 0);
    close(fd);
    const CTransportAddress transport("", 0, eTLS, eIPv4);
    bound.FromSockAddr(&transport);
    EXPECT_EQ(bound.GetHost(), "127.0.0.1");
    EXPECT_NE(bound.GetPort(), 0);
    EXPECT_EQ(bound.GetNetworkType(), eIPv4);
    EXPECT_EQ(bound.GetTransport(), eTLS);
}

}  // namespace
}  // namespace vantorkit
