/*
 * Checks when the audio session monitor tells a user that media is available, as simulated
 * cellular calls begin and end. The monitor's main queue is replaced by one that posts to the
 * test's event loop, so its delays follow the loop clock. Scripted actions change call states at
 * given times, and the fake user records each report with its time. Calls belong to a network
 * shared by the tests, so the fixture disconnects them at the end.
 */
#include "bindings/objc/internal/VTAudioSessionMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/Timer.h"
#include "platform/telephony/CallCenter.h"
#include "platform/uikit/AudioSession.h"
#include "support/FakeUser.h"
#include "support/LoopClockScript.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using platform::telephony::CallState;
using platform::telephony::CCellularNetwork;

// The main queue played by the test's core loop, so that delays run on the loop clock.
class CLoopMainQueue : public VTAudioSessionMainQueue {
public:
    explicit CLoopMainQueue(std::shared_ptr<test::CLoopFacilities> hub) : m_pHub(std::move(hub)) {}
    void async(platform::dispatch::Queue::Block block) override { m_pHub->PostEventLoopMethod(std::move(block)); }
    // The delay becomes whole milliseconds, and any fraction is cut off: 5 seconds become 5000.
    // The timer is configured before it starts, and the returned token owns it, so the timer lives
    // as long as the token does.
    std::shared_ptr<platform::dispatch::CancelToken> asyncAfter(std::chrono::nanoseconds delay,
                                                                platform::dispatch::Queue::Block block) override
    {
        auto timer = std::make_shared<CTimerToken>(m_pHub->CreateTimer("main queue"));
        timer->timer->Configure(std::move(block),
                                std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(), false);
        timer->timer->Start();
        return timer;
    }

private:
    struct CTimerToken : platform::dispatch::CancelToken {
        explicit CTimerToken(std::unique_ptr<CTimer> made) : timer(std::move(made)) {}
        void cancel() override
        {
            // Stopping the timer keeps the block from running later. The flag records only the
            // cancellation: it stays false after a block that simply ran.
            timer->Stop();
            cancelled = true;
        }
        bool isCancelled() const override { return cancelled; }
        std::unique_ptr<CTimer> timer;
        bool cancelled = false;
    };

    std::shared_ptr<test::CLoopFacilities> m_pHub;
};

class AudioSessionMonitorTest : public ::testing::Test {
protected:
    // Records each availability with the loop time (ms after the start).
    std::shared_ptr<test::CFakeUser> MakeUser()
    {
        auto made = std::make_shared<test::CFakeUser>();
        // The start time is captured once, when the user is made, so each report holds the time
        // elapsed since then.
        made->onAvailability = [this, start = loop->GetCurrentTimeMs()](bool available) {
            reports.emplace_back(available, loop->GetCurrentTimeMs() - start);
        };
        return made;
    }

    // Calls left over would otherwise be present when the next test starts its monitor. The
    // destructor body runs before the members are destroyed, so the monitor and its loop still
    // exist while the calls end.
    ~AudioSessionMonitorTest() override { CCellularNetwork::DisconnectAllCalls(); }

    // The order of these members matters: MakeUser reads the loop's clock, and the monitor is
    // built from the user and the hub.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    std::vector<std::pair<bool, std::uint64_t>> reports;
    std::shared_ptr<test::CFakeUser> user = MakeUser();
    std::shared_ptr<VTAudioSessionMonitor> monitor =
        VTAudioSessionMonitor::initWithSharedPointer(user, std::make_shared<CLoopMainQueue>(hub));
};

TEST_F(AudioSessionMonitorTest, ADisconnectIsCountedAgain5SecondsLaterOnTheMainQueue)
{
    // Declared outside the script because the action at 1000 ms needs the identifier set by the
    // one at 100 ms.
    std::string call;
    // The call ends at 1000 ms and the calls are counted again 5000 ms later, at 6000 ms. The
    // action at 5999 ms checks that media is still unavailable just before that.
    test::RunLoopActions(*loop, {{0, [&] { monitor->startMediaResourceMonitoring(); }},
                                 {100,
                                  [&] {
                                      call = CCellularNetwork::PlaceCall(CallState::eIncoming);
                                      CCellularNetwork::SetCallState(call, CallState::eConnected);
                                  }},
                                 {1000, [&] { CCellularNetwork::SetCallState(call, CallState::eDisconnected); }},
                                 {5999, [&] { EXPECT_FALSE(monitor->mediaAvailable()); }}});
    // Unavailable once while the call lasts; available again 5.0 s after its end.
    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::uint64_t>>{{false, 100}, {true, 6000}}));
}

TEST_F(AudioSessionMonitorTest, StoppingCancelsTheDelayedCheck)
{
    test::RunLoopActions(*loop, {{0, [&] { monitor->startMediaResourceMonitoring(); }},
                                 {100,
                                  [&] {
                                      const std::string call = CCellularNetwork::PlaceCall(CallState::eDialing);
                                      CCellularNetwork::SetCallState(call, CallState::eDisconnected);
                                  }},
                                 {2000, [&] { monitor->stopMediaResourceMonitoring(); }}});
    // The call ended at 100 ms, so the next count was due at 5100 ms. Stopping at 2000 ms comes
    // first, and no report of availability follows.
    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::uint64_t>>{{false, 100}}));
}

TEST_F(AudioSessionMonitorTest, AnInterruptionWithoutACellularCallReportsNothing)
{
    test::RunLoopActions(*loop, {{0, [&] { monitor->startMediaResourceMonitoring(); }},
                                 {10, [&] { platform::uikit::CAudioSession::Shared().PostInterruption(); }}});
    // The interruption alone does not count as a loss of media: with no cellular call, the state
    // stays available and the user hears nothing.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(monitor->mediaAvailable());
}

TEST_F(AudioSessionMonitorTest, ACallPresentAtTheStartIsReportedAtOnce)
{
    // Placed before the monitor starts, so no change of state announces it; the monitor has to
    // find it by itself at 0 ms.
    CCellularNetwork::PlaceCall(CallState::eConnected);
    test::RunLoopActions(*loop, {{0, [&] { monitor->startMediaResourceMonitoring(); }}});
    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::uint64_t>>{{false, 0}}));
}

}  // namespace
}  // namespace vantorkit
