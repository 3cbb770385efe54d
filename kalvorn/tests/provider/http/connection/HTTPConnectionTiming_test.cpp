#include "provider/http/connection/HTTPConnectionTiming.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

TEST(HTTPConnectionTimingTest, BackOffDoublesFromFiveToTenSeconds)
{
    EXPECT_EQ(RecoveryDelayMs(0, 500), 5000u);
    EXPECT_EQ(RecoveryDelayMs(0, 1000), 10000u);
    EXPECT_EQ(RecoveryDelayMs(1, 500), 10000u);
    EXPECT_EQ(RecoveryDelayMs(1, 1000), 20000u);
    EXPECT_EQ(RecoveryDelayMs(2, 750), 30000u);
    EXPECT_EQ(RecoveryDelayMs(5, 900), 288000u);
}

// The unbounded 32-bit product wrapped after about 19 attempts (a reconnect storm
// near 0 ms); the delay now stays within [150 s, 300 s] for ever, still jittered.
TEST(HTTPConnectionTimingTest, BackOffIsCappedAndJitteredForEver)
{
    for (std::uint32_t attempt = 5; attempt < 200; ++attempt) {
        for (const std::uint32_t r : {500u, 501u, 750u, 999u, 1000u}) {
            const std::uint64_t delay = RecoveryDelayMs(attempt, r);
            EXPECT_GE(delay, 5000u * (attempt < 6 ? 32 : 30)) << attempt << " " << r;
            EXPECT_LE(delay, kMaxRecoveryDelayMs) << attempt << " " << r;
        }
    }
    EXPECT_EQ(RecoveryDelayMs(40, 500), 150000u);
    EXPECT_EQ(RecoveryDelayMs(40, 1000), 300000u);
    EXPECT_NE(RecoveryDelayMs(40, 600), RecoveryDelayMs(40, 900));
    EXPECT_EQ(RecoveryDelayMs(0, 3), 5000u) << "r outside its range is clamped";
}

// A shorter first delay (a test's setting) keeps the doubling, the jitter and the cap.
TEST(HTTPConnectionTimingTest, BackOffTakesItsFirstDelayAndCapFromTheSetting)
{
    const CRecoveryBackOff quick{200, 300000};
    EXPECT_EQ(RecoveryDelayMs(0, 500, quick), 200u);
    EXPECT_EQ(RecoveryDelayMs(0, 1000, quick), 400u);
    EXPECT_EQ(RecoveryDelayMs(3, 750, quick), 2400u);
    const CRecoveryBackOff tight{1000, 4000};
    EXPECT_EQ(RecoveryDelayMs(1, 1000, tight), 4000u);
    EXPECT_EQ(RecoveryDelayMs(2, 500, tight), 4000u);
    EXPECT_EQ(RecoveryDelayMs(9, 500, tight), 2000u);
    EXPECT_EQ(RecoveryDelayMs(9, 1000, tight), 4000u);
    // Settings out of range are brought into it: no 0 ms delay, no overflow.
    EXPECT_EQ(RecoveryDelayMs(0, 500, CRecoveryBackOff{0, 300000}), 1u);
    EXPECT_EQ(RecoveryDelayMs(4000000000u, 1000, CRecoveryBackOff{UINT64_MAX, UINT64_MAX}), std::uint64_t{1} << 40);
}

TEST(HTTPConnectionTimingTest, RefreshIntervalIsAThirdWithAFloor)
{
    EXPECT_EQ(SessionRefreshIntervalMs(90), 30000u);
    EXPECT_EQ(SessionRefreshIntervalMs(100), 33000u);
    EXPECT_EQ(SessionRefreshIntervalMs(180), 60000u);
    // A service time-out below 3 s gave a 0 ms timer that fired on every loop turn.
    EXPECT_EQ(SessionRefreshIntervalMs(0), kMinSessionRefreshIntervalMs);
    EXPECT_EQ(SessionRefreshIntervalMs(2), kMinSessionRefreshIntervalMs);
    EXPECT_EQ(SessionRefreshIntervalMs(29), kMinSessionRefreshIntervalMs);
    EXPECT_EQ(SessionRefreshIntervalMs(4294967295u), 1431655765000u);
}

}  // namespace
}  // namespace vantorkit
