// The core thread's loop: fires due timers, runs the calls any thread posts,
// in posting order, and otherwise waits in the platform's run loop until the
// next timer is due or something wakes it. The platform half (waking, waiting,
// the clock, descriptors, run-loop sources, sockets) is supplied by a subclass.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <typeinfo>
#include <vector>

#include "base/Listenable.h"
#include "base/OMCollector.h"
#include "base/PostedCall.h"

namespace platform::runloop {
class CRunLoopSource;
}

namespace vantorkit {

class CSocket;
class CTimer;

class IEventLoopListener {
public:
    virtual ~IEventLoopListener() = default;
    virtual void OnProcessingStarted() = 0;
    virtual void OnShutdownComplete() = 0;
};

class CEventLoop : public CListenable<IEventLoopListener>, public IOperatingMeasurementsCollectorListener {
public:
    // A small call (a few shared pointers) is queued without an allocation of its own.
    using Method = CPostedCall;
    // (descriptor, events): bit 0 readable, bit 1 writable.
    using FileDescriptorCallback = std::function<void(std::int32_t, std::uint16_t)>;
    using RunLoopSourcePtr = std::shared_ptr<platform::runloop::CRunLoopSource>;

    enum : std::uint16_t { eFD_READ = 1, eFD_WRITE = 2 };
    static constexpr std::uint64_t kWaitForever = std::numeric_limits<std::uint64_t>::max();

    explicit CEventLoop(const std::weak_ptr<IEventLoopListener>& listener);
    ~CEventLoop() override;
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    virtual void AttachPermanently() {}
    // From any thread: shortens the loop's current or next wait.
    virtual void WakeUp() = 0;
    virtual void AddFileDescriptor(std::int32_t descriptor, FileDescriptorCallback callback,
                                   std::uint16_t events) = 0;
    virtual void RemoveFileDescriptor(std::int32_t descriptor) = 0;
    virtual bool AddRunLoopSource(const RunLoopSourcePtr& source) = 0;
    virtual bool RemoveRunLoopSource(const RunLoopSourcePtr& source) = 0;
    virtual bool TriggerRunLoop(const RunLoopSourcePtr& source) = 0;
    virtual void AddSocket(CSocket* socket) = 0;
    virtual void UpdateSocket(CSocket* socket) = 0;
    virtual void RemoveSocket(CSocket* socket) = 0;
    // Calls queued or timers set.
    virtual bool HasWork();
    // The loop clock: milliseconds, the clock of the timer set.
    virtual std::uint64_t GetCurrentTimeMs() = 0;
    // Waits at most waitLimitMs (kWaitForever: no limit) or until woken.
    virtual void RunOnce(std::uint64_t waitLimitMs) = 0;
    // Runs what the loop's descriptors and sources have ready, without waiting.
    virtual void RunReadySources() {}
    virtual void AttachToCurrentRunLoop() {}
    virtual void DetachFromRunLoop() {}

    // Writes the "EL OM" block and starts a new measurement period.
    void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) override;

    // Runs the loop on the calling thread until it is stopped; once per loop.
    void Run();
    // From any thread; a stopped loop never runs again.
    void Stop();
    // From any thread; dropped (destroyed unrun) with a warning once the loop is stopped.
    // Taken by reference: the call moves once, into the queue.
    void PostMethod(Method&& method);
    // Loop thread only, once the loop runs.
    void AddUpdateTimer(CTimer* timer);
    void RemoveTimer(CTimer* timer);
    // True before the loop runs and on the loop thread.
    bool CheckCallingThreadId(const char* method);
    bool PrepareForSuspendInterval(std::uint32_t intervalMs);
    void SetOperatingMeasurementsCollector(const std::shared_ptr<COperatingMeasurementsCollector>& collector);
    // From any thread.
    void LogActiveCallbacks();

