/*
 * Carries a non-blocking socket from creation to close: it binds a descriptor, connects under a
 * time limit, caches stream data the transport did not take, and tells observers about failures. A
 * socket is bound first, because StartConnect needs its descriptor and local transport, and the
 * event loop then follows the attempt. The mask of interested events doubles as the connection
 * state, so connecting and connected are read from it and not from flags of their own. Connect
 * time-outs and failed stream sends meet in ReportError, which picks the notice and the way to
 * close. The send primitives here just fail, so real traffic needs a subclass that replaces them.
 */
#include "base/socket/Socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/EventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/Timer.h"

namespace vantorkit {

namespace {

constexpr char kClassName[] = "CSocket";

// Lets callers pass null when they do not want the reason.
void SetError(CSocketError* out, const CSocketError& error)
{
    if (out != nullptr) {
        *out = error;
    }
}

}  // namespace

#define SOCKET_LOG(level, method) VT_LOG(level) << VT_PREFIX(kClassName, method)

// m_pAlive is a token for work posted to the event loop: a closure keeps a weak pointer to it, and
// locking fails once the socket is destroyed. Without core facilities there are no timers, which
// is why later code tests them for null.
CSocket::CSocket(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CDeferredDestructor(coreFacilities), m_pAlive(std::make_shared<CSocket*>(this))
{
    if (coreFacilities) {
        m_pTimer = coreFacilities->CreateTimer("Socket Timer");
        m_pDelayedStopTimer = coreFacilities->CreateTimer("Delayed Stop Timer");
    }
    if (m_pTimer) {
        // The callback holds a bare this, so the timer must not outlive the socket in a running
        // state. The destructor stops both timers before letting go of them.
        m_pTimer->SetCallback([this] { OnConnectTimer(); });
    }
    if (m_pDelayedStopTimer) {
        m_pDelayedStopTimer->SetCallback([this] { OnDelayedStopTimer(); });
    }
}

CSocket::~CSocket()
{
    SOCKET_LOG(eLOG_DEBUG, "~Socket") << "~Socket()";
    // Only a running timer touches the loop: a socket whose deletion the stopped loop
    // dropped goes on the thread that let go of it last.
    StopConnectTimer();
    if (m_pDelayedStopTimer && m_pDelayedStopTimer->IsRunning()) {
        m_pDelayedStopTimer->Stop();
    }
    m_pTimer.reset();
    m_pDelayedStopTimer.reset();
    // The subclass has already shut its platform objects; this closes a plain descriptor.
    CSocket::ShutdownSocket();
}

// Turns the port of the address into a range to try. Port 0 leaves the choice to the system, 1 to
// 1023 are replaced by the whole range 1024-65535, and a higher port is tried alone. So 80 starts
// the search at 1024, while 5060 gives 5060-5060.
bool CSocket::Bind(const CTransportAddress& local, std::uint32_t options, CSocketError* error)
{
    CPortRange range;
    if (local.GetPort() == 0) {
        range = {0, 0};
    } else if (local.GetPort() < 1024) {
        range = {1024, 65535};
    } else {
        range = {local.GetPort(), local.GetPort()};
    }
    return Bind(local, range, options, error);
}

// Creates the descriptor and binds it, leaving no half-made socket behind on failure. The reason
// is kept in a local variable, so closing the socket cannot disturb what the caller is told.
bool CSocket::Bind(const CTransportAddress& local, const CPortRange& range, std::uint32_t options,
                   CSocketError* error)
{
    CSocketError failure;
    if (!CreateSocket(local, options, &failure)) {
        SetError(error, failure);
        return false;
    }
    if (!Bind(range, &failure)) {
        Close();
        SetError(error, failure);
        return false;
    }
    return true;
}

bool CSocket::SetDSCPMarking(std::int32_t dscp)
{
    if (!IsValid() || m_nSocket < 0) {
        return false;
    }
    // DSCP fills the upper six bits of the TOS byte, above the two ECN bits. For example, DSCP 46
    // becomes 46 << 2 = 184.
    const int tos = dscp << 2;
    if (setsockopt(m_nSocket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
        VT_LOG_ERROR << "CSocket:: SetDSCPMarking: Unable to set DSCP value. DSCP value: " << dscp;
        return false;
    }
    VT_LOG_DEBUG << "CSocket:: SetDSCPMarking: DSCP value was successfully set to " << dscp;
    return true;
}

bool CSocket::SetLayer2PriorityMarking(std::int32_t priority)
{
    VT_LOG_INFO << "CSocket:: SetLayer2PriorityMarking: The priority value is " << priority;
    return true;
}

bool CSocket::Listen() { return false; }

bool CSocket::StartConnect(const CTransportAddress& remote, CSocketError* error)
{
    return StartConnect(remote, kDefaultConnectTimeoutMs, error);
}

// True means the attempt is under way, not that the connection exists. The caller's error is
// written on success as well, with a default value. m_RemoteAddress is filled only after the other
// checks pass, so a call refused by them leaves the earlier remote address in place.
bool CSocket::StartConnect(const CTransportAddress& remote, std::uint32_t timeoutMs, CSocketError* error)
{
    SOCKET_LOG(eLOG_DEBUG, "StartConnect") << "StartConnect(" << m_nSocket
                                           << "): Remote address to connect to : " << remote;
    if (m_bSuspended != 0) {
        SOCKET_LOG(eLOG_ERROR, "StartConnect") << "StartConnect(" << m_nSocket << "): Attempt to connect while Suspend()ed.";
        SetError(error, {eSOCKET_ERROR_INVALID_STATE, 0});
        return false;
    }
    if (!IsValid()) {
        SOCKET_LOG(eLOG_ERROR, "StartConnect") << "StartConnect(" << m_nSocket << "): Attempt to connect with invalid socket.";
        SetError(error, {eSOCKET_ERROR_INVALID_STATE, 0});
        return false;
    }
    if (remote.GetHost().empty() || remote.GetPort() == 0) {
        SOCKET_LOG(eLOG_ERROR, "StartConnect") << "StartConnect(" << m_nSocket << "): Invalid remote address "
                                               << remote.GetHost() << " or port " << remote.GetPort();
        SetError(error, {eSOCKET_ERROR_INVALID_PARAMETER, 0});
        return false;
    }
    // The local transport was set when the socket was created, so a UDP socket cannot be pointed
    // at a TCP or TLS address or the other way round.
    if (remote.GetTransport() != m_LocalAddress.GetTransport()) {
        SOCKET_LOG(eLOG_ERROR, "StartConnect")
            << "StartConnect(" << m_nSocket << "): StartConnect local and remote addresses are not of the same type";
        SetError(error, {eSOCKET_ERROR_INVALID_PARAMETER, 0});
        return false;
    }
    if (!m_RemoteAddress.FillSockAddr(remote)) {
        SetError(error, {eSOCKET_ERROR_INVALID_PARAMETER, 0});
        return false;
    }
    CSocketError failure;
    const bool started = InternalStartConnect(timeoutMs, &failure);
    SetError(error, failure);
    return started;
}

bool CSocket::InternalStartConnect(std::uint32_t timeoutMs, CSocketError* error)
{
    // A non-blocking connect normally fails with EINPROGRESS, and EALREADY means an earlier
    // attempt is still running. Neither is a failure: the outcome shows up later through the event
    // loop.
    if (connect(m_nSocket, m_RemoteAddress.GetSockAddr(), m_RemoteAddress.GetSockAddrLength()) != 0 &&
        errno != EINPROGRESS && errno != EALREADY) {
        // Taken before the log call and Close, since either could change errno.
        const CSocketError failure = GetLastError();
        SOCKET_LOG(eLOG_ERROR, "InternalStartConnect") << "Connect error: Closing the socket. Error: " << failure;
        SetError(error, failure);
        Close();
        return false;
    }
    if (timeoutMs != 0 && !m_pTimer) {
        SetError(error, {eSOCKET_ERROR_INVALID_STATE, 0});
        SOCKET_LOG(eLOG_ERROR, "InternalStartConnect") << "Connect error: m_pTimer == NULL";
        return false;
    }
    SOCKET_LOG(eLOG_DEBUG, "InternalStartConnect") << "Socket (" << m_nSocket << ") monitoring for connect.";
    // From here IsConnecting is true, which is how ReportError tells a failed attempt from an
    // error on a working connection.
    SetInterestedEvents(eCONNECTING);
    const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr;
    if (!loop) {
        VT_LOG_ERROR << "InternalStartConnect" << "Unable to access EventLoop to call AddSocket()";
        return false;
    }
    loop->AddSocket(this);
    // A time-out of 0 means no limit of our own, so the timer stays off. A timer still running
    // from before is stopped first, to give this attempt its full time.
    if (timeoutMs != 0) {
        if (m_pTimer->IsRunning()) {
            m_pTimer->Stop();
        }
        m_pTimer->SetTimeout(timeoutMs);
        m_pTimer->Start();
    }
    return true;
}

// Connected means interest in receiving without interest in connecting. A send error waiting to be
// reported already counts as not connected, although the descriptor is still open.
bool CSocket::IsConnected()
{
    return IsValid() && (m_unInterestedEvents & eRECEIVE) != 0 && !IsConnecting() && !m_bErrorPending;
}

bool CSocket::IsConnecting() { return (m_unInterestedEvents & eCONNECTING) != 0; }

// True means the data was taken, not that it has left: part or all of it may be in the send cache.
// Failures of the transport reach observers later through ReportError, while refused arguments or
// states are only logged.
bool CSocket::Send(const std::uint8_t* data, std::size_t length)
{
    if (m_bSuspended != 0) {
        SOCKET_LOG(eLOG_ERROR, "Send") << "Send(" << m_nSocket << "): Attempt to send while Suspend()ed.";
        return false;
    }
    if (length == 0) {
        SOCKET_LOG(eLOG_ERROR, "Send") << "Send(" << m_nSocket << "): Attempt to send with " << 0 << " length buffer.";
        return false;
    }
    if (data == nullptr) {
        SOCKET_LOG(eLOG_ERROR, "Send") << "Send(" << m_nSocket << "): Attempt to send NULL buffer.";
        return false;
    }
    if (!IsValid()) {
        SOCKET_LOG(eLOG_ERROR, "Send") << "Send(" << m_nSocket << "): Attempt to send with invalid socket.";
        return false;
    }
    std::int64_t sent;
    if (m_LocalAddress.GetTransport() != eUDP) {
        // New bytes must queue behind those already cached, or the peer would get the stream out
        // of order.
        if (!m_sSendCache.empty() || (m_unInterestedEvents & eSEND) != 0) {
            m_sSendCache.append(reinterpret_cast<const char*>(data), length);
            SOCKET_LOG(eLOG_DEBUG, "Send") << "Send(" << m_nSocket
                                           << "): Already in SENDING state. Cached data size= " << m_sSendCache.size();
            return true;
        }
        sent = ConnectionSend(data, length);
    } else {
        sent = ConnectionSendTo(data, length, m_RemoteAddress);
    }
    if (sent < 0) {
        // One report is enough: further failures return quietly until ReportError clears the flag.
        if (m_bErrorPending) {
            return false;
        }
        m_bErrorPending = true;
        const CSocketError error = GetLastError();
        // Posted so that observers are not called from inside the sender's own call. The error is
        // copied into the closure because errno will have moved on by then, and the weak token
        // makes the closure do nothing if the socket is gone.
        m_pCoreFacilities->PostEventLoopMethod([alive = std::weak_ptr<CSocket*>(m_pAlive), error] {
            if (const std::shared_ptr<CSocket*> socket = alive.lock()) {
                (*socket)->ReportError(error);
            }
        });
        return false;
    }
    // Keeps the tail the transport did not take. With 1000 bytes given and 600 sent, the 400 bytes
    // from offset 600 are cached and OnSendReady sends them later.
    if (static_cast<std::size_t>(sent) < length) {
        m_sSendCache.append(reinterpret_cast<const char*>(data) + sent, length - static_cast<std::size_t>(sent));
    }
    return true;
}

// Sends from the front of the cache when the socket can take more. Only the part that was sent is
// erased, so the rest keeps its order for the next call.
void CSocket::OnSendReady()
{
    if (m_sSendCache.empty()) {
        return;
    }
    const std::int64_t sent =
        ConnectionSend(reinterpret_cast<const std::uint8_t*>(m_sSendCache.data()), m_sSendCache.size());
    if (sent >= 0) {
        m_sSendCache.erase(0, static_cast<std::size_t>(sent));
        return;
    }
    const int error = GetErrno();
    // The socket's buffer is full again, which is no error. The cache stays untouched until the
    // next ready event.
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return;
    }
    SOCKET_LOG(eLOG_DEBUG, "OnSendReady") << "Send(" << m_nSocket << "): OnSendReady(). Socket returned error: "
                                          << GetErrorText(error) << " (" << error << ")";
    Close();
}

// Sends one datagram at once, without the cache Send uses for streams. The checks form a chain, so
// only the first reason for refusing is logged. Errors come back as false and are not passed to
// observers.
bool CSocket::SendTo(const std::uint8_t* data, std::size_t length, const CTransportAddress& to)
{
    const char* refusal = nullptr;
    if (m_bSuspended != 0) {
        refusal = "Attempt to send while Suspend()ed.";
    } else if (length == 0) {
        refusal = "Attempt to send with 0 length buffer.";
    } else if (data == nullptr) {
        refusal = "Attempt to send NULL buffer.";
    } else if (!IsValid()) {
        refusal = "Attempt to send with invalid socket.";
    } else if (m_LocalAddress.GetTransport() != eUDP) {
        refusal = "Trying to use UDP send on a TCP/TLS socket";
    } else if (to.GetTransport() != eUDP) {
        refusal = "Trying to use UDP send on a TCP/TLS remote address";
    }
    if (refusal != nullptr) {
        SOCKET_LOG(eLOG_ERROR, "SendTo") << "Send(" << m_nSocket << "): " << refusal;
        return false;
    }
    const std::int64_t sent = ConnectionSendTo(data, length, to);
    if (sent < 0) {
        const int error = GetErrno();
        SOCKET_LOG(eLOG_ERROR, "SendTo") << "Socket (" << m_nSocket << ") send error: " << GetErrorText(error) << " ("
                                         << error << ")";
        return false;
    }
    // A datagram cannot be finished by a second send, so a short one counts as failed.
    if (static_cast<std::size_t>(sent) < length) {
        SOCKET_LOG(eLOG_ERROR, "SendTo") << "Socket (" << m_nSocket << ") send error: UDP only sent " << sent
                                         << " bytes in a " << length << " request";
        return false;
    }
    SOCKET_LOG(eLOG_DEBUG, "SendTo") << "Socket (" << m_nSocket << ") sent " << sent << " bytes";
    return true;
}

// Decides how a failure ends the socket: as a failed connect, as a close by the peer, or as an
// error. The connecting test has to come first, because a connect time-out carries errno 0 and
// would otherwise pass for an ordinary close.
void CSocket::ReportError(const CSocketError& error)
{
    SOCKET_LOG(eLOG_DEBUG, "ReportError") << "Socket (" << m_nSocket << ") has an error: " << error;
    m_bErrorPending = false;
    if (IsConnecting()) {
        ReportConnectFailure(error);
        return;
    }
    // No error number or a reset by the peer is treated as the connection being closed, so
    // observers get no OnSocketError from here.
    if (error.m_nError == 0 || error.m_nError == ECONNRESET) {
        OnSocketClose();
        return;
    }
    SOCKET_LOG(eLOG_DEBUG, "ReportError") << "Socket (" << m_nSocket << ") error: " << GetErrorText(error.m_nError)
                                          << " (" << error.m_nError << ")";
    // Observers are told before Close, while the socket still has its descriptor.
    NotifyObservers([this, &error](ISocketObserver& observer) { observer.OnSocketError(this, error); });
    Close();
}

void CSocket::ReportConnectFailure(const CSocketError& error)
{
    SOCKET_LOG(eLOG_DEBUG, "ReportError") << "Socket (" << m_nSocket << "): Reporting connection error";
    // Stopped first, so the timer cannot report the same attempt a second time.
    StopConnectTimer();
    NotifyObservers([this, &error](ISocketObserver& observer) { observer.OnSocketConnectFailed(this, error); });
    Close();
}

void CSocket::OnConnectTimer()
{
    SOCKET_LOG(eLOG_ERROR, "OnConnectTimer") << "Socket (" << m_nSocket << ") connect attempt timer has expired";
    ReportError({eSOCKET_ERROR_CONNECTION_TIMEOUT, 0});
}

// Puts a shorter end to a connect attempt by starting a second timer. It does nothing unless an
// attempt is under way with its connect timer running. Calling it again starts the wait over.
void CSocket::DelayedStop()
{
    if (IsConnected() || !IsConnecting() || !m_pTimer || !m_pTimer->IsRunning() || !m_pDelayedStopTimer) {
        return;
    }
    if (m_pDelayedStopTimer->IsRunning()) {
        m_pDelayedStopTimer->Stop();
    }
    m_pDelayedStopTimer->SetTimeout(kDelayedStopMs);
    m_pDelayedStopTimer->Start();
}

// Ends the attempt the way the connect timer would. That timer is stopped first, so one attempt
// does not expire twice.
void CSocket::OnDelayedStopTimer()
{
    if (m_pTimer && m_pTimer->IsRunning()) {
        m_pTimer->Stop();
    }
    OnConnectTimer();
}

// The value -1 is the one mark of having no descriptor. CreateSocket restores it when socket()
// fails, and ShutdownSocket after closing.
bool CSocket::IsValid() { return m_nSocket != -1; }

// Call this right after the failing call, because logging or another system call may overwrite
// errno.
std::int32_t CSocket::GetErrno() { return errno; }

CSocketError CSocket::GetLastError() { return {eSOCKET_ERROR_SOCKET, GetErrno()}; }

// Concerns UDP alone; a stream socket may use the port. A UDP range made up of just this port
// leaves Bind nothing to try, and it fails with EINVAL.
bool CSocket::IsPortSkipped(std::uint32_t port) const
{
    return port == kSkippedDatagramPort && m_LocalAddress.GetTransport() == eUDP;
}

// Makes the descriptor and sets its options before any bind, since address reuse has no effect on
// a bind already done. A socket that still has a descriptor is refused, so the old one is not
// leaked. If an option fails, the new descriptor is closed again.
bool CSocket::CreateSocket(const CTransportAddress& local, std::uint32_t options, CSocketError* error)
{
    if (m_nSocket != -1) {
        SetError(error, {eSOCKET_ERROR_INVALID_STATE, 0});
        SOCKET_LOG(eLOG_DEBUG, "CreateSocket") << "Create: socket (" << m_nSocket << ") already created";
        return false;
    }
    SetInterestedEvents(0);
    if (!m_LocalAddress.FillSockAddr(local)) {
        SetError(error, {eSOCKET_ERROR_INVALID_PARAMETER, 0});
        return false;
    }
    const int type = local.GetTransport() == eUDP ? SOCK_DGRAM : SOCK_STREAM;
    // SOCK_CLOEXEC sets the flag in the same call, so a process started by another thread at that
    // moment does not inherit the descriptor.
    m_nSocket = socket(m_LocalAddress.GetFamily(), type | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) {
        const CSocketError failure = GetLastError();
        SOCKET_LOG(eLOG_ERROR, "CreateSocket") << "Failed to create socket " << m_nSocket << ": " << failure;
        m_nSocket = -1;
        SetError(error, failure);
        return false;
    }
    // No SO_NOSIGPIPE on Linux: stream sends pass MSG_NOSIGNAL.
    CSocketError failure;
    bool ok = (options & eREUSE_ADDRESS) == 0 || SetReuseAddress(&failure);
    // Meant for stream sockets: TCP_NODELAY does not exist for UDP, so asking for it there makes
    // the creation fail. After a failed step the later ones are skipped, so failure keeps the
    // first reason.
    if (ok && (options & eNO_DELAY) != 0) {
        ok = SetTcpNoDelay(true, &failure);
    }
    if (ok) {
        // Connecting and sending rely on this: a blocking descriptor would hold up the calling
        // thread, and InternalStartConnect expects EINPROGRESS.
        ok = SetNonBlocking(&failure);
    }
    if (!ok) {
        SetError(error, failure);
        Close();
        return false;
    }
    m_unOptions = options;
    return true;
}

// Tries the ports in rising order, both ends included, and keeps the first that binds. With
// 5000-5002 and 5000 in use, the socket ends up on 5001. If none can be bound, the socket is
// closed, so it has to be created anew before another try.
bool CSocket::Bind(const CPortRange& range, CSocketError* error)
{
    // The error of the last port tried; a range with nothing to try is invalid.
    int lastError = EINVAL;
    // The counter is wider than the 16-bit port: with a high end of 65535, a 16-bit one would wrap
    // to 0 and the loop would not end.
    for (std::uint32_t port = range.m_usLow; port <= range.m_usHigh; ++port) {
        if (IsPortSkipped(port)) {
            continue;
        }
        m_LocalAddress.SetPort(static_cast<std::uint16_t>(port));
        SOCKET_LOG(eLOG_DEBUG, "Bind") << "Binding socket to address "
                                       << (m_LocalAddress.GetHost().empty() ? "0.0.0.0" : m_LocalAddress.GetHost())
                                       << "; port " << port;
        if (bind(m_nSocket, m_LocalAddress.GetSockAddr(), m_LocalAddress.GetSockAddrLength()) == 0) {
            // For port 0 the system picked the port, so the real one has to be read back from the
            // socket.
            if (port == 0) {
                socklen_t length = sizeof(sockaddr_storage);
                if (getsockname(m_nSocket, m_LocalAddress.GetSockAddr(), &length) != 0) {
                    const CSocketError failure = GetLastError();
                    SetError(error, failure);
                    SOCKET_LOG(eLOG_ERROR, "Bind")
                        << "Socket (" << m_nSocket
                        << "): Unable to obtain the local IP Address information. getsockname returned: " << failure;
                }
            }
            m_LocalAddress.FromSockAddr();
            SOCKET_LOG(eLOG_DEBUG, "Bind") << "Socket " << m_nSocket << " bound to " << m_LocalAddress;
            return true;
        }
        // Saved before the log call, which could change errno.
        lastError = GetErrno();
        SOCKET_LOG(eLOG_ERROR, "Bind") << "Socket is not bound to port " << port << ": "
                                       << CSocketError(eSOCKET_ERROR_SOCKET, lastError);
    }
    const CSocketError failure(eSOCKET_ERROR_SOCKET, lastError);
    SOCKET_LOG(eLOG_ERROR, "Bind") << "Socket is not bound in the specified port range [" << range.m_usLow << "-"
                                   << range.m_usHigh << "]: " << failure;
    SetError(error, failure);
    Close();
    return false;
}

std::int64_t CSocket::ConnectionSend(const std::uint8_t*, std::size_t) { return -1; }

std::int64_t CSocket::ConnectionSendTo(const std::uint8_t*, std::size_t, const CTransportAddress&) { return -1; }

// Leaves the event loop before closing the descriptor, because the system may give the same number
// to the next file or socket opened and the loop would then watch the wrong one. A second call
// finds -1 and closes nothing.
void CSocket::ShutdownSocket()
{
    RemoveFromEventLoop();
    if (m_nSocket != -1) {
        if (shutdown(m_nSocket, SHUT_RDWR) == 0) {
            SOCKET_LOG(eLOG_DEBUG, "ShutdownSocket") << "Shutdown socket(" << m_nSocket << ")";
        } else if (errno == ENOTCONN) {
            SOCKET_LOG(eLOG_ERROR, "ShutdownSocket") << "Failed to shutdown socket(" << m_nSocket
                                                     << ") errno=ENOTCONN - ignore";
        } else {
            SOCKET_LOG(eLOG_ERROR, "ShutdownSocket") << "Failed to shutdown socket(" << m_nSocket
                                                     << ") errno = " << errno;
        }
        close(m_nSocket);
    }
    m_nSocket = -1;
    // Set directly and not through SetInterestedEvents, since the loop no longer has this socket
    // to update.
    m_unInterestedEvents = 0;
}

// Takes the socket out of the event loop but keeps the descriptor open. The mask is cleared and
// not saved, so Resume does not bring back a connect attempt or the interest in receiving; whoever
// resumes must set the events again.
bool CSocket::Suspend()
{
    if (m_bSuspended != 0) {
        SOCKET_LOG(eLOG_ERROR, "Suspend") << "Socket (" << m_nSocket << ") Already Suspend()ed.";
        return false;
    }
    RemoveFromEventLoop();
    // Must come before the mask is cleared, because IsConnecting reads the mask and would then
    // leave the timer running.
    if (IsConnecting()) {
        StopConnectTimer();
    }
    SetInterestedEvents(0);
    m_bSuspended = 1;
    NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketSuspended(this); });
    return true;
}

