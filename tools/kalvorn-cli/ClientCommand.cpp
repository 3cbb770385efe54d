// kalvorn-cli client: a client and an HTTP user made through the native API, the user
// started and stopped, the client shut down, each event the host hears printed as a
// line. This thread plays the host's delegate queue: it drains the application
// callback queue whenever the client says callbacks are pending.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Command.h"
#include "api/ClientListener.h"
#include "api/User.h"
#include "api/tavel/Client_Tavel.h"
#include "api/tavel/UserImplListener.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialProvider.h"
#include "base/http/CredentialRequester.h"
#include "bindings/objc/internal/ClientConfiguration.h"
#include "bindings/objc/internal/UserConfiguration.h"
#include "platform/pellumar/MediaEngine.h"

namespace kalvorn_cli {
namespace {

using namespace vantorkit;

constexpr auto kStepLimit = std::chrono::seconds(15);

// The host's side: pending notices queue a drain for this thread, and every event
// the host hears becomes a line and a mark it can wait for.
class CHost : public IClientListener, public IUserRegistrationListener {
public:
    void OnClientShutdown(const std::shared_ptr<CClient>&) override { Heard("client shut down"); }
    void OnClientUserCreated(const std::shared_ptr<CClient>&, const std::shared_ptr<IUser>& user) override
    {
        Heard("user " + user->GetUserId() + " created");
    }
    void OnClientUserRemoved(const std::shared_ptr<CClient>&, const std::shared_ptr<IUser>& user) override
    {
        Heard("user " + user->GetUserId() + " removed");
    }
    void NotifyCallbacksPending(const std::shared_ptr<CClient>& client) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Drains.push_back(client);
        m_Changed.notify_all();
    }
    void OnProcessBoundToCellular(const std::shared_ptr<CClient>&, bool) override {}

    void OnUserRegistrationInProgress(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        Heard("registration in progress");
    }
    void OnUserRegistrationSuccessful(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        Heard("registration successful");
    }
    void OnUserAllRegistrationsSuccessful(const std::shared_ptr<IUser>&) override
    {
        Heard("all registrations successful");
    }
    void OnUserRegistrationFailed(const std::shared_ptr<IUser>&, CSignalingServer,
                                  RegistrationFailure failure) override
    {
        Heard("registration failed, reason " + std::to_string(failure.m_unReason));
    }
    void OnUserAllRegistrationsFailed(const std::shared_ptr<IUser>&, bool willRetry) override
    {
        Heard(std::string("all registrations failed") + (willRetry ? ", retrying" : ""));
    }
    void OnUserUnregistrationInProgress(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        Heard("unregistration in progress");
    }
    void OnUserUnregistrationSuccessful(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        Heard("unregistration successful");
    }
    void OnUserUnregistrationFailed(const std::shared_ptr<IUser>&, CSignalingServer,
                                    RegistrationFailure failure) override
    {
        Heard("unregistration failed, reason " + std::to_string(failure.m_unReason));
    }
    void OnUserUnregistrationComplete(const std::shared_ptr<IUser>&) override { Heard("unregistration complete"); }
    void OnRegistrationResponsePayloadReceived(const std::shared_ptr<IUser>&,
                                               const std::vector<std::shared_ptr<CSIPMessageBodyPart>>&,
                                               const CSignalingServer&) override
    {
    }

    // Runs the queued drains on this thread until an event starting with `what` has been
    // heard; false after the limit.
    bool DrainUntil(const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            if (!what.empty() && HasHeard(what)) {
                return true;
            }
            const auto ready = [&] { return !m_Drains.empty() || (!what.empty() && HasHeard(what)); };
            if (!m_Changed.wait_until(lock, deadline, ready)) {
                return false;
            }
            while (!m_Drains.empty()) {
                std::shared_ptr<CClient> client = std::move(m_Drains.front());
                m_Drains.pop_front();
                lock.unlock();
                client->ProcessAllApplicationCallbacks();
                client.reset();
                lock.lock();
            }
        }
    }

