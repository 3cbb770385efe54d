/*
 * Drives the connectivity provider with a fake monitor and a manual loop clock, so that its delays
 * can be checked to the millisecond. Reports enter through the monitor's handler or the provider's
 * own sleep and wake calls, and the outcome is read from a subscribed recorder as event, loop time
 * and state. Losses act at once, gains and address changes wait 500 ms for quiet, and sleep waits
 * 1000 ms. The remaining tests cover listeners, queries and use without a monitor.
 */
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "provider/systemevents/SystemEventsProvider.h"
#include "support/CapturingLogSink.h"
#include "support/LoopClockScript.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingSuspendable.h"

namespace vantorkit {
namespace {

// Stands in for the platform monitor: queries are answered from public fields that a test sets,
// and calls of interest are counted or recorded. It never reports a change by itself; tests do
// that through Handler().
class CFakeMonitor : public INetworkConnectivityMonitor {
public:
    void Start() override { started = true; }
    void Shutdown() override { started = false; }
    bool IsStarted() override { return started; }
    bool HasNetworkConnectivity() override { return connected; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses() override { return addresses; }
    // The type is ignored, so this fake cannot show whether addresses are filtered by type.
    std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType) override { return addresses; }
    void UpdateNetworkConnectivityStatus() override { ++updates; }
    etNetworkConnectivityType GetNetworkConnectivityType() override { return eCONNECTIVITY_WIFI; }
    etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress&) override
    {
        // Deliberately differs from the Wi-Fi answer above, so a test can tell which of the two
        // queries was forwarded.
        return eCONNECTIVITY_CELLULAR;
    }
    void EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type) override { requested.push_back(type); }
    // The monitor refers to its handler weakly, so this gives null once the handler is gone. The
    // tests call through the result unchecked and therefore need a living provider.
    std::shared_ptr<INetworkConnectivityHandler> Handler() { return m_pNetworkConnectivityHandler.lock(); }

    bool started = false;
    bool connected = true;
    int updates = 0;
    std::vector<CTransportAddress> addresses;
    std::vector<etNetworkConnectivityType> requested;
};

class CBoundListener : public IDefaultNetworkListener {
public:
    void OnProcessBoundToCellular(bool bound) override { values.push_back(bound); }
    std::vector<bool> values;
};

class NetworkConnectivityProviderTest : public ::testing::Test {
protected:
    // The recorder is subscribed before Start so that it misses nothing. With the fake connected,
    // the tests begin in the resumed state and with no events recorded.
    NetworkConnectivityProviderTest()
    {
        provider->SubscribeSuspendable(suspendable);
        provider->Start();
    }

    // Each action runs when the loop clock reaches its time (ms after the start).
    void Run(test::LoopActions actions) { test::RunLoopActions(*loop, std::move(actions)); }

    test::CCapturingLogSink log;
    // Order matters from here on: members are built in order of declaration, and the hub, provider
    // and recorder each use ones declared above them.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CFakeMonitor> monitor = std::make_shared<CFakeMonitor>();
    // The last argument is the system events provider. It is null here, so the tests deliver sleep
    // and wake by calling the provider directly.
    std::shared_ptr<CNetworkConnectivityProvider> provider =
        CNetworkConnectivityProvider::Create(hub, monitor, nullptr);
    std::shared_ptr<test::CRecordingSuspendable> suspendable =
        std::make_shared<test::CRecordingSuspendable>(*loop, *provider);
};

TEST_F(NetworkConnectivityProviderTest, LossSuspendsAtOnceAndAGainResumesAfterTheQuietPeriod)
{
    // The loss at 0 suspends at 0, while the gain at 100 waits out 500 ms and resumes at 600.
    Run({{0, [&] { monitor->Handler()->HandleNetworkConnectivityLost(); }},
         {100, [&] { monitor->Handler()->HandleNetworkConnectivityGained(); }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"suspend@0 suspended", "resume@600 resumed"}));
}

