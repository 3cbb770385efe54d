#include "base/CallbackManager.h"

#include <algorithm>
#include <utility>

#include "base/Log.h"
#include "base/SystemServices.h"

namespace vantorkit {

namespace {
constexpr std::uint64_t kLongProcessingTimeNs = 1000000000;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;

const char* NameOrEmpty(const char* name) { return name != nullptr ? name : ""; }
}  // namespace

CCallbackManager::CCallbackManager() = default;

CCallbackManager::~CCallbackManager()
{
    VT_LOG_DEBUG << "~CCallbackManager()";
    if (m_pCollector) {
        m_pCollector->UnregisterOperatingMeasurementsCollectorListener(this);
    }
}

std::uint64_t CCallbackManager::GetMonotonicTimeNs() { return GetMonotonicTime(); }

void CCallbackManager::LogRefusedPost(const char* name, const void* sender, const void* target)
{
    VT_LOG_ERROR << "CCallbackManager::PostMethod ignoring posted callback (" << "pSender = " << sender
                 << "pName = " << NameOrEmpty(name) << ", pTarget = " << target
                 << ", m_bShutdown = " << (m_bShutdown.load() ? 1 : 0)
                 << ", m_pListener = " << static_cast<const void*>(m_pListener.load()) << ")";
}

bool CCallbackManager::PostMethod(Callback callback, const char* name, const void* sender, const void* target,
                                  std::int32_t category)
{
    ICallbackManagerListener* listener = m_pListener.load();
    if (m_bShutdown.load() || !callback || listener == nullptr) {
        LogRefusedPost(name, sender, target);
        return false;
    }
    const std::uint64_t postTimeNs = GetMonotonicTimeNs();
    bool wasEmpty = false;
    {
        CAutoSyncLock lock(m_Lock);
        // Checked again under the lock: a post racing End must not land in the ended queue.
        if (m_bShutdown.load()) {
            LogRefusedPost(name, sender, target);
            return false;
        }
        wasEmpty = m_Queue.empty();
        m_Queue.push_back(Record{sender, target, category, std::move(callback), postTimeNs, name});
        ++m_Statistics.current.posted;
        m_Statistics.current.queueHighWater =
            std::max<std::uint64_t>(m_Statistics.current.queueHighWater, m_Queue.size());
    }
    if (wasEmpty) {
        listener->OnCallbacksPending();
    }
    return true;
}

bool CCallbackManager::ProcessNext()
{
    std::list<Record> next;
    {
        CAutoSyncLock lock(m_Lock);
        if (m_Queue.empty()) {
            return false;
        }
        next.splice(next.end(), m_Queue, m_Queue.begin());
    }
    Record& record = next.front();
    VT_LOG_DEBUG << "CCallbackManager::ProcessNext(): Invoking " << NameOrEmpty(record.pName);

    // Nothing is locked while the call runs: it may post or remove calls.
    const std::uint64_t startNs = GetMonotonicTimeNs();
    record.callback();
    const std::uint64_t endNs = GetMonotonicTimeNs();

    const std::uint64_t queueNs = startNs > record.postTimeNs ? startNs - record.postTimeNs : 0;
    const std::uint64_t processNs = endNs > startNs ? endNs - startNs : 0;
    bool longest = false;
    {
        CAutoSyncLock lock(m_Lock);
        COMCallStatistics::Period& period = m_Statistics.current;
        ++period.processed;
        period.queueTimeSumNs += queueNs;
        period.processTimeSumNs += processNs;
        period.queueTimeMaxNs = std::max(period.queueTimeMaxNs, queueNs);
        if (processNs > period.processTimeMaxNs) {
            period.processTimeMaxNs = processNs;
            longest = true;
        }
    }
    if (longest && processNs >= kLongProcessingTimeNs) {
        VT_LOG_WARNING << "CCallbackManager::ProcessNext() Detected long processing time for application callback. "
                          "Processing time (msec) = "
                       << processNs / kNanosecondsPerMillisecond
                       << ", signature = " << GetDemangledTypeName(record.callback.target_type());
    }
    return true;
}

void CCallbackManager::ProcessAll()
{
    while (ProcessNext()) {
    }
}

void CCallbackManager::RemovePostedMethods(const void* sender, const void* target, std::int32_t category)
{
    // The removed calls are destroyed after the lock is released: what they hold
    // may remove or post calls of this queue from its destructor.
    std::list<Record> removed;
    {
        CAutoSyncLock lock(m_Lock);
        if (m_bShutdown.load()) {
            return;
        }
        for (auto it = m_Queue.begin(); it != m_Queue.end();) {
            const auto next = std::next(it);
            if (it->pSender == sender && it->pTarget == target && it->category == category) {
                removed.splice(removed.end(), m_Queue, it);
                ++m_Statistics.current.removed;
            }
            it = next;
        }
    }
}

bool CCallbackManager::HasPendingCallbacks()
{
    CAutoSyncLock lock(m_Lock);
    if (m_bShutdown.load()) {
        VT_LOG_DEBUG << "CCallbackManager::HasPendingCallbacks() Shutdown already. Nothing pending.";
        return false;
    }
    return !m_Queue.empty();
}

void CCallbackManager::End()
{
    VT_LOG_DEBUG << "CCallbackManager::End() Shutdown and clear any cached callback events";
    std::list<Record> dropped;
    {
        CAutoSyncLock lock(m_Lock);
        m_bShutdown.store(true);
        dropped.swap(m_Queue);
    }
}

void CCallbackManager::SetOperatingMeasurementsCollector(
    const std::shared_ptr<COperatingMeasurementsCollector>& collector)
{
    // A replaced collector must not keep a pointer to this queue.
    if (m_pCollector && m_pCollector != collector) {
        m_pCollector->UnregisterOperatingMeasurementsCollectorListener(this);
    }
    m_pCollector = collector;
    if (m_pCollector) {
        m_pCollector->RegisterOperatingMeasurementsCollectorListener(this);
    }
}

void CCallbackManager::OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream)
{
    COMCallStatistics::Period closed;
    COMCallStatistics::Period total;
    std::uint64_t queueLength = 0;
    {
        CAutoSyncLock lock(m_Lock);
        closed = m_Statistics.ClosePeriod();
        total = m_Statistics.total;
        queueLength = m_Queue.size();
    }
    stream << "CM OM: Callback Manager Operating Measurements (CM OM)\n";
    WriteCallStatistics(stream, "CM OM: ", closed, total, queueLength);
    stream << "CM OM: ----------------------------------\n";
}

}  // namespace vantorkit
