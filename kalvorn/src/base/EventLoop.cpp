#include "base/EventLoop.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/Assert.h"
#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/Timer.h"
#include "platform/foundation/NSAutoreleasePoolScope.h"
#include "platform/runloop/SleepUnlessPosted.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "CEventLoop";
constexpr std::uint64_t kLongProcessingTimeNs = 1000000000;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;
// Calls the loop runs from its own queue before it adds their figures to the period's.
constexpr std::uint64_t kMaxUnreportedCalls = 1024;
// While calls keep coming, the descriptors and sources still get a turn this often.
constexpr std::uint64_t kSourcesTurnIntervalNs = 10 * kNanosecondsPerMillisecond;

const void* AsPointer(pthread_t id) { return reinterpret_cast<const void*>(id); }

// The loop whose Run this thread is in.
thread_local const CEventLoop* t_pRunningLoop = nullptr;
}  // namespace

bool CEventLoop::TimerOrder::operator()(const CTimer* a, const CTimer* b) const
{
    if (a->GetExpiry() != b->GetExpiry()) {
        return a->GetExpiry() < b->GetExpiry();
    }
    return a->GetId() < b->GetId();
}

CEventLoop::CEventLoop(const std::weak_ptr<IEventLoopListener>& listener)
{
    if (listener.lock()) {
        AddListener(listener);
    }
}

CEventLoop::~CEventLoop()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "~CEventLoop");
    if (m_pCollector) {
        m_pCollector->UnregisterOperatingMeasurementsCollectorListener(this);
    }
}

bool CEventLoop::HasWork()
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return !m_Queue.empty() || !m_OwnQueue.empty() || !m_Timers.empty();
}

std::uint64_t CEventLoop::GetMeasurementTimeNs() { return GetMonotonicTime(); }

std::uint64_t CEventLoop::ExpiryFrom(std::uint64_t nowMs, std::uint64_t timeoutMs)
{
    // Periods are at least 1 ms, so a re-armed timer is never due again in the pass that fired it.
    const std::uint64_t period = std::max<std::uint64_t>(timeoutMs, 1);
    return nowMs > kWaitForever - period ? kWaitForever : nowMs + period;
}

void CEventLoop::Run()
{
    m_ThreadId.store(pthread_self(), std::memory_order_relaxed);
    m_bHasThreadId.store(true, std::memory_order_release);
    VT_LOG_INFO << VT_PREFIX(kClassName, "Run") << "Enter ";

    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_bInRun = true;
    }
    m_bRunning.store(true);
    if (m_bStopped.load()) {
        // Stop came first: run only what was posted before it.
        m_bRunning.store(false);
    }
    AttachToCurrentRunLoop();
    const CEventLoop* const outerLoop = std::exchange(t_pRunningLoop, this);
    NotifyListeners(&IEventLoopListener::OnProcessingStarted);

    while (m_bRunning.load(std::memory_order_acquire) || m_bWorkPosted.load(std::memory_order_acquire) ||
           !m_OwnQueue.empty()) {
        platform::foundation::NSAutoreleasePoolScope pool;
        std::uint64_t waitLimitMs = kWaitForever;
        // Without timers the loop clock is not read.
        bool didSomething = !m_Timers.empty() && ProcessTimers(GetCurrentTimeMs(), waitLimitMs);
        if (didSomething) {
            m_bLastCallEndCurrent = false;
        }
        if (ProcessPostedMethods()) {
            didSomething = true;
        }
        if (!didSomething) {
            WaitForWork(waitLimitMs);
        } else if (m_bLastCallEndCurrent && m_ullLastCallEndNs - m_ullLastSourcesTurnNs >= kSourcesTurnIntervalNs) {
            // Calls that keep coming must not starve the descriptors (a flood of messages
            // would hold back every socket's answer): they get a turn at least this often.
            m_ullLastSourcesTurnNs = m_ullLastCallEndNs;
            RunReadySources();
        }
    }

    std::vector<Method> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        AddBatchStatistics();
        m_bInRun = false;
        dropped.swap(m_Dropped);
    }
    // What the calls refused while the loop finished held goes here, where the loop's own
    // objects (timers among them) may be let go.
    dropped.clear();
    t_pRunningLoop = outerLoop;
    m_bStopped.store(true);
    m_bRunning.store(false);
    if (m_bWorkPosted.load(std::memory_order_acquire)) {
        VT_LOG_ERROR << "Event loop leaving work undone!";
    }
    DetachFromRunLoop();
    NotifyListeners(&IEventLoopListener::OnShutdownComplete);
    VT_LOG_INFO << VT_PREFIX(kClassName, "Run") << "Leave ";
}

