// The application object's lifecycle: the host (or a test) moves the process
// to the background and back; the observers of each notification are called on
// the mover's thread, which plays the main thread.
#pragma once

#include <atomic>
#include <functional>

#include "platform/uikit/Observers.h"

namespace platform::uikit {

enum class ApplicationNotification {
    eDidEnterBackground,
    eWillEnterForeground,
    eDidBecomeActive,
};

class CApplication {
public:
    static CApplication& Shared();

    ObserverToken AddObserver(ApplicationNotification name, std::function<void()> observer)
    {
        return m_Observers.Add(name, std::move(observer));
    }
    void RemoveObserver(ObserverToken token) { m_Observers.Remove(token); }

    // Host side. The background: did-enter-background. The foreground:
    // will-enter-foreground, then did-become-active. BecomeActive alone: only
    // did-become-active (the application was active all along, or comes back
    // from an interruption such as a system alert).
    void EnterBackground();
    void EnterForeground();
    void BecomeActive() { m_Observers.Post(ApplicationNotification::eDidBecomeActive); }
    bool IsInBackground() const { return m_bInBackground; }

private:
    CApplication() = default;

    CObservers<ApplicationNotification> m_Observers;
    std::atomic<bool> m_bInBackground{false};
};

}  // namespace platform::uikit
