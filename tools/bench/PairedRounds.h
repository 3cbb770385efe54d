// Paired rounds of the kit against a plain client on the same peer, for the
// benchmarks of the wire. Every round runs each shape on every side, first on the
// machine as it is, then beside a CPU load started here: one busy process pinned to
// each CPU this process may run on, bounded in time and ended after the round's loaded runs.
// A round's run of a shape is cut into slices that alternate between the sides
// (A B B A B A A B ..., PairedSchedule.h; the side that starts turns from round to
// round), so that the sides meet the same phases of the load; each slice is a
// timed loop of its own, with the client's set-up before it, outside the meter.
// Each slice counts items, wall time and the process's CPU time (user + system,
// getrusage) over its timed loop only; a side's figures for the round are the sums
// over its slices: items per second and CPU per item. After the rounds a table
// gives, per condition and shape, the medians and ranges of both sides' figures and
// of the kit's ratios to the plain client, round by round, and the load averages seen.
//
// Each condition of a round runs every shape once per placement (PairedPlacement.h:
// the process and its peer on one CPU, on two, or unpinned; the placement that starts
// turns from round to round), and each placement has its tables of its own. The
// process's threads and the peers it registered are placed before each slice; each
// busy process of the load stays on its own CPU. With more than one placement, each
// runs half of a shape's iterations, in 4 slices per side unless --slices is given,
// so that three placements take about twice the time of one.
//
// Unpinned, a timed loop would start where the set-up left the threads (a plain
// client on its peer's CPU, say) and its figures would follow that; so in the free
// placement each timed loop comes after a warm-up of about 0.3 s of its own
// iterations on the same client (WarmUp, between the set-up and the meter), which
// is not measured: no row, no load average, no items or CPU of the side's round.
// Pinned threads run where they are put, so the pinned placements have none.
//
// Under callgrind each timed loop is dumped on its own ("timed loop"): the
// instructions of its items without the set-up.
//
// Options (before Google Benchmark's own): --rounds=N (5), --conditions=idle,
// loaded or both (both), --slices=N (slices per side in a round's run, 8; 4 with
// several placements),
// --placements=shared,apart,free (any of them, in the order to run; all three),
// --iterations=N (each side's run, in place of each shape's own: for profiling
// runs; alone it makes one slice per side and runs unpinned only, so one timed
// loop per run; no warm-up then, so that the process's counts are those of the
// set-ups and the iterations).
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PairedPlacement.h"
#include "PairedSchedule.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace bench {

inline double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The one-minute load average.
inline double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Busy processes, one pinned to each CPU of `cpus`, each ending itself after
// `limitSeconds` and when this process dies: every CPU the benchmark may use has one,
// whichever CPU the client and its peer run on.
class CCpuLoad {
public:
    CCpuLoad(const std::vector<int>& cpus, int limitSeconds)
    {
        const pid_t parent = getpid();
        for (const int cpu : cpus) {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(cpu, &only);
            const pid_t child = fork();
            if (child == 0) {
                // Only async-signal-safe calls here: the parent has threads.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent || sched_setaffinity(0, sizeof(only), &only) != 0) {
                    _exit(0);
                }
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const time_t end = now.tv_sec + limitSeconds;
                volatile unsigned spin = 0;
                while (clock_gettime(CLOCK_MONOTONIC, &now) == 0 && now.tv_sec < end) {
                    for (int k = 0; k < 100000; ++k) {
                        spin = spin + 1;
                    }
                }
                _exit(0);
            }
            if (child > 0) {
                // Pinned before the constructor returns too, whenever the child gets to it.
                if (sched_setaffinity(child, sizeof(only), &only) != 0) {
                    kill(child, SIGKILL);
                    waitpid(child, nullptr, 0);
                    continue;
                }
                m_Children.push_back(child);
            }
        }
    }
    ~CCpuLoad()
    {
        for (const pid_t child : m_Children) {
            kill(child, SIGKILL);
        }
        for (const pid_t child : m_Children) {
            waitpid(child, nullptr, 0);
        }
    }
    CCpuLoad(const CCpuLoad&) = delete;
    CCpuLoad& operator=(const CCpuLoad&) = delete;
    int Processes() const { return static_cast<int>(m_Children.size()); }

