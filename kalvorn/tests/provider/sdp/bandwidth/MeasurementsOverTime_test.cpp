// Sliding-window series, decaying weights, the one-shot linear decay and the
// expiring flag, on a clock the test moves.
#include "provider/sdp/bandwidth/MeasurementsOverTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "FakeBandwidthClock.h"
#include "base/ExpiringFlag.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// Checks the time-based helpers at the exact millisecond where their answers change. The window
// series take a timestamp with each sample, so their tests pass plain numbers, while the decaying
// series, the linear decay and the flag read the current time and need the fake clock. A sample
// leaves the window total when it expires but stays in the long-term total until that is reset.
// The edge cases are empty series, ages of zero or below, and ages too large for 32 bits.
TEST(MeasurementsOverTime, SamplesLeaveAtOrBeforeNowMinusTheWindow)
{
    MeasurementsOverTimeIntegerTypes<std::int32_t> series(1000);
    series.AddMeasurement(100, 100);
    series.AddMeasurement(200, 600);
    // The cutoff is 1100 - 1000 = 100, and a sample exactly on it leaves, so only the one at 600
    // remains.
    series.ExpireMeasurements(1100);
    EXPECT_EQ(series.GetLastExpiredTimestamp(), 100);
    EXPECT_EQ(series.GetOldestTimestamp(), 600);
    EXPECT_EQ(series.GetNewestTimestamp(), 600);
    EXPECT_EQ(series.GetOldestValue(), 200);
    series.ExpireMeasurements(1600);
    EXPECT_TRUE(series.GetSamples().empty());
    // Once the series is empty, all three timestamps read 0, even the last expired one. A 0
    // therefore means no data, not a time.
    EXPECT_EQ(series.GetLastExpiredTimestamp(), 0);
    EXPECT_EQ(series.GetOldestTimestamp(), 0);
    EXPECT_EQ(series.GetNewestTimestamp(), 0);
}

TEST(MeasurementsOverTime, AZeroWindowWarnsAndKeepsOnlyTheNewestTimestamp)
{
    test::CCapturingLogSink log;
    MeasurementsOverTimeIntegerTypes<std::int32_t> series(0);
    EXPECT_EQ(log.Matching("MeasurementsOverTimeWarning: timePeriodMilliseconds of zero results in data being "
                           "expired immediately")
                  .size(),
              1u);
    series.AddMeasurement(1, 500);
    series.AddMeasurement(2, 500);  // not after the first: the first goes
    // With a window of 0 the cutoff is the new sample's own timestamp. The earlier sample at 500
    // goes, but the one just added stays.
    EXPECT_EQ(series.GetSampleCount(), 1u);
    series.AddMeasurement(3, 501);
    EXPECT_EQ(series.GetSampleCount(), 1u);
    EXPECT_EQ(series.GetWindowedTotal(), 3);
    // Expired samples still count here: 1 + 2 + 3 = 6.
    EXPECT_EQ(series.GetLongTermTotal(), 6);
}

TEST(MeasurementsOverTime, IntegerTotalsInTheWindowAndOverTheLongTerm)
{
    MeasurementsOverTimeIntegerTypes<std::int32_t> series(1000);
    series.AddMeasurement(100, 1000);
    series.AddMeasurement(200, 1100);
    series.AddMeasurement(300, 1200);
    EXPECT_EQ(series.GetWindowedTotal(), 600);
    EXPECT_EQ(series.GetLongTermTotal(), 600);
    EXPECT_EQ(series.GetSampleCount(), 3u);
    EXPECT_EQ(series.GetAverage(), 200);
    // The cutoff is 1100, which takes out the samples at 1000 and 1100 and leaves 300. The
    // long-term total and its start do not move.
    series.ExpireMeasurements(2100);
    EXPECT_EQ(series.GetWindowedTotal(), 300);
    EXPECT_EQ(series.GetLongTermTotal(), 600);
    EXPECT_EQ(series.GetSampleCount(), 1u);
    EXPECT_EQ(series.GetLongTermStart(), 1000);
    series.ResetLongTerm();
    EXPECT_EQ(series.GetLongTermTotal(), 0);
    EXPECT_EQ(series.GetLongTermStart(), 0);
}

