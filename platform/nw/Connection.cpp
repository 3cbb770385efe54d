/*
 * Carries one TCP or TLS connection through its phases without blocking the run loop's thread.
 * Pump repeats Step while there is more to do, and Arm then tells the run loop which socket events
 * to wait for; a socket event or the wake source leads back to Pump. Handlers and completions may
 * call back into the connection: while m_nPumpDepth is above zero, such calls leave a mark in
 * m_bPumpAgain instead of pumping again, and closing the socket is left to the outermost call. A
 * name lookup runs on another thread and hands over its result through a locked mailbox.
 */
#include "platform/nw/Connection.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/nw/TlsStream.h"
#include "platform/dispatch/Queue.h"

namespace platform::nw {

namespace {

// Bytes asked of the stream for one receive, and read in one pass of the run
// loop before other work gets its turn.
constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr int kMaxRoundsPerPass = 16;

// The exact size for the family, not that of sockaddr_storage; any family but AF_INET6 is taken as
// IPv4.
socklen_t AddressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

// The constructor is private, so every connection is owned by a shared_ptr, which shared_from_this
// and weak_from_this rely on.
std::shared_ptr<Connection> Connection::Create(const EndpointRef& remote, const std::shared_ptr<Parameters>& parameters)
{
    if (!remote || !parameters) {
        return nullptr;
    }
    return std::shared_ptr<Connection>(new Connection(remote, parameters));
}

// Takes over the descriptor, which CloseSocket later closes. The phase stays kNew until Start.
std::shared_ptr<Connection> Connection::CreateAccepted(int descriptor, const sockaddr_storage& peer,
                                                       const std::shared_ptr<Parameters>& parameters)
{
    auto connection = std::shared_ptr<Connection>(
        new Connection(Endpoint::CreateAddress(reinterpret_cast<const sockaddr*>(&peer)), parameters));
    connection->m_bAccepted = true;
    connection->m_nSocket = descriptor;
    return connection;
}

Connection::Connection(EndpointRef remote, std::shared_ptr<Parameters> parameters)
    : m_pRemote(std::move(remote)), m_pParameters(std::move(parameters))
{
}

Connection::~Connection()
{
    CloseSocket();
    // CloseSocket removes the source only from a finished connection; this covers one dropped in
    // another phase.
    if (m_pRunLoop && m_pWakeSource) {
        m_pRunLoop->RemoveSource(m_pWakeSource);
    }
}

void Connection::Start()
{
    // The wake source also marks a started connection, because the phase is still kNew while the
    // preparing handler runs. After Cancel the phase alone stops a late Start.
    if (m_ePhase != Phase::kNew || m_pWakeSource) {
        return;
    }
    if (!m_pRunLoop) {
        m_pRunLoop = runloop::CRunLoop::GetCurrent();
    }
    // The run loop holds the source, so a strong pointer in its callback would keep the connection
    // alive.
    std::weak_ptr<Connection> weak = weak_from_this();
    m_pWakeSource = std::make_shared<runloop::CRunLoopSource>([weak] {
        if (const std::shared_ptr<Connection> self = weak.lock()) {
            self->Pump();
        }
    });
    if (m_pRunLoop) {
        m_pRunLoop->AddSource(m_pWakeSource);
    }
    // A handler may drop the last outside reference; this one keeps the object until Pump returns.
    const std::shared_ptr<Connection> self = shared_from_this();
    SetState(ConnectionState::kPreparing, nullptr);
    Pump();
}

void Connection::Send(std::vector<std::uint8_t> content, SendCompletion completion)
{
    if (IsFinished()) {
        if (completion) {
            completion(Error::POSIX(ENOTCONN));
        }
        return;
    }
    m_Outgoing.push_back(Outgoing{std::move(content), 0, std::move(completion)});
    // Stays queued until BecomeReady asks for another round, which flushes it.
    if (m_ePhase != Phase::kReady) {
        return;
    }
    // A pump is already running below this call; its next round writes the bytes, so flushes do
    // not nest here.
    if (m_nPumpDepth > 0) {
        m_bPumpAgain = true;
        return;
    }
    // Written at once; receives stay with the run loop.
    const std::shared_ptr<Connection> self = shared_from_this();
    // The raised depth keeps a completion that calls Cancel from closing the socket under Flush;
    // AfterSend closes it afterwards.
    ++m_nPumpDepth;
    Flush();
    --m_nPumpDepth;
    AfterSend();
}

void Connection::Send(const std::uint8_t* data, std::size_t length, const SendCompletion& completion)
{
    // Bytes must not overtake those already queued, so they are copied to the end of the queue.
    if (m_ePhase != Phase::kReady || !m_Outgoing.empty()) {
        Send(std::vector<std::uint8_t>(data, data + length), completion);
        return;
    }
    // Also from a handler or completion of a pump, which then closes or arms the socket.
    const bool nested = m_nPumpDepth > 0;
    const std::shared_ptr<Connection> self = shared_from_this();
    ++m_nPumpDepth;
    m_bWantRead = false;
    std::size_t written = 0;
    ErrorRef error;
    const IoStatus status = WriteSome(data, length, &written, &error);
    if (status == IoStatus::kDone) {
        if (completion) {
            completion(nullptr);
        }
        // What the completion sent.
        Flush();
    } else {
        // Keeps what the socket did not take: of 100 bytes with 60 written, the last 40 are
        // copied. This happens before Fail, which runs the completions of everything queued and so
        // reports the error for this send too.
        m_Outgoing.push_back(
            Outgoing{std::vector<std::uint8_t>(data + written, data + length), 0, completion});
        if (status == IoStatus::kFailed) {
            Fail(error);
        }
    }
    --m_nPumpDepth;
    // Inside a pump or another send, the outer call does the closing and arming.
    if (!nested) {
        AfterSend();
    }
}

void Connection::AfterSend()
{
    // Fail leaves the socket open, and Cancel does so while the depth is raised; here the depth is
    // back to zero.
    if (IsFinished()) {
        CloseSocket();
        return;
    }
    if (m_bPumpAgain && m_pWakeSource) {
        // A completion asked for more (a receive): after the run loop's other work.
        m_bPumpAgain = false;
        m_pWakeSource->Signal();
    }
    Arm();
}

void Connection::Receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion)
{
    if (IsFinished()) {
        return;
    }
    // A maximum of 0 is raised to 1, as a read of no bytes could not answer the receive before the
    // stream ends.
    m_Receives.push_back(PendingReceive{std::max<std::size_t>(minimum, 1), std::max<std::size_t>(maximum, 1),
                                        std::move(completion)});
    // The completion is left to a later pass, so it does not run inside Receive itself. Before
    // Start there is no source to signal, and the receive just waits in the queue.
    if (m_nPumpDepth > 0) {
        m_bPumpAgain = true;
    } else if (m_pWakeSource) {
        m_pWakeSource->Signal();
    }
}

// Works in any phase, also before Start and after a failure; a second call does nothing.
void Connection::Cancel()
{
    if (m_ePhase == Phase::kCancelled) {
        return;
    }
    m_ePhase = Phase::kCancelled;
    m_Receives.clear();
    m_Outgoing.clear();
    // Inside a pump or send the stream may be in use further up the stack, so the outermost call
    // closes it.
    if (m_nPumpDepth == 0) {
        CloseSocket();
    }
    SetState(ConnectionState::kCancelled, nullptr);
}

std::shared_ptr<const Path> Connection::CopyCurrentPath() const
{
    if (m_ePhase != Phase::kReady || !m_pLocal) {
        return nullptr;
    }
    return std::make_shared<const Path>(m_pLocal);
}

bool Connection::IsFinished() const { return m_ePhase == Phase::kFailed || m_ePhase == Phase::kCancelled; }

void Connection::Pump()
{
    // Reached from within a handler or completion: the running pump takes another round instead of
    // recursing.
    if (m_nPumpDepth > 0) {
        m_bPumpAgain = true;
        return;
    }
    const std::shared_ptr<Connection> self = shared_from_this();
    ++m_nPumpDepth;
    int rounds = 0;
    do {
        m_bPumpAgain = false;
        Step();
    } while (m_bPumpAgain && !IsFinished() && ++rounds < kMaxRoundsPerPass);
    // The round limit can leave m_bPumpAgain set: after 16 rounds the rest waits for the wake
    // source, so one busy connection does not hold up the run loop.
    --m_nPumpDepth;
    if (IsFinished()) {
        CloseSocket();
        return;
    }
    if (m_bPumpAgain && m_pWakeSource) {
        // More to do: after the run loop's other work.
        m_pWakeSource->Signal();
    }
    Arm();
}

// Does the work of the current phase once. Waiting, failed and cancelled connections have nothing
// to do.
void Connection::Step()
{
    switch (m_ePhase) {
        case Phase::kNew:
            // The socket is already connected, so the lookup and connect are skipped and
            // CheckConnect confirms the peer.
            if (m_bAccepted) {
                m_ePhase = Phase::kConnecting;
                CheckConnect();
            } else if (const auto numeric = NumericAddress(m_pRemote->GetHostname(), m_pRemote->GetPort())) {
                m_Addresses = {*numeric};
                ConnectNextAddress();
            } else {
                m_ePhase = Phase::kResolving;
                // The task holds copies and shared pointers but not the connection, so it may
                // outlive it; its result then stays unread in the mailbox.
                platform::dispatch::Queue::global()->async([host = m_pRemote->GetHostname(), port = m_pRemote->GetPort(),
                                           mailbox = m_pMailbox, source = m_pWakeSource] {
                    ResolvedAddresses resolved = ResolveHost(host, port);
                    {
                        // Stored before the signal, so the pump it causes finds the result.
                        std::lock_guard<std::mutex> lock(mailbox->mutex);
                        mailbox->resolved = std::move(resolved);
                    }
                    source->Signal();
                });
            }
            break;
        case Phase::kResolving:
            TakeResolution();
            break;
        case Phase::kConnecting:
            CheckConnect();
            break;
        case Phase::kHandshaking:
            Handshake();
            break;
        case Phase::kReady:
            // Flush resets m_bWantRead and DeliverReceives resets m_bWantWrite. In this phase each
            // flag stands for the opposite need: a TLS write that must read first, or a read that
            // must write first.
            Flush();
            if (!IsFinished()) {
                DeliverReceives();
            }
            break;
        default:
            break;
    }
}

void Connection::TakeResolution()
{
    std::optional<ResolvedAddresses> resolved;
    {
        std::lock_guard<std::mutex> lock(m_pMailbox->mutex);
        resolved.swap(m_pMailbox->resolved);
    }
    // The wake source also fires for other reasons, such as a Receive during the lookup; the
    // answer is then still to come.
    if (!resolved) {
        return;
    }
    if (resolved->error != 0) {
        Fail(Error::DNS(resolved->error));
        return;
    }
    m_Addresses = std::move(resolved->addresses);
    ConnectNextAddress();
}

// Tries addresses until one connects or is under way. The index is a member, so when CheckConnect
// finds that address 0 was refused, the next call goes on with address 1.
void Connection::ConnectNextAddress()
{
    while (m_nNextAddress < m_Addresses.size()) {
        const sockaddr_storage& address = m_Addresses[m_nNextAddress++];
        const int descriptor = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            m_pConnectError = Error::POSIX(errno);
            continue;
        }
        m_pParameters->GetTcpOptions().ApplyTo(descriptor);
        bool bound = true;
        if (const EndpointRef& local = m_pParameters->GetLocalEndpoint()) {
            const auto localAddress = NumericAddress(local->GetHostname(), local->GetPort());
            // The local endpoint must be a numeric address; a host name counts as EINVAL, because
            // bind is not called and errno says nothing.
            bound = localAddress && bind(descriptor, reinterpret_cast<const sockaddr*>(&*localAddress),
                                         AddressLength(*localAddress)) == 0;
            if (!bound) {
                m_pConnectError = Error::POSIX(localAddress ? errno : EINVAL);
            }
        }
        if (bound) {
            int result;
            do {
                result = connect(descriptor, reinterpret_cast<const sockaddr*>(&address), AddressLength(address));
            } while (result != 0 && errno == EINTR);
            // A non-blocking connect normally reports EINPROGRESS; CheckConnect learns the outcome
            // in a later round.
            if (result == 0 || errno == EINPROGRESS) {
                m_nSocket = descriptor;
                // The new descriptor may have the number of one just closed, so nothing known
                // about the old socket may carry over.
                m_Readiness = SocketReadiness{};
                m_usArmed = 0;
                m_bWatched = false;
                m_ePhase = Phase::kConnecting;
                m_bPumpAgain = true;
                return;
            }
            m_pConnectError = Error::POSIX(errno);
        }
        close(descriptor);
    }
    // The last attempt's error is reported; EHOSTUNREACH stands in when the address list was
    // empty.
    ConnectFailed(m_pConnectError ? m_pConnectError : Error::POSIX(EHOSTUNREACH));
}

