#include "base/http/SinglePollingManager.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/http/DualPollingManager.h"
#include "base/http/HttpSession.h"

namespace vantorkit {

CSinglePollingManager::CSinglePollingManager(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                             const std::string& sessionName, bool preemptiveAuthentication)
    : m_pHTTPSession(coreFacilities->CreateHTTPSession(sessionName))
{
    VT_ASSERT(m_pHTTPSession);
    m_pHTTPSession->SetPreemptiveAuthentication(preemptiveAuthentication);
}

void CSinglePollingManager::Suspend() { m_pHTTPSession->Suspend(); }

void CSinglePollingManager::Resume() { m_pHTTPSession->Resume(); }

void CSinglePollingManager::SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider)
{
    m_pHTTPSession->SetCredentialProvider(provider);
}

void CSinglePollingManager::SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store)
{
    m_pHTTPSession->SetCookieStore(store);
}

std::shared_ptr<IHTTPPollingManager> CHTTPPollingManagerFactory::CreatePollingManager(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::string& sessionName, std::int32_t pollingModel,
    bool preemptiveAuthentication)
{
    switch (pollingModel) {
    case eSINGLE:
        return std::make_shared<CSinglePollingManager>(coreFacilities, sessionName, preemptiveAuthentication);
    case eDUAL:
        return std::make_shared<CDualPollingManager>(coreFacilities, sessionName, preemptiveAuthentication);
    default:
        return nullptr;
    }
}

}  // namespace vantorkit
