/*
 * Records authentication challenges and answers them with a preset credential on the calling
 * thread, on a new thread, or, in Hold mode, only when AnswerRequest is called. Both ways of
 * answering go through Deliver, which hands the credential to the request's requester. Tests block
 * in WaitForRequests until challenges arrive, and JoinAnswers waits for the answering threads.
 * m_Mutex guards the recorded lists and the thread list.
 */
#include "support/FakeCredentialProvider.h"

#include <chrono>
#include <utility>

#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialRequester.h"

namespace vantorkit::test {

CFakeCredentialProvider::CFakeCredentialProvider(Mode mode, std::shared_ptr<ICredential> credential)
    : m_Mode(mode), m_pCredential(std::move(credential))
{
}

// Destroying a std::thread that is still joinable ends the program, so the answers are joined
// first.
CFakeCredentialProvider::~CFakeCredentialProvider() { JoinAnswers(); }

void CFakeCredentialProvider::OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request)
{
    {
        // The lock ends with this block, before Deliver: an answer on this same thread may lead
        // back into a callback that takes m_Mutex, which would deadlock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
        m_RequestThreads.push_back(std::this_thread::get_id());
    }
    m_Changed.notify_all();
    if (m_Mode != Mode::Hold) {
        Deliver(request, m_pCredential, m_Mode == Mode::OnOwnThread);
    }
}

void CFakeCredentialProvider::OnAuthenticationChallengeCancelled(const CChallenge& challenge)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cancelled.push_back(challenge.GetId());
}

void CFakeCredentialProvider::OnCredentialAccepted(const CChallenge& challenge)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Accepted.push_back(challenge.GetId());
}

void CFakeCredentialProvider::AnswerRequest(std::size_t index, const std::shared_ptr<ICredential>& credential,
                                            bool onOwnThread)
{
    // Throws std::out_of_range when the request has not arrived; WaitForRequests(index + 1)
    // returning true rules that out.
    Deliver(Requests().at(index), credential, onOwnThread);
}

void CFakeCredentialProvider::Deliver(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                     const std::shared_ptr<ICredential>& credential, bool onOwnThread)
{
    // Captures both pointers by value, since the lambda may run on another thread after Deliver
    // has returned.
    auto answer = [request, credential] {
        // With no requester left the answer is dropped silently.
        if (const std::shared_ptr<ICredentialRequester> requester = request->GetRequester()) {
            requester->OnCredentialRetrieved(request, credential);
        }
    };
    if (!onOwnThread) {
        answer();
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Threads.emplace_back(std::move(answer));
}

void CFakeCredentialProvider::JoinAnswers()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Takes the threads out under the lock but joins them without it, since a running answer
        // may need m_Mutex to finish. A thread added after the swap is left for the next call.
        threads.swap(m_Threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

bool CFakeCredentialProvider::WaitForRequests(std::size_t count)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Returns at once if enough requests are already recorded, and false if five seconds pass
    // first.
    return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Requests.size() >= count; });
}

std::vector<std::shared_ptr<CCredentialChallengeRequest>> CFakeCredentialProvider::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

std::vector<std::thread::id> CFakeCredentialProvider::RequestThreads() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Filled together with m_Requests under one lock, so entry i is the thread that delivered
    // request i.
    return m_RequestThreads;
}

std::vector<std::uint16_t> CFakeCredentialProvider::Cancelled() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Cancelled;
}

std::vector<std::uint16_t> CFakeCredentialProvider::Accepted() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Accepted;
}

}  // namespace vantorkit::test
