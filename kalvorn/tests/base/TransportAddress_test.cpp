#include "base/TransportAddress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorkit {
namespace {

struct SetCase {
    const char* name;
    std::string text;
    std::uint16_t port;
    etTransportType transport;
    etNetworkType family;
    // Expected
    std::string host;
    std::uint16_t resultPort;
    etTransportType resultTransport;
    etNetworkType resultFamily;
    std::string written;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class TransportAddressSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(TransportAddressSet, ReadsAndWritesTheText)
{
    const SetCase& c = GetParam();
    CTransportAddress address;
    ASSERT_TRUE(address.Set(c.text, c.port, c.transport, c.family));
    EXPECT_EQ(address.GetHost(), c.host);
    EXPECT_EQ(address.GetPort(), c.resultPort);
    EXPECT_EQ(address.GetTransport(), c.resultTransport);
    EXPECT_EQ(address.GetNetworkType(), c.resultFamily);
    EXPECT_EQ(address.ToString(), c.written);

    std::ostringstream streamed;
    streamed << address;
    EXPECT_EQ(streamed.str(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportAddressSet,
    ::testing::Values(
        SetCase{"tls_round_trip", "tls://10.1.2.3:5061", 0, eUDP, eIPv4, "10.1.2.3", 5061, eTLS, eIPv4,
                "tls://10.1.2.3:5061"},
        SetCase{"bracketed_ipv6_udp", "[2001:db8::1]:5060", 0, eUDP, eIPv4, "2001:db8::1", 5060, eUDP, eIPv6,
                "udp://[2001:db8::1]:5060"},
        SetCase{"ipv6_without_port_keeps_given_port", "::1", 5060, eTCP, eIPv4, "::1", 5060, eTCP, eIPv6,
                "[::1]:5060"},
        SetCase{"port_zero_keeps_given_port", "10.1.2.3:0", 7000, eTCP, eIPv4, "10.1.2.3", 7000, eTCP, eIPv4,
                "10.1.2.3:7000"},
        SetCase{"port_too_large_keeps_given_port", "10.1.2.3:70000", 7000, eTCP, eIPv4, "10.1.2.3", 7000, eTCP,
                eIPv4, "10.1.2.3:7000"},
        SetCase{"prefix_in_any_case", "UDP://10.1.2.3:9", 0, eTLS, eIPv4, "10.1.2.3", 9, eUDP, eIPv4,
                "udp://10.1.2.3:9"},
        SetCase{"tcp_prefix_not_written", "tcp://10.1.2.3:9", 0, eUDP, eIPv4, "10.1.2.3", 9, eTCP, eIPv4,
                "10.1.2.3:9"},
        SetCase{"hexadecimal_port", "10.1.2.3:0x13c4", 0, eTCP, eIPv4, "10.1.2.3", 5060, eTCP, eIPv4,
                "10.1.2.3:5060"},
        SetCase{"text_family_wins", "10.1.2.3", 0, eTCP, eIPv6, "10.1.2.3", 0, eTCP, eIPv4, "10.1.2.3"},
        SetCase{"empty_ipv6_is_any", "", 5060, eUDP, eIPv6, "::", 5060, eUDP, eIPv6, "udp://[::]:5060"},
        SetCase{"empty_ipv4_is_any", "", 0, eTLS, eIPv4, "0.0.0.0", 0, eTLS, eIPv4, "tls://0.0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportAddress, DefaultIsTheIPv4AnyAddressOverTCP)
{
    CTransportAddress address;
    EXPECT_EQ(address.GetHost(), "0.0.0.0");
    EXPECT_EQ(address.GetPort(), 0);
    EXPECT_EQ(address.GetTransport(), eTCP);
    EXPECT_EQ(address.GetNetworkType(), eIPv4);
    EXPECT_EQ(address.ToString(), "0.0.0.0");
}

TEST(TransportAddress, HostNameIsRefusedAndChangesNothing)
{
    CTransportAddress address("tls://10.1.2.3:5061", 0, eUDP, eIPv4);
    for (const char* text : {"server.example", "tcp://server.example:5060", "sip://10.1.2.3:5060", " 10.1.2.3"}) {
        EXPECT_FALSE(address.Set(text, 9, eUDP, eIPv6)) << text;
        EXPECT_EQ(address.ToString(), "tls://10.1.2.3:5061") << text;
    }

    const CTransportAddress refused("server.example:5060", 5060, eUDP, eIPv6);
    EXPECT_EQ(refused.ToString(), "0.0.0.0");
}

TEST(TransportAddress, CopiesAndResets)
{
    CTransportAddress address("[2001:db8::1]:5060", 0, eUDP, eIPv4);
    const CTransportAddress copy = address;
    address.Reset();
    EXPECT_EQ(copy.ToString(), "udp://[2001:db8::1]:5060");
    EXPECT_EQ(address.ToString(), "0.0.0.0");
}

TEST(TransportAddress, FamilyNames)
{
    std::ostringstream text;
    text << eIPv4 << ' ' << eIPv6 << ' ' << static_cast<etNetworkType>(7);
    EXPECT_EQ(text.str(), "IPv4 IPv6 IPv6");
}

TEST(LocalAddressEntry, EqualWhenAddressAndValuesAgree)
{
    const CLocalAddressEntry a{"10.0.0.5", 3, 24, 1};
    CLocalAddressEntry b = a;
    b.m_unFamilyMask = 2;  // the mask is not compared
    EXPECT_TRUE(AreAddressRecordsEqual(a, b));
    b.m_nSecondValue = 16;
    EXPECT_FALSE(AreAddressRecordsEqual(a, b));
    b = a;
    b.m_sAddress = "10.0.0.6";
    EXPECT_FALSE(AreAddressRecordsEqual(a, b));
}

TEST(LocalAddressEntry, AnyAddressMatchesByFamilyMask)
{
    const CLocalAddressEntry v4{"10.0.0.5", 0, 0, 1};
    const CLocalAddressEntry v6{"2001:db8::5", 0, 0, 2};
    const CLocalAddressEntry both{"10.0.0.6", 0, 0, 3};
    EXPECT_TRUE(IsAddressInRecord("", v4));
    EXPECT_TRUE(IsAddressInRecord("10.0.0.5", v4));
    EXPECT_FALSE(IsAddressInRecord("10.0.0.50", v4));
    EXPECT_TRUE(IsAddressInRecord("0.0.0.0", v4));
    EXPECT_FALSE(IsAddressInRecord("0.0.0.0", v6));
    EXPECT_TRUE(IsAddressInRecord("0.0.0.0", both));
    EXPECT_TRUE(IsAddressInRecord("::", v6));
    EXPECT_FALSE(IsAddressInRecord("::", v4));
    EXPECT_TRUE(IsAddressInRecord("::", both));
}

}  // namespace
}  // namespace vantorkit
