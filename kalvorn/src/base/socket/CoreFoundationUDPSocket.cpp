/*
 * Runs a non-blocking UDP socket on the core's event loop. CreateSocket opens the descriptor, and
 * then either the connect path or StartReceive has the loop watch it; arriving datagrams are read
 * in bounded batches and handed to the observers, after which the watch is set again. Errors from
 * reading pass through OnSocketClose, which decides whether they end the socket. Closing and
 * destruction share ShutdownSocket, but only Close tells the observers.
 */
#include "base/socket/CoreFoundationUDPSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/EventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/SystemServices.h"

namespace vantorkit {

namespace {

constexpr char kClassName[] = "CCoreFoundationUDPSocket";
// Datagrams handed on per wake-up before the loop's other work gets its turn.
constexpr int kDatagramsPerWakeUp = 64;
// A UDP length field has 16 bits, so no datagram is larger than this and none is cut short on
// reading.
constexpr std::size_t kMaxDatagramSize = 65536;

}  // namespace

#define UDP_LOG(level, method) VT_LOG(level) << VT_PREFIX(kClassName, method)

CCoreFoundationUDPSocket::CCoreFoundationUDPSocket(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CSocket(coreFacilities)
{
}

// The qualified call names this class's version, the one virtual dispatch would reach in a
// destructor anyway. No observer is told from here.
CCoreFoundationUDPSocket::~CCoreFoundationUDPSocket() { CCoreFoundationUDPSocket::ShutdownSocket(); }

bool CCoreFoundationUDPSocket::CreateSocket(const CTransportAddress& local, std::uint32_t options, CSocketError* error)
{
    (void)options;  // not applied to datagram sockets
    // An open descriptor has to be shut down before a new one is made; overwriting it would leak
    // it.
    if (m_nSocket != -1) {
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_INVALID_STATE, 0};
        }
        return false;
    }
    SetInterestedEvents(0);
    if (!m_LocalAddress.FillSockAddr(local)) {
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_INVALID_PARAMETER, 0};
        }
        return false;
    }
    // The read loop relies on SOCK_NONBLOCK: an empty queue must answer EAGAIN instead of blocking
    // the core thread. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    m_nSocket = socket(m_LocalAddress.GetFamily(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) {
        m_nSocket = -1;
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_SOCKET, 0};
        }
        return false;
    }
    return true;
}

bool CCoreFoundationUDPSocket::Bind(const CPortRange& range, CSocketError* error)
{
    if (!CSocket::Bind(range, error)) {
        return false;
    }
    UDP_LOG(eLOG_DEBUG, "Bind") << "Socket Bind succesful on Port: " << m_LocalAddress.GetPort();
    return true;
}

bool CCoreFoundationUDPSocket::InternalStartConnect(std::uint32_t, CSocketError*)
{
    UDP_LOG(eLOG_DEBUG, "InternalStartConnect") << "CUDPSocket::InternalStartConnect()";
    AddToEventLoop();
    // There is no handshake to wait for, so the connected report is made inside the connect call
    // itself.
    OnConnected();
    return true;
}

void CCoreFoundationUDPSocket::OnConnected()
{
    UDP_LOG(eLOG_DEBUG, "OnConnected") << "CCoreFoundationUDPSocket::OnConnected (" << m_nSocket << ").";
    SetInterestedEvents(eRECEIVE | eCONNECTED);
    WatchForDatagrams();
    NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketConnected(this); });
}

bool CCoreFoundationUDPSocket::StartReceive()
{
    if (!IsValid()) {
        UDP_LOG(eLOG_ERROR, "StartReceive") << "Invalid socket, cannot start UDP receive";
        return false;
    }
    if (m_LocalAddress.GetTransport() != eUDP) {
        UDP_LOG(eLOG_ERROR, "StartReceive") << "Receive(" << m_nSocket << "): Attempt to receive on a non-UDP socket";
        return false;
    }
    // OnConnected sets these events too, so a socket that went through connecting is refused here;
    // ShutdownSocket puts them back to 0.
    if (m_unInterestedEvents != 0) {
        UDP_LOG(eLOG_ERROR, "StartReceive") << "Receive(" << m_nSocket << "): Already receiving";
        return false;
    }
    SetInterestedEvents(eRECEIVE | eCONNECTED);
    WatchForDatagrams();
    AddToEventLoop();
    return true;
}

