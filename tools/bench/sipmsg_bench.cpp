// bench-lib: sipmsg
// bench-pkg: libosip2 sofia-sip-ua
// Parsing side by side, the same work on every side: our message parser, libosip2
// (osip_message_parse, sdp_message_parse) and sofia-sip (msg_make with the SIP message class,
// sdp_parse), on three kinds of text:
//   sip      an INVITE without a body: the message only;
//   sdp      the INVITE's SDP body alone: the SDP parser only;
//   sip+sdp  the INVITE with that body: the message, then its SDP body.
// Each parse makes and frees what it parses into (our message store, osip's records, sofia's
// message and SDP parser) and its result is checked once before timing.
//
// After the timings, when valgrind is installed, the bench runs itself under callgrind once per
// timed case (--count=KIND/PARSER: one parse untimed, then 1,000 counted) and prints the
// instructions per message beside the time. Callgrind rather than `perf stat -e instructions`:
// hardware counters are often missing in virtual machines, and callgrind counts only the parse
// function. SIPMSG_BENCH_CALLGRIND=0 leaves the counts out. On a shared machine take the figures
// pinned and alternating, e.g. `taskset -c 3 sipmsg_bench --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true`: the table keeps each case's best time.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip_header.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sipmsg/Message.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SessionDescription.h"

// libosip2's SDP parser. Its header cannot share a file with sofia-sip's sdp.h (both name their
// records sdp_*_t), so its four functions are declared here.
extern "C" {
struct sdp_message;
int sdp_message_init(struct sdp_message** sdp);
int sdp_message_parse(struct sdp_message* sdp, const char* buf);
void sdp_message_free(struct sdp_message* sdp);
char* sdp_message_m_media_get(struct sdp_message* sdp, int pos_media);
}

