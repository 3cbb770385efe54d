// The byte stream of a connected socket: plain TCP, or TLS over it (TlsStream.h).
// Never blocks: an operation that cannot go on says what it waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/nw/Error.h"

namespace platform::nw {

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

// The socket stays the caller's.
std::unique_ptr<Stream> CreatePlainStream(int descriptor);

}  // namespace platform::nw
