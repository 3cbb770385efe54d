// A host credential provider for tests: records what it is asked, on which
// thread, and answers each request at once, on a thread of its own, or when the
// test says so.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/http/CredentialProvider.h"

namespace vantorkit::test {

class CFakeCredentialProvider : public ICredentialProvider {
public:
    enum class Mode { Hold, AtOnce, OnOwnThread };

    explicit CFakeCredentialProvider(Mode mode = Mode::Hold, std::shared_ptr<ICredential> credential = nullptr);
    ~CFakeCredentialProvider() override;

    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) override;
    void OnAuthenticationChallengeCancelled(const CChallenge& challenge) override;
    void OnCredentialAccepted(const CChallenge& challenge) override;
    bool SupportsPreEmptiveChallenge() override { return preEmptive; }

    // Answers the index-th request with the credential, here or on a thread of its own.
    void AnswerRequest(std::size_t index, const std::shared_ptr<ICredential>& credential, bool onOwnThread);
    // Waits for the provider's own threads to finish answering.
    void JoinAnswers();
    // Waits (briefly, in real time) until count requests arrived.
    bool WaitForRequests(std::size_t count);

    std::vector<std::shared_ptr<CCredentialChallengeRequest>> Requests() const;
    std::vector<std::thread::id> RequestThreads() const;
    std::vector<std::uint16_t> Cancelled() const;
    std::vector<std::uint16_t> Accepted() const;

    bool preEmptive = false;

private:
    void Deliver(const std::shared_ptr<CCredentialChallengeRequest>& request,
                const std::shared_ptr<ICredential>& credential, bool onOwnThread);

    const Mode m_Mode;
    const std::shared_ptr<ICredential> m_pCredential;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::shared_ptr<CCredentialChallengeRequest>> m_Requests;
    std::vector<std::thread::id> m_RequestThreads;
    std::vector<std::uint16_t> m_Cancelled;
    std::vector<std::uint16_t> m_Accepted;
    std::vector<std::thread> m_Threads;
};

}  // namespace vantorkit::test
