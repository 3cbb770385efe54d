#include "platform/dispatch/Queue.h"
#include "platform/dispatch/GrowingRing.h"
#include "platform/dispatch/SerialQueueRunLoop.h"
#include "platform/system/ProcessEnd.h"

#include <linux/futex.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::dispatch {

namespace {

using Clock = std::chrono::steady_clock;
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word");

constexpr unsigned kMinimumGlobalThreads = 4;
constexpr std::size_t kThreadNameBytes = 15;
// How long the process's end waits for the queues' running blocks.
constexpr std::chrono::seconds kExitWait{2};
// Blocks a serial queue runs back to back before it looks at its descriptors without waiting.
constexpr unsigned kBlocksBetweenDescriptorLooks = 64;

// One delayed block, which its token may cancel; its fields belong to the queue's lock.
struct Entry {
    Queue::Block block;
    bool started = false;
    std::atomic<bool> cancelled{false};
};

// A block due to run: queued as it is (nothing to allocate), or a delayed entry whose time came.
struct ReadyItem {
    Queue::Block block;
    std::shared_ptr<Entry> delayed;
};

// The queue is the thread's current one while this lives. The queues whose blocks this thread
// is running (a block may pump the main queue) are a chain of these frames, innermost first, so
// that nothing of it is destroyed when the thread (the host's, at exit) ends.
class CRunningHere {
public:
    explicit CRunningHere(const Queue::State* state) : m_pState(state), m_pOuter(t_pInnermost) { t_pInnermost = this; }
    ~CRunningHere() { t_pInnermost = m_pOuter; }
    CRunningHere(const CRunningHere&) = delete;
    CRunningHere& operator=(const CRunningHere&) = delete;

    static bool Runs(const Queue::State* state)
    {
        for (const CRunningHere* frame = t_pInnermost; frame != nullptr; frame = frame->m_pOuter) {
            if (frame->m_pState == state) {
                return true;
            }
        }
        return false;
    }

private:
    static thread_local const CRunningHere* t_pInnermost;

    const Queue::State* const m_pState;
    const CRunningHere* const m_pOuter;
};

thread_local const CRunningHere* CRunningHere::t_pInnermost = nullptr;

}  // namespace

struct Queue::State {
    enum class Kind { kSerial, kMain, kConcurrent };

    State(Kind queueKind, std::string queueLabel) : kind(queueKind), label(std::move(queueLabel)) {}

    // Moves the delayed entries that are due to the end of the ready list, in time order.
    void PromoteDue(Clock::time_point now)
    {
        while (!delayed.empty() && delayed.begin()->first <= now) {
            ready.push_back({nullptr, std::move(delayed.begin()->second)});
            delayed.erase(delayed.begin());
        }
    }

    // The next block to run (a delayed one marked started), or none; called with the lock held.
    Block TakeReady()
    {
        while (!ready.empty()) {
            ReadyItem& item = ready.front();
            if (!item.delayed) {
                Block block = std::move(item.block);
                ready.pop_front();
                return block;
            }
            const std::shared_ptr<Entry> delayed = std::move(item.delayed);
            ready.pop_front();
            if (!delayed->cancelled) {
                delayed->started = true;
                return std::move(delayed->block);
            }
        }
        ready.ReleaseRoomWhenDry();
        return nullptr;
    }

