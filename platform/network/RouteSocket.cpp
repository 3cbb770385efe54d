/*
 * Reads the kernel's links, addresses and routes by sending dump requests over a netlink socket,
 * and runs a thread that calls back when the kernel announces a change. A read opens its own
 * socket, fills one state from three dumps in turn and starts again from an empty state when the
 * kernel marks a dump as interrupted. The watcher subscribes its socket to notification groups and
 * takes only their arrival as news, without parsing them. The watcher and its thread share one
 * State; Stop sets its flag first and then writes the eventfd that ends the thread's poll.
 */
#include "platform/network/RouteSocket.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::network {

namespace {

constexpr int kDumpAttempts = 3;
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
constexpr int kNotificationBufferBytes = 1024 * 1024;
// Limits each wait for a reply, not the whole dump.
constexpr long kDumpReplyLimitSeconds = 2;

// Sole owner of a descriptor, where a negative number means none. Copying is deleted because two
// owners would close the same number twice.
class CDescriptor {
public:
    explicit CDescriptor(int descriptor = -1) : m_nDescriptor(descriptor) {}
    ~CDescriptor()
    {
        if (m_nDescriptor >= 0) {
            close(m_nDescriptor);
        }
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_nDescriptor; }

private:
    int m_nDescriptor;
};

// Groups is a mask of RTMGRP_* bits, 0 for a socket that only asks and gets replies. The local
// nl_pid stays 0, so the kernel assigns a unique address and several such sockets can live in one
// process. The caller owns the result; -1 means failure.
int OpenRouteSocket(std::uint32_t groups)
{
    const int descriptor = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// The kernel's answer only: a message from another sender is dropped.
ssize_t ReceiveFromKernel(int descriptor, std::uint8_t* buffer, std::size_t size, int flags)
{
    for (;;) {
        sockaddr_nl sender{};
        iovec vector{buffer, size};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof(sender);
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t received = recvmsg(descriptor, &header, flags);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // Messages from the kernel carry port id 0.
        if (received >= 0 && sender.nl_pid != 0) {
            continue;
        }
        // The datagram was longer than the buffer and its tail is gone, so it is reported as an
        // error and not handed on cut short.
        if (received >= 0 && (header.msg_flags & MSG_TRUNC) != 0) {
            errno = EMSGSIZE;
            return -1;
        }
        return received;
    }
}

enum class DumpOutcome { eRead, eInterrupted, eFailed };

// Asks for one whole table and adds the replies to the state until the done message. The body
// stays zeroed, which leaves the family unspecified and so asks for IPv4 and IPv6 alike.
template <typename Request>
DumpOutcome Dump(int descriptor, std::uint16_t type, std::uint32_t sequence, KernelNetworkState& state)
{
    struct {
        nlmsghdr header;
        Request body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Request));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(descriptor, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
        return DumpOutcome::eFailed;
    }
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    bool interrupted = false;
    for (;;) {
        const ssize_t received = ReceiveFromKernel(descriptor, buffer.data(), buffer.size(), 0);
        // A wait that runs into the socket's receive timeout ends here too, as a failure.
        if (received <= 0) {
            return DumpOutcome::eFailed;
        }
        nlmsghdr first{};
        // Copies no more than was received; the rest of the header stays zero, so a short datagram
        // shows no flags.
        std::memcpy(&first, buffer.data(), std::min(sizeof(first), static_cast<std::size_t>(received)));
        // An interruption is remembered and reading goes on to the done message, since replies
        // left in the socket would be taken for those of the next dump.
        interrupted = interrupted || (first.nlmsg_flags & NLM_F_DUMP_INTR) != 0;
        switch (ReadRouteMessages(buffer.data(), static_cast<std::size_t>(received), state)) {
        case MessagesResult::eMore:
            break;
        case MessagesResult::eDone:
            return interrupted ? DumpOutcome::eInterrupted : DumpOutcome::eRead;
        case MessagesResult::eError:
            return DumpOutcome::eFailed;
        }
    }
}

// The state is local, so a retry does not add the same entries twice. A failed dump outweighs an
// interrupted one: the result is then empty, and the interrupted flag has no meaning.
std::optional<KernelNetworkState> ReadOnce(int descriptor, bool& interrupted)
{
    KernelNetworkState state;
    const DumpOutcome outcomes[] = {
        Dump<ifinfomsg>(descriptor, RTM_GETLINK, 1, state),
        Dump<ifaddrmsg>(descriptor, RTM_GETADDR, 2, state),
        Dump<rtmsg>(descriptor, RTM_GETROUTE, 3, state),
    };
    interrupted = false;
    for (const DumpOutcome outcome : outcomes) {
        if (outcome == DumpOutcome::eFailed) {
            return std::nullopt;
        }
        interrupted = interrupted || outcome == DumpOutcome::eInterrupted;
    }
    return state;
}

void NameThisThread(const std::string& name)
{
    // The kernel keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

std::optional<KernelNetworkState> ReadKernelNetworkState()
{
    const CDescriptor descriptor(OpenRouteSocket(0));
    if (descriptor.Get() < 0) {
        return std::nullopt;
    }
    timeval limit{kDumpReplyLimitSeconds, 0};
    setsockopt(descriptor.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        bool interrupted = false;
        std::optional<KernelNetworkState> state = ReadOnce(descriptor.Get(), interrupted);
        // Only an interruption is worth another attempt; a failure returns its empty result at
        // once. Three interrupted attempts also end with nothing.
        if (!state || !interrupted) {
            return state;
        }
    }
    return std::nullopt;
}

// Held by the watcher and by its thread, so the descriptors stay open until both have let go.
struct CRouteChangeWatcher::State {
    // The subscription exists before the thread starts, so a change during the first onChanges
    // waits in the socket and is found by the first poll.
    CDescriptor routes{OpenRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                       RTMGRP_IPV6_ROUTE)};
    // Nothing reads this counter back, so once written it stays readable and a wake-up sent before
    // poll begins is not lost.
    CDescriptor wakeUp{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stopping{false};
    std::function<void()> onChanges;

    // Reads every notification that is waiting; true when there was any (a lost
    // notification, the socket overrun, counts as one).
    bool DrainNotifications()
    {
        std::vector<std::uint8_t> buffer(kReceiveBufferSize);
        bool any = false;
        for (;;) {
            // MSG_DONTWAIT makes an empty queue return an error, which ends the loop.
            const ssize_t received = ReceiveFromKernel(routes.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received > 0) {
                any = true;
                continue;
            }
            if (received < 0 && (errno == ENOBUFS || errno == EMSGSIZE)) {
                any = true;
                continue;
            }
            return any;
        }
    }

    void Run(bool runAtStart)
    {
        if (runAtStart && !stopping) {
            onChanges();
        }
        pollfd waits[2] = {{routes.Get(), POLLIN, 0}, {wakeUp.Get(), POLLIN, 0}};
        while (!stopping) {
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (stopping) {
                return;
            }
            // With an error and nothing to read, poll would return at once time after time, so the
            // thread ends.
            if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (waits[0].revents & POLLIN) == 0) {
                return;
            }
            // A burst of, say, 20 waiting notifications gives one call. Those that arrive during
            // the call stay queued and give another.
            if (DrainNotifications() && !stopping) {
                onChanges();
            }
        }
    }
};

CRouteChangeWatcher::CRouteChangeWatcher(const std::string& threadName, std::function<void()> onChanges,
                                         bool runAtStart)
    : m_pState(std::make_shared<State>())
{
    // No thread is started without both descriptors and a callback; Stop then finds nothing to
    // join.
    if (m_pState->routes.Get() < 0 || m_pState->wakeUp.Get() < 0 || !onChanges) {
        return;
    }
    const int bufferBytes = kNotificationBufferBytes;
    setsockopt(m_pState->routes.Get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    // Set before the thread exists, so the callback needs no lock.
    m_pState->onChanges = std::move(onChanges);
    // The thread keeps the state, so that it may outlive a watcher stopped from onChanges.
    m_Thread = std::thread([state = m_pState, threadName, runAtStart] {
        NameThisThread(threadName);
        state->Run(runAtStart);
    });
    m_bWatching = true;
}

// Destroying a std::thread that is still joinable would terminate the process.
CRouteChangeWatcher::~CRouteChangeWatcher() { Stop(); }

void CRouteChangeWatcher::Stop()
{
    if (!m_Thread.joinable()) {
        return;
    }
    // The flag comes before the write, so the woken thread is sure to see it.
    m_pState->stopping = true;
    const std::uint64_t one = 1;
    while (write(m_pState->wakeUp.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    // A thread cannot join itself. Detached, it finishes on its own copy of the state pointer.
    if (m_Thread.get_id() == std::this_thread::get_id()) {
        m_Thread.detach();
    } else {
        m_Thread.join();
    }
}

}  // namespace platform::network
