/*
 * Turns the kernel state into a path status on a route watcher's thread. Start copies the handler
 * into the watcher, so one set later takes effect at the next Start. A Start while running cancels
 * the earlier watcher first.
 */
#include "platform/network/PathMonitor.h"

#include "platform/network/NetworkReachability.h"
#include "platform/network/RouteSocket.h"

namespace platform::network {

CPathMonitor::CPathMonitor(std::string queueLabel) : m_sQueueLabel(std::move(queueLabel)) {}

CPathMonitor::~CPathMonitor() { Cancel(); }

void CPathMonitor::SetUpdateHandler(UpdateHandler handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Handler = std::move(handler);
}

bool CPathMonitor::Start()
{
    Cancel();
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Handler) {
        return false;
    }
    // "com.example.monitor" names the thread "monitor"; a label without a dot is used whole.
    const std::size_t dot = m_sQueueLabel.rfind('.');
    const std::string threadName = dot == std::string::npos ? m_sQueueLabel : m_sQueueLabel.substr(dot + 1);
    auto watcher = std::make_unique<CRouteChangeWatcher>(
        threadName,
        [handler = m_Handler] {
            const std::optional<KernelNetworkState> state = ReadKernelNetworkState();
            if (!state) {
                // A state that could not be read is told apart from one without a usable route.
                handler(ePathInvalid);
                return;
            }
            handler(StatusOf(*state) == eNotReachable ? ePathUnsatisfied : ePathSatisfied);
        },
        true);
    if (!watcher->IsWatching()) {
        return false;
    }
    m_pWatcher = std::move(watcher);
    return true;
}

void CPathMonitor::Cancel()
{
    std::unique_ptr<CRouteChangeWatcher> watcher;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Taken out under the lock but stopped outside it, so a handler that calls
        // SetUpdateHandler or Cancel meanwhile can still get the mutex.
        watcher = std::move(m_pWatcher);
    }
    if (watcher) {
        watcher->Stop();
    }
}

}  // namespace platform::network
