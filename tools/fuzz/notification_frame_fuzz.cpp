// fuzz-lib: kalvorn_static
// fuzz-seeds: notification_message
// An inbound notification-channel frame through every converter that reads one:
// a WebSocket text and binary frame, the data of a fallback server-sent event,
// and the body of a fallback command result. Each must yield an item, never
// abort, and leave the masked log text writable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/MemoryIOStream.h"
#include "provider/http/connection/HTTPNotificationChannelConverters.h"

using namespace vantorkit;

namespace {

void Check(const HTTPNotificationItem& item)
{
    if (!item) {
        std::abort();
    }
    Json::Value value;
    item->ToJson(value);
    (void)item->ToText(value, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(CHTTPFromTextConverter().ConvertFromText(text));
    Check(CHTTPFromBinaryConverter().ConvertFromBinary(data, size));
    Check(CHTTPFromFallbackSSEConverter().ConvertFromHttpServerSentEvent({"", "QHFNotification", text, false, 0}));
    CHTTPResponse response(CHTTPMessage::eVERSION_1_1, std::make_shared<CMemoryIOStream>(text), 200, {});
    response.AddHeader(kHTTPHeaderContentType, "application/vnd.norvane.notification.result.v1+json");
    Check(CHTTPFromFallbackHttpTextConverter().ConvertFromHttpResponse(response));
    return 0;
}
