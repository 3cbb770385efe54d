// The platform-neutral half of an HTTP session, on which requests are sent.
// Send routes the request (proxy or direct), adds the user agent and cached
// credentials, holds a power requirement while it is in flight (and, with the
// session's other requests in flight, one background task) and hands it to the
// platform half (PlatformSpecSend), which later calls one of the handlers on the
// event-loop thread. The session then follows
// redirections, answers 401 and 407 demands with credentials from the provider
// (resending at most until a challenge has failed ten times) and finally runs
// exactly one of the caller's response or error handlers. Sessions are made only
// by the core facilities, are always held by a shared pointer and are used on the
// core thread; handlers hold them weakly, so a request never keeps its session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Suspendable.h"
#include "base/http/CommonSession.h"
#include "base/http/HttpRequest.h"

namespace vantorkit {

class CChannelError;
class CHTTPBackgroundTaskShare;
class CHTTPResponse;
class CHTTPSendData;
class CPowerManagement;
class CWWWAuthenticateTool;
class ICoreFacilities;
class ICredential;

// Progress of a response body.
struct CHTTPProgress {
    std::uint64_t m_nDataLen = 0;   // expected content length, 0 when unknown
    std::uint64_t m_nPosition = 0;  // bytes received so far
};

// The cancellable handle of a request.
class CHTTPTask : public std::enable_shared_from_this<CHTTPTask> {
public:
    CHTTPTask() = default;
    explicit CHTTPTask(const CHTTPRequest& request) : m_pRequest(std::make_unique<const CHTTPRequest>(request)) {}
    virtual ~CHTTPTask() = default;
    // True when something was cancelled.
    virtual bool Cancel() = 0;
    // The request the task stands for (an empty one when made without); a kind of
    // task that keeps it elsewhere answers with that.
    virtual const CHTTPRequest& GetRequest() const;

private:
    // On the heap: most tasks keep their request elsewhere, and a small task is
    // allocated faster.
    std::unique_ptr<const CHTTPRequest> m_pRequest;
};

class CHTTPSession : public CCommonSession, public ISuspendable {
public:
    using ResponseHandler = std::function<void(const CHTTPResponse&)>;
    using ErrorHandler = std::function<void(const CChannelError&)>;
    using ProgressHandler = std::function<void(const CHTTPProgress&)>;

    // Resends and credential requests per target end once a challenge failed more often than this.
    static constexpr std::uint16_t kMaxFailureCount = 9;
    // Redirections a request may collect before a further challenge ends it.
    static constexpr std::size_t kMaxRedirections = 15;

    // Both the core facilities and their power management are required (fatal otherwise).
    explicit CHTTPSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CHTTPSession() override;
    CHTTPSession(const CHTTPSession&) = delete;
    CHTTPSession& operator=(const CHTTPSession&) = delete;

    // Core thread. Returns at once with the request's handle; the response handler
    // is required (fatal otherwise). At most one of the response and error handlers
    // runs, once; an HTTP error status is a response. A request passed as an rvalue
    // is taken without a copy.
    virtual std::shared_ptr<CHTTPTask> Send(CHTTPRequest request, ResponseHandler onResponse,
                                            ErrorHandler onError, ProgressHandler onProgress);

    // Sends one prepared request; one of the handlers runs later, on the event-loop
    // thread. retry is set for a resend with new credentials. What the handlers use is
    // kept by owner (may be empty), held as long as the handlers are. An owner that
    // points at the request itself keeps it, unchanged until one of the handlers has
    // run: the platform half may read it there instead of keeping a copy.
    virtual std::shared_ptr<CHTTPTask> PlatformSpecSend(const CHTTPRequest& request, ResponseHandler onResponse,
                                                        ErrorHandler onError, ProgressHandler onProgress,
                                                        bool retry, std::shared_ptr<const void> owner) = 0;

    // Clearing it also drops the idle entries of both tool maps.
    void SetPreemptiveAuthentication(bool preemptive);
    bool GetPreemptiveAuthentication() const { return m_bPreemptiveAuthentication; }
    // Tells the provider that the credentials of the mediator's challenge were
    // accepted; any other task is ignored.
    void ConfirmTaskCredentials(const std::shared_ptr<CHTTPTask>& task);

    const std::string& GetSessionName() const { return m_sName; }
    // Set by the core facilities right after construction.
    void SetSessionName(const std::string& name) { m_sName = name; }

private:
    struct ToolEntry {
        std::shared_ptr<CWWWAuthenticateTool> tool;
        std::int32_t useCount = 0;
    };
    using ToolMap = std::map<std::string, ToolEntry>;
    using WeakSession = std::weak_ptr<CHTTPSession>;
    using SendDataPtr = std::shared_ptr<CHTTPSendData>;

