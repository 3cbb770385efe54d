/*
 * Checks how CDNSResolver looks up addresses and runs its requests, mostly over a scripted wrapper
 * in place of the platform's DNS calls. The first tests call GetHostAddresses() and look at the
 * list it returns. In the fixture, a request for a name goes to a worker thread, which posts its
 * result to a loop; the observer hears it only when the test runs that loop. A gate holds the
 * lookups of "slow" names, so a test can put a time-out or another request before the result. The
 * last tests call the real wrapper directly.
 */
#include "base/dns/DNSResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ConditionEvent.h"
#include "support/CapturingLogSink.h"
#include "support/RecordingDNSObserver.h"
#include "support/ScriptedPlatformDNS.h"
#include "support/WorkerLoop.h"

namespace vantorkit {
namespace {

using test::CRecordingDNSObserver;
using test::CScriptedPlatformDNS;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A numeric address comes back as it was written, so "2001:DB8::1" keeps its capitals. Neither it
// nor the empty name reaches the platform.
TEST(DNSResolver, NumericAddressesAreTheirOwnAnswer)
{
    auto* dns = new CScriptedPlatformDNS();
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, dns);
    EXPECT_THAT(resolver->GetHostAddresses("10.1.2.3"), ElementsAre("10.1.2.3"));
    EXPECT_THAT(resolver->GetHostAddresses("2001:DB8::1"), ElementsAre("2001:DB8::1"));
    EXPECT_THAT(resolver->GetHostAddresses(""), IsEmpty());
    EXPECT_EQ(dns->lookups, 0);
}

// Six scripted entries come down to three: repeats are dropped at their second appearance without
// moving the first, and "unix" gives no address.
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
    // The failed name is asked for once, without a second try.
    EXPECT_EQ(dns->lookups, 1);
}

TEST(DNSResolver, SystemResolverReadsTheHostsFile)
{
    // No wrapper is passed, so the lookup goes to the system.
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, nullptr);
    const auto addresses = resolver->GetHostAddresses("localhost");
    // The loop below would pass on an empty list, so that case is ruled out first. Which loopback
    // addresses come depends on the machine, hence either family is accepted.
    ASSERT_FALSE(addresses.empty());
    for (const std::string& address : addresses) {
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    }
}

// Requests on a loop whose clock the test moves; lookups on the resolver's workers.
class DNSRequests : public ::testing::Test {
protected:
    DNSRequests()
    {
        dns->answers["a.test"] = {"10.0.0.5"};
        dns->answers["b.test"] = {"10.0.0.6"};
        // Runs on the worker's thread, inside the lookup, and uses the fixture's gate. The wait
        // has a limit, so a test that never opens the gate does not hang for good.
        dns->onLookup = [this](const std::string& name) {
            if (name.find("slow") != std::string::npos) {
                gate.Wait(10000);
            }
        };
    }
    ~DNSRequests() override
    {
        // The order matters: a worker may still be held at the gate, which lives in this fixture.
        // Opening it lets the worker finish, and waiting for as many "Ending thread" lines as
        // threads were started keeps the members alive until then.
        gate.Set();
        resolver.reset();
        // Workers of cancelled lookups end on their own.
        EXPECT_TRUE(sink.WaitForMatching("Ending thread", sink.Matching("Started thread").size()));
    }

    // Runs the loop until the observer has heard the count of reports.
    bool RunUntilHeard(const CRecordingDNSObserver& heard, std::size_t count)
    {
        // Stops at the count or above it, so a surplus report does not fail here; tests compare
        // the whole event list afterwards.
        return loop->RunUntil([&] { return heard.Events().size() >= count; });
    }

    // The members depend on this order: the hub is built from the loop, and the resolver from the
    // hub and the wrapper. The sink comes first so that it records from the start and is destroyed
    // last.
    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CWorkerLoop> loop = std::make_shared<test::CWorkerLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    CScriptedPlatformDNS* dns = new CScriptedPlatformDNS();
    std::shared_ptr<CDNSResolver> resolver = std::make_shared<CDNSResolver>(hub, true, dns);
    CRecordingDNSObserver observer;
    // Holds the lookups of "slow" names until the test sets it.
    CConditionEvent gate;
};

TEST_F(DNSRequests, NumericAddressIsReportedAtOnceWithoutWorkerOrTimer)
{
    for (const std::string address : {"192.0.2.1", "2001:db8::1"}) {
        CRecordingDNSObserver heard;
        EXPECT_TRUE(resolver->GetARecs(address, &heard, 100));
        // The loop has not been run, so the report must have been made inside the call to
        // GetARecs().
        EXPECT_THAT(heard.Events(), ElementsAre("A 0 " + address));
        EXPECT_THAT(heard.From(), ElementsAre(resolver.get()));
    }
    // A request without an observer is accepted too, and there is simply nobody to tell.
    EXPECT_TRUE(resolver->GetARecs("192.0.2.1", static_cast<IDNSResolverObserver*>(nullptr), 100));
    EXPECT_FALSE(loop->HasWork()) << "no timer, nothing posted";
    EXPECT_EQ(dns->lookups, 0);
    EXPECT_THAT(sink.Matching("Started thread"), IsEmpty());
    // An empty name is refused outright.
    EXPECT_FALSE(resolver->GetARecs("", &observer, 100));
}

