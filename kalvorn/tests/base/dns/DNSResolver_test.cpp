#include "base/dns/DNSResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/CapturingLogSink.h"
#include "support/ScriptedPlatformDNS.h"

namespace vantorkit {
namespace {

using test::CScriptedPlatformDNS;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DNSResolver, NumericAddressesAreTheirOwnAnswer)
{
    auto* dns = new CScriptedPlatformDNS();
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, dns);
    EXPECT_THAT(resolver->GetHostAddresses("10.1.2.3"), ElementsAre("10.1.2.3"));
    EXPECT_THAT(resolver->GetHostAddresses("2001:DB8::1"), ElementsAre("2001:DB8::1"));
    EXPECT_THAT(resolver->GetHostAddresses(""), IsEmpty());
    EXPECT_EQ(dns->lookups, 0);
}

TEST(DNSResolver, NamesGiveDistinctAddressesInFirstSeenOrder)
{
    auto* dns = new CScriptedPlatformDNS();
    // Each address twice, and a family the resolver skips.
    dns->answers["two.test"] = {"10.0.0.2", "10.0.0.1", "10.0.0.2", "unix", "2001:db8::7", "10.0.0.1"};
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, dns);
    EXPECT_THAT(resolver->GetHostAddresses("two.test"), ElementsAre("10.0.0.2", "10.0.0.1", "2001:db8::7"));
    EXPECT_EQ(dns->lookups, 1);
    EXPECT_EQ(dns->outstanding, 0) << "every chain is freed";
}

TEST(DNSResolver, FailedLookupGivesNothing)
{
    auto* dns = new CScriptedPlatformDNS();
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, dns);
    EXPECT_THAT(resolver->GetHostAddresses("missing.test"), IsEmpty());
    EXPECT_EQ(dns->lookups, 1);
}

TEST(DNSResolver, SystemResolverReadsTheHostsFile)
{
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, nullptr);
    const auto addresses = resolver->GetHostAddresses("localhost");
    ASSERT_FALSE(addresses.empty());
    for (const std::string& address : addresses) {
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    }
}

TEST(PlatformDNS, FailedLookupIsLoggedWithItsText)
{
    test::CCapturingLogSink sink(3);
    IPlatformDNS dns;
    // A label over 63 bytes fails before any query leaves the machine.
    const std::string name = std::string(64, 'a') + ".test";
    addrinfo* result = nullptr;
    const int error = dns.getaddrinfo(name.c_str(), &result);
    ASSERT_NE(error, 0);
    EXPECT_THAT(sink.Texts(), ElementsAre("IPlatformDNS::getaddrinfo HostName = [" + name + "] , failed with error = " +
                                          std::to_string(error) + ", description = " + gai_strerror(error)));
}

TEST(PlatformDNS, EachAddressComesOnce)
{
    IPlatformDNS dns;
    addrinfo* result = nullptr;
    ASSERT_EQ(dns.getaddrinfo("127.0.0.1", &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_next, nullptr);
    EXPECT_EQ(result->ai_socktype, SOCK_DGRAM);
    dns.freeaddrinfo(result);
}

}  // namespace
}  // namespace vantorkit
