// The client's bandwidth managers: shared by the calls, the periodic timer and
// its proxy, limits from the streams' reports, and the media threads reporting
// while the timer runs.
#include "provider/sdp/bandwidth/BandwidthManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "FakeBandwidthClock.h"
#include "base/CoreFoundationEventLoop.h"
#include "base/EventLoopThread.h"
#include "base/Timer.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using media::eBST_AUDIO;
using media::eBST_DATA_PRESENTATION;
using media::eBST_VIDEO_MAIN;
using media::eBST_VIDEO_PRESENTATION;

// Drives the send and receive managers through their public calls and checks the results by return
// values, tick counts and captured log lines. The fixture builds a send manager over a clock and a
// loop that the tests move by hand, so timer behaviour can be checked to the millisecond. Reports
// go in at the manager or a stream and are followed to the stream's limits and its token bucket.
// The timer lives as long as somebody holds its proxy, and the calls of one client share one pair
// of managers. The stress test at the end leaves the fixture and uses real threads and clocks.
class BandwidthManagerTest : public ::testing::Test {
protected:
    std::uint32_t TokenBucketTicks() { return manager->GetTokenBucketManager()->GetTimerCallbackCount(); }
    // Each run of the balancing writes one such line, so counting lines counts runs without a
    // counter in the manager.
    std::size_t Reports() { return log.Matching("BwMgr_Timer CallRate[").size(); }

    // The order of these members matters. The clock and the log come before the manager, so lines
    // written while it is created can be matched, and as members are destroyed in reverse, both
    // outlive it.
    test::CFakeBandwidthClock clock;
    test::CCapturingLogSink log;
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CBandwidthSendManagerVTK> manager = CBandwidthSendManagerVTK::Create(facilities);
};

TEST_F(BandwidthManagerTest, EveryStreamTypeGetsAStreamAMediatorAndAWrappedBucket)
{
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        const auto stream = manager->GetBandwidthSendStreamPtr(type);
        ASSERT_NE(stream, nullptr) << type;
        EXPECT_NE(manager->GetCapacityLimitMediator(type), nullptr);
        // The manager hands out the bucket by its interface, so the cast is what shows that a
        // wrapper stands in front. The raw pointer stays valid because the stream holds the same
        // wrapper, as the next check confirms.
        auto* wrapper = dynamic_cast<CTokenBucketWrapperVTK*>(manager->GetTokenBucket(type).get());
        ASSERT_NE(wrapper, nullptr) << type;
        EXPECT_EQ(stream->GetTokenBucket().get(), wrapper);
        // With a real bucket inside, the wrapper answers with that bucket's type: base for audio
        // and data presentation, video for the two video streams. For eBST_NONE it answers its own
        // type, as a wrapper without a bucket does.
        const std::int32_t expected = type == media::eBST_NONE ? std::int32_t(media::eTOKEN_BUCKET_TYPE_WRAPPER)
                                      : type == eBST_AUDIO || type == eBST_DATA_PRESENTATION
                                          ? std::int32_t(media::eTOKEN_BUCKET_TYPE_BASE)
                                          : std::int32_t(media::eTOKEN_BUCKET_TYPE_VIDEO);
        EXPECT_EQ(wrapper->GetTokenBucketType(), expected) << type;
    }
    EXPECT_EQ(log.Matching("TokenBucketConfig: TokenPortionAllowed[100], MaxTokenFillRateKbps[0], "
                           "MinDeficitMSecs[-2000], MaxSurplusMSecs[200]")
                  .size(),
              1u);  // video presentation; data presentation has the audio-like configuration
    // The streams report to the send manager without keeping it alive.
    EXPECT_EQ(manager.use_count(), 1);
}

TEST_F(BandwidthManagerTest, TheTokenBucketsTickEveryTimeTheBalancingOnceASecond)
{
    const std::int64_t start = clock.Now();
    std::vector<std::pair<std::uint32_t, std::size_t>> seen;
    for (const std::int64_t at : {0, 500, 1000, 1500}) {
        // Moves to an absolute offset from the start, whatever the clock shows now: from 500 to
        // 1000 this advances by 500.
        clock.Advance(start + at - clock.Now());
        manager->OnBandwidthTimer();
        seen.emplace_back(TokenBucketTicks(), Reports());
    }
    // The first tick balances at once. At 1000 exactly one second has passed, which is not yet
    // enough, so the second report comes with the tick at 1500.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::size_t>>{{1, 1}, {2, 1}, {3, 1}, {4, 2}}));
}

