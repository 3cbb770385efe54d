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
};

}  // namespace vantorkit