void CEventLoop::WaitForWork(std::uint64_t waitLimitMs)
{
    platform::runloop::SleepUnlessPosted(
        m_QueueLock, m_bSleeping,
        [this] {
            AddBatchStatistics();
            return m_bWorkPosted.load(std::memory_order_relaxed) || !m_OwnQueue.empty();
        },
        [this, waitLimitMs] { RunOnce(waitLimitMs); });
    m_bLastCallEndCurrent = false;
}

std::uint64_t CEventLoop::WaitAgainLimitMs()
{
    if (!m_bRunning.load(std::memory_order_acquire) || m_bWorkPosted.load(std::memory_order_acquire) ||
        !m_OwnQueue.empty()) {
        return 0;
    }
    if (m_Timers.empty()) {
        return kWaitForever;
    }
    const std::uint64_t nowMs = GetCurrentTimeMs();
    const std::uint64_t expiry = (*m_Timers.begin())->GetExpiry();
    return expiry > nowMs ? expiry - nowMs : 0;
}

void CEventLoop::AddBatchStatistics()
{
    COMCallStatistics::Period& period = m_Statistics.current;
    period.posted += m_LastBatch.posted;
    period.processed += m_LastBatch.processed;
    period.queueTimeSumNs += m_LastBatch.queueTimeSumNs;
    period.processTimeSumNs += m_LastBatch.processTimeSumNs;
    period.queueTimeMaxNs = std::max(period.queueTimeMaxNs, m_LastBatch.queueTimeMaxNs);
    period.processTimeMaxNs = std::max(period.processTimeMaxNs, m_LastBatch.processTimeMaxNs);
    period.queueHighWater = std::max(period.queueHighWater, m_LastBatch.queueHighWater);
    m_LastBatch = COMCallStatistics::Period{};
}

bool CEventLoop::ProcessTimers(std::uint64_t nowMs, std::uint64_t& waitLimitMs)
{
    bool fired = false;
    // Back to the first element after every callback: it may add or remove timers.
    while (!m_Timers.empty()) {
        CTimer* timer = *m_Timers.begin();
        if (timer->GetExpiry() > nowMs) {
            waitLimitMs = timer->GetExpiry() - nowMs;
            break;
        }
        m_Timers.erase(m_Timers.begin());
        if (timer->IsRepeating()) {
            timer->SetExpiry(ExpiryFrom(nowMs, timer->GetTimeout()));
            m_Timers.insert(timer);
            ++m_TimerCounters.repeatExpired;
        } else {
            ++m_TimerCounters.oneShotRemoved;
            ++m_TimerCounters.oneShotExpired;
        }
        fired = true;
        timer->Expire();
    }
    return fired;
}

bool CEventLoop::ProcessPostedMethods()
{
    // The loop's own calls come first: they were posted while the queue was empty. The
    // batch's buffer goes back to the queue it came from, so that each keeps its capacity.
    if (!m_OwnQueue.empty()) {
        m_Batch.swap(m_OwnQueue);
    }
    // A post this misses is seen under the lock before the loop sleeps.
    if (m_bWorkPosted.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_Batch.empty()) {
            m_Batch.swap(m_Queue);
        } else {
            std::move(m_Queue.begin(), m_Queue.end(), std::back_inserter(m_Batch));
            m_Queue.clear();
        }
        m_bWorkPosted.store(false, std::memory_order_relaxed);
        AddBatchStatistics();
    } else if (m_Batch.empty()) {
        return false;
    } else if (m_LastBatch.processed >= kMaxUnreportedCalls) {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        AddBatchStatistics();
    }

    std::uint64_t longestNs = 0;
    COMCallStatistics::Period& batch = m_LastBatch;
    // One clock reading ends a call and starts the next; the batch starts when the last one
    // ended if the loop went straight on from there.
    std::uint64_t endNs = m_bLastCallEndCurrent ? m_ullLastCallEndNs : GetMeasurementTimeNs();
    m_nBatchLeft = m_Batch.size();
    for (Entry& entry : m_Batch) {
        --m_nBatchLeft;
        m_pExecuting.store(&entry.method.target_type(), std::memory_order_release);
        const std::uint64_t startNs = endNs;
        m_ullCallStartNs = startNs;
        m_bInCall = true;
        entry.method();
        m_bInCall = false;
        endNs = GetMeasurementTimeNs();
        m_pExecuting.store(nullptr, std::memory_order_release);

        const std::uint64_t waitNs = startNs > entry.postTimeNs ? startNs - entry.postTimeNs : 0;
        const std::uint64_t processNs = endNs > startNs ? endNs - startNs : 0;
        if (processNs > longestNs) {
            longestNs = processNs;
            batch.processTimeMaxNs = std::max(batch.processTimeMaxNs, processNs);
            if (processNs >= kLongProcessingTimeNs) {
                VT_LOG_WARNING << VT_PREFIX(kClassName, "Run")
                               << "Detected long processing time for event loop callback. Processing time (msec) = "
                               << processNs / kNanosecondsPerMillisecond
                               << ", signature = " << GetDemangledTypeName(entry.method.target_type());
            }
        }
        ++batch.processed;
        batch.queueTimeSumNs += waitNs;
        batch.queueTimeMaxNs = std::max(batch.queueTimeMaxNs, waitNs);
        batch.processTimeSumNs += processNs;
    }
    batch.queueHighWater = std::max<std::uint64_t>(batch.queueHighWater, m_Batch.size());
    m_Batch.clear();
    m_ullLastCallEndNs = endNs;
    m_bLastCallEndCurrent = true;
    return true;
}

