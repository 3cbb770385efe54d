// Tells the native user whether media resources are available to calls: not
// while the device has a cellular call. It watches the telephony call center and
// the audio session's interruptions and passes each change of the availability
// to the user. After a cellular call is disconnected it counts again 5.0 s later,
// on the main queue, once the call center has dropped the ended call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bindings/objc/Hidden.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSObject.h"
#include "platform/uikit/Observers.h"

namespace platform::telephony {
class CCallCenter;
}

namespace vantorkit {
class IUser;
}

// The main queue as the monitor uses it: the process's main queue, or one whose
// clock a test moves.
class VT_HIDDEN VTAudioSessionMainQueue {
public:
    virtual ~VTAudioSessionMainQueue() = default;
    virtual void async(platform::dispatch::Queue::Block block) = 0;
    virtual std::shared_ptr<platform::dispatch::CancelToken> asyncAfter(std::chrono::nanoseconds delay,
                                                                        platform::dispatch::Queue::Block block) = 0;
};

class VT_HIDDEN VTAudioSessionMonitor : public platform::foundation::NSObject {
public:
    static constexpr std::chrono::milliseconds kDisconnectRecheck{5000};

    // Media available from the start; the call center is made on the main queue.
    static std::shared_ptr<VTAudioSessionMonitor> initWithSharedPointer(std::shared_ptr<vantorkit::IUser> user);
    static std::shared_ptr<VTAudioSessionMonitor> initWithSharedPointer(
        std::shared_ptr<vantorkit::IUser> user, std::shared_ptr<VTAudioSessionMainQueue> mainQueue);
    ~VTAudioSessionMonitor() override;

    void startMediaResourceMonitoring();
    // Cancels the delayed checks not yet run, removes the call handler and the observation.
    void stopMediaResourceMonitoring();
    void registerCallEventHandler();
    void handleAudioSessionInterruption();
    // Tells the user when the availability changed.
    void updateMediaResourceAvailability();
    // A new call center's view of the current calls.
    static bool hasCellularCalls();

    bool mediaAvailable() const { return m_bMediaAvailable; }

private:
    struct DelayedCheck {
        std::shared_ptr<platform::dispatch::CancelToken> token;
        std::atomic<bool> ran{false};
    };

    VTAudioSessionMonitor(std::shared_ptr<vantorkit::IUser> user, std::shared_ptr<VTAudioSessionMainQueue> mainQueue);
    void updateLater();

    std::shared_ptr<vantorkit::IUser> m_pUser;
    std::shared_ptr<VTAudioSessionMainQueue> m_pMainQueue;
    std::mutex m_UpdateMutex;  // one decision at a time, from the main queue or the telephony thread
    std::atomic<bool> m_bMediaAvailable{true};
    std::mutex m_Mutex;  // the members below
    bool m_bMonitoring = false;
    std::unique_ptr<platform::telephony::CCallCenter> m_pCallCenter;
    std::vector<std::shared_ptr<DelayedCheck>> m_DelayedChecks;  // scheduled since the start
    platform::uikit::ObserverToken m_InterruptionObservation = 0;
};
