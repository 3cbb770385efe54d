#include "base/http/WebsocketSession.h"

#include "base/Log.h"

namespace vantorkit {

CWebsocketSession::CWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CCommonSession(coreFacilities)
{
    VT_LOG_DEBUG << "CWebsocketSession::CWebsocketSession() [this = " << static_cast<const void*>(this) << "]: ";
}

CWebsocketSession::~CWebsocketSession()
{
    VT_LOG_DEBUG << "CWebsocketSession::~CWebsocketSession() [this = " << static_cast<const void*>(this) << "]: ";
}

}  // namespace vantorkit
