/*
 * Turns network reports and system sleep and wake events into suspend and resume calls on the
 * subscribed components. The monitor's reports are posted to the event loop; there a loss suspends
 * at once, while gains and address changes first wait for a quiet period on a timer. Sleep starts
 * a second timer that suspends on expiry, and wake cancels it and resumes if there is
 * connectivity. The state is written before the components are called. Posting and the network
 * timer need a provider owned by a shared pointer, which Create supplies.
 */
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

#include <algorithm>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "provider/networkconnectivity/platform/VTNetworkStatusListenerWrapper.h"
#include "provider/systemevents/SystemEventsProvider.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "CNetworkConnectivityProvider";
constexpr char kNetworkMonitorTimerName[] = "Network change detection timer";
constexpr char kSuspendDelayTimerName[] = "Suspend Delay Timer";
}  // namespace

// The links are made here and not in the constructor, because a shared pointer to the provider
// exists only after make_shared has returned. Both the monitor and the system events provider may
// be null; without a monitor, Start makes one.
std::shared_ptr<CNetworkConnectivityProvider> CNetworkConnectivityProvider::Create(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::shared_ptr<INetworkConnectivityMonitor>& monitor,
    const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider)
{
    auto provider = std::make_shared<CNetworkConnectivityProvider>(coreFacilities, monitor);
    if (monitor) {
        monitor->SetNetworkConnectivityHandler(provider);
    }
    if (systemEventsProvider) {
        systemEventsProvider->AddListener(std::weak_ptr<ISystemEventsListener>(provider));
    }
    return provider;
}

CNetworkConnectivityProvider::CNetworkConnectivityProvider(std::shared_ptr<ICoreFacilities> coreFacilities,
                                                           std::shared_ptr<INetworkConnectivityMonitor> monitor)
    : m_pNetworkConnectivityMonitor(std::move(monitor)), m_pCoreFacilities(std::move(coreFacilities))
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "CNetworkConnectivityProvider"};
    VT_ASSERT(m_pCoreFacilities != nullptr);
    // With no monitor yet this gives eSUSPENDED; Start works the state out again.
    m_eSuspendState = HasNetworkConnectivity() ? eRESUMED : eSUSPENDED;
}

CNetworkConnectivityProvider::~CNetworkConnectivityProvider()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "~CNetworkConnectivityProvider"};
    // May follow an earlier Shutdown, so the monitor must accept being shut down twice.
    Shutdown();
    // Shutdown leaves this timer alone. Its callback holds a bare this, so it is dropped while the
    // provider's members still exist.
    m_pSuspendDelayTimer.reset();
    m_pNetworkMonitorTimer.reset();
}

void CNetworkConnectivityProvider::Start()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "Start"};
    std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    // A monitor passed to Create, or made by an earlier Start, is used again: Shutdown stops it
    // but keeps it stored.
    if (!monitor) {
        monitor = objc::VTNetworkStatusListenerWrapper::Create(
            std::static_pointer_cast<INetworkConnectivityHandler>(shared_from_this()));
        m_pNetworkConnectivityMonitor.Store(monitor);
    }
    monitor->Start();
    // The request is not cleared, so a Start after a Shutdown repeats it.
    if (m_bCellularMonitorRequested) {
        monitor->EnableCellularNetworkInterfaceMonitor(eCONNECTIVITY_CELLULAR);
    }
    // Sets the state silently: the suspendables get no call from Start itself.
    m_eSuspendState = HasNetworkConnectivity() ? eRESUMED : eSUSPENDED;
}

void CNetworkConnectivityProvider::Shutdown()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "Shutdown"};
    if (const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor()) {
        monitor->Shutdown();
    }
    // Drops a gain or address change still in its quiet period, so that no Resume follows from it.
    StopNetworkMonitorTimer();
}

bool CNetworkConnectivityProvider::IsStarted()
{
    const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    return monitor && monitor->IsStarted();
}

