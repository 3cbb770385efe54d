// What the client tells its host: users created and removed, its shutdown, the
// process bound to the cellular interface (all through the application callback
// queue, on the host's delegate queue), and that callbacks are pending (directly,
// on the core thread), to which the host answers by draining the queue.
#pragma once

#include <memory>

namespace vantorkit {

class CClient;
class IUser;

class IClientListener {
public:
    virtual ~IClientListener() = default;
    virtual void OnClientShutdown(const std::shared_ptr<CClient>& client) = 0;
    virtual void OnClientUserCreated(const std::shared_ptr<CClient>& client, const std::shared_ptr<IUser>& user) = 0;
    virtual void OnClientUserRemoved(const std::shared_ptr<CClient>& client, const std::shared_ptr<IUser>& user) = 0;
    // On the core thread, with no lock of the library held: the host drains the queue
    // elsewhere, holding its own reference to the client while it does.
    virtual void NotifyCallbacksPending(const std::shared_ptr<CClient>& client) = 0;
    virtual void OnProcessBoundToCellular(const std::shared_ptr<CClient>& client, bool bound) = 0;
};

}  // namespace vantorkit