    // A thread with nothing to run sleeps in the kernel until woken or until the time given
    // (none: no limit). Called with the lock held; it is let go meanwhile. Its wake-ups may
    // come early: the caller looks again.
    void Sleep(std::unique_lock<std::mutex>& lock, const Clock::time_point* until)
    {
        if (runLoop && !exiting) {
            WaitInRunLoop(lock, until);
            return;
        }
        ++sleepers;
        const std::uint32_t seen = wakes.load(std::memory_order_relaxed);
        lock.unlock();
        timespec deadline{};
        if (until != nullptr) {
            const auto since = std::max(until->time_since_epoch(), Clock::duration::zero());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
            deadline.tv_sec = static_cast<time_t>(seconds.count());
            deadline.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - seconds).count());
        }
        // An absolute time on the monotonic clock (the steady clock's); a word changed since it
        // was read under the lock returns at once.
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes), FUTEX_WAIT_BITSET_PRIVATE, seen,
                until != nullptr ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
        lock.lock();
        --sleepers;
    }

    // A serial queue's thread waits in its run loop and handles the descriptors watched there,
    // as the queue; a signal of the wake-up source, or its time, ends the wait.
    void WaitInRunLoop(std::unique_lock<std::mutex>& lock, const Clock::time_point* until)
    {
        // The callbacks count as running blocks: the process's end waits for them too.
        ++sleepers;
        ++runningBlocks;
        lock.unlock();
        int timeoutMs = -1;
        if (until != nullptr) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        LookAtDescriptors(timeoutMs);
        lock.lock();
        --sleepers;
        if (--runningBlocks == 0 && exiting) {
            idle.notify_all();
        }
    }

    // Without the lock: handles what the run loop has ready, waiting at most timeoutMs.
    void LookAtDescriptors(int timeoutMs)
    {
        {
            const CRunningHere here(this);
            runLoop->RunOnce(timeoutMs);
        }
        blocksSinceLook = 0;
    }

    // Under the lock, after a change its thread must see before it sleeps (a block, a delayed
    // block, the end): counted before the sleepers are looked at.
    void Changed() { changes.fetch_add(1); }

    // A serial queue's thread that had nothing else to run when it took its block waits in its
    // run loop without the lock when nothing has changed since: it counts itself a sleeper first,
    // then looks (both sequentially consistent, as a change's count and its look at the
    // sleepers: one side sees the other). The block's count goes on for the callbacks. False:
    // something changed, and the lock decides.
    bool WaitUnlessChanged(std::uint32_t seen)
    {
        sleepers.fetch_add(1);
        if (changes.load() != seen) {
            sleepers.fetch_sub(1);
            return false;
        }
        LookAtDescriptors(-1);
        sleepers.fetch_sub(1);
        return true;
    }

    // After a change made under the lock, which also told whether anyone sleeps: a thread that
    // is running looks at the queue again before it sleeps, and is not woken.
    void Wake(bool all)
    {
        if (runLoop) {
            wakeUp->Signal();
            // Only the process's end (which wakes all) finds the thread parked on the word.
            if (!all) {
                return;
            }
        }
        wakes.fetch_add(1, std::memory_order_relaxed);
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes), FUTEX_WAKE_PRIVATE, all ? INT32_MAX : 1,
                nullptr, nullptr, 0);
    }

    // Runs the block outside the lock, with this queue marked as the thread's current one, and
    // lets go of it once it is no longer.
    void Run(Block& block)
    {
        {
            const CRunningHere here(this);
            block();
        }
        block = nullptr;
    }

    // At the process's end: nothing more starts, and the blocks running finish (until the
    // deadline) before the exit handlers registered earlier, OpenSSL's among them, run. The
    // threads stay parked with what is queued, as the process ends around them.
    void StopAtExit(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        exiting = true;
        Changed();
        if (sleepers > 0) {
            Wake(true);
        }
        idle.wait_until(lock, deadline, [this] { return runningBlocks == 0; });
    }

    // The lock is let go only to run a block; taking it back also takes the next one.
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Block block;
            for (;;) {
                // A queue let go of meanwhile still ends: its owner waits for that.
                if (exiting && !stopping) {
                    Sleep(lock, nullptr);
                    continue;
                }
                if (!delayed.empty()) {
                    PromoteDue(Clock::now());
                }
                block = TakeReady();
                if (block) {
                    ++runningBlocks;
                    break;
                }
                if (stopping) {
                    break;
                }
                if (delayed.empty()) {
                    Sleep(lock, nullptr);
                } else {
                    const Clock::time_point due = delayed.begin()->first;
                    Sleep(lock, &due);
                }
            }
            if (!block) {
                return;
            }
            // Nothing else to do once this block has run, unless something changes meanwhile.
            const bool idleAfter = runLoop && ready.empty() && delayed.empty() && !stopping;
            const std::uint32_t seen = changes.load(std::memory_order_relaxed);
            lock.unlock();
            Run(block);
            // A queue that always has blocks still hears its descriptors.
            if (runLoop && ++blocksSinceLook >= kBlocksBetweenDescriptorLooks) {
                LookAtDescriptors(0);
            }
            if (idleAfter) {
                WaitUnlessChanged(seen);
            }
            lock.lock();
            if (--runningBlocks == 0 && exiting) {
                idle.notify_all();
            }
        }
    }

    void Cancel(const std::shared_ptr<Entry>& entry)
    {
        Block released;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (entry->started || entry->cancelled) {
                return;
            }
            entry->cancelled = true;
            released = std::move(entry->block);
            ready.erase(std::remove_if(ready.begin(), ready.end(),
                                       [&](const ReadyItem& item) { return item.delayed == entry; }),
                        ready.end());
            for (auto it = delayed.begin(); it != delayed.end(); ++it) {
                if (it->second == entry) {
                    delayed.erase(it);
                    break;
                }
            }
        }
        // What the block holds is released outside the lock: it may queue blocks itself.
    }

    const Kind kind;
    const std::string label;
    std::mutex mutex;
    // The threads sleeping (changed under mutex, but for a serial queue's thread going to its run
    // loop without it), and the word they sleep on, changed by each wake-up.
    std::atomic<unsigned> sleepers{0};
    std::atomic<std::uint32_t> wakes{0};
    // Counts the changes a thread must see before it sleeps (changed under mutex).
    std::atomic<std::uint32_t> changes{0};
    CGrowingRing<ReadyItem> ready;  // keeps its room: queuing a block allocates nothing
    std::multimap<Clock::time_point, std::shared_ptr<Entry>> delayed;
    bool stopping = false;
    std::vector<std::thread> threads;
    // The process is ending; the blocks running now, and when none is.
    bool exiting = false;
    unsigned runningBlocks = 0;
    std::condition_variable idle;
    // Main queue: one pumping thread at a time.
    std::mutex pumpMutex;
    // Serial queue: the run loop its thread waits in and the source that wakes it.
    std::shared_ptr<platform::runloop::CRunLoop> runLoop;
    std::shared_ptr<platform::runloop::CRunLoopSource> wakeUp;
    unsigned blocksSinceLook = 0;  // the queue's thread
};

