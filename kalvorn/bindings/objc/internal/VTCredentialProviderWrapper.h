// The native credential provider in front of the host's VTCredentialProvider.
// The core asks it on the host's delegate queue; it hands each question to the
// host's slot with a new VTChallenge, and the host's answer, on whatever thread
// it comes, to the requester of the request while that requester lives. A host
// provider that is gone, or has no challenge slot, refuses at once with an empty
// credential. The host's provider is held weakly.
#pragma once

#include <memory>

#include "base/http/CredentialProvider.h"

struct VTCredentialProvider;

namespace vantorkit::objc {

class CCredentialProviderWrapper : public ICredentialProvider {
public:
    // The provider is required (the assertion handler hears of a null one).
    explicit CCredentialProviderWrapper(const std::shared_ptr<VTCredentialProvider>& credentialProvider);

    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) override;
    void OnAuthenticationChallengeCancelled(const CChallenge& challenge) override;
    void OnCredentialAccepted(const CChallenge& challenge) override;
    // False when the host's provider has no answer to give.
    bool SupportsPreEmptiveChallenge() override;

private:
    const std::weak_ptr<VTCredentialProvider> m_pCredentialProvider;
};

// Empty for a null provider, otherwise a new bridge around it.
std::shared_ptr<ICredentialProvider> MakeNativeCredentialProvider(
    const std::shared_ptr<VTCredentialProvider>& credentialProvider);

}  // namespace vantorkit::objc
