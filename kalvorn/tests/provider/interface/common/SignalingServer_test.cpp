/*
 * Builds signaling servers in three ways, from transport, host and port, from a host name with a
 * port map, and from address text, then compares the address, host name and port map that come
 * out. The three forms fill these fields differently, and the cases pin down those differences.
 * The last test wraps one server in a server group.
 */
#include "provider/interface/common/SignalingServer.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

using Ports = CSignalingServer::TransportPorts;

TEST(SignalingServer, FromTransportHostAndPort)
{
    // In this form the host appears only inside the address; the host name stays empty.
    const CSignalingServer tls(eSIGNALING_TRANSPORT_TLS, "h", 5061, 0);
    EXPECT_EQ(tls.GetAddress(), "tls://h:5061");
    EXPECT_EQ(tls.GetHostName(), "");
    EXPECT_EQ(tls.GetTransportPorts(), (Ports{{eSIGNALING_TRANSPORT_TLS, 5061}}));

    // Port 0 means no port: it is left out of the address, and the transport gets no entry in the
    // map either.
    const CSignalingServer noPort(eSIGNALING_TRANSPORT_TLS, "h", 0, 1, {}, {"r"}, true);
    EXPECT_EQ(noPort.GetAddress(), "tls://h");
    EXPECT_TRUE(noPort.GetTransportPorts().empty());
    EXPECT_EQ(noPort.GetFailbackPolicy(), 1);
    EXPECT_EQ(noPort.GetPreloadedRoutes(), std::vector<std::string>{"r"});
    EXPECT_TRUE(noPort.IsPermanentMemberOfRegistrationGroup());

    // Without a transport the address has no scheme but keeps its port, while the map stays empty.
    const CSignalingServer untyped(eSIGNALING_TRANSPORT_NONE, "h", 5060, 0);
    EXPECT_EQ(untyped.GetAddress(), "h:5060");
    EXPECT_TRUE(untyped.GetTransportPorts().empty());
}

TEST(SignalingServer, FromHostNameAndPortMapDropsTypeZero)
{
    const CSignalingServer server("h.example", Ports{{eSIGNALING_TRANSPORT_NONE, 5060}, {eSIGNALING_TRANSPORT_TCP, 5060}},
                                  0);
    EXPECT_EQ(server.GetAddress(), "h.example");
    EXPECT_EQ(server.GetHostName(), "h.example");
    EXPECT_EQ(server.GetTransportPorts(), (Ports{{eSIGNALING_TRANSPORT_TCP, 5060}}));
}

// One address text with the host name and ports expected from it. The address needs no field,
// because it must come back exactly as given.
struct AddressCase {
    const char* text;
    const char* hostName;
    Ports ports;
};

TEST(SignalingServer, FromAddressText)
{
    const AddressCase cases[] = {
        {"tls://h:5061", "h", {{eSIGNALING_TRANSPORT_TLS, 5061}}},
        {"TCP://h", "h", {{eSIGNALING_TRANSPORT_TCP, 0}}},
        {"udp://[2001:db8::1]:5060", "2001:db8::1", {{eSIGNALING_TRANSPORT_UDP, 5060}}},
        {"h:5061", "h", {}},
        {"h", "h", {}},
        {"sips://h:5061", "sips://h", {}},
    };
    for (const AddressCase& c : cases) {
        const CSignalingServer server(std::string(c.text), 0);
        EXPECT_EQ(server.GetAddress(), c.text);
        EXPECT_EQ(server.GetHostName(), c.hostName) << c.text;
        EXPECT_EQ(server.GetTransportPorts(), c.ports) << c.text;
    }
}

TEST(SignalingServerGroup, FromOneServer)
{
    const CSignalingServer server(eSIGNALING_TRANSPORT_TLS, "h", 5061, 0);
    const CSignalingServerGroup group(server);
    ASSERT_EQ(group.m_RegistrationGroups.size(), 1u);
    EXPECT_EQ(group.m_RegistrationGroups[0].m_unValue, 1u);
    ASSERT_EQ(group.m_RegistrationGroups[0].m_Servers.size(), 1u);
    EXPECT_EQ(group.m_RegistrationGroups[0].m_Servers[0].GetAddress(), "tls://h:5061");
}

}  // namespace
}  // namespace vantorkit
