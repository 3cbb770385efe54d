#include "base/dns/DNSDelegator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/dns/DNSResolver.h"
#include "base/dns/DNSResolverFactory.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingDNSObserver.h"
#include "support/ScopedDNSDelegation.h"

namespace vantorkit {
namespace {

using test::CRecordingDNSObserver;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hands every lookup over with the next handle, or with none when told to.
class CCountingHandOver : public IDNSHostHandOver {
public:
    std::uint64_t RequestHostARecords(const std::string& name, std::uint32_t, std::uint64_t token) override
    {
        return Take("A " + name, token);
    }
    std::uint64_t RequestHostNAPTRRecords(const std::string& name, std::uint32_t, std::uint64_t token) override
    {
        return Take("NAPTR " + name, token);
    }
    std::uint64_t RequestHostSRVRecords(const std::string& name, std::uint32_t, std::uint64_t token) override
    {
        return Take("SRV " + name, token);
    }
    std::uint64_t RequestHost3263Resolution(const std::string& name, std::uint32_t transport, std::uint32_t,
                                            std::uint64_t token) override
    {
        return Take("3263 " + name + " " + std::to_string(transport), token);
    }

    std::vector<std::string> requests;
    std::uint64_t lastToken = 0;
    std::uint64_t nextHandle = 100;

private:
    std::uint64_t Take(std::string request, std::uint64_t token)
    {
        requests.push_back(std::move(request));
        lastToken = token;
        return nextHandle == 0 ? 0 : nextHandle++;
    }
};

class Delegation : public ::testing::Test {
protected:
    std::shared_ptr<CDNSDelegator> Delegator()
    {
        return std::dynamic_pointer_cast<CDNSDelegator>(CDNSResolverFactory().CreateDNSResolver(hub, true, nullptr));
    }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    CRecordingDNSObserver observer;
};

TEST_F(Delegation, TheFactoryMakesAResolverUnlessDelegationIsOn)
{
    CDNSResolverFactory factory;
    const auto first = factory.CreateDNSResolver(hub, true, nullptr);
    const auto second = factory.CreateDNSResolver(hub, false, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CDNSResolver>(first), nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->IsTLSAllowed());
    EXPECT_FALSE(second->IsTLSAllowed());

    test::CScopedDNSDelegation on(nullptr);
    const auto delegator = Delegator();
    ASSERT_NE(delegator, nullptr);
    EXPECT_THAT(delegator->GetHostAddresses("localhost"), IsEmpty());
}

TEST_F(Delegation, WithNothingHandedOverARequestEndsByItsTimeOutOrCancellation)
{
    test::CScopedDNSDelegation on(nullptr);
    const auto timed = Delegator();
    EXPECT_FALSE(timed->GetARecs("host.test", &observer, 10000)) << "nobody took the request";
    EXPECT_FALSE(timed->GetNAPTRRecs("other.test", &observer, 0)) << "still pending";
    loop->Run();
    EXPECT_THAT(observer.Events(), ElementsAre("timed out"));
    EXPECT_THAT(loop->waits, ::testing::Contains(10000u));

    const auto again = std::make_shared<test::CManualEventLoop>();
    hub->SetEventLoop(again);
    CRecordingDNSObserver waiting;
    const auto untimed = Delegator();
    EXPECT_FALSE(untimed->GetSRVRecs("_sip._udp.host.test", &waiting, 0));
    EXPECT_FALSE(again->HasWork()) << "no timer";
    untimed->CancelRequest();
    EXPECT_THAT(waiting.Events(), IsEmpty()) << "posted, not called";
    again->Run();
    EXPECT_THAT(waiting.Events(), ElementsAre("cancelled"));
}

TEST_F(Delegation, TheHostsAnswerIsMatchedByItsHandle)
{
    auto handOver = std::make_shared<CCountingHandOver>();
    test::CScopedDNSDelegation on(handOver);
    const auto delegator = Delegator();
    ASSERT_TRUE(delegator->Perform3263Resolution("server.test", eDNS_TRANSPORT_TCP, &observer, 0));
    EXPECT_THAT(handOver->requests, ElementsAre("3263 server.test 1"));
    EXPECT_EQ(handOver->lastToken, delegator->GetToken());
    EXPECT_EQ(CDNSDelegator::FromToken(delegator->GetToken()), delegator);

    // From another thread, as a host would answer; an older handle changes nothing.
    std::thread host([&] {
        delegator->Report3263Addrs(99, 0, {CTransportAddress("192.0.2.1", 5060, eUDP, eIPv4)});
        delegator->Report3263Addrs(100, -1, {CTransportAddress("2001:db8::1", 5061, eTLS, eIPv4)});
        delegator->Report3263Addrs(0, 0, {});
    });
    host.join();
    loop->Run();
    EXPECT_THAT(observer.Events(), ElementsAre("3263 -1 tls://[2001:db8::1]:5061 IPv6 "));
    EXPECT_EQ(sink.Matching("CDNSDelegator::Report3263Addrs(99): m_unRequestHandle = 100").size(), 1u);
}

TEST_F(Delegation, AnAnswerAfterCancellationIsTakenAndDropped)
{
    auto handOver = std::make_shared<CCountingHandOver>();
    test::CScopedDNSDelegation on(handOver);
    const auto delegator = Delegator();
    ASSERT_TRUE(delegator->GetARecs("host.test", &observer, 0));
    delegator->CancelRequest();
    delegator->ReportARecs(100, 0, {"192.0.2.1"});
    delegator->ReportARecs(100, 0, {"192.0.2.2"});
    loop->Run();
    EXPECT_THAT(observer.Events(), ElementsAre("cancelled"));
    EXPECT_EQ(sink.Matching("CDNSDelegator::ReportARecs(100): m_unRequestHandle = 0").size(), 1u)
        << "the first late answer cleared the handle";

    // A new request is answered again.
    const auto again = std::make_shared<test::CManualEventLoop>();
    hub->SetEventLoop(again);
    CRecordingDNSObserver next;
    ASSERT_TRUE(delegator->GetARecs("host.test", &next, 0));
    delegator->ReportARecs(101, 0, {"192.0.2.3"});
    again->Run();
    EXPECT_THAT(next.Events(), ElementsAre("A 0 192.0.2.3"));
}

TEST_F(Delegation, AnAnswerForAGoneDelegatorReachesNothing)
{
    auto handOver = std::make_shared<CCountingHandOver>();
    test::CScopedDNSDelegation on(handOver);
    auto delegator = Delegator();
    ASSERT_TRUE(delegator->GetNAPTRRecs("host.test", &observer, 0));
    const std::uint64_t token = delegator->GetToken();
    // The answer is on its way to the loop when the delegator goes.
    delegator->ReportNAPTRRecs(100, 0, {CNAPTRRecord{"_sip._udp.host.test", CNAPTRRecord::eUDP, 1, 1}});
    delegator.reset();
    EXPECT_EQ(CDNSDelegator::FromToken(token), nullptr);
    loop->Run();
    EXPECT_THAT(observer.Events(), IsEmpty());
}

}  // namespace
}  // namespace vantorkit
