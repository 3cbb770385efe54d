// The connection looks up the host of the proxy that carried an answer.
#include "provider/http/connection/HTTPConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/dns/DNSResolver.h"
#include "base/dns/DNSResolverFactory.h"
#include "support/CapturingLogSink.h"
#include "support/ScriptedPlatformDNS.h"
#include "support/WorkerLoop.h"

namespace vantorkit {
namespace {

// Resolvers that answer names from one table, and count how many were made.
class CTableResolverFactory : public CDNSResolverFactory {
public:
    std::shared_ptr<IDNSResolver> CreateDNSResolver(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                    bool allowTLS, IPlatformDNS* platformDNS) override
    {
        delete platformDNS;
        ++made;
        auto* dns = new test::CScriptedPlatformDNS();
        dns->answers = answers;
        return std::make_shared<CDNSResolver>(coreFacilities, allowTLS, dns);
    }

    std::map<std::string, std::vector<std::string>> answers;
    int made = 0;
};

std::string Text(const CTransportAddress& address)
{
    std::ostringstream text;
    text << address;
    return text.str();
}

class ProxyLookup : public ::testing::Test {
protected:
    ProxyLookup()
    {
        factory->answers["proxy.test"] = {"192.0.2.5", "192.0.2.6"};
        factory->answers["other-proxy.test"] = {"2001:db8::8"};
        connection = new CHTTPConnection(hub, nullptr, factory, nullptr, "https://service.test/api", "user", "",
                                         "token", 0, 0, 0);
    }
    ~ProxyLookup() override
    {
        // Workers of dropped lookups end on their own.
        EXPECT_TRUE(sink.WaitForMatching("Ending thread", sink.Matching("Started thread").size()));
        connection->Destroy();
        loop->Stop();
        loop->Run();
    }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CWorkerLoop> loop = std::make_shared<test::CWorkerLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CTableResolverFactory> factory = std::make_shared<CTableResolverFactory>();
    CHTTPConnection* connection = nullptr;
};

TEST_F(ProxyLookup, TheFirstAddressOfTheLatestProxyIsKept)
{
    connection->SetProxyInfo(CProxyInfo(CProxyInfo::eHTTP, "proxy.test", 3128));
    // Another proxy before the first is resolved: the first lookup is dropped.
    connection->SetProxyInfo(CProxyInfo(CProxyInfo::eHTTP, "other-proxy.test", 8080));
    // The lookup's 10 s timer waits for the worker's result before the loop clock reaches it.
    ASSERT_TRUE(loop->RunUntilWithTimersHeld([&] { return !sink.Matching("Setting resolved proxy address").empty(); }));
    EXPECT_EQ(Text(connection->GetResolvedProxyAddress()), "tls://[2001:db8::8]:8080");
    EXPECT_EQ(factory->made, 2);
    EXPECT_EQ(sink.Matching(": Requesting proxy host resolution for other-proxy.test").size(), 1u);
    EXPECT_EQ(sink.Matching(": Setting resolved proxy address: ").size(), 1u);
}

TEST_F(ProxyLookup, ANumericProxyIsItsOwnAddressAndTheSameHostIsNotLookedUpAgain)
{
    connection->SetProxyInfo(CProxyInfo(CProxyInfo::eHTTP, "192.0.2.9", 8080));
    EXPECT_EQ(Text(connection->GetResolvedProxyAddress()), "tls://192.0.2.9:8080");
    connection->SetProxyInfo(CProxyInfo(CProxyInfo::eHTTPS, "192.0.2.9", 8443));
    EXPECT_EQ(factory->made, 1);
    EXPECT_EQ(Text(connection->GetResolvedProxyAddress()), "tls://192.0.2.9:8080") << "kept as resolved";

    // Direct: no host, nothing to look up, and the old address is gone.
    connection->SetProxyInfo(CProxyInfo(CProxyInfo::eDIRECT, "", 0));
    EXPECT_EQ(factory->made, 1);
    EXPECT_EQ(Text(connection->GetResolvedProxyAddress()), "0.0.0.0");
}

}  // namespace
}  // namespace vantorkit
