// Connecting a TCP socket for the stream stand-ins, directly or through a
// SOCKS5 proxy (with user and password when the proxy asks), on libcurl's
// connection code: libcurl resolves the name, tries the addresses and speaks
// SOCKS (the proxy resolves the target's name), then stops, and the connected
// socket is handed over. Everything runs on the network run loop, which also
// hears the outcome, once; a connection cancelled first tells nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/streams/Stream.h"

namespace platform::streams {

struct CConnectRequest {
    std::string host;
    std::uint16_t port = 0;
    std::optional<CSOCKSProxyConfiguration> socks;
    std::chrono::milliseconds timeout{60000};
};

class CSocketConnect {
public:
    // A connected, non-blocking socket that the completion owns; or -1 and the error.
    using Completion = std::function<void(int socket, const ErrorRef& error)>;

    virtual ~CSocketConnect() = default;
    // From any thread.
    static std::shared_ptr<CSocketConnect> Start(const CConnectRequest& request, Completion completion);
    // From any thread; on the network thread the completion is never called afterwards.
    virtual void Cancel() = 0;
};

}  // namespace platform::streams
