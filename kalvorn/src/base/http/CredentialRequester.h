// The side that waits for a credential: a provider answers a request by calling
// OnCredentialRetrieved on the requester the request names (weakly).
#pragma once

#include <memory>

namespace vantorkit {

class CCredentialChallengeRequest;
class ICredential;

class ICredentialRequester {
public:
    virtual ~ICredentialRequester() = default;

    // A null credential means the provider or the user refused.
    virtual void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                       const std::shared_ptr<ICredential>& credential) = 0;
};

}  // namespace vantorkit
