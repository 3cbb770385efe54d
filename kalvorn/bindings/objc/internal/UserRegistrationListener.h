// The native user's registration listener on the host side: each registration
// event becomes a message to the registration delegate of its VTUser, with a new
// VTSignalingServer, the error made from the failure record, or the body parts.
// Nothing is made when the delegate lacks the message's slot. Runs inside the
// client's drain of the callback queue, on the delegate queue.
#pragma once

#include <memory>
#include <vector>

#include "api/User.h"

class VTUser;

namespace vantorkit::objc {

class CUserRegistrationListener : public IUserRegistrationListener {
public:
    // The VTUser owns this listener and removes it from the native user before it goes.
    explicit CUserRegistrationListener(VTUser* user) : m_pUser(user) {}

    void OnUserRegistrationInProgress(const std::shared_ptr<IUser>& user, CSignalingServer server) override;
    void OnUserRegistrationSuccessful(const std::shared_ptr<IUser>& user, CSignalingServer server) override;
    void OnUserAllRegistrationsSuccessful(const std::shared_ptr<IUser>& user) override;
    void OnUserRegistrationFailed(const std::shared_ptr<IUser>& user, CSignalingServer server,
                                  RegistrationFailure failure) override;
    void OnUserAllRegistrationsFailed(const std::shared_ptr<IUser>& user, bool willRetry) override;
    void OnUserUnregistrationInProgress(const std::shared_ptr<IUser>& user, CSignalingServer server) override;
    void OnUserUnregistrationSuccessful(const std::shared_ptr<IUser>& user, CSignalingServer server) override;
    void OnUserUnregistrationFailed(const std::shared_ptr<IUser>& user, CSignalingServer server,
                                    RegistrationFailure failure) override;
    void OnUserUnregistrationComplete(const std::shared_ptr<IUser>& user) override;
    void OnRegistrationResponsePayloadReceived(const std::shared_ptr<IUser>& user,
                                               const std::vector<std::shared_ptr<CSIPMessageBodyPart>>& parts,
                                               const CSignalingServer& server) override;

private:
    VTUser* const m_pUser;
};

}  // namespace vantorkit::objc
