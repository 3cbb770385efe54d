/*
 * Feeds HTTP responses, server-sent events, outgoing messages and raw bytes to the notification
 * converters and compares the results as short text. Incoming input becomes a notification item,
 * which Describe reduces to its type number plus error or status text, so one string comparison
 * covers both type and reason. Bad input is expected to come back as an error item of type 8, not
 * as a null pointer. The last test checks how the poll factory spaces out its polls.
 */
#include "provider/http/connection/HTTPNotificationChannelConverters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "provider/http/protocol/HTTPNotificationMessages.h"
#include "provider/http/protocol/ProtocolTestSupport.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// The numeric data type comes first, and details follow for the two types the casts recognise: an
// error gives "8 INVALID_RESPONSE, ...", the end of an event stream gives "16 status 503". Other
// items stay a bare number such as "14".
std::string Describe(const HTTPNotificationItem& item)
{
    std::ostringstream text;
    text << item->GetDataType();
    if (const auto pError = std::dynamic_pointer_cast<CHTTPNotificationError>(item)) {
        text << " " << *pError;
    }
    if (const auto pEnd = std::dynamic_pointer_cast<CHTTPSSEResponse>(item)) {
        text << " status " << pEnd->GetStatusCode();
    }
    return text.str();
}

CHTTPResponse Response(std::uint16_t status, const std::string& contentType, const std::string& body)
{
    CHTTPResponse response(CHTTPMessage::eVERSION_1_1, std::make_shared<CMemoryIOStream>(body), status, {});
    if (!contentType.empty()) {
        response.AddHeader(kHTTPHeaderContentType, contentType);
    }
    return response;
}

TEST(NotificationChannelConvertersTest, FallbackResponses)
{
    // The item column holds the expected start of the text, not all of it. An event-stream
    // response gives type 16 for 200 and 503 alike; with text/html the 503 becomes SERVER_ERROR,
    // while a 2xx without usable content becomes INVALID_RESPONSE.
    const struct {
        std::uint16_t status;
        const char* contentType;
        const char* body;
        const char* item;
    } cases[] = {
        {200, "text/event-stream", "", "16 status 200"},
        {503, "text/event-stream", "", "16 status 503"},
        {503, "text/html", "<html/>", "8 SERVER_ERROR, Error Msg: HTTP error response on notification fallback channel"},
        {204, "", "", "8 INVALID_RESPONSE, Error Msg: Successful response with unsupported content on notification "
                      "fallback channel"},
        {200, "application/vnd.norvane.notification.result.v1+json; charset=utf-8", "{}",
         "8 INVALID_RESPONSE, Error Msg: Successful response with unsupported content on notification fallback channel"},
        {200, "application/vnd.norvane.notification.result.v1+json",
         R"({"notified":{"version":"1","requestId":"r"}})", "14"},
        {200, "application/vnd.norvane.notification.result.v1+json", "{\"notified\":",
         "8 INVALID_RESPONSE, Error Msg: Invalid json: "},
    };
    CHTTPFromFallbackHttpTextConverter converter;
    for (const auto& c : cases) {
        const std::string got = Describe(converter.ConvertFromHttpResponse(Response(c.status, c.contentType, c.body)));
        // With position 0, rfind can match at the very start alone, so this is a prefix test. The
        // broken JSON row needs it, because details of the parse failure may follow "Invalid json:
        // ".
        EXPECT_EQ(got.rfind(c.item, 0), 0u) << c.status << " " << c.contentType << " gave " << got;
    }
    EXPECT_EQ(Describe(CHTTPFromFallbackHttpBinaryConverter().ConvertFromHttpResponse(Response(200, "", ""))),
              "8 INVALID_RESPONSE, Error Msg: Unexpected binary response on notification fallback channel");
    EXPECT_FALSE(CHTTPFallbackResponseTypeDetector().IsBinaryResponse(Response(200, "application/octet-stream", "")));
}

