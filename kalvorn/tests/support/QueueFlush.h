// Runs a block on a dispatch queue and waits for it: whatever the queue held before has
// run by the time this returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace vantorkit::test {

// The thread the block ran on; an empty id when it had not run within the limit.
inline std::thread::id FlushQueue(const std::shared_ptr<platform::dispatch::Queue>& queue,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    struct Flag {
        std::mutex mutex;
        std::condition_variable ran;
        std::thread::id thread;
        bool done = false;
    };
    // Shared with the block, which may outlive a wait that gave up.
    auto flag = std::make_shared<Flag>();
    queue->async([flag] {
        std::lock_guard<std::mutex> lock(flag->mutex);
        flag->thread = std::this_thread::get_id();
        flag->done = true;
        flag->ran.notify_all();
    });
    std::unique_lock<std::mutex> lock(flag->mutex);
    flag->ran.wait_for(lock, limit, [&] { return flag->done; });
    return flag->thread;
}

}  // namespace vantorkit::test
