// fuzz-lib: kalvorn_static
// A "text/event-stream" body: the first byte sets the chunk size (1 to 64), the
// rest is the body. Parsed once whole and once in chunks (the posted events taken
// whenever the stream waits for them); no field of an event may hold a line end,
// and unless a write ended in a line that was dropped as junk, both give the same
// events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/Log.h"
#include "base/http/eventstream/HttpEventStream.h"
#include "tools/fuzz/CollectingFacilities.h"

namespace {

using namespace vantorkit;
using tools::CCollectingFacilities;

int g_nDroppedRemainders = 0;

void CountDroppedRemainders(std::int32_t, const char*, const char* text)
{
    if (std::strstr(text, "CHttpEventStream::Write(): Skipping") != nullptr) {
        ++g_nDroppedRemainders;
    }
}

bool HasLineEnd(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::vector<CServerSentEvent> Parse(const std::shared_ptr<CCollectingFacilities>& facilities, const std::uint8_t* data,
                                    std::size_t size, std::size_t chunk)
{
    std::vector<CServerSentEvent> events;
    auto stream = std::make_shared<CHttpEventStream>(
        facilities, [&events](const CServerSentEvent& event) { events.push_back(event); });
    for (std::size_t offset = 0; offset < size; offset += chunk) {
        const std::size_t length = std::min(chunk, size - offset);
        while (stream->Write(data + offset, length) != length) {
            // Inputs here never hold a line near the length limit: only the waiting events
            // stop a write, and once the core thread has taken them the same piece goes in.
            if (!stream->IsWaiting() || stream->HasEnded()) {
                std::abort();
            }
            facilities->RunPosted();
        }
    }
    facilities->RunPosted();
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto facilities = std::make_shared<CCollectingFacilities>();
    SetLogSink(&CountDroppedRemainders);
    SetLogLevel(1);
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 64;
    g_nDroppedRemainders = 0;
    const auto whole = Parse(facilities, data + 1, size - 1, size);
    const int droppedWhole = g_nDroppedRemainders;
    const auto chunked = Parse(facilities, data + 1, size - 1, chunk);
    for (const auto* events : {&whole, &chunked}) {
        for (const CServerSentEvent& event : *events) {
            if (HasLineEnd(event.m_sId) || HasLineEnd(event.m_sEventType) || HasLineEnd(event.m_sData)) {
                std::abort();
            }
        }
    }
    if (droppedWhole == 0 && g_nDroppedRemainders == 0 && !(whole == chunked)) {
        std::abort();
    }
    return 0;
}
