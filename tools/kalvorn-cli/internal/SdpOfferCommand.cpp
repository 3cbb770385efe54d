// kalvorn-cli sdp-offer: the SDP offer a call's offer/answer manager makes for a default
// media configuration on 127.0.0.1, with the loopback media engine holding its ports. With
// --answer, the SDP answer read from a file is accepted against that offer and the
// negotiated media alone is printed as JSON (the offer goes to stderr with --show-offer);
// an answer the manager refuses is an error, with the manager's reason. SDP is printed
// as on the wire, its lines ending in CRLF. The library's log lines go to standard error
// as --log-level asks.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "Command.h"
#include "LogOption.h"
#include "api/CoreFacilities.h"
#include "base/Log.h"
#include "platform/pellumar/AudioEngine.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPOfferAnswerManager.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "sipmsg/SipLog.h"

namespace kalvorn_cli {
namespace {

using namespace vantorkit;

constexpr char kName[] = "sdp-offer";
constexpr std::size_t kMaxAnswerSize = 64 * 1024;

// The defaults describe a run without arguments: an audio offer with best-effort encryption,
// printed on standard output. An empty `answer` is what later tells RunSdpOffer that there is only
// an offer to make.
struct Options {
    bool video = false;
    bool showOffer = false;
    std::int32_t policy = eMEDIA_ENCRYPTION_BEST_EFFORT;
    std::string answerFile;
    std::string answer;
    CLogOption log;
};

// Reads the arguments and the answer file; a reason when they are wrong.
std::string ParseOptions(int argc, char** argv, Options& options)
{
    Arguments arguments(argc, argv);
    // Each pass takes one option and, where it has one, its value, so order doesn't matter; a
    // repeated --srtp or --answer replaces the earlier value.
    while (arguments.More()) {
        const std::string argument = arguments.Take();
        if (argument == "--video" || argument == "--show-offer") {
            (argument == "--video" ? options.video : options.showOffer) = true;
            continue;
        }
        if (CLogOption::Takes(argument)) {
            if (!options.log.Read(arguments, argument)) {
                return arguments.Reason();
            }
            continue;
        }
        std::string value;
        // Unknown arguments are turned away before a value is asked for, so the reason names the
        // argument itself and not a missing value.
        if (argument != "--srtp" && argument != "--answer") {
            arguments.Unexpected(argument);
            return arguments.Reason();
        }
        if (!arguments.Value(argument, value)) {
            return arguments.Reason();
        }
        // Only --answer and --srtp get this far, so every branch after this one is about the value
        // of --srtp.
        if (argument == "--answer") {
            options.answerFile = value;
        } else if (value == "best-effort") {
            options.policy = eMEDIA_ENCRYPTION_BEST_EFFORT;
        } else if (value == "enforced") {
            options.policy = eMEDIA_ENCRYPTION_ENFORCED;
        } else if (value == "disabled") {
            options.policy = eMEDIA_ENCRYPTION_DISABLED;
        } else {
            return "--srtp takes best-effort, enforced or disabled, not \"" + value + "\"";
        }
    }
    // Without an answer the offer already goes to standard output, so --show-offer would have
    // nothing to add and is refused.
    if (options.answerFile.empty()) {
        return options.showOffer ? "--show-offer goes with --answer" : std::string();
    }
    std::ifstream file(options.answerFile, std::ios::binary);
    if (!file) {
        return "cannot read the answer file \"" + options.answerFile + "\"";
    }
    // One byte more than the limit, so a file that is too long shows itself without being read
    // whole: 65536 bytes read is still accepted, 65537 is not. The short read of a smaller file is
    // expected, and gcount gives its real size.
    std::vector<char> text(kMaxAnswerSize + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto size = static_cast<std::size_t>(file.gcount());
    if (size == 0 || size > kMaxAnswerSize) {
        return "the answer file \"" + options.answerFile + "\" must hold an SDP answer of 1 to " +
               std::to_string(kMaxAnswerSize) + " bytes";
    }
    // SDP begins with its version line; anything else is some other file.
    if (std::string_view(text.data(), size).substr(0, 2) != "v=") {
        return "\"" + options.answerFile + "\" holds no SDP answer (SDP begins with a \"v=\" line)";
    }
    // SDP lines end in CRLF; a file written with bare LF is taken as well.
    for (std::size_t i = 0; i < size; ++i) {
        // A CR is added only where the LF lacks one: "v=0\n" becomes "v=0\r\n", while "v=0\r\n"
        // stays as it is. An LF at index 0 has no byte before it, hence the separate test. The
        // size limit applies to the file, so the converted text can be longer.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            options.answer += '\r';
        }
        options.answer += text[i];
    }
    return {};
}

// The library's error lines, kept to explain a refusal.
std::vector<std::string>& ErrorLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// What --log-level shows.
CLogOption g_log;

// The sink is a plain function pointer and can capture nothing, so the lines and the option live
// outside it. Errors are kept before the option is asked, so a refusal can be explained even when
// the log level hides them.
void KeepErrorLine(std::int32_t level, const char*, const char* text)
{
    if (level == eLOG_ERROR) {
        ErrorLines().emplace_back(text);
    }
    g_log.Print(level, text);
}

// The SIP/SDP library's own errors (a line it refuses), kept the same way.
void KeepSipErrorLine(int level, const char* tag, const char* text)
{
    const std::string line = std::string(tag) + ": " + text;
    // Level 0 is the one kept as an error here, unlike the named constant in the other sink. The
    // tag goes in front so that the line still shows its source when listed under a refusal.
    if (level == 0) {
        ErrorLines().push_back(line);
    }
    g_log.Print(level, line);
}

// Lets unique_ptr give the engine back through Release instead of delete.
struct EngineRelease {
    void operator()(media::CLoopbackMediaEngine* engine) const { engine->Release(); }
};

// Builds one JSON object for each media connection of the session, in the session's order. Codecs
// and SRTP suite are read from the remote capabilities, so they tell what the answer holds and not
// what was offered.
Json::Value Negotiated(const media::CMediaSession& session)
{
    Json::Value media(Json::arrayValue);
    for (const media::CMediaConnection* connection : session.GetMediaConnections()) {
        Json::Value line;
        line["type"] = media::GetMediaTypeStr(connection->GetMediaType());
        line["index"] = connection->GetMediaDescriptionIndex();
        // The transport of the configuration the answer took, else the line's own.
        const auto& configs = connection->GetRemoteCapabilities().GetSRTPCapabilityConfigs();
        // Without any configuration this is eMEDIA_PROTOCOL_NONE, which makes the next statement
        // fall back on the protocol of the connection itself.
        const std::int32_t taken = configs.empty() ? media::eMEDIA_PROTOCOL_NONE : configs.front().GetMediaProtocol();
        line["protocol"] = media::GetMediaProtocolStr(taken != media::eMEDIA_PROTOCOL_NONE
                                                          ? taken
                                                          : connection->GetMediaProtocol());
        // One side disabling the line is enough to make this false.
        line["enabled"] = !connection->IsDisabledLocally() && !connection->IsDisabledRemotely();
        const media::CMediaState& state = connection->GetMediaState();
        line["direction"] = media::GetMediaDirectionStr(state.GetNegotiatedDirection());
        line["localDirection"] = media::GetMediaDirectionStr(state.GetLocalDirection());
        line["remoteDirection"] = media::GetMediaDirectionStr(state.GetRemoteDirection());
        Json::Value codecs(Json::arrayValue);
        for (const auto& format : connection->GetRemoteCapabilities().GetFormats()) {
            Json::Value codec;
            codec["codec"] = format->GetCodecString();
            codec["payloadType"] = format->GetPayloadType();
            codecs.append(codec);
        }
        line["codecs"] = codecs;
        // Stays JSON null unless the first configuration has a crypto, so the key is present for
        // unencrypted media too.
        line["srtp"] = Json::Value();
        if (!configs.empty() && !configs.front().GetCryptos().empty()) {
            line["srtp"] = configs.front().GetCryptos().front().GetCryptoSuiteString();
        }
        Json::Value remote(Json::arrayValue);
        for (const media::CMediaAddressGroup& group : connection->GetMediaAddressGroups()) {
            Json::Value address;
            address["address"] = group.m_RemoteAddress.GetHost();
            address["port"] = group.m_RemoteAddress.GetPort();
            remote.append(address);
        }
        line["remote"] = remote;
        media.append(line);
    }
    Json::Value root;
    root["media"] = media;
    return root;
}

// Makes the offer, then either prints it or has the same manager take the answer, since an answer
// only has meaning against the offer it replies to. Returns 0 on success and 1 when the offer
// can't be made or the answer is refused; wrong arguments end in UsageError before the library is
// touched.
int RunSdpOffer(int argc, char** argv)
{
    Options options;
    if (const std::string reason = ParseOptions(argc, argv, options); !reason.empty()) {
        return UsageError(kName, reason);
    }
    // The option is stored before the sinks that read it are installed, and the sinks before the
    // core is created, so that log lines from its creation are handled as well.
    g_log = options.log;
    SetLogSink(&KeepErrorLine);
    SetLogLevel(options.log.LibraryLevel());
    com::norvane::sip::SetSipLibraryLogCallback(&KeepSipErrorLine);

    const std::shared_ptr<CCoreFacilities> core = CCoreFacilities::Create(false, 0, nullptr);
    // Declared outside the manager's block because the configuration holds only a raw pointer to
    // it: the engine must outlive the manager.
    const std::unique_ptr<media::CLoopbackMediaEngine, EngineRelease> engine(media::CLoopbackMediaEngine::Create());
    COfferAnswerConfiguration configuration;
    configuration.m_sIdentity = "kalvorn-cli";
    configuration.m_sLocalAddress = "127.0.0.1";
    configuration.m_sAlternateLocalAddress = "::1";
    configuration.m_nCallId = 1;
    configuration.m_EnabledCryptoSuites = {media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                                           media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32};
    configuration.m_nMediaEncryptionPolicy = options.policy;
    configuration.m_bVideoEnabled = options.video;
    configuration.m_unVideoAnyNetworkBandwidthLimit = 1500;
    configuration.m_unVideoCellularBandwidthLimit = 500;
    configuration.m_pMediaEngine = engine.get();
    int status = 0;
    {
        // The block destroys the manager while the log sinks, the engine and the core are still in
        // place.
        CSDPOfferAnswerManager manager(core, configuration, nullptr, CBandwidthSendManagerVTK::Create(core),
                                       CBandwidthReceiveManagerVTK::Create(core), CSDPBFCPConfiguration());
        CMediaPreferences preferences;
        preferences.m_Audio = {media::CChannel(1)};
        if (options.video) {
            preferences.m_Video = {media::CVideoChannel(2)};
        }
        std::string offer;
        media::CMediaSession* pending = manager.ConstructOffer(preferences);
        CSDP writer(eSDP_TYPE_OFFER, false, options.video, engine->GetAudioInterface()->GetActiveTalkerValue());
        // The null test comes first, as FormatSDP is given the dereferenced session.
        if (!pending || !writer.FormatSDP(*pending, offer)) {
            std::fprintf(stderr, "kalvorn-cli %s: no offer could be made\n", kName);
            status = 1;
        } else if (options.answer.empty()) {
            std::fputs(offer.c_str(), stdout);
        } else if (options.showOffer) {
            // Standard error keeps the offer apart from the JSON, so standard output can be parsed
            // as it is.
            std::fputs(offer.c_str(), stderr);
        }
        if (status == 0 && !options.answer.empty()) {
            // Drops errors logged while the offer was made, so that a refusal lists only those
            // raised by the answer.
            ErrorLines().clear();
            CHTTPConnectionMessage answer("answer", options.answer);
            if (media::CMediaSession* active = manager.AcceptAnswer(&answer)) {
                Json::StreamWriterBuilder json;
                json["indentation"] = "  ";
                std::printf("%s\n", Json::writeString(json, Negotiated(*active)).c_str());
            } else {
                std::fprintf(stderr, "kalvorn-cli %s: the answer in \"%s\" was refused\n", kName,
                             options.answerFile.c_str());
                for (const std::string& line : ErrorLines()) {
                    std::fprintf(stderr, "  %s\n", line.c_str());
                }
                status = 1;
            }
        }
        // Reached on every path through the block, also after a failed offer or a refused answer.
        manager.End(false);
    }
    // Detached only now, after the manager has ended, so its last lines still reach the sinks.
    com::norvane::sip::SetSipLibraryLogCallback(nullptr);
    SetLogSink(nullptr);
    return status;
}

const std::string kUsage =
    std::string("[--video] [--srtp best-effort|enforced|disabled] [--answer FILE [--show-offer]] ") + CLogOption::kUsage;
const std::string kHelp = std::string("the SDP offer of a call on 127.0.0.1; with --answer, the negotiated media of an "
                                      "SDP answer to it as JSON (--show-offer: the offer on stderr); ") +
                          CLogOption::kHelp;
// Must stay below the two strings: objects in one source file are initialised in order, and this
// one takes pointers into their text.
const CommandRegistration registration{kName, kUsage.c_str(), kHelp.c_str(), &RunSdpOffer};

}  // namespace
}  // namespace kalvorn_cli
