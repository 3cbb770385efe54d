#include "base/http/wavecrest/WavecrestWebsocketSession.h"

namespace vantorkit {

CWavecrestWebsocketSession::CWavecrestWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                       bool voip)
    : CWebsocketSession(coreFacilities), m_bVoIP(voip)
{
}

CWavecrestWebsocketSession::~CWavecrestWebsocketSession() = default;

// Nothing is open before the first Open.
void CWavecrestWebsocketSession::Suspend() {}

void CWavecrestWebsocketSession::Resume() {}

}  // namespace vantorkit
