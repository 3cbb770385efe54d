// The connectivity provider on the platform network monitor, against the kernel:
// each test runs in a network namespace of its own with veth links ("en0" Wi-Fi
// with the default route, "pdp_ip0" cellular, "veth-en0" neither), changes
// addresses, routes and links with `ip`, and waits (bounded) for the monitor's
// report to reach the core loop. The quiet period is then timed on the loop clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "api/CoreFacilities.h"
#include "platform/runloop/RunLoop.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"
#include "support/CapturingLogSink.h"
#include "support/LoopClockScript.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingSuspendable.h"
#include "support/NetworkNamespace.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using test::CNetworkNamespace;

constexpr auto kReportLimit = 10s;
const char kEn0Address[] = "192.0.2.10";
const char kCellularAddress[] = "198.51.100.10";
const char kOtherAddress[] = "203.0.113.10";

CTransportAddress Address(const std::string& host) { return CTransportAddress(host, 0, eTCP, eIPv4); }

// The manual loop's facilities, counting the calls posted to the loop (the
// provider posts one per report) and waking the test thread's run loop for each.
class CCountingFacilities : public test::CLoopFacilities {
public:
    using CLoopFacilities::CLoopFacilities;
    void PostEventLoopMethod(Method method) override
    {
        CLoopFacilities::PostEventLoopMethod(std::move(method));
        ++posts;
        wakeUp->Signal();
    }

    std::atomic<int> posts{0};
    const std::shared_ptr<platform::runloop::CRunLoopSource> wakeUp =
        std::make_shared<platform::runloop::CRunLoopSource>();
};

class NetworkStatusInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_ENTER_NETWORK_NAMESPACE(space);
        ASSERT_EQ(CNetworkNamespace::AddLink("en0", "veth-en0", {std::string(kEn0Address) + "/24"}), "");
        ASSERT_EQ(CNetworkNamespace::AddLink("pdp_ip0", "veth-pdp", {std::string(kCellularAddress) + "/24"}), "");
        ASSERT_EQ(CNetworkNamespace::Ip({"address", "add", std::string(kOtherAddress) + "/24", "dev", "veth-en0"}), "");
        ASSERT_EQ(CNetworkNamespace::Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "en0"}), "");
        ASSERT_TRUE(runLoop->AddSource(hub->wakeUp));
        provider = CNetworkConnectivityProvider::Create(hub, nullptr, nullptr);
        suspendable = std::make_shared<test::CRecordingSuspendable>(*loop, *provider);
        provider->SubscribeSuspendable(suspendable);
        // The platform monitor, made by Start; its reachability reports reach this thread's run loop.
        provider->Start();
    }

    void TearDown() override
    {
        if (provider) {
            provider->Shutdown();
        }
        // The posted reports hold the provider, which holds the loop.
        if (!loop->IsStopped()) {
            loop->Run();
        }
        runLoop->RemoveSource(hub->wakeUp);
    }

    static void Ip(const std::vector<std::string>& arguments) { ASSERT_EQ(CNetworkNamespace::Ip(arguments), ""); }

    // Runs this thread's run loop (where reachability changes arrive) until the
    // condition holds; false at the limit.
    bool Await(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + kReportLimit;
        while (!condition()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            runLoop->RunOnce(static_cast<int>(left.count()));
        }
        return true;
    }
    // Waits until the provider has posted the given number of reports.
    void AwaitReports(int count)
    {
        EXPECT_TRUE(Await([&] { return hub->posts >= count; })) << "the kernel's change was not reported";
    }

    // How many times the listener has weighed a report so far.
    std::size_t Decisions() const
    {
        const std::vector<std::string> texts = log.Texts();
        return static_cast<std::size_t>(
            std::count(texts.begin(), texts.end(), "VTNetworkStatusListener::setReachabilityStatus"));
    }

    test::CCapturingLogSink log{3};
    CNetworkNamespace space;
    std::shared_ptr<platform::runloop::CRunLoop> runLoop = platform::runloop::CRunLoop::GetCurrent();
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<CCountingFacilities> hub = std::make_shared<CCountingFacilities>(loop);
    std::shared_ptr<CNetworkConnectivityProvider> provider;
    std::shared_ptr<test::CRecordingSuspendable> suspendable;
};

