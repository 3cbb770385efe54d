// The telephony call center watched for cellular calls. Each call event goes to
// the delegate (a dialing, incoming or connected call, or a disconnected one).
// While the application is in the background the platform withholds the events,
// so the state on entering the background is recorded and, back in the
// foreground, a change missed meanwhile is reported once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/uikit/Observers.h"
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"

namespace platform::telephony {
class CCallCenter;
}

namespace vantorkit {

class VTCellularCallMonitorDelegate {
public:
    virtual ~VTCellularCallMonitorDelegate() = default;
    virtual void onCallDialing() = 0;
    virtual void onCallIncoming() = 0;
    virtual void onCallConnected() = 0;
    virtual void onCallDisconnected() = 0;
};

class VTCellularCallMonitor : public std::enable_shared_from_this<VTCellularCallMonitor> {
public:
    // Observes the application's background and foreground notifications.
    static std::shared_ptr<VTCellularCallMonitor> initWithCellularCallMonitorDelegate(
        const std::weak_ptr<VTCellularCallMonitorDelegate>& delegate);
    ~VTCellularCallMonitor();
    VTCellularCallMonitor(const VTCellularCallMonitor&) = delete;
    VTCellularCallMonitor& operator=(const VTCellularCallMonitor&) = delete;

    bool hasCall();
    void startMonitoring();
    void stopMonitoring();
    void enterForeground();
    void enterBackground();
    // Reports a change since the background was entered; the delegate is called
    // without the monitor's lock.
    void generatePendingNotifications();
    void registerCellularCallEventHandler();
    void unregisterCellularCallEventHandler();

    bool isMonitoringRequested();
    bool lastCallStatus() const { return _lastCallStatus; }

private:
    enum class Pending { eNone, eDialing, eIncoming, eConnected, eDisconnected };

    VTCellularCallMonitor() = default;
    Pending PendingNotification();
    // logEvent: the line of a call event (a pending one has its own).
    void Send(Pending pending, bool logEvent);

    std::weak_ptr<VTCellularCallMonitorDelegate> _delegate;
    bool _isMonitoringRequested = false;     // under m_Lock
    std::atomic<bool> _lastCallStatus{false};  // also written by the event handler, without the lock
    std::unique_ptr<platform::telephony::CCallCenter> _ctCallCenter;  // under m_Lock
    std::recursive_mutex m_Lock;
    platform::uikit::ObserverToken m_BackgroundObservation = 0;
    platform::uikit::ObserverToken m_ForegroundObservation = 0;
};

// The delegate of the monitor: relays each event to the provider, a dialing
// call as an active one.
class VTCellularCallNotifier : public VTCellularCallMonitorDelegate {
public:
    // Null when the listener is already gone.
    static std::shared_ptr<VTCellularCallNotifier> initWithCellularCallEventListener(
        const std::weak_ptr<ICellularCallEventListener>& listener);

    void onCallDialing() override;
    void onCallIncoming() override;
    void onCallConnected() override;
    void onCallDisconnected() override;

private:
    explicit VTCellularCallNotifier(std::weak_ptr<ICellularCallEventListener> listener)
        : _cellularCallEventListener(std::move(listener))
    {
    }
    void Relay(void (ICellularCallEventListener::*report)());

    std::weak_ptr<ICellularCallEventListener> _cellularCallEventListener;
};

}  // namespace vantorkit