    std::shared_ptr<CHTTPSession> SharedSession();
    void RouteRequest(CHTTPRequest& request);
    std::string GetCredentialKey(CHTTPSendData& sendData) const;
    ToolMap& ToolsOf(std::int32_t target);
    using CCommonSession::GetCredentialProvider;
    std::shared_ptr<ICredentialProvider> GetCredentialProvider(std::int32_t target);
    void PurgeIdleCredentialEntries();

    // Sending.
    // A resend with new credentials when `resend`; a platform error first
    // withdraws the credential request of withdrawOnError when given.
    void PlatformSend(const SendDataPtr& sendData, const CHTTPRequest& request, bool resend,
                      const CChallenge* withdrawOnError);
    static void OnPlatformError(const WeakSession& weakSession, const SendDataPtr& sendData,
                                const CChannelError& error, const CChallenge* withdraw);
    static void FirstResponseHandler(const WeakSession& weakSession, const CHTTPResponse& response,
                                     const SendDataPtr& sendData);
    static void ResendResponseHandler(const WeakSession& weakSession, const CHTTPResponse& response,
                                      const SendDataPtr& sendData);
    static void NextResponseHandler(const WeakSession& weakSession, const CHTTPResponse& response,
                                    const SendDataPtr& sendData);
    static void CancelHTTPRequestForData(const SendDataPtr& sendData);
    static void FinishWithError(const SendDataPtr& sendData, const CChannelError& error);
    static void Deliver(const SendDataPtr& sendData, const CHTTPResponse& response);

    // Authentication.
    // The request as one send puts it out: the stored request itself until a
    // header is added for that send alone.
    class COutgoingRequest;
    bool StartAccessTokenStep(const SendDataPtr& sendData, COutgoingRequest& toSend);
    static void CredentialsRefreshed(const WeakSession& weakSession, const std::shared_ptr<ICredential>& credential,
                                     const SendDataPtr& sendData);
    void ApplyStoredAuthentication(CHTTPSendData& sendData, COutgoingRequest& toSend);
    bool HandleStatusCodeForFirstResponse(const CHTTPResponse& response, CHTTPSendData& sendData,
                                          std::string& challengeText, std::string& location);
    bool HandleAuthenticationHeaderForFirstResponse(const SendDataPtr& sendData, const std::string& challengeText,
                                                    const std::string& location, const std::string& responseURL);
    bool FirstAuthenticationAttempt(const std::string& challengeText, const SendDataPtr& sendData,
                                    const std::string& location, const std::string& responseURL);
    bool NextAuthenticationAttempt(const std::string& challengeText, const SendDataPtr& sendData,
                                   const std::string& responseURL);
    std::shared_ptr<CWWWAuthenticateTool> CreateAuthenticationTool(CHTTPSendData& sendData,
                                                                   const std::string& challengeText, bool secure);
    bool RequestCredentialsForData(const SendDataPtr& sendData);
    static void CredentialsReceived(const WeakSession& weakSession, const std::shared_ptr<ICredential>& credential,
                                    const SendDataPtr& sendData);
    // releaseTool: the request raised the use count of its tool entry while waiting.
    static void CancelCredentialRequestForData(const WeakSession& weakSession, const SendDataPtr& sendData,
                                               bool releaseTool);
    // Parks the request: a wait task becomes current, and the callback for the
    // credential answer ends the request should it be dropped unanswered.
    CredentialCallback WaitForCredentials(const SendDataPtr& sendData, bool releaseToolOnCancel,
                                          void (*onAnswer)(const WeakSession&, const std::shared_ptr<ICredential>&,
                                                           const SendDataPtr&));
    void SendRequestWithNewCredentials(const SendDataPtr& sendData, const std::shared_ptr<ICredential>& credential);
    void ReleaseToolUse(CHTTPSendData& sendData);
    // Records the proxy of a 407 answer as the request's proxy target.
    static void SetProxyTarget(const CHTTPResponse& response, CHTTPSendData& sendData);

    ToolMap m_ServerTools;
    ToolMap m_ProxyTools;
    bool m_bPreemptiveAuthentication = true;
    std::string m_sName;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    // One background task for all requests in flight.
    std::shared_ptr<CHTTPBackgroundTaskShare> m_pBackgroundTask;
};

}  // namespace vantorkit
