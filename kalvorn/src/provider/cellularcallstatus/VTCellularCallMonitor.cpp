/*
 * Turns platform call events and application state changes into delegate calls. While monitoring
 * is on, the call center's handler records whether a call is on and passes the event to Send.
 * Entering the background stores the present state as a baseline; returning replaces the call
 * center, compares the baseline with the current calls and passes the difference to the same Send.
 * One recursive lock guards the call center and the monitoring flag, because the locked methods
 * call one another. The notifier is a delegate that maps the four events to three listener calls.
 */
#include "provider/cellularcallstatus/VTCellularCallMonitor.h"

#include <vector>

#include "base/Log.h"
#include "platform/telephony/CallCenter.h"
#include "platform/uikit/Application.h"

namespace vantorkit {

using platform::telephony::CallState;
using platform::uikit::ApplicationNotification;
using platform::uikit::CApplication;

namespace {
// Wraps a method call so that whoever keeps the callback does not own the object. The lock gives a
// strong reference for the length of the call; once the object is gone the callback does nothing.
template <typename Object>
std::function<void()> Weakly(const std::weak_ptr<Object>& weak, void (Object::*method)())
{
    return [weak, method] {
        if (const std::shared_ptr<Object> object = weak.lock()) {
            ((*object).*method)();
        }
    };
}
}  // namespace

std::shared_ptr<VTCellularCallMonitor> VTCellularCallMonitor::initWithCellularCallMonitorDelegate(
    const std::weak_ptr<VTCellularCallMonitorDelegate>& delegate)
{
    // The private constructor rules out make_shared. The observers are added here and not in the
    // constructor, because a weak pointer to the monitor can be had only once a shared_ptr owns
    // it.
    std::shared_ptr<VTCellularCallMonitor> monitor(new VTCellularCallMonitor());
    monitor->_delegate = delegate;
    const std::weak_ptr<VTCellularCallMonitor> weak = monitor;
    CApplication& application = CApplication::Shared();
    monitor->m_BackgroundObservation = application.AddObserver(ApplicationNotification::eDidEnterBackground,
                                                               Weakly(weak, &VTCellularCallMonitor::enterBackground));
    monitor->m_ForegroundObservation = application.AddObserver(ApplicationNotification::eWillEnterForeground,
                                                               Weakly(weak, &VTCellularCallMonitor::enterForeground));
    return monitor;
}

VTCellularCallMonitor::~VTCellularCallMonitor()
{
    CApplication& application = CApplication::Shared();
    application.RemoveObserver(m_BackgroundObservation);
    application.RemoveObserver(m_ForegroundObservation);
    unregisterCellularCallEventHandler();
}

bool VTCellularCallMonitor::hasCall()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A call center made here has no event handler, so asking for calls does not start monitoring.
    // It stays until the next unregister.
    if (!_ctCallCenter) {
        _ctCallCenter = std::make_unique<platform::telephony::CCallCenter>();
    }
    return !_ctCallCenter->CurrentCalls().empty();
}

void VTCellularCallMonitor::startMonitoring()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    VT_LOG_DEBUG << "VTCellularCallMonitor::startMonitoring";
    // The flag outlives the call center: enterForeground drops the center and uses the flag to
    // decide whether to build a new one with a handler.
    _isMonitoringRequested = true;
    registerCellularCallEventHandler();
}

void VTCellularCallMonitor::stopMonitoring()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    VT_LOG_DEBUG << "VTCellularCallMonitor::stopMonitoring";
    _isMonitoringRequested = false;
    unregisterCellularCallEventHandler();
}

bool VTCellularCallMonitor::isMonitoringRequested()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return _isMonitoringRequested;
}

void VTCellularCallMonitor::registerCellularCallEventHandler()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    VT_LOG_DEBUG << "VTCellularCallMonitor::registerCellularCallEventHandler";
    if (!_ctCallCenter) {
        _ctCallCenter = std::make_unique<platform::telephony::CCallCenter>();
    }
    // The monitor owns the call center that gets this handler, so a shared_ptr captured here could
    // keep both alive for good.
    const std::weak_ptr<VTCellularCallMonitor> weak = weak_from_this();
    _ctCallCenter->SetCallEventHandler([weak](const platform::telephony::CCall& call) {
        const std::shared_ptr<VTCellularCallMonitor> self = weak.lock();
        if (!self) {
            return;
        }
        switch (call.callState) {
        case CallState::eDialing:
            // The status is stored before Send, so a delegate that reads lastCallStatus during its
            // callback sees the new state.
            self->_lastCallStatus = true;
            self->Send(Pending::eDialing, true);
            break;
        case CallState::eIncoming:
            self->_lastCallStatus = true;
            self->Send(Pending::eIncoming, true);
            break;
        case CallState::eConnected:
            self->_lastCallStatus = true;
            self->Send(Pending::eConnected, true);
            break;
        case CallState::eDisconnected:
            self->_lastCallStatus = false;
            self->Send(Pending::eDisconnected, true);
            break;
        }
    });
}

