#include "PairedSchedule.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {
namespace {

struct OrderCase {
    std::size_t sides;
    std::int64_t iterations;
    int slices;
    int round;
};

// Every side gets its whole run, in blocks of one equal slice per side, and each pair
// of blocks puts every side at the same mean place: no side is always first or last.
TEST(PairedSchedule, SlicesAlternateAndAddUpToTheRun)
{
    const OrderCase cases[] = {
        {2, 300, 8, 1}, {2, 300, 8, 2}, {3, 100, 8, 1}, {3, 100, 8, 3}, {2, 2, 8, 1},
        {2, 4, 8, 2},   {2, 100, 1, 1}, {3, 13, 4, 2},  {3, 7, 8, 1},   {2, 30, 3, 4},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sides << " sides, " << c.iterations << " iterations, " << c.slices
                                        << " slices, round " << c.round);
        const std::vector<CSlice> order = InterleavedSlices(c.sides, c.iterations, c.slices, c.round);
        const std::size_t blocks = static_cast<std::size_t>(std::min<std::int64_t>(c.slices, c.iterations));
        ASSERT_EQ(order.size(), blocks * c.sides);

        std::map<std::size_t, std::int64_t> total;
        std::int64_t previous = c.iterations;
        for (std::size_t block = 0; block < blocks; ++block) {
            std::set<std::size_t> seen;
            const std::int64_t length = order[block * c.sides].iterations;
            EXPECT_GE(length, 1);
            EXPECT_LE(length, previous);
            EXPECT_LE(order[0].iterations - length, 1);
            previous = length;
            for (std::size_t place = 0; place < c.sides; ++place) {
                const CSlice& slice = order[block * c.sides + place];
                EXPECT_EQ(slice.iterations, length);
                EXPECT_EQ(slice.number, static_cast<int>(block) + 1);
                EXPECT_TRUE(seen.insert(slice.side).second) << "side " << slice.side << " twice in block " << block;
                total[slice.side] += slice.iterations;
            }
        }
        ASSERT_EQ(total.size(), c.sides);
        for (const auto& [side, iterations] : total) {
            EXPECT_EQ(iterations, c.iterations) << "side " << side;
        }
        for (std::size_t pair = 0; pair + 1 < blocks; pair += 2) {
            std::map<std::size_t, std::size_t> places;
            for (std::size_t place = 0; place < c.sides; ++place) {
                places[order[pair * c.sides + place].side] += place;
                places[order[(pair + 1) * c.sides + place].side] += place;
            }
            for (const auto& [side, sum] : places) {
                EXPECT_EQ(sum, c.sides - 1) << "side " << side << " in blocks " << pair << " and " << pair + 1;
            }
        }
    }
}

// Over as many rounds as there are sides, each side starts one round.
TEST(PairedSchedule, TheSideThatStartsTurnsWithTheRound)
{
    for (const std::size_t sides : {std::size_t{2}, std::size_t{3}}) {
        for (const int slices : {1, 2, 8}) {
            std::set<std::size_t> starters;
            for (int round = 1; round <= static_cast<int>(sides); ++round) {
                starters.insert(InterleavedSlices(sides, 100, slices, round).front().side);
            }
            EXPECT_EQ(starters.size(), sides) << sides << " sides, " << slices << " slices";
        }
    }
}

CTally Tally(std::int64_t items, double cpuSeconds, double wallSeconds)
{
    CTally tally;
    tally.items = items;
    tally.cpuSeconds = cpuSeconds;
    tally.wallSeconds = wallSeconds;
    return tally;
}

void AddRound(CPairedTable& table, const std::string& side, bool loaded, int round, const std::vector<CTally>& slices)
{
    for (const CTally& slice : slices) {
        table.Expect("shape", side, loaded, round);
        table.Add("shape", side, loaded, round, slice);
    }
}

// A round's figures come from the sums over its slices: items over wall time, CPU
// over items; not the mean of the slices' own rates.
TEST(PairedSchedule, ARoundSumsItsSlices)
{
    CPairedTable table;
    AddRound(table, "plain", false, 1, {Tally(100, 0.5, 1.0), Tally(100, 0.25, 0.25)});
    const auto figures = table.Figures("shape", {"plain"}, false);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].rounds, 1u);
    EXPECT_DOUBLE_EQ(figures[0].rate.median, 160.0);
    EXPECT_DOUBLE_EQ(figures[0].cpu.median, 3750.0);
    EXPECT_EQ(figures[0].pairedRounds, 0u);
}

