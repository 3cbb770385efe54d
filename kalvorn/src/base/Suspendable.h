// Suspension of connections and sessions: an ISuspendableController (network or
// system events) suspends and resumes the ISuspendable objects registered with it.
#pragma once

#include <memory>

namespace vantorkit {

enum etSuspendState : int { eRESUMED = 0, eSUSPENDED = 1 };

const char* SuspendStateToString(etSuspendState state);

class ISuspendable {
public:
    virtual ~ISuspendable() = default;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    // The network changed but stays available; a Resume follows.
    virtual void SuspendForNetworkChange() { Suspend(); }
};

class ISuspendableController {
public:
    virtual ~ISuspendableController() = default;
    virtual void SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) = 0;
    virtual void UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) = 0;
    virtual etSuspendState GetState() = 0;
};

}  // namespace vantorkit
