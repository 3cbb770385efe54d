#include "base/http/wavecrest/WavecrestWebsocketSession.h"

namespace vantorkit {
namespace {

void ReportNeverConnected(const MessageSendCompleteFunction& completion)
{
    if (completion) {
        completion(CChannelError("Can't send data! Websocket session was never connected!",
                                 CChannelError::eCHANNEL_NOT_CONNECTED));
    }
}

}  // namespace

CWavecrestWebsocketSession::CWavecrestWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                       bool voip)
    : CWebsocketSession(coreFacilities), m_bVoIP(voip)
{
}

CWavecrestWebsocketSession::~CWavecrestWebsocketSession() = default;

// Nothing is open before the first Open.
void CWavecrestWebsocketSession::Suspend() {}

void CWavecrestWebsocketSession::Resume() {}

void CWavecrestWebsocketSession::Open(const CEndpointInfo& endpoint, const HTTPHeaderMap&)
{
    PostError(
        CChannelError("Wavecrest WebSocket client is not available for " + endpoint.GetURL(), CChannelError::eUNKNOWN));
}

void CWavecrestWebsocketSession::Close() { PostClosed(); }

void CWavecrestWebsocketSession::Send(const char*, std::size_t, MessageSendCompleteFunction completion)
{
    ReportNeverConnected(completion);
}

void CWavecrestWebsocketSession::Send(const std::uint8_t*, std::size_t, MessageSendCompleteFunction completion)
{
    ReportNeverConnected(completion);
}

}  // namespace vantorkit
