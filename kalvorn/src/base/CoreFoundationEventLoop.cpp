#include "base/CoreFoundationEventLoop.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "base/Log.h"
#include "platform/system/Clock.h"

namespace vantorkit {

namespace {
// Without a run loop nothing can wake the thread: wait in short slices.
constexpr std::uint64_t kWaitSliceWithoutRunLoopMs = 10;

int EpollTimeout(std::uint64_t waitLimitMs)
{
    if (waitLimitMs == CEventLoop::kWaitForever) {
        return -1;
    }
    return static_cast<int>(std::min<std::uint64_t>(waitLimitMs, INT_MAX));
}
}  // namespace

CCoreFoundationEventLoop::CCoreFoundationEventLoop(const std::weak_ptr<IEventLoopListener>& listener)
    : CEventLoop(listener), m_pWakeUpSource(std::make_shared<platform::runloop::CRunLoopSource>())
{
}

CCoreFoundationEventLoop::~CCoreFoundationEventLoop()
{
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    if (m_pRunLoop) {
        // Attached permanently: the run loop outlives this loop.
        for (const auto& [descriptor, callback] : m_FileDescriptors) {
            m_pRunLoop->UnwatchDescriptor(descriptor);
        }
        RemoveSourcesFromRunLoop(m_pRunLoop);
        m_pRunLoop.reset();
    }
}

CCoreFoundationEventLoop::RunLoopPtr CCoreFoundationEventLoop::GetRunLoop() const
{
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    return m_pRunLoop;
}

std::function<CCoreFoundationEventLoop::RunLoopPtr()> CCoreFoundationEventLoop::RunLoopWhileRunning(
    const std::shared_ptr<CEventLoop>& loop)
{
    const std::weak_ptr<CCoreFoundationEventLoop> weak = std::dynamic_pointer_cast<CCoreFoundationEventLoop>(loop);
    return [weak]() -> RunLoopPtr {
        const auto running = weak.lock();
        return running && running->IsRunning() ? running->GetRunLoop() : nullptr;
    };
}

void CCoreFoundationEventLoop::AttachPermanently()
{
    m_bDetachOnStop = false;
    AttachToCurrentRunLoop();
}

void CCoreFoundationEventLoop::WakeUp()
{
    // The source sits in the run loop once attached; a signal made before
    // that is seen as soon as it is added.
    m_pWakeUpSource->Signal();
}

void CCoreFoundationEventLoop::AddFileDescriptor(std::int32_t descriptor, FileDescriptorCallback callback,
                                                 std::uint16_t events)
{
    const auto mask = static_cast<std::uint16_t>(events & (eFD_READ | eFD_WRITE));
    const RunLoopPtr runLoop = GetRunLoop();
    const auto activity = [this](int fd, std::uint16_t types) { ProcessFileDescriptorActivity(fd, types); };
    const auto found = m_FileDescriptors.find(descriptor);
    if (found != m_FileDescriptors.end()) {
        if (runLoop) {
            runLoop->WatchDescriptor(descriptor, mask, activity);
        }
        found->second = std::move(callback);
        return;
    }
    if (!runLoop) {
        VT_LOG_ERROR << "CEventLoop::AddFileDescriptor() Run loop is not available";
        return;
    }
    if (!runLoop->WatchDescriptor(descriptor, mask, activity)) {
        VT_LOG_ERROR << "CEventLoop::AddFileDescriptor() : Unable to create CFFileDescriptorRef";
        return;
    }
    m_FileDescriptors[descriptor] = std::move(callback);
}

void CCoreFoundationEventLoop::RemoveFileDescriptor(std::int32_t descriptor)
{
    const auto found = m_FileDescriptors.find(descriptor);
    if (found == m_FileDescriptors.end()) {
        return;
    }
    if (const RunLoopPtr runLoop = GetRunLoop()) {
        runLoop->UnwatchDescriptor(descriptor);
    }
    m_FileDescriptors.erase(found);
}

void CCoreFoundationEventLoop::ProcessFileDescriptorActivity(std::int32_t descriptor, std::uint16_t callbackTypes)
{
    const auto found = m_FileDescriptors.find(descriptor);
    if (found == m_FileDescriptors.end()) {
        VT_LOG_ERROR << "CEventLoop::ProcessFileDescriptorActivity() : Unable to find file descriptor=" << descriptor;
        return;
    }
    // A copy: the callback may remove or replace its own entry.
    const FileDescriptorCallback callback = found->second;
    if (callback) {
        callback(descriptor, static_cast<std::uint16_t>(callbackTypes & (eFD_READ | eFD_WRITE)));
    }
}

bool CCoreFoundationEventLoop::AddRunLoopSource(const RunLoopSourcePtr& source)
{
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    if (!m_pRunLoop) {
        VT_LOG_ERROR << "CEventLoop::AddRunLoopSource() Run loop is not available";
        return false;
    }
    m_pRunLoop->AddSource(source);
    if (!m_pRunLoop->ContainsSource(source)) {
        return false;
    }
    m_RunLoopSources.insert(source);
    return true;
}

bool CCoreFoundationEventLoop::RemoveRunLoopSource(const RunLoopSourcePtr& source)
{
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    if (!m_pRunLoop) {
        VT_LOG_ERROR << "CEventLoop::RemoveRunLoopSource() Run loop is not available";
        return false;
    }
    m_pRunLoop->RemoveSource(source);
    m_RunLoopSources.erase(source);
    return true;
}

bool CCoreFoundationEventLoop::TriggerRunLoop(const RunLoopSourcePtr& source)
{
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    if (!m_pRunLoop) {
        VT_LOG_ERROR << "CEventLoop::TriggerRunLoop() Run loop is not available";
        return false;
    }
    if (!m_pRunLoop->ContainsSource(source)) {
        VT_LOG_ERROR << "CEventLoop::TriggerRunLoop() Run loop doesn't contain this source";
        return false;
    }
    source->Signal();
    return true;
}

void CCoreFoundationEventLoop::AddSocket(CSocket* socket) { m_Sockets.insert(socket); }

void CCoreFoundationEventLoop::UpdateSocket(CSocket*) {}

void CCoreFoundationEventLoop::RemoveSocket(CSocket* socket) { m_Sockets.erase(socket); }

bool CCoreFoundationEventLoop::HasWork()
{
    if (!m_Sockets.empty() && m_FileDescriptors.empty()) {
        return true;
    }
    return CEventLoop::HasWork();
}

std::uint64_t CCoreFoundationEventLoop::GetCurrentTimeMs() { return platform::system::BootTimeMilliseconds(); }

void CCoreFoundationEventLoop::RunOnce(std::uint64_t waitLimitMs)
{
    RunLoopPtr runLoop = GetRunLoop();
    if (!runLoop) {
        runLoop = platform::runloop::CRunLoop::GetCurrent();
    }
    if (!runLoop) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(waitLimitMs, kWaitSliceWithoutRunLoopMs)));
        return;
    }
    runLoop->RunOnce(EpollTimeout(waitLimitMs), [this] { return EpollTimeout(WaitAgainLimitMs()); });
}

