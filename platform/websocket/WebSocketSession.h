// The WebSocket task of the URL-loading system, on Boost.Beast over Asio and
// OpenSSL. A session's connections run on one thread at a time, which is also
// its serial delegate queue: every delegate call of a session comes from that
// thread, one at a time. The session's own thread carries every connection
// while it opens; once no connection of the session is opening, the I/O moves
// to the run loop of the thread that owns the session (when the configuration
// names one that runs), and back to the session's thread when a connection
// opens again or that run loop stops. A session keeps itself and its delegate
// until it has become invalid.
//
// A task connects (TCP, then TLS for wss), asks the delegate about the
// server's trust inside the TLS handshake before any byte of the upgrade
// request is sent, and, when the server asks for one, about a client
// certificate; then it sends the upgrade request with the request's header
// fields. A declined upgrade raises an HTTP authentication challenge (401) or
// a redirection (3xx, followed to a new connection when the delegate agrees).
// Messages are received one per ReceiveMessage call; pings and closes are the
// caller's (no keep-alive of its own). A message over the configured size
// closes the connection with 1009, a close frame with a code no endpoint may
// send (5000 and above among them) fails it with 1002, and a close the peer
// never answers is cut after the handshake time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/streams/SocketConnect.h"
#include "platform/urlsession/UrlAuthentication.h"
#include "platform/urlsession/UrlError.h"
#include "platform/urlsession/UrlRequest.h"

namespace platform::websocket {

using platform::urlsession::CAuthenticationChallenge;
using platform::urlsession::CHttpUrlResponse;
using platform::urlsession::CProxyEndpoint;
using platform::urlsession::CUrlCredential;
using platform::urlsession::CUrlError;
using platform::urlsession::CUrlRequest;
using platform::urlsession::eChallengeDisposition;

// Close codes of RFC 6455 that the task reports itself.
enum eCloseCode : std::int32_t {
    eCLOSE_NORMAL = 1000,
    eCLOSE_GOING_AWAY = 1001,
    eCLOSE_PROTOCOL_ERROR = 1002,
    eCLOSE_ABNORMAL = 1006,  // the connection ended without a close frame
    eCLOSE_MESSAGE_TOO_BIG = 1009,
};

struct CWebSocketSessionConfiguration {
    // TLS wire versions: 0x0303 is TLS 1.2. The minimum is raised to the system's
    // when that is higher; a maximum of 0 leaves the library's.
    std::uint16_t tlsMinimumVersion = 0x0303;
    std::uint16_t tlsMaximumVersion = 0;
    // OpenSSL cipher lists; empty leaves the library's.
    std::string cipherList;
    std::string tls13CipherList;
    // Bytes of one received message, beyond which the connection closes with 1009.
    std::size_t maximumMessageSize = 16 * 1024 * 1024;
    // Connecting, the TLS handshake and the upgrade together.
    std::chrono::milliseconds connectTimeout{60000};
    // The wait for the peer's answer to the upgrade request and to a close.
    std::chrono::milliseconds handshakeTimeout{10000};
    // The wait for the delegate's answer to a challenge inside the TLS handshake.
    std::chrono::milliseconds challengeTimeout{60000};
    // Redirections followed for one task.
    std::uint32_t maximumRedirections = 16;
    // False: every connection goes direct. True: a connection goes through the
    // proxy its request names (an HTTP CONNECT tunnel carrying the request's
    // "Proxy-Authorization", or SOCKS5), direct when it names none.
    bool useSystemProxies = true;
    // The run loop of the thread that owns the session while it runs (null: none), which
    // then carries the open connections; asked from the session's threads.
    std::function<std::shared_ptr<platform::runloop::CRunLoop>()> ownerRunLoop;
};

struct CWebSocketMessage {
    enum class eType { eTEXT, eDATA };
    eType type = eType::eTEXT;
    std::string bytes;               // a text message
    std::vector<std::uint8_t> data;  // a binary message

