/*
 * Translates between typed messages and what travels on the wire. Incoming JSON from WebSocket
 * frames, server-sent events and command responses meets in ParseReceived, and outgoing messages
 * for both transports meet in WriteEnvelope, so the transports differ only in framing, headers and
 * the checks made before parsing. Both helpers go through the envelope wrapper. Failures come back
 * as ordinary error items, which the channel receives like other data and counts on the fallback.
 * The poll-request factory stands apart: it builds the fallback's GET requests and remembers the
 * wait between them.
 */
#include "provider/http/connection/HTTPNotificationChannelConverters.h"

#include <algorithm>
#include <sstream>

#include "base/Log.h"
#include "base/MemoryIOStream.h"
#include "base/http/ChannelData.h"
#include "provider/http/protocol/HTTPJSONKeys.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"

namespace vantorkit {
namespace {

// Both texts begin with the parentheses because they are appended to a bare method name, which
// callers of ParseReceived must therefore pass without them.
constexpr char kReceived[] = "(): Received notification channel data:";
constexpr char kReceivedFallback[] = "(): Received notification fallback channel data:";

HTTPNotificationItem MakeError(CHTTPError::etHTTPErrorCategory eCategory, const std::string& sMessage)
{
    return std::make_shared<CHTTPNotificationError>(eCategory, sMessage);
}

// A received JSON text as a channel message, or an INVALID_RESPONSE error message.
HTTPNotificationItem ParseReceived(const std::string& text, const char* sPrefix, const char* sSuccessText)
{
    Json::Value value;
    std::string errors;
    const bool parsed = ReadJson(text, value, errors);
    if (!parsed) {
        VT_LOG_DEBUG << sPrefix << sSuccessText << "\n" << text << "\n";
        VT_LOG_ERROR << sPrefix << "(): Invalid json: " << errors;
        return MakeError(CHTTPError::INVALID_RESPONSE, "Invalid json: " + errors);
    }
    // A fresh wrapper for each message. GetData gives an error item when nothing is held, so the
    // pointer can be used without a check below.
    CHTTPNotificationChannelDataWrapper wrapper;
    wrapper.FromJson(value);
    HTTPNotificationItem pData = wrapper.GetData();
    VT_LOG_DEBUG << sPrefix << sSuccessText << pData->ToText(value, true) << "\n";
    return pData;
}

// The envelope of an item as compact JSON, logged (masked) on its way out.
std::string WriteEnvelope(const HTTPNotificationItem& item, const char* sLogPrefix)
{
    const CHTTPNotificationChannelDataWrapper wrapper(item);
    Json::Value value;
    wrapper.ToJson(value);
    VT_LOG_DEBUG << sLogPrefix << item->ToText(value, true) << "\n";
    return WriteCompactJson(value);
}

// An absent header and an empty one look the same to the caller.
std::string HeaderValue(const CHTTPResponse& response, const char* sName)
{
    const auto found = response.m_Headers.find(sName);
    return found == response.m_Headers.end() ? std::string() : found->second;
}

// For log lines only; the id and the retry value appear only if the event carried them.
std::string EventText(const CServerSentEvent& event)
{
    std::ostringstream text;
    text << "\nEventType: " << event.m_sEventType;
    if (!event.m_sId.empty()) {
        text << "\nEventId: " << event.m_sId;
    }
    if (event.m_bHasRetry) {
        text << "\nRetry: " << event.m_unRetry;
    }
    text << "\nData: " << event.m_sData;
    return text.str();
}

}  // namespace

// ---- Envelope ----

CHTTPNotificationChannelDataWrapper::CHTTPNotificationChannelDataWrapper(const HTTPNotificationItem& pData)
{
    Hold(pData);
}

// Shared by sending and receiving. The item must not be null, as its kind is read at once to find
// the member name under which the item is registered for serialization.
void CHTTPNotificationChannelDataWrapper::Hold(const HTTPNotificationItem& pData)
{
    m_pData = pData;
    m_sType = NotificationMessageTypeOf(pData->GetDataType());
    AddObjectField(m_sType, pData);
}

void CHTTPNotificationChannelDataWrapper::FromJson(const Json::Value& value)
{
    // The kind of the unwrapped item sets the type, so for input that is no envelope GetType names
    // the error message's kind and not something read from the input.
    Hold(UnwrapNotificationMessage(value));
}

HTTPNotificationItem CHTTPNotificationChannelDataWrapper::GetData() const
{
    // Empty only for a default-constructed wrapper that has not yet been through FromJson.
    if (m_pData) {
        return m_pData;
    }
    return MakeError(CHTTPError::INTERNAL_ERROR, "No data");
}

// ---- WebSocket ----

HTTPNotificationItem CHTTPFromTextConverter::ConvertFromText(const std::string& text)
{
    return ParseReceived(text, "CHTTPFromTextConverter::ConvertFromText", kReceived);
}

HTTPNotificationItem CHTTPFromBinaryConverter::ConvertFromBinary(const std::uint8_t* bytes, std::size_t length)
{
    // A binary frame is read as JSON text too. The length bounds the copy, so no terminator is
    // needed, and a null pointer becomes an empty text because a std::string must not be built
    // from one.
    const std::string text = bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
    return ParseReceived(text, "CHTTPFromBinaryConverter::ConvertFromBinary", kReceived);
}

std::shared_ptr<CChannelData> CHTTPToNotificationChannelDataConverter::ConvertToWebsocketChannel(
    const HTTPNotificationItem& item)
{
    const std::string text = WriteEnvelope(
        item, "CHTTPToNotificationChannelDataConverter::ConvertToWebsocketChannel(): Sending notification channel data:");
    return std::make_shared<CChannelData>(text, CChannelData::TEXT);
}

// ---- Fallback ----

HTTPNotificationItem CHTTPFromFallbackSSEConverter::ConvertFromHttpServerSentEvent(const CServerSentEvent& event)
{
    constexpr char kPrefix[] = "CHTTPFromFallbackSSEConverter::ConvertFromHttpServerSentEvent";
    if (event.m_sEventType == httpchannel::kSSEEventNotification) {
        return ParseReceived(event.m_sData, kPrefix, kReceivedFallback);
    }
    if (event.m_sEventType == httpchannel::kSSEEventPing) {
        VT_LOG_DEBUG << kPrefix << "(): Received notification fallback ping:" << EventText(event) << "\n";
        return std::make_shared<CHTTPSSEPing>();
    }
    VT_LOG_ERROR << kPrefix << "(): Received unsupported notification fallback SSE event:" << EventText(event) << "\n";
    // This item counts towards the channel's limit of three fallback errors in a row, as does JSON
    // that cannot be parsed.
    return MakeError(CHTTPError::INVALID_RESPONSE, "Unsupported SSE event type: " + event.m_sEventType);
}

HTTPNotificationItem CHTTPFromFallbackHttpTextConverter::ConvertFromHttpResponse(const CHTTPResponse& response)
{
    constexpr char kPrefix[] = "CHTTPFromFallbackHttpTextConverter::ConvertFromHttpResponse";
    const std::string sContentType = HeaderValue(response, kHTTPHeaderContentType);
    // Checked before the status, so the end of a poll is recognised even when it failed. An event
    // stream with status 503 becomes a CHTTPSSEResponse carrying 503, which the channel judges
    // itself; a 503 of another type becomes a SERVER_ERROR below.
    if (sContentType == httpmediatypes::kEventStream) {
        VT_LOG_DEBUG << kPrefix << "(): Received SSE poll response on notification fallback channel. Response code: "
                     << response.m_usStatusCode;
        return std::make_shared<CHTTPSSEResponse>(response.m_usStatusCode);
    }
    if (response.m_usStatusCode >= 300) {
        VT_LOG_ERROR << kPrefix << "(): Received HTTP error response on notification fallback channel. Response code: "
                     << response.m_usStatusCode;
        return MakeError(CHTTPError::SERVER_ERROR, "HTTP error response on notification fallback channel");
    }
    // Reached only with a status below 300, so a 200 with another content type is an
    // INVALID_RESPONSE and its body is not parsed.
    if (sContentType != httpmediatypes::kNotificationResult) {
        VT_LOG_ERROR << kPrefix << "(): Unsupported content type: " << sContentType;
        return MakeError(CHTTPError::INVALID_RESPONSE,
                         "Successful response with unsupported content on notification fallback channel");
    }
    std::string body;
    // The stream may have been read before, hence the rewind. Without a body the text stays empty
    // and ParseReceived decides what becomes of it.
    if (response.m_Data) {
        response.m_Data->Rewind();
        response.m_Data->Read(body, 0);
    }
    return ParseReceived(body, kPrefix, kReceivedFallback);
}

// CHTTPFallbackResponseTypeDetector answers false for every response, so with that detector
// registered, responses are meant for the text converter.
HTTPNotificationItem CHTTPFromFallbackHttpBinaryConverter::ConvertFromHttpResponse(const CHTTPResponse&)
{
    VT_LOG_ERROR << "CHTTPFromFallbackHttpBinaryConverter::ConvertFromHttpResponse(): Unexpected binary response.";
    return MakeError(CHTTPError::INVALID_RESPONSE, "Unexpected binary response on notification fallback channel");
}

// The body is the same envelope a WebSocket would carry. The endpoint is passed in for each call,
// so a command URL registered by a discovery applies without a change here.
CHTTPRequest CHTTPToFallbackHttpRequestConverter::ConvertToHttpRequest(const HTTPNotificationItem& item,
                                                                       const CEndpointInfo& endpoint)
{
    const std::string text = WriteEnvelope(
        item, "CHTTPToFallbackHttpRequestConverter::ConvertToHttpRequest(): Sending notification fallback channel data:");
    CHTTPRequest request(endpoint.GetURL(), CHTTPRequest::ePOST, std::make_shared<CMemoryIOStream>(text),
                         CHTTPMessage::eVERSION_1_1);
    // Asks for the very type that the text converter requires of a successful response.
    request.AddHeader(kHTTPHeaderAccept, httpmediatypes::kNotificationResult);
    request.AddHeader(kHTTPHeaderContentType, httpmediatypes::kNotificationCommand);
    return request;
}

void CHTTPFallbackPollRequestFactory::OnPollEnded(bool bDelivered)
{
    const std::uint32_t unBefore = m_unIntervalSeconds;
    // Waits after polls without an event run 2, 4, 8, 16, 32 and then 60 s, as 64 is cut to the
    // maximum; one delivered event brings the wait back to 1 s. The value never exceeds 60, so
    // doubling cannot overflow.
    m_unIntervalSeconds =
        bDelivered ? kMinimumPollIntervalSeconds : std::min(unBefore * 2, kMaximumPollIntervalSeconds);
    if (!bDelivered) {
        VT_LOG_WARNING << "CHTTPFallbackPollRequestFactory::OnPollEnded(): The SSE poll brought no event; next poll in "
                       << m_unIntervalSeconds << " s.";
    }
}

// The endpoint is ignored on purpose: after a discovery the registered one may be the command URL,
// while polls must keep going to the URL given at construction.
CHTTPRequest CHTTPFallbackPollRequestFactory::CreatePollRequest(const CEndpointInfo&)
{
    VT_LOG_DEBUG << "CHTTPFallbackPollRequestFactory::CreatePollRequest(): Sending SSE poll request on websocket "
                    "fallback channel:\n   GET: "
                 << m_sPollURL << "\n   Accept: " << httpmediatypes::kEventStream;
    CHTTPRequest request(m_sPollURL, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    request.AddHeader(kHTTPHeaderAccept, httpmediatypes::kEventStream);
    request.AddHeader(kHTTPHeaderCacheControl, "no-cache");
    // Marks the response as a stream of events, matching the Accept header above. The time-out set
    // next is 90000 ms, or 90 s.
    request.m_eExpectedResponseType = CHTTPRequest::EVENT_STREAM;
    request.m_unTimeout = kPollTimeoutMs;
    return request;
}

}  // namespace vantorkit
