#include "base/Timer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using test::CLoopFacilities;
using test::CManualEventLoop;

class TimerTest : public ::testing::Test {
protected:
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLoopFacilities> facilities = std::make_shared<CLoopFacilities>(loop);
    std::uint64_t start = loop->GetCurrentTimeMs();

    std::uint64_t Elapsed() const { return loop->GetCurrentTimeMs() - start; }
};

TEST_F(TimerTest, IdsGrowByOneWithEachTimer)
{
    CTimer first(facilities, "a");
    CTimer second(facilities, "b");
    EXPECT_EQ(second.GetId(), first.GetId() + 1);
    EXPECT_FALSE(first.IsRunning());
    EXPECT_FALSE(first.IsRepeating());
    EXPECT_EQ(first.GetTimeout(), 0u);
}

TEST_F(TimerTest, StartOnARunningTimerKeepsItsExpiryAndRestartMovesIt)
{
    CTimer kept(facilities, "Kept");
    CTimer moved(facilities, "Moved");
    std::vector<std::pair<std::string, std::uint64_t>> fired;
    kept.Configure([&] { fired.emplace_back("kept", Elapsed()); }, 100, false);
    moved.Configure([&] { fired.emplace_back("moved", Elapsed()); }, 100, false);
    kept.Start();
    moved.Start();
    loop->AdvanceMs(40);
    kept.Start("Renamed");  // ignored while running, name included
    moved.Restart();
    EXPECT_EQ(kept.GetName(), "Kept");
    loop->Run();
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, std::uint64_t>>{{"kept", 100}, {"moved", 140}}));
}

TEST_F(TimerTest, OneShotStartedAgainFromItsCallbackFiresOneTimeoutLater)
{
    CTimer timer(facilities, "Again");
    std::vector<std::uint64_t> firedAt;
    std::vector<bool> runningInCallback;
    timer.Configure(
        [&] {
            firedAt.push_back(Elapsed());
            runningInCallback.push_back(timer.IsRunning());
            if (firedAt.size() == 1) {
                timer.Start("Renamed");
            }
        },
        250, false);
    timer.Start();
    loop->Run();
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{250, 500}));
    EXPECT_EQ(runningInCallback, (std::vector<bool>{false, false}));
    EXPECT_EQ(timer.GetName(), "Renamed");
}

TEST_F(TimerTest, LongTimeoutFiresInTheFirstPassAtOrAfterItsExpiry)
{
    loop->waitHook = [](std::uint64_t limit) { return limit > 7000 ? 7000 : limit + 3; };
    CTimer timer(facilities, "Shutdown Pending Timer");
    std::uint64_t firedAt = 0;
    timer.Configure([&] { firedAt = Elapsed(); }, 15000, false);
    timer.Start();
    loop->Run();
    // Passes at 7000, 14000 and 15003.
    EXPECT_EQ(firedAt, 15003u);
}

TEST_F(TimerTest, ChangesToARunningTimerApplyWhenItIsArmedAgain)
{
    CTimer timer(facilities, "Change");
    std::vector<std::uint64_t> firedAt;
    timer.Configure(
        [&] {
            firedAt.push_back(Elapsed());
            timer.SetTimeout(30);
            if (firedAt.size() == 2) {
                timer.SetRepeating(false);
            }
        },
        100, true);
    timer.Start();
    loop->Run();
    // Re-armed with 100 when it first fired; 30 from then on; the last firing is one-shot.
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{100, 200, 230}));
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, DestroyingARunningTimerStopsIt)
{
    test::CCapturingLogSink sink(0);
    {
        CTimer timer(facilities, "Forgotten");
        timer.Configure([] {}, 10, false);
        timer.Start();
        EXPECT_TRUE(loop->HasWork());
    }
    EXPECT_FALSE(loop->HasWork());
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"~CTimer[Forgotten] Timer still running in destructor"}));
}

