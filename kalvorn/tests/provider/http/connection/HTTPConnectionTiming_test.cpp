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