    // What a completion handler hands over, kept for this thread.
    void Keep(const std::function<void()>& record)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        record();
        m_Changed.notify_all();
    }

private:
    void Heard(const std::string& event)
    {
        std::printf("%s\n", event.c_str());
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Heard.push_back(event);
        m_Changed.notify_all();
    }
    bool HasHeard(const std::string& what) const
    {
        for (const std::string& event : m_Heard) {
            if (event.compare(0, what.size(), what) == 0) {
                return true;
            }
        }
        return false;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::shared_ptr<CClient>> m_Drains;
    std::deque<std::string> m_Heard;
};

// The host has no credentials to give: every challenge is refused.
class CNoCredentials : public ICredentialProvider {
public:
    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) override
    {
        if (const std::shared_ptr<ICredentialRequester> requester = request->GetRequester()) {
            requester->OnCredentialRetrieved(request, nullptr);
        }
    }
    void OnAuthenticationChallengeCancelled(const CChallenge&) override {}
    void OnCredentialAccepted(const CChallenge&) override {}
    bool SupportsPreEmptiveChallenge() override { return false; }
};

int Failed(const char* step)
{
    std::fprintf(stderr, "kalvorn-cli client: %s did not happen within %lld s\n", step,
                 static_cast<long long>(kStepLimit.count()));
    return 1;
}

int RunClient(int argc, char** argv)
{
    std::string userId = "demo";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            userId = argv[++i];
        } else {
            return UsageError("client", (std::string("unexpected argument \"") + argv[i] + "\"").c_str());
        }
    }
    char directory[] = "/tmp/kalvorn-cli-XXXXXX";
    if (!mkdtemp(directory)) {
        std::fprintf(stderr, "kalvorn-cli client: cannot make a data directory under /tmp\n");
        return 1;
    }

    CHost host;
    media::IMediaEngine* engine = media::CNullMediaEngine::Create();
    CClientConfiguration configuration(directory, "kalvorn-cli");
    configuration.m_MediaConfiguration = CMediaConfiguration(engine);
    engine->Release();
    std::shared_ptr<CClient> client = CClient::Create(configuration, &host, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!client) {
        std::fprintf(stderr, "kalvorn-cli client: the client could not be made\n");
        return 1;
    }
    std::printf("client made\n");
    client->Start();

    CUserConfiguration user;
    user.m_HTTPUserConfiguration.m_bEnabled = true;
    user.m_HTTPUserConfiguration.m_sHTTPUserId = userId;
    user.m_HTTPUserConfiguration.m_pCredentialProvider = std::make_shared<CNoCredentials>();
    std::shared_ptr<IUser> created;
    std::uint32_t refusal = 0;
    client->CreateUser(user, [&](const std::shared_ptr<IUser>& made, const std::shared_ptr<CUserFailure>& failure) {
        host.Keep([&] {
            created = made;
            refusal = failure ? failure->m_eReason : 0;
        });
    });
    int status = 0;
    if (!host.DrainUntil("user ")) {
        status = Failed("the user's creation");
    } else if (!created) {
        std::fprintf(stderr, "kalvorn-cli client: the user was refused, reason %u\n", refusal);
        status = 1;
    } else {
        created->AddRegistrationListener(&host);
        created->Start();
        if (!host.DrainUntil("all registrations")) {
            status = Failed("registration");
        } else {
            created->Stop();
            if (!host.DrainUntil("unregistration complete")) {
                status = Failed("unregistration");
            }
        }
        created->RemoveRegistrationListener(&host);
        created.reset();
    }
    client->Shutdown(true);
    client.reset();
    if (!host.DrainUntil("client shut down")) {
        status = Failed("the client's shutdown");
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return status;
}

const CommandRegistration registration{
    "client", "[--user ID]",
    "makes a client and an HTTP user, starts and stops the user, shuts down; prints what the host hears",
    &RunClient};

}  // namespace
}  // namespace kalvorn_cli
