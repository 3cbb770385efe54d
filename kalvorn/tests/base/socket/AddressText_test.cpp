/*
 * Pins how address text is taken apart: ParseTransportAddressString yields host, port and family,
 * ParseTransportPrefix strips a leading transport scheme, and GetNetworkAddressType judges whether
 * a text can serve as an address. Outputs start from marker values, so a test can tell a value
 * that was written from one left alone. In the first parser a failure still writes the family,
 * while host and port keep their markers.
 */
#include "base/socket/AddressText.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

// No row of the table has this number as its port, so finding it afterwards means the port was not
// written.
constexpr std::uint16_t kUnchanged = 4321;
constexpr char kUntouched[] = "<untouched>";

struct ParseCase {
    const char* name;
    std::string text;
    bool result;
    std::string host;
    std::uint16_t port;
    int family;  // 0: not written
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class TransportAddressString : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TransportAddressString, Splits)
{
    const ParseCase& c = GetParam();
    std::uint16_t port = kUnchanged;
    std::string host = kUntouched;
    // No row expects 0, so each one also shows that the family was written, even when parsing
    // fails.
    auto family = static_cast<etNetworkType>(0);
    EXPECT_EQ(ParseTransportAddressString(c.text, port, &host, &family), c.result);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(family, c.family);

    // Optional outputs may be left out.
    port = kUnchanged;
    EXPECT_EQ(ParseTransportAddressString(c.text, port, nullptr, nullptr), c.result);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportAddressString,
    ::testing::Values(
        ParseCase{"ipv4_with_port", "10.1.2.3:5061", true, "10.1.2.3", 5061, 1},
        ParseCase{"bracketed_ipv6", "[2001:db8::1]:5060", true, "2001:db8::1", 5060, 2},
        ParseCase{"ipv6_without_port", "2001:db8::1", false, kUntouched, kUnchanged, 2},
        ParseCase{"ipv4_without_port", "10.1.2.3", false, kUntouched, kUnchanged, 1},
        ParseCase{"colon_at_end", "10.1.2.3:", false, kUntouched, kUnchanged, 1},
        ParseCase{"bracket_colon_at_end", "[::1]:", false, kUntouched, kUnchanged, 2},
        ParseCase{"scheme_stays_with_host", "tls://10.1.2.3:5061", true, "tls://10.1.2.3", 5061, 1},
        ParseCase{"scheme_with_bracketed_ipv6", "sip://[::1]:5070", true, "sip://::1", 5070, 2},
        ParseCase{"scheme_only", "udp://", false, kUntouched, kUnchanged, 1},
        ParseCase{"port_out_of_range", "10.1.2.3:70000", true, "10.1.2.3", kUnchanged, 1},
        ParseCase{"port_zero", "10.1.2.3:0", true, "10.1.2.3", kUnchanged, 1},
        ParseCase{"port_not_a_number", "10.1.2.3:sip", true, "10.1.2.3", kUnchanged, 1},
        ParseCase{"port_hexadecimal", "10.1.2.3:0x50", true, "10.1.2.3", 80, 1},
        ParseCase{"port_65535", "h:65535", true, "h", 65535, 1},
        ParseCase{"bracket_close_first", "]:5060", true, "", 5060, 2},
        ParseCase{"empty", "", false, kUntouched, kUnchanged, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportPrefix, RecognisedInAnyCase)
{
    // The expected transports run TLS, UDP, TCP from a start of TCP, so each step has to change
    // the value and none can pass on a leftover.
    etTransportType transport = eTCP;
    std::string rest = kUntouched;
    EXPECT_TRUE(ParseTransportPrefix("TLS://10.1.2.3:5061", transport, &rest));
    EXPECT_EQ(transport, eTLS);
    EXPECT_EQ(rest, "10.1.2.3:5061");

    EXPECT_TRUE(ParseTransportPrefix("Udp://Host", transport, nullptr));
    EXPECT_EQ(transport, eUDP);
    EXPECT_TRUE(ParseTransportPrefix("tcp://", transport, &rest));
    EXPECT_EQ(transport, eTCP);
    EXPECT_EQ(rest, "");
}

TEST(TransportPrefix, RestMayBeTheTextItself)
{
    etTransportType transport = eTCP;
    std::string text = "udp://[::1]:5060";
    // Input and output are the same string, which lets a caller strip the prefix in place.
    EXPECT_TRUE(ParseTransportPrefix(text, transport, &text));
    EXPECT_EQ(text, "[::1]:5060");
}

TEST(TransportPrefix, OtherTextsWriteNothing)
{
    // Near misses: another scheme, a broken separator, a text too short and a leading blank. The
    // blank is not skipped here, although GetNetworkAddressType accepts blanks around an address.
    for (const char* text : {"10.1.2.3", "sip://10.1.2.3", "udp:/", "ud", "", " udp://x"}) {
        etTransportType transport = eTLS;
        std::string rest = kUntouched;
        EXPECT_FALSE(ParseTransportPrefix(text, transport, &rest)) << text;
        EXPECT_EQ(transport, eTLS) << text;
        EXPECT_EQ(rest, kUntouched) << text;
    }
}

// The rows mark the limits of a host name: a label of 63 characters passes and one of 64 does not,
// a label may not be empty or have a dash at either end, and the last may not be all digits, so
// a.123 fails where 123.a passes.
TEST(NetworkAddressType, AddressesAndHostNames)
{
    struct Case {
        std::string text;
        std::int32_t expected;
    } const kCases[] = {
        {" 10.1.2.3 ", 1}, {"::1", 1}, {"udp://[::1]:5060", 1}, {"::", 0}, {"0.0.0.0", 0}, {"0.0.0.0:5060", 1},
        {"", 0}, {"a.b-c.d", 1}, {"a..b", 0}, {"a.b.", 0}, {"-a.b", 0}, {"a-.b", 0}, {"a.123", 0},
        {"123.a", 1}, {std::string(64, 'a'), 0}, {std::string(63, 'a'), 1}, {"a_b.c", 0},
        {std::string(126, 'a') + "." + std::string(126, 'b') + ".cd", 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(GetNetworkAddressType(c.text), c.expected) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace vantorkit
