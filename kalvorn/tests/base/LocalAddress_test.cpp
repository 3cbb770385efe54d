#include "base/LocalAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>

#include "base/dns/DNSResolver.h"
#include "support/CapturingLogSink.h"
#include "support/ScriptedPlatformDNS.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;
using test::CScriptedPlatformDNS;
using ::testing::Contains;
using ::testing::HasSubstr;

// The source address the kernel's routing table picks for a destination.
std::string RouteSource(const std::string& destination)
{
    const std::string command = "ip route get " + destination + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) {
        return {};
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe.get()) != nullptr) {
        output += buffer;
    }
    std::smatch match;
    const std::regex source("\\bsrc ([0-9a-fA-F.:]+)");
    return std::regex_search(output, match, source) ? match[1].str() : std::string();
}

bool HasIPv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(9);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

#define SKIP_WITHOUT_IPV6_LOOPBACK()                                    \
    if (!HasIPv6Loopback()) {                                           \
        GTEST_SKIP() << "::1 is not configured on this machine";        \
    }

TEST(LocalAddressByAddress, MatchesTheKernelRoute)
{
    const std::string expected = RouteSource("127.0.0.1");
    ASSERT_FALSE(expected.empty()) << "ip route get 127.0.0.1 gave no source";
    CCapturingLogSink sink(3);
    EXPECT_EQ(ResolveLocalIP("127.0.0.1", 9), expected);
    EXPECT_THAT(sink.Texts(), ::testing::ElementsAre("CCoreFacilities::ResolveLocalIP - Created socket",
                                                     "CCoreFacilities::ResolveLocalIP - Connected to server 127.0.0.1",
                                                     "CCoreFacilities::ResolveLocalIP - Executed getsockname",
                                                     "CCoreFacilities::ResolveLocalIP - Retrieved local IP: " + expected,
                                                     "CCoreFacilities::ResolveLocalIP - Closing socket"));
}

TEST(LocalAddressByAddress, IPv6Loopback)
{
    SKIP_WITHOUT_IPV6_LOOPBACK();
    EXPECT_EQ(ResolveLocalIP("::1", 5060), "::1");
}

TEST(LocalAddressByAddress, NoAddressGivesTheAnyAddressAndAnErrorLine)
{
    CCapturingLogSink sink(0);
    for (const char* remote : {"", "server.example", "0.0.0.0"}) {
        sink.Clear();
        EXPECT_EQ(ResolveLocalIP(remote, 9), "0.0.0.0") << remote;
        EXPECT_THAT(sink.Texts(), Contains(HasSubstr("CCoreFacilities::ResolveLocalIP - connect function failed with "
                                                     "error: 99, system error string: Cannot assign requested address")))
            << remote;
    }
}

TEST(LocalAddressByAddress, UnconvertibleAddressFailsAtTheSocket)
{
    CCapturingLogSink sink(0);
    EXPECT_EQ(ResolveLocalIP("[::1]", 9), "0.0.0.0");
    EXPECT_THAT(sink.Texts(), Contains(HasSubstr("CCoreFacilities::ResolveLocalIP - socket function failed with "
                                                 "error: 97, system error string: ")));
}

class LocalAddressByURL : public ::testing::Test {
protected:
    LocalAddressByURL() : m_pDNS(new CScriptedPlatformDNS()), m_Resolver(nullptr, false, m_pDNS)
    {
        m_pDNS->answers["dual.test"] = {"127.0.0.1", "::1"};
        m_pDNS->answers["v6only.test"] = {"::1"};
        m_pDNS->answers["v4only.test"] = {"127.0.0.1"};
    }

    std::string Resolve(const std::string& url, bool allowIPv6, bool preferIPv6)
    {
        return ResolveLocalIP(m_Resolver, url, allowIPv6, preferIPv6);
    }

    CScriptedPlatformDNS* m_pDNS;  // owned by the resolver
    CDNSResolver m_Resolver;
};

TEST_F(LocalAddressByURL, PreferenceChoosesTheFamily)
{
    SKIP_WITHOUT_IPV6_LOOPBACK();
    EXPECT_EQ(Resolve("https://dual.test/x", true, true), "::1");
    EXPECT_EQ(Resolve("https://dual.test/x", false, true), "127.0.0.1");
    EXPECT_EQ(Resolve("https://dual.test/x", true, false), "127.0.0.1");
    EXPECT_EQ(Resolve("https://v4only.test/x", true, true), "127.0.0.1");
}

TEST_F(LocalAddressByURL, OnlyIPv6IsUsedEvenWhenNotAllowed)
{
    SKIP_WITHOUT_IPV6_LOOPBACK();
    EXPECT_EQ(Resolve("http://v6only.test:8080/", false, false), "::1");
}

TEST_F(LocalAddressByURL, LogsTheServerAndTheChoice)
{
    SKIP_WITHOUT_IPV6_LOOPBACK();
    CCapturingLogSink sink(3);
    Resolve("http://dual.test:8080/", true, true);
    const auto texts = sink.Texts();
    EXPECT_THAT(texts, Contains(HasSubstr("CCoreFacilities::ResolveLocalIP() Connecting to server FQDN : dual.test , "
                                          "port : 8080 , bPreferRemoteIPv6Address = true")));
    EXPECT_THAT(texts, Contains(HasSubstr("CCoreFacilities::operator()() Resolved IPv6 address = ::1")));
    EXPECT_THAT(texts, Contains(HasSubstr("CCoreFacilities::operator()() Resolved IPv4 address = 127.0.0.1")));
    EXPECT_THAT(texts, Contains(HasSubstr("CCoreFacilities::ResolveLocalIP() Connecting to server remote IP : ::1")));
}

TEST_F(LocalAddressByURL, UnresolvableHostGivesTheAnyAddress)
{
    EXPECT_EQ(Resolve("https://missing.test/", true, true), "0.0.0.0");
    EXPECT_EQ(Resolve("https://al_pha/", true, true), "0.0.0.0");
}

TEST_F(LocalAddressByURL, BracketedIPv6LiteralIsResolved)
{
    SKIP_WITHOUT_IPV6_LOOPBACK();
    EXPECT_EQ(Resolve("wss://[::1]:8443/ws", true, true), "::1");
    EXPECT_EQ(m_pDNS->lookups, 0) << "a numeric host needs no lookup";
}

TEST(LocalAddressBySystemResolver, LocalhostReachesLoopback)
{
    // localhost may name ::1, 127.0.0.1 or both, depending on the hosts file.
    std::vector<std::string> names = CDNSResolver(nullptr, false, nullptr).GetHostAddresses("localhost");
    ASSERT_FALSE(names.empty());
    const bool hasIPv6 = std::find(names.begin(), names.end(), "::1") != names.end();
    const std::string expected = hasIPv6 && HasIPv6Loopback() ? "::1" : RouteSource("127.0.0.1");
    EXPECT_EQ(ResolveLocalIP("http://localhost:8080", true, true), expected);
}

}  // namespace
}  // namespace vantorkit
