// bench-lib: kalvorn_static
// Server-sent event parsing: MB/s of a 16 MiB notification-channel stream (call
// notifications of 0.3 to 3 KB with pings between them, LF and CRLF line ends)
// written into a CHttpEventStream in 1 KiB and in 64 KiB chunks, the posting
// of each event to the core thread included.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/http/eventstream/HttpEventStream.h"
#include "tools/fuzz/CollectingFacilities.h"

namespace {

using namespace vantorkit;
using tools::CCollectingFacilities;

// Builds one event stream text in memory and times the parsing of it. RecordedStream makes the
// text on its first call and returns the same string from then on; BM_EventStream fetches it
// before its timed loop. Each iteration writes the text in slices to a new CHttpEventStream, then
// runs the calls posted to the facilities, while the event handler counts into a local counter.
const std::string& RecordedStream()
{
    static const std::string stream = [] {
        std::mt19937 random(7);
        std::string text;
        std::uint32_t id = 0;
        // The size is checked before each whole event, so the text ends with a complete event and
        // may pass 16 MiB by part of one.
        while (text.size() < 16u * 1024 * 1024) {
            // Ids 0, 3, 6 and 9 use CRLF and ids 3, 7 and 11 are pings, so the pattern repeats
            // every 12 ids.
            const char* end = (id % 3 == 0) ? "\r\n" : "\n";
            if (id % 4 == 3) {
                text += std::string("event: Ping") + end + "data: " + end + end;
            } else {
                std::string participants;
                const std::size_t count = 1 + random() % 30;
                for (std::size_t i = 0; i < count; ++i) {
                    participants += std::string(i ? "," : "") + "{\"id\":\"p" + std::to_string(i) +
                                    "\",\"displayName\":\"Participant " + std::to_string(random()) +
                                    "\",\"role\":\"attendee\",\"muted\":false}";
                }
                text += std::string("event: QHFNotification") + end + "id: " + std::to_string(id) + end +
                        "data: {\"notification\":{\"service\":\"telephony\",\"messageType\":\"callDataUpdated\","
                        "\"callId\":\"call-" +
                        std::to_string(random()) + "\",\"participants\":[" + participants + "]}}" + end + end;
            }
            // A ping uses up an id without sending it, so the ids in the text run 0, 1, 2, 4, 5.
            ++id;
        }
        return text;
    }();
    return stream;
}

void BM_EventStream(benchmark::State& state)
{
    SetLogLevel(0);
    const auto facilities = std::make_shared<CCollectingFacilities>();
    const std::string& text = RecordedStream();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::size_t events = 0;
    for (auto _ : state) {
        auto stream = std::make_shared<CHttpEventStream>(facilities, [&events](const CServerSentEvent&) { ++events; });
        for (std::size_t offset = 0; offset < text.size(); offset += chunk) {
            stream->Write(text.data() + offset, std::min(chunk, text.size() - offset));
        }
        facilities->RunPosted();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // The count adds up over the iterations of a run, and kIsRate divides it by the elapsed time.
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EventStream)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
