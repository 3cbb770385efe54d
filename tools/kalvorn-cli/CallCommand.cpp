// kalvorn-cli call: one outgoing call through the host API alone: a VTClient and an HTTP
// VTUser, whose VTCallService makes the call to the address over the given call service;
// the VTCall is started, sends the digits once it is established, is held and resumed, and
// ended after the seconds asked. Each change of the call's state is a line on standard
// output; the library's log lines go to standard error as --log-level asks. SIGINT or
// SIGTERM ends the call, the user and the client as at the call's planned end, and the
// command exits with 128 + the signal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Command.h"
#include "FailureNames.h"
#include "HostProgram.h"
#include "LogOption.h"
#include "ServiceOptions.h"

namespace kalvorn_cli {
namespace {

using namespace std::chrono_literals;
using Error = std::shared_ptr<const platform::foundation::NSError>;

constexpr char kName[] = "call";
constexpr long kMaxSeconds = 3600;
constexpr long kMaxResponseTimeout = 600;
constexpr long kMaxDigits = 64;
// How long the call may take beyond the call response time-out to be established, and how
// long a hold, a resume or the end may take.
constexpr auto kSetUpMargin = 60s;
constexpr auto kStepLimit = 15s;
constexpr long kDefaultResponseTimeout = 33;

struct Options {
    CServiceOptions service;
    CLogOption log;
    std::string to;
    bool video = false;
    std::vector<std::int64_t> digits;
    std::string digitText;
    long holdSeconds = 0;
    long seconds = 2;
    long responseTimeout = 0;
};

// The keys of a digit text, or false.
bool ParseDigits(const std::string& text, std::vector<std::int64_t>& digits)
{
    static constexpr std::string_view kKeys = "0123456789*#ABCD";
    for (const char c : text) {
        const std::size_t key = kKeys.find(c);
        if (key == std::string_view::npos) {
            return false;
        }
        digits.push_back(static_cast<std::int64_t>(key));
    }
    return !text.empty() && text.size() <= static_cast<std::size_t>(kMaxDigits);
}

// Reads the arguments; a reason when they are wrong.
std::string ParseOptions(int argc, char** argv, Options& options)
{
    Arguments arguments(argc, argv);
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        bool read = true;
        if (options.service.Takes(argument)) {
            read = options.service.Read(arguments, argument);
        } else if (CLogOption::Takes(argument)) {
            read = options.log.Read(arguments, argument);
        } else if (argument == "--to") {
            read = arguments.Value(argument, options.to);
        } else if (argument == "--video") {
            options.video = true;
        } else if (argument == "--dtmf") {
            read = arguments.Value(argument, options.digitText) &&
                   (ParseDigits(options.digitText, options.digits) ||
                    arguments.Refuse("--dtmf takes 1 to " + std::to_string(kMaxDigits) + " of the keys 0-9 * # A-D"));
        } else if (argument == "--hold") {
            read = arguments.Whole(argument, 1, kMaxSeconds, options.holdSeconds);
        } else if (argument == "--seconds") {
            read = arguments.Whole(argument, 0, kMaxSeconds, options.seconds);
        } else if (argument == "--response-timeout") {
            read = arguments.Whole(argument, 1, kMaxResponseTimeout, options.responseTimeout);
        } else {
            read = arguments.Unexpected(argument);
        }
        if (!read) {
            return arguments.Reason();
        }
    }
    if (std::string reason = options.service.Check(); !reason.empty()) {
        return reason;
    }
    if (options.to.empty()) {
        return "--to takes the address to call";
    }
    return {};
}

// A value of the error's user information, when it has one of that kind.
template <class T>
const T* InfoValue(const Error& error, const std::string& key)
{
    const auto found = error->userInfo().find(key);
    return found == error->userInfo().end() ? nullptr : std::get_if<T>(&found->second);
}

// "CODE TEXT" of a failure, then the cause the service or the transport gave, when the error
// carries one: " (service CODE: TEXT)" or " (TEXT)", and " retry after N s".
std::string FailureLine(const Error& error)
{
    if (!error) {
        return std::to_string(VTErrorCodeUnknown) + " " + VTErrorDescriptionForCode(VTErrorCodeUnknown);
    }
    std::string line = std::to_string(error->code()) + " " + error->localizedDescription();
    const std::int64_t* code = InfoValue<std::int64_t>(error, VTProtocolErrorCodeKey);
    const std::string* text = InfoValue<std::string>(error, VTProtocolErrorStringKey);
    if (code != nullptr || text != nullptr) {
        line += " (";
        if (code != nullptr) {
            line += "service " + std::to_string(*code) + (text != nullptr ? ": " : "");
        }
        line += (text != nullptr ? OneLine(*text) : std::string()) + ")";
    }
    if (const std::uint64_t* seconds = InfoValue<std::uint64_t>(error, VTSecondsUntilRetryKey)) {
        line += " retry after " + std::to_string(*seconds) + " s";
    }
    return line;
}

// Why a failed call failed, for the exit message: the fault the library's text names, else
// the failure's code.
std::string FailureReason(const Error& error)
{
    const std::string* text = error ? InfoValue<std::string>(error, VTProtocolErrorStringKey) : nullptr;
    if (text != nullptr) {
        if (std::string named = FaultNamedByMessage(*text); !named.empty()) {
            return named;
        }
    }
    const std::string detail = text != nullptr ? " (" + OneLine(*text) + ")" : std::string();
    const std::int64_t code = error ? error->code() : VTErrorCodeUnknown;
    switch (code) {
    case VTErrorCodeNotAuthorized:
        return "the service refused the token";
    case VTErrorCodeCertificateAuthenticationFailed:
    case VTErrorCodeServerCertificateNotTrusted:
    case VTErrorCodeClientIdentityNotSupplied:
        return "the service's certificate is not trusted" + detail;
    case VTErrorCodeNetworkError:
        return "the service cannot be reached or the connection was lost" + detail;
    case VTErrorCodeTimedOut:
        return "no answer from the service in time";
    default:
        return "the call failed (" + std::to_string(code) + ")" + detail;
    }
}

// Hears the call and its call service on the main queue and says each change of the call's
// state, as the call's events tell it (the call may be further on by the time an event is
// delivered), and when the service made and dropped the call. The completion handlers it makes
// hold it until the library answers them, which may be after the call is over.
class CCallWatch : public std::enable_shared_from_this<CCallWatch> {
public:
    explicit CCallWatch(CHostProgram& host) : m_Host(host)
    {
        m_pService->callService_didCreateCall = [this](auto, auto) { m_Host.Heard("call created"); };
        m_pService->callService_didRemoveCall = [this](auto, auto) { m_Host.Heard("call removed"); };
        VTCallDelegate& call = *m_pCall;
        call.callDidStart = [this](auto) { Say("initiating"); };
        call.callDidBeginRemoteAlerting_withEarlyMedia = [this](auto, bool) { Say("remote alerting"); };
        call.callDidEstablish = [this](auto) { Say("established"); };
        call.callDidHold = [this](auto) { Say("held"); };
        call.callDidUnhold = [this](auto) { Say("resumed"); };
        // Each report of the call's video channels: "video channel <id>: <negotiated direction>" or
        // "video channel <id>: disabled".
        call.call_didUpdateVideoChannels = [this](auto, std::vector<std::shared_ptr<VTVideoChannel>> channels) {
            static const char* const kDirections[] = {"none", "sendonly", "recvonly", "sendrecv", "inactive"};
            for (const std::shared_ptr<VTVideoChannel>& channel : channels) {
                const std::uint64_t direction = channel->negotiatedDirection();
                const char* state = !channel->enabled() ? "disabled"
                                    : direction < std::size(kDirections) ? kDirections[direction]
                                                                         : "unknown";
                m_Host.Heard("video channel " + std::to_string(channel->channelId()) + ": " + state);
            }
        };
        call.callServiceDidBecomeUnavailable = [this](auto) {
            m_bServiceUnavailable = true;
            m_Host.Heard("service unavailable");
        };
        call.callServiceDidBecomeAvailable = [this](auto) {
            m_bServiceUnavailable = false;
            m_Host.Heard("service available");
        };
        call.call_didFailWithError = [this](auto, Error error) {
            m_bFailed = true;
            m_pFailure = error;
            Say("failed: " + FailureLine(error));
            m_bOver = true;
        };
        // The end of a failed call is no state of its own: the failure was its last.
        call.callDidEnd_reason = [this](auto, std::int64_t reason) {
            Say(reason == VTCallEndReasonRemote ? "ended remote" : "ended local");
            m_bOver = true;
        };
    }

