/*
 * Keeps added blocks in arrival order and hands them to the global queue while slots are free;
 * adding a block, finishing one and changing the limit all go through StartWaiting under one lock.
 */
#include "platform/dispatch/OperationQueue.h"

#include <deque>
#include <mutex>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    std::mutex mutex;
    std::deque<Block> waiting;
    std::size_t running = 0;
    std::size_t limit = kDefaultMaxConcurrentOperationCount;

    // Starts what the limit allows; called with the lock held.
    void StartWaiting()
    {
        while (!waiting.empty() && (limit == 0 || running < limit)) {
            Block block = std::move(waiting.front());
            waiting.pop_front();
            ++running;
            // The captured state outlives the OperationQueue, so blocks still waiting run after it
            // is gone. async only queues, so no block runs under this lock and a block may add
            // others.
            Queue::global()->async([state = shared_from_this(), block = std::move(block)] {
                block();
                std::lock_guard<std::mutex> lock(state->mutex);
                --state->running;
                state->StartWaiting();
            });
        }
    }
};

OperationQueue::OperationQueue() : m_pState(std::make_shared<State>()) {}

std::shared_ptr<OperationQueue> OperationQueue::create() { return std::shared_ptr<OperationQueue>(new OperationQueue()); }

void OperationQueue::addOperationWithBlock(Block block)
{
    if (!block) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->waiting.push_back(std::move(block));
    m_pState->StartWaiting();
}

std::size_t OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->limit;
}

void OperationQueue::setMaxConcurrentOperationCount(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    // Lowering the limit from 4 to 2 with four running stops none of them: the next starts once
    // running is down to 1.
    m_pState->limit = count;
    m_pState->StartWaiting();
}

}  // namespace platform::dispatch
