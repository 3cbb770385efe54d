// Which local IP address the device would use to reach a server. Both forms block the
// calling thread (DNS, socket calls), keep no state and answer "0.0.0.0" on failure.
// The core facilities expose them as their two ResolveLocalIP operations.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

class CDNSResolver;

// Resolves the URL's host, picks a remote address by the IPv6 preference and answers the
// by-address form for it and the URL's port. logObject is the hub, for the log prefix.
std::string ResolveLocalIP(const std::string& serverURL, bool allowIPv6, bool preferRemoteIPv6,
                           const void* logObject = nullptr);
// The same, resolving names with the given resolver.
std::string ResolveLocalIP(CDNSResolver& resolver, const std::string& serverURL, bool allowIPv6,
                           bool preferRemoteIPv6, const void* logObject = nullptr);

// The local address of the route to the remote address, from an unconnected datagram
// socket's connect and getsockname (no packet is sent).
std::string ResolveLocalIP(const std::string& remoteAddress, std::uint16_t port);

}  // namespace vantorkit