namespace {

class EntryToken : public CancelToken {
public:
    EntryToken(std::weak_ptr<Queue::State> state, std::shared_ptr<Entry> entry)
        : m_pState(std::move(state)), m_pEntry(std::move(entry))
    {
    }

    void cancel() override
    {
        if (const std::shared_ptr<Queue::State> state = m_pState.lock()) {
            state->Cancel(m_pEntry);
        }
    }

    bool isCancelled() const override { return m_pEntry->cancelled; }

private:
    std::weak_ptr<Queue::State> m_pState;
    std::shared_ptr<Entry> m_pEntry;
};

// The queues whose threads the process's end stops; never destroyed.
struct ExitRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Queue::State>> states;
};

// The run loops of the serial queues alive, by queue.
struct RunLoopRegistry {
    std::mutex mutex;
    std::map<const Queue*, std::shared_ptr<platform::runloop::CRunLoop>> loops;
};

RunLoopRegistry& RunLoops()
{
    static auto* registry = new RunLoopRegistry;
    return *registry;
}

ExitRegistry& Registry()
{
    static auto* registry = new ExitRegistry;
    return *registry;
}

void StopQueuesAtExit()
{
    platform::system::RunProcessEndWork();
    std::vector<std::shared_ptr<Queue::State>> states;
    {
        ExitRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto& entry : registry.states) {
            if (auto state = entry.lock()) {
                states.push_back(std::move(state));
            }
        }
    }
    const Clock::time_point deadline = Clock::now() + kExitWait;
    for (const auto& state : states) {
        state->StopAtExit(deadline);
    }
}

// The queue's threads stop with the others at the process's end.
void StopAtExitWithTheOthers(const std::shared_ptr<Queue::State>& state)
{
    static const bool stopsAtExit = [] {
        // Blocks still running at the process's end may use OpenSSL's state.
        platform::system::KeepOpenSSLState();
        return std::atexit(StopQueuesAtExit) == 0;
    }();
    (void)stopsAtExit;
    ExitRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::erase_if(registry.states, [](const std::weak_ptr<Queue::State>& entry) { return entry.expired(); });
    registry.states.push_back(state);
}

// The queue's thread; what OpenSSL keeps for it (random generators, error queue) goes when
// its work ends.
void StartThread(const std::shared_ptr<Queue::State>& state, const std::string& name)
{
    state->threads.emplace_back([state, name] {
        pthread_setname_np(pthread_self(), name.substr(0, kThreadNameBytes).c_str());
        state->Work();
        OPENSSL_thread_stop();
    });
}

}  // namespace

Queue::Queue(std::shared_ptr<State> state) : m_pState(std::move(state)) {}