// SO_ERROR is zero both after success and while the connect is still going on. Getpeername tells
// them apart: ENOTCONN means not yet, and the socket becomes writable when the attempt ends.
void Connection::CheckConnect()
{
    m_bWantWrite = false;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error == 0) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof(peer);
        if (getpeername(m_nSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            OnTcpConnected();
            return;
        }
        if (errno == ENOTCONN) {
            m_bWantWrite = true;
            return;
        }
        error = errno;
    }
    m_pConnectError = Error::POSIX(error);
    CloseSocket();
    // An accepted connection has no other address to try, so it fails instead of waiting.
    if (m_bAccepted) {
        Fail(m_pConnectError);
        return;
    }
    ConnectNextAddress();
}

void Connection::OnTcpConnected()
{
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        m_pLocal = Endpoint::CreateAddress(reinterpret_cast<const sockaddr*>(&local));
    }
    if (!m_pParameters->GetTlsOptions()) {
        m_pStream = CreatePlainStream(m_nSocket, &m_Readiness);
        BecomeReady();
        return;
    }
    std::string reason;
    const std::shared_ptr<TlsContext> context = m_pParameters->GetTlsContext(m_bAccepted, &reason);
    if (!context) {
        Fail(Error::TLS(0, reason));
        return;
    }
    ErrorRef error;
    // The callback captures the wake source and not the connection, so it does not extend the
    // connection's life.
    m_pStream = TlsStream::Create(m_nSocket, &m_Readiness, context, [source = m_pWakeSource] { source->Signal(); },
                                  &error);
    if (!m_pStream) {
        Fail(error);
        return;
    }
    m_ePhase = Phase::kHandshaking;
    m_bPumpAgain = true;
}

