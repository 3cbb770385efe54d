// kalvorn-cli connect: a client and an HTTP user made through the native API, then the
// user's connection to a call service opened the way a call opens it (through the user's
// HTTP identity and its connection manager), held for a while and let go gracefully, which
// terminates the service's client session. Each registration and connection event is a line
// on standard output; the library's log lines go to standard error as --log-level asks.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "Command.h"
#include "ErrorLines.h"
#include "FailureNames.h"
#include "Host.h"
#include "LogOption.h"
#include "api/CoreFacilities.h"
#include "api/tavel/UserImpl_Tavel.h"
#include "bindings/objc/internal/HostLogSink.h"
#include "platform/system/Threads.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/connection/HTTPConnectionManager.h"

namespace kalvorn_cli {
namespace {

using namespace vantorkit;
using namespace std::chrono_literals;

constexpr char kName[] = "connect";
constexpr char kUserId[] = "demo";
constexpr long kMaxSeconds = 3600;
constexpr long kMaxReconnects = 100;
constexpr long kMaxRecoveryMs = 300000;
constexpr long kMaxTimeout = 300;
// How long the connection may take to reach CONNECTED, or to close once let go.
constexpr auto kConnectLimit = 60s;
constexpr auto kCloseLimit = 15s;

struct Options {
    std::string service;
    std::string token;
    std::string authorityPem;
    CLogOption log;
    long seconds = 0;
    long reconnects = 0;
    // The first recovery delay; 0 keeps the library's.
    long recoveryMs = 0;
    long timeout = 0;  // the service requests' time-out in seconds; 0 leaves the default
};

// Reads the arguments; a reason when they are wrong.
std::string ParseOptions(int argc, char** argv, Options& options)
{
    std::string authorityFile;
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        const bool read =
            argument == "--service"       ? arguments.Value(argument, options.service)
            : argument == "--token"       ? arguments.Value(argument, options.token)
            : argument == "--ca"          ? arguments.Value(argument, authorityFile)
            : argument == "--seconds"     ? arguments.Whole(argument, 0, kMaxSeconds, options.seconds)
            : argument == "--reconnects"  ? arguments.Whole(argument, 1, kMaxReconnects, options.reconnects)
            : argument == "--recovery-ms" ? arguments.Whole(argument, 1, kMaxRecoveryMs, options.recoveryMs)
            : argument == "--timeout"     ? arguments.Whole(argument, 1, kMaxTimeout, options.timeout)
            : CLogOption::Takes(argument) ? options.log.Read(arguments, argument)
                                          : arguments.Unexpected(argument);
        if (!read) {
            return arguments.Reason();
        }
    }
    if (options.service.rfind("https://", 0) != 0 || options.service.size() == std::strlen("https://")) {
        return "--service takes the https URL of the service's resource discovery";
    }
    if (options.token.empty()) {
        return "--token takes the service token";
    }
    if (!authorityFile.empty()) {
        std::ifstream file(authorityFile);
        std::ostringstream text;
        text << file.rdbuf();
        options.authorityPem = text.str();
        if (!file || options.authorityPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            return "--ca takes a PEM file of certificates; \"" + authorityFile + "\" is not one";
        }
    }
    return {};
}

// Hears the connection on the core thread and reports each event through the host.
class CConnectionWatch final : public IHTTPConnectionObserver {
public:
    CConnectionWatch(CHost& host, CErrorLines& errors, std::shared_ptr<ICoreFacilities> core)
        : m_Host(host), m_Errors(errors), m_pCore(std::move(core))
    {
    }

