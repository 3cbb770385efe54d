/*
 * Moves bytes through a non-blocking socket and remembers when it has nothing more to give or
 * take. ReceiveFrom and SendTo set the flags in the shared SocketReadiness and answer EAGAIN while
 * they are set. Nothing here clears them, so the owner must do so once the run loop reports the
 * socket ready. PlainStream translates these results into IoStatus.
 */
#include "platform/nw/Stream.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::nw {

ssize_t ReceiveFrom(int descriptor, void* buffer, std::size_t capacity, SocketReadiness* readiness)
{
    if (readiness->drained) {
        errno = EAGAIN;
        return -1;
    }
    ssize_t received;
    do {
        received = recv(descriptor, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    // Less than asked for: the socket is empty now, and the run loop says when it is not.
    if ((received >= 0 && static_cast<std::size_t>(received) < capacity && received != 0) ||
        (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        // With a capacity of 4096, reading 100 bytes sets the flag, but a full 4096 does not,
        // since more may be waiting. Zero marks the end of the stream and leaves the flag clear.
        readiness->drained = true;
    }
    return received;
}

ssize_t SendTo(int descriptor, const void* data, std::size_t length, SocketReadiness* readiness)
{
    if (readiness->congested) {
        errno = EAGAIN;
        return -1;
    }
    ssize_t sent;
    do {
        sent = send(descriptor, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if ((sent >= 0 && static_cast<std::size_t>(sent) < length) ||
        (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        // If 600 of 1000 bytes are taken, this call still returns 600 and the next one answers
        // EAGAIN. The caller keeps the remaining 400.
        readiness->congested = true;
    }
    return sent;
}

namespace {

class PlainStream : public Stream {
public:
    PlainStream(int descriptor, SocketReadiness* readiness) : m_nDescriptor(descriptor), m_pReadiness(readiness) {}

    IoStatus Handshake(ErrorRef*) override { return IoStatus::kDone; }

    IoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count, ErrorRef* error) override
    {
        const ssize_t received = ReceiveFrom(m_nDescriptor, buffer, capacity, m_pReadiness);
        if (received > 0) {
            *count = static_cast<std::size_t>(received);
            return IoStatus::kDone;
        }
        // The capacity must be above zero, because an empty read also returns 0 and would look
        // like the end.
        if (received == 0) {
            return IoStatus::kEnded;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return IoStatus::kWantRead;
        }
        *error = Error::POSIX(errno);
        return IoStatus::kFailed;
    }

    IoStatus Write(const std::uint8_t* data, std::size_t length, std::size_t* count, ErrorRef* error) override
    {
        const ssize_t sent = SendTo(m_nDescriptor, data, length, m_pReadiness);
        if (sent >= 0) {
            *count = static_cast<std::size_t>(sent);
            // Zero bytes sent counts as waiting, since kDone promises progress.
            return sent > 0 ? IoStatus::kDone : IoStatus::kWantWrite;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return IoStatus::kWantWrite;
        }
        *error = Error::POSIX(errno);
        return IoStatus::kFailed;
    }

private:
    // Both are borrowed and must outlive the stream, which does not close the descriptor.
    int m_nDescriptor;
    SocketReadiness* m_pReadiness;
};

}  // namespace

std::unique_ptr<Stream> CreatePlainStream(int descriptor, SocketReadiness* readiness)
{
    return std::make_unique<PlainStream>(descriptor, readiness);
}

}  // namespace platform::nw
