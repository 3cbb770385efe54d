#include "base/http/platform/CoreFoundationWebsocketSession.h"

namespace vantorkit {

bool IsPlatformWebsocketSupported() { return true; }

CCoreFoundationWebsocketSession::CCoreFoundationWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CWebsocketSession(coreFacilities)
{
}

CCoreFoundationWebsocketSession::~CCoreFoundationWebsocketSession() = default;

// Nothing is open before the first Open.
void CCoreFoundationWebsocketSession::Suspend() {}

void CCoreFoundationWebsocketSession::Resume() {}

// No WebSocket task yet: every opening fails.
void CCoreFoundationWebsocketSession::Open(const CEndpointInfo& endpoint, const HTTPHeaderMap&)
{
    PostError(CChannelError("No WebSocket task to open " + endpoint.GetURL(), CChannelError::eUNKNOWN));
}

void CCoreFoundationWebsocketSession::Close() { PostClosed(); }

void CCoreFoundationWebsocketSession::Send(const char*, std::size_t, MessageSendCompleteFunction completion)
{
    FailSend(completion);
}

void CCoreFoundationWebsocketSession::Send(const std::uint8_t*, std::size_t, MessageSendCompleteFunction completion)
{
    FailSend(completion);
}

void CCoreFoundationWebsocketSession::FailSend(const MessageSendCompleteFunction& completion)
{
    const CChannelError error("Websocket session is not connected", CChannelError::eCHANNEL_NOT_CONNECTED);
    PostError(error);
    if (completion) {
        completion(error);
    }
}

}  // namespace vantorkit