void VTCellularCallMonitor::unregisterCellularCallEventHandler()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    VT_LOG_DEBUG << "VTCellularCallMonitor::unregisterCellularCallEventHandler";
    _ctCallCenter.reset();
}

void VTCellularCallMonitor::enterBackground()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    VT_LOG_DEBUG << "VTCellularCallMonitor::enterBackground";
    _lastCallStatus = hasCall();
}

void VTCellularCallMonitor::enterForeground()
{
    Pending pending = Pending::eNone;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        VT_LOG_DEBUG << "VTCellularCallMonitor::enterForeground";
        // The old call center is dropped even when monitoring is off. With monitoring on,
        // registering comes before the comparison, so PendingNotification reads the new center's
        // calls with the handler already in place.
        unregisterCellularCallEventHandler();
        if (_isMonitoringRequested) {
            registerCellularCallEventHandler();
            pending = PendingNotification();
        }
    }
    // Sent after the block has released its lock, so the delegate may wait for another thread that
    // uses the monitor.
    Send(pending, false);
}

void VTCellularCallMonitor::generatePendingNotifications() { Send(PendingNotification(), false); }

// Compares the stored state with the present one. A call before and none now gives eDisconnected;
// none both times, or a call both times, gives eNone, so a call replaced by another in the
// background is not reported. A call that is new goes on to the states below.
VTCellularCallMonitor::Pending VTCellularCallMonitor::PendingNotification()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const bool hadCall = _lastCallStatus;
    const bool callNow = hasCall();
    if (hadCall && !callNow) {
        VT_LOG_DEBUG << "VTCellularCallMonitor::onCallDisconnected pending notification";
        return Pending::eDisconnected;
    }
    if (hadCall || !callNow) {
        return Pending::eNone;
    }
    const std::vector<platform::telephony::CCall> calls = _ctCallCenter->CurrentCalls();
    const auto any = [&calls](CallState state) {
        for (const platform::telephony::CCall& call : calls) {
            if (call.callState == state) {
                return true;
            }
        }
        return false;
    };
    // One event is chosen for the whole list: connected before dialing, dialing before incoming.
    // With no call before, and now one connected and one incoming, the result is eConnected.
    if (any(CallState::eConnected)) {
        VT_LOG_DEBUG << "VTCellularCallMonitor::onCallConnected, pending notification";
        return Pending::eConnected;
    }
    if (any(CallState::eDialing)) {
        VT_LOG_DEBUG << "VTCellularCallMonitor::onCallDialing, pending notification";
        return Pending::eDialing;
    }
    if (any(CallState::eIncoming)) {
        VT_LOG_DEBUG << "VTCellularCallMonitor::onCallIncoming, pending notification";
        return Pending::eIncoming;
    }
    // Reached when no call in the second list has one of these states, for instance when the last
    // call ended just after hasCall looked.
    return Pending::eNone;
}

void VTCellularCallMonitor::Send(Pending pending, bool logEvent)
{
    const std::shared_ptr<VTCellularCallMonitorDelegate> delegate = _delegate.lock();
    if (!delegate) {
        return;
    }
    switch (pending) {
    case Pending::eNone:
        break;
    case Pending::eDialing:
        if (logEvent) {
            VT_LOG_DEBUG << "VTCellularCallMonitor::onCallDialing";
        }
        delegate->onCallDialing();
        break;
    case Pending::eIncoming:
        if (logEvent) {
            VT_LOG_DEBUG << "VTCellularCallMonitor::onCallIncoming";
        }
        delegate->onCallIncoming();
        break;
    case Pending::eConnected:
        if (logEvent) {
            VT_LOG_DEBUG << "VTCellularCallMonitor::onCallConnected";
        }
        delegate->onCallConnected();
        break;
    case Pending::eDisconnected:
        if (logEvent) {
            VT_LOG_DEBUG << "VTCellularCallMonitor::onCallDisconnected";
        }
        delegate->onCallDisconnected();
        break;
    }
}

std::shared_ptr<VTCellularCallNotifier> VTCellularCallNotifier::initWithCellularCallEventListener(
    const std::weak_ptr<ICellularCallEventListener>& listener)
{
    if (listener.expired()) {
        return nullptr;
    }
    return std::shared_ptr<VTCellularCallNotifier>(new VTCellularCallNotifier(listener));
}

void VTCellularCallNotifier::Relay(void (ICellularCallEventListener::*report)())
{
    if (const std::shared_ptr<ICellularCallEventListener> listener = _cellularCallEventListener.lock()) {
        ((*listener).*report)();
    }
}

void VTCellularCallNotifier::onCallDialing() { Relay(&ICellularCallEventListener::OnActiveCall); }

void VTCellularCallNotifier::onCallIncoming() { Relay(&ICellularCallEventListener::OnIncomingCall); }

// A call that is dialed and then answered gives the listener OnActiveCall twice, once from
// onCallDialing and once from here.
void VTCellularCallNotifier::onCallConnected() { Relay(&ICellularCallEventListener::OnActiveCall); }

void VTCellularCallNotifier::onCallDisconnected() { Relay(&ICellularCallEventListener::OnDisconnectedCall); }

}  // namespace vantorkit
