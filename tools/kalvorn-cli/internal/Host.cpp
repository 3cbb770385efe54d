/*
 * Turns client and user events into printed lines that a command can wait on, and runs the
 * client's callbacks on the waiting thread. Listener methods with something to report go through
 * Heard, which prints, records and wakes the waiter, while a notice of pending callbacks queues
 * the client. DrainUntil joins the two: it searches the recorded lines, sleeps on the condition
 * variable and drains queued clients. One mutex guards the lines and the queue, and is released
 * while callbacks run.
 */
#include "Host.h"

#include <cstdio>

#include "HeardLines.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialRequester.h"
#include "platform/pellumar/MediaEngine.h"

namespace kalvorn_cli {

using namespace vantorkit;

void CHost::OnClientShutdown(const ClientPtr&) { Heard("client shut down"); }

void CHost::OnClientUserCreated(const ClientPtr&, const UserPtr& user)
{
    Heard("user " + user->GetUserId() + " created");
}

void CHost::OnClientUserRemoved(const ClientPtr&, const UserPtr& user)
{
    Heard("user " + user->GetUserId() + " removed");
}

// Only queues the client, so callbacks run on the thread inside DrainUntil and stay pending while
// nobody waits there. The shared pointer keeps the client alive until its turn.
void CHost::NotifyCallbacksPending(const ClientPtr& client)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Drains.push_back(client);
    m_Changed.notify_all();
}

// An HTTP user, the only kind the commands make, registers with no server: its registration
// events are said to be local, and the call service is first contacted by a connection.
void CHost::OnUserRegistrationInProgress(const UserPtr&, CSignalingServer)
{
    Heard("local registration in progress");
}

void CHost::OnUserRegistrationSuccessful(const UserPtr&, CSignalingServer)
{
    Heard("local registration successful (no network contact)");
}

void CHost::OnUserAllRegistrationsSuccessful(const UserPtr&) { Heard("all local registrations successful"); }

void CHost::OnUserRegistrationFailed(const UserPtr&, CSignalingServer, RegistrationFailure failure)
{
    Heard("local registration failed, reason " + std::to_string(failure.m_unReason));
}

void CHost::OnUserAllRegistrationsFailed(const UserPtr&, bool willRetry)
{
    Heard(std::string("all local registrations failed") + (willRetry ? ", retrying" : ""));
}

void CHost::OnUserUnregistrationInProgress(const UserPtr&, CSignalingServer)
{
    Heard("local unregistration in progress");
}

void CHost::OnUserUnregistrationSuccessful(const UserPtr&, CSignalingServer)
{
    Heard("local unregistration successful");
}

void CHost::OnUserUnregistrationFailed(const UserPtr&, CSignalingServer, RegistrationFailure failure)
{
    Heard("local unregistration failed, reason " + std::to_string(failure.m_unReason));
}

void CHost::OnUserUnregistrationComplete(const UserPtr&) { Heard("local unregistration complete"); }

void CHost::Heard(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Under the lock, so that lines from several threads never interleave.
    std::printf("%s\n", event.c_str());
    std::fflush(stdout);
    m_Heard.push_back(event);
    m_Changed.notify_all();
}

// The caller must hold m_Mutex; taking it here would lock it twice on the thread of DrainUntil.
int CHost::FindHeard(const std::vector<std::string>& events, std::size_t from, std::size_t* at) const
{
    return FindHeardLine(m_Heard, events, from, at);
}

int CHost::DrainUntil(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
                      std::size_t from, std::size_t* line)
{
    // Fixed once, so wake-ups and drains don't extend the wait: with a limit of 15 s, a drain that
    // ends after 14 s leaves 1 s. A drain already running isn't cut short, so the return can come
    // after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        if (const int found = FindHeard(events, from, line); found >= 0) {
            return found;
        }
        const auto ready = [&] { return !m_Drains.empty() || FindHeard(events, from) >= 0; };
        if (!m_Changed.wait_until(lock, deadline, ready)) {
            return -1;
        }
        while (!m_Drains.empty()) {
            ClientPtr client = std::move(m_Drains.front());
            m_Drains.pop_front();
            // Callbacks can reach Heard or Keep, which take this mutex, so holding it here would
            // deadlock. Clients queued meanwhile by other threads are picked up by the same loop.
            lock.unlock();
            client->ProcessAllApplicationCallbacks();
            // Dropped before relocking, so that if this is the last reference the client is
            // destroyed without the mutex held.
            client.reset();
            lock.lock();
        }
    }
}

std::size_t CHost::HeardCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Heard.size();
}

// Runs the record under the mutex and wakes DrainUntil. The record must not call Heard, HeardCount
// or Keep, which would lock the mutex again.
void CHost::Keep(const std::function<void()>& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    record();
    m_Changed.notify_all();
}

CHost::UserCreation CHost::CreateHTTPUser(const ClientPtr& client, const std::string& userId,
                                          std::uint32_t requestTimeoutSeconds, std::uint32_t responseTimeoutSeconds)
{
    CUserConfiguration configuration;
    if (requestTimeoutSeconds != 0) {
        configuration.m_HTTPUserConfiguration.m_HTTPClientConfiguration.m_unFastResponseTimeout = requestTimeoutSeconds;
    }
    if (responseTimeoutSeconds != 0) {
        configuration.m_HTTPUserConfiguration.m_HTTPClientConfiguration.m_unResponseTimeout = responseTimeoutSeconds;
    }
    configuration.m_HTTPUserConfiguration.m_bEnabled = true;
    configuration.m_HTTPUserConfiguration.m_sHTTPUserId = userId;
    configuration.m_HTTPUserConfiguration.m_pCredentialProvider = std::make_shared<CNoCredentials>();
    UserCreation creation;
    client->CreateUser(configuration,
                       [this, &creation](const UserPtr& made, const std::shared_ptr<CUserFailure>& failure) {
                           Keep([&] {
                               creation.user = made;
                               creation.refusal = failure ? failure->m_eReason : 0;
                           });
                       });
    creation.answered = DrainUntil("user ");
    return creation;
}

CClientConfiguration MakeClientConfiguration(const std::string& directory, media::IMediaEngine* engine)
{
    media::IMediaEngine* used = engine != nullptr ? engine : media::CNullMediaEngine::Create();
    CClientConfiguration configuration(directory, "kalvorn-cli");
    configuration.m_MediaConfiguration = CMediaConfiguration(used);
    // Gives up the reference got from Create once the configuration has been built with the
    // engine; an engine passed in stays the caller's to release.
    if (engine == nullptr) {
        used->Release();
    }
    return configuration;
}

void CNoCredentials::OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request)
{
    // The null credential is the refusal. A request without a requester has nobody to answer and
    // is left alone.
    if (const std::shared_ptr<ICredentialRequester> requester = request->GetRequester()) {
        requester->OnCredentialRetrieved(request, nullptr);
    }
}

}  // namespace kalvorn_cli
