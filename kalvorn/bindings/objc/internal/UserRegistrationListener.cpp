/*
 * Turns registration events into messages to the user's registration delegate. Every event goes
 * through Send, giving it the delegate's slot and a small function that builds the arguments after
 * the user. Send takes a strong reference to the user, reads its delegate, tests the slot, and
 * only then builds the arguments and makes the call. The current delegate is read anew for each
 * event, so a change of delegate takes effect from the next one.
 */
#include "bindings/objc/internal/UserRegistrationListener.h"

#include <functional>
#include <tuple>

#include "bindings/objc/VTMessageBodyPartImpl.h"
#include "bindings/objc/VTNativeErrors.h"
#include "bindings/objc/VTSignalingServerImpl.h"
#include "kalvorn/VTUser.h"

namespace vantorkit::objc {

namespace {

// The slot of the delegate, read from the delegate of the user.
template <class Slot>
using SlotOf = Slot VTUserRegistrationDelegate::*;

// Calls the delegate's slot with the user and what make() builds, only when there
// is a delegate with that slot (nothing is made otherwise). A user that is going
// (its destructor waits for this delivery to remove the listener) hears nothing.
template <class Slot, class Make>
void Send(VTUser* user, SlotOf<Slot> slot, Make make)
{
    // The raw pointer must still be valid here, which rests on the VTUser removing this listener
    // before it goes. Once its last strong reference is dropped, lock() gives null and the event
    // ends below. Otherwise the reference keeps the user alive while the handler runs.
    const auto self = std::static_pointer_cast<VTUser>(user->weak_from_this().lock());
    const std::shared_ptr<VTUserRegistrationDelegate> delegate = self ? self->registrationDelegate() : nullptr;
    if (!delegate || !(delegate.get()->*slot)) {
        return;
    }
    // The tuple's values follow the user in order, so they must match the slot's parameters: a
    // tuple of server and error becomes a call with user, server, error, and an empty tuple passes
    // the user alone. The values are moved, as the tuple is used just once.
    std::apply([&](auto&&... values) { (delegate.get()->*slot)(self, std::move(values)...); }, make());
}

std::shared_ptr<VTSignalingServer> Server(const CSignalingServer& server)
{
    return VTSignalingServer::Impl::initWithNativeSignalingServer(&server);
}

}  // namespace

// Capturing the server by reference works because Send runs the function before it returns. A
// delivery put off until later would need a copy.
void CUserRegistrationListener::OnUserRegistrationInProgress(const std::shared_ptr<IUser>&, CSignalingServer server)
{
    Send(m_pUser, &VTUserRegistrationDelegate::user_didStartRegistrationWithServer,
         [&] { return std::make_tuple(Server(server)); });
}

void CUserRegistrationListener::OnUserRegistrationSuccessful(const std::shared_ptr<IUser>&, CSignalingServer server)
{
    Send(m_pUser, &VTUserRegistrationDelegate::user_didRegisterWithServer,
         [&] { return std::make_tuple(Server(server)); });
}

void CUserRegistrationListener::OnUserAllRegistrationsSuccessful(const std::shared_ptr<IUser>&)
{
    Send(m_pUser, &VTUserRegistrationDelegate::userDidRegisterWithAllServers, [] { return std::make_tuple(); });
}

// The error is made inside the function, so a failure nobody listens for costs no error object.
void CUserRegistrationListener::OnUserRegistrationFailed(const std::shared_ptr<IUser>&, CSignalingServer server,
                                                         RegistrationFailure failure)
{
    Send(m_pUser, &VTUserRegistrationDelegate::user_didFailToRegisterWithServer_error,
         [&] { return std::make_tuple(Server(server), VTMakeError(failure)); });
}

void CUserRegistrationListener::OnUserAllRegistrationsFailed(const std::shared_ptr<IUser>&, bool willRetry)
{
    Send(m_pUser, &VTUserRegistrationDelegate::userDidFailToRegisterWithAllServers_willRetry,
         [&] { return std::make_tuple(willRetry); });
}

void CUserRegistrationListener::OnUserUnregistrationInProgress(const std::shared_ptr<IUser>&, CSignalingServer server)
{
    Send(m_pUser, &VTUserRegistrationDelegate::user_didStartUnregistrationWithServer,
         [&] { return std::make_tuple(Server(server)); });
}

void CUserRegistrationListener::OnUserUnregistrationSuccessful(const std::shared_ptr<IUser>&, CSignalingServer server)
{
    Send(m_pUser, &VTUserRegistrationDelegate::user_didUnregisterWithServer,
         [&] { return std::make_tuple(Server(server)); });
}

void CUserRegistrationListener::OnUserUnregistrationFailed(const std::shared_ptr<IUser>&, CSignalingServer server,
                                                           RegistrationFailure failure)
{
    Send(m_pUser, &VTUserRegistrationDelegate::user_didFailToUnregisterWithServer_error,
         [&] { return std::make_tuple(Server(server), VTMakeError(failure)); });
}

void CUserRegistrationListener::OnUserUnregistrationComplete(const std::shared_ptr<IUser>&)
{
    Send(m_pUser, &VTUserRegistrationDelegate::userDidCompleteUnregistrationWithAllServers,
         [] { return std::make_tuple(); });
}

void CUserRegistrationListener::OnRegistrationResponsePayloadReceived(
    const std::shared_ptr<IUser>&, const std::vector<std::shared_ptr<CSIPMessageBodyPart>>& parts,
    const CSignalingServer& server)
{
    // Wraps the parts one for one in the order received, so the payload has as many entries as the
    // native list, and an empty list still sends the message with an empty payload.
    Send(m_pUser, &VTUserRegistrationDelegate::user_didReceiveRegistrationResponsePayload_fromServer, [&] {
        std::vector<std::shared_ptr<VTMessageBodyPart>> payload;
        payload.reserve(parts.size());
        for (const std::shared_ptr<CSIPMessageBodyPart>& part : parts) {
            payload.push_back(VTMessageBodyPart::Impl::initWithNativeMessageBodyPart(part));
        }
        return std::make_tuple(std::move(payload), Server(server));
    });
}

}  // namespace vantorkit::objc
