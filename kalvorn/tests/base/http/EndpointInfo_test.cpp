#include "base/http/EndpointInfo.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

struct EndpointCase {
    const char* name;
    std::string url;
    std::string host;
    std::uint16_t port;
    std::string path;
    CEndpointInfo::eEndpointType scheme;
    std::string hostAndPort;        // not forced
    std::string hostAndPortForced;  // forced
};

void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }

class EndpointParse : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointParse, SplitsTheURL)
{
    const EndpointCase& c = GetParam();
    const CEndpointInfo endpoint(c.url);
    EXPECT_EQ(endpoint.GetURL(), c.url);
    EXPECT_EQ(endpoint.GetHost(), c.host);
    EXPECT_EQ(endpoint.GetPort(), c.port);
    EXPECT_EQ(endpoint.GetPath(), c.path);
    EXPECT_EQ(endpoint.GetScheme(), c.scheme);
    EXPECT_EQ(endpoint.GetHostAndPort(false), c.hostAndPort);
    EXPECT_EQ(endpoint.GetHostAndPort(true), c.hostAndPortForced);
}

using E = CEndpointInfo;

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointParse,
    ::testing::Values(
        EndpointCase{"https_default_port", "https://alpha", "alpha", 443, "/", E::eHTTPS, "alpha", "alpha:443"},
        EndpointCase{"http_port_and_query", "http://alpha:8080/a/b?c=d", "alpha", 8080, "/a/b?c=d", E::eHTTP,
                     "alpha:8080", "alpha:8080"},
        EndpointCase{"wss_bracketed_ipv6_port", "wss://[2001:db8::1]:8443/ws", "[2001:db8::1]", 8443, "/ws", E::eWSS,
                     "[2001:db8::1]:8443", "[2001:db8::1]:8443"},
        EndpointCase{"wss_bracketed_ipv6_default", "wss://[2001:db8::1]/ws", "[2001:db8::1]", 443, "/ws", E::eWSS,
                     "[2001:db8::1]", "[2001:db8::1]:443"},
        EndpointCase{"scheme_case_matters", "HTTP://alpha/", "alpha", 0, "/", E::eNONE, "alpha", "alpha"},
        EndpointCase{"underscore_refused", "https://al_pha/", "", 443, "/", E::eHTTPS, "", ":443"},
        EndpointCase{"leading_hyphen_refused", "https://-alpha/", "", 443, "/", E::eHTTPS, "", ":443"},
        EndpointCase{"trailing_colon_refused", "https://alpha:/x", "", 443, "/x", E::eHTTPS, "", ":443"},
        EndpointCase{"port_not_a_number", "https://alpha:abc/x", "alpha", 0, "/x", E::eHTTPS, "alpha", "alpha"},
        EndpointCase{"ws_default", "ws://alpha/socket", "alpha", 80, "/socket", E::eWS, "alpha", "alpha:80"},
        EndpointCase{"http_default_written_only_forced", "http://alpha:80/", "alpha", 80, "/", E::eHTTP, "alpha",
                     "alpha:80"},
        EndpointCase{"http_on_443_written", "http://alpha:443/", "alpha", 443, "/", E::eHTTP, "alpha:443",
                     "alpha:443"},
        EndpointCase{"unknown_scheme_port_only_forced", "ftp://alpha:21/f", "alpha", 21, "/f", E::eNONE, "alpha",
                     "alpha:21"},
        EndpointCase{"no_scheme", "alpha:5060/x", "alpha", 5060, "/x", E::eNONE, "alpha", "alpha:5060"},
        EndpointCase{"user_info_refused", "https://user@alpha/", "", 443, "/", E::eHTTPS, "", ":443"},
        EndpointCase{"blank_refused", "https://al pha/", "", 443, "/", E::eHTTPS, "", ":443"},
        EndpointCase{"high_byte_refused", "https://caf\xC3\xA9/", "", 443, "/", E::eHTTPS, "", ":443"},
        EndpointCase{"bracket_without_close", "https://[::1/x", "", 443, "/x", E::eHTTPS, "", ":443"},
        EndpointCase{"bracket_not_first", "https://a[::1]/", "", 443, "/", E::eHTTPS, "", ":443"},
        EndpointCase{"host_case_kept", "https://Alpha.Example/", "Alpha.Example", 443, "/", E::eHTTPS,
                     "Alpha.Example", "Alpha.Example:443"},
        EndpointCase{"port_too_large_is_zero", "https://alpha:70000/", "alpha", 0, "/", E::eHTTPS, "alpha",
                     "alpha"},
        EndpointCase{"port_65535", "https://alpha:65535/", "alpha", 65535, "/", E::eHTTPS, "alpha:65535",
                     "alpha:65535"},
        EndpointCase{"port_trailing_letters", "https://alpha:81x/", "alpha", 81, "/", E::eHTTPS, "alpha:81",
                     "alpha:81"},
        EndpointCase{"empty_host", "https:///x", "", 443, "/x", E::eHTTPS, "", ":443"},
        EndpointCase{"empty_url", "", "", 0, "/", E::eNONE, "", ""},
        EndpointCase{"prefix_only", "wss://", "", 443, "/", E::eWSS, "", ":443"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointInfo, DefaultIsEmpty)
{
    const CEndpointInfo endpoint;
    EXPECT_EQ(endpoint.GetHost(), "");
    EXPECT_EQ(endpoint.GetURL(), "");
    EXPECT_EQ(endpoint.GetPath(), "");
    EXPECT_EQ(endpoint.GetPort(), 0);
    EXPECT_EQ(endpoint.GetScheme(), CEndpointInfo::eNONE);
    EXPECT_EQ(endpoint.GetHostAndPort(true), "");
}

}  // namespace
}  // namespace vantorkit
