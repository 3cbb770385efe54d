// The credential provider of a guest of the HTTP call service: a user name
// "rmxGuest/<UUID>" made once, given with an empty password to the first
// challenge of a request and to no later one. The host is never asked.
#pragma once

#include <memory>
#include <string>

#include "base/http/CredentialProvider.h"

namespace vantorkit {

class CHTTPGuestCredentialProvider final : public ICredentialProviderInternal {
public:
    static constexpr char kUserNamePrefix[] = "rmxGuest/";

    CHTTPGuestCredentialProvider();

    const std::string& GetUserName() const { return m_sUserName; }

    // Answers at once: the guest credential at failure count 0, none after.
    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) override;
    void OnAuthenticationChallengeCancelled(const CChallenge&) override {}
    void OnCredentialAccepted(const CChallenge&) override {}
    bool SupportsPreEmptiveChallenge() override { return false; }
    bool HasCachedCredentials(const CChallenge*) override { return false; }
    std::shared_ptr<ICredential> GetCachedCredentials(const CChallenge*) override { return nullptr; }
    std::shared_ptr<CCredentialChallengeRequest> RefreshExpiredCredential(
        const CChallenge*, const std::weak_ptr<ICredentialRequester>&) override
    {
        return nullptr;
    }

private:
    const std::string m_sUserName;
};

}  // namespace vantorkit
