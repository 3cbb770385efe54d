// The requester a session leaves waiting for one answer: it sends its challenge
// to a provider and turns the answer into one call of the session's callback.
// Held by a shared pointer; the session's pending-request table owns it, so a
// session that is gone takes its receiver along and the answer is dropped.
#pragma once

#include <functional>
#include <memory>

#include "base/http/Challenge.h"
#include "base/http/CredentialRequester.h"

namespace vantorkit {

class ICredential;
class ICredentialProvider;

// Called with the credential, or with none when the provider refused.
using CredentialCallback = std::function<void(const std::shared_ptr<ICredential>&)>;

class CCredentialReceiver : public ICredentialRequester, public std::enable_shared_from_this<CCredentialReceiver> {
public:
    // The callback must not be empty (fatal otherwise).
    CCredentialReceiver(const CChallenge& challenge, CredentialCallback callback);
    ~CCredentialReceiver() override;
    CCredentialReceiver(const CCredentialReceiver&) = delete;
    CCredentialReceiver& operator=(const CCredentialReceiver&) = delete;

    // Asks the provider with a request that names this receiver.
    void SendChallenge(const std::shared_ptr<ICredentialProvider>& provider);
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                               const std::shared_ptr<ICredential>& credential) override;

    const CChallenge& GetChallenge() const { return m_Challenge; }

private:
    CChallenge m_Challenge;
    CredentialCallback m_Callback;
};

}  // namespace vantorkit
