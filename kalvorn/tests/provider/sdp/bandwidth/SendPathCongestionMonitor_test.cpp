// Congestion from weighted events, the backlog counters and the under-sending
// events of a backlogged content stream.
#include "provider/sdp/bandwidth/SendPathCongestionMonitor.h"

#include <gtest/gtest.h>

#include "FakeBandwidthClock.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::eBST_AUDIO;
using media::eBST_DATA_PRESENTATION;
using media::eBST_VIDEO_MAIN;
using media::eBST_VIDEO_PRESENTATION;

// Feeds the monitor with reports, byte counts and bucket snapshots and checks when it calls the
// send path congested. Events are added up with weights that fall with age, so it takes enough of
// them close together. Reports and back pressure arrive directly, whereas the under-sending events
// are found by the monitor's own timer from the backlog and the bytes that passed between two
// snapshots. Snapshots therefore have to be handed in before the timer call that judges them.
TEST(SendPathCongestionMonitor, FourFreshEventsCongestAStreamThreeDoNot)
{
    test::CFakeBandwidthClock clock;
    for (const std::int32_t type : {eBST_VIDEO_MAIN, eBST_DATA_PRESENTATION, eBST_VIDEO_PRESENTATION}) {
        SendPathCongestionMonitor monitor;
        // Two suggestions and one back pressure report stay below the limit, and the second back
        // pressure report crosses it. Both kinds of event add to the same sum.
        monitor.FuncCongestionControlSuggestedBandwidthReport(type, 500, -100);
        monitor.FuncNetworkBackPressureReport(type, 1200, 7);
        monitor.FuncCongestionControlSuggestedBandwidthReport(type, 400, -100);
        EXPECT_FALSE(monitor.IsCongested()) << type;
        monitor.FuncNetworkBackPressureReport(type, 1200, 8);
        EXPECT_TRUE(monitor.IsCongested()) << type;
        // Weights fall with age: after 300 s nothing is left.
        clock.Advance(300000);
        EXPECT_FALSE(monitor.IsCongested()) << type;
    }
}

TEST(SendPathCongestionMonitor, AudioEventsAreRecordedButNeverCongest)
{
    test::CFakeBandwidthClock clock;
    SendPathCongestionMonitor monitor;
    test::CCapturingLogSink log;
    // Far more than the four events that congest the other streams, to show that it is the type
    // and not the number that keeps audio out.
    for (int i = 0; i < 20; ++i) {
        monitor.FuncCongestionControlSuggestedBandwidthReport(eBST_AUDIO, 30, -10);
    }
    EXPECT_FALSE(monitor.IsCongested());
    const auto lines = log.Matching("SendPathCongestionMonitor::FuncCongestionControlSuggestedBandwidthReport() "
                                    "Recording congestion report event [eBST_AUDIO] current assessment[");
    ASSERT_EQ(lines.size(), 20u);
    // Twenty events without any time passing weigh 0.01 each, which gives 0.2. The assessment is
    // computed and logged for audio as well.
    EXPECT_NE(lines.back().find("current assessment[0.2], bGotResult[true]"), std::string::npos) << lines.back();
}

TEST(SendPathCongestionMonitor, FrameNumberZeroCountsOnlyForDataPresentation)
{
    SendPathCongestionMonitor monitor;
    for (const std::int32_t type : {eBST_DATA_PRESENTATION, eBST_VIDEO_PRESENTATION}) {
        monitor.RecordRequestedBytes(type, 0, 5000);
        monitor.RecordRequestedBytes(type, 3, 1000);
        monitor.RecordSentBytes(type, 700, 0);
    }
    // Data presentation counts frame 0 on both sides: 5000 + 1000 - 700 = 5300. Video presentation
    // skips the request and the sent bytes of frame 0, so only the 1000 of frame 3 remain.
    EXPECT_EQ(monitor.GetPendingBytes(eBST_DATA_PRESENTATION), 5300u);
    EXPECT_EQ(monitor.GetPendingBytes(eBST_VIDEO_PRESENTATION), 1000u);
    // More sent than requested wraps, as the counters do.
    monitor.RecordSentBytes(eBST_VIDEO_PRESENTATION, 1001, 4);
    // 1000 - 1001 in unsigned 32-bit arithmetic. Code reading this value has to expect a huge
    // number when more was sent than requested.
    EXPECT_EQ(monitor.GetPendingBytes(eBST_VIDEO_PRESENTATION), 0xffffffffu);
}

// A second of ticks: snapshots one second apart passing `kbps`, then the monitor's tick.
void Tick(SendPathCongestionMonitor& monitor, test::CFakeBandwidthClock& clock, media::TokenBucketStatistics& bucket,
          std::uint32_t kbps)
{
    clock.Advance(1000);
    // The counter is a running total, so a second's worth of bytes is added to it: 80 kbps gives
    // 80 * 1000 / 8 = 10000.
    bucket.m_unBytesThrough += kbps * 1000 / 8;
    monitor.UpdateBucketStatistics(eBST_VIDEO_PRESENTATION, bucket, clock.Now());
    monitor.OnTimer();
}

TEST(SendPathCongestionMonitor, ABackloggedContentStreamStillSendingRecordsUnderSendingEvents)
{
    // No sent bytes are recorded, so the backlog stays the same for all ticks. At 80 kbps a
    // backlog of 30000 bytes gives an event on each tick, while 20000 gives none.
    for (const std::uint32_t pending : {30000u, 20000u}) {
        test::CFakeBandwidthClock clock;
        SendPathCongestionMonitor monitor;
        monitor.RecordRequestedBytes(eBST_VIDEO_PRESENTATION, 1, pending);
        media::TokenBucketStatistics bucket;
        // This snapshot is the baseline. It lets the first tick already compare two snapshots,
        // which is why four ticks give four events, and four events congest.
        monitor.UpdateBucketStatistics(eBST_VIDEO_PRESENTATION, bucket, clock.Now());
        test::CCapturingLogSink log;
        for (int i = 0; i < 4; ++i) {
            Tick(monitor, clock, bucket, 80);
        }
        const std::size_t events = log.Matching("Recording UnderSendingWhileBacklogged event").size();
        EXPECT_EQ(events, pending == 30000u ? 4u : 0u) << pending;
        EXPECT_EQ(monitor.IsCongested(), pending == 30000u) << pending;
    }
}

TEST(SendPathCongestionMonitor, AFirstSnapshotAt2Pow32MillisecondsDoesNotDivideByZero)
{
    // The low 32 bits of this time are all 0, so a time span counted from 0 would vanish in 32-bit
    // arithmetic and make a rate calculation divide by zero.
    test::CFakeBandwidthClock clock(std::int64_t{1} << 32);
    SendPathCongestionMonitor monitor;
    monitor.RecordRequestedBytes(eBST_VIDEO_PRESENTATION, 1, 30000);
    media::TokenBucketStatistics bucket;
    bucket.m_unBytesThrough = 10000;
    // There is no earlier snapshot to compare with, although the backlog is as large as the one
    // that raises events in the test above.
    monitor.UpdateBucketStatistics(eBST_VIDEO_PRESENTATION, bucket, clock.Now());
    monitor.OnTimer();
    EXPECT_FALSE(monitor.IsCongested());
}

}  // namespace
}  // namespace vantorkit