TEST_F(NetworkConnectivityProviderTest, TheLastReportOfABurstDecides)
{
    // Each report restarts the 500 ms wait and replaces the one pending. The change at 300 wins
    // over the gain at 0 and fires at 800 as a network change followed by a resume. The gain at
    // 2300 wins over the change at 2000, so 2800 brings a resume alone.
    Run({{0, [&] { monitor->Handler()->HandleNetworkConnectivityGained(); }},
         {300, [&] { monitor->Handler()->HandleNetworkConnectivityAddressChanged(); }},
         {2000, [&] { monitor->Handler()->HandleNetworkConnectivityAddressChanged(); }},
         {2300, [&] { monitor->Handler()->HandleNetworkConnectivityGained(); }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"network change@800 suspended", "resume@800 resumed",
                                                              "resume@2800 resumed"}));
}

TEST_F(NetworkConnectivityProviderTest, ALossDropsAGainStillInItsQuietPeriod)
{
    // The gain would have resumed at 500, but the loss at 200 cancels it, so no resume follows the
    // suspend.
    Run({{0, [&] { monitor->Handler()->HandleNetworkConnectivityGained(); }},
         {200, [&] { monitor->Handler()->HandleNetworkConnectivityLost(); }}});
    EXPECT_EQ(suspendable->events, std::vector<std::string>{"suspend@200 suspended"});
}

TEST_F(NetworkConnectivityProviderTest, SleepSuspendsOnlyAfterTheDelay)
{
    // The wake at 400 comes before the 1000 ms delay is over, so the first sleep never suspends,
    // yet the wake still resumes at once. The sleep at 1000 does suspend, at 2000, and the wake at
    // 3000 resumes without a quiet period.
    Run({{0, [&] { provider->OnSystemSleepNotificationReceived(); }},
         {400, [&] { provider->OnSystemWakeNotificationReceived(); }},
         {1000, [&] { provider->OnSystemSleepNotificationReceived(); }},
         {3000, [&] { provider->OnSystemWakeNotificationReceived(); }},
         {4000,
          [&] {
              // No loss is reported, so the wake can learn of the missing connectivity only by
              // asking. It then logs the delay instead of resuming, and the sleep just before it
              // is cancelled as well, which leaves no events for this step.
              monitor->connected = false;
              provider->OnSystemSleepNotificationReceived();
              provider->OnSystemWakeNotificationReceived();
          }}});
    EXPECT_EQ(suspendable->events, (std::vector<std::string>{"resume@400 resumed", "suspend@2000 suspended",
                                                              "resume@3000 resumed"}));
    EXPECT_EQ(log.Matching("Network Connectivity is not gained, delaying Resume").size(), 1u);
}

TEST_F(NetworkConnectivityProviderTest, BoundToCellularReachesTheLiveListeners)
{
    auto listener = std::make_shared<CBoundListener>();
    auto gone = std::make_shared<CBoundListener>();
    provider->AddListener(listener);
    provider->AddListener(gone);
    // Once the only shared pointer is reset, the weak one expires only if the provider holds no
    // owning reference to its listeners.
    std::weak_ptr<CBoundListener> goneWeak = gone;
    gone.reset();
    // Both values arrive although they are 1 ms apart: these reports are not merged by the quiet
    // period.
    Run({{0, [&] { monitor->Handler()->HandleProcessBoundToCellular(true); }},
         {1, [&] { monitor->Handler()->HandleProcessBoundToCellular(false); }}});
    EXPECT_EQ(listener->values, (std::vector<bool>{true, false}));
    EXPECT_TRUE(goneWeak.expired());
}