TEST_F(BandwidthManagerTest, TheRunningTimerTicksEvery500MillisecondsOfTheLoop)
{
    // The loop calls this instead of really waiting. The fake clock has to move by the same amount
    // as the loop, because the balancing measures its second on that clock and would otherwise
    // report only once.
    loop->waitHook = [this](std::uint64_t waitMs) {
        // Checked before time moves on, so the loop stops right after the fourth tick, with 4 x
        // 500 = 2000 ms gone.
        if (TokenBucketTicks() >= 4) {
            loop->Stop();
            return std::uint64_t{0};
        }
        clock.Advance(static_cast<std::int64_t>(waitMs));
        return waitMs;
    };
    const std::uint64_t started = loop->GetCurrentTimeMs();
    // The proxy has to be kept in a variable: dropping the last one stops the timer, and the loop
    // would then see no ticks.
    auto proxy = manager->StartTimer();
    loop->Run();
    EXPECT_EQ(TokenBucketTicks(), 4u);
    EXPECT_EQ(loop->GetCurrentTimeMs() - started, 2000u);
    EXPECT_EQ(Reports(), 2u);  // at 500 and 2000
}

TEST_F(BandwidthManagerTest, TwoHoldersShareOneProxyAndTheTimerStopsWithTheLast)
{
    auto first = manager->StartTimer();
    auto second = manager->StartTimer();
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.Matching("Creating new Timer Proxy, starting BandwidthSendManager periodic timer").size(), 1u);
    EXPECT_EQ(log.Matching("Using existing Timer Proxy, starting BandwidthSendManager periodic timer").size(), 1u);
    ASSERT_NE(first->GetTimer(), nullptr);
    EXPECT_TRUE(first->GetTimer()->IsRunning());
    EXPECT_EQ(first->GetTimer()->GetName(), "Bandwidth Manager Idle Timer");
    EXPECT_EQ(manager.use_count(), 2);  // the timer keeps the send manager
    // Letting go of one holder must leave the timer running for the other.
    first.reset();
    EXPECT_TRUE(second->GetTimer()->IsRunning());
    second.reset();
    EXPECT_EQ(log.Matching("Stopping and deleting the BandwidthSendManager periodic timer").size(), 1u);
    // Back to the fixture's own reference: stopping the timer also gives up the one the timer
    // held.
    EXPECT_EQ(manager.use_count(), 1);
    // Stopping again with no proxy left is allowed and only writes a line.
    manager->StopTimer();
    EXPECT_EQ(log.Matching("No Timer Proxy, no BandwidthSendManager periodic timer to stop").size(), 1u);
}

TEST_F(BandwidthManagerTest, WithoutCoreFacilitiesNoTimerIsMade)
{
    auto orphan = CBandwidthSendManagerVTK::Create(nullptr);
    auto proxy = orphan->StartTimer();
    // The caller still gets a proxy to hold, but the timer inside may be null and has to be
    // checked before use.
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->GetTimer(), nullptr);
}

TEST_F(BandwidthManagerTest, CongestionReportsLimitTheStreamUntilTheNextCallClearsThem)
{
    EXPECT_EQ(manager->FuncCongestionControlSuggestedBandwidthReport(eBST_VIDEO_MAIN, 300, -200), 300u);
    EXPECT_EQ(log.Matching("MediaType[eBST_VIDEO_MAIN] CongestionControlSendRateLimitKbps[300] SendRateDeltaKbps[-200] "
                           "Mediator DynamicSendRate[300] Mediator eMediaCapacityLimitOrigin[CongestionReportLimit]")
                  .size(),
              1u);
    // A configured limit on another stream, set so that the next call has something it must leave
    // alone. Only the congestion limit of the main video may produce a change line.
    manager->GetCapacityLimitMediator(eBST_AUDIO)->SetMediaCapacityLimit(media::eAppConfigLimit, 64);
    manager->ClearDynamicLimits();
    const auto changes = log.Matching("Dynamic limit changed from [");
    ASSERT_EQ(changes.size(), 1u);
    // 2147483647 is the largest 32-bit signed value and stands for no limit, so taking the smaller
    // of two limits needs no special case.
    EXPECT_NE(changes[0].find("Dynamic limit changed from [CongestionReportLimit, 300] to [NoLimit, 2147483647] "),
              std::string::npos)
        << changes[0];
}

