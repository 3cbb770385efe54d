/*
 * Three triggers lead to one decision in updateMediaResourceAvailability: the start itself, an
 * audio session interruption and a call event. The call handler is installed through the main
 * queue, while the interruption observer is added on the thread that calls start. m_Mutex guards
 * the monitoring flag, the call center, the delayed checks and the observation; m_UpdateMutex is
 * separate and covers the decision together with the report to the user. The handler, the observer
 * and the delayed blocks hold the monitor weakly, so none of them keeps it alive.
 */
#include "bindings/objc/internal/VTAudioSessionMonitor.h"

#include "api/User.h"
#include "platform/telephony/CallCenter.h"
#include "platform/uikit/AudioSession.h"

using platform::telephony::CallState;
using platform::telephony::CCallCenter;

namespace {
class CMainQueue : public VTAudioSessionMainQueue {
public:
    void async(platform::dispatch::Queue::Block block) override { m_pQueue->async(std::move(block)); }
    std::shared_ptr<platform::dispatch::CancelToken> asyncAfter(std::chrono::nanoseconds delay,
                                                                platform::dispatch::Queue::Block block) override
    {
        return m_pQueue->asyncAfter(delay, std::move(block));
    }

private:
    const std::shared_ptr<platform::dispatch::Queue> m_pQueue = platform::dispatch::Queue::main();
};
}  // namespace

std::shared_ptr<VTAudioSessionMonitor> VTAudioSessionMonitor::initWithSharedPointer(
    std::shared_ptr<vantorkit::IUser> user)
{
    return initWithSharedPointer(std::move(user), std::make_shared<CMainQueue>());
}

std::shared_ptr<VTAudioSessionMonitor> VTAudioSessionMonitor::initWithSharedPointer(
    std::shared_ptr<vantorkit::IUser> user, std::shared_ptr<VTAudioSessionMainQueue> mainQueue)
{
    // Without a queue the call center could not be made, so no monitor is built. A null user is
    // accepted here and tested before each report.
    if (!mainQueue) {
        return nullptr;
    }
    const std::shared_ptr<VTAudioSessionMonitor> monitor(
        new VTAudioSessionMonitor(std::move(user), std::move(mainQueue)));
    // The block keeps the monitor until it has run.
    monitor->m_pMainQueue->async([monitor] {
        std::lock_guard<std::mutex> lock(monitor->m_Mutex);
        if (!monitor->m_pCallCenter) {
            monitor->m_pCallCenter = std::make_unique<CCallCenter>();
        }
    });
    return monitor;
}

VTAudioSessionMonitor::VTAudioSessionMonitor(std::shared_ptr<vantorkit::IUser> user,
                                             std::shared_ptr<VTAudioSessionMainQueue> mainQueue)
    : m_pUser(std::move(user)), m_pMainQueue(std::move(mainQueue))
{
}

// By now no shared owner is left, so the stop called here must not use sharedFrom or weakFrom.
VTAudioSessionMonitor::~VTAudioSessionMonitor() { stopMediaResourceMonitoring(); }

void VTAudioSessionMonitor::startMediaResourceMonitoring()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bMonitoring = true;
    }
    registerCallEventHandler();
    const std::weak_ptr<VTAudioSessionMonitor> weakSelf = weakFrom(this);
    const platform::uikit::ObserverToken observation =
        platform::uikit::CAudioSession::Shared().AddInterruptionObserver([weakSelf] {
            if (const std::shared_ptr<VTAudioSessionMonitor> self = weakSelf.lock()) {
                self->handleAudioSessionInterruption();
            }
        });
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The new observer is added before the old one is removed, so a repeated start replaces
        // its observation. The first start passes 0, the field's initial value.
        platform::uikit::CAudioSession::Shared().RemoveInterruptionObserver(m_InterruptionObservation);
        m_InterruptionObservation = observation;
    }
    // Takes in a call that began before the start: the flag starts as true, so with one current
    // call the user is told false here.
    updateMediaResourceAvailability();
}