    const std::shared_ptr<VTCallServiceDelegate>& Service() const { return m_pService; }
    const std::shared_ptr<VTCallDelegate>& Call() const { return m_pCall; }
    // The video mode's outcome: "video mode <mode>" or "video mode failed: CODE TEXT".
    VTCompletionHandler VideoModeOutcome(std::int64_t mode)
    {
        return Counted([mode](const Error& error) {
            return error ? "video mode failed: " + FailureLine(error) : "video mode " + std::to_string(mode);
        });
    }
    // A completion handler that says the request's failure: "<request> failed: CODE TEXT".
    VTCompletionHandler Outcome(const std::string& request)
    {
        return Counted([request](const Error& error) {
            return error ? request + " failed: " + FailureLine(error) : std::string();
        });
    }
    // The handlers made and not answered yet.
    int Pending() const { return m_iPending; }
    // The call ended or failed.
    bool Over() const { return m_bOver; }
    // Whether the call failed, and the error it failed with.
    bool Failed() const { return m_bFailed; }
    const Error& Failure() const { return m_pFailure; }
    // The service was lost during the call and has not come back yet.
    bool ServiceUnavailable() const { return m_bServiceUnavailable; }

private:
    // A handler that keeps the watch, counted pending until it is answered, and says the line
    // its outcome gives (none when empty).
    VTCompletionHandler Counted(std::function<std::string(const Error&)> line)
    {
        ++m_iPending;
        return [self = shared_from_this(), line = std::move(line)](Error error) {
            --self->m_iPending;
            if (const std::string said = line(error); !said.empty()) {
                self->m_Host.Heard(said);
            }
        };
    }

