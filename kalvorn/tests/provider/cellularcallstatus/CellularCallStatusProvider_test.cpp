/*
 * Checks how cellular calls become provider events, with the test playing both the phone network
 * and the application's move between foreground and background. A state change goes from the
 * network through a monitor to the provider, which posts its notifications to a manual event loop.
 * Listeners hear nothing until that loop is run, whereas HasCellularCall can be asked at once. The
 * last test leaves the provider out and checks the monitor's locking with a delegate that asks it
 * from a second thread.
 */
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/telephony/CallCenter.h"
#include "platform/uikit/Application.h"
#include "provider/cellularcallstatus/VTCellularCallMonitor.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using platform::telephony::CallState;
using platform::telephony::CCellularNetwork;
using platform::uikit::CApplication;

// Keeps status changes and call notifications in one list, so that the tests can check their order
// relative to each other.
class CCallRecorder : public ICellularCallStatusProviderListener {
public:
    void OnCellularCallStatusChange(bool hasCall) override
    {
        events.push_back(hasCall ? "status: call" : "status: no call");
    }
    void OnIncomingCellularCall() override { events.push_back("incoming"); }
    void OnActiveCellularCall() override { events.push_back("active"); }
    void OnDisconnectedCellularCall() override { events.push_back("disconnected"); }
    std::vector<std::string> events;
};

// Claims to have a call at all times, so a false from the provider can only mean that the monitor
// was not asked.
class CCountingMonitor : public ICellularCallMonitor {
public:
    bool HasCall() override
    {
        ++queries;
        return true;
    }
    void Start() override { ++starts; }
    void Stop() override {}
    int queries = 0;
    int starts = 0;
};

// The provider on the telephony call center (cellular call detection on); the
// test plays the cellular network and the application.
class CellularCallsOnTheCallCenter : public ::testing::Test {
protected:
    CellularCallsOnTheCallCenter()
    {
        provider->AddListener(recorder);
        provider->Start();
    }
    // Network and application are reached through static functions and outlive the fixture. A test
    // that ends in the background or with open calls would otherwise pass that state on to the
    // next one.
    ~CellularCallsOnTheCallCenter() override
    {
        if (CApplication::Shared().IsInBackground()) {
            CApplication::Shared().EnterForeground();
        }
        provider->Shutdown();
        CCellularNetwork::DisconnectAllCalls();
    }

    // Delivers what the provider posted.
    std::vector<std::string> Delivered()
    {
        // Nothing clears the recorder, so the result is everything heard since the fixture was
        // built, not just what this run delivered.
        loop->Run();
        return recorder->events;
    }

    test::CCapturingLogSink sink{3};
    // loop, hub and provider must stay in this order: members are initialised as declared, and
    // each of these initialisers uses the one before it.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CCellularCallStatusProvider> provider =
        std::make_shared<CCellularCallStatusProvider>(hub, nullptr, true);
    std::shared_ptr<CCallRecorder> recorder = std::make_shared<CCallRecorder>();
};

TEST_F(CellularCallsOnTheCallCenter, TwoActiveCallsGiveOneStatusChangeAndTwoNotifications)
{
    const std::string first = CCellularNetwork::PlaceCall(CallState::eDialing);
    const std::string second = CCellularNetwork::PlaceCall(CallState::eDialing);
    // True before the loop has run, so the answer does not depend on the posted notifications.
    EXPECT_TRUE(provider->HasCellularCall());
    // One call ends while the other goes on: no status change.
    CCellularNetwork::SetCallState(first, CallState::eDisconnected);
    EXPECT_TRUE(provider->HasCellularCall());
    CCellularNetwork::SetCallState(second, CallState::eDisconnected);
    EXPECT_FALSE(provider->HasCellularCall());
    // The status follows the step from no call to one and back, while each call has its own
    // "active" and "disconnected". The first hang-up leaves one call open and so gives
    // "disconnected" alone.
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"status: call", "active", "active", "disconnected",
                                                     "status: no call", "disconnected"}));
}

TEST_F(CellularCallsOnTheCallCenter, AnIncomingCallThatIsAnsweredIsIncomingThenActive)
{
    const std::string call = CCellularNetwork::PlaceCall(CallState::eIncoming);
    CCellularNetwork::SetCallState(call, CallState::eConnected);
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"status: call", "incoming", "active"}));
}

TEST_F(CellularCallsOnTheCallCenter, ACallOnlyInTheBackgroundIsNotReportedOnReturn)
{
    CApplication::Shared().EnterBackground();
    const std::string call = CCellularNetwork::PlaceCall(CallState::eIncoming);
    CCellularNetwork::SetCallState(call, CallState::eDisconnected);
    CApplication::Shared().EnterForeground();
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(CellularCallsOnTheCallCenter, ACallBegunInTheBackgroundIsReportedOnceOnReturn)
{
    CApplication::Shared().EnterBackground();
    const std::string call = CCellularNetwork::PlaceCall(CallState::eIncoming);
    CCellularNetwork::SetCallState(call, CallState::eConnected);
    CApplication::Shared().EnterForeground();
    // The ringing was over before the return, so "incoming" is left out and only the state the
    // call has now is reported.
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"status: call", "active"}));
    EXPECT_EQ(sink.Matching("VTCellularCallMonitor::onCallConnected, pending notification").size(), 1u);
}

