// Receivers of the device's system events; called on the event-loop thread.
#pragma once

#include "base/Listenable.h"

namespace vantorkit {

class ISystemEventsListener {
public:
    virtual ~ISystemEventsListener() = default;
    virtual void OnSystemSleepNotificationReceived() = 0;
    virtual void OnSystemWakeNotificationReceived() = 0;
    virtual void OnScreenLockedNotificationReceived() = 0;
    virtual void OnScreenUnlockedNotificationReceived() = 0;
    virtual void OnApplicationVisibleNotificationReceived() = 0;
    virtual void OnApplicationNotVisibleNotificationReceived() = 0;
    virtual void OnUserActiveNotificationReceived() = 0;
    virtual void OnDevicePowerOffNotificationReceived() = 0;
    virtual void OnScreenSaverActiveNotificationReceived() = 0;
    virtual void OnScreenSaverInactiveNotificationReceived() = 0;
};

// Every event ignored unless overridden.
class IEmptySystemEventsListener : public ISystemEventsListener {
public:
    void OnSystemSleepNotificationReceived() override {}
    void OnSystemWakeNotificationReceived() override {}
    void OnScreenLockedNotificationReceived() override {}
    void OnScreenUnlockedNotificationReceived() override {}
    void OnApplicationVisibleNotificationReceived() override {}
    void OnApplicationNotVisibleNotificationReceived() override {}
    void OnUserActiveNotificationReceived() override {}
    void OnDevicePowerOffNotificationReceived() override {}
    void OnScreenSaverActiveNotificationReceived() override {}
    void OnScreenSaverInactiveNotificationReceived() override {}
};

// What the core reads of the system events' provider
// (provider/systemevents/SystemEventsProvider.h): its listeners and the
// application's visibility.
class ISystemEventsSource : public CListenable<ISystemEventsListener> {
public:
    virtual bool IsApplicationVisible() = 0;
};

}  // namespace vantorkit