    void OnConnectionInProgress(CHTTPConnection*) override { m_Host.Heard("connecting"); }
    void OnConnectionEstablished(CHTTPConnection*) override
    {
        m_bConnected = true;
        m_Host.Heard("connected");
    }
    void OnConnectionFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) override
    {
        // Entered DISCONNECTED (recovery follows) or RELEASED (the connection is over). Letting
        // go of a released connection enters RELEASED again and repeats the failure: said once.
        const bool recovering = pConnection->GetStateId() == HTTPConnectionSM::eDISCONNECTED;
        if (!recovering) {
            if (m_bFailed) {
                return;
            }
            m_bFailed = true;
            if (pError) {
                std::lock_guard<std::mutex> lock(m_FailureMutex);
                m_pFailure = std::make_shared<CHTTPError>(*pError);
            }
        }
        m_Host.Heard(std::string(recovering ? "disconnected" : "connection failed") + Detail(pError));
    }
    void OnConnectionSuspended(CHTTPConnection*) override { m_Host.Heard("suspended"); }
    void OnConnectionResumed(CHTTPConnection*) override { m_Host.Heard("resumed"); }
    void OnConnectionSuspendFailed(CHTTPConnection*) override { m_Host.Heard("suspend failed"); }
    void OnConnectionResumeFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>& pError) override
    {
        m_Host.Heard("resume failed" + Detail(pError));
    }
    void OnConnectionRecoveryScheduled(CHTTPConnection*, std::uint64_t ullDelayMs) override
    {
        m_Host.Heard("recovering: next attempt in " + std::to_string(ullDelayMs) + " ms");
    }
    void OnConnectionDestroyed(CHTTPConnection*) override
    {
        m_pConnection = nullptr;
        // After the other observers of this event, the termination's among them.
        CHost& host = m_Host;
        m_pCore->PostEventLoopMethod([&host] { host.Heard("connection closed"); });
    }
    // The terminate request was answered, well or not.
    void ReleaseConnection(CHTTPConnection*) override
    {
        m_Host.Heard(m_Errors.TerminateFailed() ? "session termination failed" : "session terminated");
    }

    // Core thread: opens the user's connection to the service.
    bool Open(const std::shared_ptr<IUser>& user, const Options& options)
    {
        const auto userImpl = std::dynamic_pointer_cast<CUserImpl>(user);
        const std::shared_ptr<CHTTPIdentity> identity = userImpl ? userImpl->GetIdentity() : nullptr;
        CHTTPConnectionManager* manager = identity ? identity->GetConnectionManager() : nullptr;
        if (manager == nullptr) {
            return false;
        }
        m_pManager = manager;
        m_pConnection = manager->CreateConnection(kUserId, "", options.service, options.token,
                                                  identity->GetSettings().m_pCredentialProvider, 0);
        m_pConnection->AddObserver(this);
        if (options.recoveryMs > 0) {
            CRecoveryBackOff backOff = m_pConnection->GetRecoveryBackOff();
            backOff.ullFirstDelayMs = static_cast<std::uint64_t>(options.recoveryMs);
            m_pConnection->SetRecoveryBackOff(backOff);
        }
        m_pConnection->Connect();
        return true;
    }

    // Core thread: gives the connection's use back gracefully; true when it was connected,
    // so that the service session is terminated.
    bool Release()
    {
        if (m_pConnection == nullptr) {
            return false;
        }
        const bool connected = m_pConnection->IsConnected();
        m_pManager->GracefulShutdown(m_pConnection, true);
        return connected;
    }

    // Core thread: stops hearing a connection that did not close in time.
    void Detach()
    {
        if (m_pConnection != nullptr) {
            m_pConnection->RemoveObserver(this);
            m_pConnection = nullptr;
        }
    }

    bool WasConnected() const { return m_bConnected; }
    // Why the connection failed; none when nothing said.
    std::shared_ptr<const CHTTPError> Failure() const
    {
        std::lock_guard<std::mutex> lock(m_FailureMutex);
        return m_pFailure;
    }

private:
    static std::string Detail(const std::shared_ptr<CHTTPError>& pError)
    {
        if (!pError) {
            return {};
        }
        std::ostringstream text;
        text << ": " << *pError;
        return text.str();
    }

    CHost& m_Host;
    CErrorLines& m_Errors;
    std::shared_ptr<ICoreFacilities> m_pCore;
    CHTTPConnectionManager* m_pManager = nullptr;
    CHTTPConnection* m_pConnection = nullptr;
    std::atomic<bool> m_bConnected{false};
    bool m_bFailed = false;
    mutable std::mutex m_FailureMutex;
    std::shared_ptr<const CHTTPError> m_pFailure;
};

