// One request in flight on an HTTP session: the routed request, the caller's
// handlers, the handle returned to the caller, the power management handles,
// and what the authentication procedure knows about the server and the proxy.
// Shared by the handlers bound to the request; touched on the core thread only,
// but for the request, which a platform task may read on its own thread until its
// answer comes: it changes only once one has.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "base/PowerManagement.h"
#include "base/http/Challenge.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"

namespace vantorkit {

class ICredential;

class CHTTPSendData;

// The handle Send returns; it stays valid while the request is redirected,
// waits for credentials and is resent. Its request is the send data's (no copy
// of its own): it answers with an empty one once the request is gone.
class CHTTPTaskMediator : public CHTTPTask {
public:
    explicit CHTTPTaskMediator(std::weak_ptr<const CHTTPSendData> sendData) : m_wSendData(std::move(sendData)) {}
    // Cancels and clears the current task; false when there is none.
    bool Cancel() override;

    const std::shared_ptr<CHTTPTask>& GetCurrentTask() const { return m_pCurrentHttpTask; }
    void SetCurrentTask(std::shared_ptr<CHTTPTask> task) { m_pCurrentHttpTask = std::move(task); }
    // The challenge under which the request was last authenticated.
    const CChallenge& GetChallenge() const { return m_Challenge; }
    void SetChallenge(const CChallenge& challenge) { m_Challenge = challenge; }

private:
    std::weak_ptr<const CHTTPSendData> m_wSendData;
    std::shared_ptr<CHTTPTask> m_pCurrentHttpTask;
    CChallenge m_Challenge;
};

// Stands for a request parked while credentials are awaited; cancelling it
// withdraws the credential request and ends the request.
class CHTTPWaitForCredentialsTask : public CHTTPTask {
public:
    CHTTPWaitForCredentialsTask(const CHTTPRequest& request, std::function<void()> cancel)
        : CHTTPTask(request), m_Cancel(std::move(cancel))
    {
    }
    bool Cancel() override;

private:
    std::function<void()> m_Cancel;
};

// The background task of a session's requests in flight: started for the first
// request that holds it, ended when the last lets go, and started again should the
// platform have taken it away meanwhile. Any thread.
class CHTTPBackgroundTaskShare {
public:
    explicit CHTTPBackgroundTaskShare(std::shared_ptr<CPowerManagement> powerManagement);
    ~CHTTPBackgroundTaskShare();
    CHTTPBackgroundTaskShare(const CHTTPBackgroundTaskShare&) = delete;
    CHTTPBackgroundTaskShare& operator=(const CHTTPBackgroundTaskShare&) = delete;

    // A task it starts is named after the request's URL.
    void Hold(const std::string& url);
    void Release();
    // The running task's identifier, or the invalid one.
    BackgroundTaskId Task();

private:
    std::mutex m_Mutex;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    BackgroundTaskId m_Task = kInvalidBackgroundTaskId;
    std::size_t m_nHolders = 0;
};

// What one authentication target (server or proxy) of a request has seen.
struct CHTTPCredentialData {
    CChallenge m_Challenge;
    std::string m_sHost;
    std::string m_sKey;
    std::shared_ptr<ICredential> m_pLastCredentials;
    std::uint64_t m_ulAttempts = 0;
};

class CHTTPSendData : public std::enable_shared_from_this<CHTTPSendData> {
public:
    // Power management and response handler are required (fatal otherwise). The request
    // and the handlers move in once.
    CHTTPSendData(CHTTPRequest&& request, CHTTPSession::ResponseHandler&& onResponse,
                  CHTTPSession::ErrorHandler&& onError, CHTTPSession::ProgressHandler&& onProgress,
                  std::shared_ptr<CPowerManagement> powerManagement);
    ~CHTTPSendData();
    CHTTPSendData(const CHTTPSendData&) = delete;
    CHTTPSendData& operator=(const CHTTPSendData&) = delete;