void VTAudioSessionMonitor::stopMediaResourceMonitoring()
{
    std::vector<std::shared_ptr<DelayedCheck>> delayed;
    platform::uikit::ObserverToken observation = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bMonitoring = false;
        // The list is emptied under the lock but cancelled after it is released, so m_Mutex is not
        // held during the calls to the tokens.
        delayed.swap(m_DelayedChecks);
        if (m_pCallCenter) {
            m_pCallCenter->SetCallEventHandler(nullptr);
        }
        observation = m_InterruptionObservation;
        m_InterruptionObservation = 0;
    }
    for (const std::shared_ptr<DelayedCheck>& check : delayed) {
        check->token->cancel();
    }
    platform::uikit::CAudioSession::Shared().RemoveInterruptionObserver(observation);
}

void VTAudioSessionMonitor::registerCallEventHandler()
{
    // The monitor owns the call center that receives this handler; a strong capture would form a
    // cycle and the monitor would never be destroyed.
    const std::weak_ptr<VTAudioSessionMonitor> weakSelf = weakFrom(this);
    CCallCenter::EventHandler handler = [weakSelf](const platform::telephony::CCall& call) {
        const std::shared_ptr<VTAudioSessionMonitor> self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (call.callState == CallState::eDisconnected) {
            // Counted once the call center has dropped the ended call.
            self->m_pMainQueue->async([weakSelf] {
                if (const std::shared_ptr<VTAudioSessionMonitor> monitor = weakSelf.lock()) {
                    monitor->updateLater();
                }
            });
        } else {
            self->updateMediaResourceAvailability();
        }
    };
    // The flag is read when the block runs, not when it is queued, and under the same lock that
    // stop takes. A stop therefore either prevents the installation or comes after it and clears
    // the handler.
    m_pMainQueue->async([self = sharedFrom(this), handler = std::move(handler)] {
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        // Stopped before the installation came round: nothing to install.
        if (!self->m_bMonitoring) {
            return;
        }
        if (!self->m_pCallCenter) {
            self->m_pCallCenter = std::make_unique<CCallCenter>();
        }
        self->m_pCallCenter->SetCallEventHandler(handler);
    });
}

void VTAudioSessionMonitor::updateLater()
{
    const std::weak_ptr<VTAudioSessionMonitor> weakSelf = weakFrom(this);
    // Held from the flag test to the push, so a concurrent stop either makes this return early or
    // finds the new check in the list with its token already set.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bMonitoring) {
        return;
    }
    // Records whose block has run are dropped here, at the next scheduling, which keeps the list
    // from growing with every ended call.
    std::erase_if(m_DelayedChecks, [](const std::shared_ptr<DelayedCheck>& check) { return check->ran.load(); });
    auto check = std::make_shared<DelayedCheck>();
    // The block refers to its record weakly; after a stop has discarded the record there is
    // nothing to mark.
    check->token = m_pMainQueue->asyncAfter(kDisconnectRecheck, [weakSelf, ran = std::weak_ptr<DelayedCheck>(check)] {
        if (const std::shared_ptr<DelayedCheck> record = ran.lock()) {
            record->ran = true;
        }
        if (const std::shared_ptr<VTAudioSessionMonitor> self = weakSelf.lock()) {
            self->updateMediaResourceAvailability();
        }
    });
    m_DelayedChecks.push_back(std::move(check));
}

void VTAudioSessionMonitor::handleAudioSessionInterruption() { updateMediaResourceAvailability(); }

void VTAudioSessionMonitor::updateMediaResourceAvailability()
{
    // Still held while the user is told, so reports go out in the order of the decisions. The user
    // must not call back into this method from the report, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_UpdateMutex);
    const bool available = !hasCellularCalls();
    if (available == m_bMediaAvailable) {
        return;
    }
    m_bMediaAvailable = available;
    if (m_pUser) {
        m_pUser->SetMediaResourceAvailability(available);
    }
}

bool VTAudioSessionMonitor::hasCellularCalls() { return !CCallCenter().CurrentCalls().empty(); }
