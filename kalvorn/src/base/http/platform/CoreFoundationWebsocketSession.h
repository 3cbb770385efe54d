// The WebSocket session on the platform's WebSocket task (platform/websocket):
// every opening gets a new platform session built from the security policy and
// the proxy setting, with the "Cookie" header from the cookie store. Its
// delegate (VTCoreFoundationWebsocketSessionWrapper) answers the platform's
// challenges: server trust through the certificate manager, client
// certificates from it, and a 401 by asking the credential provider and
// opening again with an "X-Authorization" header, a proxy's 407 likewise with
// the proxy credential provider and "Proxy-Authorization" (at most 3 times
// between two successful openings). Sends may be paced by a bandwidth send stream; a
// repeating ping keeps the connection alive and a peer that answers no ping
// for two intervals is closed with 1001 "No pong response". A message received
// on the core thread while nothing of the session waits there goes to the
// observers at once; others wait for the core thread in one batch, and once it
// holds kMaxWaitingMessages or kMaxWaitingBytes, the next message is read only
// after the core thread has taken the batch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ConditionEvent.h"
#include "base/http/WebsocketSession.h"
#include "platform/websocket/WebSocketSession.h"

namespace vantorkit {

class CTimer;
class VTCoreFoundationWebsocketSessionWrapper;

// Whether the platform's own WebSocket task can be used; always on Linux.
bool IsPlatformWebsocketSupported();

struct CWebsocketSessionSettings {
    // Between two pings; a received message starts the count again.
    std::uint64_t pingIntervalMs = 15000;
    // The wait for the peer's answer to the upgrade and to a close.
    std::chrono::milliseconds handshakeTimeout{10000};
    // A received message larger than this closes the connection with 1009: a notification is a
    // service document, held to the bound of a document the HTTP session takes (1 MiB).
    std::size_t maximumMessageSize = 1024 * 1024;
    // The wait for the credential provider's answer after a 401; none counts as no credential.
    std::chrono::milliseconds credentialWaitTimeout{60000};
};

class CCoreFoundationWebsocketSession : public CWebsocketSession {
public:
    static constexpr std::int32_t kMaxAuthenticationAttempts = 3;
    static constexpr std::int64_t kBigSendDelayMs = 350;
    static constexpr std::size_t kMaxWaitingMessages = 64;
    static constexpr std::size_t kMaxWaitingBytes = 256 * 1024;

    explicit CCoreFoundationWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CCoreFoundationWebsocketSession() override;

    void Suspend() override;
    void Resume() override;
    void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers) override;
    void Close() override;
    void Send(const char* text, std::size_t length, MessageSendCompleteFunction completion) override;
    void Send(const std::uint8_t* data, std::size_t length, MessageSendCompleteFunction completion) override;

    // Before the first Open.
    void SetSettings(const CWebsocketSessionSettings& settings) { m_Settings = settings; }
    const CWebsocketSessionSettings& GetSettings() const { return m_Settings; }

    // For the delegate (its queue).
    void OpenSessionWithAuthorizationHeader(const std::string& headerValue);
    // The same for the demand (407) of the proxy at proxyHost: "Proxy-Authorization" from
    // the proxy credential provider, which the task sends to the proxy only.
    void OpenSessionWithProxyAuthorizationHeader(const std::string& headerValue, const std::string& proxyHost);
    // An opening stands: the credentials a proxy was last given were accepted.
    void ProxyCredentialsAccepted();
    // A received message of the task for the observers: at once on the core thread when
    // nothing of this session waits there; otherwise every message received until the core
    // thread comes to them goes in one call there, in order. False when the batch is full:
    // the task's next message is then asked for once the core thread took it. The message is
    // moved from only when it waits.
    bool PostReceived(platform::websocket::CWebSocketMessage&& message,
                      const platform::websocket::WebSocketTaskPtr& task);
    // Messages received that the core thread has not taken yet. Any thread.
    std::size_t WaitingReceivedCount();
    std::int32_t AuthenticationAttempts() const { return m_nAuthenticationAttempts.load(); }
    void SetAuthenticationAttempts(std::int32_t attempts) { m_nAuthenticationAttempts = attempts; }
    // Adds one when below the limit; false at the limit.
    bool TakeAuthenticationAttempt();
    bool IsClosed() const { return m_bClosed.load(); }
    CEndpointInfo GetEndpoint() const;
    using CWebsocketSession::PostClosed;
    using CWebsocketSession::PostConnected;
    using CWebsocketSession::PostError;
    using CWebsocketSession::PostToEventLoop;

