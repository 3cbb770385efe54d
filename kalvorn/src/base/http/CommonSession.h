// What every client session that talks to a server shares: the core
// facilities, the credential provider, the cookie store and the proxy flags,
// and the session's side of the credential flow. Credentials may be asked for,
// withdrawn and confirmed from any thread; the table of pending requests is
// touched on the core thread only, where each of them moves first. Always held
// by a shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/SyncLock.h"
#include "base/http/Challenge.h"
#include "base/http/CredentialReceiver.h"

namespace vantorkit {

class ICertificateManager;
class ICredentialProvider;
class IHTTPCookieStore;

class CCommonSession : public std::enable_shared_from_this<CCommonSession> {
public:
    // The core facilities are required (fatal otherwise).
    explicit CCommonSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    // Withdraws every pending request at the provider that was asked, lower id first.
    virtual ~CCommonSession();
    CCommonSession(const CCommonSession&) = delete;
    CCommonSession& operator=(const CCommonSession&) = delete;

    // A store replaces the session's; null clears the session's store (persistent
    // cookies included), making it first when there is none.
    virtual void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store);
    virtual void SetUseProxy(bool useProxy);
    // Null allowed.
    virtual void SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider);

    // The session's store, a shared store made on first use.
    std::shared_ptr<IHTTPCookieStore> GetCookieStore();
    std::shared_ptr<ICredentialProvider> GetCredentialProvider() const;
    bool GetUseProxy() const { return m_bUseProxy.load(); }
    // The use-proxy flag is set and the core facilities use proxies.
    bool IsProxyEnabled() const;
    // As the core facilities said when the session was made.
    bool IsProxyFallbackEnabled() const { return m_bProxyFallback; }

    const std::shared_ptr<ICoreFacilities>& GetCoreFacilities() const { return m_pCoreFacilities; }
    void PostEventLoopMethod(ICoreFacilities::Method method);
    std::shared_ptr<ICertificateManager> GetCertificateManager();

    // Asks the provider for credentials for the challenge; the callback later runs
    // once, with the credential or with none. False, with a warning and without
    // calling the callback, when there is no provider. The callback must not be empty.
    bool RequestCredentials(const std::shared_ptr<ICredentialProvider>& provider, const CChallenge& challenge,
                            CredentialCallback callback);
    // Withdraws the pending request of the challenge at the provider that was
    // asked; nothing while the session has no provider.
    void CancelCredentialRequest(const CChallenge& challenge);
    // Tells the provider that was asked that the challenge's credentials were accepted.
    void CredentialsWereAccepted(const CChallenge& challenge);

protected:
    // Runs the call here on the core thread, or posts it there.
    void RunOnCoreThread(ICoreFacilities::Method call);
    // Core thread: keeps a request that was made at the provider directly as pending
    // under the challenge's id, so that it can be withdrawn or confirmed like the others.
    void AddPendingCredentialRequest(const CChallenge& challenge, const std::shared_ptr<ICredentialProvider>& provider,
                                     const std::shared_ptr<CCredentialReceiver>& receiver);

private:
    using PendingRequest = std::pair<std::shared_ptr<ICredentialProvider>, std::shared_ptr<CCredentialReceiver>>;

    // The core-thread halves.
    void RequestCredentialsInternal(const std::shared_ptr<ICredentialProvider>& provider, const CChallenge& challenge,
                                    CredentialCallback callback);
    void CancelCredentialRequestInternal(const CChallenge& challenge);
    void CredentialsWereAcceptedInternal(const CChallenge& challenge);
    // Runs an answer to a challenge on the core thread; there, only when it is pending.
    void AnswerOnCoreThread(const CChallenge& challenge, void (CCommonSession::*answer)(const CChallenge&));
    // Takes the pending entry of the challenge out of the table, when there is one.
    bool TakePendingRequest(const CChallenge& challenge, PendingRequest& entry);

    const std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<ICredentialProvider> m_pCredentialProvider;  // under m_Lock
    std::map<std::uint16_t, PendingRequest> m_PendingCredentialRequests;  // core thread
    std::shared_ptr<IHTTPCookieStore> m_pCookieStore;                     // under m_Lock
    std::atomic<bool> m_bUseProxy{true};
    const bool m_bProxyFallback;
    mutable CSyncLock m_Lock;
};

}  // namespace vantorkit
