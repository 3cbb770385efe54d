/*
 * Observes two application notifications and reports visibility changes to a weakly held notifier.
 * start registers both observers and stop removes them; their callbacks lead to enteredBackground
 * and enteredForeground, which keep _visible and use it to drop repeated activations. The wrapper
 * at the end offers this through the monitor interface and adds the started flag.
 */
#include "provider/systemevents/VTSystemEventsMonitor.h"

#include "base/Log.h"
#include "platform/uikit/Application.h"

namespace vantorkit {

using platform::uikit::ApplicationNotification;
using platform::uikit::CApplication;

std::shared_ptr<VTSystemEventsMonitor> VTSystemEventsMonitor::initWithSystemEventsNotifier(
    const std::shared_ptr<ISystemEventsNotifier>& notifier)
{
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<VTSystemEventsMonitor> monitor(new VTSystemEventsMonitor());
    monitor->_systemEventsNotifier = notifier;
    return monitor;
}

VTSystemEventsMonitor::~VTSystemEventsMonitor() { stop(); }

void VTSystemEventsMonitor::start()
{
    // Removes earlier observers first, so a second start does not lead to two reports for each
    // notification.
    stop();
    // The observers hold the monitor weakly: they do not keep it alive, and a notification that
    // comes after its end does nothing.
    const std::weak_ptr<VTSystemEventsMonitor> weakSelf = weak_from_this();
    CApplication& application = CApplication::Shared();
    m_BackgroundObservation = application.AddObserver(ApplicationNotification::eDidEnterBackground, [weakSelf] {
        if (const std::shared_ptr<VTSystemEventsMonitor> self = weakSelf.lock()) {
            self->enteredBackground();
        }
    });
    m_ActiveObservation = application.AddObserver(ApplicationNotification::eDidBecomeActive, [weakSelf] {
        if (const std::shared_ptr<VTSystemEventsMonitor> self = weakSelf.lock()) {
            self->enteredForeground();
        }
    });
}

// Leaves _visible as it was, so the visibility last seen is still answered after a stop.
void VTSystemEventsMonitor::stop()
{
    CApplication& application = CApplication::Shared();
    application.RemoveObserver(m_BackgroundObservation);
    application.RemoveObserver(m_ActiveObservation);
    m_BackgroundObservation = 0;
    m_ActiveObservation = 0;
}

void VTSystemEventsMonitor::enteredBackground()
{
    VT_LOG_DEBUG << "VTSystemEventsMonitor::enteredBackground()";
    // Set before the notifier is told, so whoever reacts by asking for the visibility gets the new
    // value.
    _visible = false;
    if (const std::shared_ptr<ISystemEventsNotifier> notifier = _systemEventsNotifier.lock()) {
        notifier->NotifyApplicationNotVisible();
    }
}

void VTSystemEventsMonitor::enteredForeground()
{
    VT_LOG_DEBUG << "VTSystemEventsMonitor::enteredForeground()";
    // _visible starts as true, so the activation at launch is skipped. For background, active,
    // active, only the first activation is reported.
    if (_visible) {
        VT_LOG_DEBUG << "Application was not in background. Foregroung notification skipped.";
        return;
    }
    _visible = true;
    if (const std::shared_ptr<ISystemEventsNotifier> notifier = _systemEventsNotifier.lock()) {
        notifier->NotifyApplicationVisible();
        notifier->NotifyUserActive();
    }
}

VTSystemEventsMonitorImplWrapper::VTSystemEventsMonitorImplWrapper(
    const std::shared_ptr<ISystemEventsNotifier>& notifier)
    : m_pImpl(VTSystemEventsMonitor::initWithSystemEventsNotifier(notifier))
{
}

void VTSystemEventsMonitorImplWrapper::Start()
{
    m_pImpl->start();
    m_bStarted = true;
}

void VTSystemEventsMonitorImplWrapper::Shutdown()
{
    m_pImpl->stop();
    m_bStarted = false;
}

}  // namespace vantorkit