    // Core thread: every delayed send runs now (and fails when there is no task).
    void FlushSendTimers();
    // Core thread: asks the task for its next message.
    void ReceiveNextMessage();

private:
    using Message = platform::websocket::CWebSocketMessage;

    // Asks for credentials for the server's demand (no proxy host) or the proxy's, waits
    // for them and opens again.
    void OpenWithCredentials(const std::string& headerValue, const std::string& proxyHost);
    // Creates and starts the opening's task unless the session was replaced meanwhile.
    void StartTask(const std::shared_ptr<platform::websocket::CWebSocketSession>& session,
                   const platform::urlsession::CUrlRequest& request);
    // Without a bandwidth send stream, the caller's bytes go to the task, which copies them only
    // when it cannot write them at once; with one, the message is copied and may wait its turn.
    void SendBytes(Message::eType type, const void* bytes, std::size_t length, MessageSendCompleteFunction completion);
    void SendMessage(Message message, std::size_t length, MessageSendCompleteFunction completion);
    // What the task calls when the message is sent or fails: null when nobody listens.
    platform::websocket::CWebSocketTask::SendCompletion TaskCompletion(
        const std::shared_ptr<media::CBandwidthSendStream>& stream, std::size_t length,
        const MessageSendCompleteFunction& completion);
    // Sends the message (moving it out), holds it for the bandwidth stream on a timer, or fails it.
    void SendInternal(Message& message, std::size_t length, const MessageSendCompleteFunction& completion,
                      const std::shared_ptr<media::CBandwidthSendStream>& stream, CTimer* timer);
    // Asks the task for its next message, again after each one while it stays current.
    void ReceiveFrom(const platform::websocket::WebSocketTaskPtr& task);
    void DeliverReceived();
    // Core thread: the message to the data observers.
    void Notify(const Message& message);
    std::shared_ptr<CCoreFoundationWebsocketSession> Self();

    std::atomic<std::int32_t> m_nAuthenticationAttempts{0};
    std::shared_ptr<VTCoreFoundationWebsocketSessionWrapper> m_pWrapper;
    mutable std::mutex m_Mutex;
    CEndpointInfo m_endpoint;  // under m_Mutex
    std::uint32_t m_unSendSequence = 0;
    std::unordered_map<CTimer*, std::unique_ptr<CTimer>> m_sendTimers;  // core thread
    std::atomic<bool> m_bAuthorizationHeaderSent{false};
    HTTPHeaderMap m_headers;  // under m_Mutex
    CChallenge m_ProxyChallenge;  // under m_Mutex: the proxy's, until an opening stands
    CConditionEvent m_credentialsReceivedEvent;
    std::atomic<bool> m_bClosed{false};
    std::mutex m_ReceivedMutex;
    std::vector<Message> m_Received;         // under m_ReceivedMutex
    std::size_t m_nReceivedBytes = 0;        // under m_ReceivedMutex
    // Changed under m_ReceivedMutex by the thread that receives; read without it there.
    std::atomic<bool> m_bReceivedDeliveryPosted{false};
    bool m_bDelivering = false;              // core thread: a message goes to the observers at once
    platform::websocket::WebSocketTaskPtr m_pReceivingPaused;  // under m_ReceivedMutex: reads on once delivered
    CWebsocketSessionSettings m_Settings;
};

}  // namespace vantorkit