// The ratios are taken round by round and then summarised, so a round where the plain
// client was slow does not flatter the kit; rounds that one side lacks give no ratio.
TEST(PairedSchedule, RatiosPairTheSameRound)
{
    CPairedTable table;
    // plain: 100, 1000, 400, 800 items/s; kit: 50, 1000, 100 (round 4 missing), 300 in round 5 (plain missing).
    AddRound(table, "plain", true, 1, {Tally(50, 0.01, 0.5), Tally(50, 0.01, 0.5)});
    AddRound(table, "plain", true, 2, {Tally(1000, 0.1, 1.0)});
    AddRound(table, "plain", true, 3, {Tally(400, 0.04, 1.0)});
    AddRound(table, "plain", true, 4, {Tally(800, 0.08, 1.0)});
    AddRound(table, "kit", true, 1, {Tally(50, 0.04, 1.0)});
    AddRound(table, "kit", true, 2, {Tally(500, 0.1, 0.5), Tally(500, 0.1, 0.5)});
    AddRound(table, "kit", true, 3, {Tally(100, 0.02, 1.0)});
    AddRound(table, "kit", true, 5, {Tally(300, 0.03, 1.0)});
    // The other condition is kept apart.
    AddRound(table, "kit", false, 1, {Tally(1, 1.0, 1.0)});

    const auto figures = table.Figures("shape", {"plain", "kit"}, true);
    ASSERT_EQ(figures.size(), 2u);
    const CSideFigures& plain = figures[0];
    const CSideFigures& kit = figures[1];
    EXPECT_EQ(plain.side, "plain");
    EXPECT_EQ(plain.rounds, 4u);
    EXPECT_DOUBLE_EQ(plain.rate.median, 600.0);  // the mean of the middle two
    EXPECT_DOUBLE_EQ(plain.rate.low, 100.0);
    EXPECT_DOUBLE_EQ(plain.rate.high, 1000.0);
    EXPECT_EQ(plain.pairedRounds, 0u);

    EXPECT_EQ(kit.side, "kit");
    EXPECT_EQ(kit.rounds, 4u);
    EXPECT_DOUBLE_EQ(kit.rate.median, 200.0);
    EXPECT_EQ(kit.pairedRounds, 3u);
    EXPECT_DOUBLE_EQ(kit.rateRatio.median, 0.5);  // 0.5, 1.0, 0.25
    EXPECT_DOUBLE_EQ(kit.rateRatio.low, 0.25);
    EXPECT_DOUBLE_EQ(kit.rateRatio.high, 1.0);
    // CPU per item: plain 200, 100, 100 us; kit 800, 200, 200 us.
    EXPECT_DOUBLE_EQ(kit.cpuRatio.median, 2.0);
    EXPECT_DOUBLE_EQ(kit.cpuRatio.low, 2.0);
    EXPECT_DOUBLE_EQ(kit.cpuRatio.high, 4.0);
}

// A slice that measured nothing, or started and never reported, voids its side's round
// (a part of a run would stand for the whole); the other side's round stays.
TEST(PairedSchedule, AnIncompleteRoundIsLeftOut)
{
    CPairedTable table;
    AddRound(table, "plain", false, 1, {Tally(100, 0.1, 1.0), Tally(100, 0.1, 1.0)});
    AddRound(table, "plain", false, 2, {Tally(100, 0.1, 1.0), Tally(100, 0.1, 1.0)});
    AddRound(table, "plain", false, 3, {Tally(100, 0.1, 1.0), Tally(100, 0.1, 1.0)});
    AddRound(table, "kit", false, 1, {Tally(100, 0.1, 1.0), Tally(0, 0.1, 1.0)});
    AddRound(table, "kit", false, 2, {Tally(100, 0.2, 1.0), Tally(100, 0.2, 1.0)});
    AddRound(table, "kit", false, 3, {Tally(100, 0.3, 1.0)});
    table.Expect("shape", "kit", false, 3);  // its second slice was skipped before its timed loop

    EXPECT_EQ(table.Rounds("shape", "plain", false).size(), 3u);
    const auto kitRounds = table.Rounds("shape", "kit", false);
    ASSERT_EQ(kitRounds.size(), 1u);
    EXPECT_EQ(kitRounds.begin()->first, 2);
    const auto figures = table.Figures("shape", {"plain", "kit"}, false);
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[1].pairedRounds, 1u);
    EXPECT_DOUBLE_EQ(figures[1].cpuRatio.median, 2.0);
    EXPECT_TRUE(table.Figures("shape", {"plain", "kit"}, true).empty());
}

}  // namespace
}  // namespace bench
