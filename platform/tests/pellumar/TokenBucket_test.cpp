// Token buckets meter at their rate, owe and hold within their configuration,
// and the send manager's streams ask them and report through the functions.
#include "platform/pellumar/TokenBucket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "platform/pellumar/BandwidthReceiveManager.h"
#include "platform/pellumar/BandwidthSendManager.h"
#include "platform/pellumar/TokenBucketManager.h"

namespace vantorkit::media {
namespace {

std::atomic<std::int64_t> g_NowMs{0};

class CTestClock {
public:
    CTestClock()
    {
        g_NowMs.store(50000);
        SetMediaClockSource([] { return g_NowMs.load(); });
    }
    ~CTestClock() { SetMediaClockSource(nullptr); }
    void Advance(std::int64_t ms) { g_NowMs.fetch_add(ms); }
};

TEST(TokenBucket, HoldsItsRateOverTenSecondsOfRandomPackets)
{
    CTestClock clock;
    std::mt19937 random(20240611);
    for (const std::int32_t rateKbps : {64, 512, 2500}) {
        auto bucket = CTokenBucket::Create(eTOKEN_BUCKET_TYPE_VIDEO);
        ASSERT_EQ(bucket->Configure(CTokenBucketManager::GetDefaultConfig(eBST_VIDEO_MAIN), eTOKEN_BUCKET_MODE_TIMED),
                  eERROR_NONE);
        bucket->SetStaticMaxRateKbps(rateKbps);
        std::uniform_int_distribution<std::int32_t> size(60, 1400);
        std::int64_t bits = 0;
        std::int64_t elapsed = 0;
        while (elapsed < 10000) {
            const std::int32_t packet = size(random);
            const PacketSendTiming timing = bucket->IsBandwidthAvailable(packet, 1);
            if (timing.bOKSendNow) {
                bits += std::int64_t{packet} * 8;
            } else {
                clock.Advance(timing.PktWaitMS);
                elapsed += timing.PktWaitMS;
            }
        }
        const double achieved = static_cast<double>(bits) / static_cast<double>(elapsed);
        EXPECT_NEAR(achieved, rateKbps, rateKbps * 0.02) << rateKbps;
    }
}

TEST(TokenBucket, FramesWaitUntilTheDebtIsPaid)
{
    CTestClock clock;
    auto bucket = CTokenBucket::Create(eTOKEN_BUCKET_TYPE_VIDEO);
    bucket->SetExpectedRateKbps(800);  // 100 bytes a millisecond
    FrameSendTiming timing = bucket->RequestFrameShaping(1, 20000, 25);
    EXPECT_TRUE(timing.bOKSendNow);
    EXPECT_EQ(timing.FrameSndTotalMS, 200);
    EXPECT_EQ(timing.NxtFrmDelayMS, 200);
    timing = bucket->RequestFrameShaping(2, 1000, 25);
    EXPECT_FALSE(timing.bOKSendNow);
    EXPECT_EQ(timing.PktWaitMS, 200);
    EXPECT_EQ(bucket->GetTokensWanted(), 1000);
    clock.Advance(200);
    EXPECT_TRUE(bucket->RequestFrameShaping(2, 1000, 25).bOKSendNow);
    // A lower dynamic maximum slows the fill; a wait beyond two seconds is capped.
    EXPECT_EQ(bucket->SetDynamicMaxRateKbps(8), 8);
    clock.Advance(1000);
    EXPECT_TRUE(bucket->IsBandwidthAvailable(5000, 3).bOKSendNow);
    const PacketSendTiming packet = bucket->IsBandwidthAvailable(10, 4);
    EXPECT_TRUE(packet.WaitTimeCapMax);
    EXPECT_EQ(packet.PktWaitMS, CTokenBucket::kMaxWaitMs);
    const TokenBucketStatistics statistics = bucket->GetStatistics();
    EXPECT_EQ(statistics.m_unFramesShaped, 3u);
    EXPECT_EQ(statistics.m_unFramesDelayed, 1u);
    EXPECT_EQ(statistics.m_unPacketsDelayed, 1u);
    EXPECT_EQ(statistics.m_unBytesThrough, 26000u);
}

TEST(TokenBucket, AnOfferedBucketMeasuresABacklogInMillisecondsOfItsRate)
{
    CTestClock clock;
    auto bucket = CTokenBucket::Create(eTOKEN_BUCKET_TYPE_BASE);
    TokenBucketConfig config;
    config.MinDeficitMSecs = -60000;
    ASSERT_EQ(bucket->Configure(config, eTOKEN_BUCKET_MODE_OFFERED), eERROR_NONE);
    bucket->SetDynamicMaxRateKbps(450);
    EXPECT_EQ(bucket->RemoveTokens(112500, 1, false), 0);
    EXPECT_EQ(bucket->GetDurationMSecs(), 2000);
    clock.Advance(5000);
    EXPECT_EQ(bucket->GetDurationMSecs(), 2000);  // time alone pays nothing
    EXPECT_EQ(bucket->OfferTokens(56250, 1000, g_NowMs.load()), 0);
    EXPECT_EQ(bucket->GetDurationMSecs(), 1000);
    // No surplus: what is offered beyond the debt is unwanted.
    EXPECT_EQ(bucket->OfferTokens(60000, 1000, g_NowMs.load()), 3750);
    EXPECT_EQ(bucket->GetTokenBalance(), 0);
    // The deficit stops at 60 s of the rate.
    EXPECT_EQ(bucket->RemoveTokens(3500000, 2, false), 125000);
    EXPECT_EQ(bucket->GetDurationMSecs(), 60000);
    EXPECT_EQ(bucket->RemoveTokens(10, 3, true), 10);  // no surplus to take
}

TEST(TokenBucket, BadConfigurationsAreRefused)
{
    auto bucket = CTokenBucket::Create(eTOKEN_BUCKET_TYPE_BASE);
    TokenBucketConfig config;
    config.MinDeficitMSecs = 10;
    EXPECT_EQ(bucket->Configure(config, eTOKEN_BUCKET_MODE_TIMED), eERROR_INVALID_ARGUMENT);
    EXPECT_EQ(bucket->Configure(TokenBucketConfig(), 7), eERROR_INVALID_ARGUMENT);
    EXPECT_EQ(bucket->SetExpectedRateKbps(-5), eERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(GetTokenBucketTypeStr(12), "invalid etTokenBucketType");
    EXPECT_STREQ(GetBandwidthStreamTypeStr(3), "eBST_UNDEFINED");
}

class CRecordingFunctions : public IBandwidthSendManagementFunctions {
public:
    void FuncBytesSentReport(std::int32_t type, std::uint32_t bytes, std::uint32_t frame) override
    {
        calls.push_back({1, type, bytes, frame});
    }
    void FuncNetworkBackPressureReport(std::int32_t, std::int32_t, std::uint32_t) override {}
    void FuncIgnoredReport(std::int32_t, std::int32_t) override {}
    FrameSendTiming FuncRequestFrameSendTiming(std::int32_t type, std::uint32_t frame, std::uint32_t bytes,
                                               std::uint32_t) override
    {
        calls.push_back({2, type, bytes, frame});
        return {};
    }
    FrameSendTiming FuncRequestFrameShaping(std::int32_t, std::uint32_t, std::int32_t, std::uint32_t) override
    {
        return {};
    }
    std::uint32_t FuncCongestionControlSuggestedBandwidthReport(std::int32_t, std::int32_t limit, std::int32_t) override
    {
        return static_cast<std::uint32_t>(limit);
    }
    std::int32_t FuncBandwidthLimitChangedReport(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t dynamicLimit) override
    {
        return dynamicLimit;
    }

    struct Call {
        int kind;
        std::int32_t type;
        std::uint32_t bytes;
        std::uint32_t frame;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
};

TEST(BandwidthSendManager, TheByteStreamOfASendStreamIsMeteredAndReported)
{
    CTestClock clock;
    auto manager = std::make_shared<CBandwidthSendManager>();
    auto functions = std::make_shared<CRecordingFunctions>();
    manager->InstallObjectsByType(functions, eBST_DATA_PRESENTATION, eTOKEN_BUCKET_TYPE_BASE);
    manager->InstallObjectsByType(functions, eBST_NONE, eTOKEN_BUCKET_TYPE_NONE);
    EXPECT_EQ(manager->GetTokenBucket(eBST_NONE), nullptr);
    EXPECT_EQ(manager->GetCapacityLimitMediator(eBST_DATA_PRESENTATION), nullptr);
    ASSERT_NE(manager->GetRateLimitMediator(eBST_DATA_PRESENTATION), nullptr);

    auto stream = manager->GetBandwidthSendStreamPtr(eBST_DATA_PRESENTATION);
    manager->SetStaticMaxSendRateKbps(eBST_DATA_PRESENTATION, 80, eAppConfigLimit);  // 10 bytes a millisecond
    EXPECT_TRUE(stream->ReserveFrameBandwidth(9, 3000, CBandwidthSendStream::kWebsocketFrameReservation));
    std::int64_t delay = -1;
    EXPECT_TRUE(stream->CanSendBytes(3000, 0, delay));
    EXPECT_EQ(delay, 0);
    stream->ReportBytesSent(3000, 0);
    EXPECT_FALSE(stream->CanSendBytes(100, 0, delay));
    EXPECT_EQ(delay, 300);
    EXPECT_EQ(functions->calls, (std::vector<CRecordingFunctions::Call>{{2, eBST_DATA_PRESENTATION, 3000, 9},
                                                                        {1, eBST_DATA_PRESENTATION, 3000, 9}}));
    EXPECT_EQ(stream->GetMaxStaticRateKbps(), 80);
    EXPECT_EQ(stream->GetUpperLimitKbps(), 80);

    // The streams do not keep their functions alive.
    functions.reset();
    stream->SentBytes(10, 1);
    EXPECT_TRUE(stream->RequestFrameSendTiming(1, 10, 0).bOKSendNow);
}

TEST(BandwidthReceiveManager, StreamsReportToTheirFunctions)
{
    class CFunctions : public IBandwidthReceiveManagementFunctions {
    public:
        void FuncBytesReceivedReport(std::int32_t, std::uint32_t bytes) override { received += bytes; }
        bool FuncIsEnabled(std::int32_t) override { return false; }
        void FuncIgnoredReport(std::int32_t, std::int32_t) override {}
        std::int32_t FuncCongestionControlSuggestedBandwidthReport(std::int32_t, std::int32_t rate,
                                                                   std::int32_t) override
        {
            return rate - 1;
        }
        void FuncNewReceiveBandwidthLimitsReport(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t) override
        {
        }
        std::uint32_t received = 0;
    };
    CBandwidthReceiveManager manager;
    auto functions = std::make_shared<CFunctions>();
    manager.ConnectBandwidthReceiveManagementFunctions(functions, eBST_AUDIO,
                                                       std::make_shared<CBandwidthReceiveStream>(eBST_AUDIO));
    const auto stream = manager.GetBandwidthReceiveStream(eBST_AUDIO);
    stream->ReceivedBytes(160);
    EXPECT_EQ(functions->received, 160u);
    EXPECT_EQ(stream->CongestionControlSuggestedBandwidth(64, 0), 63);
    EXPECT_EQ(manager.GetBandwidthReceiveStream(eBST_VIDEO_MAIN), nullptr);
    EXPECT_EQ(manager.GetRateLimitMediator(eBST_VIDEO_MAIN), nullptr);
}

}  // namespace
}  // namespace vantorkit::media
