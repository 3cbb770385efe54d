#include "base/http/CommonSession.h"

#include <utility>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/CredentialProvider.h"
#include "base/http/HttpCookieStore.h"

namespace vantorkit {
namespace {
constexpr char kClassName[] = "CCommonSession";
constexpr std::uint32_t kSharedCookieStore = 1;
}  // namespace

CCommonSession::CCommonSession(const std::shared_ptr<ICoreFacilities>& pCoreFacilities)
    : m_pCoreFacilities(pCoreFacilities), m_bProxyFallback(pCoreFacilities && pCoreFacilities->IsProxyFallbackEnabled())
{
    VT_ASSERT(pCoreFacilities);
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "CCommonSession");
}

CCommonSession::~CCommonSession()
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "~CCommonSession");
    // Nobody else holds the session any more, so the table may be read here.
    for (const auto& [id, entry] : m_PendingCredentialRequests) {
        if (entry.first) {
            entry.first->OnAuthenticationChallengeCancelled(entry.second->GetChallenge());
        }
    }
}

void CCommonSession::SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store)
{
    if (store) {
        CAutoSyncLock lock(m_Lock);
        m_pCookieStore = store;
        return;
    }
    GetCookieStore()->Clear(false);
}

void CCommonSession::SetUseProxy(bool useProxy) { m_bUseProxy.store(useProxy); }

void CCommonSession::SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider)
{
    CAutoSyncLock lock(m_Lock);
    m_pCredentialProvider = provider;
}

std::shared_ptr<IHTTPCookieStore> CCommonSession::GetCookieStore()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_pCookieStore) {
        m_pCookieStore = CreateHTTPCookieStore(kSharedCookieStore);
    }
    return m_pCookieStore;
}

std::shared_ptr<ICredentialProvider> CCommonSession::GetCredentialProvider() const
{
    CAutoSyncLock lock(m_Lock);
    return m_pCredentialProvider;
}

bool CCommonSession::IsProxyEnabled() const { return m_bUseProxy.load() && m_pCoreFacilities->GetProxyMode() != 0; }

void CCommonSession::PostEventLoopMethod(ICoreFacilities::Method method)
{
    m_pCoreFacilities->PostEventLoopMethod(std::move(method));
}

std::shared_ptr<ICertificateManager> CCommonSession::GetCertificateManager()
{
    return m_pCoreFacilities->GetCertificateManager();
}

bool CCommonSession::RequestCredentials(const std::shared_ptr<ICredentialProvider>& provider,
                                        const CChallenge& challenge, CredentialCallback callback)
{
    if (!provider) {
        VT_LOG_WARNING << "[SECURITY] WARN " << VT_THIS_PREFIX(kClassName, "RequestCredentials")
                       << "Credential provider is unavailable, rejecting " << challenge;
        return false;
    }
    VT_ASSERT_MSG(callback != nullptr, "A credential request needs a callback");
    VT_LOG_INFO << "[SECURITY] INFO " << VT_THIS_PREFIX(kClassName, "RequestCredentials") << challenge;

    std::function<void()> pFunc = [self = shared_from_this(), provider, challenge,
                                   callback = std::move(callback)]() mutable {
        self->RequestCredentialsInternal(provider, challenge, std::move(callback));
    };
    VT_ASSERT_MSG(pFunc, "Function object cannot be empty");
    RunOnCoreThread(std::move(pFunc));
    return true;
}

void CCommonSession::RequestCredentialsInternal(const std::shared_ptr<ICredentialProvider>& provider,
                                                const CChallenge& challenge, CredentialCallback callback)
{
    auto receiver = std::make_shared<CCredentialReceiver>(challenge, std::move(callback));
    // A request under the same id replaces the earlier one, whose receiver goes
    // and whose answer therefore finds no requester.
    m_PendingCredentialRequests[challenge.GetId()] = PendingRequest(provider, receiver);
    receiver->SendChallenge(provider);
}

void CCommonSession::AddPendingCredentialRequest(const CChallenge& challenge,
                                                 const std::shared_ptr<ICredentialProvider>& provider,
                                                 const std::shared_ptr<CCredentialReceiver>& receiver)
{
    m_PendingCredentialRequests[challenge.GetId()] = PendingRequest(provider, receiver);
}

void CCommonSession::CancelCredentialRequest(const CChallenge& challenge)
{
    AnswerOnCoreThread(challenge, &CCommonSession::CancelCredentialRequestInternal);
}

void CCommonSession::CancelCredentialRequestInternal(const CChallenge& challenge)
{
    if (!GetCredentialProvider()) {
        return;
    }
    PendingRequest entry;
    if (!TakePendingRequest(challenge, entry) || !entry.first) {
        return;
    }
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "CancelCredentialRequest") << challenge;
    entry.first->OnAuthenticationChallengeCancelled(challenge);
}

void CCommonSession::CredentialsWereAccepted(const CChallenge& challenge)
{
    AnswerOnCoreThread(challenge, &CCommonSession::CredentialsWereAcceptedInternal);
}

void CCommonSession::CredentialsWereAcceptedInternal(const CChallenge& challenge)
{
    PendingRequest entry;
    if (!TakePendingRequest(challenge, entry) || !entry.first) {
        return;
    }
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "CredentialsWereAccepted") << challenge;
    entry.first->OnCredentialAccepted(challenge);
}

bool CCommonSession::TakePendingRequest(const CChallenge& challenge, PendingRequest& entry)
{
    const auto found = m_PendingCredentialRequests.find(challenge.GetId());
    if (found == m_PendingCredentialRequests.end()) {
        return false;
    }
    entry = std::move(found->second);
    m_PendingCredentialRequests.erase(found);
    return true;
}

void CCommonSession::AnswerOnCoreThread(const CChallenge& challenge, void (CCommonSession::*answer)(const CChallenge&))
{
    // On the core thread a response with no credentials asked for costs no copy.
    if (m_pCoreFacilities->IsEventLoopThread()) {
        if (m_PendingCredentialRequests.count(challenge.GetId()) != 0) {
            const auto self = shared_from_this();
            const CChallenge pending = challenge;
            (this->*answer)(pending);
        }
        return;
    }
    m_pCoreFacilities->PostEventLoopMethod(
        [self = shared_from_this(), challenge, answer] { (self.get()->*answer)(challenge); });
}

void CCommonSession::RunOnCoreThread(ICoreFacilities::Method call)
{
    if (m_pCoreFacilities->IsEventLoopThread()) {
        call();
        return;
    }
    m_pCoreFacilities->PostEventLoopMethod(std::move(call));
}

}  // namespace vantorkit
