// One HTTP session, named as the channel, for both commands and long polls.
#pragma once

#include <memory>
#include <string>

#include "base/http/HTTPPollingManager.h"

namespace vantorkit {

class CSinglePollingManager : public IHTTPPollingManager {
public:
    CSinglePollingManager(const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::string& sessionName,
                          bool preemptiveAuthentication);

    void Suspend() override;
    void Resume() override;
    std::shared_ptr<CHTTPSession> GetSendingSession() override { return m_pHTTPSession; }
    std::shared_ptr<CHTTPSession> GetPollingSession() override { return m_pHTTPSession; }
    void SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider) override;
    void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store) override;

private:
    std::shared_ptr<CHTTPSession> m_pHTTPSession;
};

}  // namespace vantorkit
