#include "provider/systemevents/SystemEventsProvider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/FakeSystemEventsMonitor.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using test::CFakeSystemEventsMonitor;

class Recorder : public IEmptySystemEventsListener {
public:
    explicit Recorder(std::vector<std::string>* log) : m_pLog(log) {}
    void OnApplicationVisibleNotificationReceived() override { m_pLog->push_back("visible"); }
    void OnApplicationNotVisibleNotificationReceived() override { m_pLog->push_back("not visible"); }
    void OnUserActiveNotificationReceived() override { m_pLog->push_back("user active"); }
    void OnSystemSleepNotificationReceived() override { m_pLog->push_back("sleep"); }
    void OnScreenLockedNotificationReceived() override { m_pLog->push_back("locked"); }

private:
    std::vector<std::string>* m_pLog;
};

class SystemEventsProviderTest : public ::testing::Test {
protected:
    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CFakeSystemEventsMonitor> monitor = std::make_shared<CFakeSystemEventsMonitor>();
    std::shared_ptr<CSystemEventsProvider> provider = CSystemEventsProvider::Create(facilities, monitor, false);
};

TEST_F(SystemEventsProviderTest, WithoutAMonitorTheApplicationIsVisible)
{
    auto bare = CSystemEventsProvider::Create(facilities, nullptr, false);
    EXPECT_TRUE(bare->IsApplicationVisible());
    EXPECT_FALSE(bare->IsStarted());
    EXPECT_FALSE(bare->IsScreenSaverActive());
    EXPECT_EQ(bare->GetState(), eRESUMED);
}

TEST_F(SystemEventsProviderTest, VisibilityFollowsTheMonitorUnlessAlwaysVisible)
{
    EXPECT_EQ(monitor->Notifier(), provider);
    monitor->visible = false;
    EXPECT_FALSE(provider->IsApplicationVisible());
    auto always = CSystemEventsProvider::Create(facilities, monitor, true);
    EXPECT_TRUE(always->IsApplicationVisible());

    provider->Start();
    EXPECT_TRUE(monitor->started);
    EXPECT_TRUE(provider->IsStarted());
    provider->Shutdown();
    EXPECT_FALSE(monitor->started);
}

TEST_F(SystemEventsProviderTest, EventsReachTheLiveListenersOnTheLoopInPostingOrder)
{
    std::vector<std::string> log;
    auto listener = std::make_shared<Recorder>(&log);
    std::vector<std::string> goneLog;
    auto gone = std::make_shared<Recorder>(&goneLog);
    provider->AddListener(listener);
    provider->AddListener(gone);
    gone.reset();

    provider->NotifyApplicationNotVisible();
    provider->NotifyApplicationVisible();
    provider->NotifyUserActive();
    provider->NotifyAboutSleep();
    EXPECT_TRUE(log.empty()) << "delivered on the loop";
    loop->Run();
    EXPECT_EQ(log, (std::vector<std::string>{"not visible", "visible", "user active", "sleep"}));
    EXPECT_TRUE(goneLog.empty());
    EXPECT_EQ(sink.Matching("CSystemEventsProvider::NotifyAboutSleepInternal()").size(), 1u);
}

TEST_F(SystemEventsProviderTest, ScreenLockIsRememberedAndTheScreenSaverAskedOfTheMonitor)
{
    provider->NotifyAboutScreenLock();
    EXPECT_TRUE(provider->IsScreenLocked());
    provider->NotifyAboutScreenUnlock();
    EXPECT_FALSE(provider->IsScreenLocked());
    provider->NotifyScreenSaverActive();
    EXPECT_FALSE(provider->IsScreenSaverActive());
    EXPECT_EQ(sink.Matching("CSystemEventsProvider::NotifyAboutScreenLock() m_bIsScreenLocked = true").size(), 1u);
    EXPECT_EQ(sink.Matching("CSystemEventsProvider::NotifyAboutScreenUnlock() m_bIsScreenLocked = false").size(), 1u);
    EXPECT_EQ(sink.Matching("CSystemEventsProvider::NotifyScreenSaverActive() m_bIsScreenSaverActive = true").size(),
              1u);
    loop->Run();  // the posted deliveries hold the provider
}

}  // namespace
}  // namespace vantorkit