    // Releases the power requirement and lets go of the background task; harmless twice.
    void CleanPowerManagementHandles();
    // Lets go of the background task alone; harmless twice.
    void ReleaseBackgroundTask();
    // Hands the held background task to the caller (empty when none is held).
    std::shared_ptr<CHTTPBackgroundTaskShare> TakeBackgroundTask() { return std::move(m_pBackgroundTask); }
    void UpdateTask(const std::shared_ptr<CHTTPTask>& task);
    void ClearTask();
    bool HasTask() const { return m_pTaskMediator && m_pTaskMediator->GetCurrentTask() != nullptr; }

    void SetAuthenticationTarget(std::int32_t target) { m_nAuthenticationTarget = target; }
    std::int32_t GetAuthenticationTarget() const { return m_nAuthenticationTarget; }
    // The record of the current target (fatal for any other value).
    CHTTPCredentialData& GetCredentialData();
    CHTTPCredentialData& ServerCredentialData() { return m_ServerCredentialData; }
    // Made at first use: most requests never meet a proxy's challenge.
    CHTTPCredentialData& ProxyCredentialData();

    // Appends the redirections; the last one's location becomes the request's target.
    void ApplyRedirections(const HTTPRedirectionList& redirections);
    // A fresh server record for the request's current target.
    void ResetServerCredentialData();
    // The answer, with the redirections of the whole request unless told not to.
    void DeliverResponse(const CHTTPResponse& response, bool withRedirections = true);
    // The caller's error handler, when there is one; true when it ran.
    bool DeliverError(const CChannelError& error);

    // The session whose platform half carries the request now.
    const std::weak_ptr<CHTTPSession>& Session() const { return m_pSession; }
    void SetSession(const std::shared_ptr<CHTTPSession>& session) { m_pSession = session; }

    CHTTPRequest& Request() { return m_Request; }
    const CHTTPRequest& Request() const { return m_Request; }
    const CHTTPSession::ErrorHandler& ErrorHandler() const { return m_cbErrorHandler; }
    const CHTTPSession::ProgressHandler& ProgressHandler() const { return m_cbProgressHandler; }
    const std::shared_ptr<CHTTPTaskMediator>& Mediator() const { return m_pTaskMediator; }
    void SetMediator(std::shared_ptr<CHTTPTaskMediator> mediator) { m_pTaskMediator = std::move(mediator); }

    void SetPowerRequirementID(PowerRequirementId id) { m_unPowerRequirementID = id; }
    // Holds the session's background task until released.
    void HoldBackgroundTask(std::shared_ptr<CHTTPBackgroundTaskShare> share);
    bool IsAuthorizedByAccessToken() const { return m_bAuthorizedByAccessToken; }
    void SetAuthorizedByAccessToken(bool authorized) { m_bAuthorizedByAccessToken = authorized; }
    const HTTPRedirectionList& Redirections() const { return m_Redirections; }

private:
    void SetServerTarget();

    CHTTPRequest m_Request;
    std::weak_ptr<CHTTPSession> m_pSession;
    CHTTPSession::ResponseHandler m_cbResponseHandler;
    CHTTPSession::ErrorHandler m_cbErrorHandler;
    CHTTPSession::ProgressHandler m_cbProgressHandler;
    std::shared_ptr<CHTTPTaskMediator> m_pTaskMediator;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    PowerRequirementId m_unPowerRequirementID = kInvalidPowerRequirementId;
    std::shared_ptr<CHTTPBackgroundTaskShare> m_pBackgroundTask;  // set while held
    bool m_bAuthorizedByAccessToken = false;
    CHTTPCredentialData m_ServerCredentialData;
    std::unique_ptr<CHTTPCredentialData> m_pProxyCredentialData;
    std::int32_t m_nAuthenticationTarget = 0;
    HTTPRedirectionList m_Redirections;
};

// "CHTTPSendData[0x..]" and the request line, for log lines; never a header value.
std::ostream& operator<<(std::ostream& os, const CHTTPSendData& sendData);

}  // namespace vantorkit
