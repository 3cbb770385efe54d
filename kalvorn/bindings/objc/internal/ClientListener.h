// The native client's listener on the host side. When callbacks are pending it
// queues one drain block on the VTClient's delegate queue; the drain runs every
// queued callback there, so delegate messages and completion handlers reach the
// host on its delegate queue in the order the core queued them. Client events
// become messages to the VTClient's delegate.
#pragma once

#include <memory>

#include "api/ClientListener.h"
#include "platform/dispatch/Queue.h"

class VTClient;

namespace vantorkit::objc {

class CClientListener : public IClientListener {
public:
    // The queue is the client's delegate queue, fixed for the client's life.
    CClientListener(std::weak_ptr<VTClient> client, std::shared_ptr<platform::dispatch::Queue> delegateQueue)
        : m_pClient(std::move(client)), m_pDelegateQueue(std::move(delegateQueue))
    {
    }

    void OnClientShutdown(const std::shared_ptr<CClient>& client) override;
    // Users are reported by the creation's completion.
    void OnClientUserCreated(const std::shared_ptr<CClient>&, const std::shared_ptr<IUser>&) override {}
    void OnClientUserRemoved(const std::shared_ptr<CClient>& client, const std::shared_ptr<IUser>& user) override;
    void NotifyCallbacksPending(const std::shared_ptr<CClient>& client) override;
    void OnProcessBoundToCellular(const std::shared_ptr<CClient>&, bool) override {}

private:
    const std::weak_ptr<VTClient> m_pClient;
    // Kept here so that the core thread, which tells of pending callbacks, never holds the
    // VTClient: the host's last reference is not dropped there.
    const std::shared_ptr<platform::dispatch::Queue> m_pDelegateQueue;
};

}  // namespace vantorkit::objc
