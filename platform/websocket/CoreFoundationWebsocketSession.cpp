#include "platform/websocket/CoreFoundationWebsocketSession.h"

namespace vantorkit {

bool IsPlatformWebsocketSupported() { return true; }

CCoreFoundationWebsocketSession::CCoreFoundationWebsocketSession(
    const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CWebsocketSession(coreFacilities)
{
}

CCoreFoundationWebsocketSession::~CCoreFoundationWebsocketSession() = default;

// Nothing is open before the first Open.
void CCoreFoundationWebsocketSession::Suspend() {}

void CCoreFoundationWebsocketSession::Resume() {}

}  // namespace vantorkit
