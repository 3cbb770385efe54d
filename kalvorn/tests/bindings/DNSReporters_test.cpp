// The host's answers to delegated lookups: reporters made by a hand-over as a host
// application would get them, the host's values as native records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "base/dns/DNSResolverFactory.h"
#include "bindings/objc/internal/DNSReporting.h"
#include "kalvorn/Kalvorn.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingDNSObserver.h"
#include "support/ScopedDNSDelegation.h"

namespace vantorkit {
namespace {

using test::CRecordingDNSObserver;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Makes the reporter of each request, as a hand-over to a host would, and keeps it.
class CReporterHandOver : public IDNSHostHandOver {
public:
    std::uint64_t RequestHostARecords(const std::string&, std::uint32_t, std::uint64_t token) override
    {
        // The member takes ownership before the handle is read, so the reporter outlives this call
        // and the test can answer through it later. A second request of the same kind replaces the
        // reporter kept here.
        return Keep(a = VTDNSARecordReporter::initWithToken(token));
    }
    std::uint64_t RequestHostNAPTRRecords(const std::string&, std::uint32_t, std::uint64_t token) override
    {
        return Keep(naptr = VTDNSNAPTRRecordReporter::initWithToken(token));
    }
    std::uint64_t RequestHostSRVRecords(const std::string&, std::uint32_t, std::uint64_t token) override
    {
        return Keep(srv = VTDNSSRVRecordReporter::initWithToken(token));
    }
    std::uint64_t RequestHost3263Resolution(const std::string&, std::uint32_t, std::uint32_t,
                                            std::uint64_t token) override
    {
        return Keep(rfc3263 = VTDNS3263RecordReporter::initWithToken(token));
    }

    std::shared_ptr<VTDNSARecordReporter> a;
    std::shared_ptr<VTDNSNAPTRRecordReporter> naptr;
    std::shared_ptr<VTDNSSRVRecordReporter> srv;
    std::shared_ptr<VTDNS3263RecordReporter> rfc3263;

private:
    // The four request methods share this step through the common base type. The number returned
    // identifies the reporter object and is not the token it was made with.
    static std::uint64_t Keep(const std::shared_ptr<VTDNSRecordReporter>& reporter)
    {
        return objc::RequestHandleOf(*reporter);
    }
};

class DNSReporters : public ::testing::Test {
protected:
    // A new delegator from the factory (delegation is on).
    std::shared_ptr<IDNSResolver> Delegator()
    {
        // Each call makes a resolver of its own, so a test can run two lookups side by side or
        // drop one without touching the other.
        return CDNSResolverFactory().CreateDNSResolver(hub, true, nullptr);
    }

