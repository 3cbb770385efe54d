#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

// Without a limit two operations run at once: each waits for the other.
TEST(OperationQueue, RunsOperationsTogetherUnlessLimited)
{
    const auto queue = OperationQueue::create();
    EXPECT_EQ(queue->maxConcurrentOperationCount(), OperationQueue::kDefaultMaxConcurrentOperationCount);
    std::promise<void> first;
    std::promise<void> second;
    std::shared_future<void> firstRan = first.get_future().share();
    std::shared_future<void> secondRan = second.get_future().share();
    std::promise<bool> done;
    queue->addOperationWithBlock([&, secondRan] {
        first.set_value();
        done.set_value(secondRan.wait_for(10s) == std::future_status::ready);
    });
    queue->addOperationWithBlock([&, firstRan] {
        firstRan.wait();
        second.set_value();
    });
    auto together = done.get_future();
    ASSERT_EQ(together.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(together.get());

    // With a limit of one they start in order, one at a time.
    queue->setMaxConcurrentOperationCount(1);
    std::mutex mutex;
    std::vector<int> order;
    int running = 0;
    int most = 0;
    std::promise<void> last;
    for (int i = 0; i < 10; ++i) {
        queue->addOperationWithBlock([&, i] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                most = std::max(most, ++running);
                order.push_back(i);
            }
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            if (i == 9) {
                last.set_value();
            }
        });
    }
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace platform::dispatch