    // A message of that type holding a copy of the bytes.
    static CWebSocketMessage Of(eType type, const void* bytes, std::size_t size);
};

class CWebSocketSession;
class CWebSocketConnection;

class CWebSocketTask : public std::enable_shared_from_this<CWebSocketTask> {
public:
    using ReceiveCompletion = std::function<void(std::optional<CWebSocketMessage>, const CUrlError*)>;
    // Answers whether it takes the next message too; an error ends it all the same. The
    // message (null with an error) is the handler's to move from during the call; the room of
    // what it leaves there takes the next message.
    using ReceiveHandler = std::function<bool(CWebSocketMessage*, const CUrlError*)>;
    using SendCompletion = std::function<void(const CUrlError*)>;
    using PongHandler = std::function<void(const CUrlError*)>;

    ~CWebSocketTask();
    CWebSocketTask(const CWebSocketTask&) = delete;
    CWebSocketTask& operator=(const CWebSocketTask&) = delete;

    std::uint64_t TaskIdentifier() const { return m_ulIdentifier; }
    const CUrlRequest& OriginalRequest() const { return m_OriginalRequest; }
    std::string TaskDescription() const;
    void SetTaskDescription(std::string description);

    // These may be called on any thread; their completions come on the
    // session's thread, each once (at once when the call is made there and the
    // answer is known).
    // Starts connecting; nothing after the first time.
    void Resume();
    // The next message, or an error once the connection has failed or closed.
    void ReceiveMessage(ReceiveCompletion completion);
    // As ReceiveMessage, and the messages after it to the same handler for as long as it
    // answers true (each time behind the receives asked for meanwhile).
    void ReceiveMessages(ReceiveHandler handler);
    void SendMessage(CWebSocketMessage message, SendCompletion completion);
    // As SendMessage, with bytes read before the call returns: on the session's thread, a message
    // the connection writes at once is written from them, the others from a copy.
    void SendMessage(CWebSocketMessage::eType type, const void* bytes, std::size_t size, SendCompletion completion);
    // The handler runs when the pong arrives, or with an error.
    void SendPing(PongHandler handler);
    // Open: sends a close frame with the code and reason and waits (bounded) for the
    // peer's; the delegate then hears the close with that code. Before that: the
    // task completes with a cancellation error.
    void CancelWithCloseCode(std::int32_t code, std::string reason);

private:
    friend class CWebSocketSession;
    friend class CWebSocketConnection;

    CWebSocketTask(std::uint64_t identifier, CUrlRequest request, std::weak_ptr<CWebSocketSession> session);
    std::shared_ptr<CWebSocketConnection> Connection() const;
    // A receive waiting for its message: once, or again while the handler wants more.
    struct CReceiver {
        ReceiveCompletion once;
        ReceiveHandler repeating;
        // True when it waits for the next message too. The message is null with an error.
        bool Deliver(CWebSocketMessage* message, const CUrlError* error);
    };
    void Receive(CReceiver receiver);
    // The session's thread: the connection's next message, or the error when there is none.
    void ReceiveHere(CReceiver receiver);
    // The session's thread: gives the queued messages to the connection, in order. While the
    // connection writes, it calls this again when its own queue runs out.
    void HandOverOutgoing();

    const std::uint64_t m_ulIdentifier;
    const CUrlRequest m_OriginalRequest;
    const std::weak_ptr<CWebSocketSession> m_pSession;
    mutable std::mutex m_Mutex;
    std::string m_sDescription;
    // Made by Resume on the session's thread; set under m_Mutex.
    std::shared_ptr<CWebSocketConnection> m_pConnection;
    std::atomic<bool> m_bResumed{false};
    using Outgoing = std::deque<std::pair<CWebSocketMessage, SendCompletion>>;
    Outgoing m_Outgoing;              // under m_Mutex
    // Changed under m_Mutex; shared with the connection, which looks at it after each write.
    const std::shared_ptr<std::atomic<bool>> m_pHandOverPending = std::make_shared<std::atomic<bool>>(false);
    Outgoing m_HandingOver;           // the session's thread: what HandOverOutgoing took, its room kept
};

using WebSocketTaskPtr = std::shared_ptr<CWebSocketTask>;

// Called on the session's thread. A challenge completion may be called on any
// thread, once; inside the TLS handshake the task waits for it (bounded).
class IWebSocketSessionDelegate {
public:
    using ChallengeCompletion =
        std::function<void(eChallengeDisposition, std::shared_ptr<const CUrlCredential>)>;
    using RedirectionCompletion = std::function<void(std::optional<CUrlRequest>)>;