// Moves a report from the monitor's calling thread to the event loop, where the internal handlers
// work on the timer and the state. The queued call holds a shared pointer, so the provider lives
// at least until the handler has run.
void CNetworkConnectivityProvider::PostInternal(void (CNetworkConnectivityProvider::*internal)())
{
    std::shared_ptr<CNetworkConnectivityProvider> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), internal] { ((*self).*internal)(); });
}

void CNetworkConnectivityProvider::HandleNetworkConnectivityAddressChanged()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkConnectivityAddressChanged"};
    PostInternal(&CNetworkConnectivityProvider::HandleNetworkConnectivityAddressChangedInternal);
}

void CNetworkConnectivityProvider::HandleNetworkConnectivityGained()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkConnectivityGained"};
    PostInternal(&CNetworkConnectivityProvider::HandleNetworkConnectivityGainedInternal);
}

void CNetworkConnectivityProvider::HandleNetworkConnectivityLost()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkConnectivityLost"};
    PostInternal(&CNetworkConnectivityProvider::HandleNetworkConnectivityLostInternal);
}

void CNetworkConnectivityProvider::HandleProcessBoundToCellular(bool bound)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleProcessBoundToCellular"};
    // Posted directly because PostInternal takes only handlers without arguments.
    std::shared_ptr<CNetworkConnectivityProvider> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod(
        [self = std::move(self), bound] { self->HandleProcessBoundToCellularInternal(bound); });
}

void CNetworkConnectivityProvider::HandleNetworkConnectivityAddressChangedInternal()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkConnectivityAddressChangedInternal"};
    // True makes the expiry suspend before it resumes, as the suspendables may still be using the
    // old address.
    StartNetworkMonitorTimer(true);
}

void CNetworkConnectivityProvider::HandleNetworkConnectivityGainedInternal()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkConnectivityGainedInternal"};
    // False asks for a plain Resume once the network has been quiet long enough.
    StartNetworkMonitorTimer(false);
}

void CNetworkConnectivityProvider::HandleNetworkConnectivityLostInternal()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkConnectivityLostInternal"};
    m_eSuspendState = eSUSPENDED;
    // A gain still waiting for its quiet period is dropped.
    StopNetworkMonitorTimer();
    // A loss has no quiet period: the suspendables are called within this same event loop call,
    // after the state has changed.
    m_Suspendables.NotifyLiveListeners([](ISuspendable& suspendable) { suspendable.Suspend(); });
}

void CNetworkConnectivityProvider::HandleProcessBoundToCellularInternal(bool bound)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleProcessBoundToCellularInternal"};
    // Goes to the default network listeners, a separate list from the suspendables; the state and
    // the timers stay as they are.
    NotifyLiveListeners([bound](IDefaultNetworkListener& listener) { listener.OnProcessBoundToCellular(bound); });
}

// Creates the timer for the first report and restarts it for later ones, so a burst of reports
// leads to one expiry.
void CNetworkConnectivityProvider::StartNetworkMonitorTimer(bool addressChanged)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "StartNetworkMonitorTimer"};
    // Weakly: the provider owns the timer, which keeps its callback after expiring.
    std::weak_ptr<CNetworkConnectivityProvider> weakSelf = weak_from_this();
    auto elapsed = [weakSelf = std::move(weakSelf), addressChanged] {
        if (const std::shared_ptr<CNetworkConnectivityProvider> self = weakSelf.lock()) {
            self->HandleNetworkMonitorTimerElapsed(addressChanged);
        }
    };
    if (!m_pNetworkMonitorTimer) {
        VT_LOG_DEBUG << CLogMethod{kClassName, "StartNetworkMonitorTimer"} << " Creating Timer ";
        m_pNetworkMonitorTimer = m_pCoreFacilities->CreateTimer(kNetworkMonitorTimerName);
        // Without a timer the report ends here, and no suspend or resume comes from it.
        if (!m_pNetworkMonitorTimer) {
            return;
        }
        m_pNetworkMonitorTimer->Configure(std::move(elapsed), kQuietPeriodMs, false);
        m_pNetworkMonitorTimer->Start();
        return;
    }
    // The last report of a burst decides what the expiry does.
    VT_LOG_DEBUG << CLogMethod{kClassName, "StartNetworkMonitorTimer"} << " Restarting Timer ";
    // A gain after an address change within the period ends in a plain Resume; the other way
    // round, in SuspendForNetworkChange and then Resume. This path also serves a report that comes
    // after an expiry, since the timer object is kept.
    m_pNetworkMonitorTimer->SetCallback(std::move(elapsed));
    m_pNetworkMonitorTimer->Restart();
}

