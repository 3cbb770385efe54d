#include "api/internal/CredentialProviderWrapper.h"

#include <sstream>
#include <utility>

#include "base/Assert.h"
#include "base/DateTime.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/Credential.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/EndpointInfo.h"

namespace vantorkit {
namespace {

constexpr char kClassName[] = "CCredentialProviderWrapper";

std::string FormatTime(std::int64_t secondsSince1970)
{
    return CDateTime(secondsSince1970).Format("%Y-%m-%dT%H:%M:%SZ");
}

std::int64_t WallClockSeconds() { return CDateTime::Now().GetTime(); }

// " Cached credentials for host: k found. Will expire after t (current time: n)"
// or, for one about to expire, "... have expired since: t (current time: n)".
std::string CachedCredentialsText(const std::string& key, std::int64_t expiry, std::int64_t now, bool expired)
{
    std::ostringstream text;
    text << " Cached credentials for host: " << key;
    if (expired) {
        text << " have expired since: ";
    } else {
        text << " found. Will expire after ";
    }
    text << FormatTime(expiry) << " (current time: " << FormatTime(now) << ")";
    return text.str();
}

}  // namespace

CCredentialProviderWrapper::CCredentialProviderWrapper(const std::shared_ptr<ICoreFacilities>& pCoreFacilities,
                                                       const std::shared_ptr<ICredentialProvider>& pCredentialProvider,
                                                       std::string name, Clock clock)
    : m_pCoreFacilities(pCoreFacilities),
      m_pCredentialProvider(pCredentialProvider),
      m_sName(std::move(name)),
      m_Clock(clock ? std::move(clock) : Clock(&WallClockSeconds))
{
    VT_ASSERT_MSG(pCoreFacilities, "Core facilities pointer must not be NULL.");
    VT_ASSERT_MSG(pCredentialProvider, "Credential Provider must not be NULL.");
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "CCredentialProviderWrapper") << "Name: " << m_sName;
}

CCredentialProviderWrapper::~CCredentialProviderWrapper()
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "~CCredentialProviderWrapper");
}

std::string CCredentialProviderWrapper::GetCacheKey(const CChallenge& challenge)
{
    if (challenge.GetRequestURL().empty()) {
        return challenge.GetHost();
    }
    const CEndpointInfo endpoint(challenge.GetRequestURL());
    const char* scheme = "other";
    switch (endpoint.GetScheme()) {
    case CEndpointInfo::eHTTPS:
    case CEndpointInfo::eWSS:
        scheme = "https";
        break;
    case CEndpointInfo::eHTTP:
    case CEndpointInfo::eWS:
        scheme = "http";
        break;
    case CEndpointInfo::eNONE:
        break;
    }
    return std::string(scheme) + "://" + challenge.GetHost() + ":" + std::to_string(endpoint.GetPort());
}

void CCredentialProviderWrapper::OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request)
{
    VT_ASSERT(request != nullptr);
    const CChallenge& challenge = request->GetChallenge();
    if (request->GetFailureCount() > 0) {
        const std::string key = GetCacheKey(challenge);
        CAutoSyncLock lock(m_CacheLock);
        if (m_CredentialCache.erase(key) != 0) {
            VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "OnAuthenticationChallenge")
                         << " Failure count > 0, invalidating cached credentials for host: " << key;
        }
    } else if (HasCachedCredentials(&challenge)) {
        VT_LOG_WARNING << VT_THIS_PREFIX(kClassName, "OnAuthenticationChallenge")
                       << " Ignoring existing cached credentials. Note: use GetCachedCredentials() instead to avoid "
                          "posting application callback.";
    }

    {
        CAutoSyncLock lock(m_PendingLock);
        auto [entry, inserted] = m_PendingRequests.emplace(request->GetId(), request);
        // An earlier request under the id keeps its place while its requester
        // waits; one whose requester is gone would swallow the answer.
        if (!inserted && entry->second->GetWeakRequester().expired()) {
            entry->second = request;
        }
    }
    DelegateToHost(request, "OnAuthenticationChallenge");
}

void CCredentialProviderWrapper::OnAuthenticationChallengeCancelled(const CChallenge& challenge)
{
    {
        CAutoSyncLock lock(m_PendingLock);
        VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "OnAuthenticationChallengeCancelled")
                     << "Invoked to process ChallengeCancelled with RequestId = " << challenge.GetId();
        m_PendingRequests.erase(challenge.GetId());
    }
    PostToHost([provider = m_pCredentialProvider,
                challenge] { provider->OnAuthenticationChallengeCancelled(challenge); },
               "ICredentialProvider::OnAuthenticationChallengeCancelled()");
}

