// The WebSocket session on the platform's WebSocket task.
#pragma once

#include "base/http/WebsocketSession.h"

namespace vantorkit {

// Whether the platform's own WebSocket task can be used; always on Linux.
bool IsPlatformWebsocketSupported();

class CCoreFoundationWebsocketSession : public CWebsocketSession {
public:
    explicit CCoreFoundationWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CCoreFoundationWebsocketSession() override;

    void Suspend() override;
    void Resume() override;
    void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers) override;
    void Close() override;
    void Send(const char* text, std::size_t length, MessageSendCompleteFunction completion) override;
    void Send(const std::uint8_t* data, std::size_t length, MessageSendCompleteFunction completion) override;

private:
    void FailSend(const MessageSendCompleteFunction& completion);
};

}  // namespace vantorkit
