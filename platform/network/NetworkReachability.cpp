/*
 * Turns the kernel's default routes into a status and reports its changes on a run loop. The
 * watcher's callback reads the status anew and signals the source only when it differs from the
 * last one reported; the source then calls the client. The notifier's members are set together or
 * empty together, under m_Mutex.
 */
#include "platform/network/NetworkReachability.h"

#include "platform/network/InterfaceKind.h"
#include "platform/network/RouteSocket.h"
#include "platform/runloop/RunLoop.h"

namespace platform::network {

ReachabilityStatus StatusOf(const KernelNetworkState& state)
{
    const std::string name = InternetInterfaceName(state);
    if (name.empty()) {
        return eNotReachable;
    }
    // An interface of neither kind counts as Wi-Fi here: a default route through "tun0" gives
    // eReachableViaWiFi.
    return ClassifyInterface(name) == InterfaceKind::eCellular ? eReachableViaWWAN : eReachableViaWiFi;
}

std::shared_ptr<CNetworkReachability> CNetworkReachability::ForInternetConnection()
{
    return std::shared_ptr<CNetworkReachability>(new CNetworkReachability());
}

CNetworkReachability::~CNetworkReachability() { StopNotifier(); }

ReachabilityStatus CNetworkReachability::CurrentStatus() const
{
    // A state that cannot be read changes nothing.
    if (const std::optional<KernelNetworkState> state = ReadKernelNetworkState()) {
        m_nLastStatus = StatusOf(*state);
    }
    return m_nLastStatus;
}

bool CNetworkReachability::StartNotifier(std::function<void()> changed)
{
    // Called before the lock is taken, because it locks the same mutex, which is not recursive.
    StopNotifier();
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::shared_ptr<runloop::CRunLoop> runLoop = runloop::CRunLoop::GetCurrent();
    if (!runLoop || !changed) {
        return false;
    }
    // Shared with the source, so a signal still pending when the notifier stops finds it false and
    // calls nothing.
    auto notifying = std::make_shared<std::atomic<bool>>(true);
    auto source = std::make_shared<runloop::CRunLoopSource>([changed = std::move(changed), notifying] {
        if (*notifying) {
            changed();
        }
    });
    if (!runLoop->AddSource(source)) {
        return false;
    }
    // The starting status is not reported; it is what the first change is compared with. Wi-Fi to
    // Wi-Fi stays silent, Wi-Fi to cellular signals.
    auto reported = std::make_shared<std::atomic<int>>(CurrentStatus());
    // The watcher is stopped before this object goes.
    auto watcher = std::make_unique<CRouteChangeWatcher>(
        "Reachability",
        [this, source, reported] {
            const ReachabilityStatus status = CurrentStatus();
            if (reported->exchange(status) != status) {
                source->Signal();
            }
        },
        false);
    if (!watcher->IsWatching()) {
        runLoop->RemoveSource(source);
        return false;
    }
    m_pRunLoop = std::move(runLoop);
    m_pSource = std::move(source);
    m_pWatcher = std::move(watcher);
    m_pNotifying = std::move(notifying);
    return true;
}

void CNetworkReachability::StopNotifier()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The watcher stands for a running notifier, so a repeated stop does nothing.
    if (!m_pWatcher) {
        return;
    }
    *m_pNotifying = false;
    // The callback uses this object but does not take m_Mutex, so it is not held up by the lock
    // kept here.
    m_pWatcher->Stop();
    m_pRunLoop->RemoveSource(m_pSource);
    m_pWatcher.reset();
    m_pSource.reset();
    m_pRunLoop.reset();
    m_pNotifying.reset();
}

}  // namespace platform::network
