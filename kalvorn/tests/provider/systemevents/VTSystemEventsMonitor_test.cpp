#include "provider/systemevents/VTSystemEventsMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uikit/Application.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using platform::uikit::CApplication;

class CVisibilityRecorder : public IEmptySystemEventsListener {
public:
    void OnApplicationVisibleNotificationReceived() override { events.push_back("visible"); }
    void OnApplicationNotVisibleNotificationReceived() override { events.push_back("not visible"); }
    void OnUserActiveNotificationReceived() override { events.push_back("user active"); }
    std::vector<std::string> events;
};

// The provider on the platform monitor that its Start makes; the application
// stand-in is moved by the test, which plays the main thread.
class SystemEventsOnTheApplication : public ::testing::Test {
protected:
    SystemEventsOnTheApplication()
    {
        provider->AddListener(recorder);
        provider->Start();
    }
    ~SystemEventsOnTheApplication() override
    {
        provider->Shutdown();
        if (CApplication::Shared().IsInBackground()) {
            CApplication::Shared().EnterForeground();
        }
    }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CSystemEventsProvider> provider = CSystemEventsProvider::Create(hub, nullptr, false);
    std::shared_ptr<CVisibilityRecorder> recorder = std::make_shared<CVisibilityRecorder>();
};

TEST_F(SystemEventsOnTheApplication, BackgroundThenActiveGiveNotVisibleVisibleAndUserActiveInOrder)
{
    EXPECT_TRUE(provider->IsStarted());
    EXPECT_TRUE(provider->IsApplicationVisible());
    CApplication::Shared().EnterBackground();
    EXPECT_FALSE(provider->IsApplicationVisible());
    CApplication::Shared().EnterForeground();
    EXPECT_TRUE(provider->IsApplicationVisible());
    EXPECT_TRUE(recorder->events.empty()) << "delivered on the core loop";
    loop->Run();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"not visible", "visible", "user active"}));
}

TEST_F(SystemEventsOnTheApplication, OnlyTheFirstActiveAfterABackgroundCounts)
{
    CApplication::Shared().BecomeActive();
    CApplication::Shared().EnterBackground();
    CApplication::Shared().EnterBackground();
    CApplication::Shared().EnterForeground();
    CApplication::Shared().BecomeActive();
    loop->Run();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"not visible", "not visible", "visible", "user active"}));
    EXPECT_EQ(sink.Matching("Application was not in background. Foregroung notification skipped.").size(), 2u);
}

TEST_F(SystemEventsOnTheApplication, AStoppedMonitorHearsNothing)
{
    provider->Shutdown();
    EXPECT_FALSE(provider->IsStarted());
    CApplication::Shared().EnterBackground();
    loop->Run();
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_TRUE(provider->IsApplicationVisible());
    EXPECT_FALSE(provider->IsScreenSaverActive());
}

}  // namespace
}  // namespace vantorkit