// Runs the call on the core thread and waits for its answer.
template <typename T>
T OnCore(const std::shared_ptr<ICoreFacilities>& core, const std::function<T()>& call)
{
    auto answer = std::make_shared<std::promise<T>>();
    core->PostEventLoopMethod([answer, call] { answer->set_value(call()); });
    return answer->get_future().get();
}

int Fail(const std::string& reason) { return Failure(kName, reason); }

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// A reason that names the cause, from the failure's message and category.
std::string FailureText(const std::shared_ptr<const CHTTPError>& failure)
{
    if (!failure) {
        return "the connection failed";
    }
    const std::string message = failure->GetErrorMessage();
    const std::string detail = message.empty() ? std::string() : " (" + OneLine(message) + ")";
    if (std::string named = FaultNamedByMessage(message); !named.empty()) {
        return named;
    }
    switch (failure->GetCategory()) {
    case CHTTPError::AUTHENTICATION_ERROR:
        return "the service refused the token";
    case CHTTPError::CERTIFICATE_ERROR:
        return "the service's certificate is not trusted" + detail;
    case CHTTPError::SECURE_CONNECTION_FAILED:
        return "the secure connection to the service failed" + detail;
    case CHTTPError::IDENTITY_NO_CERTIFICATE:
        return "the service requires a client certificate, and none is configured";
    case CHTTPError::IDENTITY_BAD_CERTIFICATE:
    case CHTTPError::IDENTITY_UNSUPPORTED_CERTIFICATE:
    case CHTTPError::IDENTITY_REVOKED_CERTIFICATE:
    case CHTTPError::IDENTITY_EXPIRED_CERTIFICATE:
    case CHTTPError::IDENTITY_UNKNOWN_CA:
        return "the service refused the client certificate" + detail;
    case CHTTPError::INVALID_RESPONSE:
        return "the service's answer cannot be used" + detail;
    case CHTTPError::TIMEOUT:
        if (Contains(message, "discovery")) {
            return "the service's notification channel sent no discovery in time";
        }
        return "the service did not answer in time" + detail;
    case CHTTPError::SERVER_ERROR:
        if (failure->GetProtocolErrorCode() >= 300 && failure->GetProtocolErrorCode() < 400) {
            return "the service redirected where the client does not follow" + detail;
        }
        return "the service answered with an error" + detail;
    case CHTTPError::CONNECTION_ERROR:
        return "the service cannot be reached" + detail;
    default:
        return std::string("the connection failed (") + HTTPErrorCategoryToString(failure->GetCategory()) + ")" +
               detail;
    }
}

// The user's part: connect, stay, let go. The exit status.
int ConnectUser(CHost& host, const std::shared_ptr<ICoreFacilities>& core, const std::shared_ptr<IUser>& user,
                const Options& options, CErrorLines& errors)
{
    CConnectionWatch watch(host, errors, core);
    const std::size_t start = host.HeardCount();
    if (!OnCore<bool>(core, [&] { return watch.Open(user, options); })) {
        return Fail("the user has no HTTP identity to connect with");
    }
    std::size_t line = 0;
    const int outcome = host.DrainUntil({"connected", "connection failed"}, kConnectLimit, start, &line);
    bool cameBack = true;
    if (outcome == 0 && options.reconnects > 0) {
        // Until the connection has come back that often, within the time given; a connection that
        // is over comes back no more.
        const auto deadline = std::chrono::steady_clock::now() +
                              (options.seconds > 0 ? std::chrono::seconds(options.seconds) : kConnectLimit);
        for (long back = 0; cameBack && back < options.reconnects; ++back) {
            const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration::zero());
            const int heard = host.DrainUntil({"connected", "resumed", "connection failed", "connection closed"},
                                              left, line + 1, &line);
            cameBack = heard == 0 || heard == 1;
        }
    } else if (outcome == 0 && options.seconds > 0) {
        host.DrainUntil({}, std::chrono::seconds(options.seconds));
    }
    // Counted on the core thread before the terminate goes out: its answer can be heard
    // before this thread runs again.
    std::size_t released = 0;
    const bool connected = OnCore<bool>(core, [&] {
        released = host.HeardCount();
        return watch.Release();
    });
    const bool closed = host.DrainUntil({"connection closed"}, kCloseLimit, start) == 0;
    if (!closed) {
        OnCore<bool>(core, [&] {
            watch.Detach();
            return true;
        });
    }
    const bool terminated = connected && host.DrainUntil({"session terminated"}, 0s, released) == 0;
    if (outcome == 1) {
        return Fail(FailureText(watch.Failure()));
    }
    if (outcome < 0) {
        return Fail("no connection within " + std::to_string(kConnectLimit.count()) + " s");
    }
    if (!cameBack) {
        return Fail("the connection did not come back " + std::to_string(options.reconnects) + " times in time");
    }
    if (!connected) {
        return Fail("the connection was lost and not recovered before the end");
    }
    if (!closed || !terminated) {
        return Fail("the service session was not terminated cleanly");
    }
    return 0;
}

