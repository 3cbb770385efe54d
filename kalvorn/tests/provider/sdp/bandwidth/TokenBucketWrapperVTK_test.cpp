// The wrapper in front of a token bucket: forwarding, the answers without a
// bucket, the long-wait line, and replacing a bucket that is held elsewhere.
#include "provider/sdp/bandwidth/TokenBucketWrapperVTK.h"

#include <gtest/gtest.h>

#include "FakeBandwidthClock.h"
#include "base/SyncLock.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::eERROR_NOT_AVAILABLE;

// A bucket of another kind than the media framework's: answers fixed values.
class CFixedBucket : public media::ITokenBucket {
public:
    std::int32_t GetTokenBucketType() override { return media::eTOKEN_BUCKET_TYPE_VIDEO; }
    std::int32_t Configure(const media::TokenBucketConfig&, std::int32_t) override { return 0; }
    std::int32_t SetExpectedRateKbps(std::int32_t) override { return 0; }
    // Half the rate, so that a forwarded answer can be told from the unchanged rate which the
    // wrapper returns when it has no bucket.
    std::int32_t SetStaticMaxRateKbps(std::int32_t rate) override { return rate / 2; }
    std::int32_t SetDynamicMaxRateKbps(std::int32_t rate) override
    {
        lastDynamic = rate;
        return rate / 2;
    }
    media::FrameSendTiming RequestFrameShaping(std::uint32_t, std::int32_t, std::uint32_t) override { return {}; }
    media::PacketSendTiming IsBandwidthAvailable(std::int32_t, std::uint32_t) override
    {
        // Refuses the packet with a wait of 5000 ms, well over the second from which the wrapper
        // logs long waits of the framework's own buckets.
        return {false, false, 5000, 0};
    }
    std::int32_t RemoveTokens(std::int32_t, std::uint32_t, bool onlySurplus) override
    {
        // Keeps the flag as it arrived here, which need not be what the caller gave the wrapper.
        removedOnlySurplus = onlySurplus;
        return 7;
    }
    std::int64_t GetDurationMSecs() override { return 1234; }
    std::int32_t OfferTokens(std::int32_t, std::int64_t, std::int64_t) override { return 9; }
    // The getters from here on return different numbers, so a wrapper that forwarded to the wrong
    // one would be noticed.
    std::int64_t GetAuxiliaryValue1() override { return 1; }
    std::int64_t GetAuxiliaryValue2() override { return 2; }
    std::int64_t GetTokenDeficit() override { return 3; }
    std::int64_t GetTokenSurplus() override { return 4; }
    std::int64_t GetTokensWanted() override { return 5; }
    std::int64_t GetTokenBalance() override { return 6; }

    std::int32_t lastDynamic = 0;
    // Starts as true so that a false seen later can only come from a call to RemoveTokens.
    bool removedOnlySurplus = true;
};

