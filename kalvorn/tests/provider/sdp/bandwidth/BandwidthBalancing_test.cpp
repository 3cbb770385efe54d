// Bandwidth lent from main video to a congested, backlogged content stream and
// given back over time, and the report lines, on a clock the test moves.
#include "provider/sdp/bandwidth/BandwidthBalancing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeBandwidthClock.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using media::eBST_DATA_PRESENTATION;
using media::eBST_VIDEO_MAIN;
using media::eBST_VIDEO_PRESENTATION;

// Drives the bandwidth balancing through its manager on a clock the tests move, and checks the
// limit it sets on main video and the lines it logs. A reallocation test sets limits with Prepare,
// marks the path with Congest and then calls RequestContent; that last call decides whether a
// reallocation starts, so the other two come first. TickAt then moves time and runs the timer that
// gives the loan back. Tests that loop over cases make a new manager for each but keep the clock
// and facilities. The usage bar is a static function of plain numbers and needs no fixture.
class BandwidthBalancingTest : public ::testing::Test {
protected:
    // Limits as the engine reports them, congestion on the path and a content
    // backlog that takes `durationMs` at the content limit.
    void Prepare(std::int32_t mainLimit, std::int32_t contentLimit)
    {
        // The configured 2000 stays above the negotiated values used in these tests, so the
        // negotiated limit is the one the balancing works from.
        manager->FuncBandwidthLimitChangedReport(eBST_VIDEO_MAIN, media::eAppConfigLimit, 2000,
                                                 media::eSDPNegotiationLimit, mainLimit);
        manager->FuncBandwidthLimitChangedReport(eBST_VIDEO_PRESENTATION, media::eAppConfigLimit, 2000,
                                                 media::eSDPNegotiationLimit, contentLimit);
    }
    void Congest()
    {
        // All four reports fall on the same clock reading and name main video, although the stream
        // that gains is content. Without them no reallocation starts, as the uncongested row of
        // kCases shows.
        for (int i = 0; i < 4; ++i) {
            manager->FuncNetworkBackPressureReport(eBST_VIDEO_MAIN, 1200, 1);
        }
    }
    void RequestContent(std::int32_t contentLimit, std::int64_t durationMs)
    {
        // kbit/s times ms gives bits, so dividing by 8 gives bytes: 2000 ms at 450 is 112500. The
        // product is formed in 64 bits and narrowed only afterwards.
        const auto bytes = static_cast<std::uint32_t>(durationMs * contentLimit / 8);
        manager->FuncRequestFrameSendTiming(eBST_VIDEO_PRESENTATION, ++frame, bytes, 0);
    }
    // Reads the balancing's effect where the mediator keeps it, as a main video limit of regulator
    // origin; kNoLimit means none is set.
    std::int32_t RegulatorLimit()
    {
        return manager->GetCapacityLimitMediator(eBST_VIDEO_MAIN)->GetMediaCapacityLimit(media::eRegulatorActionLimit);
    }
    void TickAt(std::int64_t sinceStartMs)
    {
        // The argument counts from the start of the test, not from the previous tick, so only the
        // difference to the present reading is advanced. Ticks are therefore given in rising
        // order.
        clock.Advance(start + sinceStartMs - clock.Now());
        balancing().OnTimer();
    }
    CBandwidthBalancing& balancing() { return manager->GetBalancing(); }

    test::CFakeBandwidthClock clock;
    // Initialised from the clock, which must stay declared above it; in the same way the manager
    // needs the facilities, and those need the loop.
    std::int64_t start = clock.Now();
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CBandwidthSendManagerVTK> manager = CBandwidthSendManagerVTK::Create(facilities);
    std::uint32_t frame = 0;
};

