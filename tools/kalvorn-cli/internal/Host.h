// The host's side of the kalvorn-cli commands that drive the native classes (connect; the
// others are written on the host API, see HostProgram.h): the client and user listeners, whose events
// become lines on standard output and marks the command can wait for, and the host's delegate
// queue, played by the command's own thread: it drains the application callback queue
// whenever the client says callbacks are pending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/ClientListener.h"
#include "api/User.h"
#include "api/tavel/Client_Tavel.h"
#include "base/http/CredentialProvider.h"
#include "api/ClientConfiguration.h"
#include "api/UserConfiguration.h"
#include "ScratchDirectory.h"

namespace vantorkit::media {
class IMediaEngine;
}  // namespace vantorkit::media

namespace kalvorn_cli {

class CHost : public vantorkit::IClientListener, public vantorkit::IUserRegistrationListener {
public:
    using ClientPtr = std::shared_ptr<vantorkit::CClient>;
    using UserPtr = std::shared_ptr<vantorkit::IUser>;

    void OnClientShutdown(const ClientPtr&) override;
    void OnClientUserCreated(const ClientPtr&, const UserPtr& user) override;
    void OnClientUserRemoved(const ClientPtr&, const UserPtr& user) override;
    void NotifyCallbacksPending(const ClientPtr& client) override;
    void OnProcessBoundToCellular(const ClientPtr&, bool) override {}

    void OnUserRegistrationInProgress(const UserPtr&, vantorkit::CSignalingServer) override;
    void OnUserRegistrationSuccessful(const UserPtr&, vantorkit::CSignalingServer) override;
    void OnUserAllRegistrationsSuccessful(const UserPtr&) override;
    void OnUserRegistrationFailed(const UserPtr&, vantorkit::CSignalingServer, RegistrationFailure failure) override;
    void OnUserAllRegistrationsFailed(const UserPtr&, bool willRetry) override;
    void OnUserUnregistrationInProgress(const UserPtr&, vantorkit::CSignalingServer) override;
    void OnUserUnregistrationSuccessful(const UserPtr&, vantorkit::CSignalingServer) override;
    void OnUserUnregistrationFailed(const UserPtr&, vantorkit::CSignalingServer, RegistrationFailure failure) override;
    void OnUserUnregistrationComplete(const UserPtr&) override;
    void OnRegistrationResponsePayloadReceived(const UserPtr&,
                                               const std::vector<std::shared_ptr<vantorkit::CSIPMessageBodyPart>>&,
                                               const vantorkit::CSignalingServer&) override
    {
    }

    // Prints the event as a line and marks it heard; from any thread.
    void Heard(const std::string& event);

    // Runs the queued drains on this thread until one of the events (each matched as a
    // prefix of a heard line, counting lines heard from `from` on) has been heard, or until
    // the limit; the index of the event, or -1, and in `line` where it was heard. With no
    // events it drains for the whole limit.
    int DrainUntil(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
                   std::size_t from = 0, std::size_t* line = nullptr);
    bool DrainUntil(const std::string& event) { return DrainUntil({event}, kStepLimit) == 0; }
    // How many lines have been heard so far.
    std::size_t HeardCount();

    // What a completion handler hands over, kept for this thread.
    void Keep(const std::function<void()>& record);

    struct UserCreation {
        bool answered = false;
        UserPtr user;              // null when refused
        std::uint32_t refusal = 0;  // the reason of a refusal
    };
    // Asks the client for an HTTP user of the id, whose host gives no credentials, and waits
    // for the answer. A request time-out or call response time-out of 0 leaves the configuration's.
    UserCreation CreateHTTPUser(const ClientPtr& client, const std::string& userId,
                                std::uint32_t requestTimeoutSeconds = 0, std::uint32_t responseTimeoutSeconds = 0);

    static constexpr std::chrono::seconds kStepLimit{15};

private:
    int FindHeard(const std::vector<std::string>& events, std::size_t from, std::size_t* at = nullptr) const;

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<ClientPtr> m_Drains;
    std::vector<std::string> m_Heard;
};

// A command's client configuration: its data directory and the media engine, by default one
// without media devices.
vantorkit::CClientConfiguration MakeClientConfiguration(const std::string& directory,
                                                        vantorkit::media::IMediaEngine* engine = nullptr);

// The host has no credentials to give: every challenge is refused.
class CNoCredentials : public vantorkit::ICredentialProvider {
public:
    void OnAuthenticationChallenge(const std::shared_ptr<vantorkit::CCredentialChallengeRequest>& request) override;
    void OnAuthenticationChallengeCancelled(const vantorkit::CChallenge&) override {}
    void OnCredentialAccepted(const vantorkit::CChallenge&) override {}
    bool SupportsPreEmptiveChallenge() override { return false; }
};

}  // namespace kalvorn_cli
