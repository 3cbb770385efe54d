// kalvorn-cli call: one outgoing call through the kit's host API: a client and an HTTP user,
// the user's call service makes the call to the address over the given call service, starts
// it, sends the digits once it is established, holds and resumes it, and ends it after the
// seconds asked. Each change of the call's state is a line on standard output; the library's
// error lines go to standard error.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "Host.h"
#include "ServiceClient.h"
#include "api/Call.h"
#include "api/CallService.h"
#include "api/CoreFacilities.h"
#include "bindings/objc/VTErrorTexts.h"
#include "bindings/objc/VTNativeErrors.h"
#include "platform/pellumar/LoopbackMediaEngine.h"

namespace kalvorn_cli {
namespace {

using namespace vantorkit;
using namespace std::chrono_literals;

constexpr char kName[] = "call";
constexpr long kMaxSeconds = 3600;
constexpr long kMaxResponseTimeout = 600;
constexpr long kMaxDigits = 64;
// How long the call may take beyond the call response time-out to be established, and how
// long a hold, a resume or the end may take.
constexpr auto kSetUpMargin = 60s;
constexpr auto kStepLimit = 15s;

struct Options {
    CServiceOptions service;
    std::string to;
    bool video = false;
    std::vector<etCallDTMFTones> digits;
    std::string digitText;
    long holdSeconds = 0;
    long seconds = 2;
    long responseTimeout = 0;
};

// The keys of a digit text, or false.
bool ParseDigits(const std::string& text, std::vector<etCallDTMFTones>& digits)
{
    static constexpr std::string_view kKeys = "0123456789*#ABCD";
    for (const char c : text) {
        const std::size_t key = kKeys.find(c);
        if (key == std::string_view::npos) {
            return false;
        }
        digits.push_back(static_cast<etCallDTMFTones>(key));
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

// "CODE TEXT" of a call failure, with the host's text of the code.
std::string FailureLine(const CallFailure& failure)
{
    const objc::VTErrorText* text = objc::FindVTErrorText(objc::VTErrorCodeForCallErrorCode(failure.m_eError));
    return std::to_string(failure.m_eError) + " " + (text != nullptr ? text->text : "An unknown error occurred.");
}

// Why a failed call failed, for the exit message.
std::string FailureReason(std::uint32_t code)
{
    switch (code) {
    case eCALL_ERROR_NOT_AUTHORISED:
        return "the service refused the token";
    case eCALL_ERROR_CERTIFICATE_AUTHENTICATION:
    case eCALL_ERROR_UNKNOWN_CERTIFICATE_AUTHORITY:
        return "the service's certificate is not trusted";
    case eCALL_ERROR_NETWORK:
        return "the service cannot be reached or the connection was lost";
    case eCALL_ERROR_TIMEOUT:
        return "no answer from the service in time";
    default:
        return "the call failed (" + std::to_string(code) + ")";
    }
}

// Hears the call and its call service on the host's thread (the drain) and says each change
// of the call's state, as the call's events tell it (the call may be further on by the time an
// event is delivered), and when the service made and dropped the call.
class CCallWatch final : public IEmptyCallListener, public ICallServiceListener {
public:
    using CallPtr = IEmptyCallListener::CallPtr;

    explicit CCallWatch(CHost& host) : m_Host(host) {}

    void OnCallServiceCallCreated(const ServicePtr&, const CallPtr&) override { m_Host.Heard("call created"); }
    void OnCallServiceCallRemoved(const ServicePtr&, const CallPtr&) override { m_Host.Heard("call removed"); }

    void OnCallStarted(const CallPtr&) override { Say("initiating"); }
    void OnCallRemoteAlerting(const CallPtr&, bool) override { Say("remote alerting"); }
    void OnCallEstablished(const CallPtr&) override { Say("established"); }
    void OnCallHeld(const CallPtr&) override { Say("held"); }
    void OnCallUnheld(const CallPtr&) override { Say("resumed"); }
    void OnCallHoldFailed(const CallPtr&, CallFailure failure) override
    {
        m_Host.Heard("hold failed: " + FailureLine(failure));
    }
    void OnCallUnholdFailed(const CallPtr&, CallFailure failure) override
    {
        m_Host.Heard("resume failed: " + FailureLine(failure));
    }
    void OnCallServiceUnavailable(const CallPtr&) override
    {
        m_bServiceUnavailable = true;
        m_Host.Heard("service unavailable");
    }
    void OnCallServiceAvailable(const CallPtr&) override
    {
        m_bServiceUnavailable = false;
        m_Host.Heard("service available");
    }
    void OnCallFailed(const CallPtr&, CallFailure failure) override
    {
        m_unFailure = failure.m_eError;
        Say("failed: " + FailureLine(failure));
        m_bOver = true;
    }
    // The end of a failed call is no state of its own: the failure was its last.
    void OnCallEnded(const CallPtr&, etEndCallReason eReason) override
    {
        Say(eReason == eEND_CALL_REASON_REMOTE ? "ended remote" : "ended local");
        m_bOver = true;
    }

    // The failure code, 0 when the call did not fail; this thread only.
    std::uint32_t Failure() const { return m_unFailure; }
    // The service was lost during the call and has not come back yet; this thread only.
    bool ServiceUnavailable() const { return m_bServiceUnavailable; }

private:
    // A line for a state other than the last said, until the call is over.
    void Say(const std::string& line)
    {
        if (!m_bOver && line != m_sSaid) {
            m_sSaid = line;
            m_Host.Heard(line);
        }
    }

    CHost& m_Host;
    std::string m_sSaid;
    bool m_bOver = false;
    std::uint32_t m_unFailure = 0;
    bool m_bServiceUnavailable = false;
};

// The call from its creation to its end; the exit status.
int PlaceCall(CHost& host, ICallService& service, const Options& options)
{
    CCallCreationInfo info;
    info.callType = eCALL_TYPE_HTTP_MEETME;
    info.serviceGatewayURL = options.service.service;
    info.authorizationToken = options.service.token;
    info.remoteAddress = options.to;
    info.conferenceId = options.to;
    CCallWatch watch(host);
    service.AddListener(&watch);
    const std::shared_ptr<ICall> call = service.CreateCall(info);
    if (!call) {
        service.RemoveListener(&watch);
        return Failure(kName, "the call service could not make the call");
    }
    call->AddListener(&watch);
    if (options.video) {
        call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
    }
    const std::size_t start = host.HeardCount();
    call->Start();
    const auto setUpLimit = std::chrono::seconds(options.responseTimeout > 0 ? options.responseTimeout : 33) +
                            kSetUpMargin;
    int status = 0;
    std::size_t line = 0;
    const int setUp = host.DrainUntil({"established", "failed", "ended"}, setUpLimit, start, &line);
    if (setUp == 0) {
        if (!options.digits.empty()) {
            call->SendDigits(options.digits);
        }
        if (options.holdSeconds > 0) {
            call->Hold();
            const int held = host.DrainUntil({"held", "hold failed", "failed", "ended"}, kStepLimit, line + 1, &line);
            if (held == 0) {
                host.DrainUntil({"failed", "ended"}, std::chrono::seconds(options.holdSeconds), line + 1);
                call->Unhold();
                if (host.DrainUntil({"resumed", "resume failed", "failed", "ended"}, kStepLimit, line + 1, &line) !=
                    0) {
                    status = Failure(kName, "the call was not resumed");
                }
            } else {
                status = Failure(kName, held == 1 ? "the call could not be held" : "the call was not held");
            }
        }
        if (status == 0) {
            host.DrainUntil({"failed", "ended"}, std::chrono::seconds(options.seconds), line + 1);
        }
        // An end sent while the service is away would not reach it: the call waits for its return.
        if (watch.ServiceUnavailable()) {
            host.DrainUntil({"service available", "failed", "ended"}, kStepLimit, line + 1);
        }
    }
    // A failed call is ended too: it stays with the service until then.
    if (host.DrainUntil({"ended"}, 0s, start) < 0) {
        call->End();
    }
    if (host.DrainUntil({"call removed"}, kStepLimit, start) < 0 && status == 0) {
        status = Failure(kName, "the call did not end");
    }
    call->RemoveListener(&watch);
    service.RemoveListener(&watch);
    if (watch.Failure() != 0) {
        return Failure(kName, FailureReason(watch.Failure()));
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
    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    CServiceClient client(kName, options.service, engine, static_cast<std::uint32_t>(options.responseTimeout));
    engine->Release();
    if (!client.Ready()) {
        return client.Status();
    }
    const std::shared_ptr<ICallService> service = client.User()->GetCallService();
    const int status = service ? PlaceCall(client.Host(), *service, options)
                               : Failure(kName, "the user has no call service");
    return client.Finish(status);
}

const CommandRegistration registration{
    kName,
    "--service URL --token TOKEN [--ca FILE] --to ADDRESS [--video] [--dtmf DIGITS] [--hold SECONDS] "
    "[--seconds N] [--response-timeout S]",
    "places one call to ADDRESS through the call service and prints each change of its state (initiating, "
    "remote alerting, established, held, resumed, ended local or remote, failed: CODE TEXT); once established "
    "it sends DIGITS (0-9 * # A-D), holds the call for SECONDS and resumes it, then ends it after N seconds "
    "(default 2), once the service is back when it was lost (\"service unavailable\", \"service available\"); "
    "S: the call response time-out (default 33); exit 0 only when the call was established and ended without "
    "failure",
    &RunCall};

}  // namespace
}  // namespace kalvorn_cli
