// The application callback queue: everything bound for the host leaves the core
// here. Any thread posts; the owner is told only when a post finds the queue
// empty, and the host drains it on its own thread, in posting order, until
// ProcessNext answers false. The queue measures itself for the "CM OM" block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>

#include "base/OMCollector.h"
#include "base/SyncLock.h"

namespace vantorkit {

class ICallbackManagerListener {
public:
    virtual ~ICallbackManagerListener() = default;
    // On the posting thread, outside the queue's lock.
    virtual void OnCallbacksPending() = 0;
};

class CCallbackManager : public IOperatingMeasurementsCollectorListener {
public:
    using Callback = std::function<void()>;

    CCallbackManager();
    ~CCallbackManager() override;
    CCallbackManager(const CCallbackManager&) = delete;
    CCallbackManager& operator=(const CCallbackManager&) = delete;

    // Set by the owner right after construction; posts are refused until then.
    void SetListener(ICallbackManagerListener* listener) { m_pListener.store(listener); }

    // Sender, target and category are the keys of RemovePostedMethods; name is a
    // constant text for log lines that outlives the record.
    bool PostMethod(Callback callback, const char* name, const void* sender, const void* target,
                    std::int32_t category);
    // Runs the oldest call on the calling thread; false when the queue was empty.
    bool ProcessNext();
    void ProcessAll();
    void RemovePostedMethods(const void* sender, const void* target, std::int32_t category);
    bool HasPendingCallbacks();
    // Final: later posts are refused and the queue is emptied.
    void End();

    void SetOperatingMeasurementsCollector(const std::shared_ptr<COperatingMeasurementsCollector>& collector);
    // Writes the "CM OM" block and closes the measurement period.
    void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) override;

protected:
    // Nanoseconds of the monotonic clock.
    virtual std::uint64_t GetMonotonicTimeNs();

private:
    struct Record {
        const void* pSender;
        const void* pTarget;
        std::int32_t category;
        Callback callback;
        std::uint64_t postTimeNs;
        const char* pName;
    };

    void LogRefusedPost(const char* name, const void* sender, const void* target);

    CSyncLock m_Lock;
    std::list<Record> m_Queue;
    std::atomic<ICallbackManagerListener*> m_pListener{nullptr};
    // Tested without the lock by PostMethod.
    std::atomic<bool> m_bShutdown{false};
    COMCallStatistics m_Statistics;
    std::shared_ptr<COperatingMeasurementsCollector> m_pCollector;
};

}  // namespace vantorkit