TEST_F(NetworkConnectivityProviderTest, QueriesGoToTheMonitor)
{
    monitor->addresses = {CTransportAddress("10.0.0.1", 0, eUDP, eIPv4)};
    EXPECT_TRUE(provider->IsStarted());
    EXPECT_EQ(provider->GetState(), eRESUMED);
    EXPECT_TRUE(provider->HasIPv4Address());
    EXPECT_FALSE(provider->HasIPv6Address());
    EXPECT_FALSE(provider->HasCellularAddress());
    // Even an empty address gives cellular, the fake's fixed answer, which proves the query was
    // passed on.
    EXPECT_EQ(provider->GetLocalAddressConnectivityType(CTransportAddress()), eCONNECTIVITY_CELLULAR);
    provider->EnableCellularNetworkInterfaceMonitor(eCONNECTIVITY_CELLULAR);
    EXPECT_EQ(monitor->requested, std::vector<etNetworkConnectivityType>{eCONNECTIVITY_CELLULAR});
    // Becoming visible makes the provider ask the monitor to refresh its status, counted once
    // here.
    provider->OnApplicationVisibleNotificationReceived();
    EXPECT_EQ(monitor->updates, 1);
    provider->Shutdown();
    EXPECT_FALSE(provider->IsStarted());
}

TEST_F(NetworkConnectivityProviderTest, WithoutAMonitorThereIsNoConnectivityUntilStartMakesThePlatformOne)
{
    // Without a monitor the provider starts out suspended, and queries answer false, none or empty
    // instead of failing.
    auto bare = CNetworkConnectivityProvider::Create(hub, nullptr, nullptr);
    EXPECT_EQ(bare->GetState(), eSUSPENDED);
    EXPECT_FALSE(bare->IsStarted());
    EXPECT_FALSE(bare->HasNetworkConnectivity());
    EXPECT_FALSE(bare->HasIPv4Address());
    EXPECT_EQ(bare->GetNetworkConnectivityType(), eCONNECTIVITY_NONE);
    EXPECT_EQ(bare->GetLocalAddressConnectivityType(CTransportAddress()), eCONNECTIVITY_NONE);
    EXPECT_TRUE(bare->GetLocalNetworkAddresses().empty());
    // Only the started flag is checked from here on, since real connectivity would depend on the
    // machine running the test.
    bare->Start();
    EXPECT_TRUE(bare->IsStarted());
    bare->Shutdown();
    EXPECT_FALSE(bare->IsStarted());
}

TEST_F(NetworkConnectivityProviderTest, ACellularWatchingRequestBeforeStartReachesTheStartedMonitor)
{
    auto early = std::make_shared<CFakeMonitor>();
    auto asked = CNetworkConnectivityProvider::Create(hub, early, nullptr);
    asked->EnableCellularNetworkInterfaceMonitor(eCONNECTIVITY_WIFI);
    asked->EnableCellularNetworkInterfaceMonitor(eCONNECTIVITY_CELLULAR);
    // The fake records requests even before it is started, so they are dropped here to leave only
    // what Start passes on. That must be the cellular request alone, without the Wi-Fi one.
    early->requested.clear();  // a monitor that is not started ignores them
    asked->Start();
    EXPECT_EQ(early->requested, std::vector<etNetworkConnectivityType>{eCONNECTIVITY_CELLULAR});
}

TEST_F(NetworkConnectivityProviderTest, SystemEventsProviderTellsItOfSleep)
{
    auto systemEvents = CSystemEventsProvider::Create(hub, nullptr, false);
    auto listening = CNetworkConnectivityProvider::Create(hub, monitor, systemEvents);
    // A separate recorder is needed because the fixture's own is subscribed to the other provider.
    auto recorder = std::make_shared<test::CRecordingSuspendable>(*loop, *listening);
    listening->SubscribeSuspendable(recorder);
    // Sleep now travels from the system events provider to the one created with it, which was
    // never started. The usual 1000 ms delay still applies, hence the suspend at 1000.
    Run({{0, [&] { systemEvents->NotifyAboutSleep(); }}});
    EXPECT_EQ(recorder->events, std::vector<std::string>{"suspend@1000 suspended"});
}

}  // namespace
}  // namespace vantorkit
