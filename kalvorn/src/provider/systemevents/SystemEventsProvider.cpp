/*
 * Passes system events from a platform monitor on to listeners and answers state queries. Calls to
 * the Notify methods end in PostEvent, which queues one ISystemEventsListener method on the event
 * loop, so the reporting thread does not run listener code. Lock and screen saver reports first
 * set a flag under m_Lock. Visibility and screen saver queries go to the monitor in
 * m_pSystemEventsMonitor, which Start fills when it is empty. Start and the Notify methods use
 * shared_from_this, so the provider must be owned by a shared_ptr.
 */
#include "provider/systemevents/SystemEventsProvider.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/systemevents/VTSystemEventsMonitor.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "CSystemEventsProvider";
}  // namespace

std::shared_ptr<CSystemEventsProvider> CSystemEventsProvider::Create(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::shared_ptr<ISystemEventsMonitor>& monitor,
    bool alwaysVisible)
{
    // The monitor is connected here and not in the constructor, because no shared_ptr to the
    // provider exists until construction has finished.
    auto provider = std::make_shared<CSystemEventsProvider>(coreFacilities, monitor, alwaysVisible);
    if (monitor) {
        monitor->SetSystemEventsNotifier(provider);
    }
    return provider;
}

CSystemEventsProvider::CSystemEventsProvider(const std::shared_ptr<ICoreFacilities>& pCoreFacilities,
                                             std::shared_ptr<ISystemEventsMonitor> monitor, bool alwaysVisible)
    : m_pSystemEventsMonitor(std::move(monitor)),
      m_pCoreFacilities(pCoreFacilities),
      m_bApplicationAlwaysVisible(alwaysVisible)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "CSystemEventsProvider"};
    // PostEvent uses the core facilities without a check of its own, so a null pointer has to be
    // caught here.
    VT_ASSERT_MSG(pCoreFacilities != NULL, "pCoreFacilities cannot be NULL");
}

CSystemEventsProvider::~CSystemEventsProvider()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "~CSystemEventsProvider"};
    // Shutdown does not call shared_from_this, which would throw at this point because the last
    // owner is already gone.
    Shutdown();
}

void CSystemEventsProvider::Start()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "Start"};
    std::shared_ptr<ISystemEventsMonitor> monitor = Monitor();
    // Only an empty slot gets a new monitor. After Shutdown the old one is still in the slot, so a
    // second Start reuses it.
    if (!monitor) {
        monitor = std::make_shared<VTSystemEventsMonitorImplWrapper>(
            std::static_pointer_cast<ISystemEventsNotifier>(shared_from_this()));
        // Stored before it is started, so that a query arriving during the start already finds the
        // monitor.
        m_pSystemEventsMonitor.Store(monitor);
    }
    monitor->Start();
}

void CSystemEventsProvider::Shutdown()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "Shutdown"};
    if (const std::shared_ptr<ISystemEventsMonitor> monitor = Monitor()) {
        monitor->Shutdown();
    }
}

bool CSystemEventsProvider::IsStarted()
{
    const std::shared_ptr<ISystemEventsMonitor> monitor = Monitor();
    return monitor && monitor->IsStarted();
}

// Without a monitor the answer is true. With one, the always-visible setting wins: if it is set
// and the monitor reports false, the result is still true.
bool CSystemEventsProvider::IsApplicationVisible()
{
    const std::shared_ptr<ISystemEventsMonitor> monitor = Monitor();
    if (!monitor) {
        return true;
    }
    return m_bApplicationAlwaysVisible || monitor->IsApplicationVisible();
}

bool CSystemEventsProvider::IsScreenSaverActive()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "IsScreenSaverActive"};
    CAutoSyncLock lock(m_Lock);
    const std::shared_ptr<ISystemEventsMonitor> monitor = Monitor();
    // False without a monitor; otherwise the monitor's current answer.
    return monitor && monitor->IsScreenSaverActive();
}