namespace {

using com::norvane::sip::_Message;
using com::norvane::sip::kMessageSlotCount;
using com::norvane::sip::NewContent;
using com::norvane::sip::Scanner;
using com::norvane::sip::SessionDescription;

constexpr std::uint32_t kArena = 47160;
constexpr int kCountedParses = 1000;

const std::string kSdp =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 client.atlanta.example.com\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "m=video 51372 RTP/AVP 97\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\r\n";

std::string Invite(const std::string& body)
{
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bf9;rport\r\n"
           "Max-Forwards: 70\r\n"
           "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
           "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
           "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:alice@client.atlanta.example.com;transport=tcp>\r\n"
           "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE\r\n"
           "Supported: timer, 100rel\r\n"
           "User-Agent: Example UA 1.0\r\n" +
           std::string(body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kInvite = Invite("");
const std::string kInviteWithSdp = Invite(kSdp);

// Ours. Success is the message parsed (with its SDP body where it has one) or the SDP parsed,
// with its second media description.
bool OurSdpHasVideo(const SessionDescription* sdp)
{
    return sdp != nullptr && sdp->MediaCount() == 2;
}

bool OursSip()
{
    _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
    const bool ok = message != nullptr && message->Parse(kInvite.data(), kInvite.size()) == 2;
    if (message != nullptr) {
        message->Release();
    }
    return ok;
}

bool OursSdp()
{
    _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
    SessionDescription* sdp = message != nullptr ? NewContent<SessionDescription>(message) : nullptr;
    bool ok = false;
    if (sdp != nullptr) {
        Scanner scanner(kSdp.data(), static_cast<std::int32_t>(kSdp.size()));
        message->mContentLength = static_cast<std::int32_t>(kSdp.size());
        ok = sdp->Parse(scanner) && OurSdpHasVideo(sdp);
    }
    if (message != nullptr) {
        message->Release();
    }
    return ok;
}

bool OursSipSdp()
{
    _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
    const bool ok = message != nullptr && message->Parse(kInviteWithSdp.data(), kInviteWithSdp.size()) == 2 &&
                    OurSdpHasVideo(message->GetSdpContent());
    if (message != nullptr) {
        message->Release();
    }
    return ok;
}

// libosip2: the SDP parser reads a NUL-terminated text (the message's body is one).
bool OsipSdpHasVideo(const char* text)
{
    struct sdp_message* sdp = nullptr;
    const bool ok = sdp_message_init(&sdp) == 0 && sdp_message_parse(sdp, text) == 0 &&
                    sdp_message_m_media_get(sdp, 1) != nullptr;
    sdp_message_free(sdp);
    return ok;
}

bool OsipSip()
{
    osip_message_t* message = nullptr;
    const bool ok = osip_message_init(&message) == 0 && osip_message_parse(message, kInvite.data(), kInvite.size()) == 0;
    osip_message_free(message);
    return ok;
}

bool OsipSdp()
{
    return OsipSdpHasVideo(kSdp.c_str());
}

bool OsipSipSdp()
{
    osip_message_t* message = nullptr;
    osip_body_t* body = nullptr;
    const bool ok = osip_message_init(&message) == 0 &&
                    osip_message_parse(message, kInviteWithSdp.data(), kInviteWithSdp.size()) == 0 &&
                    osip_message_get_body(message, 0, &body) >= 0 && body != nullptr && OsipSdpHasVideo(body->body);
    osip_message_free(message);
    return ok;
}

// sofia-sip.
bool SofiaSdpHasVideo(su_home_t* home, const char* text, std::size_t length)
{
    sdp_parser_t* parser = sdp_parse(home, text, static_cast<issize_t>(length), 0);
    const sdp_session_t* session = sdp_session(parser);
    const bool ok = session != nullptr && session->sdp_media != nullptr && session->sdp_media->m_next != nullptr;
    sdp_parser_free(parser);
    return ok;
}

bool SofiaSip()
{
    msg_t* message = msg_make(sip_default_mclass(), 0, kInvite.data(), static_cast<ssize_t>(kInvite.size()));
    const bool ok = message != nullptr && !msg_has_error(message) && msg_is_complete(message);
    msg_destroy(message);
    return ok;
}

bool SofiaSdp()
{
    return SofiaSdpHasVideo(nullptr, kSdp.data(), kSdp.size());
}

bool SofiaSipSdp()
{
    msg_t* message =
        msg_make(sip_default_mclass(), 0, kInviteWithSdp.data(), static_cast<ssize_t>(kInviteWithSdp.size()));
    const sip_t* sip = message != nullptr && !msg_has_error(message) ? sip_object(message) : nullptr;
    const bool ok = sip != nullptr && sip->sip_payload != nullptr &&
                    SofiaSdpHasVideo(msg_home(message), sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    msg_destroy(message);
    return ok;
}

struct Case {
    const char* kind;
    const char* parser;
    bool (*parse)();
};

const Case kCases[] = {
    {"sip", "ours", OursSip},          {"sip", "osip", OsipSip},          {"sip", "sofia", SofiaSip},
    {"sdp", "ours", OursSdp},          {"sdp", "osip", OsipSdp},          {"sdp", "sofia", SofiaSdp},
    {"sip+sdp", "ours", OursSipSdp},   {"sip+sdp", "osip", OsipSipSdp},   {"sip+sdp", "sofia", SofiaSipSdp},
};

std::string Name(const Case& c)
{
    return std::string(c.kind) + "/" + c.parser;
}

// The counted part, apart so that callgrind can count it alone (--toggle-collect).
__attribute__((noinline)) bool CountedParses(bool (*parse)(), int count)
{
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        ok = parse() && ok;
    }
    return ok;
}

void Parse(benchmark::State& state, const Case& c)
{
    if (!c.parse()) {
        state.SkipWithError("the parser does not parse the text");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.parse());
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps the best time per message of each case while the console shows the runs.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double nanoseconds = run.GetAdjustedRealTime();
                auto [entry, added] = best.emplace(run.run_name.function_name, nanoseconds);
                if (!added && nanoseconds < entry->second) {
                    entry->second = nanoseconds;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

// Instructions per parse of the case under callgrind, or -1.
double Instructions(const std::string& self, const Case& c)
{
    const std::string command = "valgrind --tool=callgrind --callgrind-out-file=/dev/null "
                                "--toggle-collect='*CountedParses*' '" +
                                self + "' --count=" + Name(c) + " 2>&1 >/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char line[512];
    double collected = -1;
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const char* found = std::strstr(line, "Collected : ");
        if (found != nullptr) {
            collected = std::strtod(found + 12, nullptr);
        }
    }
    return pclose(pipe) == 0 && collected >= 0 ? collected / kCountedParses : -1;
}

bool ValgrindInstalled()
{
    return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

// Prints the cases timed: time and instructions per message, and each against ours.
void PrintTable(const std::map<std::string, double>& times)
{
    const char* setting = std::getenv("SIPMSG_BENCH_CALLGRIND");
    const bool count = (setting == nullptr || std::string(setting) != "0") && ValgrindInstalled();
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::printf("\n%-8s %-6s %12s %10s %14s %10s\n", "kind", "parser", "ns/message", "vs ours", "instr/message",
                "vs ours");
    std::map<std::string, double> ours;
    for (const Case& c : kCases) {
        const auto time = times.find(Name(c));
        if (time == times.end()) {
            continue;
        }
        const double instructions = count && length > 0 ? Instructions(self, c) : -1;
        if (std::string(c.parser) == "ours") {
            ours[std::string(c.kind) + "/time"] = time->second;
            ours[std::string(c.kind) + "/instructions"] = instructions;
        }
        const double ourTime = ours.count(std::string(c.kind) + "/time") ? ours[std::string(c.kind) + "/time"] : 0;
        const double ourInstructions =
            ours.count(std::string(c.kind) + "/instructions") ? ours[std::string(c.kind) + "/instructions"] : -1;
        std::printf("%-8s %-6s %12.0f %10.2f", c.kind, c.parser, time->second,
                    ourTime > 0 ? time->second / ourTime : 0.0);
        if (instructions >= 0) {
            std::printf(" %14.0f %10.2f\n", instructions, ourInstructions > 0 ? instructions / ourInstructions : 0.0);
        } else {
            std::printf(" %14s %10s\n", "-", "-");
        }
    }
    if (!count) {
        std::printf("(no instruction counts: valgrind is not installed or SIPMSG_BENCH_CALLGRIND=0)\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    parser_init();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--count=", 0) == 0) {
            for (const Case& c : kCases) {
                if (Name(c) == argument.substr(8)) {
                    c.parse();  // untimed: first-call work (symbol binding, first allocations) stays out
                    return CountedParses(c.parse, kCountedParses) ? 0 : 1;
                }
            }
            std::fprintf(stderr, "sipmsg_bench: no case %s\n", argument.c_str() + 8);
            return 2;
        }
    }
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(Name(c).c_str(), [&c](benchmark::State& state) { Parse(state, c); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintTable(collector.best);
    benchmark::Shutdown();
    return 0;
}
