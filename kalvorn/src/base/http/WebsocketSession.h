// The transport-neutral base of one WebSocket connection, made by the core
// facilities on the platform's WebSocket task or on the Wavecrest client.
// Always held by a shared pointer.
#pragma once

#include <memory>

#include "base/Suspendable.h"

namespace vantorkit {

class ICoreFacilities;

class CWebsocketSession : public ISuspendable, public std::enable_shared_from_this<CWebsocketSession> {
public:
    explicit CWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CWebsocketSession() override;
    CWebsocketSession(const CWebsocketSession&) = delete;
    CWebsocketSession& operator=(const CWebsocketSession&) = delete;

protected:
    const std::shared_ptr<ICoreFacilities>& GetCoreFacilities() const { return m_pCoreFacilities; }

private:
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
};

}  // namespace vantorkit