TEST(MeasurementsOverTime, HyperbolicDecayWeighsByAgePlusTheOffset)
{
    test::CFakeBandwidthClock clock;
    MeasurementsOverTimeHyperbolicDecay<float> series(300000, 10000);
    float sum = -1.0f;
    // With no samples the answer is false and the output is not written, so a caller must check
    // the result before using the sum.
    EXPECT_FALSE(series.GetDecayedSum(sum));
    EXPECT_EQ(sum, -1.0f);  // untouched

    series.AddMeasurement(100.0f, clock.Now());
    ASSERT_TRUE(series.GetDecayedSum(sum));
    // The weight is value / (age + offset): 100 / (0 + 10000) = 0.01, and at an age of 10000 it is
    // 100 / 20000 = 0.005.
    EXPECT_FLOAT_EQ(sum, 0.01f);
    clock.Advance(10000);
    ASSERT_TRUE(series.GetDecayedSum(sum));
    EXPECT_FLOAT_EQ(sum, 0.005f);  // half at 10 s

    test::CCapturingLogSink log;
    // Lies 10001 ms ahead of the clock, so age plus offset is -10001 + 10000 = -1. Such a sample
    // counts 0 and is logged.
    const MeasurementsOverTimeHyperbolicDecay<float>::Sample future{clock.Now() + 10001, 100.0f};
    EXPECT_EQ(series.GetDecayedValueByAge(future, 0), 0.0f);
    EXPECT_EQ(log.Matching("GetDecayedValueByAgeage[-1] of measurement can not really be negative").size(), 1u);
    // An age of exactly 0 counts nothing; it is never a divisor.
    const MeasurementsOverTimeHyperbolicDecay<float>::Sample now{clock.Now() + 10000, 100.0f};
    EXPECT_EQ(series.GetDecayedValueByAge(now, 0), 0.0f);
    EXPECT_EQ(log.Matching("GetDecayedValueByAgeage[0] of measurement can not really be negative").size(), 1u);
    // Nor is an age whose low 32 bits are 0: a very old sample counts next to nothing.
    const MeasurementsOverTimeHyperbolicDecay<float>::Sample ancient{clock.Now() + 10000 - (std::int64_t{1} << 32),
                                                                     100.0f};
    // Age plus offset is exactly 2 to the 32nd, which would be 0 if cut to 32 bits. Kept in 64
    // bits, the weight is about 0.00000002.
    const float weight = series.GetDecayedValueByAge(ancient, 0);
    EXPECT_TRUE(std::isfinite(weight));
    EXPECT_GT(weight, 0.0f);
    EXPECT_LT(weight, 1e-6f);
    clock.Advance(300000);
    // The only sample is now 310000 ms old, past the window of 300000, so the series counts as
    // empty again.
    EXPECT_FALSE(series.GetDecayedSum(sum));
}

TEST(MeasurementsOverTime, OneShotLinearDecayHoldsThenFallsToTheFinalValue)
{
    test::CFakeBandwidthClock clock;
    OneShotLinearDecay<std::int32_t> decay;
    decay.m_InitialValue = 300;
    decay.m_FinalValue = 0;
    EXPECT_EQ(decay.GetValue(), 0);  // not armed
    const std::int64_t start = clock.Now();
    // Holds 300 until 2000 ms after the start, then falls in a straight line for 4000 ms.
    decay.m_llDecayStart = start + 2000;
    decay.m_llDecayDuration = 4000;
    decay.m_bActive = true;
    const struct {
        std::int64_t at;
        std::int32_t value;
    } kCases[] = {{0, 300}, {1999, 300}, {2000, 300}, {4000, 150}, {5999, 0}, {6000, 0}, {60000, 0}};
    // At 4000 half the fall is done, so 150 is left. At 5999 the rest is 300 / 4000 = 0.075, which
    // becomes 0 as an integer.
    for (const auto& c : kCases) {
        clock.Advance(start + c.at - clock.Now());
        EXPECT_EQ(decay.GetValue(), c.value) << c.at;
    }
}

TEST(ExpiringFlag, SetForExactlyItsDurationThenClearUntilSetAgain)
{
    test::CFakeBandwidthClock clock;
    CExpiringFlag flag(1000);
    EXPECT_FALSE(flag.IsSet());
    flag.Set();
    clock.Advance(1000);
    EXPECT_TRUE(flag.IsSet());
    // The flag still holds at exactly 1000 ms and is gone at 1001. The read that finds it expired
    // also clears it, which is why stepping the clock back does not revive it.
    clock.Advance(1);
    EXPECT_FALSE(flag.IsSet());
    clock.Advance(-1);  // a cleared flag stays clear
    EXPECT_FALSE(flag.IsSet());
    flag.Set();
    EXPECT_TRUE(flag.IsSet());
}

}  // namespace
}  // namespace vantorkit