    // Members are built in this order: the delegation needs the hand-over, and the hub needs the
    // loop. The observer must outlive the delegators that are given its address, which holds
    // because those are locals of the test bodies.
    std::shared_ptr<CReporterHandOver> handOver = std::make_shared<CReporterHandOver>();
    test::CScopedDNSDelegation delegation{handOver};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    CRecordingDNSObserver observer;
};

TEST_F(DNSReporters, NAPTRTransportsOfTheHostBecomeNativeTransports)
{
    const auto delegator = Delegator();
    ASSERT_TRUE(delegator->GetNAPTRRecs("example.test", &observer, 0));
    // The transport numbers of the host differ from the native ones: 1 becomes 2, 2 becomes 1, 3
    // becomes 0 and 0 becomes 3, while the unknown 9 falls back to 0. The last record also has an
    // order wider than 32 bits: 0x100000005 keeps its low half and arrives as 5.
    handOver->naptr->reportNAPTRRecords({VTNAPTRRecord::initWithTarget("_sips._tcp.example.test", 1, 10, 20),
                                         VTNAPTRRecord::initWithTarget("_sip._tcp.example.test", 2, 30, 40),
                                         VTNAPTRRecord::initWithTarget("_sip._udp.example.test", 3, 50, 60),
                                         VTNAPTRRecord::initWithTarget("nine.test", 9, 1, 2),
                                         VTNAPTRRecord::initWithTarget("zero.test", 0, 0x100000005, 7)},
                                        false);
    // The observer's events are read only after the loop has run, as the answers are delivered
    // through it.
    loop->Run();
    // Each record reads target/transport/order/preference, so the first host record, with
    // transport 1, order 10 and preference 20, ends in 2/10/20.
    EXPECT_THAT(observer.Events(), ElementsAre("NAPTR 0 _sips._tcp.example.test/2/10/20,_sip._tcp.example.test/1/30/40,"
                                               "_sip._udp.example.test/0/50/60,nine.test/0/1/2,zero.test/3/5/7"));
}

TEST_F(DNSReporters, TransportAddressesKeepTheLowPortBitsAndTakeTheFamilyFromTheText)
{
    const auto delegator = Delegator();
    ASSERT_TRUE(delegator->Perform3263Resolution("example.test", eDNS_TRANSPORT_AUTO, &observer, 0));
    // 70000 does not fit in 16 bits, so 70000 - 65536 = 4464 is the port that arrives. The four
    // entries also vary the transport: 2 shows as tls, 0 as udp, and 1 as an address without a
    // scheme.
    handOver->rfc3263->report3263Records({VTDNSTransportAddress::initWithAddress("192.0.2.1", 70000, 2),
                                          VTDNSTransportAddress::initWithAddress("2001:db8::1", 5060, 0),
                                          VTDNSTransportAddress::initWithAddress("192.0.2.2", 5060, 1),
                                          VTDNSTransportAddress::initWithAddress("host.test", 5060, 0)},
                                         false);
    loop->Run();
    EXPECT_THAT(observer.Events(), ElementsAre("3263 0 tls://192.0.2.1:4464 IPv4 ,udp://[2001:db8::1]:5060 IPv6 ,"
                                               "192.0.2.2:5060 IPv4 ,0.0.0.0 IPv4 "));
}

TEST_F(DNSReporters, ErrorsAndSRVRecordsPassAsTheHostGivesThem)
{
    const auto addresses = Delegator();
    ASSERT_TRUE(addresses->GetARecs("host.test", &observer, 0));
    // The error flag turns into the result -1, with an empty list after it, where an answer
    // without an error has 0.
    handOver->a->reportARecords({}, true);
    // Declared ahead of its resolver, so it is destroyed after it. Its own observer also keeps the
    // two answers apart, although both run on one loop.
    CRecordingDNSObserver services;
    const auto srv = Delegator();
    ASSERT_TRUE(srv->GetSRVRecs("_sip._tcp.host.test", &services, 0));
    // The record with the higher priority value, 20, is given first on purpose: an order changed
    // on the way would put a.test in front.
    handOver->srv->reportSRVRecords({VTSRVRecord::initWithHostname("b.test", 5071, 20, 1),
                                     VTSRVRecord::initWithHostname("a.test", 5070, 10, 2)},
                                    false);
    loop->Run();
    EXPECT_THAT(observer.Events(), ElementsAre("A -1 "));
    EXPECT_THAT(services.Events(), ElementsAre("SRV 0 b.test:5071/20/1,a.test:5070/10/2")) << "not sorted";
}

TEST_F(DNSReporters, AReporterOfAGoneDelegatorReportsNothing)
{
    auto delegator = Delegator();
    ASSERT_TRUE(delegator->GetARecs("host.test", &observer, 0));
    // Read while the lookup is still open, for use after the resolver is gone.
    const std::uint64_t token = handOver->a->token();
    // Drops the test's reference before the answer is given. The reporter holds on to its token
    // and can still be called, but the answer must not reach the observer.
    delegator.reset();
    handOver->a->reportARecords({"192.0.2.1"}, false);
    // This token was not handed out for the lookup above, and reporting with it must be just as
    // silent.
    VTDNSARecordReporter::initWithToken(token + 1000)->reportARecords({"192.0.2.1"}, false);
    loop->Run();
    EXPECT_THAT(observer.Events(), IsEmpty());
}

TEST(DNSValues, DescriptionsListTheClassesOwnProperties)
{
    const auto record = VTNAPTRRecord::initWithTarget("_sip._udp.example.test", 3, 10, 20);
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(record.get()));
    // The properties come in alphabetical order, not in the order of the initializer, and the
    // address is that of the object itself. Formatting it with the same %p keeps the expectation
    // independent of the platform's pointer format.
    EXPECT_EQ(record->description(), std::string("<VTNAPTRRecord: ") + address +
                                         "> {\n    order = 10;\n    preference = 20;\n"
                                         "    target = _sip._udp.example.test;\n    transport = 3;\n}");
    const auto base = VTDNSRecordReporter::initWithToken(42);
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(base.get()));
    EXPECT_EQ(base->description(), std::string("<VTDNSRecordReporter: ") + address + "> {\n    token = 42;\n}");
    const auto reporter = VTDNSSRVRecordReporter::initWithToken(42);
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(reporter.get()));
    // Only properties declared by the class itself are listed, so the inherited token is absent
    // here and the braces are empty, although token() still gives 42.
    EXPECT_EQ(reporter->description(), std::string("<VTDNSSRVRecordReporter: ") + address + "> {\n}");
    EXPECT_EQ(reporter->token(), 42u);
}

}  // namespace
}  // namespace vantorkit
