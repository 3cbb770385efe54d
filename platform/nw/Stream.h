// The byte stream of a connected socket: plain TCP, or TLS over it (TlsStream.h).
// Never blocks: an operation that cannot go on says what it waits for.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/nw/Error.h"

namespace platform::nw {

// What the connection knows of its socket, shared with the stream: after a read that
// found the socket empty, or a write it could not take whole, the stream waits for
// the run loop to report it ready again instead of asking the system once more.
struct SocketReadiness {
    bool drained = false;
    bool congested = false;
};

enum class IoStatus {
    kDone,
    kWantRead,
    kWantWrite,
    // The verify block has not answered yet.
    kWantVerify,
    // The peer ended its side of the stream.
    kEnded,
    kFailed,
};

class Stream {
public:
    virtual ~Stream() = default;

    // Brings up the security protocol; plain TCP is done at once.
    virtual IoStatus Handshake(ErrorRef* error) = 0;
    // kDone with at least one byte read.
    virtual IoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count, ErrorRef* error) = 0;
    // kDone with at least one byte written.
    virtual IoStatus Write(const std::uint8_t* data, std::size_t length, std::size_t* count, ErrorRef* error) = 0;
    // A graceful end where the protocol has one (TLS close_notify); best effort.
    virtual void Close() {}
};

// The socket and the readiness stay the caller's.
std::unique_ptr<Stream> CreatePlainStream(int descriptor, SocketReadiness* readiness);

// recv and send (without SIGPIPE) that keep the readiness: -1 with EAGAIN, without a
// system call, while the socket is known to be drained or congested.
ssize_t ReceiveFrom(int descriptor, void* buffer, std::size_t capacity, SocketReadiness* readiness);
ssize_t SendTo(int descriptor, const void* data, std::size_t length, SocketReadiness* readiness);

}  // namespace platform::nw
