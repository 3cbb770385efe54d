// The WebSocket session on the system's own WebSocket client, Wavecrest.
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

    bool IsVoIP() const { return m_bVoIP; }

private:
    bool m_bVoIP;
};

}  // namespace vantorkit
