// Where credentials are asked for. A provider answers each request once, at
// once or later and on any thread, through the request's requester; a provider
// that answers off the core thread is put behind CCredentialProviderWrapper,
// which brings every answer to the core thread and caches access tokens.
#pragma once

#include <memory>

#include "base/http/Challenge.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialRequester.h"

namespace vantorkit {

class ICredential;

class ICredentialProvider {
public:
    virtual ~ICredentialProvider() = default;

    virtual void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) = 0;
    // The request for this challenge is withdrawn.
    virtual void OnAuthenticationChallengeCancelled(const CChallenge& challenge) = 0;
    // The server accepted the credentials given for this challenge.
    virtual void OnCredentialAccepted(const CChallenge& challenge) = 0;
    // The provider may be asked before any server demands credentials.
    virtual bool SupportsPreEmptiveChallenge() = 0;
};

// The provider the core's sessions use: it also keeps access tokens per server.
// These three may be called from any thread.
class ICredentialProviderInternal : public ICredentialProvider {
public:
    virtual bool HasCachedCredentials(const CChallenge* challenge) = 0;
    // The cached credential of the challenge's server while it is not about to expire.
    virtual std::shared_ptr<ICredential> GetCachedCredentials(const CChallenge* challenge) = 0;
    // Asks the provider again for a cached credential that is about to expire; the
    // answer goes to the requester. None while the credential is still good or
    // when nothing is cached.
    virtual std::shared_ptr<CCredentialChallengeRequest> RefreshExpiredCredential(
        const CChallenge* challenge, const std::weak_ptr<ICredentialRequester>& requester) = 0;
};

}  // namespace vantorkit