void CCoreFoundationEventLoop::RunReadySources()
{
    if (const RunLoopPtr runLoop = GetRunLoop()) {
        runLoop->RunOnce(0);
    }
}

void CCoreFoundationEventLoop::AttachToCurrentRunLoop()
{
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    if (m_pRunLoop) {
        return;
    }
    m_pRunLoop = platform::runloop::CRunLoop::GetCurrent();
    if (!m_pRunLoop) {
        VT_LOG_ERROR << "CEventLoop::AttachToCurrentRunLoop() Run loop is not available";
        return;
    }
    m_pRunLoop->AddSource(m_pWakeUpSource);
}

void CCoreFoundationEventLoop::DetachFromRunLoop()
{
    if (const RunLoopPtr runLoop = GetRunLoop()) {
        // What waits on the run loop (a URL session's transfers) goes on elsewhere.
        runLoop->NotifyStopping();
    }
    std::lock_guard<std::mutex> lock(m_RunLoopMutex);
    if (!m_pRunLoop) {
        return;
    }
    for (const auto& [descriptor, callback] : m_FileDescriptors) {
        m_pRunLoop->UnwatchDescriptor(descriptor);
    }
    m_FileDescriptors.clear();
    if (m_bDetachOnStop) {
        RemoveSourcesFromRunLoop(m_pRunLoop);
        m_pRunLoop.reset();
    }
}

void CCoreFoundationEventLoop::RemoveSourcesFromRunLoop(const RunLoopPtr& runLoop)
{
    for (const RunLoopSourcePtr& source : m_RunLoopSources) {
        runLoop->RemoveSource(source);
    }
    m_RunLoopSources.clear();
    runLoop->RemoveSource(m_pWakeUpSource);
}

}  // namespace vantorkit
