/*
 * Runs a host-API client for one command. Start makes the client and the user step by step, the
 * delegates turn each callback into a line through Heard, and the waits run the main queue while
 * they search those lines. The list of lines only grows, so an index into it stays valid and can
 * be given as `from` to look at later events alone. Finish takes down what Start managed to make,
 * and the destructor calls it too, so a command that returns early needs no cleanup of its own.
 */
#include "HostProgram.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdio>

#include "Command.h"
#include "HeardLines.h"

namespace kalvorn_cli {

using Error = std::shared_ptr<const platform::foundation::NSError>;

CHostProgram::CHostProgram(const char* command, const CLogOption& log) : m_sCommand(command), m_Log(log)
{
    // The library logs at errors or above even when nothing is to be shown: for a level of -1
    // LibraryLevel() gives 0, and Print then drops the line because 0 is not <= -1.
    VTClient::setLogLevel(static_cast<VTLogLevel>(m_Log.LibraryLevel()));
    // A handler set, so that no line goes to standard error on its own.
    VTClient::setLogHandler([log](VTLogLevel level, std::optional<std::string>, std::string message) {
        // Uses the lambda's own copy of the option, not m_Log, because the handler outlives this
        // object.
        log.Print(static_cast<int>(level), message);
    });
}

// The log handler stays: the library's last lines, after the client is let go of, too, are the
// option's to show.
CHostProgram::~CHostProgram() { Finish(0); }

// Keeps the status as well as returning it, so that a later Finish(0) ends the command with this
// failure.
int CHostProgram::Fail(const std::string& reason)
{
    m_iStatus = Failure(m_sCommand, reason);
    return m_iStatus;
}

bool CHostProgram::Start(const std::string& authorityFile, std::uint64_t responseTimeoutSeconds)
{
    if (m_Directory.Path().empty()) {
        Fail("cannot make a data directory under /tmp");
        return false;
    }
    if (!authorityFile.empty()) {
        // The library trusts the system's authorities, OpenSSL's default file and folder:
        // the file given takes the default file's place, the system folder stays.
        setenv("SSL_CERT_FILE", authorityFile.c_str(), 1);
    }
    // The callbacks below use this object, so it has to outlive them. Their texts are also what
    // the waits match by prefix: a text changed here must be changed in Start, Finish and the
    // commands that wait for it.
    m_pClientDelegate = std::make_shared<VTClientDelegate>();
    m_pClientDelegate->clientDidShutdown = [this](auto) { Heard("client shut down"); };
    m_pClientDelegate->client_didCreateUser = [this](auto, std::shared_ptr<VTUser> user) {
        Heard("user " + user->userId() + " created");
    };
    m_pClientDelegate->client_didRemoveUser = [this](auto, std::shared_ptr<VTUser> user) {
        Heard("user " + user->userId() + " removed");
    };
    // An HTTP user registers with no server: its registration events are said to be local.
    m_pRegistrationDelegate = std::make_shared<VTUserRegistrationDelegate>();
    VTUserRegistrationDelegate& registration = *m_pRegistrationDelegate;
    registration.user_didStartRegistrationWithServer = [this](auto, auto) { Heard("local registration in progress"); };
    registration.user_didRegisterWithServer = [this](auto, auto) {
        Heard("local registration successful (no network contact)");
    };
    registration.userDidRegisterWithAllServers = [this](auto) { Heard("all local registrations successful"); };
    registration.user_didFailToRegisterWithServer_error = [this](auto, auto, Error error) {
        // A failure that comes without an error object is printed as error 0.
        Heard("local registration failed, error " + std::to_string(error ? error->code() : 0));
    };
    registration.userDidFailToRegisterWithAllServers_willRetry = [this](auto, bool willRetry) {
        Heard(std::string("all local registrations failed") + (willRetry ? ", retrying" : ""));
    };
    registration.user_didStartUnregistrationWithServer = [this](auto, auto) {
        Heard("local unregistration in progress");
    };
    registration.user_didUnregisterWithServer = [this](auto, auto) { Heard("local unregistration successful"); };
    registration.user_didFailToUnregisterWithServer_error = [this](auto, auto, Error error) {
        Heard("local unregistration failed, error " + std::to_string(error ? error->code() : 0));
    };
    registration.userDidCompleteUnregistrationWithAllServers = [this](auto) {
        Heard("local unregistration complete");
    };

    m_pClient = VTClient::initWithConfiguration(VTClientConfiguration::initWithDataDirectory(m_Directory.Path()),
                                                m_pClientDelegate, nullptr);
    if (!m_pClient) {
        Fail("the client could not be made");
        return false;
    }
    std::printf("client made\n");
    std::fflush(stdout);

    const std::shared_ptr<VTHTTPClientConfiguration> timeouts = VTHTTPClientConfiguration::init();
    if (responseTimeoutSeconds != 0) {
        timeouts->setResponseTimeout(responseTimeoutSeconds);
    }
    const std::shared_ptr<VTHTTPUserConfiguration> http = VTHTTPUserConfiguration::init();
    http->setEnabled(true);
    http->setHTTPClientConfiguration(timeouts);
    const std::shared_ptr<VTUserConfiguration> configuration = VTUserConfiguration::init();
    configuration->setHTTPUserConfiguration(http);
    // Tells a refusal from silence: both leave m_pUser null, but only a refusal has set this flag.
    bool answered = false;
    Error refusal;
    m_pClient->createUserWithConfiguration(configuration, [&](std::shared_ptr<VTUser> user, Error error) {
        answered = true;
        m_pUser = std::move(user);
        refusal = std::move(error);
    });
    // Runs the main queue on this thread, so that the callback above can be carried out during the
    // wait.
    platform::dispatch::Queue::main()->runUntil([&] { return answered; }, kStepLimit);
    if (!m_pUser) {
        Fail(answered ? "the user could not be made (error " + std::to_string(refusal ? refusal->code() : 0) + ")"
                      : "the user's creation did not happen within " + std::to_string(kStepLimit.count()) + " s");
        return false;
    }
    // Set before start(), so that no registration event goes unheard.
    m_pUser->setRegistrationDelegate(m_pRegistrationDelegate);
    m_pUser->start();
    m_bRegistered = WaitFor("all local registrations");
    if (!m_bRegistered) {
        Fail("the user did not register");
        return false;
    }
    return true;
}

bool CHostProgram::CatchSignals() { return m_Signals.Start(); }

int CHostProgram::Finish(int status)
{
    // A second call, such as the destructor's after the command's own, does nothing and gives its
    // argument back.
    if (m_bFinished) {
        return status;
    }
    m_bFinished = true;
    // The caller's failure goes before the one kept by Fail: after a failed Start, Finish(0) gives
    // m_iStatus, while Finish(3) stays 3.
    status = status != 0 ? status : m_iStatus;
    if (m_pUser && m_bRegistered) {
        m_pUser->stop();
        // The wait stands first in the condition, so it takes place even when the command has
        // already failed; only the message and the new status are left out then.
        if (!WaitFor("local unregistration complete") && status == 0) {
            status = Failure(m_sCommand, "the user did not unregister");
        }
    }
    m_pUser.reset();
    if (m_pClient) {
        m_pClient->shutdown(true);
        if (!WaitFor("client shut down") && status == 0) {
            status = Failure(m_sCommand, "the client did not shut down");
        }
        // Let go of once its shutdown is heard, as a host may.
        m_pClient.reset();
    }
    // Read after the teardown, so a signal that arrives during it counts as well. It replaces any
    // other status: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    if (const int signal = Signal(); signal != 0) {
        Failure(m_sCommand, signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM");
        return 128 + signal;
    }
    return status;
}

void CHostProgram::Heard(const std::string& event)
{
    // Held over both the printing and the storing, so that the order on standard output is the
    // order of the indexes in m_Heard.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::printf("%s\n", event.c_str());
    std::fflush(stdout);
    m_Heard.push_back(event);
}

int CHostProgram::FindHeard(const std::vector<std::string>& events, std::size_t from, std::size_t* at) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FindHeardLine(m_Heard, events, from, at);
}

int CHostProgram::WaitFor(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
                          std::size_t from, std::size_t* line)
{
    return Wait(events, limit, from, line, false);
}

int CHostProgram::Follow(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
                         std::size_t from, std::size_t* line)
{
    return Wait(events, limit, from, line, true);
}

// The shared body of WaitFor and Follow. The search in the wait only asks whether an event is
// there; the one after it fills in `line`. When followed, a caught signal wins over an event that
// was heard too, and the result is -1.
int CHostProgram::Wait(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
                       std::size_t from, std::size_t* line, bool followed)
{
    const auto cut = [followed] { return followed && Signal() != 0; };
    // A signal caught earlier ends the call here, without running the queue at all.
    if (!cut()) {
        platform::dispatch::Queue::main()->runUntil(
            [&] { return FindHeard(events, from, nullptr) >= 0 || cut(); }, limit);
    }
    return cut() ? -1 : FindHeard(events, from, line);
}

bool CHostProgram::RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit)
{
    return platform::dispatch::Queue::main()->runUntil(done, limit);
}

std::size_t CHostProgram::HeardCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Heard.size();
}

}  // namespace kalvorn_cli