void CEventLoop::NotifyListeners(void (IEventLoopListener::*event)())
{
    NotifyLiveListeners([event](IEventLoopListener& listener) { (listener.*event)(); });
}

void CEventLoop::Stop()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "Stop");
    // Stopped before running is cleared, so that a Run starting meanwhile sees one or the other.
    m_bStopped.store(true);
    m_bRunning.store(false);
    WakeUp();
}

void CEventLoop::PostMethod(Method&& invocation)
{
    VT_ASSERT_MSG(invocation != NULL, "Attempt to post a NULL method to the EventLoop!");
    if (m_bStopped.load(std::memory_order_acquire)) {
        VT_LOG_WARNING << VT_PREFIX(kClassName, "PostMethod") << "not allowed when Event Loop is stopped";
        // The call is not run. While the loop still finishes what came before the stop, what it
        // holds is let go on the loop's thread, at its end: it may hold what the loop still uses.
        if (t_pRunningLoop != this) {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            if (m_bInRun) {
                m_Dropped.push_back(std::move(invocation));
                return;
            }
        }
        invocation = nullptr;
        return;
    }
    // A call posted by one of the loop's own calls is stamped with that call's start, without
    // reading the clock: its queue wait counts from there.
    const bool loopThread = t_pRunningLoop == this;
    const std::uint64_t postTimeNs = loopThread && m_bInCall ? m_ullCallStartNs : GetMeasurementTimeNs();
    // The loop thread, while the queue is empty, keeps its calls to itself, without the lock.
    // They were all posted before anything now in the queue, and run first: order holds.
    if (loopThread && !m_bWorkPosted.load(std::memory_order_acquire)) {
        m_OwnQueue.emplace_back(std::move(invocation), postTimeNs);
        ++m_LastBatch.posted;
        return;
    }
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Queue.emplace_back(std::move(invocation), postTimeNs);
        m_bWorkPosted.store(true, std::memory_order_relaxed);
        ++m_Statistics.current.posted;
        sleeping = m_bSleeping;
    }
    // An awake loop looks for posted calls before it sleeps: only a sleeping one needs the wake-up.
    if (sleeping) {
        WakeUp();
    }
}

bool CEventLoop::CheckCallingThreadId(const char* method)
{
    if (!m_bHasThreadId.load(std::memory_order_acquire)) {
        return true;
    }
    const pthread_t loopThread = m_ThreadId.load(std::memory_order_relaxed);
    if (pthread_equal(loopThread, pthread_self())) {
        return true;
    }
    if (method != nullptr) {
        VT_LOG_WARNING << VT_PREFIX(kClassName, "CheckCallingThreadId") << method
                       << "() Called on other thread, ThreadId[" << AsPointer(pthread_self())
                       << "] instead of EventLoopThreadId[" << AsPointer(loopThread) << "] ";
    }
    return false;
}

void CEventLoop::AddUpdateTimer(CTimer* timer)
{
    if (!CheckCallingThreadId("AddUpdateTimer")) {
        VT_ASSERT(false && "Unsafe call to add or update a Timer from another thread");
    }
    if (timer == nullptr) {
        return;
    }
    if (m_bStopped.load(std::memory_order_acquire)) {
        VT_LOG_WARNING << VT_PREFIX(kClassName, "AddUpdateTimer") << "Timer[" << static_cast<const void*>(timer)
                       << "] attempt to add or update a timer after Event Loop was stopped, NOT updating timer";
        return;
    }
    const auto found = m_Timers.find(timer);
    if (found != m_Timers.end()) {
        m_Timers.erase(found);
    } else if (timer->IsRepeating()) {
        ++m_TimerCounters.repeatAdded;
    } else {
        ++m_TimerCounters.oneShotAdded;
    }
    timer->SetExpiry(ExpiryFrom(GetCurrentTimeMs(), timer->GetTimeout()));
    m_Timers.insert(timer);
    // Only the loop's own thread (or anyone before it runs) sets timers: the loop is awake
    // and takes the new expiry into its next wait without a wake-up.
}