TEST_F(BandwidthManagerTest, LimitChangesReachTheStreamAndItsBucket)
{
    EXPECT_EQ(manager->FuncBandwidthLimitChangedReport(eBST_VIDEO_MAIN, media::eAppConfigLimit, 1500,
                                                       media::eCongestionReportLimit, 800),
              800);
    const auto stream = manager->GetBandwidthSendStreamPtr(eBST_VIDEO_MAIN);
    EXPECT_EQ(stream->GetMaxStaticRateKbps(), 1500);
    EXPECT_EQ(stream->GetMaxDynamicRateKbps(), 800);
    // The smaller of the static and the dynamic rate wins: 800 out of 1500 and 800. The same
    // number must arrive at the bucket as its fill rate.
    EXPECT_EQ(stream->GetUpperLimitKbps(), 800);
    EXPECT_EQ(manager->GetTokenBucket(eBST_VIDEO_MAIN)->GetAuxiliaryValue1(), 800);  // the fill rate
    EXPECT_EQ(log.Matching("eBandwidthStreamType[eBST_VIDEO_MAIN], eStaticLimitOrigin[AppConfigLimit], "
                           "nStaticLimit[1500], eDynamicLimitOrigin[CongestionReportLimit], nDynamicLimit[800]")
                  .size(),
              1u);
}

// Records the frames per second the send manager asks its bucket for.
class CFramesPerSecondBucket : public media::CTokenBucket {
public:
    CFramesPerSecondBucket() : media::CTokenBucket(media::eTOKEN_BUCKET_TYPE_VIDEO) {}
    media::FrameSendTiming RequestFrameShaping(std::uint32_t frame, std::int32_t size, std::uint32_t fps) override
    {
        // Notes the argument first, then lets the base class answer, so the caller sees the
        // behaviour of a normal video bucket.
        asked.push_back(fps);
        return media::CTokenBucket::RequestFrameShaping(frame, size, fps);
    }
    std::vector<std::uint32_t> asked;
};

TEST_F(BandwidthManagerTest, FrameSendTimingDividesByTheRateValueOr400000)
{
    auto bucket = std::make_shared<CFramesPerSecondBucket>();
    // Casting to a reference throws std::bad_cast if the manager's bucket is not a wrapper, which
    // fails the test here. The recording bucket then takes the place of the one inside the
    // wrapper.
    dynamic_cast<CTokenBucketWrapperVTK&>(*manager->GetTokenBucket(eBST_VIDEO_MAIN)).InsertTokenBucket(bucket);
    // The frames per second are the size divided by rate value x 125000, rounded down. For 2 that
    // is 1200000 / 250000 = 4.8, so 4. For 0 the divisor is 400000, giving 3. The last value times
    // 125000 is a multiple of 2 to the 32nd and becomes 0 in 32 bits, so the same 400000 is used.
    for (const std::uint32_t rateValue : {0u, 2u, 1u << 29}) {
        EXPECT_TRUE(manager->FuncRequestFrameSendTiming(eBST_VIDEO_MAIN, 1, 1200000, rateValue).bOKSendNow);
    }
    // A rate value whose product with 125000 wraps to 0 counts as none.
    EXPECT_EQ(bucket->asked, (std::vector<std::uint32_t>{3, 4, 3}));
}

