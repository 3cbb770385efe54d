// The platform side of the system events: watches the application going to the
// background (not visible) and coming back (visible, then user active) and tells
// the notifier. A did-become-active that does not follow a background is skipped.
#pragma once

#include <atomic>
#include <memory>

#include "platform/uikit/Observers.h"
#include "provider/systemevents/SystemEventsProvider.h"

namespace vantorkit {

class VTSystemEventsMonitor : public std::enable_shared_from_this<VTSystemEventsMonitor> {
public:
    // Keeps the notifier weakly; visible from the start.
    static std::shared_ptr<VTSystemEventsMonitor> initWithSystemEventsNotifier(
        const std::shared_ptr<ISystemEventsNotifier>& notifier);
    ~VTSystemEventsMonitor();
    VTSystemEventsMonitor(const VTSystemEventsMonitor&) = delete;
    VTSystemEventsMonitor& operator=(const VTSystemEventsMonitor&) = delete;

    void start();
    void stop();
    // The application's notifications, on the thread that posts them.
    void enteredBackground();
    void enteredForeground();

    bool applicationVisible() const { return _visible; }
    bool screenSaverActive() const { return false; }

private:
    VTSystemEventsMonitor() = default;

    std::atomic<bool> _visible{true};
    std::weak_ptr<ISystemEventsNotifier> _systemEventsNotifier;
    platform::uikit::ObserverToken m_BackgroundObservation = 0;
    platform::uikit::ObserverToken m_ActiveObservation = 0;
};

// The platform monitor behind ISystemEventsMonitor.
class VTSystemEventsMonitorImplWrapper : public ISystemEventsMonitor {
public:
    explicit VTSystemEventsMonitorImplWrapper(const std::shared_ptr<ISystemEventsNotifier>& notifier);

    void Start() override;
    void Shutdown() override;
    bool IsStarted() override { return m_bStarted; }
    bool IsApplicationVisible() override { return m_pImpl->applicationVisible(); }
    bool IsScreenSaverActive() override { return m_pImpl->screenSaverActive(); }

private:
    std::shared_ptr<VTSystemEventsMonitor> m_pImpl;
    std::atomic<bool> m_bStarted{false};
};

}  // namespace vantorkit
