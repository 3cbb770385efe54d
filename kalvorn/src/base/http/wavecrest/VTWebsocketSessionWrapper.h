// The delegate of the Wavecrest session's socket: it turns the socket's events
// into the session's posted events (opened, messages, failed, closed), answers
// the server's and the proxy's demands for credentials through the session's
// providers, falls back from a failed proxy to a direct connection (through the
// dynamic proxy exception list), makes the stream pair of each connection
// (paced by the session's bandwidth send stream, marked for VoIP), and runs the
// keep-alive on the core thread: a ping with a 4-byte counter after 15 s
// without a message, a line when one pong is missing and a close with 1001
// "No pong response id=<n>" when two are. The session owns it and keeps it for
// its whole life; it holds the session weakly. The keep-alive counters carry
// over from one connection to the next.
//
// Threads: socket events on the socket's delegate queue, the stream request on
// the network thread, the timer and its ticks on the core thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/PowerManagement.h"
#include "base/http/Challenge.h"
#include "base/http/wavecrest/WCDelegateController.h"

namespace vantorkit {

class CTimer;
class CWavecrestWebsocketSession;
class ICoreFacilities;
class VTWCWebSocket;
class VTWebsocketSDKSecurityPolicy;

class VTWebsocketSessionWrapper : public VTWCWebSocketDelegate,
                                  public std::enable_shared_from_this<VTWebsocketSessionWrapper> {
public:
    static constexpr std::uint64_t kPingIntervalMs = 15000;
    static constexpr char kPingTimerName[] = "Wavecrest Ping Timer";
    static constexpr char kPingBackgroundTaskName[] = "VTWebsocketSessionWrapper::sendPing";

    // With every delegate operation it implements set.
    static std::shared_ptr<VTWebsocketSessionWrapper> create();
    ~VTWebsocketSessionWrapper() override;
    VTWebsocketSessionWrapper(const VTWebsocketSessionWrapper&) = delete;
    VTWebsocketSessionWrapper& operator=(const VTWebsocketSessionWrapper&) = delete;

    std::shared_ptr<CWavecrestWebsocketSession> cppThis() const;
    void setCppThis(const std::shared_ptr<CWavecrestWebsocketSession>& session);
    std::shared_ptr<VTWebsocketSDKSecurityPolicy> pSecurityPolicy() const;
    void setPSecurityPolicy(const std::shared_ptr<VTWebsocketSDKSecurityPolicy>& policy);
    std::shared_ptr<VTWCWebSocket> session() const;
    void setSession(const std::shared_ptr<VTWCWebSocket>& socket);
    bool userWantsOpenedSession() const { return m_bUserWantsOpenedSession.load(); }
    void setUserWantsOpenedSession(bool wants) { m_bUserWantsOpenedSession = wants; }
    // Copies, read and written under the lock.
    CChallenge cppChallenge() const;
    void setCppChallenge(const CChallenge& challenge);
    CChallenge cppProxyChallenge() const;
    void setCppProxyChallenge(const CChallenge& challenge);

    // The socket is open.
    bool canSendData() const;
    // Detaches from the socket, lets it clean up and drops it.
    void cleanWavecrest();

    // The keep-alive state.
    std::int32_t pingCounter() const { return m_nPingCounter.load(); }
    std::int32_t lastPong() const { return m_nLastPong.load(); }
    bool closingBecauseOfPingTimeout() const { return m_bClosingBecauseOfPingTimeout.load(); }
    // One tick of the keep-alive timer (core thread).
    void sendPing();

    // The operating system's major version, which decides the VoIP marking of the streams
    // (below 16); the kernel's by default.
    void setOperatingSystemMajorVersion(int version) { m_nOperatingSystemMajorVersion = version; }

    // Delegate operations.
    void webSocketDidOpenStreams(const Socket& socket);
    void webSocketDidOpen(const Socket& socket);
    void webSocketDidReceiveMessageWithString(const Socket& socket, const std::string& text);
    void webSocketDidReceiveMessageWithData(const Socket& socket, const Data& data);
    void webSocketDidReceivePong(const Socket& socket, const Data& payload);
    void webSocketDidFailWithError(const Socket& socket, const platform::streams::ErrorRef& error);
    void webSocketDidCloseWithCode(const Socket& socket, std::int64_t code, const std::string& reason, bool wasClean);
    void webSocketDidReceiveAuthenticationChallenge(const Socket& socket, const Challenge& challenge,
                                                    ChallengeCompletion completion);
    void webSocketDidReceiveProxyAuthChallenge(const Socket& socket, const Challenge& challenge,
                                               ChallengeCompletion completion);
    void webSocketNeedsStreams(const Socket& socket, platform::streams::NSInputStreamPtr& input,
                               platform::streams::NSOutputStreamPtr& output, const std::string& host,
                               std::uint32_t port);

private:
    VTWebsocketSessionWrapper();

    void updatePingTimer();
    void stopPingTimer();
    void reportErrorNoPongResponse();
    void startPingBackgroundTask();
    void endPingBackgroundTask();
    platform::streams::NSOutputStreamPtr wrapStreamWithBandwidthManagerStream(
        const platform::streams::NSOutputStreamPtr& stream);
    // The server's (proxy false) or the proxy's challenge.
    void answerChallenge(bool proxy, const Challenge& challenge, ChallengeCompletion completion);

    mutable std::mutex m_Mutex;
    std::weak_ptr<CWavecrestWebsocketSession> m_pCppThis;         // under m_Mutex
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;           // under m_Mutex: for the timer's release
    std::shared_ptr<VTWCWebSocket> m_pSession;                    // under m_Mutex
    std::shared_ptr<VTWebsocketSDKSecurityPolicy> m_pSecurityPolicy;  // under m_Mutex
    CChallenge m_CppChallenge;                                    // under m_Mutex
    CChallenge m_CppProxyChallenge;                               // under m_Mutex
    std::shared_ptr<CTimer> m_pTimer;                             // core thread
    std::atomic<std::int32_t> m_nPingCounter{0};
    std::atomic<std::int32_t> m_nLastPong{0};
    std::atomic<BackgroundTaskId> m_ullPingBackgroundTaskId{kInvalidBackgroundTaskId};
    std::atomic<bool> m_bClosingBecauseOfPingTimeout{false};
    std::atomic<bool> m_bUserWantsOpenedSession{false};
    std::atomic<int> m_nOperatingSystemMajorVersion;
};

}  // namespace vantorkit
