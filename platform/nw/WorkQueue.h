// Work that may block for a while (a name lookup, a peer verification that
// waits for its answer), away from the threads that drive connections: a
// process-wide pool of at most kMaxThreads threads, started as work arrives
// and ended after kIdleSeconds without work. Work runs in posting order as
// threads free up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::nw {

class WorkQueue {
public:
    static constexpr std::size_t kMaxThreads = 16;
    static constexpr int kIdleSeconds = 10;

    // The queue lives as long as the process: its threads may still wait at exit.
    static WorkQueue& Global();

    // From any thread.
    void Async(std::function<void()> work);

private:
    WorkQueue() = default;
    void Run();

    std::mutex m_Mutex;
    std::condition_variable m_WorkArrived;
    std::deque<std::function<void()>> m_Work;
    std::size_t m_nThreads = 0;
    std::size_t m_nIdle = 0;
};

}  // namespace platform::nw
