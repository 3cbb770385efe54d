// Two HTTP sessions, "N-sending" and "N-polling", sharing one cookie store.
#pragma once

#include <memory>
#include <string>

#include "base/http/HTTPPollingManager.h"

namespace vantorkit {

class CDualPollingManager : public IHTTPPollingManager {
public:
    CDualPollingManager(const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::string& sessionName,
                        bool preemptiveAuthentication);

    void Suspend() override;
    void Resume() override;
    std::shared_ptr<CHTTPSession> GetSendingSession() override { return m_pHTTPSendingSession; }
    std::shared_ptr<CHTTPSession> GetPollingSession() override { return m_pHTTPPollingSession; }
    void SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider) override;
    void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store) override;

private:
    std::shared_ptr<CHTTPSession> m_pHTTPSendingSession;
    std::shared_ptr<CHTTPSession> m_pHTTPPollingSession;
};

}  // namespace vantorkit