private:
    std::vector<pid_t> m_Children;
};

class CRounds;

// Brackets a timed loop: construct it just before, Stop just after.
class CMeter {
public:
    CMeter();
    // Records the timed loop; items done in it.
    void Stop(benchmark::State& state, std::int64_t items);

private:
    double m_dCpuStart;
    std::chrono::steady_clock::time_point m_WallStart;
};

class CRounds {
public:
    using Body = std::function<void(benchmark::State&)>;
    struct Side {
        std::string name;
        Body body;
    };

    static CRounds& Get()
    {
        static CRounds rounds;
        return rounds;
    }

    // The first side is the plain client, which the others are compared with.
    // Each run of a side is `iterations` iterations of its loop, over all its slices.
    void AddShape(std::string shape, std::vector<Side> sides, std::int64_t iterations)
    {
        m_Shapes.push_back(Shape{std::move(shape), std::move(sides), iterations});
    }

    // A process the benchmark started for its clients to talk to, placed with the placements.
    void AddPeer(pid_t pid)
    {
        if (pid > 0) {
            m_Peers.push_back(pid);
        }
    }

    // Takes this file's options out of argv; false, with `error` saying why, for a bad one.
    bool ParseOptions(int& argc, char** argv, std::string& error)
    {
        int kept = 1;
        bool placements = false;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option.rfind("--rounds=", 0) == 0) {
                m_nRounds = std::max(1, std::atoi(option.c_str() + 9));
            } else if (option.rfind("--iterations=", 0) == 0) {
                m_nIterations = std::max(1, std::atoi(option.c_str() + 13));
            } else if (option.rfind("--slices=", 0) == 0) {
                m_nSlices = std::max(1, std::atoi(option.c_str() + 9));
                m_bSlicesGiven = true;
            } else if (option.rfind("--conditions=", 0) == 0) {
                const std::string value = option.substr(13);
                m_bIdle = value != "loaded";
                m_bLoaded = value != "idle";
            } else if (option.rfind("--placements=", 0) == 0) {
                if (!ParsePlacements(option.substr(13), m_Placements, error)) {
                    return false;
                }
                placements = true;
            } else {
                argv[kept++] = argv[i];
            }
        }
        if (m_nIterations > 0 && !m_bSlicesGiven) {
            m_nSlices = 1;
        }
        if (m_nIterations > 0 && !placements) {
            m_Placements = {EPlacement::eFree};
        }
        argc = kept;
        return true;
    }

    void Register()
    {
        PlanPlacements();
        for (int round = 1; round <= m_nRounds; ++round) {
            for (const bool loaded : {false, true}) {
                if (loaded ? !m_bLoaded : !m_bIdle) {
                    continue;
                }
                struct Planned {
                    const Shape* shape;
                    CSlice slice;
                    EPlacement placement;
                };
                std::vector<Planned> runs;
                for (std::size_t k = 0; k < m_Active.size(); ++k) {
                    const EPlacement placement = m_Active[(k + static_cast<std::size_t>(round - 1)) % m_Active.size()];
                    for (const Shape& shape : m_Shapes) {
                        for (const CSlice& slice :
                             InterleavedSlices(shape.sides.size(), Iterations(shape), m_nSlices, round)) {
                            runs.push_back(Planned{&shape, slice, placement});
                        }
                    }
                }
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    const Shape* shape = runs[i].shape;
                    const CSlice slice = runs[i].slice;
                    const EPlacement placement = runs[i].placement;
                    const bool last = i + 1 == runs.size();
                    const bool sliced = slice.iterations < Iterations(*shape);
                    const std::string name = shape->name + "/" + shape->sides[slice.side].name + "/" +
                                             (loaded ? "loaded" : "idle") + "/round:" + std::to_string(round) +
                                             (sliced ? "/slice:" + std::to_string(slice.number) : "") + "/" +
                                             PlacementName(placement);
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [this, shape, side = slice.side, placement, loaded, last,
                                                  round](benchmark::State& state) {
                                                     Run(state, *shape, side, placement, loaded, last, round);
                                                 })
                        ->Iterations(slice.iterations)
                        ->UseRealTime()
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }

    // From WarmUp: in a slice that warms up, runs `step` for about kWarmUpSeconds,
    // at least once; false when a step failed.
    bool WarmUp(const std::function<bool()>& step) const
    {
        if (!m_bWarmUp) {
            return true;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWarmUpSeconds);
        do {
            if (!step()) {
                return false;
            }
        } while (std::chrono::steady_clock::now() < end);
        return true;
    }

    // What the rounds of a placement recorded; null before its first slice.
    const CPairedTable* Table(EPlacement placement) const
    {
        const auto found = m_Tables.find(placement);
        return found == m_Tables.end() ? nullptr : &found->second;
    }

    // How many load averages a placement's condition took: one per slice.
    std::size_t LoadReadings(EPlacement placement, bool loaded) const
    {
        const auto found = m_LoadAverages.find({placement, loaded});
        return found == m_LoadAverages.end() ? 0 : found->second.size();
    }

    // From CMeter: what the running slice's timed loop measured.
    void Record(const CTally& tally)
    {
        if (m_pCurrent != nullptr) {
            *m_pCurrent = tally;
        }
    }

    void PrintSummary() const
    {
        const std::string slices = m_nSlices > 1 ? "each side's run cut into at most " + std::to_string(m_nSlices) +
                                                       " slices that alternate between the sides"
                                                 : "each side's run one timed loop";
        std::printf("\nPaired rounds: %d, %s; CPU per item is the process's user + system time (getrusage) over "
                    "the timed loops, divided by the items.\n",
                    m_nRounds, slices.c_str());
        const bool halved = m_Active.size() > 1 && m_nIterations == 0;
        std::printf("Placements (this process was allowed CPUs %s): %s. The loaded condition "
                    "pins one busy process to each of them.%s\n",
                    CpuListText(CpusOf(m_Allowed)).c_str(), PlacementsText().c_str(),
                    halved ? " Each placement runs half of a shape's iterations." : "");
        for (const EPlacement placement : m_Placements) {
            std::printf("\n######## %s: %s%s\n", PlacementName(placement), Describe(placement).c_str(),
                        Note(placement).c_str());
            const auto table = m_Tables.find(placement);
            if (table == m_Tables.end()) {
                continue;
            }
            for (const bool loaded : {false, true}) {
                const auto found = m_LoadAverages.find({placement, loaded});
                if (found == m_LoadAverages.end()) {
                    continue;
                }
                const CSpread load = SpreadOf(found->second);
                std::printf("\n== %s, %s: load average (1 min) %.1f [%.1f-%.1f]%s\n", loaded ? "Loaded" : "Idle",
                            PlacementName(placement), load.median, load.low, load.high,
                            loaded ? (", with " + std::to_string(m_nLoadProcesses) + " busy processes of ours").c_str()
                                   : "");
                std::printf("%-28s %-22s %26s %26s %22s %22s\n", "shape", "side", "items/s median [range]",
                            "CPU us/item median [range]", "rate / plain", "CPU / plain");
                for (const Shape& shape : m_Shapes) {
                    std::vector<std::string> sides;
                    for (const Side& side : shape.sides) {
                        sides.push_back(side.name);
                    }
                    for (const CSideFigures& line : table->second.Figures(shape.name, sides, loaded)) {
                        const bool ratios = line.pairedRounds > 0;
                        std::printf("%-28s %-22s %26s %26s %22s %22s\n", shape.name.c_str(), line.side.c_str(),
                                    Text(line.rate, "%.0f").c_str(), Text(line.cpu, "%.3g").c_str(),
                                    ratios ? Text(line.rateRatio, "%.2f").c_str() : "",
                                    ratios ? Text(line.cpuRatio, "%.2f").c_str() : "");
                    }
                }
            }
        }
        std::fflush(stdout);
    }

private:
    struct Shape {
        std::string name;
        std::vector<Side> sides;
        std::int64_t iterations;
    };

    CRounds()
    {
        CPU_ZERO(&m_Allowed);
        if (sched_getaffinity(0, sizeof(m_Allowed), &m_Allowed) != 0 || CPU_COUNT(&m_Allowed) == 0) {
            CPU_ZERO(&m_Allowed);
            CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &m_Allowed);
        }
        m_Cpus = ChoosePlacementCpus(CpusOf(m_Allowed));
    }

    // A side's run in a placement, over all its slices.
    std::int64_t Iterations(const Shape& shape) const
    {
        if (m_nIterations > 0) {
            return m_nIterations;
        }
        return m_Active.size() > 1 ? std::max<std::int64_t>(1, shape.iterations / 2) : shape.iterations;
    }

    static std::string Text(const CSpread& spread, const char* format)
    {
        const std::string pattern = std::string(format) + " [" + format + "-" + format + "]";
        char text[96];
        std::snprintf(text, sizeof(text), pattern.c_str(), spread.median, spread.low, spread.high);
        return text;
    }

    // The placements that can run; those that cannot are said once and left out.
    void PlanPlacements()
    {
        for (const EPlacement placement : m_Placements) {
            if (placement == EPlacement::eApart && m_Cpus.peer < 0) {
                m_Notes[placement] = "skipped: only CPU " + std::to_string(m_Cpus.process) + " is allowed";
            } else if (placement == EPlacement::eApart && m_Peers.empty()) {
                m_Notes[placement] = "skipped: this benchmark starts no peer process";
            } else {
                m_Active.push_back(placement);
                continue;
            }
            std::fprintf(stderr, "placement %s %s\n", PlacementName(placement), m_Notes[placement].c_str());
        }
        if (m_Active.size() > 1 && !m_bSlicesGiven && m_nIterations == 0) {
            m_nSlices = 4;
        }
    }

    std::string Describe(EPlacement placement) const
    {
        const std::string process = "this process (every thread) on CPU " + std::to_string(m_Cpus.process);
        switch (placement) {
        case EPlacement::eShared:
            return m_Peers.empty() ? process + " (it starts no peer)" : process + " and its peer too";
        case EPlacement::eApart:
            return m_Cpus.peer < 0 ? "this process and its peer on two CPUs"
                                   : process + ", its peer on CPU " + std::to_string(m_Cpus.peer);
        case EPlacement::eFree:
            break;
        }
        if (m_nIterations > 0) {
            return "no pinning";
        }
        char text[80];
        std::snprintf(text, sizeof(text), "no pinning, each timed loop after an unmeasured warm-up of %.1f s",
                      kWarmUpSeconds);
        return text;
    }

    std::string PlacementsText() const
    {
        std::string text;
        for (const EPlacement placement : m_Placements) {
            text += (text.empty() ? "" : "; ") + std::string(PlacementName(placement)) + " = " + Describe(placement) +
                    Note(placement);
        }
        return text;
    }

    std::string Note(EPlacement placement) const
    {
        const auto note = m_Notes.find(placement);
        return note == m_Notes.end() ? "" : " [" + note->second + "]";
    }

    // Pins this process's threads and the peers for the placement. A placement that
    // cannot be set is said once; its runs from then on are unpinned, and labelled so.
    // Returns the placement applied: the one asked for, or free when pinning failed.
    EPlacement Place(EPlacement placement, int round)
    {
        const bool failedBefore = m_Notes.count(placement) > 0;
        const EPlacement applied = failedBefore ? EPlacement::eFree : placement;
        cpu_set_t process = m_Allowed;
        cpu_set_t peer = m_Allowed;
        if (applied == EPlacement::eShared) {
            process = peer = SetOf({m_Cpus.process});
        } else if (applied == EPlacement::eApart) {
            process = SetOf({m_Cpus.process});
            peer = SetOf({m_Cpus.peer});
        }
        std::string error = SetProcessAffinity(0, process);
        for (const pid_t pid : m_Peers) {
            if (error.empty()) {
                error = SetProcessAffinity(pid, peer);
            }
        }
        if (error.empty() || failedBefore) {
            return applied;
        }
        m_Notes[placement] = applied == EPlacement::eFree
                                 ? "the allowed CPUs could not be set again from round " + std::to_string(round) +
                                       " on (" + error + ")"
                                 : "could not pin from round " + std::to_string(round) + " on (" + error +
                                       "): those runs are unpinned" +
                                       (m_nIterations > 0 ? "" : ", with the free placement's warm-up");
        std::fprintf(stderr, "placement %s: %s\n", PlacementName(placement), m_Notes[placement].c_str());
        if (applied != EPlacement::eFree) {
            Place(EPlacement::eFree, round);
        }
        return EPlacement::eFree;
    }

    void Run(benchmark::State& state, const Shape& shape, std::size_t side, EPlacement placement, bool loaded,
             bool last, int round)
    {
        if (loaded && !m_pLoad) {
            m_pLoad = std::make_unique<CCpuLoad>(CpusOf(m_Allowed), kLoadLimitSeconds);
            m_nLoadProcesses = m_pLoad->Processes();
        } else if (!loaded) {
            // Ended by the loaded runs' last one, unless a filter left that one out.
            m_pLoad.reset();
        }
        m_bWarmUp = Place(placement, round) == EPlacement::eFree && m_nIterations == 0;
        CPairedTable& table = m_Tables[placement];
        const std::string& name = shape.sides[side].name;
        table.Expect(shape.name, name, loaded, round);
        CTally tally;
        m_pCurrent = &tally;
        shape.sides[side].body(state);
        m_pCurrent = nullptr;
        m_bWarmUp = false;
        m_LoadAverages[{placement, loaded}].push_back(LoadAverage());
        table.Add(shape.name, name, loaded, round, tally);
        if (last) {
            m_pLoad.reset();
        }
    }

    static constexpr int kLoadLimitSeconds = 600;
    static constexpr double kWarmUpSeconds = 0.3;

    std::vector<Shape> m_Shapes;
    int m_nRounds = 5;
    int m_nSlices = 8;
    bool m_bSlicesGiven = false;
    std::int64_t m_nIterations = 0;
    bool m_bIdle = true;
    bool m_bLoaded = true;
    std::vector<EPlacement> m_Placements{EPlacement::eShared, EPlacement::eApart, EPlacement::eFree};
    std::vector<EPlacement> m_Active;  // those of m_Placements that run
    std::map<EPlacement, std::string> m_Notes;  // why a placement was skipped or not pinned
    cpu_set_t m_Allowed;  // as the process started
    CPlacementCpus m_Cpus;
    std::vector<pid_t> m_Peers;
    std::unique_ptr<CCpuLoad> m_pLoad;
    int m_nLoadProcesses = 0;
    CTally* m_pCurrent = nullptr;
    bool m_bWarmUp = false;  // the running slice warms up before its timed loop
    std::map<EPlacement, CPairedTable> m_Tables;
    std::map<std::pair<EPlacement, bool>, std::vector<double>> m_LoadAverages;
};