    // A line for a state other than the last said, until the call is over.
    void Say(const std::string& line)
    {
        if (!m_bOver && line != m_sSaid) {
            m_sSaid = line;
            m_Host.Heard(line);
        }
    }

    CHostProgram& m_Host;
    std::shared_ptr<VTCallServiceDelegate> m_pService = std::make_shared<VTCallServiceDelegate>();
    std::shared_ptr<VTCallDelegate> m_pCall = std::make_shared<VTCallDelegate>();
    std::string m_sSaid;
    bool m_bOver = false;
    bool m_bFailed = false;
    Error m_pFailure;
    bool m_bServiceUnavailable = false;
    int m_iPending = 0;
};

// The call's course once established: the digits, the hold and the resume, then the seconds
// asked; it stops where the call ends or fails, or at a signal. A failure of the command's own
// (the exit status), or 0.
int FollowEstablished(CHostProgram& host, VTCall& call, CCallWatch& watch, const Options& options, std::size_t& line)
{
    for (const std::int64_t digit : options.digits) {
        call.sendDigit(digit);
    }
    // Outcomes of a hold or a resume: 0 done, 1 refused, 2 and 3 the call is over, -1 no answer or a signal.
    const auto refusedOrLost = [&host](int outcome, const char* refused, const char* lost) {
        if (outcome == 1) {
            return Failure(kName, refused);
        }
        return outcome < 0 && host.Signal() == 0 ? Failure(kName, lost) : 0;
    };
    if (options.holdSeconds > 0) {
        call.holdWithCompletionHandler(watch.Outcome("hold"));
        const int held = host.Follow({"held", "hold failed", "failed", "ended"}, kStepLimit, line + 1, &line);
        if (held != 0) {
            return refusedOrLost(held, "the call could not be held", "the call was not held");
        }
        host.Follow({"failed", "ended"}, std::chrono::seconds(options.holdSeconds), line + 1);
        // A call over during the hold, or one being stopped, is not resumed.
        if (watch.Over() || host.Signal() != 0) {
            return 0;
        }
        call.unholdWithCompletionHandler(watch.Outcome("resume"));
        const int resumed = host.Follow({"resumed", "resume failed", "failed", "ended"}, kStepLimit, line + 1, &line);
        if (resumed != 0) {
            return refusedOrLost(resumed, "the call could not be resumed", "the call was not resumed");
        }
    }
    if (!watch.Over()) {
        host.Follow({"failed", "ended"}, std::chrono::seconds(options.seconds), line + 1);
    }
    return 0;
}

// The call from its creation to its end; the exit status.
int PlaceCall(CHostProgram& host, VTCallService& service, const Options& options)
{
    const std::shared_ptr<VTCallCreationInfo> info = VTCallCreationInfo::init();
    info->setCallType(VTCallTypeHTTPMeetMe);
    info->setServiceGatewayURL(options.service.service);
    info->setAuthorizationToken(options.service.token);
    info->setRemoteAddress(options.to);
    info->setConferenceId(options.to);
    const auto watch = std::make_shared<CCallWatch>(host);
    service.setDelegate(watch->Service());
    const std::shared_ptr<VTCall> call = service.createCallWithInfo(info);
    if (!call) {
        return Failure(kName, "the call service could not make the call");
    }
    call->setDelegate(watch->Call());
    if (options.video) {
        call->setVideoMode(VTVideoModeSendReceive, watch->VideoModeOutcome(VTVideoModeSendReceive));
    }
    const std::size_t start = host.HeardCount();
    call->start();
    const auto setUpLimit =
        std::chrono::seconds(options.responseTimeout > 0 ? options.responseTimeout : kDefaultResponseTimeout) +
        kSetUpMargin;
    int status = 0;
    std::size_t line = 0;
    const int setUp = host.Follow({"established", "failed", "ended"}, setUpLimit, start, &line);
    if (setUp == 0) {
        status = FollowEstablished(host, *call, *watch, options, line);
        // An end sent while the service is away would not reach it: the call waits for its return,
        // after a signal too.
        if (watch->ServiceUnavailable()) {
            host.WaitFor({"service available", "failed", "ended"}, kStepLimit, line + 1);
        }
    }
    // A failed call is ended too: it stays with the service until then.
    if (host.WaitFor({"ended"}, 0s, start) < 0) {
        call->end();
    }
    if (host.WaitFor({"call removed"}, kStepLimit, start) < 0 && status == 0) {
        status = Failure(kName, "the call did not end");
    }
    // A request still pending is answered once the call is over, at the latest after its last
    // message: its line comes before the command goes on.
    if (!host.RunUntil([&watch] { return watch->Pending() == 0; }, kStepLimit) && status == 0) {
        status = Failure(kName, "a request of the call was not answered");
    }
    // Stopped by a signal: the host says so.
    if (host.Signal() != 0) {
        return status;
    }
    if (watch->Failed()) {
        return Failure(kName, FailureReason(watch->Failure()));
    }
    if (setUp < 0) {
        return Failure(kName, "no answer: the call was not established in time");
    }
    if (setUp != 0) {
        return Failure(kName, "the call ended before it was established");
    }
    return status;
}

int RunCall(int argc, char** argv)
{
    Options options;
    if (const std::string reason = ParseOptions(argc, argv, options); !reason.empty()) {
        return UsageError(kName, reason);
    }
    CHostProgram host(kName, options.log);
    if (!host.CatchSignals()) {
        return Failure(kName, "cannot catch SIGINT and SIGTERM");
    }
    if (!host.Start(options.service.authorityFile, static_cast<std::uint64_t>(options.responseTimeout))) {
        return host.Finish(host.Status());
    }
    const std::shared_ptr<VTCallService> service = host.User()->callService();
    if (host.Signal() != 0) {
        return host.Finish(0);
    }
    const int status = service ? PlaceCall(host, *service, options) : Failure(kName, "the user has no call service");
    return host.Finish(status);
}

const std::string kUsage = std::string("--service URL --token TOKEN [--ca FILE] --to ADDRESS [--video] [--dtmf DIGITS] "
                                        "[--hold SECONDS] [--seconds N] [--response-timeout S] ") +
                            CLogOption::kUsage;
const std::string kHelp =
    std::string("places one call to ADDRESS through the call service and prints each change of its state (initiating, "
                "remote alerting, established, held, resumed, ended local or remote, failed: CODE TEXT); once "
                "established it sends DIGITS (0-9 * # A-D), holds the call for SECONDS and resumes it, then ends it "
                "after N seconds (default 2), once the service is back when it was lost (\"service unavailable\", "
                "\"service available\"); with --video also the video mode's outcome and each report of its video "
                "channels; S: the call response time-out (default 33); exit 0 only when the call was established and "
                "ended without failure; SIGINT or SIGTERM ends the call and the session at the service first, exit 130 "
                "or 143; ") +
    CLogOption::kHelp;
const CommandRegistration registration{kName, kUsage.c_str(), kHelp.c_str(), &RunCall};

}  // namespace
}  // namespace kalvorn_cli