    // Loop thread only: whether a call posted before now has yet to run.
    bool HasWaitingMethods() const
    {
        return m_nBatchLeft != 0 || !m_OwnQueue.empty() || m_bWorkPosted.load(std::memory_order_acquire);
    }

    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
    bool IsStopped() const { return m_bStopped.load(std::memory_order_acquire); }

protected:
    // The clock of the posted-call measurements, in nanoseconds.
    virtual std::uint64_t GetMeasurementTimeNs();
    // Loop thread, within RunOnce once something has run there that is not the loop's own
    // (a wait that goes on after handling I/O of its own): how much longer the wait may go on
    // (kWaitForever: no limit), or 0 when the loop has work first: a call posted, a timer due, a stop.
    std::uint64_t WaitAgainLimitMs();

private:
    struct Entry {
        Entry(Method&& call, std::uint64_t postedNs) noexcept : method(std::move(call)), postTimeNs(postedNs) {}
        Method method;
        std::uint64_t postTimeNs;
    };
    struct TimerOrder {
        bool operator()(const CTimer* a, const CTimer* b) const;
    };
    struct TimerCounters {
        std::uint32_t oneShotAdded = 0;
        std::uint32_t oneShotRemoved = 0;
        std::uint32_t oneShotExpired = 0;
        std::uint32_t repeatAdded = 0;
        std::uint32_t repeatRemoved = 0;
        std::uint32_t repeatExpired = 0;
    };

    // Fires due timers; lowers waitLimitMs to the next expiry. True when one fired.
    bool ProcessTimers(std::uint64_t nowMs, std::uint64_t& waitLimitMs);
    // Runs the queued calls; true when there were any.
    bool ProcessPostedMethods();
    // Sleeps in RunOnce unless a call was posted.
    void WaitForWork(std::uint64_t waitLimitMs);
    // Under the queue lock: adds the figures of the batches run since its last hold to the period's.
    void AddBatchStatistics();
    void NotifyListeners(void (IEventLoopListener::*event)());
    void LogTimers();
    static std::uint64_t ExpiryFrom(std::uint64_t nowMs, std::uint64_t timeoutMs);

    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopped{false};
    // Written under the queue lock.
    std::atomic<bool> m_bWorkPosted{false};
    // Under the queue lock: the loop sleeps in RunOnce, so a post must wake it.
    // An awake loop looks for posted calls under that lock before it sleeps.
    bool m_bSleeping = false;
    // Under the queue lock: the loop's thread is in Run; calls refused meanwhile, let go at its end.
    bool m_bInRun = false;
    std::vector<Method> m_Dropped;

    std::set<CTimer*, TimerOrder> m_Timers;

    // Never held while a call runs or anything is logged.
    std::mutex m_QueueLock;
    std::vector<Entry> m_Queue;
    // Loop thread: calls that its own calls, timers and descriptor callbacks posted while
    // the queue was empty, without the lock; they run before the queue's.
    std::vector<Entry> m_OwnQueue;
    std::vector<Entry> m_Batch;  // loop thread: the calls being run; keeps its capacity
    std::size_t m_nBatchLeft = 0;  // loop thread: calls of the batch after the running one
    // The queue high-water mark is the largest batch.
    COMCallStatistics m_Statistics;
    // Loop thread: the figures of the batches (and own posts) since the last hold of the
    // queue lock, added to the period's under the next one (taking a batch, before
    // sleeping, or after kMaxUnreportedCalls calls).
    COMCallStatistics::Period m_LastBatch;
    // Loop thread: when the last call of the batch ended, while nothing but the
    // loop itself has run since (the next batch starts then, without a clock reading).
    std::uint64_t m_ullLastCallEndNs = 0;
    bool m_bLastCallEndCurrent = false;
    // Loop thread: when the descriptors and sources last had their turn while calls kept coming.
    std::uint64_t m_ullLastSourcesTurnNs = 0;
    // Loop thread: the start of the call running now.
    std::uint64_t m_ullCallStartNs = 0;
    bool m_bInCall = false;

    std::atomic<bool> m_bHasThreadId{false};
    std::atomic<pthread_t> m_ThreadId{};
    std::shared_ptr<COperatingMeasurementsCollector> m_pCollector;
    // Target type of the call running now, for diagnostics from any thread.
    std::atomic<const std::type_info*> m_pExecuting{nullptr};

    TimerCounters m_TimerCounters;
};

}  // namespace vantorkit
