#include "PairedRounds.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <string>
#include <vector>

#include "RoundsTestSupport.h"

namespace bench {
namespace {

// Slices of the run below: 2 rounds, idle only, 2 sides, 2 slices per side, in each of
// the 2 placements (this benchmark starts no peer, so "apart" is left out).
constexpr int kRounds = 2;
constexpr int kSlices = 2;
constexpr std::int64_t kIterations = 10;  // a side's run; halved with two placements
constexpr std::int64_t kItemsPerIteration = 3;

// What one slice of a side saw.
struct CSliceSeen {
    std::int64_t warmUpSteps = 0;
    int failingStepCalls = 0;
    bool failingWarmUpAnswered = true;
    int cpusAllowed = 0;
};
std::vector<CSliceSeen> g_Seen;

cpu_set_t AllowedNow()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return set;
}

// A side as the benchmarks write one: set-up, warm-up (the loop's own work), then
// the metered loop. A warm-up whose step fails is tried first: it stops there.
void Side(benchmark::State& state)
{
    CSliceSeen seen;
    const cpu_set_t allowed = AllowedNow();
    seen.cpusAllowed = CPU_COUNT(&allowed);
    seen.failingWarmUpAnswered = WarmUp([&] {
        ++seen.failingStepCalls;
        return false;
    });
    const bool warmed = WarmUp([&] {
        ++seen.warmUpSteps;
        return true;
    });
    g_Seen.push_back(seen);
    CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        done += kItemsPerIteration;
    }
    if (!warmed) {
        state.SkipWithError("the warm-up failed");
    }
    meter.Stop(state, done);
}

// The whole run through the rounds (one per process: the rounds are the process's).
// Every slice of the free placement warms up and no pinned one does; a warm-up adds no
// slice, no item, no CPU or wall time and no load reading to the rounds' figures.
TEST(PairedRounds, AWarmUpIsNeitherRecordedNorCounted)
{
    CRounds& rounds = CRounds::Get();
    const cpu_set_t allowed = AllowedNow();
    std::string error;
    ASSERT_TRUE(test::GiveOptions(rounds,
                                  {"--rounds=" + std::to_string(kRounds), "--conditions=idle",
                                   "--placements=shared,free", "--slices=" + std::to_string(kSlices)},
                                  error))
        << error;
    rounds.AddShape("shape", {{"plain", Side}, {"kit", Side}}, kIterations);
    rounds.Register();
    test::CQuietReporter quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
    EXPECT_EQ(SetProcessAffinity(0, allowed), "");

    // Each slice ran its body once: no run of a body for the warm-up alone.
    const std::size_t slicesPerPlacement = kRounds * 2 * kSlices;
    ASSERT_EQ(g_Seen.size(), 2 * slicesPerPlacement);
    std::size_t warmed = 0;
    for (const CSliceSeen& seen : g_Seen) {
        if (seen.warmUpSteps > 0) {
            ++warmed;
            EXPECT_FALSE(seen.failingWarmUpAnswered);
            EXPECT_EQ(seen.failingStepCalls, 1);
            EXPECT_EQ(seen.cpusAllowed, CPU_COUNT(&allowed)) << "a pinned slice warmed up";
        } else {
            EXPECT_TRUE(seen.failingWarmUpAnswered);
            EXPECT_EQ(seen.failingStepCalls, 0);
            EXPECT_EQ(seen.cpusAllowed, 1) << "an unpinned slice did not warm up";
        }
    }
    EXPECT_EQ(warmed, slicesPerPlacement);

    // Every round complete, with the items of its timed loops only, and the time of
    // those loops only: a warm-up alone takes about 0.3 s.
    for (const EPlacement placement : {EPlacement::eShared, EPlacement::eFree}) {
        SCOPED_TRACE(PlacementName(placement));
        const CPairedTable* table = rounds.Table(placement);
        ASSERT_NE(table, nullptr);
        for (const char* side : {"plain", "kit"}) {
            const std::map<int, CTally> sideRounds = table->Rounds("shape", side, false);
            ASSERT_EQ(sideRounds.size(), static_cast<std::size_t>(kRounds)) << side;
            for (const auto& [round, tally] : sideRounds) {
                EXPECT_EQ(tally.items, kIterations / 2 * kItemsPerIteration) << side << " round " << round;
                EXPECT_LT(tally.wallSeconds, 0.1) << side << " round " << round;
                EXPECT_LT(tally.cpuSeconds, 0.1) << side << " round " << round;
            }
        }
        EXPECT_EQ(rounds.LoadReadings(placement, false), slicesPerPlacement);
    }
}

}  // namespace
}  // namespace bench
