// bench-lib: kalvorn_static
// Posting to the core thread's loop, side by side with boost::asio::io_context::post:
// calls per second posted by the runner's own thread, from one producer thread and
// from four producer threads to the runner; the two shapes of Asio's own handler
// benchmarks (2 M calls queued while the runner is held, then run; a chain of 2 M
// calls each posting the next); and the post-to-run latency of a runner that had
// nothing to do for 50 us and for 2 ms before each post (median). The two shapes run in
// paired rounds, idle and beside a CPU load (PairedRounds.h), with process CPU per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/EventLoop.h"
#include "base/EventLoopThread.h"
#include "base/CoreFoundationEventLoop.h"
#include "PairedRounds.h"

namespace {

using vantorkit::CCoreFoundationEventLoop;
using vantorkit::CEventLoop;
using vantorkit::CEventLoopThread;
using vantorkit::IEventLoopListener;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerIteration = 100000;
constexpr int kShapeCalls = 2000000;
constexpr int kLatencySamples = 2000;

std::shared_ptr<CEventLoop> MakeLoop()
{
    return std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
}

// Sleeps until the flag is set (Set): the waiting thread takes no CPU from the runner.
void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag.load(std::memory_order_acquire)) {
        flag.wait(false, std::memory_order_acquire);
    }
}

void Set(std::atomic<bool>& flag)
{
    flag.store(true, std::memory_order_release);
    flag.notify_all();
}

// The loop running on its own thread.
struct KalvornTarget {
    std::shared_ptr<CEventLoop> loop = MakeLoop();
    CEventLoopThread thread;
    KalvornTarget() { thread.Start("Bench Loop", loop); }
    ~KalvornTarget() { thread.Stop(); }
    void Post(std::function<void()> call) { loop->PostMethod(std::move(call)); }
};

// An io_context run by one thread of its own.
struct AsioTarget {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread{[this] { context.run(); }};
    ~AsioTarget()
    {
        guard.reset();
        thread.join();
    }
    template <class Call>
    void Post(Call&& call)
    {
        boost::asio::post(context, std::forward<Call>(call));
    }
};

// Posts total calls from `producers` threads and waits until all ran.
template <class Target>
void PostFromProducers(Target& target, int producers, int total)
{
    std::atomic<int> remaining{total};
    std::atomic<bool> done{false};
    const auto produce = [&target, &remaining, &done](int count) {
        for (int i = 0; i < count; ++i) {
            target.Post([&remaining, &done] {
                if (remaining.fetch_sub(1, std::memory_order_relaxed) == 1) {
                    Set(done);
                }
            });
        }
    };
    std::vector<std::thread> threads;
    for (int p = 1; p < producers; ++p) {
        threads.emplace_back(produce, total / producers);
    }
    produce(total - (producers - 1) * (total / producers));
    for (std::thread& thread : threads) {
        thread.join();
    }
    WaitFor(done);
}

template <class Target>
void BM_Producers(benchmark::State& state)
{
    Target target;
    const int producers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        PostFromProducers(target, producers, kCallsPerIteration);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

// The runner's own thread posts the calls to itself.
template <class Target>
void BM_OneThread(benchmark::State& state)
{
    Target target;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        int ran = 0;
        target.Post([&target, &done, &ran] {
            for (int i = 0; i < kCallsPerIteration; ++i) {
                target.Post([&ran] { ++ran; });
            }
            target.Post([&done] { Set(done); });
        });
        WaitFor(done);
        benchmark::DoNotOptimize(ran);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}


// The calls are posted while the runner is held by a call of its own, then run at once.
template <class Target>
void BM_Queued(benchmark::State& state)
{
    Target target;
    const auto queued = [&target] {
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        std::atomic<bool> done{false};
        int ran = 0;
        target.Post([&holding, &release] {
            Set(holding);
            WaitFor(release);
        });
        WaitFor(holding);
        for (int i = 0; i < kShapeCalls; ++i) {
            target.Post([&ran] { ++ran; });
        }
        target.Post([&done] { Set(done); });
        Set(release);
        WaitFor(done);
        benchmark::DoNotOptimize(ran);
        return true;
    };
    bench::WarmUp(queued);
    bench::CMeter meter;
    for (auto _ : state) {
        queued();
    }
    meter.Stop(state, state.iterations() * kShapeCalls);
}

// Each call, on the runner, posts the next.
template <class Target>
struct CChain {
    Target& target;
    int left;
    // Apart from the count the runner writes.
    alignas(64) std::atomic<bool> done{false};
    void Next()
    {
        if (--left == 0) {
            Set(done);
            return;
        }
        target.Post([this] { Next(); });
    }
};

template <class Target>
void BM_Chained(benchmark::State& state)
{
    Target target;
    const auto chained = [&target] {
        CChain<Target> chain{target, kShapeCalls};
        target.Post([&chain] { chain.Next(); });
        WaitFor(chain.done);
        return true;
    };
    bench::WarmUp(chained);
    bench::CMeter meter;
    for (auto _ : state) {
        chained();
    }
    meter.Stop(state, state.iterations() * kShapeCalls);
}

// Median time from a post to the start of its call, the runner idle for the argument's
// microseconds before each post.
template <class Target>
void BM_Latency(benchmark::State& state)
{
    Target target;
    const auto idle = std::chrono::microseconds(state.range(0));
    std::vector<std::int64_t> samples;
    for (auto _ : state) {
        samples.clear();
        for (int i = 0; i < kLatencySamples; ++i) {
            std::this_thread::sleep_for(idle);
            std::atomic<std::int64_t> latency{-1};
            const auto posted = Clock::now();
            target.Post([&latency, posted] {
                latency.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count(),
                              std::memory_order_release);
            });
            std::int64_t value;
            while ((value = latency.load(std::memory_order_acquire)) < 0) {
            }
            samples.push_back(value);
        }
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    state.counters["median_ns"] = static_cast<double>(samples[samples.size() / 2]);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_OneThread, KalvornTarget)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_OneThread, AsioTarget)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Producers, KalvornTarget)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Producers, AsioTarget)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Latency, KalvornTarget)->Arg(50)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Latency, AsioTarget)->Arg(50)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, [] {
        auto& rounds = bench::CRounds::Get();
        rounds.AddShape("queued-2M", {{"asio", BM_Queued<AsioTarget>}, {"kit", BM_Queued<KalvornTarget>}}, 2);
        rounds.AddShape("chained-2M", {{"asio", BM_Chained<AsioTarget>}, {"kit", BM_Chained<KalvornTarget>}}, 4);
    });
}
