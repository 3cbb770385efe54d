// The WebSocket session on the system's own WebSocket client, Wavecrest. The
// client itself is not built yet: an opening fails and nothing can be sent.
#pragma once

#include "base/http/WebsocketSession.h"

namespace vantorkit {

class CWavecrestWebsocketSession : public CWebsocketSession {
public:
    // voip marks the connection for the VoIP network service.
    CWavecrestWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities, bool voip);
    ~CWavecrestWebsocketSession() override;

    void Suspend() override;
    void Resume() override;
    void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers) override;
    // Reports the close at once.
    void Close() override;
    void Send(const char* text, std::size_t length, MessageSendCompleteFunction completion) override;
    void Send(const std::uint8_t* data, std::size_t length, MessageSendCompleteFunction completion) override;

    bool IsVoIP() const { return m_bVoIP; }

private:
    bool m_bVoIP;
};

}  // namespace vantorkit
