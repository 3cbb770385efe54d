/*
 * Opens a listening socket and hands the connections it accepts to a handler. Start binds, reports
 * the state and arms a watch on the descriptor; when the watch fires, Accept takes what is waiting
 * and arms again. Handlers run in the middle of these steps and may cancel the listener, so a
 * descriptor of -1 marks it closed and is checked before each use. Set the handlers before Start,
 * which reports its outcome before it returns.
 */
#include "platform/nw/Listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/nw/Resolver.h"

namespace platform::nw {

std::shared_ptr<Listener> Listener::Create(const std::shared_ptr<Parameters>& parameters)
{
    if (!parameters) {
        return nullptr;
    }
    return std::shared_ptr<Listener>(new Listener(parameters));
}

Listener::~Listener() { Close(); }

void Listener::Start()
{
    // A listener starts once: after a failure or a cancel, another Start does nothing.
    if (m_eState != ListenerState::kInvalid) {
        return;
    }
    if (!m_pRunLoop) {
        m_pRunLoop = runloop::CRunLoop::GetCurrent();
    }
    const EndpointRef& local = m_pParameters->GetLocalEndpoint();
    const std::string host = local ? local->GetHostname() : "::";
    const auto address = NumericAddress(host.empty() ? "::" : host, local ? local->GetPort() : 0);
    if (!address) {
        SetState(ListenerState::kFailed, Error::POSIX(EINVAL));
        return;
    }
    const int descriptor = socket(address->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        SetState(ListenerState::kFailed, Error::POSIX(errno));
        return;
    }
    const int one = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (address->ss_family == AF_INET6) {
        // With IPV6_V6ONLY off, a socket on "::" also takes IPv4 peers, which appear as
        // IPv4-mapped IPv6 addresses.
        const int zero = 0;
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    const socklen_t length = address->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof(bound);
    // getsockname reads back the real port, since binding to port 0 lets the system choose one.
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&*address), length) != 0 ||
        listen(descriptor, SOMAXCONN) != 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        close(descriptor);
        SetState(ListenerState::kFailed, Error::POSIX(error));
        return;
    }
    m_nSocket = descriptor;
    m_usPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    // The ready handler may drop the last outside reference. This one keeps the object alive until
    // Arm has run.
    const std::shared_ptr<Listener> self = shared_from_this();
    SetState(ListenerState::kReady, nullptr);
    Arm();
}

void Listener::Cancel()
{
    if (m_eState == ListenerState::kCancelled) {
        return;
    }
    Close();
    SetState(ListenerState::kCancelled, nullptr);
}

void Listener::Accept()
{
    const std::shared_ptr<Listener> self = shared_from_this();
    // The socket does not block, so the loop runs until nothing waits. It reads m_nSocket anew
    // each time because the handler may have called Cancel.
    while (m_nSocket >= 0) {
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        const int descriptor =
            accept4(m_nSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // EAGAIN: all taken. Anything else (out of descriptors): the next arrival tries again.
            break;
        }
        const std::shared_ptr<Connection> connection = Connection::CreateAccepted(descriptor, peer, m_pParameters);
        connection->SetQueue(m_pRunLoop);
        // Calls a copy, so a handler that replaces itself is not destroyed while it runs.
        if (const NewConnectionHandler handler = m_NewConnectionHandler) {
            handler(connection);
        }
    }
    Arm();
}

void Listener::Arm()
{
    if (m_nSocket < 0 || !m_pRunLoop) {
        return;
    }
    // A weak reference keeps the watch from prolonging the listener's life.
    std::weak_ptr<Listener> weak = weak_from_this();
    m_pRunLoop->WatchDescriptor(m_nSocket, runloop::CRunLoop::eREAD, [weak](int, std::uint16_t) {
        if (const std::shared_ptr<Listener> self = weak.lock()) {
            self->Accept();
        }
    });
}

void Listener::Close()
{
    if (m_nSocket < 0) {
        return;
    }
    // Unwatched before the close, because the system may give the same number to the next
    // descriptor opened.
    if (m_pRunLoop) {
        m_pRunLoop->UnwatchDescriptor(m_nSocket);
    }
    close(m_nSocket);
    m_nSocket = -1;
}

void Listener::SetState(ListenerState state, const ErrorRef& error)
{
    // Stored before the handler runs, so a Cancel made from inside it sees the new state.
    m_eState = state;
    if (const StateHandler handler = m_StateHandler) {
        handler(state, error);
    }
}

}  // namespace platform::nw
