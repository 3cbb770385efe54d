// Tells the native user whether media resources are available to calls: not
// while the device has a cellular call. It watches the telephony call center and
// the audio session's interruptions and passes each change of the availability
// to the user. After a cellular call is disconnected it counts again 5.0 s later,
// on the main queue, once the call center has dropped the ended call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/uikit/Observers.h"

namespace platform::telephony {
class CCallCenter;
}

namespace vantorkit {
class IUser;
}

// The host's main queue as the monitor uses it: blocks run in order when the
// host pumps the queue; a delayed block can be cancelled by its token.
class VTAudioSessionMainQueue {
public:
    using Token = std::uint64_t;
    virtual ~VTAudioSessionMainQueue() = default;
    virtual void async(std::function<void()> block) = 0;
    virtual Token asyncAfter(double seconds, std::function<void()> block) = 0;
    virtual void cancel(Token token) = 0;
};

class VTAudioSessionMonitor : public std::enable_shared_from_this<VTAudioSessionMonitor> {
public:
    static constexpr double kDisconnectRecheckSeconds = 5.0;

    // Media available from the start; the call center is made on the main queue.
    static std::shared_ptr<VTAudioSessionMonitor> initWithSharedPointer(
        std::shared_ptr<vantorkit::IUser> user, std::shared_ptr<VTAudioSessionMainQueue> mainQueue);
    ~VTAudioSessionMonitor();
    VTAudioSessionMonitor(const VTAudioSessionMonitor&) = delete;
    VTAudioSessionMonitor& operator=(const VTAudioSessionMonitor&) = delete;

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
    VTAudioSessionMonitor(std::shared_ptr<vantorkit::IUser> user, std::shared_ptr<VTAudioSessionMainQueue> mainQueue);
    void updateLater();

    std::shared_ptr<vantorkit::IUser> m_pUser;
    std::shared_ptr<VTAudioSessionMainQueue> m_pMainQueue;
    std::mutex m_UpdateMutex;  // one decision at a time, from the main queue or the telephony thread
    std::atomic<bool> m_bMediaAvailable{true};
    std::mutex m_Mutex;  // the members below
    bool m_bMonitoring = false;
    std::unique_ptr<platform::telephony::CCallCenter> m_pCallCenter;
    std::set<VTAudioSessionMainQueue::Token> m_DelayedChecks;
    platform::uikit::ObserverToken m_InterruptionObservation = 0;
};