TEST_F(BandwidthBalancingTest, ReallocationHoldsForTheBacklogThenDecaysOverTwiceThat)
{
    Prepare(500, 450);
    Congest();
    test::CCapturingLogSink log;
    RequestContent(450, 2000);
    ASSERT_TRUE(balancing().IsReallocationActive());
    EXPECT_EQ(balancing().GetReduction(), 300);
    EXPECT_EQ(balancing().GetMainVideoRate(), 200);
    EXPECT_EQ(RegulatorLimit(), 200);
    EXPECT_EQ(log.Matching("BwMgr_Balance Start reduced by[-300], new MainVidRate[200], IntendedDurationMSecs[2000]")
                  .size(),
              1u);

    // The request came at 0 ms, so the full 300 holds for the 2000 ms of backlog and then shrinks
    // evenly over 4000 ms. At 3000 ms a quarter of that has passed: 300 - 300 * 1000 / 4000 = 225.
    const struct {
        std::int64_t at;
        std::int32_t reduction;
    } kTicks[] = {{1000, 300}, {2000, 300}, {3000, 225}, {4000, 150}, {5000, 75}};
    for (const auto& tick : kTicks) {
        TickAt(tick.at);
        EXPECT_EQ(balancing().GetReduction(), tick.reduction) << tick.at;
        EXPECT_EQ(RegulatorLimit(), 500 - tick.reduction) << tick.at;
    }
    TickAt(6000);
    EXPECT_FALSE(balancing().IsReallocationActive());
    EXPECT_EQ(balancing().GetReduction(), 0);
    EXPECT_EQ(RegulatorLimit(), CBandwidthBalancing::kNoLimit);  // lifted
    // Written by the tick at 4000 ms: 225 falls by 75 to 150, which leaves main video 500 - 150 =
    // 350.
    EXPECT_EQ(log.Matching("BwMgr_Balance adjust by[75] to [150], new MainVidRate[350]").size(), 1u);
    EXPECT_EQ(log.Matching("BwMgr_Balance Reallocation to MainVideo Removed").size(), 1u);
}

TEST_F(BandwidthBalancingTest, WhenAReallocationStarts)
{
    const struct {
        std::int32_t mainLimit;
        std::int32_t contentLimit;
        std::int64_t durationMs;
        bool congested;
        std::int32_t reduction;  // -1: none starts
        std::int32_t mainRate;
    } kCases[] = {
        {500, 450, 2000, true, 300, 200},
        {250, 400, 2000, true, 150, 100},  // main video keeps 100
        {500, 100, 2000, true, -1, 0},     // headroom 100
        {500, 450, 1500, true, -1, 0},     // backlog of 1.5 s
        {500, 450, 2000, false, -1, 0},
    };
    // The first row lends 300 and leaves 500 - 300 = 200. In the second, 300 would exceed the
    // whole limit of 250, so the loan stops at 150.
    for (const auto& c : kCases) {
        manager = CBandwidthSendManagerVTK::Create(facilities);
        Prepare(c.mainLimit, c.contentLimit);
        if (c.congested) {
            Congest();
        }
        RequestContent(c.contentLimit, c.durationMs);
        EXPECT_EQ(balancing().IsReallocationActive(), c.reduction >= 0) << c.mainLimit << "/" << c.contentLimit;
        if (c.reduction >= 0) {
            EXPECT_EQ(balancing().GetReduction(), c.reduction);
            EXPECT_EQ(balancing().GetMainVideoRate(), c.mainRate);
        }
        clock.Advance(301000);  // the congestion of this case is forgotten
    }
}

TEST_F(BandwidthBalancingTest, ALowerMainVideoLimitOfAnotherOriginEndsTheReallocation)
{
    for (const std::int32_t newLimit : {250, 150}) {
        manager = CBandwidthSendManagerVTK::Create(facilities);
        Prepare(500, 450);
        Congest();
        RequestContent(450, 2000);
        // Plays the engine's report that the regulator limit of the reallocation, 500 - 300 = 200,
        // has taken effect. The next report is compared with this 200.
        manager->FuncBandwidthLimitChangedReport(eBST_VIDEO_MAIN, media::eAppConfigLimit, 2000,
                                                 media::eRegulatorActionLimit, 200);
        // Created after the setup, so the counts below cover only the report that follows.
        test::CCapturingLogSink log;
        manager->FuncBandwidthLimitChangedReport(eBST_VIDEO_MAIN, media::eAppConfigLimit, 2000,
                                                 media::eCongestionReportLimit, newLimit);
        // The old origin in the line comes from the preceding report, not from this call, which
        // passes eAppConfigLimit.
        EXPECT_EQ(log.Matching("BwMgr_LimitChng Dynamic Bandwidth Limit Origin changed from [RegulatorActionLimit] "
                               "to [CongestionReportLimit]")
                      .size(),
                  1u);
        // 250 is still above the 200 main video was cut to, so the loan stands; 150 is below it
        // and ends the loan.
        const bool ended = newLimit < 200;
        EXPECT_EQ(balancing().IsReallocationActive(), !ended) << newLimit;
        EXPECT_EQ(log.Matching("BwMgr_LimitChng Dynamic Bandwidth Limit changed from [200] to [150], Deactivating "
                               "BandwidthReallocation of[300]")
                      .size(),
                  ended ? 1u : 0u);
        clock.Advance(301000);
    }
}