void CNetworkConnectivityProvider::StopNetworkMonitorTimer()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "StopNetworkMonitorTimer"};
    if (m_pNetworkMonitorTimer) {
        m_pNetworkMonitorTimer->Stop();
        // The empty pointer makes the next report create and configure a new timer.
        m_pNetworkMonitorTimer.reset();
    }
}

void CNetworkConnectivityProvider::HandleNetworkMonitorTimerElapsed(bool addressChanged)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HandleNetworkMonitorTimerElapsed"} << " : " << (addressChanged ? 1 : 0);
    // An address change takes the suspendables through both calls in one go: all of them get
    // SuspendForNetworkChange, then all get Resume. The monitor is not asked again, because a loss
    // handled in the meantime would have removed the timer.
    if (addressChanged) {
        SetStateAndNotify(eSUSPENDED, &ISuspendable::SuspendForNetworkChange);
    }
    SetStateAndNotify(eRESUMED, &ISuspendable::Resume);
}

// The old state is not compared, so repeated events repeat the call: two wakes in a row bring two
// Resume calls, and a suspendable must accept that.
void CNetworkConnectivityProvider::SetStateAndNotify(etSuspendState state, void (ISuspendable::*event)())
{
    // Written before the walk: the suspendables read it from their handlers.
    m_eSuspendState = state;
    m_Suspendables.NotifyLiveListeners([event](ISuspendable& suspendable) { (suspendable.*event)(); });
}

void CNetworkConnectivityProvider::OnSystemSleepNotificationReceived()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "OnSystemSleepNotificationReceived"};
    // Without connectivity no delayed suspend is scheduled.
    if (!HasNetworkConnectivity()) {
        return;
    }
    // The suspend waits for kSuspendDelayMs, so a wake within that time cancels it before the
    // suspendables hear of it.
    m_pSuspendDelayTimer = m_pCoreFacilities->CreateTimer(kSuspendDelayTimerName);
    if (m_pSuspendDelayTimer) {
        // The timer belongs to this provider, which outlives it.
        m_pSuspendDelayTimer->Configure([this] { SuspendDelayTimerExpiry(); }, kSuspendDelayMs, false);
        m_pSuspendDelayTimer->Start();
    }
}

void CNetworkConnectivityProvider::SuspendDelayTimerExpiry()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "SuspendDelayTimerExpiry"};
    // Emptied before the walk, so that a wake handled afterwards finds no timer to stop.
    m_pSuspendDelayTimer.reset();
    SetStateAndNotify(eSUSPENDED, &ISuspendable::Suspend);
}

void CNetworkConnectivityProvider::OnSystemWakeNotificationReceived() { StopAndDestroySuspendDelayTimer(); }

// Does more than stop the timer: it also resumes the suspendables when there is connectivity. This
// happens even if the delay had not yet expired, so a Resume can arrive without a Suspend before
// it.
void CNetworkConnectivityProvider::StopAndDestroySuspendDelayTimer()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "StopAndDestroySuspendDelayTimer"};
    if (m_pSuspendDelayTimer) {
        m_pSuspendDelayTimer->Stop();
        m_pSuspendDelayTimer.reset();
    }
    // Resuming now would be too early; a later gain report brings the Resume after its quiet
    // period.
    if (!HasNetworkConnectivity()) {
        VT_LOG_DEBUG << CLogMethod{kClassName, "StopAndDestroySuspendDelayTimer"}
                     << "Network Connectivity is not gained, delaying Resume";
        return;
    }
    SetStateAndNotify(eRESUMED, &ISuspendable::Resume);
}

// Only asks the monitor to refresh; neither the state nor the suspendables are touched here.
void CNetworkConnectivityProvider::OnApplicationVisibleNotificationReceived() { UpdateNetworkConnectivityStatus(); }

