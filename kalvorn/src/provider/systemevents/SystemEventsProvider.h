// The device's system events, turned into ISystemEventsListener calls on the
// event-loop thread. A platform monitor reports them through the notifier
// interface, from any thread; Start makes the platform's when none was given.
// Before that the application counts as visible.
#pragma once

#include <memory>

#include "base/Listenable.h"
#include "base/SharedSlot.h"
#include "base/Startable.h"
#include "base/Suspendable.h"
#include "base/SyncLock.h"
#include "base/SystemEventsListener.h"

namespace vantorkit {

class ICoreFacilities;

// What the platform monitor calls; any thread.
class ISystemEventsNotifier {
public:
    virtual ~ISystemEventsNotifier() = default;
    virtual void NotifyAboutWake() = 0;
    virtual void NotifyAboutSleep() = 0;
    virtual void NotifyAboutScreenLock() = 0;
    virtual void NotifyAboutScreenUnlock() = 0;
    virtual void NotifyApplicationNotVisible() = 0;
    virtual void NotifyApplicationVisible() = 0;
    virtual void NotifyUserActive() = 0;
    virtual void NotifyDevicePowerOff() = 0;
    virtual void NotifyScreenSaverActive() = 0;
    virtual void NotifyScreenSaverInactive() = 0;
};

// The platform monitor; it holds its notifier weakly.
class ISystemEventsMonitor : public IStartable {
public:
    virtual bool IsApplicationVisible() = 0;
    virtual bool IsScreenSaverActive() = 0;
    virtual void SetSystemEventsNotifier(const std::shared_ptr<ISystemEventsNotifier>& notifier)
    {
        m_pSystemEventsNotifier = notifier;
    }

protected:
    std::weak_ptr<ISystemEventsNotifier> m_pSystemEventsNotifier;
};

class CSystemEventsProvider : public ISystemEventsMonitor,
                              public ISystemEventsNotifier,
                              public ISystemEventsSource,
                              public ISuspendableController,
                              public std::enable_shared_from_this<CSystemEventsProvider> {
public:
    // The core facilities are required (fatal otherwise); a given monitor is told the
    // provider is its notifier. alwaysVisible makes the application count as visible.
    static std::shared_ptr<CSystemEventsProvider> Create(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                         const std::shared_ptr<ISystemEventsMonitor>& monitor,
                                                         bool alwaysVisible);

    CSystemEventsProvider(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                          std::shared_ptr<ISystemEventsMonitor> monitor, bool alwaysVisible);
    ~CSystemEventsProvider() override;

    void Start() override;
    void Shutdown() override;
    bool IsStarted() override;
    bool IsApplicationVisible() override;
    bool IsScreenSaverActive() override;
    bool IsScreenLocked();

    void NotifyAboutWake() override;
    void NotifyAboutSleep() override;
    void NotifyAboutScreenLock() override;
    void NotifyAboutScreenUnlock() override;
    void NotifyApplicationNotVisible() override;
    void NotifyApplicationVisible() override;
    void NotifyUserActive() override;
    void NotifyDevicePowerOff() override;
    void NotifyScreenSaverActive() override;
    void NotifyScreenSaverInactive() override;

    // A member of the suspendable controller group that never suspends.
    void SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override;
    void UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override;
    etSuspendState GetState() override;

private:
    using Event = void (ISystemEventsListener::*)();

    // Posts the delivery of the event to the live listeners, bound to this provider.
    void PostEvent(Event event);
    void SetFlagAndPost(bool& flag, bool value, const char* method, const char* flagName, Event event);

    std::shared_ptr<ISystemEventsMonitor> Monitor() const { return m_pSystemEventsMonitor.Load(); }

    // Made by Start on the core thread when none was given; read from any thread.
    CSharedSlot<ISystemEventsMonitor> m_pSystemEventsMonitor;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    bool m_bIsScreenLocked = false;
    bool m_bIsScreenSaverActive = false;
    bool m_bApplicationAlwaysVisible;
    CSyncLock m_Lock;
    CListenable<ISuspendable> m_Suspendables;
};

}  // namespace vantorkit
