/*
 * Runs posted functions on detached threads that share one mutex, deque and idle count; the lock
 * is released while work runs, so work may post more.
 */
#include "platform/nw/WorkQueue.h"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace platform::nw {

WorkQueue& WorkQueue::Global()
{
    static WorkQueue* queue = new WorkQueue();
    return *queue;
}

void WorkQueue::Async(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Work.push_back(std::move(work));
    // A notified thread counts as idle until it wakes, so idle threads are weighed against the
    // work queued earlier. With one item already waiting, two idle threads suffice (2 > 1), but
    // one does not (1 > 1), and a thread is started.
    if (m_nIdle > m_Work.size() - 1) {
        m_WorkArrived.notify_one();
        return;
    }
    if (m_nThreads < kMaxThreads) {
        ++m_nThreads;
        std::thread([this] { Run(); }).detach();
    } else {
        m_WorkArrived.notify_one();
    }
}

void WorkQueue::Run()
{
    pthread_setname_np(pthread_self(), "nw-work");
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        ++m_nIdle;
        const bool arrived = m_WorkArrived.wait_for(lock, std::chrono::seconds(kIdleSeconds),
                                                    [this] { return !m_Work.empty(); });
        --m_nIdle;
        if (!arrived) {
            --m_nThreads;
            return;
        }
        std::function<void()> work = std::move(m_Work.front());
        m_Work.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // what it held goes before the next wait
        lock.lock();
    }
}

}  // namespace platform::nw