// No monitor counts as no connectivity, so until Start has made one, sleep and wake events change
// nothing.
bool CNetworkConnectivityProvider::HasNetworkConnectivity()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "HasNetworkConnectivity"};
    const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    return monitor && monitor->HasNetworkConnectivity();
}

std::vector<CTransportAddress> CNetworkConnectivityProvider::GetLocalNetworkAddresses()
{
    const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    // No monitor gives an empty list, which a caller cannot tell from a device without addresses.
    return monitor ? monitor->GetLocalNetworkAddresses() : std::vector<CTransportAddress>();
}

std::vector<CTransportAddress> CNetworkConnectivityProvider::GetLocalNetworkAddresses(etNetworkConnectivityType type)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "GetLocalNetworkAddresses"};
    const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    return monitor ? monitor->GetLocalNetworkAddresses(type) : std::vector<CTransportAddress>();
}

void CNetworkConnectivityProvider::UpdateNetworkConnectivityStatus()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "UpdateNetworkConnectivityStatus"};
    if (const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor()) {
        monitor->UpdateNetworkConnectivityStatus();
    }
}

// Looks for the first local address of the given family; without a monitor the answer is false.
// The method argument is only the public caller's name for the log.
bool CNetworkConnectivityProvider::HasIPAddress(etNetworkType family, const char* method)
{
    bool found = false;
    if (const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor()) {
        const std::vector<CTransportAddress> addresses = monitor->GetLocalNetworkAddresses();
        found = std::any_of(addresses.begin(), addresses.end(),
                            [family](const CTransportAddress& address) { return address.GetNetworkType() == family; });
        VT_LOG_DEBUG << CLogMethod{kClassName, "HasIPAddress"} << ": HasIPAddress for network type: " << family
                     << ". Returning value: " << (found ? 1 : 0);
    }
    VT_LOG_DEBUG << CLogMethod{kClassName, method} << " : " << (found ? "true" : "false");
    return found;
}

bool CNetworkConnectivityProvider::HasIPv4Address() { return HasIPAddress(eIPv4, "HasIPv4Address"); }

bool CNetworkConnectivityProvider::HasIPv6Address() { return HasIPAddress(eIPv6, "HasIPv6Address"); }

etNetworkConnectivityType CNetworkConnectivityProvider::GetNetworkConnectivityType()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "GetNetworkConnectivityType"};
    const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    return monitor ? monitor->GetNetworkConnectivityType() : eCONNECTIVITY_NONE;
}

etNetworkConnectivityType CNetworkConnectivityProvider::GetLocalAddressConnectivityType(
    const CTransportAddress& address)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "GetLocalAddressConnectivityType"};
    const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor();
    if (!monitor) {
        // Falls back to the overall type, which loads the monitor again and so gives
        // eCONNECTIVITY_NONE unless one has been stored in between.
        return GetNetworkConnectivityType();
    }
    return monitor->GetLocalAddressConnectivityType(CTransportAddress(address));
}

void CNetworkConnectivityProvider::EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type)
{
    // Kept for the monitor that Start makes and starts: a request before it would be lost.
    if (type == eCONNECTIVITY_CELLULAR) {
        m_bCellularMonitorRequested = true;
    }
    // An existing monitor gets the request at once, whatever the type; types other than cellular
    // are not remembered for a later Start.
    if (const std::shared_ptr<INetworkConnectivityMonitor> monitor = Monitor()) {
        monitor->EnableCellularNetworkInterfaceMonitor(type);
    }
}

void CNetworkConnectivityProvider::SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable)
{
    // Subscribing makes no call for the present state; a component that needs it reads GetState.
    m_Suspendables.AddListener(suspendable);
}

void CNetworkConnectivityProvider::UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable)
{
    m_Suspendables.RemoveListener(suspendable);
}

// The last state written, not a new question to the monitor: after a loss and a gain it stays
// eSUSPENDED until the quiet period ends, and after a sleep event it keeps its value until the
// delay expires.
etSuspendState CNetworkConnectivityProvider::GetState() { return m_eSuspendState; }

}  // namespace vantorkit