// Called again on each pass until the stream gives a final answer. The two flags tell Arm which
// event the handshake needs next; while the verdict is awaited both are off.
void Connection::Handshake()
{
    m_bWantRead = false;
    m_bWantWrite = false;
    ErrorRef error;
    switch (m_pStream->Handshake(&error)) {
        case IoStatus::kDone:
            BecomeReady();
            break;
        case IoStatus::kWantRead:
            m_bWantRead = true;
            break;
        case IoStatus::kWantWrite:
            m_bWantWrite = true;
            break;
        case IoStatus::kWantVerify:
            // The verdict signals the wake source.
            break;
        case IoStatus::kEnded:
            Fail(Error::TLS(0, "the peer closed the connection during the handshake"));
            break;
        case IoStatus::kFailed:
            Fail(error);
            break;
    }
}

void Connection::BecomeReady()
{
    m_ePhase = Phase::kReady;
    m_bWantRead = false;
    m_bWantWrite = false;
    // Outgoing connections had this before connect, but accepted ones did not pass through
    // ConnectNextAddress.
    m_pParameters->GetTcpOptions().ApplyTo(m_nSocket);
    SetState(ConnectionState::kReady, nullptr);
    // The ready handler may have cancelled the connection, and then viability is not reported.
    if (IsFinished()) {
        return;
    }
    if (const ViabilityHandler handler = m_ViabilityHandler) {
        handler(true);
    }
    // What was sent or asked for before ready.
    m_bPumpAgain = true;
}