struct UnreachableCase {
    const char* name;
    bool facilitiesAlive;  // alive without a loop, or gone
    void (*operate)(CTimer&);
    std::vector<std::string> expected;
};
void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class TimerWithoutLoopTest : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(TimerWithoutLoopTest, LogsAndChangesNothing)
{
    const UnreachableCase& param = GetParam();
    auto facilities = std::make_shared<CLoopFacilities>(nullptr);
    CTimer timer(facilities, "Orphan");
    if (!param.facilitiesAlive) {
        facilities.reset();
    }
    test::CCapturingLogSink sink(0);
    param.operate(timer);
    EXPECT_EQ(sink.Texts(), param.expected);
    EXPECT_FALSE(timer.IsRunning());
}

const char kGone[] = "GetEventLoopUnable to access CoreFacilities to call GetEventLoop() for timer Orphan";

INSTANTIATE_TEST_SUITE_P(
    Table, TimerWithoutLoopTest,
    ::testing::Values(
        UnreachableCase{"StartNoLoop", true, [](CTimer& t) { t.Start(); },
                        {"StartUnable to access EventLoop to call AddUpdateTimer() to start timer Orphan"}},
        UnreachableCase{"RestartNoLoop", true, [](CTimer& t) { t.Restart(); },
                        {"RestartUnable to access EventLoop to call AddUpdateTimer() to restart timer Orphan"}},
        UnreachableCase{"StopNoLoop", true, [](CTimer& t) { t.Stop(); },
                        {"StopUnable to access EventLoop to call RemoveTimer(Orphan)"}},
        UnreachableCase{"StartGone", false, [](CTimer& t) { t.Start(); },
                        {kGone, "StartUnable to access EventLoop to call AddUpdateTimer() to start timer Orphan"}},
        UnreachableCase{"StopGone", false, [](CTimer& t) { t.Stop(); },
                        {kGone, "StopUnable to access EventLoop to call RemoveTimer(Orphan)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A timer let go on another thread once the loop has stopped (the posted release is dropped
// there) is not stopped through the loop, also when it repeats.
TEST_F(TimerTest, ReleasedOffTheLoopThreadAfterTheLoopStoppedIsDroppedQuietly)
{
    for (const bool repeating : {false, true}) {
        SCOPED_TRACE(repeating ? "repeating" : "one-shot");
        auto stepLoop = std::make_shared<CManualEventLoop>();
        auto stepFacilities = std::make_shared<CLoopFacilities>(stepLoop);
        auto timer = std::make_shared<CTimer>(stepFacilities, "Released");
        const std::weak_ptr<CTimer> watched = timer;
        test::RunSteps(*stepLoop, {[&] {
                           timer->Configure([] {}, 60000, repeating);
                           timer->Start();
                           stepLoop->Stop();
                       }});
        ASSERT_TRUE(timer->IsRunning());
        std::thread([&] { ReleaseTimerOnCoreThread(stepFacilities, std::move(timer)); }).join();
        EXPECT_TRUE(watched.expired());
    }
}

// A timer let go on another thread while the stopped loop still runs what was posted before
// the stop may still be in the loop's timers: it goes on the loop's thread, once the loop ends.
TEST_F(TimerTest, ReleasedOffTheLoopThreadWhileTheStoppedLoopFinishesGoesOnTheLoopThread)
{
    auto stepLoop = std::make_shared<CManualEventLoop>();
    auto stepFacilities = std::make_shared<CLoopFacilities>(stepLoop);
    std::thread::id destroyedOn;
    std::shared_ptr<CTimer> timer(new CTimer(stepFacilities, "Finishing"), [&destroyedOn](CTimer* released) {
        destroyedOn = std::this_thread::get_id();
        delete released;
    });
    const std::weak_ptr<CTimer> watched = timer;
    test::RunSteps(*stepLoop, {[&] {
                       timer->Configure([] {}, 60000, false);
                       timer->Start();
                       stepLoop->PostMethod([&] {
                           std::thread([&] { ReleaseTimerOnCoreThread(stepFacilities, std::move(timer)); }).join();
                           EXPECT_FALSE(watched.expired());
                       });
                       stepLoop->Stop();
                   }});
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace vantorkit
