#include "base/http/DualPollingManager.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/HttpSession.h"

namespace vantorkit {
namespace {
constexpr std::uint32_t kSharedCookieStore = 1;
}  // namespace

CDualPollingManager::CDualPollingManager(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                         const std::string& sessionName, bool preemptiveAuthentication)
    : m_pHTTPSendingSession(coreFacilities->CreateHTTPSession(sessionName + "-sending")),
      m_pHTTPPollingSession(coreFacilities->CreateHTTPSession(sessionName + "-polling"))
{
    VT_ASSERT(m_pHTTPPollingSession);
    VT_ASSERT(m_pHTTPSendingSession);
    const std::shared_ptr<IHTTPCookieStore> cookies = CreateHTTPCookieStore(kSharedCookieStore);
    m_pHTTPPollingSession->SetCookieStore(cookies);
    m_pHTTPSendingSession->SetCookieStore(cookies);
    m_pHTTPPollingSession->SetPreemptiveAuthentication(preemptiveAuthentication);
    m_pHTTPSendingSession->SetPreemptiveAuthentication(preemptiveAuthentication);
}

void CDualPollingManager::Suspend()
{
    m_pHTTPPollingSession->Suspend();
    m_pHTTPSendingSession->Suspend();
}

void CDualPollingManager::Resume()
{
    m_pHTTPPollingSession->Resume();
    m_pHTTPSendingSession->Resume();
}

void CDualPollingManager::SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider)
{
    m_pHTTPSendingSession->SetCredentialProvider(provider);
    m_pHTTPPollingSession->SetCredentialProvider(provider);
}

void CDualPollingManager::SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store)
{
    m_pHTTPPollingSession->SetCookieStore(store);
    m_pHTTPSendingSession->SetCookieStore(store);
}

}  // namespace vantorkit