void CCoreFoundationUDPSocket::WatchForDatagrams()
{
    const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr;
    if (!loop || m_nSocket < 0) {
        return;
    }
    m_bWatching = true;
    // The callback holds a bare this, so the descriptor must leave the loop before the object
    // goes; ShutdownSocket sees to that.
    loop->AddFileDescriptor(m_nSocket, [this](std::int32_t, std::uint16_t) { OnDatagramsArrived(); },
                            CEventLoop::eFD_READ);
}

void CCoreFoundationUDPSocket::OnDatagramsArrived()
{
    std::vector<std::uint8_t> buffer(kMaxDatagramSize);
    // The descriptor is tested again on each turn because an observer, or OnSocketClose below, may
    // have closed the socket during the previous one.
    for (int i = 0; i < kDatagramsPerWakeUp && m_nSocket >= 0; ++i) {
        CSocketAddress sender;
        socklen_t length = sizeof(sockaddr_storage);
        const ssize_t received = recvfrom(m_nSocket, buffer.data(), buffer.size(), 0, sender.GetSockAddr(), &length);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            // Stored first because OnSocketClose reads it to choose between ignoring and closing.
            // After a close the descriptor is -1, so the continue ends the loop.
            m_nLastError = errno;
            OnSocketClose();
            continue;
        }
        sender.FromSockAddr(&m_LocalAddress);
        // The next datagram overwrites the same buffer, so an observer must copy what it wants to
        // keep beyond the call.
        NotifyObservers([&](ISocketObserver& observer) {
            observer.OnSocketDatagramReceived(this, sender, sender.GetPort(), buffer.data(),
                                              static_cast<std::size_t>(received));
        });
    }
    // A socket closed during delivery must not be watched again.
    if (m_nSocket >= 0 && m_bWatching) {
        WatchForDatagrams();
    }
}

std::int64_t CCoreFoundationUDPSocket::ConnectionSendTo(const std::uint8_t* data, std::size_t length,
                                                        const CTransportAddress& to)
{
    if (!IsValid()) {
        return -1;
    }
    CSocketAddress destination;
    if (!destination.FillSockAddr(to)) {
        errno = EINVAL;
        return -1;
    }
    return sendto(m_nSocket, data, length, 0, destination.GetSockAddr(), destination.GetSockAddrLength());
}

void CCoreFoundationUDPSocket::OnSocketClose()
{
    if (!IsValid()) {
        return;
    }
    // What a datagram socket hears of an unreachable peer; the socket stays open.
    if (m_nLastError == ECONNREFUSED || m_nLastError == ECONNRESET) {
        UDP_LOG(eLOG_DEBUG, "OnSocketClose") << "Socket (" << m_nSocket << ") ignoring connection reset.";
        m_nLastError = 0;
        return;
    }
    UDP_LOG(eLOG_DEBUG, "OnSocketClose") << "Socket (" << m_nSocket << ") closed.";
    Close();
}

bool CCoreFoundationUDPSocket::Close()
{
    // Read before ShutdownSocket resets the descriptor; it decides whether the observers hear of
    // the close and what the caller gets.
    const bool wasValid = IsValid();
    ShutdownSocket();
    if (wasValid) {
        NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketClosed(this); });
    }
    return wasValid;
}

void CCoreFoundationUDPSocket::ShutdownSocket()
{
    if (m_nSocket >= 0) {
        if (const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr) {
            // Removal comes before close(), since the system may hand the same number to the next
            // descriptor opened and the loop would then watch a stranger.
            loop->RemoveFileDescriptor(m_nSocket);
        }
        close(m_nSocket);
    }
    m_bWatching = false;
    m_nSocket = -1;
    m_unInterestedEvents = 0;
    RemoveFromEventLoop();
}

}  // namespace vantorkit
