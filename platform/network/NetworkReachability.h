// Reachability of the general internet connection: not reachable, reachable
// through Wi-Fi (any interface that is not cellular) or through the cellular
// network, from the kernel's default routes. Changes of the status are
// delivered on the run loop of the thread that started the notifier.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/network/RouteMessages.h"

namespace platform::runloop {
class CRunLoop;
class CRunLoopSource;
}  // namespace platform::runloop

namespace platform::network {

class CRouteChangeWatcher;

enum ReachabilityStatus : int {
    eNotReachable = 0,
    eReachableViaWiFi = 1,
    eReachableViaWWAN = 2,
};

ReachabilityStatus StatusOf(const KernelNetworkState& state);

class CNetworkReachability {
public:
    static std::shared_ptr<CNetworkReachability> ForInternetConnection();
    ~CNetworkReachability();
    CNetworkReachability(const CNetworkReachability&) = delete;
    CNetworkReachability& operator=(const CNetworkReachability&) = delete;

    // Any thread: the status as the kernel's state is now (the last one read when
    // the kernel's state cannot be read).
    ReachabilityStatus CurrentStatus() const;

    // Calls changed on the calling thread's run loop after each change of the
    // status; false when the kernel's notifications or the run loop cannot be had.
    bool StartNotifier(std::function<void()> changed);
    // On the thread that started the notifier; no call of changed begins after it.
    void StopNotifier();

private:
    CNetworkReachability() = default;

    mutable std::atomic<ReachabilityStatus> m_nLastStatus{eNotReachable};
    std::mutex m_Mutex;  // the notifier's parts
    std::shared_ptr<runloop::CRunLoop> m_pRunLoop;
    std::shared_ptr<runloop::CRunLoopSource> m_pSource;
    std::unique_ptr<CRouteChangeWatcher> m_pWatcher;
    std::shared_ptr<std::atomic<bool>> m_pNotifying;
};

}  // namespace platform::network
