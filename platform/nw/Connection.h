// A TCP or TLS connection to a remote endpoint, driven by the run loop of the
// thread that starts it (its queue): no thread of its own. Name lookups and the
// TLS verify block run on the global dispatch queue and come back through a
// run-loop source of the connection.
//
// Every operation belongs to the queue's thread, and every handler and
// completion runs there. Handlers run as the connection changes, also inside
// Start or Send when the change happens there (preparing, a failure found at
// once, a send completed at once); receive completions always run from the run
// loop. The state goes preparing -> ready, or -> waiting (the connection was
// refused or could not be made, with the error; it stays there) or -> failed
// (name lookup, TLS, or a later I/O error); Cancel ends in cancelled.
// Viability turns true once, just after ready.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/nw/Endpoint.h"
#include "platform/nw/Error.h"
#include "platform/nw/Parameters.h"
#include "platform/nw/Resolver.h"
#include "platform/nw/Stream.h"
#include "platform/runloop/RunLoop.h"

namespace platform::nw {

enum class ConnectionState : int {
    kInvalid = 0,
    kWaiting = 1,
    kPreparing = 2,
    kReady = 3,
    kFailed = 4,
    kCancelled = 5,
};

// The route a ready connection took: its local end.
class Path {
public:
    explicit Path(EndpointRef local) : m_pLocal(std::move(local)) {}
    const EndpointRef& CopyEffectiveLocalEndpoint() const { return m_pLocal; }

private:
    EndpointRef m_pLocal;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using StateHandler = std::function<void(ConnectionState state, const ErrorRef& error)>;
    using ViabilityHandler = std::function<void(bool viable)>;
    using SendCompletion = std::function<void(const ErrorRef& error)>;
    // The bytes (empty: none), whether the peer ended the stream, or the error.
    using ReceiveCompletion =
        std::function<void(std::vector<std::uint8_t> content, bool isComplete, const ErrorRef& error)>;

    // Null without an endpoint or parameters.
    static std::shared_ptr<Connection> Create(const EndpointRef& remote, const std::shared_ptr<Parameters>& parameters);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The run loop that drives the connection; without one, the current thread's.
    void SetQueue(const std::shared_ptr<runloop::CRunLoop>& runLoop) { m_pRunLoop = runLoop; }
    void SetStateChangedHandler(StateHandler handler) { m_StateHandler = std::move(handler); }
    void SetViabilityChangedHandler(ViabilityHandler handler) { m_ViabilityHandler = std::move(handler); }

    void Start();
    // Sent in order after what was given before; the completion runs once the bytes are
    // written to the socket, or with the error. Sends made before ready wait for it.
    void Send(std::vector<std::uint8_t> content, SendCompletion completion);
    // The same for bytes the caller keeps: written at once when nothing waits before them,
    // and copied (with the completion) only for what the socket does not take.
    void Send(const std::uint8_t* data, std::size_t length, const SendCompletion& completion);
    // At least minimum (at least 1) and at most maximum bytes, or the end of the stream,
    // or the error; receives are answered in the order asked.
    void Receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);
    // Closes the connection (TLS with close_notify); pending sends and receives are
    // dropped without their completions. The state handler hears cancelled.
    void Cancel();

    ConnectionState GetState() const { return m_eState; }
    const EndpointRef& GetRemoteEndpoint() const { return m_pRemote; }
    // Null before ready.
    std::shared_ptr<const Path> CopyCurrentPath() const;

private:
    friend class Listener;

    enum class Phase { kNew, kResolving, kConnecting, kHandshaking, kReady, kWaiting, kFailed, kCancelled };
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        SendCompletion completion;
    };
    struct PendingReceive {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    // What the dispatch queue hands back.
    struct Mailbox {
        std::mutex mutex;
        std::optional<ResolvedAddresses> resolved;
    };

    Connection(EndpointRef remote, std::shared_ptr<Parameters> parameters);
    // A connection a listener accepted: the socket is connected; Start runs the server end.
    static std::shared_ptr<Connection> CreateAccepted(int descriptor, const sockaddr_storage& peer,
                                                      const std::shared_ptr<Parameters>& parameters);

    // Does all the connection can do now, then waits for the socket again.
    void Pump();
    // The run loop found the socket ready for the events.
    void OnSocketReady(std::uint16_t events);
    void Step();
    void TakeResolution();
    void ConnectNextAddress();
    void CheckConnect();
    void OnTcpConnected();
    void Handshake();
    void BecomeReady();
    void Flush();
    // Writes until the socket would block: kDone once all is written.
    IoStatus WriteSome(const std::uint8_t* data, std::size_t length, std::size_t* written, ErrorRef* error);
    // After a send made outside a pump: closes a failed connection, or arms for what is left.
    void AfterSend();
    void DeliverReceives();
    void ConnectFailed(const ErrorRef& error);
    void Fail(const ErrorRef& error);
    void SetState(ConnectionState state, const ErrorRef& error);
    void CloseSocket();
    void Arm();
    bool IsFinished() const;

    EndpointRef m_pRemote;
    std::shared_ptr<Parameters> m_pParameters;
    std::shared_ptr<runloop::CRunLoop> m_pRunLoop;
    std::shared_ptr<runloop::CRunLoopSource> m_pWakeSource;
    std::shared_ptr<Mailbox> m_pMailbox = std::make_shared<Mailbox>();
    StateHandler m_StateHandler;
    ViabilityHandler m_ViabilityHandler;

    Phase m_ePhase = Phase::kNew;
    ConnectionState m_eState = ConnectionState::kInvalid;
    bool m_bAccepted = false;
    int m_nSocket = -1;
    std::vector<sockaddr_storage> m_Addresses;
    std::size_t m_nNextAddress = 0;
    ErrorRef m_pConnectError;
    std::unique_ptr<Stream> m_pStream;
    EndpointRef m_pLocal;
    std::deque<Outgoing> m_Outgoing;
    std::deque<PendingReceive> m_Receives;
    bool m_bEnded = false;
    // What the stream waits for.
    bool m_bWantRead = false;
    bool m_bWantWrite = false;
    SocketReadiness m_Readiness;
    // The events the socket is enabled for in the run loop, once it watches the socket.
    std::uint16_t m_usArmed = 0;
    bool m_bWatched = false;
    std::vector<std::uint8_t> m_ReadBuffer;
    int m_nPumpDepth = 0;
    bool m_bPumpAgain = false;
};

}  // namespace platform::nw
