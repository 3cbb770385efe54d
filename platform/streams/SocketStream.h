// A pair of socket streams to a host and port: the input stream reads what the
// peer sends, the output stream writes to it. Nothing is done until the first
// open; then the network run loop connects (through the SOCKS proxy set on
// either stream, NSStreamSOCKSProxyConfigurationKey), and, once a socket
// security level other than none is set (before opening, or on the open
// streams, when TLS starts on the connection as it is), speaks TLS: the stream
// names the SSL settings' peer name, or the socket peer name, or the host in
// the handshake, verifies the server's chain and name itself when the
// settings ask for it, and offers the server's trust as
// kCFStreamPropertySSLPeerTrust once the handshake is done. Until then an
// output stream has no space and an input stream no bytes.
//
// Properties are those of the connection: set on either stream, they hold for
// both. Both streams may be used from any thread; events come on the network
// thread. The connection ends when both streams are closed or gone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/streams/Stream.h"

namespace platform::streams {

void CreatePairWithSocketToHost(const std::string& host, std::uint32_t port, NSInputStreamPtr* input,
                                NSOutputStreamPtr* output);

// For tests: runs on the thread of the run loop that calls a socket's ready callback, before
// the callback takes the connection's lock (null: nothing).
void SetReadyCallbackHook(std::function<void()> hook);

}  // namespace platform::streams