int RunConnect(int argc, char** argv)
{
    Options options;
    if (const std::string reason = ParseOptions(argc, argv, options); !reason.empty()) {
        return UsageError(kName, reason);
    }
    const CScratchDirectory directory;
    if (directory.Path().empty()) {
        return Fail("cannot make a data directory under /tmp");
    }
    CErrorLines errors(options.log);
    CHost host;
    CClientConfiguration configuration = MakeClientConfiguration(directory.Path());
    if (!options.authorityPem.empty()) {
        // The given authorities join the system's in the client's private trust store.
        configuration.m_SecurityPolicyConfiguration.m_bPrivateTrustStoreEnabled = true;
        configuration.m_SecurityPolicyConfiguration.m_eTrustStoreMode = eMODE_PRIVATE_AND_SYSTEM;
    }
    const std::shared_ptr<CCoreFacilities> core = CCoreFacilities::Create(true, 0, nullptr);
    const auto manager = std::make_shared<CAppCertificateManager>(core, configuration.m_SecurityPolicyConfiguration,
                                                                  directory.Path());
    if (!options.authorityPem.empty() &&
        manager->SetCertificates({options.authorityPem}).m_eCode != eCERT_STORE_SUCCESS) {
        return Fail("the certificates of --ca cannot be used");
    }
    std::shared_ptr<CClient> client = CClient::Create(configuration, &host, core, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, manager, nullptr, nullptr);
    if (!client) {
        return Fail("the client could not be made");
    }
    std::printf("client made\n");
    core->StartProcessingLoop();
    client->Start();

    std::shared_ptr<IUser> user =
        host.CreateHTTPUser(client, kUserId, static_cast<std::uint32_t>(options.timeout)).user;
    int status = 0;
    if (!user) {
        status = Fail("the user could not be made");
    } else {
        user->AddRegistrationListener(&host);
        user->Start();
        if (!host.DrainUntil("all local registrations")) {
            status = Fail("the user did not register");
        } else {
            status = ConnectUser(host, core, user, options, errors);
            user->Stop();
            if (!host.DrainUntil("local unregistration complete") && status == 0) {
                status = Fail("the user did not unregister");
            }
        }
        user->RemoveRegistrationListener(&host);
        user.reset();
    }
    client->Shutdown(true);
    client.reset();
    if (!host.DrainUntil("client shut down") && status == 0) {
        status = Fail("the client did not shut down");
    }
    core->StopProcessingLoop();
    // No thread of a session may run past the client.
    if (const std::size_t running = platform::system::RunningSessionThreadCount(); running != 0 && status == 0) {
        status = Fail(std::to_string(running) + " session thread(s) still running after the client shut down");
    }
    return status;
}

const std::string kUsage =
    std::string("--service URL --token TOKEN [--ca FILE] [--seconds N] [--reconnects K] [--recovery-ms MS] "
                "[--timeout S] ") +
    CLogOption::kUsage;
const std::string kHelp =
    std::string("connects an HTTP user to a call service (N seconds, 0: until connected; with K: until it has come "
                "back K times, within N seconds or 60), then lets go; prints each event; MS: first recovery delay (MS "
                "to 2 MS ms, default 5000); S: the service requests' time-out; ") +
    CLogOption::kHelp;
const CommandRegistration registration{kName, kUsage.c_str(), kHelp.c_str(), &RunConnect};

}  // namespace
}  // namespace kalvorn_cli
