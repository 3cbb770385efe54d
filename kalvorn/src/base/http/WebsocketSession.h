// The transport-neutral base of one WebSocket connection, made by the core
// facilities on the platform's WebSocket task or on the Wavecrest client. The
// common session holds the core facilities, the credential provider, the
// cookie store and the proxy flags. Always held by a shared pointer.
#pragma once

#include <memory>

#include "base/Suspendable.h"
#include "base/http/CommonSession.h"

namespace vantorkit {

class ICoreFacilities;

class CWebsocketSession : public CCommonSession, public ISuspendable {
public:
    explicit CWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CWebsocketSession() override;
    CWebsocketSession(const CWebsocketSession&) = delete;
    CWebsocketSession& operator=(const CWebsocketSession&) = delete;
};

}  // namespace vantorkit