bool CSocket::Resume()
{
    if (m_bSuspended == 0) {
        SOCKET_LOG(eLOG_ERROR, "Resume") << "Socket (" << m_nSocket << ") Not Suspend()ed.";
        return false;
    }
    AddToEventLoop();
    const bool wasSuspended = m_bSuspended != 0;
    // Cleared before observers are told, so that they can send or connect from within the notice.
    m_bSuspended = 0;
    NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketResumed(this); });
    return wasSuspended;
}

// Wait is the idle time before the first probe and retry the gap between unanswered probes, both
// in seconds. With 60 and 10, a silent peer is probed after a minute and then every ten seconds.
bool CSocket::SetTcpKeepaliveOption(bool enable, std::uint32_t waitSeconds, std::uint32_t retrySeconds)
{
    if (enable) {
        SOCKET_LOG(eLOG_DEBUG, "SetTcpKeepaliveOption") << "Enabling TCP keepalive for socket ID= " << m_nSocket
                                                        << ". Wait time= " << waitSeconds
                                                        << " sec, retry time= " << retrySeconds << " sec";
    } else {
        SOCKET_LOG(eLOG_DEBUG, "SetTcpKeepaliveOption") << "Disabling TCP keepalive for socket ID= " << m_nSocket;
    }
    // Reads errno, so it must be called straight after the option that failed.
    const auto failed = [this](const char* option) {
        const int error = GetErrno();
        SOCKET_LOG(eLOG_ERROR, "SetTcpKeepaliveOption") << "Error setting TCP keepalive option (" << option
                                                        << ") for socket ID= " << m_nSocket << ": "
                                                        << GetErrorText(error) << " (" << error << ")";
    };
    const int on = enable ? 1 : 0;
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
        failed("SO_KEEPALIVE");
        return false;
    }
    // Turning keepalive off needs no timings.
    if (!enable) {
        return true;
    }
    const int idle = static_cast<int>(waitSeconds);
    // A failure here does not stop the interval from being set, but it still makes the result
    // false. Keepalive itself stays on in that case, with the system's own idle time.
    const bool idleSet = setsockopt(m_nSocket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0;
    if (!idleSet) {
        failed("TCP_KEEPIDLE");
    }
    const int interval = static_cast<int>(retrySeconds);
    if (setsockopt(m_nSocket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0) {
        failed("TCP_KEEPINTVL");
        return false;
    }
    return idleSet;
}

// Enabling this turns off Nagle's algorithm, so small writes go out at once instead of waiting for
// earlier data to be acknowledged.
bool CSocket::SetTcpNoDelay(bool enable, CSocketError* error)
{
    if (!IsValid() || m_nSocket < 0) {
        SetError(error, {eSOCKET_ERROR_INVALID_STATE, 0});
        return false;
    }
    const int on = enable ? 1 : 0;
    if (setsockopt(m_nSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        SetError(error, GetLastError());
        return false;
    }
    return true;
}

bool CSocket::IsValidTcpKeepAliveCount(std::int32_t count) { return count > 0; }

// The number of unanswered probes after which the system drops the connection. With an idle time
// of 60 s, a gap of 10 s and a count of 5, a dead peer is noticed after about 60 + 5 * 10 = 110 s.
bool CSocket::SetTcpKeepAliveCount(std::int32_t count)
{
    if (count < 1) {
        return false;
    }
    if (setsockopt(m_nSocket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
        const int error = GetErrno();
        SOCKET_LOG(eLOG_ERROR, "SetTcpKeepAliveCount") << "Error setting TCP keepalive option (TCP_KEEPCNT) for socket ID= "
                                                       << m_nSocket << ": " << GetErrorText(error) << " (" << error
                                                       << ")";
        return false;
    }
    return true;
}

// Lingering is always switched on here, so close may block for up to this many seconds while
// unsent data goes out. With 0 seconds, close drops unsent data and resets a TCP connection.
bool CSocket::SetLinger(std::uint16_t seconds)
{
    const linger value{1, seconds};
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) {
        SOCKET_LOG(eLOG_ERROR, "SetLinger") << "Cannot set socket option SO_LINGER (" << seconds
                                            << "): " << GetLastError();
        return false;
    }
    return true;
}

bool CSocket::StartReceive() { return false; }

void CSocket::AddToEventLoop()
{
    if (const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr) {
        loop->AddSocket(this);
    } else {
        VT_LOG_ERROR << "AddToEventLoop" << "Unable to access EventLoop to call AddSocket()";
    }
}

void CSocket::RemoveFromEventLoop()
{
    if (const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr) {
        loop->RemoveSocket(this);
    } else {
        VT_LOG_ERROR << "RemoveFromEventLoop" << "Unable to access EventLoop to call RemoveSocket()";
    }
}

// The mask is stored first, since UpdateSocket is given only the socket. It changes even when no
// event loop can be reached, so IsConnecting and IsConnected follow it regardless. An unchanged
// mask costs no update.
void CSocket::SetInterestedEvents(std::uint32_t mask)
{
    if (mask == m_unInterestedEvents) {
        return;
    }
    m_unInterestedEvents = mask;
    if (const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr) {
        loop->UpdateSocket(this);
    } else {
        VT_LOG_ERROR << "SetInterestedEvents" << "Unable to access EventLoop to call UpdateSocket()";
    }
}

void CSocket::StopConnectTimer()
{
    if (m_pTimer && m_pTimer->IsRunning()) {
        m_pTimer->Stop();
    }
}

// Allows a bind to a port whose earlier connections are still in TIME_WAIT, as after a quick
// restart.
bool CSocket::SetReuseAddress(CSocketError* error)
{
    const int on = 1;
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        const CSocketError failure = GetLastError();
        SOCKET_LOG(eLOG_ERROR, "SetReuseAddress") << "Cannot set socket option SO_REUSEADDR (" << 1 << "): " << failure;
        SetError(error, failure);
        return false;
    }
    return true;
}

bool CSocket::SetNonBlocking(CSocketError* error)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read and O_NONBLOCK
    // is added to them.
    const int flags = fcntl(m_nSocket, F_GETFL, 0);
    if (flags < 0 || fcntl(m_nSocket, F_SETFL, flags | O_NONBLOCK) != 0) {
        const CSocketError failure = GetLastError();
        SOCKET_LOG(eLOG_ERROR, "SetNonBlocking") << "Unable to set socket (" << m_nSocket
                                                 << ") to be non-blocking: " << failure;
        SetError(error, failure);
        return false;
    }
    return true;
}

}  // namespace vantorkit