TEST_F(DNSRequests, WithoutTimeOutTheResultComesHoweverLongItTakes)
{
    ASSERT_TRUE(resolver->GetARecs("slow.test", &observer, 0));
    // The worker is held at the gate and cannot have posted anything, so any work on the loop
    // would be a timer.
    EXPECT_FALSE(loop->HasWork()) << "no lookup timer";
    // Has to be set before the gate opens, while the worker is still waiting in the lookup. The
    // repeated address is reported once.
    dns->answers["slow.test"] = {"10.0.0.7", "10.0.0.7"};
    bool opened = false;
    // The condition is tried repeatedly, and the flag makes its first part run a single time. The
    // clock moves one hour (3600 * 1000 ms) before the gate opens, so the whole hour passes with
    // the lookup pending.
    ASSERT_TRUE(loop->RunUntil([&] {
        if (!opened) {
            loop->AdvanceMs(3600 * 1000);
            opened = true;
            gate.Set();
        }
        return !observer.Events().empty();
    }));
    EXPECT_THAT(observer.Events(), ElementsAre("A 0 10.0.0.7"));
    EXPECT_THAT(sink.Matching("(GetARecs(slow.test))"), testing::Not(IsEmpty())) << "the worker's name";
}

TEST_F(DNSRequests, TimeOutIsReportedOnceAndTheLookupDropped)
{
    dns->answers["slow.test"] = {"10.0.0.7"};
    // The gate is still shut, so the lookup cannot finish before the 100 ms are over.
    ASSERT_TRUE(resolver->GetARecs("slow.test", &observer, 100));
    CRecordingDNSObserver next;
    ASSERT_TRUE(loop->RunUntil([&] {
        // The timer has fired: the lookup may finish now; whatever it posts is run before
        // the loop ends.
        gate.Set();
        // Once the worker has ended, its late result has been posted. Going on earlier could end
        // the loop before that result was tried against the observer.
        EXPECT_TRUE(sink.WaitForMatching("Ending thread", 1));
        // The slot is free again.
        EXPECT_TRUE(resolver->GetARecs("192.0.2.9", &next, 0));
        return true;
    }));
    // A single event: the late address is not reported after the time-out.
    EXPECT_THAT(observer.Events(), ElementsAre("timed out"));
    EXPECT_THAT(next.Events(), ElementsAre("A 0 192.0.2.9"));
    EXPECT_THAT(loop->waits, testing::Contains(100u)) << "the time-out ran on the loop clock";
}

TEST_F(DNSRequests, CancelTellsTheObserverAtOnceAndALateResultIsIgnored)
{
    ASSERT_TRUE(resolver->GetARecs("a.test", &observer, 0));
    // The worker has posted its result before the cancellation.
    ASSERT_TRUE(sink.WaitForMatching("Ending thread", 1));
    // The loop has not run yet, so the finished result is still waiting there when the request is
    // cancelled.
    resolver->CancelRequest();
    EXPECT_THAT(observer.Events(), ElementsAre("cancelled"));
    // Now the waiting result is handled and must be dropped.
    loop->Run();
    EXPECT_THAT(observer.Events(), ElementsAre("cancelled"));
    // The log line proves that the result did arrive and was ignored; unchanged events alone would
    // also fit a result that was never posted.
    EXPECT_EQ(sink.Matching("CDNSResolver::ReportARecs(), Ignored the response for context = ").size(), 1u);
    // Nothing pending: a second cancellation tells nobody.
    resolver->CancelRequest();
    EXPECT_THAT(observer.Events(), ElementsAre("cancelled"));
}

