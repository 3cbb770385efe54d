// One question for credentials on its way to a provider and back: a copy of the
// challenge and a weak reference to the requester that waits for the answer, so
// that an answer for a requester that is gone is dropped. Held by shared pointers.
#pragma once

#include <cstdint>
#include <memory>

#include "base/http/Challenge.h"

namespace vantorkit {

class ICredentialRequester;

class CCredentialChallengeRequest {
public:
    CCredentialChallengeRequest(const CChallenge& challenge, std::weak_ptr<ICredentialRequester> requester);
    // The same challenge (id and failure count of this moment) with another
    // requester: how a provider puts itself between a session and the host.
    CCredentialChallengeRequest(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                std::weak_ptr<ICredentialRequester> requester);
    ~CCredentialChallengeRequest();
    CCredentialChallengeRequest(const CCredentialChallengeRequest&) = delete;
    CCredentialChallengeRequest& operator=(const CCredentialChallengeRequest&) = delete;

    // One more failure of the credentials given for the challenge.
    void UpdateForRetry();

    // The requester, or none when it no longer exists; the caller keeps it alive
    // while it calls it.
    std::shared_ptr<ICredentialRequester> GetRequester() const;
    const std::weak_ptr<ICredentialRequester>& GetWeakRequester() const { return m_pRequester; }

    const CChallenge& GetChallenge() const { return m_Challenge; }
    std::uint16_t GetId() const { return m_Challenge.GetId(); }
    std::uint16_t GetFailureCount() const { return m_Challenge.GetFailureCount(); }

private:
    CChallenge m_Challenge;
    std::weak_ptr<ICredentialRequester> m_pRequester;
};

}  // namespace vantorkit
