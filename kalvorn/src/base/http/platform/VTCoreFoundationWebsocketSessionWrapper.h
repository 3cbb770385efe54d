// The platform WebSocket session's delegate for one CCoreFoundationWebsocketSession.
// It makes the platform session of each opening, holds its task, answers its
// challenges and turns its reports into the session's posted events; it also
// runs the ping keep-alive on the core thread. Callbacks of a task that is no
// longer the current one (the task a 401 cancelled, after the opening that
// followed it) are ignored. The session owns it; it holds the session weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/http/Challenge.h"
#include "platform/websocket/WebSocketSession.h"

namespace vantorkit {

class CCoreFoundationWebsocketSession;
class CTimer;
class ISecurityPolicy;

class VTCoreFoundationWebsocketSessionWrapper : public platform::websocket::IWebSocketSessionDelegate,
                                                public std::enable_shared_from_this<VTCoreFoundationWebsocketSessionWrapper> {
public:
    using WebSocketTaskPtr = platform::websocket::WebSocketTaskPtr;

    // useSystemProxySettings false: connections go direct.
    static std::shared_ptr<VTCoreFoundationWebsocketSessionWrapper> initWithProxySettings(bool useSystemProxySettings);
    ~VTCoreFoundationWebsocketSessionWrapper() override;

    // The security policy of the owning session's core facilities; none when it is gone.
    std::shared_ptr<ISecurityPolicy> securityPolicy() const;
    // A new platform session, kept as the current one.
    void initSession();

    std::shared_ptr<platform::websocket::CWebSocketSession> session() const;
    void setSession(std::shared_ptr<platform::websocket::CWebSocketSession> session);
    WebSocketTaskPtr task() const;
    void setTask(WebSocketTaskPtr task);
    // The task while a session is set, else none (one look under the lock).
    WebSocketTaskPtr taskOfSession() const;
    // Whether the task is the current one; hasSession tells whether a session is set.
    bool isCurrentTask(const WebSocketTaskPtr& task, bool& hasSession) const;
    std::shared_ptr<CCoreFoundationWebsocketSession> cppThis() const;
    void setCppThis(const std::shared_ptr<CCoreFoundationWebsocketSession>& session);
    CChallenge cppChallenge() const;
    void setCppChallenge(const CChallenge& challenge);
    bool closingBecauseOfPingTimeout() const { return m_bClosingBecauseOfPingTimeout.load(); }
    std::int32_t pongsPending() const { return m_nPongsPending.load(); }
    bool useSystemProxySettings() const { return m_bUseSystemProxies; }
    // An error of the current task was reported already; its completion reports none.
    void setErrorReported(bool reported) { m_bErrorReported = reported; }

    // Keep-alive; from any thread, the work runs on the core thread.
    void startPingTimer();
    void stopPingTimer();
    // Any thread: a message arrived, so the silence counts from now and no pong is missing.
    void messageReceived();
    // Core thread, each interval of silence.
    void sendPing();
    // The owner's destructor (any thread; nothing else uses the timer then): the
    // timer, which must be stopped on the core thread.
    std::shared_ptr<CTimer> takePingTimer() { return std::move(m_pTimer); }

    // Delegate operations (the platform session's thread).
    void DidOpenWithProtocol(const WebSocketTaskPtr& task, const std::string& protocol) override;
    void DidCloseWithCode(const WebSocketTaskPtr& task, std::int32_t code, const std::string& reason) override;
    void DidCompleteWithError(const WebSocketTaskPtr& task, const platform::urlsession::CUrlError* error) override;
    void DidBecomeInvalidWithError(const platform::urlsession::CUrlError* error) override;
    void WillPerformHTTPRedirection(const WebSocketTaskPtr& task, const platform::urlsession::CHttpUrlResponse& response,
                                    const platform::urlsession::CUrlRequest& newRequest,
                                    RedirectionCompletion completion) override;
    void DidReceiveChallenge(const WebSocketTaskPtr& task,
                             const platform::urlsession::CAuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override;

private:
    explicit VTCoreFoundationWebsocketSessionWrapper(bool useSystemProxySettings);
    // Core thread: pings when the connection has been silent for an interval, and arms the next tick.
    void onPingTimer();
    // The task is the current one; false (with a debug line) otherwise.
    bool IsCurrent(const WebSocketTaskPtr& task, const char* method) const;
    void AnswerServerTrust(const std::shared_ptr<CCoreFoundationWebsocketSession>& session,
                           const platform::urlsession::CAuthenticationChallenge& challenge,
                           ChallengeCompletion completion);
    void AnswerClientCertificate(const std::shared_ptr<CCoreFoundationWebsocketSession>& session,
                                 ChallengeCompletion completion);

    std::atomic<bool> m_bClosingBecauseOfPingTimeout{false};
    std::atomic<std::int32_t> m_nPongsPending{0};
    mutable std::mutex m_Mutex;
    std::shared_ptr<platform::websocket::CWebSocketSession> m_pSession;  // under m_Mutex
    WebSocketTaskPtr m_pTask;                                            // under m_Mutex
    // Set with the two above, under m_Mutex; read without it.
    std::atomic<const platform::websocket::CWebSocketTask*> m_pCurrentTask{nullptr};
    std::atomic<bool> m_bHasSession{false};
    std::shared_ptr<CTimer> m_pTimer;                                    // core thread
    std::atomic<std::int64_t> m_llLastMessageMs{0};                      // steady clock
    const bool m_bUseSystemProxies;
    std::weak_ptr<CCoreFoundationWebsocketSession> m_pCppThis;  // under m_Mutex
    CChallenge m_CppChallenge;                                  // under m_Mutex
    std::atomic<bool> m_bErrorReported{false};
};

}  // namespace vantorkit
