// The credential provider the core's sessions talk to, in front of the host's
// provider. Every question to the host goes through the application callback
// queue (category 21), so the host is called on its delegate queue only; every
// answer, whatever thread the host gives it on, is moved to the core thread and
// handed to the session that asked, while that session still exists. Access
// tokens are cached per server (secure or plain scheme, host and port) with
// their expiry, so that sessions can send a cached token without asking, and
// have one refreshed when it is about to expire. Always held by a shared pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/SyncLock.h"
#include "base/http/Challenge.h"
#include "base/http/CredentialProvider.h"
#include "base/http/CredentialRequester.h"

namespace vantorkit {

class ICoreFacilities;

class CCredentialProviderWrapper : public ICredentialProviderInternal,
                                   public ICredentialRequester,
                                   public std::enable_shared_from_this<CCredentialProviderWrapper> {
public:
    // Seconds since 1970.
    using Clock = std::function<std::int64_t()>;

    // Category of the questions in the application callback queue.
    static constexpr std::int32_t kCallbackCategory = 21;
    // A token expiring sooner than this is treated as expired.
    static constexpr std::int64_t kExpiryMarginSeconds = 5;

    // Both pointers are required (fatal otherwise). name ("HTTP", "Proxy") shows in
    // the authentication-attempt log; clock defaults to the wall clock.
    CCredentialProviderWrapper(const std::shared_ptr<ICoreFacilities>& pCoreFacilities,
                               const std::shared_ptr<ICredentialProvider>& pCredentialProvider, std::string name,
                               Clock clock = {});
    ~CCredentialProviderWrapper() override;
    CCredentialProviderWrapper(const CCredentialProviderWrapper&) = delete;
    CCredentialProviderWrapper& operator=(const CCredentialProviderWrapper&) = delete;

    // Core thread. A failure count above 0 drops the server's cached token first.
    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request) override;
    void OnAuthenticationChallengeCancelled(const CChallenge& challenge) override;
    void OnCredentialAccepted(const CChallenge& challenge) override;
    bool SupportsPreEmptiveChallenge() override;

    bool HasCachedCredentials(const CChallenge* challenge) override;
    std::shared_ptr<ICredential> GetCachedCredentials(const CChallenge* challenge) override;
    std::shared_ptr<CCredentialChallengeRequest> RefreshExpiredCredential(
        const CChallenge* challenge, const std::weak_ptr<ICredentialRequester>& requester) override;

    // Any thread: the host's answer to a delegated request.
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                               const std::shared_ptr<ICredential>& credential) override;

    const std::string& GetName() const { return m_sName; }

    // The key of the server a challenge is for: "https://host:port" for https and
    // wss, "http://host:port" for http and ws; the host alone for a challenge
    // without a request URL.
    static std::string GetCacheKey(const CChallenge& challenge);

private:
    struct CacheEntry {
        std::shared_ptr<ICredential> credential;
        CChallenge challenge;
    };

    // Core thread: caches or drops the token, then answers the request that was stored.
    void FinishCredentialRetrieval(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                   const std::shared_ptr<ICredential>& credential);
    // The cache entry of the challenge's server and its key; false when there is
    // none, or (logged for method) no challenge.
    bool FindCacheEntry(const CChallenge* challenge, const char* method, std::string& key, CacheEntry& entry);
    bool IsAboutToExpire(const ICredential& credential, std::int64_t now) const;
    // Asks the host with a copy of the request that names this wrapper.
    void DelegateToHost(const std::shared_ptr<CCredentialChallengeRequest>& request, const char* method);
    void PostToHost(std::function<void()> call, const char* name);
    std::string AuthenticationAttemptText(const CChallenge& challenge, const ICredential& credential) const;

    const std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    const std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    std::map<std::string, CacheEntry> m_CredentialCache;  // under m_CacheLock
    CSyncLock m_CacheLock;
    std::map<std::uint32_t, std::shared_ptr<CCredentialChallengeRequest>> m_PendingRequests;  // under m_PendingLock
    CSyncLock m_PendingLock;
    const std::string m_sName;
    const Clock m_Clock;
};

}  // namespace vantorkit
