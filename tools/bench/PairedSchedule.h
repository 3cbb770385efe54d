// The arithmetic of paired rounds (PairedRounds.h), apart from any timing: the order
// in which a round's run of a shape is cut into slices that alternate between the
// sides, the sums of what each side measured over its slices, and the table of
// medians, ranges and ratios to the plain client.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

// One timed loop of a side: `iterations` of its loop; `number` counts the side's slices from 1.
struct CSlice {
    std::size_t side = 0;
    std::int64_t iterations = 0;
    int number = 1;
};

// A round's run of `iterations` iterations per side, cut into `slices` slices per side
// (never more than there are iterations). The slices come in blocks of one slice per
// side, all of a block of the same length; each block is the reverse of the one before
// (A B, B A; A B C, C B A) and each pair of blocks starts one side further on, so over
// an even number of blocks every side sits at every place of a block equally often and
// the sides' slices are centred on the same moment of the run. The round turns the
// first block, so the side that starts a round changes from round to round.
inline std::vector<CSlice> InterleavedSlices(std::size_t sides, std::int64_t iterations, int slices, int round)
{
    std::vector<CSlice> order;
    if (sides == 0 || iterations <= 0) {
        return order;
    }
    const std::int64_t blocks = std::clamp<std::int64_t>(slices, 1, iterations);
    const std::int64_t base = iterations / blocks;
    const std::int64_t longer = iterations % blocks;  // the first blocks take one iteration more
    for (std::int64_t block = 0; block < blocks; ++block) {
        const std::size_t turn = static_cast<std::size_t>(block / 2 + std::max(round - 1, 0)) % sides;
        for (std::size_t place = 0; place < sides; ++place) {
            const std::size_t step = block % 2 == 0 ? place : sides - 1 - place;
            CSlice slice;
            slice.side = (turn + step) % sides;
            slice.iterations = base + (block < longer ? 1 : 0);
            slice.number = static_cast<int>(block) + 1;
            order.push_back(slice);
        }
    }
    return order;
}

// What one timed loop measured, or the sum over a side's slices in a round.
struct CTally {
    std::int64_t items = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;

    CTally& operator+=(const CTally& other)
    {
        items += other.items;
        cpuSeconds += other.cpuSeconds;
        wallSeconds += other.wallSeconds;
        return *this;
    }
    bool Valid() const { return items > 0 && wallSeconds > 0; }
    double ItemsPerSecond() const { return Valid() ? items / wallSeconds : 0; }
    double CpuMicrosPerItem() const { return Valid() ? cpuSeconds * 1e6 / items : 0; }
};

struct CSpread {
    double median = 0, low = 0, high = 0;
};

inline CSpread SpreadOf(std::vector<double> values)
{
    CSpread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

// A side's line of the summary; the ratios are empty for the plain client itself.
struct CSideFigures {
    std::string side;
    std::size_t rounds = 0;
    CSpread rate, cpu;
    std::size_t pairedRounds = 0;
    CSpread rateRatio, cpuRatio;
};

// The slices' tallies by shape, side, condition and round. A side's round counts once
// every slice of it that started has reported a measure; one that failed voids it.
class CPairedTable {
public:
    // A slice of the side's round has started; it is to report.
    void Expect(const std::string& shape, const std::string& side, bool loaded, int round)
    {
        ++m_Rounds[Key{shape, side, loaded}][round].expected;
    }
    void Add(const std::string& shape, const std::string& side, bool loaded, int round, const CTally& tally)
    {
        Entry& entry = m_Rounds[Key{shape, side, loaded}][round];
        if (tally.Valid()) {
            entry.tally += tally;
            ++entry.reported;
        }
    }

    // The side's complete rounds.
    std::map<int, CTally> Rounds(const std::string& shape, const std::string& side, bool loaded) const
    {
        std::map<int, CTally> rounds;
        const auto found = m_Rounds.find(Key{shape, side, loaded});
        if (found == m_Rounds.end()) {
            return rounds;
        }
        for (const auto& [round, entry] : found->second) {
            if (entry.reported > 0 && entry.reported == entry.expected) {
                rounds[round] = entry.tally;
            }
        }
        return rounds;
    }

    // One line per side with a complete round; the first side is the plain client, and
    // each other side's ratios are taken round by round, where both sides have the round.
    std::vector<CSideFigures> Figures(const std::string& shape, const std::vector<std::string>& sides,
                                      bool loaded) const
    {
        std::vector<CSideFigures> lines;
        if (sides.empty()) {
            return lines;
        }
        const std::map<int, CTally> plain = Rounds(shape, sides.front(), loaded);
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::map<int, CTally> rounds = Rounds(shape, sides[k], loaded);
            if (rounds.empty()) {
                continue;
            }
            std::vector<double> rates, cpus, rateRatios, cpuRatios;
            for (const auto& [round, tally] : rounds) {
                rates.push_back(tally.ItemsPerSecond());
                cpus.push_back(tally.CpuMicrosPerItem());
                const auto pair = plain.find(round);
                if (k > 0 && pair != plain.end() && pair->second.CpuMicrosPerItem() > 0) {
                    rateRatios.push_back(tally.ItemsPerSecond() / pair->second.ItemsPerSecond());
                    cpuRatios.push_back(tally.CpuMicrosPerItem() / pair->second.CpuMicrosPerItem());
                }
            }
            CSideFigures line;
            line.side = sides[k];
            line.rounds = rounds.size();
            line.rate = SpreadOf(rates);
            line.cpu = SpreadOf(cpus);
            line.pairedRounds = rateRatios.size();
            line.rateRatio = SpreadOf(rateRatios);
            line.cpuRatio = SpreadOf(cpuRatios);
            lines.push_back(line);
        }
        return lines;
    }

private:
    using Key = std::tuple<std::string, std::string, bool>;
    struct Entry {
        CTally tally;
        int expected = 0;
        int reported = 0;
    };
    std::map<Key, std::map<int, Entry>> m_Rounds;
};

}  // namespace bench
