// The path monitor: tells its update handler the status of the path to the
// internet once at the start and again after each batch of the kernel's
// changes of links, addresses and routes, on a serial thread of its own (the
// monitor's queue).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::network {

class CRouteChangeWatcher;

enum PathStatus : int {
    ePathInvalid = 0,
    ePathSatisfied = 1,
    ePathUnsatisfied = 2,
    ePathSatisfiable = 3,
};

class CPathMonitor {
public:
    using UpdateHandler = std::function<void(PathStatus)>;

    // The label names the queue; its thread bears the label's last part.
    explicit CPathMonitor(std::string queueLabel);
    ~CPathMonitor();
    CPathMonitor(const CPathMonitor&) = delete;
    CPathMonitor& operator=(const CPathMonitor&) = delete;

    void SetUpdateHandler(UpdateHandler handler);
    // False when the kernel's notifications cannot be had.
    bool Start();
    // No update begins after it; from the update handler, the current one is the last.
    void Cancel();

private:
    std::mutex m_Mutex;
    std::string m_sQueueLabel;
    UpdateHandler m_Handler;
    std::unique_ptr<CRouteChangeWatcher> m_pWatcher;
};

}  // namespace platform::network