void Connection::Flush()
{
    m_bWantRead = false;
    // The phase is checked each time because a completion may cancel the connection.
    while (!m_Outgoing.empty() && m_ePhase == Phase::kReady) {
        Outgoing& front = m_Outgoing.front();
        std::size_t written = 0;
        ErrorRef error;
        const IoStatus status =
            WriteSome(front.bytes.data() + front.offset, front.bytes.size() - front.offset, &written, &error);
        // The offset survives a full socket: with 60 of 100 bytes written, the next Flush starts
        // at byte 60.
        front.offset += written;
        if (status == IoStatus::kFailed) {
            Fail(error);
            return;
        }
        // The entry stays at the front, and the non-empty queue makes Arm ask for write events.
        if (status != IoStatus::kDone) {
            return;
        }
        // Taken out of the queue before it runs, since the completion may send more or clear the
        // queue.
        const SendCompletion completion = std::move(front.completion);
        m_Outgoing.pop_front();
        if (completion) {
            completion(nullptr);
        }
    }
}

// Adds to the caller's count, which must start at zero. Empty data is done at once without
// touching the stream.
IoStatus Connection::WriteSome(const std::uint8_t* data, std::size_t length, std::size_t* written, ErrorRef* error)
{
    while (*written < length) {
        std::size_t count = 0;
        const IoStatus status = m_pStream->Write(data + *written, length - *written, &count, error);
        if (status == IoStatus::kDone) {
            *written += count;
            continue;
        }
        if (status == IoStatus::kWantRead) {
            // TLS needs the peer's bytes first.
            m_bWantRead = true;
            return status;
        }
        if (status == IoStatus::kWantWrite) {
            return status;
        }
        // A status such as kEnded may bring no error of its own; the completion still needs one.
        if (!*error) {
            *error = Error::POSIX(EPIPE);
        }
        return IoStatus::kFailed;
    }
    return IoStatus::kDone;
}

