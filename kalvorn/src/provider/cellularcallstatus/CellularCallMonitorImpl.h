// The cellular call monitor on the telephony call center, used when cellular
// call detection is enabled: a VTCellularCallMonitor whose delegate relays its
// events to the listener (the cellular call status provider).
#pragma once

#include <memory>
#include <mutex>

#include "provider/cellularcallstatus/CellularCallStatusProvider.h"

namespace vantorkit {
class VTCellularCallMonitor;
class VTCellularCallNotifier;
}  // namespace vantorkit

namespace vantorkit::objc {

class CCellularCallMonitorImpl : public ICellularCallMonitor,
                                 public std::enable_shared_from_this<CCellularCallMonitorImpl> {
public:
    explicit CCellularCallMonitorImpl(std::weak_ptr<ICellularCallEventListener> listener);
    ~CCellularCallMonitorImpl() override;

    // False while not started.
    bool HasCall() override;
    // A new notifier and monitor each time, then monitoring.
    void Start() override;
    void Stop() override;

private:
    std::mutex m_Mutex;  // the two members below; Start and HasCall may come from different threads
    std::shared_ptr<VTCellularCallMonitor> m_pMonitor;
    std::shared_ptr<VTCellularCallNotifier> m_pNotifier;
    std::weak_ptr<ICellularCallEventListener> m_pListener;
};

}  // namespace vantorkit::objc
