// The kernel's network state read through rtnetlink, and a thread that hears
// when it changes. Nothing here polls: the watcher's thread sleeps until the
// kernel sends a notification or Stop wakes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/network/RouteMessages.h"

namespace platform::network {

// The links, addresses and routes now (three dumps, each retried when the
// kernel says it was interrupted); nothing when they cannot be read.
std::optional<KernelNetworkState> ReadKernelNetworkState();

// Runs onChanges on a thread of its own after each batch of the kernel's
// notifications of links, IPv4 and IPv6 addresses and routes, and with
// runAtStart once before the first wait.
class CRouteChangeWatcher {
public:
    CRouteChangeWatcher(const std::string& threadName, std::function<void()> onChanges, bool runAtStart);
    ~CRouteChangeWatcher();
    CRouteChangeWatcher(const CRouteChangeWatcher&) = delete;
    CRouteChangeWatcher& operator=(const CRouteChangeWatcher&) = delete;

    // False when the kernel's notifications cannot be had (no thread runs then).
    bool IsWatching() const { return m_bWatching; }
    // Ends the thread and waits for it; called from onChanges, the thread ends
    // once onChanges returns, and onChanges is not called again.
    void Stop();

private:
    struct State;
    std::shared_ptr<State> m_pState;
    std::thread m_Thread;
    bool m_bWatching = false;
};

}  // namespace platform::network