// The resolver has one place for a pending request, shared by all kinds: while an address lookup
// is pending, another one, a full resolution and an SRV query are all refused.
TEST_F(DNSRequests, ARefusedRequestLeavesThePendingOneAndItsObserver)
{
    auto first = std::make_shared<CRecordingDNSObserver>();
    auto second = std::make_shared<CRecordingDNSObserver>();
    ASSERT_TRUE(resolver->GetARecs("a.test", std::static_pointer_cast<IDNSResolverObserver>(first), 0));
    EXPECT_FALSE(resolver->GetARecs("b.test", std::static_pointer_cast<IDNSResolverObserver>(second), 0));
    EXPECT_FALSE(resolver->Perform3263Resolution("b.test", eDNS_TRANSPORT_AUTO,
                                                 std::static_pointer_cast<IDNSResolverObserver>(second), 0));
    EXPECT_FALSE(resolver->GetSRVRecs("b.test", second.get(), 0));
    // A count of 1 means that only the test's own pointer is left.
    EXPECT_EQ(second.use_count(), 1) << "the refused observer is not kept";
    ASSERT_TRUE(RunUntilHeard(*first, 1));
    EXPECT_THAT(first->Events(), ElementsAre("A 0 10.0.0.5"));
    EXPECT_THAT(second->Events(), IsEmpty());
    // The resolver holds the observer while the request is pending and lets go of it with the
    // report, so the count is back to 1.
    EXPECT_EQ(first.use_count(), 1) << "released with its report";

    // An answer given at once leaves no observer behind either.
    auto numeric = std::make_shared<CRecordingDNSObserver>();
    EXPECT_TRUE(resolver->GetARecs("192.0.2.3", std::static_pointer_cast<IDNSResolverObserver>(numeric), 0));
    EXPECT_EQ(numeric.use_count(), 1);
}

TEST_F(DNSRequests, TransportTextTravelsWithTheServerName)
{
    struct Case {
        std::string server;
        std::uint32_t transport;
        std::string worker;    // the worker's name: kind, server, transport text
        std::string srvQuery;  // what the worker asked for
    };
    // Reports reach the observer while their resolvers live.
    std::vector<std::shared_ptr<CDNSResolver>> others;
    // Transport 7 has no text of its own and appears as UNKNOWN, with the _sips question. The
    // comma in "a,b.test" is also the separator before the transport text, and must not cut the
    // server name short.
    for (const Case& c : {Case{"x.test", 7, "(Perform3263Resolution(x.test,UNKNOWN))", "_sips._tcp.x.test"},
                          Case{"a,b.test", 1, "(Perform3263Resolution(a,b.test,TCP))", "_sip._tcp.a,b.test"}}) {
        SCOPED_TRACE(c.worker);
        auto* scripted = new CScriptedPlatformDNS();
        // Each case needs its own resolver, since the first request is still pending until the
        // loop runs below.
        const auto& other = others.emplace_back(std::make_shared<CDNSResolver>(hub, true, scripted));
        ASSERT_TRUE(other->Perform3263Resolution(c.server, c.transport, &observer, 0));
        // Waiting for the second line with this name means that the worker has ended, so its
        // questions can be read.
        ASSERT_TRUE(sink.WaitForMatching(c.worker, 2)) << "started and ended";
        EXPECT_THAT(scripted->Queries(), ElementsAre(c.srvQuery));
    }
    ASSERT_TRUE(RunUntilHeard(observer, 2));
    // Nothing follows the 0 because no address was found; an empty result is still reported.
    EXPECT_THAT(observer.Events(), ElementsAre("3263 0 ", "3263 0 "));
    // As a request, the refused transport is turned away, while Do3263Resolution() called directly
    // accepts it.
    EXPECT_FALSE(resolver->Perform3263Resolution("x.test", eDNS_TRANSPORT_REFUSED, &observer, 0));
    EXPECT_FALSE(resolver->Perform3263Resolution("", eDNS_TRANSPORT_AUTO, &observer, 0));
}

TEST_F(DNSRequests, ResolutionWithoutObserverGivesWayToTheNextRequest)
{
    // A resolution without an observer does not keep the place: the next request is accepted
    // although this worker is still held.
    ASSERT_TRUE(resolver->Perform3263Resolution("slow.test", eDNS_TRANSPORT_UDP, nullptr, 0));
    ASSERT_TRUE(resolver->GetARecs("a.test", &observer, 0));
    ASSERT_TRUE(loop->RunUntil([&] {
        gate.Set();
        // Waits for both workers, so the result of the first one had its chance to reach the wrong
        // observer.
        return observer.Events().size() == 1 && sink.WaitForMatching("Ending thread", 2);
    }));
    EXPECT_THAT(observer.Events(), ElementsAre("A 0 10.0.0.5"));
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
    // Exactly one line is expected, with both the code and the text that gai_strerror() gives for
    // it.
    EXPECT_THAT(sink.Texts(), ElementsAre("IPlatformDNS::getaddrinfo HostName = [" + name + "] , failed with error = " +
                                          std::to_string(error) + ", description = " + gai_strerror(error)));
}

TEST(PlatformDNS, EachAddressComesOnce)
{
    IPlatformDNS dns;
    addrinfo* result = nullptr;
    ASSERT_EQ(dns.getaddrinfo("127.0.0.1", &result), 0);
    ASSERT_NE(result, nullptr);
    // getaddrinfo() can list an address once per socket type. A chain of one SOCK_DGRAM entry
    // shows that the wrapper asks for a single type.
    EXPECT_EQ(result->ai_next, nullptr);
    EXPECT_EQ(result->ai_socktype, SOCK_DGRAM);
    dns.freeaddrinfo(result);
}

}  // namespace
}  // namespace vantorkit
