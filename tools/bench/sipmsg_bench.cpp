// bench-lib: sipmsg
// bench-pkg: libosip2 sofia-sip-ua
// Parsing a typical INVITE with an SDP body, side by side: our message
// parser (message store created, parsed, released), libosip2's
// osip_message_parse and sofia-sip's msg_make with the SIP message class, all
// on the same text. Each parser's result is checked once before timing.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip_header.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sipmsg/Message.h"
#include "sipmsg/SessionDescription.h"

namespace {

using com::norvane::sip::_Message;
using com::norvane::sip::kMessageSlotCount;

constexpr std::uint32_t kArena = 47160;

std::string InviteText()
{
    const std::string sdp =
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
           "User-Agent: Example UA 1.0\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

const std::string& Text()
{
    static const std::string text = InviteText();
    return text;
}

bool KalvornParses()
{
    _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
    const bool ok = message && message->Parse(Text().data(), Text().size()) == 2 && message->GetSdpContent();
    if (message) {
        message->Release();
    }
    return ok;
}

bool OsipParses()
{
    osip_message_t* message = nullptr;
    osip_message_init(&message);
    const bool ok = osip_message_parse(message, Text().data(), Text().size()) == 0 &&
                    osip_list_size(&message->bodies) == 1;
    osip_message_free(message);
    return ok;
}

bool SofiaParses()
{
    msg_t* message = msg_make(sip_default_mclass(), 0, Text().data(), static_cast<ssize_t>(Text().size()));
    const bool ok = message && !msg_has_error(message) && msg_is_complete(message);
    msg_destroy(message);
    return ok;
}

void Check(bool ok, const char* parser)
{
    if (!ok) {
        std::fprintf(stderr, "%s does not parse the INVITE\n", parser);
        std::exit(1);
    }
}

void Count(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Text().size()));
}

void BM_Kalvorn(benchmark::State& state)
{
    Check(KalvornParses(), "kalvorn");
    const std::string& text = Text();
    for (auto _ : state) {
        _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
        benchmark::DoNotOptimize(message->Parse(text.data(), text.size()));
        benchmark::DoNotOptimize(message->GetSdpContent());
        message->Release();
    }
    Count(state);
}

void BM_Osip(benchmark::State& state)
{
    parser_init();
    Check(OsipParses(), "libosip2");
    const std::string& text = Text();
    for (auto _ : state) {
        osip_message_t* message = nullptr;
        osip_message_init(&message);
        benchmark::DoNotOptimize(osip_message_parse(message, text.data(), text.size()));
        osip_message_free(message);
    }
    Count(state);
}

void BM_Sofia(benchmark::State& state)
{
    Check(SofiaParses(), "sofia-sip");
    const std::string& text = Text();
    for (auto _ : state) {
        msg_t* message = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
        benchmark::DoNotOptimize(message);
        msg_destroy(message);
    }
    Count(state);
}

}  // namespace

BENCHMARK(BM_Kalvorn);
BENCHMARK(BM_Osip);
BENCHMARK(BM_Sofia);

BENCHMARK_MAIN();