TEST_F(NetworkStatusInNamespace, NewAddressesGiveOneNetworkChangeAndAResume500msAfterTheLast)
{
    ASSERT_TRUE(provider->HasNetworkConnectivity());
    EXPECT_EQ(provider->GetState(), eRESUMED);
    test::RunLoopActions(*loop, {{0,
                                  [&] {
                                      Ip({"address", "add", "192.0.2.20/24", "dev", "en0"});
                                      AwaitReports(1);
                                  }},
                                 {300, [&] {
                                      Ip({"address", "add", "192.0.2.30/24", "dev", "en0"});
                                      AwaitReports(2);
                                  }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"network change@800 suspended", "resume@800 resumed"}));
    EXPECT_EQ(hub->posts, 2);
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(Address("192.0.2.30")), eCONNECTIVITY_WIFI);
}

TEST_F(NetworkStatusInNamespace, LosingTheDefaultRouteSuspendsAtOnceAndItsReturnResumes500msLater)
{
    test::RunLoopActions(*loop, {{0,
                                  [&] {
                                      Ip({"route", "del", "default"});
                                      AwaitReports(1);
                                  }},
                                 {100, [&] {
                                      EXPECT_FALSE(provider->HasNetworkConnectivity());
                                      EXPECT_EQ(provider->GetNetworkConnectivityType(), eCONNECTIVITY_NONE);
                                      Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "en0"});
                                      AwaitReports(2);
                                  }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"suspend@0 suspended", "resume@600 resumed"}));
    EXPECT_TRUE(provider->HasNetworkConnectivity());
}

TEST_F(NetworkStatusInNamespace, ALinkGoingDownSuspendsAtOnce)
{
    test::RunLoopActions(*loop, {{0,
                                  [&] {
                                      Ip({"link", "set", "en0", "down"});
                                      AwaitReports(1);
                                  }},
                                 {1000, [&] {
                                      // The kernel dropped the route with the link: both come back.
                                      Ip({"link", "set", "en0", "up"});
                                      Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "en0"});
                                      AwaitReports(2);
                                  }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"suspend@0 suspended", "resume@1500 resumed"}));
}

TEST_F(NetworkStatusInNamespace, AddressesAreClassifiedByTheNameOfTheirInterface)
{
    EXPECT_EQ(provider->GetNetworkConnectivityType(), eCONNECTIVITY_WIFI);
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(Address(kEn0Address)), eCONNECTIVITY_WIFI);
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(Address(kCellularAddress)), eCONNECTIVITY_CELLULAR);
    // Neither Wi-Fi nor cellular, while a cellular address exists.
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(Address(kOtherAddress)), eCONNECTIVITY_WIFI);
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(Address("10.9.9.9")), eCONNECTIVITY_NONE);
    EXPECT_TRUE(provider->HasIPv4Address());
    EXPECT_EQ(provider->GetLocalNetworkAddresses(eCONNECTIVITY_CELLULAR).size(), 1u);

    // Wi-Fi to cellular: one address change.
    test::RunLoopActions(*loop, {{0, [&] {
                                      Ip({"route", "replace", "default", "via", "198.51.100.1", "dev", "pdp_ip0"});
                                      AwaitReports(1);
                                  }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"network change@500 suspended", "resume@500 resumed"}));
    EXPECT_EQ(provider->GetNetworkConnectivityType(), eCONNECTIVITY_CELLULAR);
}

