// bench-lib: sipmsg
// bench-pkg: libosip2
// SDP parse and write rates of the library against libosip2's SDP parser
// (sdp_message_parse, sdp_message_to_str) on the same text: an offer of the
// kind the system sends, with audio, video, BFCP, SRTP keys and capability
// negotiation. The library's parse includes making the message store (one
// allocation), as for every received SDP; its write goes into a fixed buffer,
// as the SDP composer's does.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <cstdint>
#include <string>

#include "sipmsg/Builder.h"
#include "sipmsg/Header.h"
#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SdpParser.h"
#include "sipmsg/SessionDescription.h"

namespace {

using namespace com::norvane::sip;

const std::string kOffer =
    "v=0\r\n"
    "o=- 3769874421 2 IN IP4 198.51.100.7\r\n"
    "s=-\r\n"
    "c=IN IP4 198.51.100.7\r\n"
    "b=TIAS:2064000\r\n"
    "t=0 0\r\n"
    "a=group:ANAT 1 2\r\n"
    "m=audio 16384 RTP/AVP 111 9 0 8 101\r\n"
    "c=IN IP4 198.51.100.7\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 maxplaybackrate=48000;sprop-maxcapturerate=16000;maxaveragebitrate=40000;useinbandfec=1\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n"
    "a=tcap:1 RTP/SAVP\r\n"
    "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj\r\n"
    "a=acap:2 crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n"
    "a=pcfg:1 t=1 a=1|2\r\n"
    "a=mid:1\r\n"
    "m=video 16386 RTP/AVP 96 97\r\n"
    "c=IN IP4 198.51.100.7\r\n"
    "b=TIAS:2000000\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=64e01f;packetization-mode=1;max-mbps=108000;max-fs=3600;max-br=2000\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f;packetization-mode=0\r\n"
    "a=rtcp-fb:* nack pli\r\n"
    "a=rtcp-fb:* ccm fir\r\n"
    "a=content:main\r\n"
    "a=label:11\r\n"
    "a=sendrecv\r\n"
    "a=mid:2\r\n"
    "m=application 5070 TCP/BFCP *\r\n"
    "a=setup:actpass\r\n"
    "a=connection:new\r\n"
    "a=floorctrl:c-s\r\n"
    "a=confid:1\r\n"
    "a=userid:4d5e\r\n"
    "a=floorid:2 mstrm:12\r\n";

constexpr std::uint32_t kArena = 47160;

SessionDescription* Parse(_Message* message)
{
    SessionDescription* sdp = message ? NewContent<SessionDescription>(message) : nullptr;
    if (!sdp) {
        return nullptr;
    }
    Scanner scanner(kOffer.data(), static_cast<std::int32_t>(kOffer.size()));
    message->mContentLength = static_cast<std::int32_t>(kOffer.size());
    return sdp->Parse(scanner) ? sdp : nullptr;
}

void SetRates(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kOffer.size()));
}

void BM_SdpParse(benchmark::State& state)
{
    for (auto _ : state) {
        _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
        benchmark::DoNotOptimize(Parse(message));
        message->Release();
    }
    SetRates(state);
}
BENCHMARK(BM_SdpParse);

void BM_OsipSdpParse(benchmark::State& state)
{
    for (auto _ : state) {
        sdp_message_t* sdp = nullptr;
        sdp_message_init(&sdp);
        if (sdp_message_parse(sdp, kOffer.c_str()) != 0) {
            state.SkipWithError("sdp_message_parse failed");
        }
        sdp_message_free(sdp);
    }
    SetRates(state);
}
BENCHMARK(BM_OsipSdpParse);

void BM_SdpWrite(benchmark::State& state)
{
    _Message* message = _Message::New(kArena, 4, kMessageSlotCount);
    SessionDescription* sdp = Parse(message);
    std::string buffer(8192, '\0');
    for (auto _ : state) {
        Builder builder(buffer.data(), static_cast<std::uint32_t>(buffer.size()), true);
        sdp->WriteBody(builder);
        benchmark::DoNotOptimize(builder.mLength);
    }
    SetRates(state);
    message->Release();
}
BENCHMARK(BM_SdpWrite);

void BM_OsipSdpWrite(benchmark::State& state)
{
    sdp_message_t* sdp = nullptr;
    sdp_message_init(&sdp);
    sdp_message_parse(sdp, kOffer.c_str());
    for (auto _ : state) {
        char* text = nullptr;
        if (sdp_message_to_str(sdp, &text) != 0) {
            state.SkipWithError("sdp_message_to_str failed");
        }
        osip_free(text);
    }
    SetRates(state);
    sdp_message_free(sdp);
}
BENCHMARK(BM_OsipSdpWrite);

}  // namespace

BENCHMARK_MAIN();