TEST(NotificationChannelConvertersTest, ServerSentEvents)
{
    test::CCapturingLogSink log;
    CHTTPFromFallbackSSEConverter converter;
    // The fields are id, event type, data, a flag for whether a retry value came, and that value.
    // The event type is matched with its case: "qhfnotification" below is refused while
    // "QHFNotification" is accepted.
    EXPECT_EQ(Describe(converter.ConvertFromHttpServerSentEvent({"", "Ping", "", false, 0})), "15");
    EXPECT_EQ(Describe(converter.ConvertFromHttpServerSentEvent({"", "qhfnotification", "{}", false, 0})),
              "8 INVALID_RESPONSE, Error Msg: Unsupported SSE event type: qhfnotification");
    EXPECT_EQ(log.Matching("Received unsupported notification fallback SSE event:\nEventType: qhfnotification\nData: {}")
                  .size(),
              1u);
    EXPECT_EQ(Describe(converter.ConvertFromHttpServerSentEvent(
                  {"7", "QHFNotification", R"({"subscribed":{"version":"1"}})", true, 5})),
              "11");
    converter.ConvertFromHttpServerSentEvent({"7", "Ping", "", true, 5});
    EXPECT_EQ(log.Matching("Received notification fallback ping:\nEventType: Ping\nEventId: 7\nRetry: 5\nData: ").size(),
              1u);
}

TEST(NotificationChannelConvertersTest, OutgoingForms)
{
    const auto pNotify = std::make_shared<CHTTPNotificationNotify_v1>(
        "notifyTelephony1/keyFrameRequest/C1", std::vector<std::shared_ptr<CHTTPNotificationNotification>>{});
    const auto frame = CHTTPToNotificationChannelDataConverter().ConvertToWebsocketChannel(pNotify);
    EXPECT_EQ(frame->GetContentType(), CChannelData::TEXT);
    std::string text;
    frame->Read(text, 0);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    // Both sides are parsed and written out again, so spacing can't fail the comparison. The empty
    // list must still appear as "notifications":[].
    EXPECT_EQ(test::JsonText(test::ParseJson(text)),
              test::JsonText(test::ParseJson(
                  R"({"notify":{"notifications":[],"requestId":"notifyTelephony1/keyFrameRequest/C1","version":"1"}})")));

    const CHTTPRequest poll = CHTTPFallbackPollRequestFactory("https://h/sse").CreatePollRequest(CEndpointInfo("https://x/"));
    EXPECT_EQ(poll.m_EndpointInfo.GetURL(), "https://h/sse");
    EXPECT_FALSE(poll.m_Data);

    const CHTTPRequest command =
        CHTTPToFallbackHttpRequestConverter().ConvertToHttpRequest(pNotify, CEndpointInfo("https://h/cmd"));
    std::string body;
    command.m_Data->Read(body, 0);
    // Byte for byte the same text as the WebSocket frame: the transport changes, the message
    // doesn't.
    EXPECT_EQ(body, text);
    EXPECT_EQ(command.m_unTimeout, 0u);
    EXPECT_EQ(command.m_eExpectedResponseType, CHTTPRequest::NOT_SPECIFIED);
}

TEST(NotificationChannelConvertersTest, EmptyWrapperHasNoData)
{
    // A wrapper without data hands out an error item instead of null, which Describe can
    // dereference like any other.
    EXPECT_EQ(Describe(CHTTPNotificationChannelDataWrapper().GetData()), "8 INTERNAL_ERROR, Error Msg: No data");
    const std::string binary = R"({"discovery":{"version":"1.0.0"}})";
    EXPECT_EQ(Describe(CHTTPFromBinaryConverter().ConvertFromBinary(
                  reinterpret_cast<const std::uint8_t*>(binary.data()), binary.size())),
              "9");
}

// Polls never follow each other without a pause: a second at least, doubling after each poll
// that brought no event up to a minute, and back to a second after one that brought one.
TEST(NotificationChannelConvertersTest, FallbackPollsWaitAndBackOffAfterEmptyPolls)
{
    CHTTPFallbackPollRequestFactory factory("https://h/sse");
    EXPECT_EQ(factory.GetPollingInterval(), 1u);
    std::vector<std::uint32_t> intervals;
    // From 1 the three empty polls give 2, 4, 8; the delivering poll returns to 1; then 2, 4, 8,
    // 16, 32 follow, and 64 is cut to 60, where it stays.
    for (const bool delivered : {false, false, false, true, false, false, false, false, false, false, false, false}) {
        factory.OnPollEnded(delivered);
        intervals.push_back(factory.GetPollingInterval());
    }
    EXPECT_EQ(intervals, (std::vector<std::uint32_t>{2, 4, 8, 1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace
}  // namespace vantorkit
