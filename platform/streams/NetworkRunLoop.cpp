#include "platform/streams/NetworkRunLoop.h"
#include "platform/system/ProcessEnd.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::streams {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kExitWait = std::chrono::seconds(2);

class CTimer : public platform::dispatch::CancelToken {
public:
    explicit CTimer(CNetworkRunLoop::Work work) : m_Work(std::move(work)) {}

    void cancel() override
    {
        CNetworkRunLoop::Work released;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bCancelled = true;
            released = std::move(m_Work);
        }
    }
    bool isCancelled() const override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bCancelled;
    }
    // The work, unless cancelled; a timer fires once.
    CNetworkRunLoop::Work Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bCancelled ? CNetworkRunLoop::Work() : std::move(m_Work);
    }

private:
    mutable std::mutex m_Mutex;
    bool m_bCancelled = false;
    CNetworkRunLoop::Work m_Work;
};

}  // namespace

struct CNetworkRunLoop::State {
    std::mutex mutex;
    std::vector<Work> queue;
    std::vector<Work> spare;  // the network thread's
    std::multimap<Clock::time_point, std::shared_ptr<CTimer>> timers;  // under mutex
    // Set with the timers (under mutex) to whether there are any: a pass without timers does
    // not take the lock for them (one added later signals the loop, which looks again).
    std::atomic<bool> hasTimers{false};
    std::shared_ptr<platform::runloop::CRunLoopSource> wakeUp;
    std::shared_ptr<platform::runloop::CRunLoop> runLoop;
    std::atomic<std::thread::id> thread;
    bool exiting = false;  // under mutex
    std::atomic<bool> exitingSeen{false};  // set with exiting: the loop looks without the lock
    bool parked = false;   // under mutex
    std::condition_variable parkedChanged;

    // At the process's end the thread stops between two pieces of work and stays parked,
    // having let go of OpenSSL's state for it, so that OpenSSL's own clean-up runs alone.
    void ParkIfExiting()
    {
        if (!exitingSeen.load(std::memory_order_acquire)) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!exiting) {
            return;
        }
        lock.unlock();
        OPENSSL_thread_stop();
        lock.lock();
        parked = true;
        parkedChanged.notify_all();
        parkedChanged.wait(lock, [] { return false; });
    }

    void RunQueued()
    {
        // The queue and the spare take turns: neither is allocated again once grown.
        std::vector<Work> taken;
        taken.swap(spare);
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(queue);
        }
        for (Work& work : taken) {
            ParkIfExiting();
            work();
        }
        taken.clear();
        if (taken.capacity() > spare.capacity()) {
            spare.swap(taken);
        }
    }

    // Fires the due timers; answers the wait until the next one (-1: none).
    int RunDueTimers()
    {
        for (;;) {
            if (!hasTimers.load(std::memory_order_acquire)) {
                return -1;
            }
            std::shared_ptr<CTimer> due;
            int wait = -1;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (timers.empty()) {
                    return -1;
                }
                const auto now = Clock::now();
                const auto first = timers.begin();
                if (first->first > now) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first->first - now).count();
                    wait = static_cast<int>(std::min<long long>(left, 60000));
                } else {
                    due = first->second;
                    timers.erase(first);
                    hasTimers.store(!timers.empty(), std::memory_order_relaxed);
                }
            }
            if (!due) {
                return wait;
            }
            if (Work work = due->Take()) {
                ParkIfExiting();
                work();
            }
        }
    }

    void Loop()
    {
        pthread_setname_np(pthread_self(), "WC network");
        for (;;) {
            ParkIfExiting();
            const int wait = RunDueTimers();
            runLoop->RunOnce(wait);
        }
    }
};

CNetworkRunLoop& CNetworkRunLoop::Shared()
{
    // Never destroyed: the thread may run while the process exits.
    static CNetworkRunLoop* shared = [] {
        // The loop's work may still use OpenSSL's state while the process ends.
        platform::system::KeepOpenSSLState();
        auto* loop = new CNetworkRunLoop();
        std::atexit([] {
            platform::system::RunProcessEndWork();
            Shared().StopAtExit();
        });
        return loop;
    }();
    return *shared;
}

void CNetworkRunLoop::StopAtExit()
{
    if (IsCurrent()) {
        return;  // the process ends from within the loop's own work
    }
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->exiting = true;
        m_pState->exitingSeen.store(true, std::memory_order_release);
    }
    m_pState->wakeUp->Signal();
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    m_pState->parkedChanged.wait_for(lock, kExitWait, [this] { return m_pState->parked; });
}

CNetworkRunLoop::CNetworkRunLoop() : m_pState(std::make_shared<State>())
{
    std::mutex started;
    std::condition_variable ready;
    bool running = false;
    std::thread thread([state = m_pState, &started, &ready, &running] {
        state->runLoop = platform::runloop::CRunLoop::GetCurrent();
        state->wakeUp = std::make_shared<platform::runloop::CRunLoopSource>([state] { state->RunQueued(); });
        state->runLoop->AddSource(state->wakeUp);
        state->thread = std::this_thread::get_id();
        {
            // Notified under the lock: the constructor's condition ends with it.
            std::lock_guard<std::mutex> lock(started);
            running = true;
            ready.notify_all();
        }
        state->Loop();
    });
    std::unique_lock<std::mutex> lock(started);
    ready.wait(lock, [&] { return running; });
    thread.detach();
}

void CNetworkRunLoop::Async(Work work)
{
    if (!work) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->queue.push_back(std::move(work));
    }
    m_pState->wakeUp->Signal();
}

void CNetworkRunLoop::Sync(const Work& work)
{
    bool exiting = false;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        exiting = m_pState->exiting;
    }
    // Once the process ends the loop runs nothing more: a destructor's work runs where it is asked.
    if (IsCurrent() || exiting) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Async([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
}

std::shared_ptr<platform::dispatch::CancelToken> CNetworkRunLoop::AsyncAfter(std::chrono::milliseconds delay, Work work)
{
    auto timer = std::make_shared<CTimer>(std::move(work));
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->timers.emplace(Clock::now() + std::max(delay, std::chrono::milliseconds(0)), timer);
        m_pState->hasTimers.store(true, std::memory_order_release);
    }
    // The loop works out its next wait again.
    m_pState->wakeUp->Signal();
    return timer;
}

bool CNetworkRunLoop::IsCurrent() const { return std::this_thread::get_id() == m_pState->thread.load(); }

platform::runloop::CRunLoop& CNetworkRunLoop::RunLoop() { return *m_pState->runLoop; }

}  // namespace platform::streams
