#include "PairedRounds.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "RoundsTestSupport.h"

namespace bench {
namespace {

// The processes this thread has started: the load's busy processes, here.
std::size_t ChildrenNow()
{
    std::ifstream file("/proc/thread-self/children");
    return std::distance(std::istream_iterator<int>(file), std::istream_iterator<int>());
}

std::set<pid_t> ChildPids()
{
    std::ifstream file("/proc/thread-self/children");
    return {std::istream_iterator<pid_t>(file), std::istream_iterator<pid_t>()};
}

std::vector<std::size_t> g_ChildrenSeen;  // by each run of a side, in order

void Side(benchmark::State& state)
{
    g_ChildrenSeen.push_back(ChildrenNow());
    CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        ++done;
    }
    meter.Stop(state, done);
}

// Two rounds, idle then loaded, of a shape whose runs a filter keeps, beside one it leaves
// out and whose run ends each loaded group: the idle runs of the second round run without
// the load all the same, and the loaded ones beside it.
TEST(PairedRoundsLoad, IdleRunsGoWithoutTheLoadWhenAFilterLeavesOutTheLoadedGroupsLastRun)
{
    CRounds& rounds = CRounds::Get();
    std::string error;
    ASSERT_TRUE(
        test::GiveOptions(rounds, {"--rounds=2", "--conditions=both", "--placements=shared", "--slices=1"}, error))
        << error;
    rounds.AddShape("kept", {{"plain", Side}, {"kit", Side}}, 4);
    rounds.AddShape("left-out", {{"plain", Side}, {"kit", Side}}, 4);
    rounds.Register();
    test::CQuietReporter quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet, "^kept/");

    // Idle, loaded, idle, loaded: two sides each.
    ASSERT_EQ(g_ChildrenSeen.size(), 8u);
    for (std::size_t run = 0; run < g_ChildrenSeen.size(); ++run) {
        const bool loaded = (run / 2) % 2 == 1;
        if (loaded) {
            EXPECT_GT(g_ChildrenSeen[run], 0u) << run;
        } else {
            EXPECT_EQ(g_ChildrenSeen[run], 0u) << run;
        }
    }
}

// One busy process on each CPU this process may use, none left on a CPU of another's.
TEST(PairedRoundsLoad, EachBusyProcessRunsOnACpuOfItsOwn)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus = CpusOf(allowed);
    cpus.resize(std::min<std::size_t>(cpus.size(), 3));

    const std::set<pid_t> before = ChildPids();
    {
        CCpuLoad load(cpus, 60);
        ASSERT_EQ(load.Processes(), static_cast<int>(cpus.size()));
        std::vector<int> pinned;
        for (const pid_t child : ChildPids()) {
            if (before.count(child) != 0) {
                continue;
            }
            cpu_set_t set;
            ASSERT_EQ(sched_getaffinity(child, sizeof(set), &set), 0) << child;
            const std::vector<int> on = CpusOf(set);
            ASSERT_EQ(on.size(), 1u) << child;
            pinned.push_back(on.front());
        }
        std::sort(pinned.begin(), pinned.end());
        EXPECT_EQ(pinned, cpus);
    }
    EXPECT_EQ(ChildPids(), before);
}

}  // namespace
}  // namespace bench