void CEventLoop::RemoveTimer(CTimer* timer)
{
    if (!CheckCallingThreadId("RemoveTimer")) {
        VT_FATAL("Unsafe call to remove a Timer from another thread");
    }
    if (timer == nullptr) {
        return;
    }
    if (m_bStopped.load(std::memory_order_acquire)) {
        VT_LOG_WARNING << VT_PREFIX(kClassName, "RemoveTimer") << "Timer[" << static_cast<const void*>(timer)
                       << "] attempt to remove when Event Loop not running";
    }
    const auto found = m_Timers.find(timer);
    if (found == m_Timers.end()) {
        return;
    }
    m_Timers.erase(found);
    if (timer->IsRepeating()) {
        ++m_TimerCounters.repeatRemoved;
    } else {
        ++m_TimerCounters.oneShotRemoved;
    }
}

bool CEventLoop::PrepareForSuspendInterval(std::uint32_t)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "PrepareForSuspendInterval");
    return true;
}

void CEventLoop::SetOperatingMeasurementsCollector(const std::shared_ptr<COperatingMeasurementsCollector>& collector)
{
    // A replaced collector must not keep a pointer to this loop.
    if (m_pCollector && m_pCollector != collector) {
        m_pCollector->UnregisterOperatingMeasurementsCollectorListener(this);
    }
    m_pCollector = collector;
    if (m_pCollector) {
        m_pCollector->RegisterOperatingMeasurementsCollectorListener(this);
    }
}

void CEventLoop::LogActiveCallbacks()
{
    if (!IsLogLevelEnabled(eLOG_DEBUG)) {
        return;
    }
    if (const std::type_info* executing = m_pExecuting.load(std::memory_order_acquire)) {
        VT_LOG_DEBUG << VT_PREFIX(kClassName, "LogActiveCallbacks") << "Currently executing:" << executing->name();
    }
    // The loop's own queue (first in order) is its thread's alone: listed only there.
    std::ostringstream queued;
    if (t_pRunningLoop == this) {
        for (const Entry& entry : m_OwnQueue) {
            queued << "-> " << entry.method.target_type().name() << "\n";
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        for (const Entry& entry : m_Queue) {
            queued << "-> " << entry.method.target_type().name() << "\n";
        }
    }
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "LogActiveCallbacks") << "Active EventLoop Callbacks:" << "\n"
                 << queued.str();
}

void CEventLoop::LogTimers()
{
    if (!IsLogLevelEnabled(eLOG_DEBUG)) {
        return;
    }
    std::ostringstream list;
    for (const CTimer* timer : m_Timers) {
        list << "[" << static_cast<const void*>(timer) << " \"" << timer->GetName() << "\"  " << timer->GetTimeout()
             << (timer->IsRepeating() ? " R] " : " O] ");
    }
    VT_LOG_DEBUG << VT_PREFIX(kClassName, "OnOperatingMeasurementsCollectorGetMeasurements")
                 << " Timers list (size = " << m_Timers.size() << ") [pTimer name timeMS R / O]: " << list.str()
                 << "\n";
}

void CEventLoop::OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream)
{
    COMCallStatistics::Period period;
    COMCallStatistics::Period total;
    // On the loop thread (between passes, or from a call) the last batch counts too.
    const bool loopThread = CheckCallingThreadId(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (loopThread) {
            AddBatchStatistics();
        }
        period = m_Statistics.ClosePeriod();
        total = m_Statistics.total;
    }
    const TimerCounters timers = m_TimerCounters;
    m_TimerCounters = TimerCounters{};

    LogTimers();
    std::size_t repeating = 0;
    for (const CTimer* timer : m_Timers) {
        repeating += timer->IsRepeating() ? 1 : 0;
    }
    const std::size_t oneShot = m_Timers.size() - repeating;

    stream << "EL OM: Event Loop Operating Measurements (EL OM)\n";
    WriteCallStatistics(stream, "EL OM: ", period, total, period.queueHighWater);
    stream << "EL OM: One Shot Timers     : Current: " << oneShot << ", Added: " << timers.oneShotAdded
           << ", Removed: " << timers.oneShotRemoved << ", Expired: " << timers.oneShotExpired << "\n"
           << "EL OM: Repeat Timers       : Current: " << repeating << ", Added: " << timers.repeatAdded
           << ", Removed: " << timers.repeatRemoved << ", Expired: " << timers.repeatExpired << "\n"
           << "EL OM: ----------------------------------\n";
}

}  // namespace vantorkit