Queue::~Queue()
{
    if (m_pState->runLoop) {
        RunLoopRegistry& registry = RunLoops();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.loops.erase(this);
    }
    std::multimap<Clock::time_point, std::shared_ptr<Entry>> dropped;
    bool parked = false;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        parked = m_pState->exiting;
        if (!parked) {
            m_pState->stopping = true;
            m_pState->Changed();
            dropped.swap(m_pState->delayed);
        }
    }
    if (!parked) {
        m_pState->Wake(true);
    }
    for (std::thread& thread : m_pState->threads) {
        // The last reference may go inside one of the queue's own blocks, or at the process's
        // end after the thread has parked for good (held by a global): it is not waited for,
        // and what it holds stays.
        if (parked || thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::shared_ptr<Queue> Queue::serial(const std::string& label)
{
    auto state = std::make_shared<State>(State::Kind::kSerial, label);
    auto loop = std::make_shared<platform::runloop::CRunLoop>();
    auto wakeUp = std::make_shared<platform::runloop::CRunLoopSource>();
    // Without a run loop the thread sleeps on its word, as the other queues' do.
    if (loop->IsValid() && loop->AddSource(wakeUp)) {
        state->runLoop = loop;
        state->wakeUp = std::move(wakeUp);
    }
    StopAtExitWithTheOthers(state);
    StartThread(state, label.empty() ? std::string("dispatch") : label);
    std::shared_ptr<Queue> queue(new Queue(std::move(state)));
    if (queue->m_pState->runLoop) {
        RunLoopRegistry& registry = RunLoops();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.loops[queue.get()] = queue->m_pState->runLoop;
    }
    return queue;
}

std::shared_ptr<Queue> Queue::main()
{
    // Never destroyed: blocks may be queued to it until the process ends.
    static const auto* queue =
        new std::shared_ptr<Queue>(new Queue(std::make_shared<State>(State::Kind::kMain, "main")));
    return *queue;
}

std::shared_ptr<Queue> Queue::global()
{
    static const auto* queue = [] {
        auto state = std::make_shared<State>(State::Kind::kConcurrent, "global");
        const unsigned count = std::max(kMinimumGlobalThreads, std::thread::hardware_concurrency());
        StopAtExitWithTheOthers(state);
        for (unsigned i = 0; i < count; ++i) {
            StartThread(state, "dispatch-global");
        }
        // The threads stay until the process ends.
        for (std::thread& thread : state->threads) {
            thread.detach();
        }
        state->threads.clear();
        return new std::shared_ptr<Queue>(new Queue(std::move(state)));
    }();
    return *queue;
}

const std::string& Queue::label() const { return m_pState->label; }

void Queue::async(Block block)
{
    if (!block) {
        return;
    }
    // Once queued, the block may run and let go of the last reference to the queue, and the
    // thread end, before this returns: what the wake-up needs is taken under the lock.
    std::shared_ptr<State> toWake;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->ready.push_back({std::move(block), nullptr});
        m_pState->Changed();
        // A serial queue's own thread (in a block or a descriptor's callback) looks at the
        // blocks again before it waits.
        if (m_pState->sleepers > 0 && !(m_pState->runLoop && isCurrent())) {
            toWake = m_pState;
        }
    }
    if (toWake) {
        toWake->Wake(false);
    }
}

std::shared_ptr<CancelToken> Queue::asyncAfter(std::chrono::nanoseconds delay, Block block)
{
    auto entry = std::make_shared<Entry>();
    // Held: the block may run and let go of the last reference to the queue before this returns.
    const std::shared_ptr<State> state = m_pState;
    if (!block) {
        entry->cancelled = true;
        return std::make_shared<EntryToken>(state, std::move(entry));
    }
    entry->block = std::move(block);
    const Clock::time_point due = Clock::now() + std::max(delay, std::chrono::nanoseconds(0));
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->delayed.emplace(due, entry);
        state->Changed();
        sleeping = state->sleepers > 0;
    }
    // A sleeping thread works out its wake-up time again.
    if (sleeping) {
        state->Wake(true);
    }
    return std::make_shared<EntryToken>(state, std::move(entry));
}

bool Queue::isCurrent() const { return CRunningHere::Runs(m_pState.get()); }

std::size_t Queue::drain()
{
    if (m_pState->kind != State::Kind::kMain || isCurrent()) {
        return 0;
    }
    std::lock_guard<std::mutex> pump(m_pState->pumpMutex);
    std::size_t due = 0;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->PromoteDue(Clock::now());
        due = m_pState->ready.size();
    }
    // Blocks queued while these run wait for the next call.
    std::size_t ran = 0;
    for (std::size_t i = 0; i < due; ++i) {
        Block block;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            block = m_pState->TakeReady();
        }
        if (!block) {
            break;
        }
        m_pState->Run(block);
        ++ran;
    }
    return ran;
}

bool Queue::runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout)
{
    if (m_pState->kind != State::Kind::kMain || isCurrent() || !predicate) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
    std::lock_guard<std::mutex> pump(m_pState->pumpMutex);
    for (;;) {
        if (predicate()) {
            return true;
        }
        Block block;
        {
            std::unique_lock<std::mutex> lock(m_pState->mutex);
            for (;;) {
                const Clock::time_point now = Clock::now();
                m_pState->PromoteDue(now);
                block = m_pState->TakeReady();
                if (block || now >= deadline) {
                    break;
                }
                Clock::time_point wake = deadline;
                if (!m_pState->delayed.empty()) {
                    wake = std::min(wake, m_pState->delayed.begin()->first);
                }
                m_pState->Sleep(lock, &wake);
            }
        }
        if (!block) {
            return predicate();
        }
        m_pState->Run(block);
    }
}

std::shared_ptr<platform::runloop::CRunLoop> SerialQueueRunLoop(const Queue& queue)
{
    RunLoopRegistry& registry = RunLoops();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.loops.find(&queue);
    return found != registry.loops.end() ? found->second : nullptr;
}

}  // namespace platform::dispatch