TEST_F(CellularCallsOnTheCallCenter, ACallEndedInTheBackgroundIsReportedOnReturn)
{
    const std::string call = CCellularNetwork::PlaceCall(CallState::eDialing);
    CApplication::Shared().EnterBackground();
    CCellularNetwork::SetCallState(call, CallState::eDisconnected);
    CApplication::Shared().EnterForeground();
    // The first two events come from dialing in the foreground. The hang-up is held back until the
    // return and, as it was the last call, also changes the status.
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"status: call", "active", "status: no call", "disconnected"}));
}

TEST(CellularCallStatusProvider, WithDetectionOffNoCallIsSeen)
{
    auto loop = std::make_shared<test::CManualEventLoop>();
    auto hub = std::make_shared<test::CLoopFacilities>(loop);
    auto provider = std::make_shared<CCellularCallStatusProvider>(hub, nullptr, false);
    auto recorder = std::make_shared<CCallRecorder>();
    provider->AddListener(recorder);
    provider->Start();
    // Placed after Start, so it is the detection flag, the false passed above, that keeps the call
    // unseen.
    CCellularNetwork::PlaceCall(CallState::eDialing);
    EXPECT_FALSE(provider->HasCellularCall());
    CCellularNetwork::DisconnectAllCalls();
    loop->Run();
    EXPECT_TRUE(recorder->events.empty());
}

TEST(CellularCallStatusProvider, TheMonitorIsAskedOnlyWhileRunningAndStartedOnce)
{
    test::CCapturingLogSink sink{3};
    auto loop = std::make_shared<test::CManualEventLoop>();
    auto hub = std::make_shared<test::CLoopFacilities>(loop);
    auto monitor = std::make_shared<CCountingMonitor>();
    auto provider = std::make_shared<CCellularCallStatusProvider>(hub, monitor, true);
    // The monitor would say true, but before Start the provider answers false by itself, as the
    // query count of 0 confirms.
    EXPECT_FALSE(provider->HasCellularCall());
    EXPECT_EQ(monitor->queries, 0);
    provider->Start();
    provider->Start();
    EXPECT_EQ(monitor->starts, 1);
    EXPECT_EQ(sink.Matching("CCellularCallStatusProvider::Start() Already running.").size(), 1u);
    EXPECT_TRUE(provider->HasCellularCall());
    provider->Shutdown();
    // The known state outlives the shutdown.
    EXPECT_TRUE(provider->HasCellularCall());
    loop->Run();
}

class CBlockingDelegate : public VTCellularCallMonitorDelegate {
public:
    void onCallDialing() override {}
    void onCallIncoming() override {}
    void onCallDisconnected() override {}
    // Asks the monitor from another thread, as the provider does under its own lock.
    void onCallConnected() override
    {
        // launch::async forces a separate thread. If the monitor held its lock while calling the
        // delegate, hasCall would be stuck there.
        answer = std::async(std::launch::async, [this] { return monitor.lock()->hasCall(); });
        // The limited wait turns a held lock into a failed check after ten seconds instead of a
        // test that hangs.
        answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // Declared before answer on purpose: members are destroyed in reverse, so the future finishes
    // waiting for its task before the pointer that the task reads is gone.
    std::weak_ptr<VTCellularCallMonitor> monitor;
    // Kept past the call: a wait for it inside would never end while the lock is held.
    std::future<bool> answer;
    // Starts as false, so the test also fails if onCallConnected is never called.
    bool answered = false;
};

TEST(VTCellularCallMonitor, APendingNotificationIsSentWithoutTheMonitorsLock)
{
    auto delegate = std::make_shared<CBlockingDelegate>();
    auto monitor = VTCellularCallMonitor::initWithCellularCallMonitorDelegate(delegate);
    // Must be set before a call connects, because onCallConnected uses the result of lock()
    // without a null check.
    delegate->monitor = monitor;
    monitor->startMonitoring();
    CApplication::Shared().EnterBackground();
    // Connecting in the background makes the notification a pending one, which is sent during
    // EnterForeground on the next line.
    CCellularNetwork::PlaceCall(CallState::eConnected);
    CApplication::Shared().EnterForeground();
    EXPECT_TRUE(delegate->answered) << "the monitor's lock was held while its delegate ran";
    CCellularNetwork::DisconnectAllCalls();
}

}  // namespace
}  // namespace vantorkit
