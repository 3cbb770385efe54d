#include "platform/nw/Stream.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::nw {

namespace {

class PlainStream : public Stream {
public:
    explicit PlainStream(int descriptor) : m_nDescriptor(descriptor) {}

    IoStatus Handshake(ErrorRef*) override { return IoStatus::kDone; }

    IoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count, ErrorRef* error) override
    {
        for (;;) {
            const ssize_t received = recv(m_nDescriptor, buffer, capacity, 0);
            if (received > 0) {
                *count = static_cast<std::size_t>(received);
                return IoStatus::kDone;
            }
            if (received == 0) {
                return IoStatus::kEnded;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return IoStatus::kWantRead;
            }
            *error = Error::POSIX(errno);
            return IoStatus::kFailed;
        }
    }

    IoStatus Write(const std::uint8_t* data, std::size_t length, std::size_t* count, ErrorRef* error) override
    {
        for (;;) {
            const ssize_t sent = send(m_nDescriptor, data, length, MSG_NOSIGNAL);
            if (sent >= 0) {
                *count = static_cast<std::size_t>(sent);
                return sent > 0 ? IoStatus::kDone : IoStatus::kWantWrite;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return IoStatus::kWantWrite;
            }
            *error = Error::POSIX(errno);
            return IoStatus::kFailed;
        }
    }

private:
    int m_nDescriptor;
};

}  // namespace

std::unique_ptr<Stream> CreatePlainStream(int descriptor) { return std::make_unique<PlainStream>(descriptor); }

}  // namespace platform::nw