inline CMeter::CMeter() : m_dCpuStart(ProcessCpuSeconds()), m_WallStart(std::chrono::steady_clock::now())
{
    CALLGRIND_DUMP_STATS_AT("set-up");
}

inline void CMeter::Stop(benchmark::State& state, std::int64_t items)
{
    CALLGRIND_DUMP_STATS_AT("timed loop");
    CTally tally;
    tally.items = items;
    tally.cpuSeconds = ProcessCpuSeconds() - m_dCpuStart;
    tally.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_WallStart).count();
    if (!tally.Valid()) {
        return;
    }
    state.counters["cpu_us_per_item"] = tally.CpuMicrosPerItem();
    state.SetItemsProcessed(items);
    CRounds::Get().Record(tally);
}

// Between a timed loop's set-up and its CMeter: in a slice that warms up (the free
// placement), runs `step`, one iteration of the loop on the same client, for about
// 0.3 s, unmeasured. False when a step failed, as the loop's own iteration would be.
inline bool WarmUp(const std::function<bool()>& step)
{
    return CRounds::Get().WarmUp(step);
}

// The main of a benchmark of paired rounds; register shapes in `shapes` first.
inline int Main(int argc, char** argv, const std::function<void()>& shapes)
{
    CRounds& rounds = CRounds::Get();
    std::string error;
    if (!rounds.ParseOptions(argc, argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    shapes();
    rounds.Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rounds.PrintSummary();
    return 0;
}

}  // namespace bench
