// What the notification channel registers with its connection service: the
// envelope wrapper, the converters between channel messages and WebSocket
// frames, fallback HTTP responses, server-sent events and commands, the
// fallback's poll-request factory, and the two items that exist only on the
// fallback (a keep-alive "Ping" and the end of a poll). Malformed input never
// throws: it becomes an error message that reaches the listeners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/http/HttpChannel.h"
#include "base/http/WebsocketChannel.h"
#include "provider/http/protocol/HTTPNotificationChannelData.h"

namespace vantorkit {

using HTTPNotificationItem = std::shared_ptr<CHTTPNotificationChannelData>;

// One message inside its envelope: {"<type>": <body>}.
class CHTTPNotificationChannelDataWrapper final : public COptionalJSONSerializableObject {
public:
    CHTTPNotificationChannelDataWrapper() = default;
    // Sending: the member named after the message's kind holds the message.
    explicit CHTTPNotificationChannelDataWrapper(const HTTPNotificationItem& pData);

    // Receiving: the typed message of the envelope; anything that is not an
    // envelope yields the serializer's error message.
    void FromJson(const Json::Value& value) override;
    // The message, or an INTERNAL_ERROR "No data" error message when none is held.
    HTTPNotificationItem GetData() const;
    const std::string& GetType() const { return m_sType; }

private:
    void Hold(const HTTPNotificationItem& pData);

    std::string m_sType;
    HTTPNotificationItem m_pData;
};

// A server-sent "Ping" of the fallback.
class CHTTPSSEPing final : public CHTTPNotificationChannelData {
public:
    etDataType GetDataType() const override { return eDATA_SSE_PING; }
};

// The end of a fallback poll, with its HTTP status.
class CHTTPSSEResponse final : public CHTTPNotificationChannelData {
public:
    explicit CHTTPSSEResponse(std::uint16_t usStatus) : m_usStatus(usStatus) {}
    etDataType GetDataType() const override { return eDATA_SSE_RESPONSE; }
    std::uint16_t GetStatusCode() const { return m_usStatus; }

private:
    std::uint16_t m_usStatus;
};

class CHTTPFromTextConverter final : public IFromTextConverter<HTTPNotificationItem> {
public:
    HTTPNotificationItem ConvertFromText(const std::string& text) override;
};

class CHTTPFromBinaryConverter final : public IFromBinaryConverter<HTTPNotificationItem> {
public:
    HTTPNotificationItem ConvertFromBinary(const std::uint8_t* bytes, std::size_t length) override;
};

class CHTTPToNotificationChannelDataConverter final : public IToWebsocketDataConverter<HTTPNotificationItem> {
public:
    // Compact JSON of the envelope, as a text message.
    std::shared_ptr<CChannelData> ConvertToWebsocketChannel(const HTTPNotificationItem& item) override;
};

class CHTTPFromFallbackSSEConverter final : public IFromHttpServerSentEventConverter<HTTPNotificationItem> {
public:
    HTTPNotificationItem ConvertFromHttpServerSentEvent(const CServerSentEvent& event) override;
};

class CHTTPFromFallbackHttpTextConverter final : public IFromHttpTextResponseConverter<HTTPNotificationItem> {
public:
    HTTPNotificationItem ConvertFromHttpResponse(const CHTTPResponse& response) override;
};

class CHTTPFromFallbackHttpBinaryConverter final : public IFromHttpBinaryResponseConverter<HTTPNotificationItem> {
public:
    HTTPNotificationItem ConvertFromHttpResponse(const CHTTPResponse& response) override;
};

class CHTTPToFallbackHttpRequestConverter final : public IToHttpRequestConverter<HTTPNotificationItem> {
public:
    // A command: POST of the envelope to the endpoint (the command URL once known).
    CHTTPRequest ConvertToHttpRequest(const HTTPNotificationItem& item, const CEndpointInfo& endpoint) override;
};

class CHTTPFallbackResponseTypeDetector final : public IResponseTypeDetector {
public:
    bool IsBinaryResponse(const CHTTPResponse&) override { return false; }
};

// Polls follow each other at least kMinimumPollIntervalSeconds apart; after a poll that
// brought no event (an empty stream, an error) the wait doubles up to
// kMaximumPollIntervalSeconds, and a poll that brought one starts again from the floor.
class CHTTPFallbackPollRequestFactory final : public IPollRequestFactory {
public:
    static constexpr std::uint32_t kPollTimeoutMs = 90000;
    static constexpr std::uint32_t kMinimumPollIntervalSeconds = 1;
    static constexpr std::uint32_t kMaximumPollIntervalSeconds = 60;

    explicit CHTTPFallbackPollRequestFactory(std::string sPollURL) : m_sPollURL(std::move(sPollURL)) {}
    // GET of the poll URL for "text/event-stream"; the endpoint is not used.
    CHTTPRequest CreatePollRequest(const CEndpointInfo& endpoint) override;
    std::uint32_t GetPollingInterval() override { return m_unIntervalSeconds; }
    void OnPollEnded(bool bDelivered) override;

private:
    std::string m_sPollURL;
    std::uint32_t m_unIntervalSeconds = kMinimumPollIntervalSeconds;
};

}  // namespace vantorkit