TEST_F(BandwidthManagerTest, ReceiveReportsSetLimitsAndReachTheStreams)
{
    auto receive = CBandwidthReceiveManagerVTK::Create(facilities);
    receive->SetStaticCallMaxRateKbps(250);
    const auto stream = receive->GetBandwidthReceiveStream(eBST_VIDEO_MAIN);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->IsEnabled());
    // The suggestion of 400 is cut to the static call maximum of 250, while 180 below passes
    // unchanged. The log line checked further down still shows the 400 as reported.
    EXPECT_EQ(stream->CongestionControlSuggestedBandwidth(400, 50), 250);
    EXPECT_EQ(stream->CongestionControlSuggestedBandwidth(180, -70), 180);
    // The arguments are current, minimum, target and maximum, in that order. Four different
    // numbers make a swap visible, and the check below lists the target before the minimum.
    stream->NewReceiveBandwidthLimits(1, 2, 3, 4);
    const media::ReceiveRateInfo info = stream->GetReceiveRateInfo();
    EXPECT_EQ((std::vector<std::int32_t>{info.m_nCurrentKbps, info.m_nTargetKbps, info.m_nMinimumKbps,
                                         info.m_nMaximumKbps}),
              (std::vector<std::int32_t>{1, 3, 2, 4}));
    EXPECT_EQ(log.Matching("MediaType[eBST_VIDEO_MAIN] nNewReceiveRateKbps[400] nReceiveRateDeltaKbps[50]").size(), 1u);
    // The streams report to the receive manager without owning it, as on the send side.
    EXPECT_EQ(receive.use_count(), 1);
}

TEST_F(BandwidthManagerTest, CallsShareTheClientsManagersAndRegulationCanBeSwitchedOff)
{
    facilities->SetBandwidthManager(std::make_shared<CBandwidthManager>(facilities));
    // The fixture has already created a send manager of its own. Clearing the log here makes the
    // count below cover only what the setup call creates.
    log.Clear();
    std::shared_ptr<CBandwidthSendManagerVTK> firstSend;
    std::shared_ptr<CBandwidthReceiveManagerVTK> firstReceive;
    CBandwidthManager::SetupBandwidthSendReceiveManagers(*facilities, firstSend, true, firstReceive);
    ASSERT_NE(firstSend, nullptr);
    ASSERT_NE(firstReceive, nullptr);
    EXPECT_EQ(log.Matching("CBandwidthSendManagerVTK::Create()").size(), 1u);

    std::shared_ptr<CBandwidthSendManagerVTK> secondSend;
    std::shared_ptr<CBandwidthReceiveManagerVTK> secondReceive;
    // The second call passes false, and since both calls share one send manager, regulation is
    // switched off for the first call too.
    CBandwidthManager::SetupBandwidthSendReceiveManagers(*facilities, secondSend, false, secondReceive);
    EXPECT_EQ(secondSend, firstSend);
    EXPECT_EQ(secondReceive, firstReceive);
    EXPECT_EQ(log.Matching("SetupBandwidthSendReceiveManagers() bEnableBandwidthRegulation[0]").size(), 1u);
    EXPECT_FALSE(secondSend->IsShapingAndRegulatingEnabled());
    // The balancing hears of it at the next start of the timer.
    log.Clear();
    auto proxy = secondSend->StartTimer();
    // The flag in this line trails by one start: it shows 1 at the first start after switching off
    // and 0 at the second.
    EXPECT_EQ(log.Matching("CBandwidthBalancing::EnableShapingAndRegulating() m_bEnableShapingAndRegulating[1]").size(),
              1u);
    // The old proxy is still held while the new one is fetched, so the timer is not stopped in
    // between.
    proxy = secondSend->StartTimer();
    EXPECT_EQ(log.Matching("m_bEnableShapingAndRegulating[0]").size(), 1u);
    proxy.reset();
    // The facilities hold the bandwidth manager, which was itself built from them. Letting go here
    // ends that link before the fixture is taken down.
    facilities->SetBandwidthManager(nullptr);
}