void CCredentialProviderWrapper::OnCredentialAccepted(const CChallenge& challenge)
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "OnCredentialAccepted")
                 << "Invoked to process Challenge with RequestId = " << challenge.GetId();
    PostToHost([provider = m_pCredentialProvider, challenge] { provider->OnCredentialAccepted(challenge); },
               "ICredentialProvider::OnCredentialAccepted()");
}

bool CCredentialProviderWrapper::SupportsPreEmptiveChallenge()
{
    return m_pCredentialProvider->SupportsPreEmptiveChallenge();
}

bool CCredentialProviderWrapper::HasCachedCredentials(const CChallenge* challenge)
{
    return GetCachedCredentials(challenge) != nullptr;
}

std::shared_ptr<ICredential> CCredentialProviderWrapper::GetCachedCredentials(const CChallenge* challenge)
{
    CacheEntry entry;
    std::string key;
    if (!FindCacheEntry(challenge, "GetCachedCredentials", key, entry)) {
        return nullptr;
    }
    const std::int64_t now = m_Clock();
    if (!IsAboutToExpire(*entry.credential, now)) {
        VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "GetCachedCredentials")
                     << CachedCredentialsText(key, entry.credential->GetAccessTokenExpiry(), now, false) << ".";
        return entry.credential;
    }
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "GetCachedCredentials")
                 << CachedCredentialsText(key, entry.credential->GetAccessTokenExpiry(), now, true)
                 << ", returning NULL.";
    return nullptr;
}

std::shared_ptr<CCredentialChallengeRequest> CCredentialProviderWrapper::RefreshExpiredCredential(
    const CChallenge* challenge, const std::weak_ptr<ICredentialRequester>& requester)
{
    CacheEntry entry;
    std::string key;
    if (!FindCacheEntry(challenge, "RefreshExpiredCredential", key, entry)) {
        return nullptr;
    }
    const std::int64_t now = m_Clock();
    if (!IsAboutToExpire(*entry.credential, now)) {
        VT_LOG_WARNING << VT_THIS_PREFIX(kClassName, "RefreshExpiredCredential")
                       << CachedCredentialsText(key, entry.credential->GetAccessTokenExpiry(), now, false) << ".";
        return nullptr;
    }
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "RefreshExpiredCredential")
                 << CachedCredentialsText(key, entry.credential->GetAccessTokenExpiry(), now, true)
                 << ", requesting credential refresh.";

    const CChallenge& cached = entry.challenge;
    CChallenge fresh(cached.GetRealm(), cached.GetHost(), cached.AcceptsHa1(), cached.AcceptsNegotiateToken(),
                     cached.AcceptsPortalUserToken(), cached.AcceptsAuthToken(), cached.AcceptsPassword(),
                     cached.GetLocation(), cached.GetRealmsByAuthMethod());
    // The refreshed token is cached under the same server.
    fresh.SetRequestURL(cached.GetRequestURL());
    auto refresh = std::make_shared<CCredentialChallengeRequest>(fresh, requester);
    {
        CAutoSyncLock lock(m_PendingLock);
        m_PendingRequests[refresh->GetId()] = refresh;
    }
    DelegateToHost(refresh, "RefreshExpiredCredential");
    return refresh;
}

void CCredentialProviderWrapper::OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                                       const std::shared_ptr<ICredential>& credential)
{
    if (!request) {
        VT_LOG_ERROR << VT_THIS_PREFIX(kClassName, "OnCredentialRetrieved") << "An answer without its request.";
        return;
    }
    if (credential) {
        VT_LOG_DEBUG << "[SECURITY] DEBUG " << VT_THIS_PREFIX(kClassName, "OnCredentialRetrieved")
                     << AuthenticationAttemptText(request->GetChallenge(), *credential);
    }
    m_pCoreFacilities->PostEventLoopMethod([self = shared_from_this(), request, credential] {
        self->FinishCredentialRetrieval(request, credential);
    });
}

