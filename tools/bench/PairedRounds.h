// Paired rounds of the kit against a plain client on the same peer, for the
// benchmarks of the wire. Every round runs each shape on every side (the order of
// the sides turns from round to round), first on the machine as it is, then
// beside a CPU load started here: one busy process per CPU this process may run
// on, bounded in time and ended after the round's loaded runs. Each run reports
// items per second and the process's CPU time (user + system, getrusage) per
// item, counted over the timed loop only (not the client's set-up). After the
// rounds a table gives, per condition and shape, the medians and ranges of both
// sides' figures and of the kit's ratios to the plain client, and the load
// averages seen.
//
// Under callgrind each timed loop is dumped on its own ("timed loop"): the
// instructions of its items without the set-up.
//
// Options (before Google Benchmark's own): --rounds=N (5), --conditions=idle,
// loaded or both (both), --iterations=N (each shape's own: for profiling runs).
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

inline int UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The one-minute load average.
inline double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Busy processes, each ending itself after `limitSeconds` and when this process dies.
class CCpuLoad {
public:
    CCpuLoad(int processes, int limitSeconds)
    {
        const pid_t parent = getpid();
        for (int i = 0; i < processes; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Only async-signal-safe calls here: the parent has threads.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) {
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

struct CSample {
    double itemsPerSecond = 0;
    double cpuMicrosPerItem = 0;
};

class CRounds;

// Brackets a run's timed loop: construct it just before, Stop just after.
class CMeter {
public:
    CMeter();
    // Records the run; items done in the timed loop.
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
    // Each run of a side is `iterations` iterations of its loop.
    void AddShape(std::string shape, std::vector<Side> sides, std::int64_t iterations)
    {
        m_Shapes.push_back(Shape{std::move(shape), std::move(sides), iterations});
    }

    // Takes this file's options out of argv.
    void ParseOptions(int& argc, char** argv)
    {
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option.rfind("--rounds=", 0) == 0) {
                m_nRounds = std::max(1, std::atoi(option.c_str() + 9));
            } else if (option.rfind("--iterations=", 0) == 0) {
                m_nIterations = std::max(1, std::atoi(option.c_str() + 13));
            } else if (option.rfind("--conditions=", 0) == 0) {
                const std::string value = option.substr(13);
                m_bIdle = value != "loaded";
                m_bLoaded = value != "idle";
            } else {
                argv[kept++] = argv[i];
            }
        }
        argc = kept;
    }

    void Register()
    {
        for (int round = 1; round <= m_nRounds; ++round) {
            for (const bool loaded : {false, true}) {
                if (loaded ? !m_bLoaded : !m_bIdle) {
                    continue;
                }
                std::vector<std::pair<const Shape*, std::size_t>> runs;
                for (const Shape& shape : m_Shapes) {
                    for (std::size_t k = 0; k < shape.sides.size(); ++k) {
                        runs.emplace_back(&shape, (k + round - 1) % shape.sides.size());
                    }
                }
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    const Shape* shape = runs[i].first;
                    const std::size_t side = runs[i].second;
                    const bool last = i + 1 == runs.size();
                    const std::string name = shape->name + "/" + shape->sides[side].name + "/" +
                                             (loaded ? "loaded" : "idle") + "/round:" + std::to_string(round);
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [this, shape, side, loaded, last, round](benchmark::State& state) {
                                                     Run(state, *shape, side, loaded, last, round);
                                                 })
                        ->Iterations(m_nIterations > 0 ? m_nIterations : shape->iterations)
                        ->UseRealTime()
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }

    void Record(const CSample& sample)
    {
        if (m_pCurrent != nullptr) {
            *m_pCurrent = sample;
        }
    }

    void PrintSummary() const
    {
        std::printf("\nPaired rounds: %d; CPU per item is the process's user + system time (getrusage) over the "
                    "timed loop, divided by the items.\n",
                    m_nRounds);
        for (const bool loaded : {false, true}) {
            const auto found = m_LoadAverages.find(loaded);
            if (found == m_LoadAverages.end()) {
                continue;
            }
            const Spread load = SpreadOf(found->second);
            std::printf("\n== %s: load average (1 min) %.1f [%.1f-%.1f]%s\n", loaded ? "Loaded" : "Idle", load.median,
                        load.low, load.high,
                        loaded ? (", with " + std::to_string(m_nLoadProcesses) + " busy processes of ours").c_str()
                               : "");
            std::printf("%-28s %-22s %26s %26s %22s %22s\n", "shape", "side", "items/s median [range]",
                        "CPU us/item median [range]", "rate / plain", "CPU / plain");
            for (const Shape& shape : m_Shapes) {
                const auto& plain = Samples(shape.name, shape.sides[0].name, loaded);
                for (const Side& side : shape.sides) {
                    const auto& samples = Samples(shape.name, side.name, loaded);
                    std::vector<double> rates, cpus, rateRatios, cpuRatios;
                    for (const auto& [round, sample] : samples) {
                        rates.push_back(sample.itemsPerSecond);
                        cpus.push_back(sample.cpuMicrosPerItem);
                        const auto pair = plain.find(round);
                        if (&side != &shape.sides[0] && pair != plain.end() && pair->second.itemsPerSecond > 0 &&
                            pair->second.cpuMicrosPerItem > 0) {
                            rateRatios.push_back(sample.itemsPerSecond / pair->second.itemsPerSecond);
                            cpuRatios.push_back(sample.cpuMicrosPerItem / pair->second.cpuMicrosPerItem);
                        }
                    }
                    if (rates.empty()) {
                        continue;
                    }
                    std::printf("%-28s %-22s %26s %26s %22s %22s\n", shape.name.c_str(), side.name.c_str(),
                                Text(SpreadOf(rates), "%.0f").c_str(), Text(SpreadOf(cpus), "%.3g").c_str(),
                                rateRatios.empty() ? "" : Text(SpreadOf(rateRatios), "%.2f").c_str(),
                                cpuRatios.empty() ? "" : Text(SpreadOf(cpuRatios), "%.2f").c_str());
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
    struct Spread {
        double median = 0, low = 0, high = 0;
    };
    using Key = std::string;

    static Spread SpreadOf(std::vector<double> values)
    {
        Spread spread;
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
    static std::string Text(const Spread& spread, const char* format)
    {
        const std::string pattern = std::string(format) + " [" + format + "-" + format + "]";
        char text[96];
        std::snprintf(text, sizeof(text), pattern.c_str(), spread.median, spread.low, spread.high);
        return text;
    }
    const std::map<int, CSample>& Samples(const std::string& shape, const std::string& side, bool loaded) const
    {
        static const std::map<int, CSample> none;
        const auto found = m_Samples.find(shape + "\n" + side + "\n" + (loaded ? "1" : "0"));
        return found != m_Samples.end() ? found->second : none;
    }

    void Run(benchmark::State& state, const Shape& shape, std::size_t side, bool loaded, bool last, int round)
    {
        if (loaded && !m_pLoad) {
            m_pLoad = std::make_unique<CCpuLoad>(UsableCpus(), kLoadLimitSeconds);
            m_nLoadProcesses = m_pLoad->Processes();
        }
        CSample sample;
        m_pCurrent = &sample;
        shape.sides[side].body(state);
        m_pCurrent = nullptr;
        m_LoadAverages[loaded].push_back(LoadAverage());
        if (sample.itemsPerSecond > 0) {
            m_Samples[shape.name + "\n" + shape.sides[side].name + "\n" + (loaded ? "1" : "0")][round] = sample;
        }
        if (last) {
            m_pLoad.reset();
        }
    }

    static constexpr int kLoadLimitSeconds = 600;

    std::vector<Shape> m_Shapes;
    int m_nRounds = 5;
    std::int64_t m_nIterations = 0;
    bool m_bIdle = true;
    bool m_bLoaded = true;
    std::unique_ptr<CCpuLoad> m_pLoad;
    int m_nLoadProcesses = 0;
    CSample* m_pCurrent = nullptr;
    std::map<Key, std::map<int, CSample>> m_Samples;
    std::map<bool, std::vector<double>> m_LoadAverages;
};

inline CMeter::CMeter() : m_dCpuStart(ProcessCpuSeconds()), m_WallStart(std::chrono::steady_clock::now())
{
    CALLGRIND_DUMP_STATS_AT("set-up");
}

inline void CMeter::Stop(benchmark::State& state, std::int64_t items)
{
    CALLGRIND_DUMP_STATS_AT("timed loop");
    const double cpu = ProcessCpuSeconds() - m_dCpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_WallStart).count();
    if (items <= 0 || wall <= 0) {
        return;
    }
    CSample sample;
    sample.itemsPerSecond = items / wall;
    sample.cpuMicrosPerItem = cpu * 1e6 / items;
    state.counters["cpu_us_per_item"] = sample.cpuMicrosPerItem;
    state.SetItemsProcessed(items);
    CRounds::Get().Record(sample);
}

// The main of a benchmark of paired rounds; register shapes in `shapes` first.
inline int Main(int argc, char** argv, const std::function<void()>& shapes)
{
    CRounds& rounds = CRounds::Get();
    rounds.ParseOptions(argc, argv);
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
