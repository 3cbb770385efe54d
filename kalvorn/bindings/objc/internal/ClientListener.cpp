/*
 * Passes client events on to the VTClient and schedules the drain of pending callbacks on its
 * delegate queue.
 */
#include "bindings/objc/internal/ClientListener.h"

#include "api/tavel/Client_Tavel.h"
#include "bindings/objc/VTClientImpl.h"
#include "kalvorn/VTError.h"

namespace vantorkit::objc {

void CClientListener::OnClientShutdown(const std::shared_ptr<CClient>&)
{
    const std::shared_ptr<VTClient> client = m_pClient.lock();
    if (client) {
        // Done even without a delegate, and before the delegate is read, so the shutdown message
        // comes after this step.
        VTClient::Impl::finishUsersCalls(*client, VTErrorCodeClientShutDown);
    }
    const std::shared_ptr<VTClientDelegate> delegate = client ? client->delegate() : nullptr;
    if (delegate && delegate->clientDidShutdown) {
        delegate->clientDidShutdown(client);
    }
}

void CClientListener::OnClientUserRemoved(const std::shared_ptr<CClient>&, const std::shared_ptr<IUser>& user)
{
    if (const std::shared_ptr<VTClient> client = m_pClient.lock()) {
        VTClient::Impl::removeNativeUser(*client, user);
    }
}

void CClientListener::NotifyCallbacksPending(const std::shared_ptr<CClient>& client)
{
    // Only tests for expiry and takes no strong reference. The client may still go right
    // afterwards, which the block tolerates because it captures the native client alone.
    if (m_pClient.expired()) {
        // The VTClient is going: its destruction ends the callback queue.
        return;
    }
    // The block keeps the native client until it has run.
    m_pDelegateQueue->async([client] { client->ProcessAllApplicationCallbacks(); });
}

}  // namespace vantorkit::objc