bool CSystemEventsProvider::IsScreenLocked()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "IsScreenLocked"};
    CAutoSyncLock lock(m_Lock);
    // The last reported lock state, false until the first report. The monitor interface has no
    // query for it, so the provider has to remember it.
    return m_bIsScreenLocked;
}

// The queued call owns a reference to the provider, so the provider lives at least until the event
// is delivered, even if all other owners let go. Listeners are looked up at delivery, not at
// posting.
void CSystemEventsProvider::PostEvent(Event event)
{
    std::shared_ptr<CSystemEventsProvider> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), event] {
        if (event == &ISystemEventsListener::OnSystemSleepNotificationReceived) {
            VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyAboutSleepInternal"};
        }
        self->NotifyLiveListeners([event](ISystemEventsListener& listener) { (listener.*event)(); });
    });
}

// Flag and post share one lock scope, so events are posted in the order in which the flag changed.
// If the lock ended before the post, a lock and an unlock from two threads could be queued in the
// opposite order to the final flag value.
void CSystemEventsProvider::SetFlagAndPost(bool& flag, bool value, const char* method, const char* flagName,
                                           Event event)
{
    CAutoSyncLock lock(m_Lock);
    flag = value;
    VT_LOG_DEBUG << CLogMethod{kClassName, method} << " " << flagName << " = " << (value ? "true" : "false");
    PostEvent(event);
}

void CSystemEventsProvider::NotifyAboutWake()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyAboutWake"};
    PostEvent(&ISystemEventsListener::OnSystemWakeNotificationReceived);
}

void CSystemEventsProvider::NotifyAboutSleep()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyAboutSleep"};
    PostEvent(&ISystemEventsListener::OnSystemSleepNotificationReceived);
}

void CSystemEventsProvider::NotifyAboutScreenLock()
{
    SetFlagAndPost(m_bIsScreenLocked, true, "NotifyAboutScreenLock", "m_bIsScreenLocked",
                   &ISystemEventsListener::OnScreenLockedNotificationReceived);
}

void CSystemEventsProvider::NotifyAboutScreenUnlock()
{
    SetFlagAndPost(m_bIsScreenLocked, false, "NotifyAboutScreenUnlock", "m_bIsScreenLocked",
                   &ISystemEventsListener::OnScreenUnlockedNotificationReceived);
}

// No flag is kept for visibility, since IsApplicationVisible asks the monitor. The monitor must
// therefore update its own state before it reports here.
void CSystemEventsProvider::NotifyApplicationNotVisible()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyApplicationNotVisible"};
    PostEvent(&ISystemEventsListener::OnApplicationNotVisibleNotificationReceived);
}

void CSystemEventsProvider::NotifyApplicationVisible()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyApplicationVisible"};
    PostEvent(&ISystemEventsListener::OnApplicationVisibleNotificationReceived);
}

void CSystemEventsProvider::NotifyUserActive()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyUserActive"};
    PostEvent(&ISystemEventsListener::OnUserActiveNotificationReceived);
}

void CSystemEventsProvider::NotifyDevicePowerOff()
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "NotifyDevicePowerOff"};
    PostEvent(&ISystemEventsListener::OnDevicePowerOffNotificationReceived);
}

void CSystemEventsProvider::NotifyScreenSaverActive()
{
    SetFlagAndPost(m_bIsScreenSaverActive, true, "NotifyScreenSaverActive", "m_bIsScreenSaverActive",
                   &ISystemEventsListener::OnScreenSaverActiveNotificationReceived);
}

void CSystemEventsProvider::NotifyScreenSaverInactive()
{
    SetFlagAndPost(m_bIsScreenSaverActive, false, "NotifyScreenSaverInactive", "m_bIsScreenSaverActive",
                   &ISystemEventsListener::OnScreenSaverInactiveNotificationReceived);
}

void CSystemEventsProvider::SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable)
{
    m_Suspendables.AddListener(suspendable);
}

void CSystemEventsProvider::UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable)
{
    m_Suspendables.RemoveListener(suspendable);
}

// A constant answer: sleep and visibility reports do not change it.
etSuspendState CSystemEventsProvider::GetState() { return eRESUMED; }

}  // namespace vantorkit
