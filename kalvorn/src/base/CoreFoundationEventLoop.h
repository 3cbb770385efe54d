// The event loop on the thread's run loop (epoll): wake-ups from any thread
// through a run-loop source of its own, one-shot descriptor callbacks that the
// owner re-arms with AddFileDescriptor after every delivery, run-loop sources
// of other components, and the milliseconds-since-boot clock for timers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/EventLoop.h"
#include "platform/runloop/RunLoop.h"

namespace vantorkit {

class CCoreFoundationEventLoop : public CEventLoop {
public:
    explicit CCoreFoundationEventLoop(const std::weak_ptr<IEventLoopListener>& listener);
    ~CCoreFoundationEventLoop() override;

    void AttachPermanently() override;
    void WakeUp() override;
    void AddFileDescriptor(std::int32_t descriptor, FileDescriptorCallback callback, std::uint16_t events) override;
    void RemoveFileDescriptor(std::int32_t descriptor) override;
    bool AddRunLoopSource(const RunLoopSourcePtr& source) override;
    bool RemoveRunLoopSource(const RunLoopSourcePtr& source) override;
    bool TriggerRunLoop(const RunLoopSourcePtr& source) override;
    void AddSocket(CSocket* socket) override;
    void UpdateSocket(CSocket* socket) override;
    void RemoveSocket(CSocket* socket) override;
    bool HasWork() override;
    std::uint64_t GetCurrentTimeMs() override;
    void RunOnce(std::uint64_t waitLimitMs) override;
    void RunReadySources() override;
    void AttachToCurrentRunLoop() override;
    void DetachFromRunLoop() override;

    void ProcessFileDescriptorActivity(std::int32_t descriptor, std::uint16_t callbackTypes);

    using RunLoopPtr = std::shared_ptr<platform::runloop::CRunLoop>;
    // The run loop the loop is attached to (any thread); none before it runs.
    RunLoopPtr GetRunLoop() const;
    // For a session whose I/O runs on the loop's thread: the loop's run loop while it runs, none otherwise.
    static std::function<RunLoopPtr()> RunLoopWhileRunning(const std::shared_ptr<CEventLoop>& loop);

private:
    // Takes the extra sources and the wake-up source out of the run loop.
    void RemoveSourcesFromRunLoop(const RunLoopPtr& runLoop);

    std::set<CSocket*> m_Sockets;
    std::map<std::int32_t, FileDescriptorCallback> m_FileDescriptors;
    std::set<RunLoopSourcePtr> m_RunLoopSources;
    bool m_bDetachOnStop = true;
    // The run loop and the extra sources, for TriggerRunLoop from any thread.
    mutable std::mutex m_RunLoopMutex;
    RunLoopPtr m_pRunLoop;
    const RunLoopSourcePtr m_pWakeUpSource;
};

}  // namespace vantorkit