void CCredentialProviderWrapper::FinishCredentialRetrieval(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                                           const std::shared_ptr<ICredential>& credential)
{
    const CChallenge& challenge = request->GetChallenge();
    if (challenge.AcceptsAuthToken()) {
        const std::string key = GetCacheKey(challenge);
        if (!credential || credential->GetAccessToken().empty() || IsAboutToExpire(*credential, m_Clock())) {
            CAutoSyncLock lock(m_CacheLock);
            if (m_CredentialCache.erase(key) != 0) {
                VT_LOG_WARNING << VT_THIS_PREFIX(kClassName, "FinishCredentialRetrieval")
                               << " Refresh token request was rejected. Removing cached credentials for host: " << key;
            }
        } else {
            VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "FinishCredentialRetrieval") << " Caching credentials for host: "
                         << key << ". Expiry time: " << FormatTime(credential->GetAccessTokenExpiry());
            CAutoSyncLock lock(m_CacheLock);
            m_CredentialCache.insert_or_assign(key, CacheEntry{credential, challenge});
        }
    }

    const std::uint32_t id = request->GetId();
    std::shared_ptr<CCredentialChallengeRequest> stored;
    {
        CAutoSyncLock lock(m_PendingLock);
        const auto found = m_PendingRequests.find(id);
        if (found == m_PendingRequests.end()) {
            VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "FinishCredentialRetrieval") << " this = "
                         << static_cast<const void*>(this)
                         << " No pending request for processing OnCredentialRetrieved. Requested ID: " << id;
            return;
        }
        stored = std::move(found->second);
        m_PendingRequests.erase(found);
    }
    if (!stored) {
        VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "FinishCredentialRetrieval") << " this = "
                     << static_cast<const void*>(this) << " for Request ID: " << id
                     << " and original request is gone. Cannot reply with credential.";
        return;
    }
    // The session gets back the request it made, with its own requester.
    const std::shared_ptr<ICredentialRequester> requester = stored->GetRequester();
    if (!requester) {
        VT_LOG_ERROR << VT_THIS_PREFIX(kClassName, "FinishCredentialRetrieval") << " this = "
                     << static_cast<const void*>(this) << " for Request ID: " << id
                     << " and original requester is no longer around. Cannot reply with credential.";
        return;
    }
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "FinishCredentialRetrieval") << " this = "
                 << static_cast<const void*>(this) << " for Request ID: " << id
                 << " and original requester: " << static_cast<const void*>(requester.get());
    requester->OnCredentialRetrieved(stored, credential);
}

bool CCredentialProviderWrapper::FindCacheEntry(const CChallenge* challenge, const char* method, std::string& key,
                                                CacheEntry& entry)
{
    if (challenge == nullptr) {
        VT_LOG_WARNING << VT_THIS_PREFIX(kClassName, method) << " pChallenge is NULL, returning NULL.";
        return false;
    }
    key = GetCacheKey(*challenge);
    CAutoSyncLock lock(m_CacheLock);
    const auto found = m_CredentialCache.find(key);
    if (found == m_CredentialCache.end()) {
        return false;
    }
    entry = found->second;
    return true;
}

bool CCredentialProviderWrapper::IsAboutToExpire(const ICredential& credential, std::int64_t now) const
{
    return credential.GetAccessTokenExpiry() < now + kExpiryMarginSeconds;
}

void CCredentialProviderWrapper::DelegateToHost(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                                const char* method)
{
    auto delegated = std::make_shared<CCredentialChallengeRequest>(
        request, std::weak_ptr<ICredentialRequester>(weak_from_this()));
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, method) << "Delegated request generated - Request ID :  "
                 << delegated->GetId();
    PostToHost([provider = m_pCredentialProvider, delegated] { provider->OnAuthenticationChallenge(delegated); },
               "ICredentialProvider::OnAuthenticationChallenge()");
}

void CCredentialProviderWrapper::PostToHost(std::function<void()> call, const char* name)
{
    if (!m_pCoreFacilities->PostApplicationCallback(std::move(call), name, this, this, kCallbackCategory)) {
        VT_LOG_ERROR << VT_THIS_PREFIX(kClassName, "PostToHost") << "Unable to post " << name;
    }
}

std::string CCredentialProviderWrapper::AuthenticationAttemptText(const CChallenge& challenge,
                                                                  const ICredential& credential) const
{
    std::ostringstream text;
    text << "AuthenticationAttempt { ServiceName: " << m_sName << ", Address: " << challenge.GetHost();
    const std::string userName = credential.GetUserName();
    if (!userName.empty()) {
        text << ", Username: " << userName;
    }
    text << ", AuthenticationMethod: " << GetCredentialKind(credential) << " }";
    return text.str();
}

}  // namespace vantorkit