TEST_F(BandwidthBalancingTest, DisabledBalancingStillReallocatesButLeavesTheMediatorAlone)
{
    manager->EnableShapingAndRegulating(false);
    auto proxy = manager->StartTimer();
    Prepare(500, 450);
    Congest();
    test::CCapturingLogSink log;
    RequestContent(450, 2000);
    EXPECT_TRUE(balancing().IsReallocationActive());
    EXPECT_EQ(log.Matching("(Balancing functionality DISABLED) BwMgr_Balance Start reduced by[-300]").size(), 1u);
    // The reallocation is active and logged with its 300, yet no regulator limit reaches main
    // video.
    EXPECT_EQ(RegulatorLimit(), CBandwidthBalancing::kNoLimit);
}

TEST_F(BandwidthBalancingTest, ReportLines)
{
    test::CCapturingLogSink log;
    // The first tick of a new manager writes both the short and the long-term line, with rates and
    // limits at 0.
    balancing().OnTimer();
    EXPECT_EQ(log.Matching("BwMgr_Timer CallRate[   0|   0], People[   0|   0], Content[   0|   0], Rsrv[     0], "
                           "Pend[     0], Cong[_]MCp ")
                  .size(),
              1u);
    EXPECT_EQ(log.Matching("BwMgr_Timer Longterm (15 second) People[   0|   0], Content[   0|   0]").size(), 1u);

    // A second of main video at 400 kbit/s, content requests, congestion.
    Prepare(500, 450);
    for (int i = 0; i < 10; ++i) {
        manager->FuncBytesSentReport(eBST_VIDEO_MAIN, 5000, i + 1);
        clock.Advance(100);
    }
    Congest();
    manager->FuncRequestFrameSendTiming(eBST_DATA_PRESENTATION, 1, 30000, 0);
    // Drops the lines of the first tick, which would otherwise break both the count of one and the
    // check for no long-term line.
    log.Clear();
    balancing().OnTimer();
    const auto lines = log.Matching("BwMgr_Timer CallRate[");
    ASSERT_EQ(lines.size(), 1u);
    // Ten reports of 5000 bytes are 400000 bits, and the first and last lie 900 ms apart, which
    // gives 444. The call limit 950 is 500 + 450, and the 30000 bytes requested show as reserved
    // and pending.
    EXPECT_NE(lines[0].find("CallRate[ 444| 950], People[ 444| 500], Content[   0|   0], Rsrv[ 30000], Pend[ 30000], "
                            "Cong[X]"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(log.Matching("Longterm").empty());  // every 15 s
}

TEST(BandwidthBalancingBar, RunsOfRatesAndMarkers)
{
    EXPECT_EQ(CBandwidthBalancing::UsageBar(0, 0, 0, 0, 0), "MCp ");
    // 500 main limit, 300 lent, 450 content limit; 200 main and 400 content sent.
    EXPECT_EQ(CBandwidthBalancing::UsageBar(500, 300, 450, 400, 200),
              std::string(12, 'p') + "M" + std::string(18, 'p') + std::string(6, '#') + "C" + std::string(12, '#') +
                  std::string(9, 'c') + " ");
    // Sending beyond both limits draws the excess.
    EXPECT_EQ(CBandwidthBalancing::UsageBar(100, 0, 100, 300, 200),
              std::string(6, 'p') + std::string(6, 'c') + "M" + std::string(18, '-') + "C ");
    // An unlimited stream draws as 10000 kbit/s, not as two billion.
    EXPECT_EQ(CBandwidthBalancing::UsageBar(CBandwidthBalancing::kNoLimit, 0, CBandwidthBalancing::kNoLimit, 0, 0)
                  .size(),
              600u + 600u + 1u + 2u);
}

}  // namespace
}  // namespace vantorkit