TEST(TokenBucketWrapperVTK, WithoutABucketEveryOperationAnswersSafely)
{
    CTokenBucketWrapperVTK wrapper(std::make_shared<CSyncLock>());
    test::CCapturingLogSink log;
    EXPECT_EQ(wrapper.GetTokenBucketType(), media::eTOKEN_BUCKET_TYPE_WRAPPER);
    // Without a bucket, configuring and setting the expected rate report an error, but the two
    // maximum rates come back as they were given.
    EXPECT_EQ(wrapper.Configure(media::TokenBucketConfig(), 1), eERROR_NOT_AVAILABLE);
    EXPECT_EQ(wrapper.SetExpectedRateKbps(300), eERROR_NOT_AVAILABLE);
    EXPECT_EQ(wrapper.SetStaticMaxRateKbps(700), 700);
    EXPECT_EQ(wrapper.SetDynamicMaxRateKbps(-1), -1);
    // Sending is allowed at once when there is no bucket, so a missing bucket does not hold up the
    // media.
    EXPECT_TRUE(wrapper.RequestFrameShaping(1, 5000, 30).bOKSendNow);
    EXPECT_TRUE(wrapper.IsBandwidthAvailable(1200, 1).bOKSendNow);
    // All 1500 tokens count as removed, and below all 900 offered tokens come back in the answer.
    EXPECT_EQ(wrapper.RemoveTokens(1500, 1, false), 1500);
    EXPECT_EQ(wrapper.OfferTokens(900, 1000, 5), 900);
    EXPECT_EQ(wrapper.GetDurationMSecs(), 0);
    // The list calls each getter once. That matters for the log check below, which expects a
    // single line from GetTokenBalance.
    for (const std::int64_t value : {wrapper.GetAuxiliaryValue1(), wrapper.GetAuxiliaryValue2(),
                                     wrapper.GetTokenDeficit(), wrapper.GetTokenSurplus(), wrapper.GetTokensWanted(),
                                     wrapper.GetTokenBalance()}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(log.Matching("]::RemoveTokens() Missing Token Bucket").size(), 1u);
    EXPECT_EQ(log.Matching("]::OfferTokens() Missing Token Bucket").size(), 1u);
    EXPECT_EQ(log.Matching("]::Configure() Missing Token Bucket, Configuration mode: 1").size(), 1u);
    EXPECT_EQ(log.Matching("MaxSurplusMSecs[0], etErrorCode: 105").size(), 1u);
    // A negative rate is reported but not corrected: the same -1 was returned above and appears in
    // the next line as well.
    EXPECT_EQ(log.Matching("Negative value for nNewDynamicMaxRateKbps -1").size(), 1u);
    EXPECT_EQ(log.Matching("nNewDynamicMaxRateKbps(-1), nModifiedStaticMaxRateKbps[-1]").size(), 1u);
    EXPECT_EQ(log.Matching("return nTokenBalance: 0").size(), 1u);
    EXPECT_EQ(wrapper.GetStatisticsSnapshot().m_unBytesThrough, 0u);
}

TEST(TokenBucketWrapperVTK, ForwardsToTheBucketAndAsksRemovalWithoutTheSurplusFlag)
{
    CTokenBucketWrapperVTK wrapper(std::make_shared<CSyncLock>());
    auto bucket = std::make_shared<CFixedBucket>();
    wrapper.InsertTokenBucket(bucket);
    test::CCapturingLogSink log;
    EXPECT_EQ(wrapper.GetTokenBucketType(), media::eTOKEN_BUCKET_TYPE_VIDEO);
    // The bucket returns -1 / 2, which integer division rounds toward zero. The 0 shows that the
    // answer is the bucket's, since an empty wrapper returned -1 for the same call.
    EXPECT_EQ(wrapper.SetDynamicMaxRateKbps(-1), 0);
    EXPECT_EQ(bucket->lastDynamic, -1);  // forwarded all the same
    EXPECT_EQ(wrapper.RemoveTokens(100, 1, true), 7);
    // The caller passed true, yet the bucket received false: the wrapper does not hand the flag
    // on.
    EXPECT_FALSE(bucket->removedOnlySurplus);
    EXPECT_EQ(wrapper.GetDurationMSecs(), 1234);
    EXPECT_EQ(wrapper.GetTokensWanted(), 5);
    // A long wait from a bucket of another kind says nothing.
    EXPECT_EQ(wrapper.IsBandwidthAvailable(10, 1).PktWaitMS, 5000);
    EXPECT_TRUE(log.Matching("Unexpectedly long").empty());
    // Its configuration cannot be read: all tokens, zeros.
    const media::TokenBucketConfig config = wrapper.GetTokenBucketConfig();
    // The caller gets a default configuration and a log line instead of a failure, so the result
    // alone does not tell that the bucket could not be read.
    EXPECT_EQ(config, media::TokenBucketConfig());
    EXPECT_EQ(log.Matching("Unable to access Real Token Bucket to return TokenBucketConfig").size(), 1u);
    // Extracting gives back the very same object and leaves the wrapper empty, so it answers with
    // its own type again.
    EXPECT_EQ(wrapper.ExtractTokenBucket(), bucket);
    EXPECT_EQ(wrapper.GetTokenBucketType(), media::eTOKEN_BUCKET_TYPE_WRAPPER);
}

TEST(TokenBucketWrapperVTK, WaitsOfMoreThanASecondAreLogged)
{
    test::CFakeBandwidthClock clock;
    // The two sizes lie on either side of the limit: a wait of exactly 1000 ms is not logged, 1001
    // ms is.
    for (const std::int32_t packet : {1000, 1001}) {
        CTokenBucketWrapperVTK wrapper(std::make_shared<CSyncLock>());
        auto bucket = media::CTokenBucket::Create(media::eTOKEN_BUCKET_TYPE_BASE);
        wrapper.InsertTokenBucket(bucket);
        // 8 kbps is 8000 bits or 1000 bytes a second, so a number of bytes equals the same number
        // of milliseconds.
        wrapper.SetStaticMaxRateKbps(8);  // one byte per millisecond
        // The first packet may go although it puts the bucket into deficit by its whole size. The
        // next one has to wait until that is paid back.
        ASSERT_TRUE(wrapper.IsBandwidthAvailable(packet, 1).bOKSendNow);
        test::CCapturingLogSink log;
        const media::PacketSendTiming timing = wrapper.IsBandwidthAvailable(100, 2);
        EXPECT_FALSE(timing.bOKSendNow);
        // The wait covers only the deficit left by the first packet, not the 100 bytes now asked
        // for. The clock stands still between the two calls, so nothing has been refilled.
        EXPECT_EQ(timing.PktWaitMS, packet);
        const auto lines = log.Matching("Unexpectedly long (> 1000) wait-to-send time[");
        if (packet == 1000) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // The time to send is the current time plus the wait. The text ends inside the last
            // number, so whatever follows it is not checked.
            EXPECT_NE(lines[0].find("wait-to-send time[1001], packetSendTiming: bOKSendNow[false], PktWaitMS[1001], "
                                    "WaitTimeCapMax[false], WhenToSendTS[" +
                                    std::to_string(clock.Now() + 1001) +
                                    "]], expectedRateKbps[0], tokenDeficit[1001], tokenSurplus[0], tokensWanted[100"),
                      std::string::npos)
                << lines[0];
        }
    }
}

TEST(TokenBucketWrapperVTK, ReplacingABucketHeldElsewhereIsLogged)
{
    CTokenBucketWrapperVTK wrapper(std::make_shared<CSyncLock>());
    auto held = std::make_shared<CFixedBucket>();
    // Two owners from here on, this variable and the wrapper, which gives the use count of 2 in
    // the line below.
    wrapper.InsertTokenBucket(held);
    test::CCapturingLogSink log;
    wrapper.InsertTokenBucket(std::make_shared<CFixedBucket>());
    EXPECT_EQ(log.Matching("use_count[2] is greater than one so already accessed elsewhere, replacing existing "
                           "TokenBucket")
                  .size(),
              1u);
    // The wrapper has let go of the old bucket but did not destroy it; the other holder can go on
    // using it.
    EXPECT_EQ(held.use_count(), 1);
    // The wrapper's own bucket is not held elsewhere: no line.
    wrapper.InsertTokenBucket(std::make_shared<CFixedBucket>());
    // Still the one line from before, since the bucket replaced this time had the wrapper as its
    // only owner.
    EXPECT_EQ(log.Matching("is greater than one").size(), 1u);
}

}  // namespace
}  // namespace vantorkit
