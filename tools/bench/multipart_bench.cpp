// bench-lib: sipmsg
// Parsing large bodies: a SIP message whose multipart body has N parts, and one with a
// part whose SDP has N media lines. The time and the arena bytes per part (per media line)
// stay flat as N grows when parsing is linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sipmsg/Builder.h"
#include "sipmsg/MIMEContent.h"
#include "sipmsg/Message.h"
#include "sipmsg/SessionDescription.h"

namespace {

using com::norvane::sip::_Message;
using com::norvane::sip::BuilderLength;
using com::norvane::sip::kMessageSlotCount;

std::string Wrap(const std::string& contentType, const std::string& body)
{
    return "MESSAGE sip:bob@biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bf9\r\n"
           "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
           "CSeq: 1 MESSAGE\r\n"
           "Content-Type: " +
           contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string MultipartText(int parts)
{
    std::string body;
    for (int i = 0; i < parts; ++i) {
        body += "--b1\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
    }
    body += "--b1--\r\n";
    return Wrap("multipart/mixed;boundary=b1", body);
}

std::string ManyMediaText(int lines)
{
    std::string body = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
    for (int i = 0; i < lines; ++i) {
        body += "m=audio " + std::to_string(10000 + 2 * (i % 20000)) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }
    // The text part before it makes the message's store growable.
    return Wrap("multipart/mixed;boundary=b1", "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                                               "--b1\r\nContent-Type: application/sdp\r\n\r\n" +
                                                   body + "--b1--\r\n");
}

// What a parsed message must hold: the number of parts, or of SDP media lines.
int Parts(const _Message& message)
{
    const auto* multipart = dynamic_cast<const com::norvane::sip::MIMEContent*>(message.mBody);
    return multipart ? multipart->mParts.Count() : 0;
}

int MediaLines(const _Message& message)
{
    const com::norvane::sip::SessionDescription* sdp = message.GetSdpContent();
    return sdp ? sdp->MediaCount() : 0;
}

void Parse(benchmark::State& state, const std::string& text, int count, int (*held)(const _Message&))
{
    std::uint32_t arena = 0;
    for (auto _ : state) {
        _Message* message = _Message::New(4096, 4, kMessageSlotCount);
        if (!message || message->Parse(text.data(), text.size()) != 2 || held(*message) != count) {
            state.SkipWithError("the message did not parse");
            if (message) {
                message->Release();
            }
            return;
        }
        arena = BuilderLength(*message);
        message->Release();
    }
    state.counters["per_item"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["arena_bytes_per_item"] = static_cast<double>(arena) / count;
}

void BM_MultipartParts(benchmark::State& state)
{
    const int parts = static_cast<int>(state.range(0));
    Parse(state, MultipartText(parts), parts, &Parts);
}

void BM_SdpMediaLines(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    Parse(state, ManyMediaText(lines), lines, &MediaLines);
}

}  // namespace

BENCHMARK(BM_MultipartParts)->RangeMultiplier(2)->Range(1000, 16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdpMediaLines)->RangeMultiplier(2)->Range(1000, 16000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