    virtual ~IWebSocketSessionDelegate() = default;

    virtual void DidOpenWithProtocol(const WebSocketTaskPtr& task, const std::string& protocol);
    virtual void DidCloseWithCode(const WebSocketTaskPtr& task, std::int32_t code, const std::string& reason);
    // Last call of a task; no error when it ended by a close.
    virtual void DidCompleteWithError(const WebSocketTaskPtr& task, const CUrlError* error);
    // Last call of the session.
    virtual void DidBecomeInvalidWithError(const CUrlError* error);
    // The default follows the redirection.
    virtual void WillPerformHTTPRedirection(const WebSocketTaskPtr& task, const CHttpUrlResponse& response,
                                            const CUrlRequest& newRequest, RedirectionCompletion completion);
    // The default handling: the system's trust for the server, no client
    // certificate, no answer to an HTTP demand.
    virtual void DidReceiveChallenge(const WebSocketTaskPtr& task, const CAuthenticationChallenge& challenge,
                                     ChallengeCompletion completion);
};

class CWebSocketSession : public std::enable_shared_from_this<CWebSocketSession> {
public:
    static std::shared_ptr<CWebSocketSession> Create(const CWebSocketSessionConfiguration& configuration,
                                                     std::shared_ptr<IWebSocketSessionDelegate> delegate);
    ~CWebSocketSession();
    CWebSocketSession(const CWebSocketSession&) = delete;
    CWebSocketSession& operator=(const CWebSocketSession&) = delete;

    const CWebSocketSessionConfiguration& Configuration() const { return m_Configuration; }

    // A new suspended task; after invalidation it completes as cancelled when resumed.
    WebSocketTaskPtr WebSocketTaskWithRequest(const CUrlRequest& request);
    // Every task ends with a cancellation error, then the delegate hears that the
    // session became invalid. Any thread.
    void InvalidateAndCancel();
    // No new task starts; once the running ones have ended, the delegate hears
    // that the session became invalid. Any thread.
    void FinishTasksAndInvalidate();

    // True while the owner's run loop carries the session's I/O and this is its thread.
    bool OnOwnersLoop() const;

    // Sessions whose thread has not ended yet, in the whole process (for tests
    // that wait until every connection is gone).
    static std::size_t LiveSessions();
    // For tests: runs on the thread that took the I/O from the owner's loop for a connection
    // that starts to open, after it woke the session's thread (null: nothing).
    static void SetOpeningHandOverHook(std::function<void()> hook);
    // For tests: runs on the thread that runs the connections when a connection's opening
    // deadline ends (disarmed or passed), and when its watch for a failing close ends with the
    // connection sound (null: nothing).
    enum class eTimerEnd { eDEADLINE, eWATCH };
    static void SetTimerEndHook(std::function<void(eTimerEnd)> hook);

    // The session's side (its thread). Post runs the work later there; Dispatch runs
    // it at once when called there.
    void Post(std::function<void()> work);
    void Dispatch(std::function<void()> work);
    const std::shared_ptr<IWebSocketSessionDelegate>& Delegate() const { return m_pDelegate; }
    void TaskEnded(const WebSocketTaskPtr& task);
    // A connection that Resume started has opened or ended (the session's thread): the
    // I/O stays on the session's own thread while one opens.
    void OpeningEnds();
    bool IsInvalidated() const { return m_bInvalidated.load(); }

private:
    friend class CWebSocketTask;
    class CRunner;

    explicit CWebSocketSession(const CWebSocketSessionConfiguration& configuration,
                               std::shared_ptr<IWebSocketSessionDelegate> delegate);
    void InvalidateWhenIdle();

    const CWebSocketSessionConfiguration m_Configuration;
    std::shared_ptr<IWebSocketSessionDelegate> m_pDelegate;  // session's thread; released when invalid
    std::shared_ptr<CRunner> m_pRunner;
    std::shared_ptr<CWebSocketSession> m_pSelf;  // session's thread
    std::atomic<bool> m_bInvalidated{false};
    std::atomic<std::uint64_t> m_ulNextTaskId{1};
    std::mutex m_TasksMutex;
    std::vector<WebSocketTaskPtr> m_Tasks;
    bool m_bBecameInvalid = false;  // session's thread
};

}  // namespace platform::websocket