TEST_F(NetworkStatusInNamespace, CellularAddressesCountWhileOnWiFiOnlyWhenWatched)
{
    // Path updates are decided in the order of the kernel's changes: the Wi-Fi
    // address's decision comes after any the cellular one would have made.
    Ip({"address", "add", "198.51.100.20/24", "dev", "pdp_ip0"});
    Ip({"address", "add", "192.0.2.40/24", "dev", "en0"});
    AwaitReports(1);
    EXPECT_EQ(Decisions(), 1u);
    EXPECT_EQ(hub->posts, 1);

    provider->EnableCellularNetworkInterfaceMonitor(eCONNECTIVITY_CELLULAR);
    Ip({"address", "add", "198.51.100.30/24", "dev", "pdp_ip0"});
    AwaitReports(2);
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(Address("198.51.100.30")), eCONNECTIVITY_CELLULAR);
}

TEST_F(NetworkStatusInNamespace, ALinkLocalAddressIsNoChange)
{
    // A new link brings an IPv6 link-local address; then a real change to wait for.
    ASSERT_EQ(CNetworkNamespace::AddLink("en7", "veth-en7", {}), "");
    Ip({"address", "add", "fe80::7/64", "dev", "en0"});
    Ip({"address", "add", "192.0.2.50/24", "dev", "en0"});
    AwaitReports(1);
    EXPECT_EQ(Decisions(), 1u);
    EXPECT_TRUE(log.Matching("IPAddresses ignoring link local or loopback IPv6 address : fe80::7").size() > 0);
    EXPECT_FALSE(provider->HasIPv6Address());
}

// On the platform loop of its own thread, as a client runs it: reachability
// changes are delivered on the core thread's run loop.
TEST(NetworkStatusOnTheCoreThread, ReachabilityReachesTheCoreLoop)
{
    CNetworkNamespace space;
    KIT_ENTER_NETWORK_NAMESPACE(space);
    ASSERT_EQ(CNetworkNamespace::AddLink("en0", "veth-en0", {std::string(kEn0Address) + "/24"}), "");
    ASSERT_EQ(CNetworkNamespace::Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "en0"}), "");

    class CTimedSuspendable : public ISuspendable {
    public:
        explicit CTimedSuspendable(std::shared_ptr<ICoreFacilities> hub) : m_pHub(std::move(hub)) {}
        void Suspend() override { Record("suspend"); }
        void Resume() override { Record("resume"); }
        bool Await(std::size_t count)
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            return m_Changed.wait_for(lock, kReportLimit, [&] { return events.size() >= count; });
        }
        std::vector<std::pair<std::string, std::uint64_t>> events;  // with the loop clock

    private:
        void Record(const char* event)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            events.emplace_back(event, m_pHub->GetEventLoop()->GetCurrentTimeMs());
            m_Changed.notify_all();
        }
        std::shared_ptr<ICoreFacilities> m_pHub;
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
    };

    const std::shared_ptr<CCoreFacilities> hub = CCoreFacilities::Create(true, 0, nullptr);
    const auto provider = CNetworkConnectivityProvider::Create(hub, nullptr, nullptr);
    const auto suspendable = std::make_shared<CTimedSuspendable>(hub);
    hub->StartProcessingLoop();
    std::promise<void> started;
    hub->PostEventLoopMethod([&] {
        provider->SubscribeSuspendable(suspendable);
        provider->Start();
        started.set_value();
    });
    started.get_future().wait();

    ASSERT_EQ(CNetworkNamespace::Ip({"route", "del", "default"}), "");
    ASSERT_TRUE(suspendable->Await(1));
    ASSERT_EQ(CNetworkNamespace::Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "en0"}), "");
    ASSERT_TRUE(suspendable->Await(2));

    std::promise<void> stopped;
    hub->PostEventLoopMethod([&] {
        provider->Shutdown();
        stopped.set_value();
    });
    stopped.get_future().wait();
    hub->StopProcessingLoop();
    ASSERT_EQ(suspendable->events.size(), 2u);
    EXPECT_EQ(suspendable->events[0].first, "suspend");
    EXPECT_EQ(suspendable->events[1].first, "resume");
    EXPECT_GE(suspendable->events[1].second - suspendable->events[0].second, 500u);
}

}  // namespace
}  // namespace vantorkit
