// The application's audio session: the host (or a test) reports that another
// audio user (a phone call, an alarm) interrupted the session or let it go; the
// observers of the interruption notification are called on the reporter's
// thread. Its contents (began or ended) are not kept: nobody reads them.
#pragma once

#include <functional>

#include "platform/uikit/Observers.h"

namespace platform::uikit {

enum class AudioSessionNotification { eInterruption };

class CAudioSession {
public:
    static CAudioSession& Shared();

    ObserverToken AddInterruptionObserver(std::function<void()> observer)
    {
        return m_Observers.Add(AudioSessionNotification::eInterruption, std::move(observer));
    }
    void RemoveInterruptionObserver(ObserverToken token) { m_Observers.Remove(token); }

    // Host side.
    void PostInterruption() { m_Observers.Post(AudioSessionNotification::eInterruption); }

private:
    CAudioSession() = default;

    CObservers<AudioSessionNotification> m_Observers;
};

}  // namespace platform::uikit