void Connection::DeliverReceives()
{
    m_bWantWrite = false;
    std::size_t delivered = 0;
    while (!m_Receives.empty() && m_ePhase == Phase::kReady) {
        // A maximum of 10 reads up to 10 bytes, and one of 1 MiB reads up to 65536.
        const std::size_t wanted = std::min(m_Receives.front().maximum, kReceiveChunk);
        std::vector<std::uint8_t> content;
        IoStatus status = IoStatus::kDone;
        ErrorRef error;
        // Once the stream has ended, each waiting receive is answered as empty and complete
        // without another read.
        if (!m_bEnded) {
            m_ReadBuffer.resize(kReceiveChunk);
            std::size_t filled = 0;
            while (filled < wanted) {
                std::size_t count = 0;
                status = m_pStream->Read(m_ReadBuffer.data() + filled, wanted - filled, &count, &error);
                if (status != IoStatus::kDone) {
                    break;
                }
                filled += count;
            }
            content.assign(m_ReadBuffer.begin(), m_ReadBuffer.begin() + static_cast<std::ptrdiff_t>(filled));
            // Bytes read just before the end go out first with isComplete false; the next receive
            // then gets the empty, complete answer.
            if (status == IoStatus::kEnded) {
                m_bEnded = true;
            }
        }
        if (status == IoStatus::kFailed) {
            Fail(error);
            return;
        }
        if (content.empty() && !m_bEnded) {
            // Nothing yet: the socket says when.
            m_bWantWrite = status == IoStatus::kWantWrite;
            return;
        }
        PendingReceive receive = std::move(m_Receives.front());
        m_Receives.pop_front();
        delivered += content.size();
        const bool complete = content.empty();
        receive.completion(std::move(content), complete, nullptr);
        // After four full chunks, 262144 bytes, the step ends so that the next round can flush
        // sends before reading on.
        if (delivered >= kReceiveChunk * 4) {
            m_bPumpAgain = true;
            return;
        }
    }
}