TEST_F(BandwidthManagerTest, WithoutABandwidthManagerTheCallGoesOnWithoutManagers)
{
    std::shared_ptr<CBandwidthSendManagerVTK> send;
    std::shared_ptr<CBandwidthReceiveManagerVTK> receive;
    // The fixture's facilities were given no bandwidth manager, so both pointers stay null and the
    // call returns normally; callers have to cope with null.
    CBandwidthManager::SetupBandwidthSendReceiveManagers(*facilities, send, true, receive);
    EXPECT_EQ(send, nullptr);
    EXPECT_EQ(receive, nullptr);
    EXPECT_EQ(log.Matching("GetBandwidthSendAndReceiveManagers() Error: Unable to access BandwidthSendManager").size(),
              1u);
    // The two messages differ in their last word and neither text contains the other, so each
    // search finds just its own line.
    EXPECT_EQ(log.Matching("GetBandwidthSendAndReceiveManagers() Error: Unable to access BandwidthSManager").size(), 1u);
}

// Four media threads report through the send streams while the timer runs on
// the core thread, on the real clocks, until the balancing has run twice (at
// most a few seconds).
TEST(BandwidthManagerStress, FourMediaThreadsReportWhileTheTimerRuns)
{
    auto loop = std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
    auto facilities = std::make_shared<test::CLoopFacilities>(loop);
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Bandwidth Stress Loop", loop));
    auto manager = CBandwidthSendManagerVTK::Create(facilities);
    std::promise<std::shared_ptr<CBandwidthSendManagerTimerProxy>> started;
    // The timer is started on the loop's own thread. Capturing by reference is sound because this
    // thread waits for the result on the next line before going on.
    loop->PostMethod([&] { started.set_value(manager->StartTimer()); });
    auto proxy = started.get_future().get();

    constexpr std::int32_t kTypes[] = {eBST_AUDIO, eBST_VIDEO_MAIN, eBST_VIDEO_PRESENTATION, eBST_DATA_PRESENTATION};
    std::atomic<std::uint64_t> operations{0};
    // The fourth tick is due after about two seconds. The deadline ends the threads if the timer
    // never ticks, so the test fails on the count below instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    const auto running = [&] {
        return manager->GetTokenBucketManager()->GetTimerCallbackCount() < 4 &&
               std::chrono::steady_clock::now() < deadline;
    };
    std::vector<std::thread> media;
    for (const std::int32_t type : kTypes) {
        // The type is captured by value because the loop variable is gone once the next round
        // starts; the rest outlives the threads, which are joined below.
        media.emplace_back([&, type] {
            const auto stream = manager->GetBandwidthSendStreamPtr(type);
            std::uint32_t frame = 0;
            while (running()) {
                ++frame;
                stream->RequestFrameShaping(frame, 4000, 30);
                stream->RequestFrameSendTiming(frame, 4000, 1);
                stream->IsBandwidthAvailable(1200, frame);
                stream->SentBytes(1200, frame);
                // Limits and back pressure come more rarely than packets. As the frame is a
                // multiple of 50 here, the suggested rate runs from 400 to 650 and the dynamic
                // limit from 300 to 750, so the limits keep changing.
                if (frame % 50 == 0) {
                    stream->NetworkBackPressure(1200, frame);
                    stream->CongestionControlSuggestedBandwidth(400 + static_cast<std::int32_t>(frame % 300), -50);
                    stream->BandwidthLimitChanged(media::eAppConfigLimit, 2000, media::eCongestionReportLimit,
                                                  300 + static_cast<std::int32_t>(frame % 500));
                    manager->GetBalancing().GetRecentSendRateUsageKbps(type, frame % 100 == 0);
                }
                // The counter is shared, so whichever thread takes every 64th operation pauses.
                // Relaxed order is enough because the number guards no other data.
                if (operations.fetch_add(1, std::memory_order_relaxed) % 64 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));  // room for the loop thread
                }
            }
        });
    }
    for (std::thread& thread : media) {
        thread.join();
    }
    std::promise<void> stopped;
    // Released on the loop's thread, where the timer was started. Waiting for the promise makes
    // sure this has run before the thread is stopped.
    loop->PostMethod([&] {
        proxy.reset();
        stopped.set_value();
    });
    stopped.get_future().wait();
    thread.Stop();
    // At least rather than exactly four, as the timer may tick again between the end of the media
    // threads and the release of the proxy.
    EXPECT_GE(manager->GetTokenBucketManager()->GetTimerCallbackCount(), 4u);
    EXPECT_GT(operations.load(), 4u);
}

}  // namespace
}  // namespace vantorkit