// The phase is not a finished one: the wake source stays, and queued sends and receives are kept
// until Cancel drops them. Step does nothing here, so no new attempt is made.
void Connection::ConnectFailed(const ErrorRef& error)
{
    CloseSocket();
    m_ePhase = Phase::kWaiting;
    SetState(ConnectionState::kWaiting, error);
}

void Connection::Fail(const ErrorRef& error)
{
    if (IsFinished()) {
        return;
    }
    // Set before the completions run, so a Send made from one of them is refused with ENOTCONN
    // instead of queued.
    m_ePhase = Phase::kFailed;
    std::deque<PendingReceive> receives;
    // Moved to local queues, so completions cannot change what is being walked.
    receives.swap(m_Receives);
    std::deque<Outgoing> outgoing;
    outgoing.swap(m_Outgoing);
    for (PendingReceive& receive : receives) {
        receive.completion({}, false, error);
    }
    for (Outgoing& send : outgoing) {
        if (send.completion) {
            send.completion(error);
        }
    }
    SetState(ConnectionState::kFailed, error);
}

void Connection::SetState(ConnectionState state, const ErrorRef& error)
{
    m_eState = state;
    // Runs a copy, so the handler may replace itself while it runs.
    if (const StateHandler handler = m_StateHandler) {
        handler(state, error);
    }
}

void Connection::CloseSocket()
{
    // The stream goes first, while its descriptor is still open, because TLS sends its
    // close_notify through it.
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
    if (m_nSocket >= 0) {
        if (m_pRunLoop) {
            // Must come before close: the system may give the same number to another socket at
            // once.
            m_pRunLoop->UnwatchDescriptor(m_nSocket);
        }
        close(m_nSocket);
        m_nSocket = -1;
        m_usArmed = 0;
        m_bWatched = false;
    }
    // Between two connect attempts the source is still needed, so it goes only when the connection
    // is finished.
    if (IsFinished() && m_pRunLoop && m_pWakeSource) {
        m_pRunLoop->RemoveSource(m_pWakeSource);
    }
}

void Connection::Arm()
{
    if (m_nSocket < 0 || !m_pRunLoop) {
        return;
    }
    std::uint16_t events = 0;
    switch (m_ePhase) {
        case Phase::kConnecting:
            events = m_bWantWrite ? runloop::CRunLoop::eWRITE : 0;
            break;
        case Phase::kHandshaking:
            events = static_cast<std::uint16_t>((m_bWantRead ? runloop::CRunLoop::eREAD : 0) |
                                                (m_bWantWrite ? runloop::CRunLoop::eWRITE : 0));
            break;
        case Phase::kReady:
            // After the end of the stream the socket stays readable, and asking for reads would
            // wake the loop without pause.
            if ((!m_Receives.empty() && !m_bEnded) || m_bWantRead) {
                events |= runloop::CRunLoop::eREAD;
            }
            if (!m_Outgoing.empty() || m_bWantWrite) {
                events |= runloop::CRunLoop::eWRITE;
            }
            break;
        default:
            break;
    }
    if (m_bWatched) {
        // The run loop is told only of changes. With nothing wanted the events are 0, and the
        // socket stays watched but silent.
        if (events != m_usArmed) {
            m_usArmed = events;
            m_pRunLoop->SetDescriptorEvents(m_nSocket, events);
        }
        return;
    }
    m_usArmed = events;
    m_bWatched = true;
    // Kept enabled while wanted: every pass reads or writes until the socket would block.
    std::weak_ptr<Connection> weak = weak_from_this();
    m_pRunLoop->WatchDescriptorPersistently(m_nSocket, events, [weak](int, std::uint16_t ready) {
        if (const std::shared_ptr<Connection> self = weak.lock()) {
            self->OnSocketReady(ready);
        }
    });
}

// An event means the socket can be read or written again, so the matching mark the stream works
// with is cleared before Pump tries.
void Connection::OnSocketReady(std::uint16_t events)
{
    if ((events & runloop::CRunLoop::eREAD) != 0) {
        m_Readiness.drained = false;
    }
    if ((events & runloop::CRunLoop::eWRITE) != 0) {
        m_Readiness.congested = false;
    }
    Pump();
}

}  // namespace platform::nw
